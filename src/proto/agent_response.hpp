/*
 * Defines the answers an agent can get, one struct per kind, and the wrapper that holds exactly
 * one of them as a variant. Each struct carries its own JSON tag and a table tying JSON keys to
 * members, so the shared zazu_json code needs no hand-written reader or writer per kind.
 * Specialisations after the wrapper tell that library how to tag the variant and let the wrapper
 * read and write as if it were the variant itself. A new kind needs its struct, an alias and a
 * variant entry in the wrapper, and a higher variant count.
 */
#pragma once
// Agent responses: the daemon's one answer to each agent request.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/slk_error.hpp"
#include "proto/agent_layout.hpp"
#include "proto/agent_records.hpp"

namespace zazu_proto {

namespace mcp_response {

// Unlike the other answers, this one names its identifier `id`, so generic code looking for a
// `request_id` member won't compile against it. A default-constructed value is a refusal, since
// `approved` starts false.
struct AuthResult {
  std::string id;
  bool approved = false;
  // Compares member by member in declaration order. The same pattern in the structs below needs
  // every member type, including list elements, to have its own `==`; otherwise the defaulted
  // operator becomes deleted.
  friend bool operator==(const AuthResult&, const AuthResult&) = default;
  static constexpr std::string_view json_tag = "auth_result";
  // Binds each JSON key to a member pointer. A member added without a row here gets no JSON key,
  // yet still counts in `operator==`. It is a function because its body is compiled once the class
  // is complete, which lets it name the members through `T`.
  static constexpr auto json_table() {
    using T = AuthResult;
    return zazu_json::table<T>("AuthResult",
      zazu_json::field("id", &T::id),
      zazu_json::field("approved", &T::approved));
  }
};
// All three members are strings, so brace initialisation goes by position alone: `{"r1", "addr",
// "net"}` sets request_id, address and network, and swapping two of them still compiles.
struct WalletAddress {
  std::string request_id, address, network;
  friend bool operator==(const WalletAddress&, const WalletAddress&) = default;
  static constexpr std::string_view json_tag = "wallet_address";
  static constexpr auto json_table() {
    using T = WalletAddress;
    return zazu_json::table<T>("WalletAddress",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("address", &T::address),
      zazu_json::field("network", &T::network));
  }
};
// Success, signature, error and the unknown-outcome mark are independent members, and the type
// doesn't tie them together. Code that fills one must keep them consistent, and code that reads
// one should test each optional before using it.
struct TransactionResult {
  std::string request_id;
  bool success = false;
  std::optional<std::string> signature;
  std::optional<std::string> error;
  // True when the transaction was sent and whether it landed is not known
  // (check the history before trying again); left out otherwise.
  std::optional<bool> outcome_unknown;
  friend bool operator==(const TransactionResult&, const TransactionResult&) = default;
  static constexpr std::string_view json_tag = "transaction_result";
  static constexpr auto json_table() {
    using T = TransactionResult;
    return zazu_json::table<T>("TransactionResult",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("success", &T::success),
      zazu_json::field("signature", &T::signature),
      zazu_json::field("error", &T::error),
      zazu_json::field("outcome_unknown", &T::outcome_unknown, zazu_json::kOmitAbsent | zazu_json::kDefault));
  }
};
// An empty `wallets` is a valid value and is the default, so having no wallets needs no separate
// flag.
struct WalletList {
  std::string request_id;
  std::vector<WalletInfo> wallets;
  friend bool operator==(const WalletList&, const WalletList&) = default;
  static constexpr std::string_view json_tag = "wallet_list";
  static constexpr auto json_table() {
    using T = WalletList;
    return zazu_json::table<T>("WalletList",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallets", &T::wallets));
  }
};
// The general failure answer. Member order matters: error_response fills it by position, request
// id first and message second.
struct Error {
  // Optional because a failure can arise before any request id is known; read_agent_line and the
  // too-long case in read_agent_event both pass nullopt here.
  std::optional<std::string> request_id;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
  static constexpr std::string_view json_tag = "error";
  static constexpr auto json_table() {
    using T = Error;
    return zazu_json::table<T>("Error",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("message", &T::message));
  }
};
// Starts out as not approved with no token. `token` and `approved` are separate members, so
// setting one doesn't change the other.
struct SlkCreated {
  std::string request_id;
  // Its table row carries `kSecret`, the mark behind the [redacted] shown by debug_text. Dropping
  // that flag would let the token into debug output.
  std::optional<std::string> token;
  bool approved = false;
  std::string message;
  friend bool operator==(const SlkCreated&, const SlkCreated&) = default;
  static constexpr std::string_view json_tag = "slk_created";
  static constexpr auto json_table() {
    using T = SlkCreated;
    return zazu_json::table<T>("SlkCreated",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("token", &T::token, zazu_json::kSecret),
      zazu_json::field("approved", &T::approved),
      zazu_json::field("message", &T::message));
  }
};
// Carries a structured validation error where Error carries plain text. Like Error, it makes the
// request id optional; the remaining kinds hold theirs as a plain string.
struct SlkValidationError {
  std::optional<std::string> request_id;
  // The full qualification is needed: inside this struct the short name SlkValidationError means
  // the struct itself, which can't contain a member of its own type.
  zazu_core::slk::SlkValidationError error;
  friend bool operator==(const SlkValidationError&, const SlkValidationError&) = default;
  static constexpr std::string_view json_tag = "slk_validation_error";
  static constexpr auto json_table() {
    using T = SlkValidationError;
    return zazu_json::table<T>("SlkValidationError",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("error", &T::error));
  }
};
// `found` and `info` travel side by side and nothing in the type links them. Check `info` itself
// before dereferencing it, rather than relying on `found`.
struct SlkInfo {
  std::string request_id;
  bool found = false;
  std::optional<SlkInfoData> info;
  friend bool operator==(const SlkInfo&, const SlkInfo&) = default;
  static constexpr std::string_view json_tag = "slk_info";
  static constexpr auto json_table() {
    using T = SlkInfo;
    return zazu_json::table<T>("SlkInfo",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("found", &T::found),
      zazu_json::field("info", &T::info));
  }
};
// Shares its element type with WalletBalance, so a change to TokenInfo alters the JSON of both
// answers.
struct TokenList {
  std::string request_id;
  std::vector<TokenInfo> tokens;
  friend bool operator==(const TokenList&, const TokenList&) = default;
  static constexpr std::string_view json_tag = "token_list";
  static constexpr auto json_table() {
    using T = TokenList;
    return zazu_json::table<T>("TokenList",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("tokens", &T::tokens));
  }
};
// TransactionResult's members plus the mint. It is a separate struct rather than a derived one, so
// a field added to TransactionResult must be added here by hand if both are to carry it.
struct TokenTransactionResult {
  std::string request_id;
  bool success = false;
  std::optional<std::string> signature;
  std::optional<std::string> error;
  // A plain string, so it is present on failure as well as success, and is empty unless the filler
  // sets it.
  std::string mint;
  std::optional<bool> outcome_unknown;  // as TransactionResult's
  friend bool operator==(const TokenTransactionResult&, const TokenTransactionResult&) = default;
  static constexpr std::string_view json_tag = "token_transaction_result";
  static constexpr auto json_table() {
    using T = TokenTransactionResult;
    return zazu_json::table<T>("TokenTransactionResult",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("success", &T::success),
      zazu_json::field("signature", &T::signature),
      zazu_json::field("error", &T::error),
      zazu_json::field("mint", &T::mint),
      zazu_json::field("outcome_unknown", &T::outcome_unknown, zazu_json::kOmitAbsent | zazu_json::kDefault));
  }
};
// Five strings in a row: brace initialisation relies on their order, request_id, name, short_id,
// address, network, and the compiler can't catch a swap.
struct WalletDetails {
  std::string request_id, name, short_id, address, network;
  friend bool operator==(const WalletDetails&, const WalletDetails&) = default;
  static constexpr std::string_view json_tag = "wallet_details";
  static constexpr auto json_table() {
    using T = WalletDetails;
    return zazu_json::table<T>("WalletDetails",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("name", &T::name),
      zazu_json::field("short_id", &T::short_id),
      zazu_json::field("address", &T::address),
      zazu_json::field("network", &T::network));
  }
};
struct WalletBalance {
  // The balance is text, not a number, so no floating-point rounding enters through this type;
  // code wanting to calculate with it must parse it first.
  std::string request_id, sol_balance;
  std::vector<TokenInfo> tokens;
  friend bool operator==(const WalletBalance&, const WalletBalance&) = default;
  static constexpr std::string_view json_tag = "wallet_balance";
  static constexpr auto json_table() {
    using T = WalletBalance;
    return zazu_json::table<T>("WalletBalance",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("sol_balance", &T::sol_balance),
      zazu_json::field("tokens", &T::tokens));
  }
};
// `stale` has three states in memory: absent, false and true. Absent and false compare as unequal,
// so leave it unset rather than false when the answer is fresh.
struct WalletTransactions {
  std::string request_id;
  std::vector<TxRecord> transactions;
  // Stored on its own and not computed from `transactions`, so changing the vector doesn't update
  // it. It holds at most 4294967295; a larger size_t would wrap when narrowed.
  std::uint32_t total_count = 0;
  // True when the chain could not be reached and the stored history is
  // answered; left out otherwise.
  std::optional<bool> stale;
  friend bool operator==(const WalletTransactions&, const WalletTransactions&) = default;
  static constexpr std::string_view json_tag = "wallet_transactions";
  static constexpr auto json_table() {
    using T = WalletTransactions;
    return zazu_json::table<T>("WalletTransactions",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("transactions", &T::transactions),
      zazu_json::field("total_count", &T::total_count),
      zazu_json::field("stale", &T::stale, zazu_json::kDefault | zazu_json::kOmitAbsent));
  }
};
// The list form of the address book answer; AddressBookEntry below carries one contact with its
// fields directly in the response.
struct AddressBookEntries {
  std::string request_id;
  std::vector<AddressBookContact> contacts;
  friend bool operator==(const AddressBookEntries&, const AddressBookEntries&) = default;
  static constexpr std::string_view json_tag = "address_book_entries";
  static constexpr auto json_table() {
    using T = AddressBookEntries;
    return zazu_json::table<T>("AddressBookEntries",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("contacts", &T::contacts));
  }
};
struct AddressBookEntry {
  std::string request_id;
  // A signed 64-bit number belonging to the entry, not to be confused with the textual
  // `request_id` or with AuthResult's string `id`.
  std::int64_t id = 0;
  std::string name, address, network;
  // nullopt and an empty string are different values here, and `operator==` tells them apart.
  std::optional<std::string> memo;
  friend bool operator==(const AddressBookEntry&, const AddressBookEntry&) = default;
  static constexpr std::string_view json_tag = "address_book_entry";
  static constexpr auto json_table() {
    using T = AddressBookEntry;
    return zazu_json::table<T>("AddressBookEntry",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("id", &T::id),
      zazu_json::field("name", &T::name),
      zazu_json::field("address", &T::address),
      zazu_json::field("network", &T::network),
      zazu_json::field("memo", &T::memo));
  }
};
// `revoked` starts false, so an answer that was never filled in doesn't claim a revocation.
struct SlkRevoked {
  std::string request_id;
  bool revoked = false;
  std::string message;
  friend bool operator==(const SlkRevoked&, const SlkRevoked&) = default;
  static constexpr std::string_view json_tag = "slk_revoked";
  static constexpr auto json_table() {
    using T = SlkRevoked;
    return zazu_json::table<T>("SlkRevoked",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("revoked", &T::revoked),
      zazu_json::field("message", &T::message));
  }
};
// Amounts and price impact are strings, so this type passes them on without converting or
// rounding. What was put in is always present as text, while the output amount, price impact and
// platform are optional and may be missing, for instance when there is no result to report.
struct SwapResult {
  std::string request_id;
  bool success = false;
  std::optional<std::string> signature;
  std::optional<std::string> error;
  std::string input_mint, output_mint, input_amount;
  std::optional<std::string> output_amount;
  std::optional<std::string> price_impact;
  std::optional<std::string> platform;
  // A plain integer has no absent state, so its row uses `kDefault` without the `kOmitAbsent` that
  // the optional flag below it has. The type limits it to 0 through 65535.
  std::uint16_t platform_fee_bps = 0;
  std::optional<bool> outcome_unknown;  // as TransactionResult's
  friend bool operator==(const SwapResult&, const SwapResult&) = default;
  static constexpr std::string_view json_tag = "swap_result";
  static constexpr auto json_table() {
    using T = SwapResult;
    return zazu_json::table<T>("SwapResult",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("success", &T::success),
      zazu_json::field("signature", &T::signature),
      zazu_json::field("error", &T::error),
      zazu_json::field("input_mint", &T::input_mint),
      zazu_json::field("output_mint", &T::output_mint),
      zazu_json::field("input_amount", &T::input_amount),
      zazu_json::field("output_amount", &T::output_amount),
      zazu_json::field("price_impact", &T::price_impact),
      zazu_json::field("platform", &T::platform),
      zazu_json::field("platform_fee_bps", &T::platform_fee_bps, zazu_json::kDefault),
      zazu_json::field("outcome_unknown", &T::outcome_unknown, zazu_json::kOmitAbsent | zazu_json::kDefault));
  }
};
// Has the same members as WcDisconnectResult. The two stay separate types so that each has its own
// tag and its own place in the variant.
struct WcConnectResult {
  std::string request_id;
  bool success = false;
  std::string message;
  friend bool operator==(const WcConnectResult&, const WcConnectResult&) = default;
  static constexpr std::string_view json_tag = "wc_connect_result";
  static constexpr auto json_table() {
    using T = WcConnectResult;
    return zazu_json::table<T>("WcConnectResult",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("success", &T::success),
      zazu_json::field("message", &T::message));
  }
};
// An empty `sessions` is the default and stands for no sessions, without any error being implied.
struct WcSessionList {
  std::string request_id;
  std::vector<WcSessionData> sessions;
  friend bool operator==(const WcSessionList&, const WcSessionList&) = default;
  static constexpr std::string_view json_tag = "wc_session_list";
  static constexpr auto json_table() {
    using T = WcSessionList;
    return zazu_json::table<T>("WcSessionList",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("sessions", &T::sessions));
  }
};
// Differs from WcConnectResult just in its tag and table name, so the tag is what tells a reader
// which of the two arrived.
struct WcDisconnectResult {
  std::string request_id;
  bool success = false;
  std::string message;
  friend bool operator==(const WcDisconnectResult&, const WcDisconnectResult&) = default;
  static constexpr std::string_view json_tag = "wc_disconnect_result";
  static constexpr auto json_table() {
    using T = WcDisconnectResult;
    return zazu_json::table<T>("WcDisconnectResult",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("success", &T::success),
      zazu_json::field("message", &T::message));
  }
};

}  // namespace mcp_response

// Wraps the variant in a named struct so it can have members such as tag() and name() and its own
// codec. The aliases let callers write `McpResponse::Error` while the structs themselves live in
// mcp_response.
struct McpResponse {
  using AuthResult = mcp_response::AuthResult;
  using WalletAddress = mcp_response::WalletAddress;
  using TransactionResult = mcp_response::TransactionResult;
  using WalletList = mcp_response::WalletList;
  using Error = mcp_response::Error;
  using SlkCreated = mcp_response::SlkCreated;
  using SlkValidationError = mcp_response::SlkValidationError;
  using SlkInfo = mcp_response::SlkInfo;
  using TokenList = mcp_response::TokenList;
  using TokenTransactionResult = mcp_response::TokenTransactionResult;
  using WalletDetails = mcp_response::WalletDetails;
  using WalletBalance = mcp_response::WalletBalance;
  using WalletTransactions = mcp_response::WalletTransactions;
  using AddressBookEntries = mcp_response::AddressBookEntries;
  using AddressBookEntry = mcp_response::AddressBookEntry;
  using SlkRevoked = mcp_response::SlkRevoked;
  using SwapResult = mcp_response::SwapResult;
  using WcConnectResult = mcp_response::WcConnectResult;
  using WcSessionList = mcp_response::WcSessionList;
  using WcDisconnectResult = mcp_response::WcDisconnectResult;

