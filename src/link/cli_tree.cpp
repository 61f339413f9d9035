/*
 * Declares the serve, wallet, slk, address-book and wc subcommands of `link` in CLI11 and turns a
 * finished parse into a typed Command. add_subcommands builds the tree and returns a TreeState, in
 * which each leaf subcommand has its own maps of parsed texts, lists and flags. The parse fills
 * those maps; command_from_parsed then follows the chosen subcommands to their leaf and reads the
 * fields back by id. The ids are plain strings, so the adding half and the reading half must spell
 * them alike. The TreeState has to live from the building of the tree until the command is read.
 */
#include <map>

#include "link/cli.hpp"
#include "cli/cli_kit.hpp"
#include "proto/agent_records.hpp"

namespace zazu_link::cli {

namespace kit = zazu_cli_kit;

namespace {

constexpr const char* kSlkHelp = "SLK token for autonomous execution";
constexpr const char* kWalletHelp = "Wallet identifier (short ID or name)";

// Raw values of one subcommand, keyed by field id with underscores, such as "min_amount". Options
// are bound to the mapped values themselves, which works because a std::map does not move its
// elements when keys are added; a container that moves them would leave the options with dangling
// references.
struct Leaf {
  std::map<std::string, std::optional<std::string>> values;
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, bool> flags;
};

enum class Num { U64, U32, U16, I64 };

// Returns the empty string for an acceptable value and the error text otherwise, which is how a
// CLI11 validator gives its verdict. LeafReader::num relies on this check when it parses the same
// text again.
std::string check_number(Num kind, const std::string& v) {
  bool ok = false;
  switch (kind) {
    case Num::U64: ok = kit::parse_u64(v).has_value(); break;
    case Num::U32: {
      // Parsed at 64 bits first, so that 4294967296 is seen as one too large instead of wrapping
      // to 0.
      auto n = kit::parse_u64(v);
      ok = n && *n <= 0xFFFFFFFFull;
      break;
    }
    case Num::U16: {
      // Parsed as signed, so that -1 becomes a number and fails the range test, as 65536 does at
      // the other end.
      auto n = kit::parse_i64(v);
      ok = n && *n >= 0 && *n <= 65535;
      break;
    }
    case Num::I64: ok = kit::parse_i64(v).has_value(); break;
  }
  if (ok) return "";
  if (kind == Num::U16) return "invalid value '" + kit::lossy(v) + "': expected a number from 0 to 65535";
  return "invalid value '" + kit::lossy(v) + "': expected " +
         (kind == Num::I64 ? std::string("a whole number") : std::string("a non-negative whole number"));
}

// Adds options to one subcommand and ties each to its slot in the leaf. It holds only references
// and may be a temporary; the Leaf must outlast the parse.
struct LeafBuilder {
  kit::Kit& k;
  CLI::App* app;
  Leaf& leaf;

  CLI::Option* positional(const std::string& id, const std::string& value_name, const std::string& help) {
    auto* o = kit::add_positional(k, *app, id, leaf.values[id], value_name, help);
    o->check(CLI::Validator([](std::string& v) { return kit::check_text(v); }, "", "text"));
    return o;
  }
  // The option's name is the dashed id while the map key keeps the underscores: "min_amount" is
  // given as --min-amount and read back as "min_amount".
  CLI::Option* text(const std::string& id, const std::string& value_name, const std::string& help) {
    auto* o = kit::add_value(k, *app, "--" + dashed(id), leaf.values[id], value_name, help);
    o->check(CLI::Validator([](std::string& v) { return kit::check_text(v); }, "", "text"));
    return o;
  }
  // The value is stored as text like the others; `kind` decides only what is let through, and must
  // suit the type later asked of LeafReader::num.
  CLI::Option* number(const std::string& id, const std::string& value_name, const std::string& help, Num kind) {
    auto* o = kit::add_value(k, *app, "--" + dashed(id), leaf.values[id], value_name, help);
    o->check(CLI::Validator([kind](std::string& v) { return check_number(kind, v); }, "", "number"));
    return o;
  }
  CLI::Option* list(const std::string& id, const std::string& value_name, const std::string& help) {
    auto* o = kit::add_list(k, *app, "--" + dashed(id), leaf.lists[id], value_name, help);
    o->check(CLI::Validator([](std::string& v) { return kit::check_text(v); }, "", "text"));
    return o;
  }
  CLI::Option* flag(const std::string& id, const std::string& help) {
    leaf.flags[id] = false;
    return kit::add_flag(k, *app, "--" + dashed(id), leaf.flags[id], help);
  }
  // The token may also come from ZAZU_SLK, so that it need not stand on the
  // command line (visible to every user in the process list).
  void slk() {
    auto* o = text("slk", "SLK", kSlkHelp);
    o->envname("ZAZU_SLK");
    k.meta[o].long_help = std::string(kSlkHelp) +
                          ".\n\nWhen the option is absent, the token is read from ZAZU_SLK, which keeps it out of the "
                          "process list and the shell history.";
  }

