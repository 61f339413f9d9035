// The tool registry: descriptions, input schemas derived from the records'
// tables, and reading a call's arguments into a record.
#include <algorithm>
#include <tuple>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "link/texts.hpp"
#include "link/tools.hpp"
#include "proto/agent_request.hpp"

namespace zazu_link::tools {

namespace {

using nlohmann::json;

// Names the dialect in each root schema; the `$defs` keyword used below belongs to it.
constexpr std::string_view kDraft = "https://json-schema.org/draft/2020-12/schema";

// False for every type but the std::vector specialisation below, which lets type_schema describe
// the elements.
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The schema of one member type; definitions it refers to go into `defs`.
template <class M>
json type_schema(json& defs);

// Declared ahead because type_schema and record_schema call each other for nested records.
template <class R>
json record_schema(json& defs);

// Whether a member holds per-mint limits as a key request asks for them.
template <class Fd>
constexpr bool asks_mint_limits =
    std::is_same_v<typename Fd::codec, j::FormCodec<zazu_proto::TokenConstraintInput, typename Fd::type>>;

// Mint address -> limits as asked, each by the published definition.
json mint_limits_schema(json& defs) {
  // Written each time a member needs it; a second member stores the same text under the same name,
  // so the definition appears once.
  defs[zazu_proto::kTokenConstraintInputSchemaName] = json::parse(zazu_proto::kTokenConstraintInputSchema);
  return json{{"type", "object"},
              {"additionalProperties",
               json{{"$ref", "#/$defs/" + std::string(zazu_proto::kTokenConstraintInputSchemaName)}}}};
}

// Picks the schema at compile time by exact type, so a bool is not taken for an integer. Optionals
// are unwrapped first and the inner type is handled by recursion.
template <class M>
json type_schema(json& defs) {
  if constexpr (j::is_optional<M>::value) {
    using Inner = typename M::value_type;
    // A nested record is stored once under its table name in `defs` and referred to from the
    // member. Its own nested definitions go into the same `defs`, which keeps the list flat.
    if constexpr (j::Record<Inner>) {
      // A nested record that may be null: its reference, or null.
      defs[std::string(Inner::json_table().name)] = record_schema<Inner>(defs);
      return json{{"anyOf", json::array({json{{"$ref", "#/$defs/" + std::string(Inner::json_table().name)}},
                                         json{{"type", "null"}}})}};
    } else {
      // The inner schema with a mark added: an optional string gives
      // {"type":"string","nullable":true}.
      json s = type_schema<Inner>(defs);
      s["nullable"] = true;
      return s;
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    return json{{"type", "string"}};
  } else if constexpr (std::is_same_v<M, bool>) {
    return json{{"type", "boolean"}};
  } else if constexpr (std::is_same_v<M, std::uint16_t>) {
    // The upper bound is 2^16 - 1. The wider integers below state their width through `format` and
    // give no maximum.
    return json{{"type", "integer"}, {"format", "uint16"}, {"minimum", 0}, {"maximum", 65535}};
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return json{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}};
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return json{{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}};
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    // Signed, hence no minimum of 0.
    return json{{"type", "integer"}, {"format", "int64"}};
  } else if constexpr (is_vector<M>::value) {
    // A vector of strings gives {"type":"array","items":{"type":"string"}}.
    return json{{"type", "array"}, {"items", type_schema<typename M::value_type>(defs)}};
  } else {
    // The condition depends on M, so it fails when this branch is instantiated and not when the
    // template is merely read. A nested record that is not optional ends here too.
    static_assert(sizeof(M) == 0, "no schema for this member type");
  }
}

// Object schema of a record: its members in table order with their
// descriptions, defaults of defaulted members, and the required names.
template <class R>
json record_schema(json& defs) {
  static constexpr auto tb = R::json_table();
  // Checks the count and not the order: descriptions are matched to members by position, so moving
  // a member in the table means moving its description as well.
  static_assert(R::descriptions.size() == decltype(tb)::size, "one description per member");
  // A default-built record, from which the published defaults are read; they cannot drift from the
  // member initialisers.
  const R initial{};
  json props = json::object();
  // An array keeps the order of insertion, so these names follow the table, while nlohmann::json
  // sorts the keys of `props`.
  json required = json::array();
  // Position in R::descriptions. The comma fold below calls `one` from left to right, so `k` and
  // the field stay in step: the third field is handled with k equal to 2.
  std::size_t k = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using Fd = std::decay_t<decltype(fd)>;
          using M = typename Fd::type;
          json s;
          // Asked before the general case, because these limits are told by the member's codec as
          // well as its type and have a published definition of their own.
          if constexpr (asks_mint_limits<Fd>) s = mint_limits_schema(defs);
          else s = type_schema<M>(defs);
          s["description"] = std::string(R::descriptions[k]);
          // Written through the same value conversion as the record's other JSON, so a default
          // appears in the form in which a client would send it.
          if (fd.flags & j::kDefault) s["default"] = j::to_value(fd.of(initial));
          props[std::string(fd.name)] = std::move(s);
          if (fd.required()) required.push_back(std::string(fd.name));
          ++k;
        };
        (one(f), ...);
      },
      tb.fields);
  json out{{"type", "object"}, {"properties", std::move(props)}};
  // Left out when empty, so a record with no required member has no `required` entry at all.
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

