// The real `zazu tui` in tmux while its daemon goes away and comes back,
// while a decision takes long, while requests arrive under the selection,
// and while the process is stopped and continued.
#include <signal.h>

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "older_file.hpp"
#include "tmux_harness.hpp"
#include "../common/request_ids.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;
using zazu_db_test::shell;

struct Live : ::testing::Test {
  Env env;
  std::optional<zazu_e2e::DaemonProcess> daemon;
  void SetUp() override { start_daemon(); }
  void start_daemon() {
    daemon.emplace(env.daemon_env());
    ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
    ASSERT_TRUE(daemon->wait_agent_ready()) << daemon->log();
  }
  std::future<json> ask(json request) { return zazu_e2e::agent_ask(daemon->agent_socket(), std::move(request)); }
  json ok(const std::string& type, json params = nullptr) {
    return zazu_e2e::daemon_ok(daemon->socket(), type, std::move(params));
  }
  std::string status_of(const std::string& id) {
    for (const auto& row : ok("ListRequests"))
      if (row["id"] == id) return row["status"];
    return "(none)";
  }
};

bool ended_with(const Tui& tui, int code, std::chrono::milliseconds limit = 30s) {
  return tui.wait_for("EXIT=" + std::to_string(code), limit) && tui.wait_for("time = ");
}

// Killed under the terminal UI, the daemon's absence is shown and no key
// freezes the screen; started again, the link comes back by itself and the
// events of the new daemon reach the screen.
TEST_F(Live, TheDaemonGoesAwayAndComesBack) {
  Tui tui(env, {}, 160, 30);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "requests");
  ASSERT_TRUE(tui.wait_for("No requests yet")) << tui.last();
  daemon->signal(SIGKILL);
  ASSERT_NE(daemon->wait_exit(), -2);
  ASSERT_TRUE(tui.wait_for("Daemon: ")) << tui.last();
  // Keys still work while it is gone: a command fails at once, the screen
  // keeps answering.
  for (int i = 0; i < 3; ++i) tui.keys("y");
  tui.keys("Escape");  // the sidebar (a key right after the Escape would read as Alt and that key)
  ASSERT_TRUE(tui.wait_for("[Enter]Open [←→]Collapse/Expand")) << tui.last();
  tui.keys("Space");
  tui.text("dashboard");
  ASSERT_TRUE(tui.wait_for("> dashboard")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Socket: not running")) << tui.last();

  start_daemon();
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last();
  EXPECT_TRUE(tui.wait_gone("Daemon: ")) << tui.screen();
  // Events resume: a request to the new daemon is announced.
  auto pending = ask({{"type", "wallet_list"}, {"request_id", zazu_test::rid("after-restart")}});
  ASSERT_TRUE(tui.wait_for("1 pending request", 30s)) << tui.last() << daemon->log();
  run_palette(tui, "requests");
  ASSERT_TRUE(tui.wait_for("Status:      PENDING", 30s)) << tui.last();
  let_request_stand(tui);
  tui.keys("y");
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready) << tui.screen();
  EXPECT_EQ(pending.get()["type"], "wallet_list");
  // Decided: nothing waits, so q quits without asking.
  ASSERT_TRUE(tui.wait_for("Status:      APPROVED", 30s)) << tui.last();
  tui.keys("q");
  ASSERT_TRUE(ended_with(tui, 0)) << tui.last();
}

