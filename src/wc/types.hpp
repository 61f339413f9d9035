#pragma once
// The JSON records the wallet exchanges with a dapp inside WalletConnect
// envelopes (JSON-RPC request, response and error; session proposal,
// settlement and dapp request; namespaces), and the parsed pairing URI.
//
// Records are written compact with their members in declaration order; a
// JSON value member (`params`, `result`, `data`) is written with its object
// members in ascending byte order at every depth. Readers follow the JSON
// layer's rules: unknown members skipped, a repeated member refused when read
// from text, the first missing required member named, the array form accepted.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "wc/crypto.hpp"
#include "wc/error.hpp"

namespace zazu_wc::types {

inline constexpr std::string_view kJsonRpcVersion = "2.0";
inline constexpr std::int64_t kUserRejectedCode = 5000;
inline constexpr std::string_view kUserRejectedMessage = "User rejected the request";

// A namespace map: namespace name ("solana") to its record.
template <class T>
using NamespaceMap = std::unordered_map<std::string, T>;

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
  static constexpr auto json_table() {
    using T = JsonRpcError;
    return zazu_json::table<T>("JsonRpcError", zazu_json::field("code", &T::code),
                               zazu_json::field("message", &T::message),
                               zazu_json::field("data", &T::data, zazu_json::kOmitAbsent));
  }
  bool operator==(const JsonRpcError&) const = default;
};

struct JsonRpcRequest {
  std::uint64_t id = 0;
  std::string jsonrpc;
  std::string method;
  nlohmann::json params;
  // A request with "2.0" as its version ("new" in the protocol's terms).
  static JsonRpcRequest create(std::uint64_t id, std::string method, nlohmann::json params);
  static constexpr auto json_table() {
    using T = JsonRpcRequest;
    return zazu_json::table<T>("JsonRpcRequest", zazu_json::field("id", &T::id),
                               zazu_json::field("jsonrpc", &T::jsonrpc), zazu_json::field("method", &T::method),
                               zazu_json::field("params", &T::params));
  }
  bool operator==(const JsonRpcRequest&) const = default;
};

struct JsonRpcResponse {
  std::uint64_t id = 0;
  std::string jsonrpc;
  std::optional<nlohmann::json> result;
  std::optional<JsonRpcError> error;
  // A result, also when it is null.
  static JsonRpcResponse success(std::uint64_t id, nlohmann::json result);
  // An error {code, message} without data.
  static JsonRpcResponse make_error(std::uint64_t id, std::int64_t code, std::string message);
  // The error 5000 "User rejected the request".
  static JsonRpcResponse user_rejected(std::uint64_t id);
  static constexpr auto json_table() {
    using T = JsonRpcResponse;
    return zazu_json::table<T>("JsonRpcResponse", zazu_json::field("id", &T::id),
                               zazu_json::field("jsonrpc", &T::jsonrpc),
                               zazu_json::field("result", &T::result, zazu_json::kOmitAbsent),
                               zazu_json::field("error", &T::error, zazu_json::kOmitAbsent));
  }
  bool operator==(const JsonRpcResponse&) const = default;
};

// Display data of a dapp or of the wallet.
struct AppMetadata {
  std::string name;
  std::string description;
  std::string url;
  std::vector<std::string> icons;
  static constexpr auto json_table() {
    using T = AppMetadata;
    return zazu_json::table<T>("AppMetadata", zazu_json::field("name", &T::name),
                               zazu_json::field("description", &T::description), zazu_json::field("url", &T::url),
                               zazu_json::field("icons", &T::icons));
  }
  bool operator==(const AppMetadata&) const = default;
};

// A dapp's display data as the wallet keeps, logs and shows it (dapps are
// outside input): controls, bidi and invisible characters replaced, the
// name cut at 100 characters, the description at 500, the URL and each icon
// at 200, and no more than kMaxIcons icons.
inline constexpr std::size_t kMaxIcons = 8;
AppMetadata outside_metadata(AppMetadata m);
// Dapp-supplied names (methods, chains, namespaces) as shown: each cut at
// 200 characters, no more than kMaxListed of them.
inline constexpr std::size_t kMaxListed = 32;
std::vector<std::string> outside_names(std::vector<std::string> v);
// One dapp-supplied name as shown and logged (cut at 200 characters).
std::string outside_name(std::string_view s);

struct RelayProtocol {
  std::string protocol;
  std::optional<std::string> data;
  static constexpr auto json_table() {
    using T = RelayProtocol;
    return zazu_json::table<T>("RelayProtocol", zazu_json::field("protocol", &T::protocol),
                               zazu_json::field("data", &T::data, zazu_json::kOmitAbsent));
  }
  bool operator==(const RelayProtocol&) const = default;
};

// One namespace a dapp asks for.
struct ProposedNamespace {
  std::vector<std::string> chains;
  std::vector<std::string> methods;
  std::vector<std::string> events;
  static constexpr auto json_table() {
    using T = ProposedNamespace;
    return zazu_json::table<T>("ProposedNamespace", zazu_json::field("chains", &T::chains, zazu_json::kDefault),
                               zazu_json::field("methods", &T::methods),
                               zazu_json::field("events", &T::events, zazu_json::kDefault));
  }
  bool operator==(const ProposedNamespace&) const = default;
};

