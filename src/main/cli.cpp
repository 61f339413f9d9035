/*
 * Turns the process arguments into a Cli record, or into the text and status to end with. Each
 * parse builds a fresh Grammar, whose constructor declares the commands and ties their options to
 * its members; CLI11 fills these, and parse_args copies those of the chosen command into the
 * record. Help requests are looked for before CLI11 runs, and the kit's own checks come after it.
 * Printing and ending the process are left to Cli::parse, while help_page builds the same grammar
 * and renders a page without parsing anything.
 */
#include "main/cli.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "client/socket_paths.hpp"
#include "cli/cli_kit.hpp"

namespace zazu_main {

namespace kit = zazu_cli_kit;

namespace {

constexpr const char* kTagline = "A human-in-the-loop Solana wallet for AI agents";

const std::vector<std::pair<std::string, std::string>> kLogLevels = {
    {"error", "Error messages only"},
    {"warn", "Warnings and errors"},
    {"info", "Informational messages"},
    {"debug", "Debug messages"},
    {"trace", "Trace (very verbose)"},
};

// CLI11 reads an empty string from a validator as acceptance and any other text as the error
// message.
CLI::Validator path_check() {
  return CLI::Validator([](std::string& v) { return kit::check_path(v); }, "", "path");
}
CLI::Validator text_check() {
  return CLI::Validator([](std::string& v) { return kit::check_text(v); }, "", "text");
}

// Everything the parser fills, kept alive while it runs.
struct Grammar {
  kit::Kit kit;
  CLI::App root{kTagline, "zazu"};
  bool version_flag = false;

  // An empty optional means that no value was given, which parse_args passes on as absent rather
  // than as an empty string.
  std::optional<std::string> config_dir, data_dir, socket_path, log_file, log_level;
  // The parent app owns the subcommands, so these pointers hold as long as `root` does. After the
  // parse, parsed() on them tells which mode was chosen.
  CLI::App* tui = nullptr;
  CLI::App* logs = nullptr;
  CLI::App* logs_export = nullptr;
  std::optional<std::string> ex_output, ex_category, ex_level, ex_since, ex_until;
  bool ex_encrypt = false;
  CLI::App* daemon = nullptr;
  bool d_foreground = true, d_stop = false;
  std::optional<std::string> d_socket_dir;
  CLI::App* link = nullptr;
  std::optional<std::string> l_mode, l_bind, l_socket_path;
  bool l_json = false;
  std::shared_ptr<zazu_link::cli::TreeState> tree;
  CLI::App* web = nullptr;
  std::optional<std::string> w_bind, w_socket_dir;

