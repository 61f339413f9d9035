/*
 * Defines what an MCP client may pass to each agent tool and how a call reaches the tool's body.
 * An input record with fields pairs a json_table(), which maps JSON member names to C++ members,
 * with a descriptions array matched to it by position alone. A caller looks a tool up with
 * get_tool(), hands the raw arguments to prepare(), and gets back either an invalid-parameters
 * message or a coroutine ready to run on the filled record. Awaiting that coroutine yields a
 * ToolText. ZazuTools reaches its registry through a const pointer, so sessions can share it
 * without changing it.
 */
#pragma once
// The agent link's MCP tools: one input record per tool, the registry of the
// 17 tools with their descriptions and input schemas, and the tool bodies,
// each of which turns its record into one agent request and the daemon's
// answer into one text.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/slk.hpp"
#include "json/json.hpp"
#include "proto/agent_records.hpp"

namespace zazu_link::tools {

namespace asio = boost::asio;
namespace j = zazu_json;

// Every record names its fields' descriptions in table order.
struct TxFilterInput {
  // Amounts stay decimal text, so a value such as "0.5" suffers no binary floating-point rounding
  // on its way through this record. A filter left out stays nullopt, which keeps "not given"
  // distinct from an empty string.
  std::optional<std::string> direction, min_amount, max_amount, counterparty, token_mint;
  std::optional<std::int64_t> after, before;
  // Unsigned 32-bit, so neither can hold a negative value. The default of 20 and the maximum of
  // 100 appear in the help text; this record does not apply them, and an omitted limit stays
  // nullopt.
  std::optional<std::uint32_t> limit, offset;
  // Unlike the tables of the tool records below, this one does not end in objects_only(). It is
  // not a tool's argument record itself but the type of the "filter" member in
  // WalletTransactionsInput.
  static constexpr auto json_table() {
    using T = TxFilterInput;
    return j::table<T>("TxFilterInput", j::field("direction", &T::direction), j::field("min_amount", &T::min_amount),
                       j::field("max_amount", &T::max_amount), j::field("counterparty", &T::counterparty),
                       j::field("token_mint", &T::token_mint), j::field("after", &T::after),
                       j::field("before", &T::before), j::field("limit", &T::limit),
                       j::field("offset", &T::offset));
  }
  // Entry i describes field i of json_table(), here 5 texts, 2 times and 2 paging numbers, 9 in
  // all. Nothing in the array names its field, so a field inserted in the table needs its text at
  // the same index. Too many strings fail to compile, but too few compile and leave empty entries
  // at the end.
  static constexpr std::array<std::string_view, 9> descriptions{
      "Filter by direction: \"sent\" or \"received\"",
      "Minimum amount (e.g. \"0.5\")",
      "Maximum amount",
      "Filter by counterparty address",
      "Filter by token mint address",
      "Unix timestamp lower bound (seconds)",
      "Unix timestamp upper bound (seconds)",
      "Max results (default 20, max 100)",
      "Pagination offset"};
};

// Shared by the tools that take a wallet, so their wording stays alike. The views point at string
// literals, which live for the whole program, so copying them into the descriptions arrays raises
// no lifetime question.
inline constexpr std::string_view kWalletIdHelp =
    "Wallet identifier - use short ID (4 chars from wallet_list) or wallet name";
inline constexpr std::string_view kWalletIdHelpShort =
    "Wallet identifier - use short ID (4 chars) or wallet name from wallet_list";
// For tools whose help mentions TUI approval as the path without a token; kSlkHelp is the plainer
// text for the detail, balance, transaction and address book tools.
inline constexpr std::string_view kSlkBypassHelp = "Optional SLK token for autonomous execution (bypasses TUI approval)";
inline constexpr std::string_view kSlkHelp = "Optional SLK token for autonomous execution";

struct WalletReceiveInput {
  std::string wallet;
  // Being optional, an absent token is nullopt rather than an empty string, so the tool body can
  // tell a call made without a token from one made with a blank one.
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletReceiveInput;
    return j::table<T>("WalletReceiveInput", j::field("wallet", &T::wallet), j::field("slk", &T::slk)).objects_only();
  }
  static constexpr std::array<std::string_view, 2> descriptions{kWalletIdHelp, kSlkBypassHelp};
};