// One namespace the wallet grants (also what a stored session keeps).
struct SettledNamespace {
  std::vector<std::string> chains;
  std::vector<std::string> methods;
  std::vector<std::string> events;
  std::vector<std::string> accounts;
  static constexpr auto json_table() {
    using T = SettledNamespace;
    return zazu_json::table<T>("SettledNamespace", zazu_json::field("chains", &T::chains),
                               zazu_json::field("methods", &T::methods),
                               zazu_json::field("events", &T::events, zazu_json::kDefault),
                               zazu_json::field("accounts", &T::accounts));
  }
  bool operator==(const SettledNamespace&) const = default;
};

// The dapp's side of a proposal.
struct Proposer {
  std::string public_key;  // X25519, hexadecimal
  AppMetadata metadata;
  static constexpr auto json_table() {
    using T = Proposer;
    return zazu_json::table<T>("Proposer", zazu_json::field("publicKey", &T::public_key),
                               zazu_json::field("metadata", &T::metadata));
  }
  bool operator==(const Proposer&) const = default;
};

// The params of "wc_sessionPropose".
struct SessionProposal {
  std::uint64_t id = 0;
  Proposer proposer;
  NamespaceMap<ProposedNamespace> required_namespaces;
  NamespaceMap<ProposedNamespace> optional_namespaces;
  std::vector<RelayProtocol> relays;
  static constexpr auto json_table() {
    using T = SessionProposal;
    return zazu_json::table<T>("SessionProposal", zazu_json::field("id", &T::id),
                               zazu_json::field("proposer", &T::proposer),
                               zazu_json::field("requiredNamespaces", &T::required_namespaces),
                               zazu_json::field("optionalNamespaces", &T::optional_namespaces, zazu_json::kDefault),
                               zazu_json::field("relays", &T::relays, zazu_json::kDefault));
  }
  bool operator==(const SessionProposal&) const = default;
};

// The wallet's side of a settlement.
struct Controller {
  std::string public_key;  // X25519, hexadecimal
  AppMetadata metadata;
  static constexpr auto json_table() {
    using T = Controller;
    return zazu_json::table<T>("Controller", zazu_json::field("publicKey", &T::public_key),
                               zazu_json::field("metadata", &T::metadata));
  }
  bool operator==(const Controller&) const = default;
};

// The params of "wc_sessionSettle".
struct SessionSettlement {
  RelayProtocol relay;
  NamespaceMap<SettledNamespace> namespaces;
  std::string pairing_topic;
  Controller controller;
  std::uint64_t expiry = 0;  // Unix seconds
  static constexpr auto json_table() {
    using T = SessionSettlement;
    return zazu_json::table<T>("SessionSettlement", zazu_json::field("relay", &T::relay),
                               zazu_json::field("namespaces", &T::namespaces),
                               zazu_json::field("pairingTopic", &T::pairing_topic),
                               zazu_json::field("controller", &T::controller), zazu_json::field("expiry", &T::expiry));
  }
  bool operator==(const SessionSettlement&) const = default;
};

// The chain-level call inside a dapp request.
struct ChainRequest {
  std::string method;
  nlohmann::json params;
  static constexpr auto json_table() {
    using T = ChainRequest;
    return zazu_json::table<T>("ChainRequest", zazu_json::field("method", &T::method),
                               zazu_json::field("params", &T::params));
  }
  bool operator==(const ChainRequest&) const = default;
};

// The params of "wc_sessionRequest".
struct SessionRequestParams {
  ChainRequest request;
  std::string chain_id;
  static constexpr auto json_table() {
    using T = SessionRequestParams;
    return zazu_json::table<T>("SessionRequestParams", zazu_json::field("request", &T::request),
                               zazu_json::field("chainId", &T::chain_id));
  }
  bool operator==(const SessionRequestParams&) const = default;
};

// A parsed "wc:" pairing URI (no JSON form).
struct PairingUri {
  std::string topic;
  crypto::SymKey sym_key;
  std::string relay_protocol = "irn";
  std::vector<std::string> methods;
  std::uint64_t expiry_timestamp = 0;  // Unix seconds; 0: never expires
};

// ---------------------------------------------------------------------------
// Writers and readers
// ---------------------------------------------------------------------------

// Compact JSON text of a request or response (before sealing it in an envelope).
std::string write_message(const JsonRpcRequest& request);
std::string write_message(const JsonRpcResponse& response);
// The settlement as a JSON value: its members then follow the byte order of
// their names at every depth.
nlohmann::json settlement_to_value(const SessionSettlement& settlement);
// The namespaces of a stored session, members in the map's order.
std::string write_namespaces(const NamespaceMap<SettledNamespace>& namespaces);

// Readers; a failure is WcError::Json carrying the JSON layer's text.
template <class T>
std::expected<T, WcError> read_text(std::string_view text) {
  auto r = zazu_json::read<T>(text);
  if (!r) return std::unexpected(WcError::json(r.error()));
  return std::move(*r);
}
template <class T>
std::expected<T, WcError> read_value(const nlohmann::json& value) {
  auto r = zazu_json::read_value<T>(value);
  if (!r) return std::unexpected(WcError::json(r.error()));
  return std::move(*r);
}

// The bytes of a decrypted envelope as a request.
std::expected<JsonRpcRequest, WcError> read_request_text(std::string_view text);
std::expected<JsonRpcRequest, WcError> read_request_value(const nlohmann::json& value);
std::expected<JsonRpcResponse, WcError> read_response_value(const nlohmann::json& value);
std::expected<SessionProposal, WcError> read_session_proposal(const nlohmann::json& params);
std::expected<SessionRequestParams, WcError> read_session_request_params(const nlohmann::json& params);
// A stored session's namespaces; a repeated name keeps the last one.
std::expected<NamespaceMap<SettledNamespace>, WcError> read_namespaces(std::string_view text);

}  // namespace zazu_wc::types