  Grammar() {
    // At most one mode may be named. With none, Cli::command stays empty and the choice is left to
    // the caller.
    root.require_subcommand(0, 1);
    const std::string default_socket = zazu_client::connection::default_client_socket().string();

    auto* o = kit::add_value(kit, root, "-c,--config-dir", config_dir, "CONFIG_DIR", "Config directory path");
    // CLI11 consults the environment variable only when the option is missing from the command
    // line, so an argument wins over the variable.
    o->envname("ZAZU_CONFIG_DIR")->check(path_check());
    kit.meta[o].long_help =
        "Config directory path.\n\nOverrides ZAZU_CONFIG_DIR env var and XDG default (~/.config/zazu/).";
    o = kit::add_value(kit, root, "-d,--data-dir", data_dir, "DATA_DIR", "Data directory path (for SQLite database)");
    o->envname("ZAZU_DATA_DIR")->check(path_check());
    kit.meta[o].long_help =
        "Data directory path (for SQLite database).\n\nOverrides ZAZU_DATA_DIR env var and XDG default "
        "(~/.local/share/zazu/).";
    o = kit::add_value(kit, root, "--socket-path", socket_path, "SOCKET_PATH",
                       "Unix socket path for daemon communication");
    o->envname("ZAZU_SOCKET_PATH")->check(path_check());
    kit.meta[o].long_help =
        "Unix socket path for daemon communication: the daemon's client socket.\n\nZAZU_SOCKET_PATH names it for "
        "every mode but `link`, for which the same variable names the daemon's agent socket (link.sock).";
    kit::set_default(kit, o, default_socket);
    // parse_args dereferences this member without a test, so it must hold a value even when
    // neither an argument nor the variable gives one.
    socket_path = default_socket;
    o = kit::add_value(kit, root, "--log-file", log_file, "LOG_FILE", "Log file path");
    o->envname("ZAZU_LOG_FILE")->check(path_check());
    kit.meta[o].long_help =
        "Log file path.\n\nIf not set, logs to data_dir/zazu.log when logging is enabled. Set SPDLOG_LEVEL=info to "
        "enable logging.";
    o = kit::add_value(kit, root, "-l,--log-level", log_level, "LOG_LEVEL",
                       "Log level (error, warn, info, debug, trace)");
    o->envname("ZAZU_LOG_LEVEL");
    kit::set_possible(kit, o, kLogLevels);
    kit.meta[o].long_help =
        "Log level (error, warn, info, debug, trace).\n\nOverrides SPDLOG_LEVEL env var for filtering.";
    root.add_flag("-V,--version", version_flag, "Print version");

    tui = root.add_subcommand("tui", "Start the terminal UI (TUI)");

    logs = kit::add_group(kit, root, "logs", "Log management commands");
    logs_export = logs->add_subcommand("export", "Export logs to a compressed file");
    kit::add_value(kit, *logs_export, "-o,--output", ex_output, "OUTPUT",
                   "Output file path (default: zazu-logs-<timestamp>.json.gz)")
        ->check(path_check());
    kit::add_value(kit, *logs_export, "--category", ex_category, "CATEGORY",
                   "Filter by log category (wallet, slk, request, transaction, system)")
        ->check(text_check());
    kit::add_value(kit, *logs_export, "--level", ex_level, "LEVEL",
                   "Minimum log level to include (debug, info, warn, error)")
        ->check(text_check());
    kit::add_value(kit, *logs_export, "--since", ex_since, "SINCE",
                   "Only include entries after this time (e.g., \"1h\", \"7d\", \"2024-01-01\")")
        ->check(text_check());
    kit::add_value(kit, *logs_export, "--until", ex_until, "UNTIL",
                   "Only include entries before this time (e.g., \"1h\", \"2024-12-31\")")
        ->check(text_check());
    kit::add_flag(kit, *logs_export, "--encrypt", ex_encrypt,
                  "Encrypt the output with AES-256-GCM (prompts for password)");

    daemon = root.add_subcommand("daemon", "Start the headless daemon service");
    kit::add_flag(kit, *daemon, "--foreground", d_foreground, "Run in foreground (don't daemonize)");
    kit::add_value(kit, *daemon, "--socket-dir", d_socket_dir, "SOCKET_DIR",
                   "Socket directory (default: $XDG_RUNTIME_DIR/zazu or /tmp/zazu)")
        ->check(path_check());
    kit::add_flag(kit, *daemon, "--stop", d_stop, "Stop a running daemon");

    link = root.add_subcommand("link", "MCP server and CLI for AI agent integration");
    o = kit::add_value(kit, *link, "--mode", l_mode, "MODE", "Transport mode for MCP server");
    o->check(text_check());
    kit::set_possible(kit, o, {{"stdio", ""}, {"http", ""}});
    kit::add_value(kit, *link, "--bind", l_bind, "BIND",
                   "Bind address for HTTP mode (default: 127.0.0.1:8000, loopback only)")
        ->check(text_check());
    o = kit::add_value(kit, *link, "--link-socket-path", l_socket_path, "LINK_SOCKET_PATH",
                       "Unix socket path for daemon communication");
    o->envname("ZAZU_SOCKET_PATH")->check(text_check());
    kit.meta[o].long_help =
        "Unix socket path for daemon communication: the daemon's agent socket (link.sock), for one-shot "
        "commands.\n\nZAZU_SOCKET_PATH names the agent socket for `link` (the MCP server always takes it from "
        "there) and the client socket for the other modes.";
    kit::add_flag(kit, *link, "--json", l_json, "Output JSON instead of human-readable text (CLI only)");
    tree = zazu_link::cli::add_subcommands(kit, *link);
    // `link` may stand alone, in which case Link::command stays empty.
    link->require_subcommand(0, 1);

    web = root.add_subcommand("web", "Start the web UI (browser interface)");
    o = kit::add_value(kit, *web, "--bind", w_bind, "BIND", "HTTP bind address");
    // Refusing a bad address during the parse gives a usage error, and it lets parse_args
    // dereference the result of parse_socket_address without a test.
    o->check(CLI::Validator(
        [](std::string& v) {
          return parse_socket_address(v) ? std::string() : "invalid socket address syntax: '" + kit::lossy(v) + "'";
        },
        "", "socket address"));
    // Keep this equal to the initial value of Web::bind, which applies whenever `w_bind` is empty.
    kit::set_default(kit, o, "127.0.0.1:8080");
    kit::add_value(kit, *web, "--socket-dir", w_socket_dir, "SOCKET_DIR", "Daemon socket directory")
        ->check(path_check());

    // Stays last, so that the whole tree of commands and options is in place when the kit goes
    // over it.
    kit::finish_tree(root);
  }