struct WalletSendInput {
  // All three are plain strings, so leaving one out differs in kind from leaving out slk: there is
  // no nullopt to record it. The amount is carried as text and is not parsed or range-checked by
  // the record.
  std::string wallet, recipient, amount;
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletSendInput;
    return j::table<T>("WalletSendInput", j::field("wallet", &T::wallet), j::field("recipient", &T::recipient),
                       j::field("amount", &T::amount), j::field("slk", &T::slk))
        .objects_only();
  }
  static constexpr std::array<std::string_view, 4> descriptions{kWalletIdHelp, "Recipient address",
                                                                "Amount to send (e.g., \"1.5\")", kSlkBypassHelp};
};

struct WalletListInput {
  // The tool has no wallet argument. According to its help text the token narrows the list to the
  // permitted wallets, which is why it does not reuse the shared slk description.
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletListInput;
    return j::table<T>("WalletListInput", j::field("slk", &T::slk)).objects_only();
  }
  static constexpr std::array<std::string_view, 1> descriptions{
      "Optional SLK token for autonomous execution (filters to SLK-permitted wallets)"};
};

struct RequestSlkInput {
  std::string name;
  // These are matched against TUI wallet names, as the help text tells the client, and not against
  // the short IDs that the wallet arguments of other tools also accept.
  std::vector<std::string> wallet_names;
  zazu_core::slk::SlkPermissions permissions;
  zazu_core::slk::SlkConstraints constraints;  // per-mint limits as asked
  // The zero is only the value of a record that has not been filled. Durations are whole seconds,
  // so one hour is 3600.
  std::uint64_t duration_secs = 0;
  static constexpr auto json_table() {
    using T = RequestSlkInput;
    using P = zazu_core::slk::SlkPermissions;
    using C = zazu_core::slk::SlkConstraints;
    // The JSON is flat while the record is nested: a field with two member pointers goes through
    // permissions or constraints to reach its target. For example "can_send" lands in
    // permissions.can_send and "total_amount" in constraints.total_amount. The token_constraints
    // member is converted through TokenConstraintInput, so its JSON shape follows that type and
    // not the stored one.
    return j::table<T>("RequestSlkInput", j::field("name", &T::name), j::field("wallet_names", &T::wallet_names),
                       j::field("can_balance", &T::permissions, &P::can_balance, j::kDefault),
                       j::field("can_receive", &T::permissions, &P::can_receive, j::kDefault),
                       j::field("can_send", &T::permissions, &P::can_send, j::kDefault),
                       j::field("can_sign", &T::permissions, &P::can_sign, j::kDefault),
                       j::field("max_amount_per_tx", &T::constraints, &C::max_amount_per_tx),
                       j::field("total_amount", &T::constraints, &C::total_amount),
                       j::field("whitelist", &T::constraints, &C::whitelist, j::kDefault),
                       j::field("duration_secs", &T::duration_secs),
                       j::field("can_send_tokens", &T::permissions, &P::can_send_tokens, j::kDefault),
                       j::field("allowed_tokens", &T::permissions, &P::allowed_tokens, j::kDefault),
                       j::field("denied_tokens", &T::permissions, &P::denied_tokens, j::kDefault),
                       j::field("token_constraints", &T::constraints, &C::token_constraints, j::kDefault)
                           .in_form<zazu_proto::TokenConstraintInput>(),
                       j::field("can_swap", &T::permissions, &P::can_swap, j::kDefault),
                       j::field("max_slippage_bps", &T::constraints, &C::max_slippage_bps))
        .objects_only();
  }
  // The order follows the table and not the two nested structs, so permission and constraint texts
  // are interleaved. For example index 9 is duration_secs, between whitelist and can_send_tokens.
  // Move a field in the table and its text has to move with it.
  static constexpr std::array<std::string_view, 16> descriptions{
      "Human-readable name for this SLK",
      "Wallet names to include (must match TUI wallet names)",
      "Permission: Can check balance",
      "Permission: Can receive (get addresses)",
      "Permission: Can send SOL",
      "Permission: Can sign messages",
      "Max SOL amount per transaction (e.g., \"0.1\")",
      "Total SOL budget for all transactions (e.g., \"1.0\")",
      "Whitelist of allowed recipient addresses for SOL",
      "Duration in seconds (e.g., 3600 for 1 hour)",
      "Permission: Can send any SPL token",
      "Specific token mints allowed (if can_send_tokens is false)",
      "Token mints explicitly denied (even if can_send_tokens is true)",
      "Per-token constraints (keyed by mint address)",
      "Permission: Can swap tokens via DEX",
      "Max slippage tolerance for swaps in basis points (e.g., 50 = 0.5%)"};
};
// Checked at compile time: a permission flag added to SlkPermissions without a matching field in
// the table above stops the build, instead of becoming a permission that clients cannot ask for.
static_assert(zazu_core::slk::carries_every_permission(RequestSlkInput::json_table()), "the request_slk tool carries every permission flag");

