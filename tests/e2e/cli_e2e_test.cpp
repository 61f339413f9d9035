// The built executable: version, help pages and usage errors.
#include <gtest/gtest.h>

#include "../common/temp_dir.hpp"
#include "run_zazu.hpp"

using zazu_e2e::run_zazu;

TEST(E2E, Version) {
  for (const char* flag : {"-V", "--version"}) {
    auto r = run_zazu({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zazu 0.1.5\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(E2E, HelpPages) {
  struct Row {
    std::vector<std::string> args;
    std::string first_line;
    std::string contains;
  } rows[] = {
      {{"--help"}, "A human-in-the-loop Solana wallet for AI agents", "Overrides ZAZU_DATA_DIR env var"},
      {{"-h"}, "A human-in-the-loop Solana wallet for AI agents", "Usage: zazu [OPTIONS] [COMMAND]"},
      {{"help"}, "A human-in-the-loop Solana wallet for AI agents", "help    Print this message or the help of the given subcommand(s)"},
      {{"tui", "--help"}, "Start the terminal UI (TUI)", "Usage: zazu tui [OPTIONS]"},
      {{"logs", "--help"}, "Log management commands", "export  Export logs to a compressed file"},
      {{"logs", "export", "-h"}, "Export logs to a compressed file", "Output file path (default: zazu-logs-<timestamp>.json.gz)"},
      {{"daemon", "-h"}, "Start the headless daemon service", "--foreground"},
      {{"web", "-h"}, "Start the web UI (browser interface)", "HTTP bind address [default: 127.0.0.1:8080]"},
      {{"link", "-h"}, "MCP server and CLI for AI agent integration", "[env: ZAZU_SOCKET_PATH]"},
      {{"link", "serve", "-h"}, "Start MCP server (stdio or HTTP mode)", "[default: 127.0.0.1:8000]"},
      {{"link", "wallet", "--help"}, "Wallet operations", "swap          Swap tokens via DEX (Jupiter/Raydium)"},
      {{"link", "slk", "request", "-h"}, "Request a new SLK", "--duration <DURATION>"},
      {{"link", "address-book", "add", "-h"}, "Add a contact", "Network (default: \"solana\") [default: solana]"},
      {{"link", "wc", "-h"}, "WalletConnect operations", "disconnect  Disconnect a WalletConnect session"},
      {{"help", "link", "wc", "connect"}, "Initiate WalletConnect pairing with a DApp URI", "<URI>"},
  };
  for (const auto& r : rows) {
    auto x = run_zazu(r.args);
    EXPECT_EQ(x.status, 0) << r.first_line;
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(x.out.substr(0, x.out.find('\n')), r.first_line);
    EXPECT_NE(x.out.find(r.contains), std::string::npos) << r.contains << "\n" << x.out;
  }
}

TEST(E2E, UsageErrors) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string first_line;
  } rows[] = {
      {{"tui", "--data-dir", "/x"}, {}, "error: unexpected argument '--data-dir' found"},
      {{"daemon", "stop"}, {}, "error: unexpected argument 'stop' found"},
      {{"tui"}, {{"ZAZU_LOG_LEVEL", "loud"}}, "error: --log-level: invalid value 'loud' [possible values: error, warn, info, debug, trace]"},
      {{"web", "--bind", "localhost:1"}, {}, "error: --bind: invalid socket address syntax: 'localhost:1'"},
      {{"link", "serve", "--mode", "HTTP"}, {}, "error: --mode: invalid value 'HTTP' [possible values: stdio, http]"},
      {{"link", "slk", "request", "n"}, {}, "error: --duration is required"},
      {{"logs"}, {}, "Log management commands"},
      {{"link", "wc"}, {}, "WalletConnect operations"},
  };
  for (const auto& r : rows) {
    auto x = run_zazu(r.args, r.env);
    EXPECT_EQ(x.status, 2) << r.first_line;
    EXPECT_EQ(x.out, "");
    EXPECT_EQ(x.err.substr(0, x.err.find('\n')), r.first_line);
  }
}

TEST(E2E, LogsExportReceivesTheRootLogFile) {
  auto x = run_zazu({"--log-file", "/nonexistent-zazu/x.log", "logs", "export"});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "");
  EXPECT_EQ(x.err, "Error: LogFileNotFound(\"/nonexistent-zazu/x.log\")\n");
}

TEST(E2E, DefaultModeWithARunningDaemonGoesStraightToTheWebUi) {
  // A pid file naming a live process (this test) counts as a running daemon:
  // no daemon is started and nothing waits.
  const zazu_test::TempDir dir("zazu-e2e-sock");
  std::ofstream(dir / "vevad.pid") << ::getpid() << "\n";
  zazu_e2e::WebPortHolder port;
  auto x = run_zazu({"--socket-path", (dir / "any-name.sock").string()}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "ZAZU Web UI running at http://127.0.0.1:8080\n");
  EXPECT_TRUE(x.err.ends_with(zazu_e2e::kWebPortTaken)) << x.err;  // after the web UI's start-up log line
  EXPECT_LT(x.took, std::chrono::milliseconds(4000));  // no 5-second wait for a daemon
}