  static std::string dashed(std::string id) {
    for (char& c : id) {
      if (c == '_') c = '-';
    }
    return id;
  }
};

// Reads the fields of one parsed leaf; the first missing required field is reported.
struct LeafReader {
  const Leaf& leaf;
  // Set by req() alone. Once it is set, some values already handed out are empty fillers, and the
  // command built from them must be dropped.
  std::optional<std::string> error;

  // Yields an empty string instead of stopping when the field is missing, so that a command can be
  // built in one expression and the error looked at once afterwards.
  std::string req(const std::string& id) {
    auto it = leaf.values.find(id);
    if (it == leaf.values.end() || !it->second) {
      if (!error) error = "the following required argument was not provided: " + id;
      return {};
    }
    return *it->second;
  }
  // An id that was not added and an option not given both come back as nullopt, so a misspelt id
  // shows up as a missing value, not as an error.
  std::optional<std::string> opt(const std::string& id) {
    auto it = leaf.values.find(id);
    return it == leaf.values.end() ? std::nullopt : it->second;
  }
  // Converts the text to T, or gives nullopt when the option was not given. The parse result is
  // dereferenced without a test, which holds only for options added through LeafBuilder::number
  // with the matching Num: its validator has already refused text that does not parse or fit. The
  // 16-bit case uses parse_i64 because check_number does so too.
  template <class T>
  std::optional<T> num(const std::string& id) {
    auto v = opt(id);
    if (!v) return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(*kit::parse_i64(*v));
    } else {
      if constexpr (sizeof(T) == 2) return static_cast<T>(*kit::parse_i64(*v));
      return static_cast<T>(*kit::parse_u64(*v));
    }
  }
  std::vector<std::string> list(const std::string& id) {
    auto it = leaf.lists.find(id);
    return it == leaf.lists.end() ? std::vector<std::string>{} : it->second;
  }
  bool flag(const std::string& id) {
    auto it = leaf.flags.find(id);
    return it != leaf.flags.end() && it->second;
  }
};

}  // namespace

// One entry for each leaf subcommand, keyed by its CLI::App and not by name, because names repeat:
// "list" exists under both wallet and address-book. Adding entries leaves earlier ones in place,
// so the options bound to them stay valid.
struct TreeState {
  std::map<const CLI::App*, Leaf> leaves;
};

// The top-level names that add_subcommands registers. A new one must be added here as well, or
// command_from_parsed refuses it although it parses.
bool is_tree_subcommand(std::string_view name) {
  return name == "serve" || name == "wallet" || name == "slk" || name == "address-book" || name == "wc";
}

namespace {

// Adds the leaves of the tree, each with its own parsed values in the state.
struct TreeBuilder {
  kit::Kit& k;
  TreeState& state;