  // Declaration order gives each variant's index.
  using Variant =
      std::variant<AuthResult, WalletAddress, TransactionResult, WalletList, Error, SlkCreated, SlkValidationError,
                   SlkInfo, TokenList, TokenTransactionResult, WalletDetails, WalletBalance, WalletTransactions,
                   AddressBookEntries, AddressBookEntry, SlkRevoked, SwapResult, WcConnectResult, WcSessionList,
                   WcDisconnectResult>;
  // A default-constructed response holds the first alternative, an AuthResult with an empty id and
  // `approved` false, so assign a real answer before sending. Indexes count from 0: AuthResult is
  // 0, Error is 4 and WcDisconnectResult is 19. Inserting or reordering alternatives shifts these,
  // which matters to read_mcp_response_value because it may accept an index as the tag.
  Variant v;

  // The variant's `type` tag, such as "transaction_result".
  std::string_view tag() const;
  // The variant's name, such as "TransactionResult".
  std::string_view name() const;

  // Equal means the same alternative with equal contents. A WcConnectResult and a
  // WcDisconnectResult holding identical members are therefore unequal.
  friend bool operator==(const McpResponse&, const McpResponse&) = default;
};

// Matches the number of alternatives in `McpResponse::Variant`. It is written by hand, so change
// it together with the variant.
inline constexpr std::size_t kMcpResponseVariants = 20;

}  // namespace zazu_proto

// zazu_proto is closed above because a specialisation must be declared in a namespace enclosing
// its template. It must also come before any use that would instantiate the general template for
// this type.
template <>
struct zazu_json::Tagging<zazu_proto::McpResponse::Variant> {
  // Internal style puts the tag inside the same object as the answer's fields, as in
  // `{"type":"auth_result","id":"a1","approved":true}`. An answer therefore can't have a field of
  // its own under the tag's key.
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "McpResponse";
};

// Forwards to the variant's codec, so the wrapper adds no nesting to the JSON and `v` never
// appears as a key.
template <>
struct zazu_json::Codec<zazu_proto::McpResponse> {
  using V = zazu_proto::McpResponse::Variant;
  static std::string expected() { return Codec<V>::expected(); }
  // Fills the variant in place and passes `i` by reference, so any movement of the read position
  // made by the inner codec reaches the caller. The result is passed back unchanged; use `out`
  // only after true.
  static bool read(const Reader& r, std::uint32_t& i, zazu_proto::McpResponse& out) {
    return Codec<V>::read(r, i, out.v);
  }
  static void write(std::string& out, const zazu_proto::McpResponse& v) { Codec<V>::write(out, v.v); }
};

namespace zazu_proto {

// An `error` answer.
McpResponse error_response(std::optional<std::string> request_id, std::string message);

// Appends the response as one JSON object in the given layout.
void write_mcp_response(const McpResponse& r, std::string& out, Layout layout = Layout::Compact);
// Gives the same text as write_mcp_response, in a fresh string; use that one to add to an existing
// buffer.
std::string mcp_response_to_json(const McpResponse& r, Layout layout = Layout::Compact);

// Reads a response from one whole JSON text (a reply line; the tag must be a
// text there), or from an already parsed value (the tag may be an index).
std::expected<McpResponse, zazu_json::Error> read_mcp_response(std::string_view text);
std::expected<McpResponse, zazu_json::Error> read_mcp_response_value(const nlohmann::json& value);

// One-line debug text: `Error { request_id: None, message: "x" }`; key tokens
// show as [redacted].
std::string debug_text(const McpResponse& r);
// What the debug text shows (json/debug.hpp): the answer itself.
inline const McpResponse::Variant& debug_view(const McpResponse& r) { return r.v; }

}  // namespace zazu_proto