// The daemon answers an approval only after carrying the request out; with
// a chain endpoint that never answers that takes long. The screen keeps
// drawing and answering meanwhile, shows that it is busy, and q quits.
TEST_F(Live, ASlowApprovalNeverFreezesTheScreen) {
  zazu_e2e::SilentEndpoint stalled;
  auto w = ok("WalletCreate", {{"name", "stalled"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", stalled.url()}});
  Tui tui(env, {}, 160, 30);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  auto slow = ask({{"type", "wallet_balance"}, {"request_id", zazu_test::rid("slow-1")}, {"wallet_name", "stalled"}});
  ASSERT_TRUE(tui.wait_for("1 pending request", 30s)) << tui.last();
  run_palette(tui, "requests");
  ASSERT_TRUE(tui.wait_for("Status:      PENDING", 30s)) << tui.last();
  let_request_stand(tui);
  tui.keys("y");
  ASSERT_TRUE(stalled.wait_requests(30s)) << "the approved request never reached the endpoint";
  ASSERT_TRUE(tui.wait_for("Approving request...")) << tui.last();
  // Still drawing and answering keys: the help opens and closes.
  tui.keys("?");
  ASSERT_TRUE(tui.wait_for("[?] This help")) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("[?] This help")) << tui.screen();
  EXPECT_NE(tui.screen().find("Approving request..."), std::string::npos) << tui.screen();
  // At once, not when the endpoint's 30 s are up (a loaded machine may
  // take a few seconds).
  const auto before = std::chrono::steady_clock::now();
  tui.keys("q");
  ASSERT_TRUE(ended_with(tui, 0, 20s)) << tui.last();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
  stalled.stop();
  (void)slow.wait_for(60s);
}

// The human selects the older of two requests; a third arrives before the
// key, once the one selected has stood under the cursor. The request
// approved is the one selected, not the one that moved into its row.
TEST_F(Live, ARequestArrivingBeforeTheKeyDoesNotChangeWhatIsApproved) {
  Tui tui(env, {}, 160, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  auto alpha = ask({{"type", "wallet_list"}, {"request_id", zazu_test::rid("alpha")}});
  ASSERT_TRUE(tui.wait_for("1 pending request", 30s)) << tui.last();
  auto beta = ask({{"type", "wallet_balance"}, {"request_id", zazu_test::rid("beta")}, {"wallet_name", "Beta"}});
  ASSERT_TRUE(tui.wait_for("2 pending requests", 30s)) << tui.last();
  run_palette(tui, "requests");
  ASSERT_TRUE(tui.wait_for("(2/2 [FOLLOW])", 30s)) << tui.last();
  tui.keys("k");  // alpha, the older one
  ASSERT_TRUE(tui.wait_for("(1/2)")) << tui.last();
  ASSERT_TRUE(tui.wait_for("List wallets")) << tui.last();
  auto gamma = ask({{"type", "wallet_balance"}, {"request_id", zazu_test::rid("gamma")}, {"wallet_name", "Gamma"}});
  ASSERT_TRUE(tui.wait_for("3 pending requests", 30s)) << tui.last();
  EXPECT_NE(tui.last().find("(1/3)"), std::string::npos) << tui.last();
  let_request_stand(tui);
  tui.keys("y");
  ASSERT_EQ(alpha.wait_for(30s), std::future_status::ready) << tui.screen();
  EXPECT_EQ(alpha.get()["type"], "wallet_list");
  EXPECT_EQ(status_of(zazu_test::rid("alpha")), "Approved");
  EXPECT_EQ(status_of(zazu_test::rid("beta")), "Pending");
  EXPECT_EQ(status_of(zazu_test::rid("gamma")), "Pending");
  // Deny the others so that their agents are answered.
  ok("DenyRequest", {{"request_id", zazu_test::rid("beta")}});
  ok("DenyRequest", {{"request_id", zazu_test::rid("gamma")}});
  (void)beta.wait_for(30s);
  (void)gamma.wait_for(30s);
}

// A stop signal gives the terminal back before the process stops; when it
// continues, the screen is taken again and drawn anew, and keys work.
TEST_F(Live, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  Tui tui(env, {}, 100, 30);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last() << tui.stderr_text();
  const pid_t pid = tui.pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (tui.alternate() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(tui.alternate());
  EXPECT_TRUE(tui.cursor_shown());
  // Stopped: the process waits (once it has stopped itself).
  std::string state;
  for (const auto stop_by = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < stop_by;
       std::this_thread::sleep_for(20ms)) {
    state = zazu_e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (state.find(") T ") != std::string::npos) break;
  }
  EXPECT_NE(state.find(") T "), std::string::npos) << state;
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
  EXPECT_TRUE(tui.alternate());
  EXPECT_FALSE(tui.cursor_shown());
  EXPECT_NE(tui.last().find("Portfolio"), std::string::npos) << tui.last();
  // Raw mode again: a single key acts at once.
  tui.keys("?");
  ASSERT_TRUE(tui.wait_for("Esc or ? to close")) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("Esc or ? to close")) << tui.screen();
  tui.keys("q");
  ASSERT_TRUE(ended_with(tui, 0)) << tui.last();
  EXPECT_FALSE(tui.alternate());
}

// The descriptors of process `pid` open on `file` or on its journal files.
std::vector<std::string> files_opened(pid_t pid, const fs::path& file) {
  std::vector<std::string> out;
  std::error_code ec;
  const std::string name = fs::weakly_canonical(file).string();
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with(name)) out.push_back(target.string());
  }
  return out;
}

// The words of the daemon's answer to a status request while it upgrades
// its database; empty for any other answer.
std::string upgrading_words(const fs::path& socket) {
  zazu_test::LineClient c(socket, 120s);
  if (!c.connected() || !c.try_send(R"({"id":"s","action":{"type":"DaemonStatus"}})"
                                    "\n"))
    return "";
  const auto line = c.read_line();
  const json answer = line ? json::parse(*line, nullptr, false) : json(nullptr);
  return answer.is_object() && answer.value("upgrading", false) ? answer.value("error", "") : "";
}

// The terminal UI started on a file an older build wrote, grown to 400,000
// history rows, while the daemon upgrades it: before its screen opens the
// terminal says what the daemon's upgrade does, never a start that seems
// stuck, and holds the file not at all (it runs no step itself: before, it
// opened the file and ran the steps too, waiting for the daemon's); then
// its screen opens and reaches the daemon once that serves.
TEST(Upgrade, TheTerminalSaysWhatTheStartWaitsFor) {
  Env env;
  const fs::path file = zazu_e2e::place_older_file(env.data_home, 400'000);
  zazu_e2e::DaemonProcess daemon(env.daemon_env());
  ASSERT_TRUE(daemon.wait_listening(daemon.socket(), 30s)) << daemon.log();
  Tui tui(env, {}, 160, 30);
  ASSERT_TRUE(tui.wait_for("Upgrading the database: ", 120s)) << tui.last() << tui.stderr_text();
  std::printf("before its screen: %s\n", tui.last().substr(0, tui.last().find('\n')).c_str());
  // Meanwhile the terminal holds the file not at all: what it opened while
  // the daemon still answered that it upgrades.
  const pid_t pid = tui.pid();
  ASSERT_GT(pid, 0) << tui.last();
  const std::vector<std::string> opened = files_opened(pid, file);
  const std::string words = upgrading_words(daemon.socket());
  ASSERT_FALSE(words.empty()) << "the daemon served before the terminal was looked at";
  EXPECT_TRUE(opened.empty()) << "the terminal has the file open during the daemon's upgrade (" << words
                              << "): " << opened.front();
  ASSERT_TRUE(tui.wait_for("Socket: connected", 300s)) << tui.last() << tui.stderr_text() << daemon.log();
  tui.keys("q");
  ASSERT_TRUE(ended_with(tui, 0)) << tui.last();
}

// A terminal pointed at a file that is not the daemon's (ZAZU_DATA_DIR, the
// variable of --data-dir, or the bootstrap file's db_path: the daemon takes
// neither and keeps its own at the default path) makes that file, or
// brings an older one up to date, itself, and opens its screen on it, as it
// did before the daemon alone upgraded its own (on the branch before this,
// it refused a missing file and opened an older one as it stood). The
// daemon's own file it never makes, even reached through a link.
TEST_F(WithDaemon, TheTerminalMakesAndUpgradesAFileThatIsNotTheDaemons) {
  enum class Via { DataDir, DbPath, LinkToTheDaemonsDirectory };
  struct Case {
    const char* what;
    Via via;
    bool older;  // the file an older build wrote is there first
  };
  const Case cases[] = {
      {"ZAZU_DATA_DIR to an empty directory", Via::DataDir, false},
      {"ZAZU_DATA_DIR to a directory holding an older file", Via::DataDir, true},
      {"db_path to a file in a directory not made yet", Via::DbPath, false},
      {"db_path to an older file", Via::DbPath, true},
      {"ZAZU_DATA_DIR through a link to the daemon's own directory, no file there", Via::LinkToTheDaemonsDirectory,
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = env.tmp.path / ("case-" + std::to_string(n++));
    const fs::path config = dir / "config";
    fs::create_directories(config);
    std::vector<std::pair<std::string, std::optional<std::string>>> vars{{"ZAZU_CONFIG_DIR", config.string()}};
    fs::path file;
    switch (c.via) {
      case Via::DataDir:
        fs::create_directories(dir / "data");
        file = dir / "data" / "zazu.db";
        vars.emplace_back("ZAZU_DATA_DIR", (dir / "data").string());
        break;
      case Via::DbPath:
        file = dir / "elsewhere" / "mine.db";
        std::ofstream(config / "config.toml") << "db_path = \"" << file.string() << "\"\n";
        break;
      case Via::LinkToTheDaemonsDirectory:
        // The daemon of this terminal's environment keeps its file in
        // data/zazu, named here through a link.
        fs::create_directories(dir / "data" / "zazu");
        fs::create_directory_symlink(dir / "data" / "zazu", dir / "link");
        file = dir / "data" / "zazu" / "zazu.db";
        vars.emplace_back("XDG_DATA_HOME", (dir / "data").string());
        vars.emplace_back("ZAZU_DATA_DIR", (dir / "link").string());
        break;
    }
    if (c.older) {
      fs::create_directories(file.parent_path());
      fs::copy_file(zazu_e2e::kOlderFile, file);
      ::chmod(file.c_str(), 0600);
    }
    Tui tui(env, vars);
    if (c.via == Via::LinkToTheDaemonsDirectory) {
      ASSERT_TRUE(ended_with(tui, 1)) << tui.last() << tui.stderr_text();
      EXPECT_NE(tui.stderr_text().find("No database made by the daemon"), std::string::npos) << tui.stderr_text();
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    ASSERT_TRUE(tui.wait_for("Socket: connected", 120s)) << tui.last() << tui.stderr_text();
    tui.keys("q");
    ASSERT_TRUE(ended_with(tui, 0)) << tui.last() << tui.stderr_text();
    // Made, or brought up to date, there: the history kept per network,
    // every row of the older file kept, no copy of the table left.
    EXPECT_EQ(shell(file, "SELECT count(*) FROM sqlite_master WHERE name = 'app_config';"), "1\n");
    EXPECT_EQ(shell(file, "SELECT count(*) FROM pragma_table_info('transaction_history') WHERE name = 'network';"),
              "1\n");
    EXPECT_EQ(shell(file, "SELECT count(*) FROM transaction_history;"), c.older ? "8\n" : "0\n");
    EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name LIKE 'transaction_history_%';"), "");
  }
}

}  // namespace
}  // namespace zazu_tui_e2e
