// The command line: argv and environment in, the parsed record or the exact
// exit (status, stream, text) out.
#include <gtest/gtest.h>

#include <functional>

#include "../common/env_guard.hpp"
#include "main/cli.hpp"

using namespace zazu_main;
namespace lc = zazu_link::cli;
using zazu_test::EnvGuard;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

namespace {

// The variables in env are set on top of clean_env() and must be in place before parse_args()
// runs, because the parser reads the environment as a fallback for options. If parsing ends in an
// exit, the test is marked as failed and gets a default Cli, so its remaining checks still run.
Cli parse_ok(const std::vector<std::string>& args, const Env& env = {}) {
  EnvGuard g(zazu_test::clean_env());
  for (auto& [k, v] : env) g.set(k, v);
  auto r = parse_args(args);
  if (auto* x = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "parse failed with " << x->code << ": " << x->err << x->out;
    return Cli{};
  }
  return std::get<Cli>(r);
}

// The counterpart of parse_ok() for command lines that must end in an exit, be it an error or a
// help page. The code -1 returned after an unexpected success matches neither 0 nor 2, the codes
// the tests expect.
ParseExit parse_exit(const std::vector<std::string>& args, const Env& env = {}) {
  EnvGuard g(zazu_test::clean_env());
  for (auto& [k, v] : env) g.set(k, v);
  auto r = parse_args(args);
  if (auto* x = std::get_if<ParseExit>(&r)) return *x;
  ADD_FAILURE() << "parse succeeded";
  return ParseExit{-1, "", ""};
}

// Returns a reference into c, so c has to outlive the use. Passing the result of parse_ok()
// directly works while the value is compared or copied within the same full expression; binding a
// reference to it would leave that reference dangling.
template <class T>
const T& command_as(const Cli& c) {
  // Static, so that the reference returned on a mismatch stays valid after the call. T has to be
  // default-constructible for this.
  static const T empty{};
  if (!c.command || !std::holds_alternative<T>(*c.command)) {
    ADD_FAILURE() << "wrong command variant";
    return empty;
  }
  return std::get<T>(*c.command);
}

// Unwraps two levels: the root command must be Link, and Link must itself carry a command. The
// result is a copy, because c ends with this function.
lc::Command link_command(const std::vector<std::string>& args) {
  Cli c = parse_ok(args);
  const Link& l = command_as<Link>(c);
  if (!l.command) {
    ADD_FAILURE() << "no agent-CLI subcommand";
    return lc::Serve{};
  }
  return *l.command;
}

}  // namespace

// The parser leaves the directories, log file and log level unset rather than filling in a
// default; of the fields checked here, the socket path alone gets one.
TEST(CliRoot, NoArgumentsGiveDefaults) {
  Cli c = parse_ok({});
  EXPECT_FALSE(c.command);
  EXPECT_FALSE(c.config_dir);
  EXPECT_FALSE(c.data_dir);
  EXPECT_FALSE(c.log_file);
  EXPECT_FALSE(c.log_level);
  EXPECT_EQ(c.socket_path, "/tmp/zazu/zazu.sock");
}