struct GetSlkInfoInput {
  std::string token;
  static constexpr auto json_table() {
    using T = GetSlkInfoInput;
    // Here the token is the subject of the call and so a required string, not the optional slk
    // that authorizes other tools. The kSecret mark belongs to the field's table entry, so keep it
    // if the field is renamed or moved.
    return j::table<T>("GetSlkInfoInput", j::field("token", &T::token, j::kSecret)).objects_only();
  }
  static constexpr std::array<std::string_view, 1> descriptions{"The SLK token to query"};
};

struct WalletTokenListInput {
  std::string wallet;
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletTokenListInput;
    return j::table<T>("WalletTokenListInput", j::field("wallet", &T::wallet), j::field("slk", &T::slk))
        .objects_only();
  }
  static constexpr std::array<std::string_view, 2> descriptions{kWalletIdHelp, kSlkBypassHelp};
};

struct WalletTokenSendInput {
  // The token is chosen by mint address alone. WalletSwapInput differs in that its help text also
  // admits symbols such as SOL or USDC.
  std::string wallet, mint, recipient, amount;
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletTokenSendInput;
    return j::table<T>("WalletTokenSendInput", j::field("wallet", &T::wallet), j::field("mint", &T::mint),
                       j::field("recipient", &T::recipient), j::field("amount", &T::amount),
                       j::field("slk", &T::slk))
        .objects_only();
  }
  // Of these five texts only the first and last are shared. The amount text says "UI format",
  // meaning "100.5" is one hundred and a half tokens, not a count of the mint's smallest units.
  static constexpr std::array<std::string_view, 5> descriptions{
      kWalletIdHelp, "Token mint address", "Recipient address", "Amount to send in UI format (e.g., \"100.5\")",
      kSlkBypassHelp};
};

struct WalletDetailsInput {
  std::string wallet;
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletDetailsInput;
    return j::table<T>("WalletDetailsInput", j::field("wallet", &T::wallet), j::field("slk", &T::slk)).objects_only();
  }
  static constexpr std::array<std::string_view, 2> descriptions{kWalletIdHelpShort, kSlkHelp};
};

struct WalletBalanceInput {
  std::string wallet;
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletBalanceInput;
    return j::table<T>("WalletBalanceInput", j::field("wallet", &T::wallet), j::field("slk", &T::slk)).objects_only();
  }
  static constexpr std::array<std::string_view, 2> descriptions{kWalletIdHelpShort, kSlkHelp};
};

struct WalletTransactionsInput {
  std::string wallet;
  // An absent filter leaves the outer optional empty, while a filter with one member gives an
  // engaged TxFilterInput whose other members are nullopt. Code that reads it has to test both
  // levels.
  std::optional<TxFilterInput> filter;
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = WalletTransactionsInput;
    return j::table<T>("WalletTransactionsInput", j::field("wallet", &T::wallet), j::field("filter", &T::filter),
                       j::field("slk", &T::slk))
        .objects_only();
  }
  // Only the filter as a whole is described here; the texts for its members come from
  // TxFilterInput::descriptions.
  static constexpr std::array<std::string_view, 3> descriptions{kWalletIdHelpShort, "Optional transaction filter",
                                                                kSlkHelp};
};