// The published schema of a tool's input record.
template <class R>
std::string root_schema() {
  // Filled during the recursion and attached at the root alone, because references of the form
  // "#/$defs/..." are resolved from the top of the document.
  json defs = json::object();
  json s;
  std::string_view title;
  if constexpr (std::is_same_v<R, WcSessionsInput>) {
    // The sessions tool takes no members, so its schema is a bare object, and its title comes from
    // json_name instead of a member table.
    s = json{{"type", "object"}};
    title = R::json_name;
  } else {
    s = record_schema<R>(defs);
    title = R::json_table().name;
  }
  s["$schema"] = kDraft;
  s["title"] = std::string(title);
  // Present just when some member referred to a definition.
  if (!defs.empty()) s["$defs"] = std::move(defs);
  return j::dump(s);
}

// Bodies take their record by value, so the coroutine owns it and the caller's JSON may go away
// before the body runs.
template <class R>
using Body = asio::awaitable<ToolText> (*)(R);

// One instance per tool, with the body as a template argument. All instances share one plain
// signature, which is what lets Route hold tools with different input types.
template <class R, Body<R> body>
Prepared prepare_call(const json& arguments) {
  if constexpr (std::is_same_v<R, WcSessionsInput>) {
    // Whatever arguments were sent are ignored.
    return body(R{});
  } else {
    // A call without arguments reads as an empty object, so a tool with optional members alone
    // still works and a missing required member gives the usual message.
    auto in = arguments.is_null() ? j::read_value<R>(json::object()) : j::read_value<R>(arguments);
    // Just the reader's message is returned, without the prefix kBadParameters. The body has not
    // been called at this point.
    if (!in) return std::unexpected(in.error().message);
    // Creates the coroutine without running it: an Asio awaitable starts when it is awaited, so no
    // request is sent by preparing a call.
    return body(std::move(*in));
  }
}

// What remains of a tool at run time: its published data and the function that reads arguments and
// makes the call.
struct Route {
  ToolDescriptor descriptor;
  Prepared (*prepare)(const json&);
};

// One tool: the agent request it sends, its input record and its body. Its
// name is the request's action (proto/agent_request.hpp), written nowhere
// else.
template <class Req, class In, Body<In> body>
struct ToolRow {
  using Request = Req;
  // A view of a literal in the table; route() copies it into the descriptor. The schema is built
  // there too, at run time, as JSON values cannot live in the constexpr table.
  std::string_view description;
  Route route() const {
    return Route{ToolDescriptor{std::string(Req::action), std::string(description), root_schema<In>()},
                 &prepare_call<In, body>};
  }
};

using AgentRequest = zazu_proto::McpRequest;