TEST(CliRoot, SocketPathPrecedence) {
  struct Row {
    std::vector<std::string> args;
    Env env;
    std::string want;
  } rows[] = {
      {{}, {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/zazu/zazu.sock"},
      {{}, {{"ZAZU_SOCKET_DIR", "/d"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/d/zazu.sock"},
      {{}, {{"ZAZU_SOCKET_DIR", ""}}, "zazu.sock"},
      {{}, {{"ZAZU_SOCKET_DIR", "/d"}, {"ZAZU_SOCKET_PATH", "/e/s.sock"}}, "/e/s.sock"},
      {{"--socket-path", "/f/x"}, {{"ZAZU_SOCKET_DIR", "/d"}, {"ZAZU_SOCKET_PATH", "/e/s.sock"}}, "/f/x"},
      {{"--socket-path=/g/y", "tui"}, {}, "/g/y"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(parse_ok(r.args, r.env).socket_path, r.want) << r.want;
  }
}

TEST(CliRoot, OptionsAndEnvironmentFallbacks) {
  // Root options have to stand before the subcommand; the same --data-dir behind tui is refused in
  // UsageErrorsEndWithStatusTwo.
  Cli c = parse_ok({"-c", "/cfg", "--data-dir", "/data", "--log-file", "/l.log", "-l", "debug", "tui"});
  EXPECT_EQ(c.config_dir, std::filesystem::path("/cfg"));
  EXPECT_EQ(c.data_dir, std::filesystem::path("/data"));
  EXPECT_EQ(c.log_file, std::filesystem::path("/l.log"));
  EXPECT_EQ(c.log_level, cli::LogLevel::Debug);
  EXPECT_TRUE(std::holds_alternative<Tui>(*c.command));

  // The environment fills what the command line leaves out, also after a subcommand.
  Env env = {{"ZAZU_CONFIG_DIR", "/ec"}, {"ZAZU_DATA_DIR", "/ed"}, {"ZAZU_LOG_FILE", "/el"}, {"ZAZU_LOG_LEVEL", "trace"}};
  Cli e = parse_ok({"tui"}, env);
  EXPECT_EQ(e.config_dir, std::filesystem::path("/ec"));
  EXPECT_EQ(e.data_dir, std::filesystem::path("/ed"));
  EXPECT_EQ(e.log_file, std::filesystem::path("/el"));
  EXPECT_EQ(e.log_level, cli::LogLevel::Trace);
  // The command line wins over the environment.
  EXPECT_EQ(parse_ok({"-d", "/cli"}, env).data_dir, std::filesystem::path("/cli"));
  // A path that is not UTF-8 is still a path.
  EXPECT_EQ(parse_ok({"-d", "/x\xff"}).data_dir, std::filesystem::path("/x\xff"));

  // This set differs from the levels of a log record: it has trace and no off. The names are
  // matched in lower case, and INFO is refused further down.
  const std::pair<const char*, cli::LogLevel> levels[] = {{"error", cli::LogLevel::Error},
                                                          {"warn", cli::LogLevel::Warn},
                                                          {"info", cli::LogLevel::Info},
                                                          {"debug", cli::LogLevel::Debug},
                                                          {"trace", cli::LogLevel::Trace}};
  for (auto [name, level] : levels) EXPECT_EQ(parse_ok({"--log-level", name}).log_level, level) << name;
}

TEST(CliSubcommands, ParsedFields) {
  // The fields are foreground, socket directory and stop. Foreground is true with or without its
  // flag, and it stays true together with --stop.
  EXPECT_EQ(command_as<Daemon>(parse_ok({"daemon"})), (Daemon{true, std::nullopt, false}));
  EXPECT_EQ(command_as<Daemon>(parse_ok({"daemon", "--foreground"})), (Daemon{true, std::nullopt, false}));
  EXPECT_EQ(command_as<Daemon>(parse_ok({"daemon", "--stop", "--socket-dir", "/s"})), (Daemon{true, "/s", true}));

  // The web address is parsed into host and port at this point, so text() rebuilds it from the
  // parts. Compare the link option of the same name, which stays plain text.
  EXPECT_EQ(command_as<Web>(parse_ok({"web"})).bind.text(), "127.0.0.1:8080");
  EXPECT_EQ(command_as<Web>(parse_ok({"web", "--bind", "0.0.0.0:9000"})).bind.text(), "0.0.0.0:9000");
  // The host is stored without its brackets, and the third field is true for this bracketed form.
  EXPECT_EQ(command_as<Web>(parse_ok({"web", "--bind", "[::1]:80", "--socket-dir", "/w"})),
            (Web{SocketAddress{"::1", 80, true}, "/w"}));

  // Copied out of the temporary Cli, which is gone at the end of this statement.
  Export ex = std::get<Export>(command_as<Logs>(parse_ok({"logs", "export", "-o", "out.gz", "--encrypt", "--since", "1h"})).command);
  // The fields are output, category, level, since, until and encrypt. The time limits stay as
  // typed: neither "1h" nor a date is interpreted by the parser.
  EXPECT_EQ(ex, (Export{"out.gz", std::nullopt, std::nullopt, "1h", std::nullopt, true}));
  ex = std::get<Export>(command_as<Logs>(parse_ok({"logs", "export", "--category", "wallet", "--level", "warn",
                                                    "--until", "2024-12-31"}))
                            .command);
  EXPECT_EQ(ex, (Export{std::nullopt, "wallet", "warn", std::nullopt, "2024-12-31", false}));

  // A bare link is a complete command line, unlike the groups below it, and equals a default Link
  // with no command inside.
  Link l = command_as<Link>(parse_ok({"link"}));
  EXPECT_EQ(l, Link{});
  l = command_as<Link>(parse_ok({"link", "--mode", "http", "--bind", "not an address", "--json",
                                 "--link-socket-path", "/a.sock"}));
  // "not an address" gets through because --bind of link is not checked while parsing, even in
  // HTTP mode. The last field is the subcommand, which is not given here.
  EXPECT_EQ(l, (Link{TransportMode::Http, "not an address", "/a.sock", true, std::nullopt}));
  // ZAZU_SOCKET_PATH feeds both the root option and the link option.
  Cli both = parse_ok({"link"}, {{"ZAZU_SOCKET_PATH", "/env.sock"}});
  // One variable serves two options that are stored apart, so a change to either option's
  // environment name shows up in one of these two checks.
  EXPECT_EQ(both.socket_path, "/env.sock");
  EXPECT_EQ(command_as<Link>(both).link_socket_path, "/env.sock");
}

TEST(CliLinkTree, Commands) {
  struct Row {
    std::vector<std::string> args;
    lc::Command want;
  };
  // Name and duration are enough for a request. The other fields keep their defaults, so this also
  // checks that flags left out do not turn any permission on.
  lc::slk::Request minimal;
  minimal.name = "bot";
  minimal.duration = 3600;
  lc::slk::Request full = minimal;
  // Comma lists and repeated options add up in order: "--wallets a,b --wallets c" gives a, b, c.
  full.wallets = {"a", "b", "c"};
  full.constraints.whitelist = {"W1"};
  full.permissions.allowed_tokens = {"m1", "m2"};
  full.permissions.denied_tokens = {"m3"};
  full.permissions.can_balance = full.permissions.can_receive = full.permissions.can_send = true;
  full.permissions.can_sign = full.permissions.can_send_tokens = full.permissions.can_swap = true;
  full.constraints.max_amount_per_tx = "0.1";
  // Amounts are passed on as text, so even "abc" is accepted at this stage.
  full.constraints.total_amount = "abc";
  // 65535 is the largest value accepted; 65536 is refused in the table of usage errors.
  full.constraints.max_slippage_bps = 65535;
  lc::wallet::Transactions tx_none;
  tx_none.wallet = "main";
  lc::wallet::Transactions tx_all = tx_none;
  tx_all.direction = "sent";
  tx_all.min_amount = "1";
  tx_all.max_amount = "2";
  tx_all.counterparty = "C";
  tx_all.token_mint = "M";
  // Times are signed, and a value that starts with a dash is taken as the value of --after, not as
  // another option. The same form is refused for --offset, which cannot be negative.
  tx_all.after = -5;
  tx_all.before = 9;
  tx_all.limit = 500;
  tx_all.offset = 0;
  tx_all.slk = "tok";
  lc::wallet::Swap swap;
  swap.wallet = "main";
  swap.input_mint = "SOL";
  swap.output_mint = "USDC";
  // "max" is an ordinary string to the parser, kept in the same field as a number would be.
  swap.amount = "max";
  lc::wallet::Swap swap_opts = swap;
  swap_opts.slippage_bps = 65535;
  swap_opts.platform = "raydium";

  // Options may come before or after the positional arguments, as the balance row shows with --slk
  // ahead of the wallet. Without --network an address book entry gets "solana". An empty --memo is
  // kept as a value that was set, in contrast to --data-dir, where an empty value is an error.
  // Neither the WalletConnect URI nor the bind address of serve is checked here.
  const Row rows[] = {
      {{"link", "serve"}, lc::Serve{lc::TransportMode::Stdio, "127.0.0.1:8000"}},
      {{"link", "serve", "--mode", "http"}, lc::Serve{lc::TransportMode::Http, "127.0.0.1:8000"}},
      {{"link", "serve", "--bind", "anything goes"}, lc::Serve{lc::TransportMode::Stdio, "anything goes"}},
      {{"link", "wallet", "list"}, lc::Wallet{lc::wallet::List{}}},
      {{"link", "wallet", "list", "--slk", "t"}, lc::Wallet{lc::wallet::List{"t"}}},
      {{"link", "wallet", "receive", "main"}, lc::Wallet{lc::wallet::Receive{"main", std::nullopt}}},
      {{"link", "wallet", "send", "main", "Rcpt", "1.5"}, lc::Wallet{lc::wallet::Send{"main", "Rcpt", "1.5", std::nullopt}}},
      {{"link", "wallet", "details", "main", "--slk", "k"}, lc::Wallet{lc::wallet::Details{"main", "k"}}},
      {{"link", "wallet", "balance", "--slk", "k", "main"}, lc::Wallet{lc::wallet::Balance{"main", "k"}}},
      {{"link", "wallet", "transactions", "main"}, lc::Wallet{tx_none}},
      {{"link", "wallet", "transactions", "main", "--direction", "sent", "--min-amount", "1", "--max-amount", "2",
        "--counterparty", "C", "--token-mint", "M", "--after", "-5", "--before", "9", "--limit", "500", "--offset", "0",
        "--slk", "tok"},
       lc::Wallet{tx_all}},
      {{"link", "wallet", "token-list", "main"}, lc::Wallet{lc::wallet::TokenList{"main", std::nullopt}}},
      {{"link", "wallet", "token-send", "main", "Mint", "Rcpt", "100.5"},
       lc::Wallet{lc::wallet::TokenSend{"main", "Mint", "Rcpt", "100.5", std::nullopt}}},
      {{"link", "wallet", "swap", "main", "SOL", "USDC", "max"}, lc::Wallet{swap}},
      {{"link", "wallet", "swap", "main", "SOL", "USDC", "max", "--slippage-bps", "65535", "--platform", "raydium"},
       lc::Wallet{swap_opts}},
      {{"link", "slk", "request", "bot", "--duration", "3600"}, lc::Slk{minimal}},
      {{"link", "slk", "request", "bot", "--duration", "3600", "--wallets", "a,b", "--wallets", "c", "--whitelist",
        "W1", "--allowed-tokens", "m1,m2", "--denied-tokens", "m3", "--can-balance", "--can-receive", "--can-send",
        "--can-sign", "--can-send-tokens", "--can-swap", "--max-amount-per-tx", "0.1", "--total-amount", "abc",
        "--max-slippage-bps", "65535"},
       lc::Slk{full}},
      {{"link", "slk", "info", "tok"}, lc::Slk{lc::slk::Info{"tok"}}},
      {{"link", "slk", "revoke", "tok"}, lc::Slk{lc::slk::Revoke{"tok"}}},
      {{"link", "address-book", "list"}, lc::AddressBook{lc::address_book::List{}}},
      {{"link", "address-book", "add", "Bob", "Addr"},
       lc::AddressBook{lc::address_book::Add{"Bob", "Addr", "solana", std::nullopt, std::nullopt}}},
      {{"link", "address-book", "add", "Bob", "Addr", "--network", "devnet", "--memo", "", "--slk", "k"},
       lc::AddressBook{lc::address_book::Add{"Bob", "Addr", "devnet", "", "k"}}},
      {{"link", "wc", "connect", "not-a-wc-uri"}, lc::Wc{lc::wc::Connect{"not-a-wc-uri"}}},
      {{"link", "wc", "sessions"}, lc::Wc{lc::wc::Sessions{}}},
      {{"link", "wc", "disconnect", "abc"}, lc::Wc{lc::wc::Disconnect{"abc"}}},
  };
  for (const auto& r : rows) {
    std::string line;
    // The joined arguments go into the failure message, since the row would otherwise not be
    // recognizable in a loop.
    for (const auto& a : r.args) line += a + " ";
    EXPECT_EQ(link_command(r.args), r.want) << line;
  }
  // The link's own options stay with `link` when a subcommand follows.
  Link l = command_as<Link>(parse_ok({"link", "--json", "--mode", "http", "slk", "info", "t"}));
  // Position decides: --json belongs to link and must stand before the subcommand. Behind "wallet
  // list" it is an unexpected argument.
  EXPECT_TRUE(l.json);
  EXPECT_EQ(l.mode, TransportMode::Http);
  EXPECT_EQ(l.command, lc::Command{lc::Slk{lc::slk::Info{"t"}}});
}

// The match is exact, with no prefixes and no folding of case. "help" is not in the tree, even
// though the parser accepts "link help" as a request for a page.
TEST(CliLinkTree, NameTest) {
  for (const char* yes : {"serve", "wallet", "slk", "address-book", "wc"}) EXPECT_TRUE(lc::is_tree_subcommand(yes));
  for (const char* no : {"Serve", "serv", "help", "address_book", "", "wallets"}) EXPECT_FALSE(lc::is_tree_subcommand(no));
}

// Errors leave standard output empty and go to the error stream. The usage line belongs to the
// deepest subcommand reached when parsing stopped, so a faulty ZAZU_LOG_LEVEL with tui is reported
// under --log-level but with the usage of tui.
TEST(CliErrors, UsageErrorsEndWithStatusTwo) {
  struct Row {
    std::vector<std::string> args;
    Env env;
    // Compared in full, including quoted input. A byte that is not valid UTF-8 appears in it as
    // the replacement character U+FFFD, whose encoding is EF BF BD; path options accept such bytes
    // instead.
    std::string err_first_line;
    std::string usage;
  } rows[] = {
      {{"tui", "--data-dir", "x"}, {}, "error: unexpected argument '--data-dir' found", "Usage: zazu tui [OPTIONS]"},
      {{"--bogus"}, {}, "error: unexpected argument '--bogus' found", "Usage: zazu [OPTIONS] [COMMAND]"},
      {{"frobnicate"}, {}, "error: unexpected argument 'frobnicate' found", "Usage: zazu [OPTIONS] [COMMAND]"},
      {{"tui", "daemon"}, {}, "error: unexpected argument 'daemon' found", "Usage: zazu tui [OPTIONS]"},
      {{"daemon", "stop"}, {}, "error: unexpected argument 'stop' found", "Usage: zazu daemon [OPTIONS]"},
      {{"daemon", "--stop", "--stop"},
       {},
       "error: the argument '--stop' cannot be used multiple times",
       "Usage: zazu daemon [OPTIONS]"},
      {{"--log-level", "INFO"},
       {},
       "error: --log-level: invalid value 'INFO' [possible values: error, warn, info, debug, trace]",
       "Usage: zazu [OPTIONS] [COMMAND]"},
      {{"tui"},
       {{"ZAZU_LOG_LEVEL", "verbose"}},
       "error: --log-level: invalid value 'verbose' [possible values: error, warn, info, debug, trace]",
       "Usage: zazu tui [OPTIONS]"},
      {{"--data-dir", ""}, {}, "error: --data-dir: a value is required but none was supplied", "Usage: zazu [OPTIONS] [COMMAND]"},
      {{"web", "--bind", "localhost:8080"},
       {},
       "error: --bind: invalid socket address syntax: 'localhost:8080'",
       "Usage: zazu web [OPTIONS]"},
      {{"web", "--bind", "127.0.0.1:65536"},
       {},
       "error: --bind: invalid socket address syntax: '127.0.0.1:65536'",
       "Usage: zazu web [OPTIONS]"},
      {{"link", "--mode", "HTTP"},
       {},
       "error: --mode: invalid value 'HTTP' [possible values: stdio, http]",
       "Usage: zazu link [OPTIONS] [COMMAND]"},
      {{"link", "serve", "--mode", "tcp"},
       {},
       "error: --mode: invalid value 'tcp' [possible values: stdio, http]",
       "Usage: zazu link serve [OPTIONS]"},
      {{"link", "wallet", "list", "--json"},
       {},
       "error: unexpected argument '--json' found",
       "Usage: zazu link wallet list [OPTIONS]"},
      {{"link", "slk", "request", "bot"}, {}, "error: --duration is required", "Usage: zazu link slk request [OPTIONS] <NAME>"},
      {{"link", "slk", "request", "bot", "--duration", "-5"},
       {},
       "error: --duration: invalid value '-5': expected a non-negative whole number",
       "Usage: zazu link slk request [OPTIONS] <NAME>"},
      {{"link", "slk", "request", "bot", "--duration", "1.5"},
       {},
       "error: --duration: invalid value '1.5': expected a non-negative whole number",
       "Usage: zazu link slk request [OPTIONS] <NAME>"},
      {{"link", "slk", "request", "bot", "--duration", "1", "--max-slippage-bps", "65536"},
       {},
       "error: --max-slippage-bps: invalid value '65536': expected a number from 0 to 65535",
       "Usage: zazu link slk request [OPTIONS] <NAME>"},
      {{"link", "wallet", "swap", "w", "a", "b", "1", "--slippage-bps", "-1"},
       {},
       "error: --slippage-bps: invalid value '-1': expected a number from 0 to 65535",
       "Usage: zazu link wallet swap [OPTIONS] <WALLET> <INPUT_MINT> <OUTPUT_MINT> <AMOUNT>"},
      {{"link", "wallet", "transactions", "w", "--limit", "x"},
       {},
       "error: --limit: invalid value 'x': expected a non-negative whole number",
       "Usage: zazu link wallet transactions [OPTIONS] <WALLET>"},
      {{"link", "wallet", "transactions", "w", "--offset", "-1"},
       {},
       "error: --offset: invalid value '-1': expected a non-negative whole number",
       "Usage: zazu link wallet transactions [OPTIONS] <WALLET>"},
      {{"link", "slk", "info", "--token", "t"},
       {},
       "error: unexpected argument '--token' found",
       "Usage: zazu link slk info [OPTIONS] <TOKEN>"},
      {{"link", "slk", "info", "t", "--json"}, {}, "error: unexpected argument '--json' found", "Usage: zazu link slk info [OPTIONS] <TOKEN>"},
      {{"link", "wc", "connect"}, {}, "error: uri is required", "Usage: zazu link wc connect [OPTIONS] <URI>"},
      {{"link", "wallet", "send", "main"},
       {},
       "error: recipient is required",
       "Usage: zazu link wallet send [OPTIONS] <WALLET> <RECIPIENT> <AMOUNT>"},
      {{"link", "slk", "request", "b", "--duration", "1", "--can-send=false"},
       {},
       "error: the flag '--can-send' takes no value",
       "Usage: zazu link slk request [OPTIONS] <NAME>"},
      {{"link", "--bind", "\xff"}, {}, "error: --bind: invalid UTF-8 was detected in value '\xEF\xBF\xBD'", "Usage: zazu link [OPTIONS] [COMMAND]"},
  };
  for (const auto& r : rows) {
    std::string line;
    for (const auto& a : r.args) line += a + " ";
    ParseExit x = parse_exit(r.args, r.env);
    EXPECT_EQ(x.code, 2) << line;
    EXPECT_EQ(x.out, "") << line;
    if (!r.err_first_line.empty()) {
      // Cutting at the first newline leaves further detail lines out of the comparison.
      EXPECT_EQ(x.err.substr(0, x.err.find('\n')), r.err_first_line) << line;
    }
    // Searching instead of comparing the whole text allows other lines between the error and the
    // usage, but the blank lines around the usage and the closing hint must match exactly.
    EXPECT_NE(x.err.find("\n\n" + r.usage + "\n\nFor more information, try '--help'.\n"), std::string::npos)
        << line << "\n" << x.err;
  }
}

TEST(CliErrors, GroupsWithoutOperationShowTheirHelp) {
  // These names need an operation behind them. The link group is not in the list because it parses
  // without one. The vector is a temporary that the range-based for keeps alive for the whole
  // loop.
  for (const auto& [group, first] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"logs"}, "Log management commands"},
           {{"link", "wallet"}, "Wallet operations"},
           {{"link", "slk"}, "SLK (Short Lived Key) operations"},
           {{"link", "address-book"}, "Address book operations"},
           {{"link", "wc"}, "WalletConnect operations"}}) {
    ParseExit x = parse_exit(group);
    EXPECT_EQ(x.code, 2) << first;
    EXPECT_EQ(x.out, "");
    // The text is the short page that -h would print, but it comes with status 2 and on the error
    // stream, since the command line was incomplete.
    EXPECT_EQ(x.err, help_page(group, false)) << first;
    EXPECT_EQ(x.err.substr(0, x.err.find('\n')), first);
  }
}

TEST(CliHelp, HelpAndVersionGoToStandardOutput) {
  struct Row {
    std::vector<std::string> args;
    // Two cases look alike here: {} has no element and stands for the version, while {{}} holds
    // one empty string and stands for the root page.
    std::vector<std::string> page;  // empty: the version
    // -h selects the short page, while --help and the word help select the long one. In the row
    // with --bind, the -h is taken as the value of that option, so the --help behind it decides
    // and the long page is expected.
    bool long_form;
  } rows[] = {
      {{"-V"}, {}, false},
      {{"--version"}, {}, false},
      {{"-h"}, {{}}, false},
      {{"--help"}, {{}}, true},
      {{"help"}, {{}}, true},
      {{"help", "link", "wallet"}, {"link", "wallet"}, true},
      {{"tui", "-h"}, {"tui"}, false},
      {{"-d", "x", "daemon", "--help"}, {"daemon"}, true},
      {{"logs", "export", "-h"}, {"logs", "export"}, false},
      {{"link", "--bind", "-h", "--help"}, {"link"}, true},
      {{"link", "wallet", "send", "-h"}, {"link", "wallet", "send"}, false},
      {{"link", "help", "slk", "request"}, {"link", "slk", "request"}, true},
  };
  for (const auto& r : rows) {
    ParseExit x = parse_exit(r.args);
    EXPECT_EQ(x.code, 0);
    EXPECT_EQ(x.err, "");
    if (r.page.empty()) {
      EXPECT_EQ(x.out, "zazu 0.1.5\n");
    } else {
      std::vector<std::string> path = r.page;
      // Turns the marker for the root page into the empty path that help_page() takes for the
      // root.
      if (path.size() == 1 && path[0].empty()) path.clear();
      EXPECT_EQ(x.out, help_page(path, r.long_form)) << r.args.front();
    }
  }
  // -V belongs to the root only.
  EXPECT_EQ(parse_exit({"tui", "-V"}).code, 2);
  // A name that does not exist is an error even behind help, so it ends with 2 and not with a page
  // and 0.
  EXPECT_EQ(parse_exit({"help", "nope"}).code, 2);
}

// Looks for fragments instead of whole pages, so the layout around them may change without
// breaking the test.
TEST(CliHelp, PagesCarryTheTexts) {
  const std::string root_short = help_page({}, false);
  const std::string root_long = help_page({}, true);
  for (const char* text : {"Start the terminal UI (TUI)", "Log management commands", "Start the headless daemon service",
                           "MCP server and CLI for AI agent integration", "Start the web UI (browser interface)",
                           "-c, --config-dir <CONFIG_DIR>", "--socket-path <SOCKET_PATH>", "-l, --log-level <LOG_LEVEL>",
                           "[env: ZAZU_LOG_LEVEL]", "-V, --version"}) {
    EXPECT_NE(root_short.find(text), std::string::npos) << text;
  }
  // Subcommands listed in declaration order.
  EXPECT_LT(root_short.find("  tui "), root_short.find("  logs "));
  // The spaces around each name make the search hit the entry in the command list and not the same
  // word inside a description.
  EXPECT_LT(root_short.find("  logs "), root_short.find("  daemon "));
  EXPECT_LT(root_short.find("  daemon "), root_short.find("  link "));
  EXPECT_LT(root_short.find("  link "), root_short.find("  web "));
  // -h shows the short help texts, --help the long ones.
  EXPECT_EQ(root_short.find("Overrides ZAZU_CONFIG_DIR"), std::string::npos);
  // In the long page the second paragraph of an option follows after a blank line and an indent of
  // ten spaces, which the first two texts contain literally.
  for (const char* text : {"Config directory path.\n\n          Overrides ZAZU_CONFIG_DIR env var and XDG default (~/.config/zazu/).",
                           "Data directory path (for SQLite database).\n\n          Overrides ZAZU_DATA_DIR env var and XDG default (~/.local/share/zazu/).",
                           "If not set, logs to data_dir/zazu.log when logging is enabled.",
                           "- trace: Trace (very verbose)"}) {
    // Together with the check on the short page above, this shows that the extra paragraph is in
    // one form and not in the other.
    EXPECT_NE(root_long.find(text), std::string::npos) << text;
  }
  const std::string serve = help_page({"link", "serve"}, false);
  // The default is added in brackets behind the help text. Serve listens on port 8000 unless told
  // otherwise, while the web command uses 8080.
  EXPECT_NE(serve.find("Bind address for HTTP mode (ignored in stdio mode) [default: 127.0.0.1:8000]"), std::string::npos);
  EXPECT_NE(serve.find("Transport mode: stdio (default) or http [default: stdio] [possible values: stdio, http]"),
            std::string::npos);
  const std::string web = help_page({"web"}, false);
  EXPECT_NE(web.find("HTTP bind address [default: 127.0.0.1:8080]"), std::string::npos) << web;
  const std::string link = help_page({"link"}, false);
  EXPECT_NE(link.find("127.0.0.1:8000"), std::string::npos);
  EXPECT_NE(link.find("[env: ZAZU_SOCKET_PATH]"), std::string::npos);
  const std::string swap = help_page({"link", "wallet", "swap"}, false);
  EXPECT_NE(swap.find("Amount of input token to swap (e.g., \"1.5\", or \"max\" for entire balance)"),
            std::string::npos)
      << swap;
}

// Accepts a numeric address with a port from 0 to 65535. Host names are not resolved, an IPv6
// address needs its brackets to set it apart from the port, an IPv4 address needs four parts
// without leading zeros, and a sign before the port is refused.
TEST(SocketAddress, Parsing) {
  struct Row {
    const char* text;
    // An empty optional means that the text must be refused. The accepted rows expect the same
    // text back, which shows that text() puts the brackets of an IPv6 address back on.
    std::optional<std::string> canonical;
  } rows[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"}, {"0.0.0.0:0", "0.0.0.0:0"},   {"[::1]:80", "[::1]:80"},
      {"[::]:65535", "[::]:65535"},         {"localhost:80", std::nullopt}, {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},         {"::1:80", std::nullopt},     {"1.2.3:80", std::nullopt},
      {"01.2.3.4:80", std::nullopt},        {"1.2.3.4:+80", std::nullopt}, {"[::1]:70000", std::nullopt},
  };
  for (const auto& r : rows) {
    auto a = parse_socket_address(r.text);
    EXPECT_EQ(a ? std::optional<std::string>(a->text()) : std::nullopt, r.canonical) << r.text;
  }
}