struct AddressBookListInput {
  std::optional<std::string> slk;
  static constexpr auto json_table() {
    using T = AddressBookListInput;
    return j::table<T>("AddressBookListInput", j::field("slk", &T::slk)).objects_only();
  }
  static constexpr std::array<std::string_view, 1> descriptions{kSlkHelp};
};

struct AddressBookAddInput {
  std::string name, address;
  // An omitted network stays nullopt. The "solana" default named in the help text is not filled in
  // by this record.
  std::optional<std::string> network, memo, slk;
  static constexpr auto json_table() {
    using T = AddressBookAddInput;
    return j::table<T>("AddressBookAddInput", j::field("name", &T::name), j::field("address", &T::address),
                       j::field("network", &T::network), j::field("memo", &T::memo), j::field("slk", &T::slk))
        .objects_only();
  }
  static constexpr std::array<std::string_view, 5> descriptions{"Contact name (required)", "Wallet address (required)",
                                                                "Network (default: \"solana\")", "Optional memo/note",
                                                                kSlkHelp};
};

struct SlkRevokeInput {
  std::string token;
  static constexpr auto json_table() {
    using T = SlkRevokeInput;
    // Marked kSecret like the token in GetSlkInfoInput, since the value to revoke is itself a
    // working credential until the revocation succeeds.
    return j::table<T>("SlkRevokeInput", j::field("token", &T::token, j::kSecret)).objects_only();
  }
  static constexpr std::array<std::string_view, 1> descriptions{"The SLK token to revoke"};
};

struct WalletSwapInput {
  // The amount has to be text because the word "max" is accepted next to numbers such as "1.5".
  // The mints are text too, holding either a base58 address or a symbol.
  std::string wallet, input_mint, output_mint, amount;
  // Basis points are hundredths of a percent, so 50 means 0.5% and 10000 means 100%. The 16-bit
  // type limits the value to 65535. Left out, it stays nullopt, so a caller's explicit 50 can
  // still be told from the default.
  std::optional<std::uint16_t> slippage_bps;
  std::optional<std::string> platform, slk;
  static constexpr auto json_table() {
    using T = WalletSwapInput;
    return j::table<T>("WalletSwapInput", j::field("wallet", &T::wallet), j::field("input_mint", &T::input_mint),
                       j::field("output_mint", &T::output_mint), j::field("amount", &T::amount),
                       j::field("slippage_bps", &T::slippage_bps), j::field("platform", &T::platform),
                       j::field("slk", &T::slk))
        .objects_only();
  }
  // Seven entries from eight literals: the two adjacent pieces of the amount text are joined by
  // the compiler into one string. A comma put between them would make one entry too many and break
  // the build.
  static constexpr std::array<std::string_view, 7> descriptions{
      kWalletIdHelp,
      "Input token to sell: mint address (base58) or symbol (SOL, USDC, BONK, etc.)",
      "Output token to buy: mint address (base58) or symbol (SOL, USDC, BONK, etc.)",
      "Amount of input token to swap (human-readable, e.g., \"1.5\" for 1.5 SOL). Use \"max\" to swap entire "
      "balance (closes token sub-account for SPL tokens)",
      "Slippage tolerance in basis points (optional, default: 50 = 0.5%)",
      "DEX platform: \"jupiter\", \"raydium\", or omit for auto (priority-based fallback)",
      "Optional SLK token for autonomous execution (bypasses TUI approval). SLK must have can_swap permission."};
};
// Its help text names the default slippage.
static_assert(zazu_proto::kDefaultSlippageBps == 50, "the slippage_bps help text says \"default: 50 = 0.5%\"");

struct WcConnectInput {
  std::string uri;
  static constexpr auto json_table() {
    using T = WcConnectInput;
    return j::table<T>("WcConnectInput", j::field("uri", &T::uri)).objects_only();
  }
  static constexpr std::array<std::string_view, 1> descriptions{"WalletConnect pairing URI (starts with 'wc:')"};
};

// No fields: every member of the arguments is ignored.
struct WcSessionsInput {
  // With no table to carry the record's name, it is given here directly. There is no descriptions
  // array either, as there are no fields to describe.
  static constexpr std::string_view json_name = "WcSessionsInput";
};