  LeafBuilder leaf(CLI::App* parent, const std::string& name, const std::string& about) {
    CLI::App* app = parent->add_subcommand(name, about);
    return LeafBuilder{k, app, state.leaves[app]};
  }
};

void add_serve(TreeBuilder& t, CLI::App& link) {
  LeafBuilder serve = t.leaf(&link, "serve", "Start MCP server (stdio or HTTP mode)");
  auto* mode = serve.text("mode", "MODE", "Transport mode: stdio (default) or http");
  kit::set_possible(t.k, mode, {{"stdio", ""}, {"http", ""}});
  kit::set_default(t.k, mode, "stdio");
  // Stored as the value too, so that req("mode") in command_from_parsed finds a text when the
  // option is not given; the same goes for bind below.
  serve.leaf.values["mode"] = "stdio";
  auto* bind = serve.text("bind", "BIND", "Bind address for HTTP mode (ignored in stdio mode)");
  kit::set_default(t.k, bind, std::string(kDefaultMcpBind));
  serve.leaf.values["bind"] = std::string(kDefaultMcpBind);
}

// Each leaf name and field id here has its counterpart in wallet_command. Positionals are filled
// in the order they are added, so reordering these calls changes the command line.
void add_wallet_group(TreeBuilder& t, CLI::App& link) {
  CLI::App* wallet = kit::add_group(t.k, link, "wallet", "Wallet operations");
  t.leaf(wallet, "list", "List available wallets").slk();
  auto receive = t.leaf(wallet, "receive", "Get wallet receive address");
  receive.positional("wallet", "WALLET", kWalletHelp);
  receive.slk();
  auto send = t.leaf(wallet, "send", "Send SOL from a wallet");
  send.positional("wallet", "WALLET", kWalletHelp);
  send.positional("recipient", "RECIPIENT", "Recipient address");
  send.positional("amount", "AMOUNT", "Amount to send (e.g., \"1.5\")");
  send.slk();
  auto details = t.leaf(wallet, "details", "Get wallet details (name, address, network)");
  details.positional("wallet", "WALLET", kWalletHelp);
  details.slk();
  auto balance = t.leaf(wallet, "balance", "Get wallet balance (triggers RPC refresh)");
  balance.positional("wallet", "WALLET", kWalletHelp);
  balance.slk();
  auto tx = t.leaf(wallet, "transactions", "Get transaction history");
  tx.positional("wallet", "WALLET", kWalletHelp);
  tx.text("direction", "DIRECTION", "Filter by direction: \"sent\" or \"received\"");
  tx.text("min_amount", "MIN_AMOUNT", "Minimum amount");
  tx.text("max_amount", "MAX_AMOUNT", "Maximum amount");
  tx.text("counterparty", "COUNTERPARTY", "Filter by counterparty address");
  tx.text("token_mint", "TOKEN_MINT", "Filter by token mint address");
  tx.number("after", "AFTER", "Unix timestamp lower bound", Num::I64);
  tx.number("before", "BEFORE", "Unix timestamp upper bound", Num::I64);
  // No default is stored, so an omitted limit stays empty in the command and the 20 of the help
  // text is not filled in here.
  tx.number("limit", "LIMIT", "Max results (default 20, max 100)", Num::U32);
  tx.number("offset", "OFFSET", "Pagination offset", Num::U32);
  tx.slk();
  auto token_list = t.leaf(wallet, "token-list", "List SPL tokens in a wallet");
  token_list.positional("wallet", "WALLET", kWalletHelp);
  token_list.slk();
  auto token_send = t.leaf(wallet, "token-send", "Send SPL tokens");
  token_send.positional("wallet", "WALLET", kWalletHelp);
  token_send.positional("mint", "MINT", "Token mint address");
  token_send.positional("recipient", "RECIPIENT", "Recipient address");
  token_send.positional("amount", "AMOUNT", "Amount to send (e.g., \"100.5\")");
  token_send.slk();
  auto swap = t.leaf(wallet, "swap", "Swap tokens via DEX (Jupiter/Raydium)");
  swap.positional("wallet", "WALLET", kWalletHelp);
  swap.positional("input_mint", "INPUT_MINT", "Input token: mint address or symbol (SOL, USDC, BONK, etc.)");
  swap.positional("output_mint", "OUTPUT_MINT", "Output token: mint address or symbol");
  swap.positional("amount", "AMOUNT", "Amount of input token to swap (e.g., \"1.5\", or \"max\" for entire balance)");
  // The help text below spells the default out as 50 = 0.5% (50 of 10,000 basis points), so a
  // change of the constant must stop the build until that text is changed too.
  static_assert(zazu_proto::kDefaultSlippageBps == 50, "the help text names the default slippage");
  swap.number("slippage_bps", "SLIPPAGE_BPS", "Slippage tolerance in basis points (default: 50 = 0.5%)", Num::U16);
  swap.text("platform", "PLATFORM", "DEX platform: \"jupiter\", \"raydium\", or omit for auto");
  swap.slk();
}

// The key request's permission options, each named as its flag
// (--can-send), with its help.
using Permissions = zazu_core::slk::SlkPermissions;
constexpr zazu_core::slk::PermissionWord kPermissionOptions[] = {
    {&Permissions::can_balance, "Permission: can check balance"},
    {&Permissions::can_receive, "Permission: can receive (get addresses)"},
    {&Permissions::can_send, "Permission: can send SOL"},
    {&Permissions::can_sign, "Permission: can sign messages"},
    {&Permissions::can_send_tokens, "Permission: can send SPL tokens"},
    {&Permissions::can_swap, "Permission: can swap tokens via DEX"},
};
// A permission added to SlkPermissions without a row in the table fails the build, instead of
// being impossible to request. The same table serves slk_command for reading the flags back.
static_assert(zazu_core::slk::lists_every_permission_once(kPermissionOptions),
              "the key request's command line has an option for every permission flag");

void add_slk_group(TreeBuilder& t, CLI::App& link) {
  CLI::App* slk = kit::add_group(t.k, link, "slk", "SLK (Short Lived Key) operations");
  // Takes no token option, since its purpose is to obtain one. A limit not given stays nullopt in
  // the request, and a list not given has no entries.
  auto req = t.leaf(slk, "request", "Request a new SLK");
  req.positional("name", "NAME", "Human-readable name for this SLK");
  req.list("wallets", "WALLETS", "Wallet names to include (comma-separated)");
  req.number("duration", "DURATION", "Duration in seconds", Num::U64)->required();
  for (const auto& o : kPermissionOptions)
    req.flag(std::string(zazu_core::slk::permission_name(o.flag)), std::string(o.word));
  req.text("max_amount_per_tx", "MAX_AMOUNT_PER_TX", "Max SOL per transaction (e.g., \"0.1\")");
  req.text("total_amount", "TOTAL_AMOUNT", "Total SOL budget (e.g., \"1.0\")");
  req.list("whitelist", "WHITELIST", "Whitelist of allowed recipient addresses (comma-separated)");
  req.list("allowed_tokens", "ALLOWED_TOKENS", "Allowed token mints (comma-separated)");
  req.list("denied_tokens", "DENIED_TOKENS", "Denied token mints (comma-separated)");
  req.number("max_slippage_bps", "MAX_SLIPPAGE_BPS", "Max slippage for swaps in basis points", Num::U16);
  // The token is a positional here and not the slk() option, so ZAZU_SLK is not consulted for info
  // and revoke.
  t.leaf(slk, "info", "Get SLK info by token").positional("token", "TOKEN", "The SLK token to query");
  t.leaf(slk, "revoke", "Revoke an active SLK").positional("token", "TOKEN", "The SLK token to revoke");
}

void add_address_book_group(TreeBuilder& t, CLI::App& link) {
  CLI::App* book = kit::add_group(t.k, link, "address-book", "Address book operations");
  t.leaf(book, "list", "List saved contacts").slk();
  auto add = t.leaf(book, "add", "Add a contact");
  add.positional("name", "NAME", "Contact name");
  add.positional("address", "ADDRESS", "Wallet address");
  kit::set_default(t.k, add.text("network", "NETWORK", "Network (default: \"solana\")"), "solana");
  // As with serve, the default is also stored as the value, since address_book_command asks for
  // the network with req().
  add.leaf.values["network"] = "solana";
  add.text("memo", "MEMO", "Optional memo/note");
  add.slk();
}

void add_wc_group(TreeBuilder& t, CLI::App& link) {
  CLI::App* wc = kit::add_group(t.k, link, "wc", "WalletConnect operations");
  t.leaf(wc, "connect", "Initiate WalletConnect pairing with a DApp URI")
      .positional("uri", "URI", "WalletConnect pairing URI (starts with 'wc:')");
  // It has no options, yet it still goes through t.leaf: command_from_parsed refuses a subcommand
  // that has no entry in the state.
  t.leaf(wc, "sessions", "List active WalletConnect sessions");
  t.leaf(wc, "disconnect", "Disconnect a WalletConnect session")
      .positional("session", "SESSION", "Session identifier: topic prefix or peer DApp name");
}

// The command of one parsed leaf of a group, or none for a name the group
// does not hold.
std::optional<Command> wallet_command(const std::string& name, LeafReader& r) {
  // The names must equal those in add_wallet_group. A missing field does not return early: the
  // command is still built with empty text, and command_from_parsed discards it on seeing r.error.
  if (name == "list") return Wallet{wallet::List{r.opt("slk")}};
  if (name == "receive") return Wallet{wallet::Receive{r.req("wallet"), r.opt("slk")}};
  // Elements of a braced list are evaluated left to right, so of several missing arguments the
  // first in command-line order is the one reported.
  if (name == "send") return Wallet{wallet::Send{r.req("wallet"), r.req("recipient"), r.req("amount"), r.opt("slk")}};
  if (name == "details") return Wallet{wallet::Details{r.req("wallet"), r.opt("slk")}};
  if (name == "balance") return Wallet{wallet::Balance{r.req("wallet"), r.opt("slk")}};
  if (name == "transactions") {
    wallet::Transactions t;
    t.wallet = r.req("wallet");
    t.direction = r.opt("direction");
    t.min_amount = r.opt("min_amount");
    t.max_amount = r.opt("max_amount");
    t.counterparty = r.opt("counterparty");
    t.token_mint = r.opt("token_mint");
    t.after = r.num<std::int64_t>("after");
    t.before = r.num<std::int64_t>("before");
    t.limit = r.num<std::uint32_t>("limit");
    t.offset = r.num<std::uint32_t>("offset");
    t.slk = r.opt("slk");
    return Wallet{t};
  }
  if (name == "token-list") return Wallet{wallet::TokenList{r.req("wallet"), r.opt("slk")}};
  if (name == "token-send") {
    wallet::TokenSend t{r.req("wallet"), r.req("mint"), r.req("recipient"), r.req("amount"), r.opt("slk")};
    return Wallet{t};
  }
  if (name == "swap") {
    wallet::Swap s;
    s.wallet = r.req("wallet");
    s.input_mint = r.req("input_mint");
    s.output_mint = r.req("output_mint");
    s.amount = r.req("amount");
    s.slippage_bps = r.num<std::uint16_t>("slippage_bps");
    s.platform = r.opt("platform");
    s.slk = r.opt("slk");
    return Wallet{s};
  }
  return std::nullopt;
}

std::optional<Command> slk_command(const std::string& name, LeafReader& r) {
  if (name == "request") {
    slk::Request q;
    q.name = r.req("name");
    q.wallets = r.list("wallets");
    auto d = r.req("duration");
    // A missing duration becomes 0 only for the moment: req() has recorded the error, so the
    // command does not leave command_from_parsed.
    q.duration = d.empty() ? 0 : kit::parse_u64(d).value_or(0);
    for (const auto& o : kPermissionOptions)
      q.permissions.*o.flag = r.flag(std::string(zazu_core::slk::permission_name(o.flag)));
    q.constraints.max_amount_per_tx = r.opt("max_amount_per_tx");
    q.constraints.total_amount = r.opt("total_amount");
    q.constraints.whitelist = r.list("whitelist");
    q.permissions.allowed_tokens = r.list("allowed_tokens");
    q.permissions.denied_tokens = r.list("denied_tokens");
    q.constraints.max_slippage_bps = r.num<std::uint16_t>("max_slippage_bps");
    return Slk{q};
  }
  if (name == "info") return Slk{slk::Info{r.req("token")}};
  if (name == "revoke") return Slk{slk::Revoke{r.req("token")}};
  return std::nullopt;
}

std::optional<Command> address_book_command(const std::string& name, LeafReader& r) {
  if (name == "list") return AddressBook{address_book::List{r.opt("slk")}};
  if (name == "add") {
    address_book::Add a;
    a.name = r.req("name");
    a.address = r.req("address");
    a.network = r.req("network");
    a.memo = r.opt("memo");
    a.slk = r.opt("slk");
    return AddressBook{a};
  }
  return std::nullopt;
}

std::optional<Command> wc_command(const std::string& name, LeafReader& r) {
  if (name == "connect") return Wc{wc::Connect{r.req("uri")}};
  if (name == "sessions") return Wc{wc::Sessions{}};
  if (name == "disconnect") return Wc{wc::Disconnect{r.req("session")}};
  return std::nullopt;
}

}  // namespace

