/*
 * Models each agent operation as a plain struct whose json_table ties wire names to members and
 * flags the fields that may be missing, are left out when unset, or are secret. McpRequest holds
 * one of these records in a variant, and the codec specialisations near the end let zazu_json read
 * and write it as that variant, choosing the record by its tag. A new operation needs a record, an
 * alias, a place in the variant and a higher variant count.
 */
#pragma once
// Agent requests: what an agent asks of the daemon, one variant per operation.
// Each record names itself twice, in one place: its wire tag (`json_tag`,
// kept as agents write it) and its action (`action`: the name the requests
// list stores and shows, its handler's action, and its MCP tool's name,
// link/tools.cpp, which has one tool for each record and no other).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <expected>
#include <vector>

#include "proto/agent_records.hpp"
#include "proto/request_actions.hpp"

namespace zazu_proto {

namespace mcp_request {

// The strings in the table are the wire names. Renaming a member leaves the protocol alone;
// changing a string or json_tag breaks agents that already use it.
struct WalletReceive {
  std::string request_id, wallet_name;
  // Defaulted equality compares all members, so a new one takes part without further code. It
  // includes request_id: two otherwise equal requests with different identifiers are unequal.
  friend bool operator==(const WalletReceive&, const WalletReceive&) = default;
  static constexpr std::string_view json_tag = "wallet_receive";
  static constexpr std::string_view action = actions::kWalletReceive;
  // Static and constexpr, so the table needs no instance and can be inspected at compile time, as
  // the static_assert after RequestSlk does.
  static constexpr auto json_table() {
    using T = WalletReceive;
    return zazu_json::table<T>("WalletReceive",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name));
  }
};
struct WalletSend {
  // The amount stays text and is not parsed on reading, so a record that was read without error
  // may still hold an amount that is no number.
  std::string request_id, wallet_name, recipient, amount;
  friend bool operator==(const WalletSend&, const WalletSend&) = default;
  static constexpr std::string_view json_tag = "wallet_send";
  static constexpr std::string_view action = actions::kWalletSend;
  static constexpr auto json_table() {
    using T = WalletSend;
    return zazu_json::table<T>("WalletSend",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name),
      zazu_json::field("recipient", &T::recipient),
      zazu_json::field("amount", &T::amount));
  }
};
// Carries only the identifier: there is no wallet to name and no filter to give.
struct WalletList {
  std::string request_id;
  friend bool operator==(const WalletList&, const WalletList&) = default;
  static constexpr std::string_view json_tag = "wallet_list";
  static constexpr std::string_view action = actions::kWalletList;
  static constexpr auto json_table() {
    using T = WalletList;
    return zazu_json::table<T>("WalletList",
      zazu_json::field("request_id", &T::request_id));
  }
};
// A key an agent asks the human for: its permissions and SOL limits carried
// flat, the per-mint limits as asked.
struct RequestSlk {
  std::string request_id;
  std::string name;
  // One key may cover several wallets, unlike the requests that name a single one. An empty list
  // is a valid value of this type.
  std::vector<std::string> wallet_names;
  // Kept as the core type in memory but flat on the wire: a table entry with two member pointers
  // reaches through this member, so can_send sits beside name and not inside a nested object.
  zazu_core::slk::SlkPermissions permissions;
  // The table writes this member's total_amount under that same name, while SlkInfoData writes it
  // as total_budget. Code that handles both texts must not mix up the two names.
  zazu_core::slk::SlkConstraints constraints;
  // A length of time and not an end point: one day is 86400.
  std::uint64_t duration_secs = 0;
  friend bool operator==(const RequestSlk&, const RequestSlk&) = default;
  static constexpr std::string_view json_tag = "request_slk";
  static constexpr std::string_view action = actions::kRequestSlk;
  static constexpr auto json_table() {
    using T = RequestSlk;
    using P = zazu_core::slk::SlkPermissions;
    using C = zazu_core::slk::SlkConstraints;
    // The entries after duration_secs all carry kDefault, so a request that names none of them
    // still reads. Give a new field that flag too, and add it at the end, since a positional form
    // would otherwise shift the fields behind it.
    return zazu_json::table<T>("RequestSlk",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("name", &T::name),
      zazu_json::field("wallet_names", &T::wallet_names),
      zazu_json::field("can_balance", &T::permissions, &P::can_balance),
      zazu_json::field("can_receive", &T::permissions, &P::can_receive),
      zazu_json::field("can_send", &T::permissions, &P::can_send),
      zazu_json::field("can_sign", &T::permissions, &P::can_sign),
      zazu_json::field("max_amount_per_tx", &T::constraints, &C::max_amount_per_tx),
      zazu_json::field("total_amount", &T::constraints, &C::total_amount),
      zazu_json::field("whitelist", &T::constraints, &C::whitelist),
      zazu_json::field("duration_secs", &T::duration_secs),
      zazu_json::field("can_send_tokens", &T::permissions, &P::can_send_tokens, zazu_json::kDefault),
      zazu_json::field("allowed_tokens", &T::permissions, &P::allowed_tokens, zazu_json::kDefault),
      zazu_json::field("denied_tokens", &T::permissions, &P::denied_tokens, zazu_json::kDefault),
      zazu_json::field("token_constraints", &T::constraints, &C::token_constraints, zazu_json::kDefault)
          .in_form<TokenConstraintInput>(),
      zazu_json::field("can_swap", &T::permissions, &P::can_swap, zazu_json::kDefault),
      zazu_json::field("max_slippage_bps", &T::constraints, &C::max_slippage_bps, zazu_json::kDefault));
  }
};
// Stops the build when a permission flag is added to the core type but not to this table;
// otherwise an agent could ask for the permission and the flag would be lost in reading.
static_assert(zazu_core::slk::carries_every_permission(RequestSlk::json_table()), "request_slk carries every permission flag");
struct GetSlkInfo {
  std::string request_id, token;
  friend bool operator==(const GetSlkInfo&, const GetSlkInfo&) = default;
  static constexpr std::string_view json_tag = "get_slk_info";
  static constexpr std::string_view action = actions::kGetSlkInfo;
  static constexpr auto json_table() {
    using T = GetSlkInfo;
    // kSecret keeps the token out of debug texts, as for the URI of WcConnect. Use request_id to
    // follow such a request in a log.
    return zazu_json::table<T>("GetSlkInfo",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("token", &T::token, zazu_json::kSecret));
  }
};
// Has the same two fields as WalletReceive, WalletDetails and WalletBalance. Only the tag tells
// them apart on the wire, so each needs its own type and its own json_tag.
struct WalletTokenList {
  std::string request_id, wallet_name;
  friend bool operator==(const WalletTokenList&, const WalletTokenList&) = default;
  static constexpr std::string_view json_tag = "wallet_token_list";
  static constexpr std::string_view action = actions::kWalletTokenList;
  static constexpr auto json_table() {
    using T = WalletTokenList;
    return zazu_json::table<T>("WalletTokenList",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name));
  }
};
struct WalletTokenSend {
  // Brace initialisation follows this order, and since all five are strings the compiler does not
  // notice two that are swapped, such as mint and recipient.
  std::string request_id, wallet_name, mint, recipient, amount;
  friend bool operator==(const WalletTokenSend&, const WalletTokenSend&) = default;
  static constexpr std::string_view json_tag = "wallet_token_send";
  static constexpr std::string_view action = actions::kWalletTokenSend;
  static constexpr auto json_table() {
    using T = WalletTokenSend;
    return zazu_json::table<T>("WalletTokenSend",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name),
      zazu_json::field("mint", &T::mint),
      zazu_json::field("recipient", &T::recipient),
      zazu_json::field("amount", &T::amount));
  }
};
// A separate type from WalletBalance although the members match, so a visitor can treat the two by
// type alone.
struct WalletDetails {
  std::string request_id, wallet_name;
  friend bool operator==(const WalletDetails&, const WalletDetails&) = default;
  static constexpr std::string_view json_tag = "wallet_details";
  static constexpr std::string_view action = actions::kWalletDetails;
  static constexpr auto json_table() {
    using T = WalletDetails;
    return zazu_json::table<T>("WalletDetails",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name));
  }
};
struct WalletBalance {
  std::string request_id, wallet_name;
  friend bool operator==(const WalletBalance&, const WalletBalance&) = default;
  static constexpr std::string_view json_tag = "wallet_balance";
  static constexpr std::string_view action = actions::kWalletBalance;
  static constexpr auto json_table() {
    using T = WalletBalance;
    return zazu_json::table<T>("WalletBalance",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name));
  }
};
struct WalletTransactions {
  std::string request_id, wallet_name;
  // Absence has two forms: no filter, or a filter with every field unset. Neither narrows the
  // history, yet they compare unequal.
  std::optional<TxFilter> filter;
  friend bool operator==(const WalletTransactions&, const WalletTransactions&) = default;
  static constexpr std::string_view json_tag = "wallet_transactions";
  static constexpr std::string_view action = actions::kWalletTransactions;
  static constexpr auto json_table() {
    using T = WalletTransactions;
    // The filter has kDefault but not kOmitAbsent: it may be missing when read, but an unset one
    // is not left out when written. The fields inside a filter are left out when unset.
    return zazu_json::table<T>("WalletTransactions",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name),
      zazu_json::field("filter", &T::filter, zazu_json::kDefault));
  }
};
// Has no network field, so an agent cannot narrow the list through the request.
struct AddressBookList {
  std::string request_id;
  friend bool operator==(const AddressBookList&, const AddressBookList&) = default;
  static constexpr std::string_view json_tag = "address_book_list";
  static constexpr std::string_view action = actions::kAddressBookList;
  static constexpr auto json_table() {
    using T = AddressBookList;
    return zazu_json::table<T>("AddressBookList",
      zazu_json::field("request_id", &T::request_id));
  }
};
struct AddressBookAdd {
  std::string request_id, name, address;
  // Also applies to records built in code. The same text is returned by default_network(), as a
  // separate literal, so a change to one must be made to the other.
  std::string network = "solana";
  std::optional<std::string> memo;  // left out when none
  friend bool operator==(const AddressBookAdd&, const AddressBookAdd&) = default;
  static constexpr std::string_view json_tag = "address_book_add";
  static constexpr std::string_view action = actions::kAddressBookAdd;
  static constexpr auto json_table() {
    using T = AddressBookAdd;
    // Only network carries kDefault, so text without it reads as "solana". The memo is an optional
    // with kOmitAbsent, so an unset one adds no member to the written object.
    return zazu_json::table<T>("AddressBookAdd",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("name", &T::name),
      zazu_json::field("address", &T::address),
      zazu_json::field("network", &T::network, zazu_json::kDefault),
      zazu_json::field("memo", &T::memo, zazu_json::kOmitAbsent));
  }
};
struct SlkRevoke {
  // The key is named by its token and not by its name or id, so this request holds a secret just
  // as GetSlkInfo does.
  std::string request_id, token;
  friend bool operator==(const SlkRevoke&, const SlkRevoke&) = default;
  static constexpr std::string_view json_tag = "slk_revoke";
  static constexpr std::string_view action = actions::kSlkRevoke;
  static constexpr auto json_table() {
    using T = SlkRevoke;
    return zazu_json::table<T>("SlkRevoke",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("token", &T::token, zazu_json::kSecret));
  }
};
struct WalletSwap {
  // The input mint comes before the output mint. Both are plain strings, so swapping them compiles
  // and reverses the trade.
  std::string request_id, wallet_name, input_mint, output_mint, amount;
  // In basis points: 125 is 1.25 %. Unset means kDefaultSlippageBps, 50 or 0.50 %, while an
  // explicit 0 is a value of its own; test has_value() and not the number.
  std::optional<std::uint16_t> slippage_bps;
  // Free text and not an enumeration, so reading accepts names that no handler knows.
  std::optional<std::string> platform;
  friend bool operator==(const WalletSwap&, const WalletSwap&) = default;
  static constexpr std::string_view json_tag = "wallet_swap";
  static constexpr std::string_view action = actions::kWalletSwap;
  static constexpr auto json_table() {
    using T = WalletSwap;
    return zazu_json::table<T>("WalletSwap",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("wallet_name", &T::wallet_name),
      zazu_json::field("input_mint", &T::input_mint),
      zazu_json::field("output_mint", &T::output_mint),
      zazu_json::field("amount", &T::amount),
      zazu_json::field("slippage_bps", &T::slippage_bps, zazu_json::kDefault),
      zazu_json::field("platform", &T::platform, zazu_json::kDefault));
  }
};
struct WcConnect {
  std::string request_id, uri;
  friend bool operator==(const WcConnect&, const WcConnect&) = default;
  static constexpr std::string_view json_tag = "wc_connect";
  // The tag says wc where the action's constant says Wallet; this holds for the sessions and
  // disconnect records too. Neither name can be derived from the other, so look both up on the
  // record.
  static constexpr std::string_view action = actions::kWalletConnect;
  static constexpr auto json_table() {
    using T = WcConnect;
    // The URI carries the pairing's secret: kept out of debug texts.
    return zazu_json::table<T>("WcConnect",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("uri", &T::uri, zazu_json::kSecret));
  }
};
// Asks for the sessions as a whole: no wallet can be named here.
struct WcSessions {
  std::string request_id;
  friend bool operator==(const WcSessions&, const WcSessions&) = default;
  static constexpr std::string_view json_tag = "wc_sessions";
  static constexpr std::string_view action = actions::kWalletSessions;
  static constexpr auto json_table() {
    using T = WcSessions;
    return zazu_json::table<T>("WcSessions",
      zazu_json::field("request_id", &T::request_id));
  }
};
struct WcDisconnect {
  std::string request_id, session;
  friend bool operator==(const WcDisconnect&, const WcDisconnect&) = default;
  static constexpr std::string_view json_tag = "wc_disconnect";
  static constexpr std::string_view action = actions::kWalletDisconnect;
  static constexpr auto json_table() {
    using T = WcDisconnect;
    // The session has no kSecret flag, unlike the pairing URI, so it may show up in debug texts.
    return zazu_json::table<T>("WcDisconnect",
      zazu_json::field("request_id", &T::request_id),
      zazu_json::field("session", &T::session));
  }
};

}  // namespace mcp_request