struct WcDisconnectInput {
  // One string serves two kinds of lookup, a topic prefix or a peer name, and the record does not
  // say which was meant; telling them apart is left to the tool body.
  std::string session;
  static constexpr auto json_table() {
    using T = WcDisconnectInput;
    return j::table<T>("WcDisconnectInput", j::field("session", &T::session)).objects_only();
  }
  static constexpr std::array<std::string_view, 1> descriptions{
      "Session identifier: topic prefix (first 8+ chars) or peer DApp name"};
};

// ---- Tool bodies ---------------------------------------------------------
// What a tool call answers: one text, and whether it tells of a refusal or a
// failure (the result's `isError`): the daemon refused the request or could
// not be reached, or what was asked for did not happen (a send or swap that
// failed, a key denied, a revocation or a dapp pairing that failed). A send
// whose outcome is not known yet is no failure, and neither is a read that
// found nothing.
struct ToolText {
  std::string text;
  bool is_error = false;
  // Compares both members, so two answers with the same text but a different is_error are unequal.
  friend bool operator==(const ToolText&, const ToolText&) = default;
};

// Each makes a fresh request id, logs its request, sends it to the agent
// socket named by agent_socket_path() and renders the answer; every outcome
// is a text.
asio::awaitable<ToolText> wallet_receive(WalletReceiveInput in);
// The records are taken by value on purpose: a coroutine keeps its parameters in its own frame, so
// they outlive every suspension. With a reference, the caller's record could be gone before the
// body runs, because an asio::awaitable does nothing until it is awaited or spawned.
asio::awaitable<ToolText> wallet_send(WalletSendInput in);
asio::awaitable<ToolText> wallet_list(WalletListInput in);
asio::awaitable<ToolText> request_slk(RequestSlkInput in);
asio::awaitable<ToolText> get_slk_info(GetSlkInfoInput in);
asio::awaitable<ToolText> wallet_token_list(WalletTokenListInput in);
asio::awaitable<ToolText> wallet_token_send(WalletTokenSendInput in);
asio::awaitable<ToolText> wallet_details(WalletDetailsInput in);
asio::awaitable<ToolText> wallet_balance(WalletBalanceInput in);
asio::awaitable<ToolText> wallet_transactions(WalletTransactionsInput in);
asio::awaitable<ToolText> address_book_list(AddressBookListInput in);
asio::awaitable<ToolText> address_book_add(AddressBookAddInput in);
asio::awaitable<ToolText> slk_revoke(SlkRevokeInput in);
asio::awaitable<ToolText> wallet_swap(WalletSwapInput in);
asio::awaitable<ToolText> wallet_connect(WcConnectInput in);
asio::awaitable<ToolText> wallet_sessions(WcSessionsInput in);
asio::awaitable<ToolText> wallet_disconnect(WcDisconnectInput in);

// ---- Registry -------------------------------------------------------------

struct ToolDescriptor {
  // The key that get_tool() and prepare() take and by which list_result() is sorted, so it has to
  // be unique among the tools.
  std::string name;
  std::string description;
  std::string input_schema;  // compact JSON, members sorted by name
};

// The arguments read into the tool's record, ready to run; or the
// invalid-parameters message.
using Prepared = std::expected<asio::awaitable<ToolText>, std::string>;

// The MCP server handler's tool set. Immutable and shared: building one is
// free, and every session may hold its own.
class ZazuTools {
 public:
  ZazuTools();
  // The 17 descriptors in registration order.
  const std::vector<ToolDescriptor>& descriptors() const;
  // A copy of the descriptor registered under `name`.
  std::optional<ToolDescriptor> get_tool(std::string_view name) const;
  // The result of "tools/list": every descriptor, sorted by name (compact JSON).
  const std::string& list_result() const;
  // Reads `arguments` (null: an empty object) into the tool's record. The
  // tool must exist (see get_tool).
  Prepared prepare(std::string_view name, const nlohmann::json& arguments) const;

 private:
  // The type named here is zazu_link::tools::Registry, not a nested class, because a struct first
  // named in a member declaration belongs to the enclosing namespace. ZazuTools declares no
  // destructor, so copying or destroying one touches only the pointer. The Registry must therefore
  // outlive every ZazuTools and every reference handed out by descriptors() and list_result().
  const struct Registry* reg_;
};

}  // namespace zazu_link::tools