  // Walks down from the root one name at a time: {"link", "wallet"} goes to `link`, then looks for
  // `wallet` among its children. An empty path gives the root, an unknown name gives nullptr.
  const CLI::App* find(const std::vector<std::string>& path) {
    const CLI::App* cur = &root;
    for (const auto& name : path) {
      const CLI::App* next = nullptr;
      // Without a filter, get_subcommands() returns only the subcommands met in a parse, and none
      // has run here; the filter that accepts everything returns the declared ones.
      for (CLI::App* s : const_cast<CLI::App*>(cur)->get_subcommands([](CLI::App*) { return true; })) {
        if (s->get_name() == name) next = s;
      }
      if (next == nullptr) return nullptr;
      cur = next;
    }
    return cur;
  }
};

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return std::filesystem::path(*v);
}

// Text that matches no branch becomes Trace, so a value added to kLogLevels needs its own branch
// here.
cli::LogLevel level_of(const std::string& v) {
  if (v == "error") return cli::LogLevel::Error;
  if (v == "warn") return cli::LogLevel::Warn;
  if (v == "info") return cli::LogLevel::Info;
  if (v == "debug") return cli::LogLevel::Debug;
  return cli::LogLevel::Trace;
}

}  // namespace

// The brackets keep the colons of an IPv6 address apart from the one before the port, so
// parse_socket_address can read the text back.
std::string SocketAddress::text() const {
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

// Splits at the last colon, then reads the host as IPv6 if it is bracketed and as IPv4 otherwise.
// Only numeric addresses pass: "localhost:80" fails, and so does "::1:8080", whose unbracketed
// host "::1" is tried as IPv4.
std::optional<SocketAddress> parse_socket_address(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  std::string port_text = text.substr(colon + 1);
  // The digit test refuses signs and spaces, which std::stoul would accept, and the length limit
  // keeps it from throwing on a huge number. "99999" gets through here and is stopped by the range
  // test below.
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long port = std::stoul(port_text);
  if (port > 65535) return std::nullopt;
  SocketAddress out;
  out.port = static_cast<std::uint16_t>(port);
  char buf[INET6_ADDRSTRLEN] = {};
  // The size test comes first because front() and back() need a non-empty string; it also keeps
  // size() - 2 from wrapping around.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    in6_addr a6{};
    if (inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return std::nullopt;
    // Writing the parsed bytes back gives one spelling per address: "0:0:0:0:0:0:0:1" becomes
    // "::1". SocketAddress compares the text, so equality relies on this.
    inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    out.ip = buf;
    out.v6 = true;
    return out;
  }
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return std::nullopt;
  inet_ntop(AF_INET, &a4, buf, sizeof buf);
  out.ip = buf;
  return out;
}

std::variant<Cli, ParseExit> parse_args(const std::vector<std::string>& args) {
  Grammar g;
  const std::string version_text = std::string("zazu ") + kVersion;
  // When a request is found, the parse never runs, so no usage error about other arguments can
  // replace the answer.
  if (auto e = kit::find_help_request(g.kit, g.root, args, version_text)) return ParseExit{e->code, e->out, e->err};

  // CLI11 takes arguments from the back of the vector, so they must be handed over in reverse:
  // `link --json` goes in as {"--json", "link"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    g.root.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // The last app of the chain is the command that the help or error text is rendered for.
    const CLI::App& at = *kit::parsed_chain(g.root).back();
    // CLI11 also uses exceptions for requests such as help, and these carry exit code 0. They must
    // become a help page, not a usage error.
    if (e.get_exit_code() == 0) return ParseExit{0, kit::render_help(g.kit, at, false), ""};
    auto x = kit::usage_error(g.kit, at, kit::error_message(e, at));
    return ParseExit{x.code, x.out, x.err};
  }
  if (auto e = kit::check_operations(g.kit, g.root)) return ParseExit{e->code, e->out, e->err};

  Cli cli;
  cli.config_dir = as_path(g.config_dir);
  cli.data_dir = as_path(g.data_dir);
  cli.socket_path = *g.socket_path;
  cli.log_file = as_path(g.log_file);
  if (g.log_level) cli.log_level = level_of(*g.log_level);

  // The root admits at most one subcommand, so the order of these branches does not matter.
  if (g.tui->parsed()) {
    cli.command = Tui{};
  } else if (g.logs->parsed()) {
    Export ex;
    ex.output = as_path(g.ex_output);
    ex.category = g.ex_category;
    ex.level = g.ex_level;
    ex.since = g.ex_since;
    ex.until = g.ex_until;
    ex.encrypt = g.ex_encrypt;
    cli.command = Logs{ex};
  } else if (g.daemon->parsed()) {
    cli.command = Daemon{g.d_foreground, as_path(g.d_socket_dir), g.d_stop};
  } else if (g.link->parsed()) {
    Link l;
    // An omitted mode stays absent, so the caller can tell it from an explicit "stdio". Of the
    // values given, only "http" is tested for; others become Stdio.
    if (g.l_mode) l.mode = *g.l_mode == "http" ? TransportMode::Http : TransportMode::Stdio;
    l.bind = g.l_bind;
    l.link_socket_path = g.l_socket_path;
    l.json = g.l_json;
    auto subs = g.link->get_subcommands();
    if (!subs.empty() && zazu_link::cli::is_tree_subcommand(subs.front()->get_name())) {
      // Building the command can still fail after CLI11 has accepted the arguments. The reason is
      // then reported as a usage error of the innermost command, just like a parse failure.
      auto c = zazu_link::cli::command_from_parsed(*g.link, *g.tree);
      if (!c) {
        auto x = kit::usage_error(g.kit, *kit::parsed_chain(g.root).back(), c.error());
        return ParseExit{x.code, x.out, x.err};
      }
      l.command = std::move(*c);
    }
    cli.command = std::move(l);
  } else if (g.web->parsed()) {
    Web w;
    if (g.w_bind) w.bind = *parse_socket_address(*g.w_bind);
    w.socket_dir = as_path(g.w_socket_dir);
    cli.command = w;
  }
  return cli;
}

// Starts at index 1 to skip the program name. It returns only with a complete record; otherwise it
// prints both texts, flushes them and ends the process with the given status. std::exit does not
// destroy the locals of the calling functions, so call this before anything that relies on its
// destructor.
Cli Cli::parse(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto r = parse_args(args);
  if (auto* c = std::get_if<Cli>(&r)) return std::move(*c);
  const auto& x = std::get<ParseExit>(r);
  std::fputs(x.out.c_str(), stdout);
  std::fputs(x.err.c_str(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(x.code);
}

// An unknown path gives an empty string, an empty path the page of the root command. Since the
// grammar is built anew, the default socket path in it is worked out on each call.
std::string help_page(const std::vector<std::string>& path, bool long_form) {
  Grammar g;
  const CLI::App* app = g.find(path);
  return app ? kit::render_help(g.kit, *app, long_form) : std::string();
}

}  // namespace zazu_main