// Wraps the variant in a struct so that it can have methods and a codec of its own. The aliases
// let callers write McpRequest::WalletSend without naming the inner namespace.
struct McpRequest {
  using WalletReceive = mcp_request::WalletReceive;
  using WalletSend = mcp_request::WalletSend;
  using WalletList = mcp_request::WalletList;
  using RequestSlk = mcp_request::RequestSlk;
  using GetSlkInfo = mcp_request::GetSlkInfo;
  using WalletTokenList = mcp_request::WalletTokenList;
  using WalletTokenSend = mcp_request::WalletTokenSend;
  using WalletDetails = mcp_request::WalletDetails;
  using WalletBalance = mcp_request::WalletBalance;
  using WalletTransactions = mcp_request::WalletTransactions;
  using AddressBookList = mcp_request::AddressBookList;
  using AddressBookAdd = mcp_request::AddressBookAdd;
  using SlkRevoke = mcp_request::SlkRevoke;
  using WalletSwap = mcp_request::WalletSwap;
  using WcConnect = mcp_request::WcConnect;
  using WcSessions = mcp_request::WcSessions;
  using WcDisconnect = mcp_request::WcDisconnect;

  // Declaration order gives each variant's index.
  using Variant = std::variant<WalletReceive, WalletSend, WalletList, RequestSlk, GetSlkInfo, WalletTokenList,
                               WalletTokenSend, WalletDetails, WalletBalance, WalletTransactions, AddressBookList,
                               AddressBookAdd, SlkRevoke, WalletSwap, WcConnect, WcSessions, WcDisconnect>;
  // A default-constructed request holds the first alternative, a WalletReceive with empty strings.
  // That state is no sign that a request was read.
  Variant v;