// The tools, in registration order: one for each agent request and no other
// (checked below).
constexpr std::tuple kToolRows{
    ToolRow<AgentRequest::WalletReceive, WalletReceiveInput, &wallet_receive>{
        "Get wallet receive address for receiving funds. Use wallet ID from wallet_list (4-char short ID) or "
        "wallet name. Supports SLK for autonomous execution."},
    ToolRow<AgentRequest::WalletSend, WalletSendInput, &wallet_send>{
        "Send funds from a wallet. Use wallet ID from wallet_list (4-char short ID) or wallet name. Requires "
        "password approval via TUI, or use SLK for autonomous execution."},
    ToolRow<AgentRequest::WalletList, WalletListInput, &wallet_list>{
        "List available wallets. Requires TUI approval (user selects which wallets to expose). With SLK, returns "
        "only permitted wallets immediately."},
    ToolRow<AgentRequest::RequestSlk, RequestSlkInput, &request_slk>{
        "Request creation of a Short Lived Key (SLK) for autonomous wallet operations. The TUI will prompt the "
        "user for approval."},
    ToolRow<AgentRequest::GetSlkInfo, GetSlkInfoInput, &get_slk_info>{
        "Get information about an SLK token: status, remaining budget, expiry, permitted wallets, permissions, "
        "and whitelist. Does not require TUI approval."},
    ToolRow<AgentRequest::WalletTokenList, WalletTokenListInput, &wallet_token_list>{
        "List SPL tokens in a wallet. Returns mint address, symbol, name, balance, and decimals for each token. "
        "Use wallet ID from wallet_list (4-char short ID) or wallet name. Supports SLK for autonomous execution."},
    ToolRow<AgentRequest::WalletTokenSend, WalletTokenSendInput, &wallet_token_send>{
        "Send SPL tokens from a wallet. Use wallet ID from wallet_list (4-char short ID) or wallet name. Provide "
        "token mint address, recipient address, and amount. Requires password approval via TUI, or use SLK for "
        "autonomous execution."},
    ToolRow<AgentRequest::WalletDetails, WalletDetailsInput, &wallet_details>{
        "Get wallet details (name, address, network). Use wallet ID from wallet_list (4-char short ID) or wallet "
        "name. Requires TUI approval or SLK with can_balance permission."},
    ToolRow<AgentRequest::WalletBalance, WalletBalanceInput, &wallet_balance>{
        "Get wallet SOL and token balances. Triggers an RPC refresh. Use wallet ID from wallet_list (4-char short "
        "ID) or wallet name. Requires TUI approval or SLK with can_balance permission."},
    ToolRow<AgentRequest::WalletTransactions, WalletTransactionsInput, &wallet_transactions>{
        "Get transaction history for a wallet. Supports filtering by direction (sent/received), amount range, "
        "counterparty, token mint, time window, and pagination. Requires TUI approval or SLK with can_balance "
        "permission."},
    ToolRow<AgentRequest::AddressBookList, AddressBookListInput, &address_book_list>{
        "List saved address book contacts. Requires TUI approval or SLK with can_balance permission. With SLK, "
        "returns only contacts visible to the SLK address scope."},
    ToolRow<AgentRequest::AddressBookAdd, AddressBookAddInput, &address_book_add>{
        "Add a contact to the address book. Requires TUI approval or SLK with can_send permission. The contact is "
        "added globally."},
    ToolRow<AgentRequest::SlkRevoke, SlkRevokeInput, &slk_revoke>{
        "Revoke an active SLK by its token. Always allowed without TUI approval (permission-reducing "
        "operation)."},
    ToolRow<AgentRequest::WalletSwap, WalletSwapInput, &wallet_swap>{
        "Swap tokens via DEX (Jupiter/Raydium). Provide input and output tokens as mint addresses or symbols "
        "(SOL, USDC, BONK, etc.). The TUI fetches a quote, shows a preview, and executes the swap. Requires TUI "
        "approval or SLK with can_swap permission. Swaps count against the SLK's SOL budget."},
    ToolRow<AgentRequest::WcConnect, WcConnectInput, &wallet_connect>{
        "Initiate WalletConnect pairing with a DApp. Provide the WC pairing URI (starts with 'wc:'). After "
        "pairing, a session proposal will appear in the TUI DApps tab for human approval. Use wallet_sessions to "
        "check if the session was approved."},
    ToolRow<AgentRequest::WcSessions, WcSessionsInput, &wallet_sessions>{
        "List active WalletConnect sessions. Shows connected DApps with their name, wallet address, and session "
        "details. No approval needed."},
    ToolRow<AgentRequest::WcDisconnect, WcDisconnectInput, &wallet_disconnect>{
        "Disconnect an active WalletConnect session. Provide the peer DApp name or session topic prefix to "
        "identify the session. No approval needed."},
};

