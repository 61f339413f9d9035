// The built executable: version, help pages and usage errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "../common/files.hpp"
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
  // A pid file whose lock is held (by this test) counts as a running daemon:
  // no daemon is started and nothing waits.
  const zazu_test::TempDir dir("zazu-e2e-sock");
  zazu_test::PidFileLock held(dir / "vevad.pid", std::to_string(::getpid()) + "\n");
  zazu_e2e::WebPortHolder port;
  auto x = run_zazu({"--socket-path", (dir / "any-name.sock").string()}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "");  // not "running at": the port could not be bound
  EXPECT_TRUE(x.err.ends_with(zazu_e2e::kWebPortTaken)) << x.err;  // after the web UI's start-up log line
  EXPECT_LT(x.took, std::chrono::milliseconds(4000));  // no 5-second wait for a daemon
}

namespace {

// What a shell command printed on its standard output.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

// `make run` on a fresh machine builds the executable alone, not the test
// programs: its one build command names the `zazu` target and nothing else.
TEST(Build, MakeRunBuildsOnlyTheExecutable) {
  const zazu_test::TempDir dir("zazu-make");
  const std::string plan =
      shell_output("make -n -C '" + std::string(ZAZU_SOURCE_DIR) + "' run BUILD='" + dir.string() + "/b' 2>&1");
  std::vector<std::string> builds;
  std::istringstream lines(plan);
  for (std::string line; std::getline(lines, line);)
    if (line.find("cmake --build") != std::string::npos) builds.push_back(line);
  ASSERT_EQ(builds.size(), 1u) << plan;
  EXPECT_TRUE(builds[0].ends_with("--target zazu")) << builds[0];
  EXPECT_NE(plan.find(dir.string() + "/b/zazu"), std::string::npos) << plan;
}

// The build information is written again only when the version or the
// commit changes: a rebuild of the same commit leaves the file (and so every
// program that links it) as it was.
TEST(Build, BuildInformationIsRewrittenOnlyForAnotherCommitOrVersion) {
  const zazu_test::TempDir dir("zazu-build-info");
  const std::string out = dir.string() + "/build_info.cpp";
  auto generate = [&](const std::string& version) {
    return std::system(("cmake -DSOURCE_DIR='" + std::string(ZAZU_SOURCE_DIR) + "' -DOUT='" + out +
                        "' -DVERSION=" + version + " -P '" + std::string(ZAZU_SOURCE_DIR) +
                        "/src/base/build_info.cmake' >/dev/null 2>&1")
                           .c_str());
  };
  ASSERT_EQ(generate("9.9.9"), 0);
  const std::string first = zazu_test::read_file(out);
  ASSERT_NE(first.find("v9.9.9"), std::string::npos) << first;
  const auto written = std::filesystem::last_write_time(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new build time would differ
  ASSERT_EQ(generate("9.9.9"), 0);
  EXPECT_EQ(zazu_test::read_file(out), first);
  EXPECT_EQ(std::filesystem::last_write_time(out), written);
  ASSERT_EQ(generate("9.9.10"), 0);
  EXPECT_NE(zazu_test::read_file(out).find("v9.9.10"), std::string::npos);
}
