/*
 * Builds, cleans and converts the records exchanged with a dapp. Incoming JSON passes through the
 * typed readers, which report failures as WcError, and the outside_ functions then bound the text
 * a dapp supplied. Outgoing messages are made by the factories, which set the version, and turned
 * into text by the writers.
 */
#include "wc/types.hpp"

#include "wc/relay.hpp"

#include "base/utf8.hpp"

namespace zazu_wc::types {

AppMetadata outside_metadata(AppMetadata m) {
  m.name = zazu_base::outside_text(m.name, zazu_base::kMaxNameChars);
  m.description = zazu_base::outside_text(m.description, zazu_base::kMaxMemoChars);
  m.url = zazu_base::outside_text(m.url, zazu_base::kMaxFieldChars);
  // Cut before the loop, so that of 20 icons only the first 8 are cleaned and kept.
  if (m.icons.size() > kMaxIcons) m.icons.resize(kMaxIcons);
  for (auto& icon : m.icons) icon = zazu_base::outside_text(icon, zazu_base::kMaxFieldChars);
  return m;
}

std::vector<std::string> outside_names(std::vector<std::string> v) {
  // The surplus is dropped first, which bounds the work on a long list: 100 names leave the first
  // 32.
  if (v.size() > kMaxListed) v.resize(kMaxListed);
  for (auto& s : v) s = outside_name(s);
  return v;
}

std::string outside_name(std::string_view s) { return zazu_base::outside_text(s, zazu_base::kMaxFieldChars); }

JsonRpcRequest JsonRpcRequest::create(std::uint64_t id, std::string method, nlohmann::json params) {
  return JsonRpcRequest{id, std::string(kJsonRpcVersion), std::move(method), std::move(params)};
}

JsonRpcResponse JsonRpcResponse::success(std::uint64_t id, nlohmann::json result) {
  // The result is present even when it holds JSON null, so it is written, while the absent error
  // is omitted.
  return JsonRpcResponse{id, std::string(kJsonRpcVersion), std::move(result), std::nullopt};
}

JsonRpcResponse JsonRpcResponse::make_error(std::uint64_t id, std::int64_t code, std::string message) {
  return JsonRpcResponse{id, std::string(kJsonRpcVersion), std::nullopt,
                         JsonRpcError{code, std::move(message), std::nullopt}};
}

JsonRpcResponse JsonRpcResponse::user_rejected(std::uint64_t id) {
  return make_error(id, kUserRejectedCode, std::string(kUserRejectedMessage));
}

std::string write_message(const JsonRpcRequest& request) { return zazu_json::write(request); }
std::string write_message(const JsonRpcResponse& response) { return zazu_json::write(response); }

nlohmann::json settlement_to_value(const SessionSettlement& settlement) { return zazu_json::to_value(settlement); }

std::string write_namespaces(const NamespaceMap<SettledNamespace>& namespaces) { return zazu_json::write(namespaces); }

// Reading from text lets a repeated member be noticed; a parsed value, as the next reader takes,
// holds each name once.
std::expected<JsonRpcRequest, WcError> read_request_text(std::string_view text) { return read_text<JsonRpcRequest>(text); }
std::expected<JsonRpcRequest, WcError> read_request_value(const nlohmann::json& value) {
  return read_value<JsonRpcRequest>(value);
}
std::expected<JsonRpcResponse, WcError> read_response_value(const nlohmann::json& value) {
  // An id echoed as text ("1765...123" or "1765...123n") is the same id.
  if (value.is_object())
    if (const auto id = value.find("id"); id != value.end() && id->is_string())
      if (auto n = relay::json_id(*id)) {
        // The caller's value is const, so the numeric id goes into a copy. An id text that json_id
        // cannot read skips this and is left to the typed reader below, which expects a number.
        nlohmann::json copy = value;
        copy["id"] = *n;
        return read_value<JsonRpcResponse>(copy);
      }
  return read_value<JsonRpcResponse>(value);
}
std::expected<SessionProposal, WcError> read_session_proposal(const nlohmann::json& params) {
  return read_value<SessionProposal>(params);
}
std::expected<SessionRequestParams, WcError> read_session_request_params(const nlohmann::json& params) {
  return read_value<SessionRequestParams>(params);
}
std::expected<NamespaceMap<SettledNamespace>, WcError> read_namespaces(std::string_view text) {
  return read_text<NamespaceMap<SettledNamespace>>(text);
}

}  // namespace zazu_wc::types