// Call before the parse and keep the result, since the options write into it. The builders are
// local, as the validators capture nothing of them.
std::shared_ptr<TreeState> add_subcommands(kit::Kit& k, CLI::App& link) {
  auto state = std::make_shared<TreeState>();
  TreeBuilder tree{k, *state};
  add_serve(tree, link);
  add_wallet_group(tree, link);
  add_slk_group(tree, link);
  add_address_book_group(tree, link);
  add_wc_group(tree, link);
  return state;
}

// Call after the parse that filled `state`. It walks one level for serve and two for the groups,
// for example wallet, then send.
std::expected<Command, std::string> command_from_parsed(const CLI::App& link, const TreeState& state) {
  // Without arguments, get_subcommands() gives the subcommands met in the parse, not all those
  // registered; empty means none was typed.
  auto chosen = [](const CLI::App& app) -> const CLI::App* {
    auto subs = app.get_subcommands();
    return subs.empty() ? nullptr : subs.front();
  };
  const CLI::App* group = chosen(link);
  if (group == nullptr) return std::unexpected("a subcommand is required but one was not provided");
  const std::string gname = group->get_name();
  if (!is_tree_subcommand(gname)) return std::unexpected("the subcommand '" + gname + "' wasn't recognized");

  auto read_leaf = [&](const CLI::App* app) -> std::expected<LeafReader, std::string> {
    auto it = state.leaves.find(app);
    if (it == state.leaves.end()) return std::unexpected("the subcommand '" + app->get_name() + "' wasn't recognized");
    return LeafReader{it->second, std::nullopt};
  };

  if (gname == "serve") {
    auto r = read_leaf(group);
    if (!r) return std::unexpected(r.error());
    Serve s;
    s.mode = r->req("mode") == "http" ? TransportMode::Http : TransportMode::Stdio;
    s.bind = r->req("bind");
    if (r->error) return std::unexpected(*r->error);
    return Command{s};
  }

  const CLI::App* op = chosen(*group);
  if (op == nullptr) return std::unexpected("a subcommand is required but one was not provided");
  auto rr = read_leaf(op);
  if (!rr) return std::unexpected(rr.error());
  LeafReader& r = *rr;
  const std::string name = op->get_name();
  std::optional<Command> out;
  if (gname == "wallet") out = wallet_command(name, r);
  else if (gname == "slk") out = slk_command(name, r);
  else if (gname == "address-book") out = address_book_command(name, r);
  else if (gname == "wc") out = wc_command(name, r);
  // Tested before `out`, because a command with a missing field is still returned, built on empty
  // text. For an unknown name no field was read, so the next line reports it.
  if (r.error) return std::unexpected(*r.error);
  if (!out) return std::unexpected("the subcommand '" + name + "' wasn't recognized");
  return *out;
}

}  // namespace zazu_link::cli