// Declared without a body, since only the tuple specialisation below is used; it unpacks the rows'
// types.
template <class Tools>
struct ToolRequests;
template <class... T>
struct ToolRequests<std::tuple<T...>> {
  // How many tools send `Req`.
  template <class Req>
  static constexpr std::size_t count = (std::size_t{std::is_same_v<typename T::Request, Req>} + ... + 0);
};
// Likewise only a shape, matched below by the row tuple together with the variant of all agent
// requests.
template <class Tools, class Variant>
struct OneToolEach;
template <class Tools, class... Req>
struct OneToolEach<Tools, std::variant<Req...>> {
  // Fails for a request without a row, where the count is 0, as well as for one that two rows
  // send, where it is 2.
  static constexpr bool each_request_has_one = ((ToolRequests<Tools>::template count<Req> == 1) && ...);
  // Catches rows whose request is not in the variant, which the test above cannot see. With 17
  // requests and 17 rows the sum is 17; an 18th row sending some foreign type would leave it at 17
  // against a tuple size of 18.
  static constexpr bool each_tool_sends_a_request = (ToolRequests<Tools>::template count<Req> + ... + 0) ==
                                                    std::tuple_size_v<Tools>;
};
using ToolRowCheck = OneToolEach<std::remove_cv_t<decltype(kToolRows)>, AgentRequest::Variant>;
// A new agent request therefore does not compile until it has a row in kToolRows, with an input
// record and a body.
static_assert(ToolRowCheck::each_request_has_one, "every agent request has exactly one MCP tool (kToolRows)");
static_assert(ToolRowCheck::each_tool_sends_a_request, "every MCP tool sends an agent request of its own (kToolRows)");

}  // namespace

// Kept out of the unnamed namespace because ZazuTools holds a pointer to it.
struct Registry {
  std::vector<Route> routes;
  // Copies of the routes' descriptors, in registration order, so that descriptors() can return
  // them as a plain vector.
  std::vector<ToolDescriptor> descriptors;
  // The complete tools list as JSON text, written once and handed out as it is for each listing.
  std::string list_result;
};

namespace {

// Built on the first call; the language makes the initialisation of a local static happen once
// even when threads race. It is const afterwards, so readers need no lock.
const Registry& registry() {
  static const Registry reg = [] {
    Registry r;
    // Elements of a braced list are evaluated in order, so the routes keep the order of kToolRows.
    std::apply([&r](const auto&... tool) { r.routes = {tool.route()...}; }, kToolRows);
    for (const auto& rt : r.routes) r.descriptors.push_back(rt.descriptor);

    // Pointers into r.descriptors, so that vector must be complete before this point: a later push
    // could move its elements. They are not used after this block.
    std::vector<const ToolDescriptor*> sorted;
    for (const auto& d : r.descriptors) sorted.push_back(&d);
    // Only the list text is sorted by name, which keeps it stable when rows are moved;
    // descriptors() keeps the registration order.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    std::string& out = r.list_result;
    out = "{\"tools\":[";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i) out += ',';
      out += "{\"name\":";
      j::write_string(out, sorted[i]->name);
      out += ",\"description\":";
      j::write_string(out, sorted[i]->description);
      out += ",\"inputSchema\":";
      // Appended raw, since it is already JSON text from j::dump. Sent through write_string it
      // would become a quoted string instead of an object.
      out += sorted[i]->input_schema;
      out += '}';
    }
    out += "]}";
    return r;
  }();
  return reg;
}

}  // namespace

// All instances point at the one registry, so making or copying a ZazuTools builds no schemas
// again.
ZazuTools::ZazuTools() : reg_(&registry()) {}

const std::vector<ToolDescriptor>& ZazuTools::descriptors() const { return reg_->descriptors; }

// Returns a copy of the descriptor, or nothing for an unknown name. The match is exact, including
// case.
std::optional<ToolDescriptor> ZazuTools::get_tool(std::string_view name) const {
  for (const auto& d : reg_->descriptors) {
    if (d.name == name) return d;
  }
  return std::nullopt;
}

const std::string& ZazuTools::list_result() const { return reg_->list_result; }

// Finds the route and lets it read the arguments. The result is either a call ready to be awaited
// or an error text, which covers both an unknown name and arguments that do not fit.
Prepared ZazuTools::prepare(std::string_view name, const nlohmann::json& arguments) const {
  for (const auto& r : reg_->routes) {
    if (r.descriptor.name == name) return r.prepare(arguments);
  }
  // The fixed text without the name asked for, so a caller can compare it with kToolNotFound to
  // tell this case from bad arguments.
  return std::unexpected(std::string(texts::kToolNotFound));
}

}  // namespace zazu_link::tools