  // A copy of the request's identifier (every variant has one).
  std::optional<std::string> request_id() const;
  // The variant's `type` tag, such as "wallet_send".
  std::string_view tag() const;

  // Variant equality compares the alternative first and then the record, so a WalletDetails and a
  // WalletBalance with the same strings are unequal.
  friend bool operator==(const McpRequest&, const McpRequest&) = default;
};

// Kept by hand and equal to the number of alternatives in Variant; change both together.
inline constexpr std::size_t kMcpRequestVariants = 17;

}  // namespace zazu_proto

// Internal style places the tag among the record's own fields, so no record may use the tag's key
// as a field name. The specialisation must be declared before any code instantiates the variant's
// codec, or the program is ill-formed.
template <>
struct zazu_json::Tagging<zazu_proto::McpRequest::Variant> {
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "McpRequest";
};

// Forwards to the variant's codec, so the wrapper struct adds no layer to the JSON and v never
// appears as a member name.
template <>
struct zazu_json::Codec<zazu_proto::McpRequest> {
  using V = zazu_proto::McpRequest::Variant;
  static std::string expected() { return Codec<V>::expected(); }
  // Reads straight into out.v; the position i and the success flag are those of the variant's
  // codec, passed on unchanged.
  static bool read(const Reader& r, std::uint32_t& i, zazu_proto::McpRequest& out) { return Codec<V>::read(r, i, out.v); }
  static void write(std::string& out, const zazu_proto::McpRequest& v) { Codec<V>::write(out, v.v); }
};

namespace zazu_proto {

// "solana", the network an address_book_add request gets when it names none.
std::string default_network();

// The request as one compact JSON object.
std::string mcp_request_to_json(const McpRequest& r);

// Reads a request from one whole JSON text (the tag must be a text there), or
// from an already parsed value (where the tag may also be the variant's index).
std::expected<McpRequest, zazu_json::Error> read_mcp_request(std::string_view text);
// As an index is accepted here, the order of Variant is part of the protocol: WalletSend is 1 and
// WcDisconnect 16. Add new alternatives at the end, since one placed in the middle renumbers those
// after it.
std::expected<McpRequest, zazu_json::Error> read_mcp_request_value(const nlohmann::json& value);

}  // namespace zazu_proto
