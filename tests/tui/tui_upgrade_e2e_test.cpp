// The terminal UI started first on a file an older build wrote (the fixture
// of tests/db), grown to a million history rows: it starts the daemon,
// which alone upgrades the file while its sockets answer; the terminal says
// on one line of an 80-column terminal what the upgrade does, and reads the
// file once the daemon serves. `zazu web` started meanwhile serves and shows
// the upgrade; a stop asked during it (`zazu daemon --stop`, SIGTERM) ends
// the daemon at once, the step under way rolled back, and the next start
// completes it.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "../web/web_harness.hpp"
#include "older_file.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;
using zazu_db_test::shell;

constexpr int kAddedRows = 1'000'000;
constexpr std::size_t kRows = 1'000'008;  // with the file's own 8

fs::path client_socket(const Env& env) { return env.socket_dir / "zazu.sock"; }

json status_of(const fs::path& socket) { return zazu_e2e::daemon_status(socket); }

// The words of a daemon's answer while it upgrades; empty for any other.
std::string upgrading_words(const json& answer) {
  return answer.is_object() && answer.value("upgrading", false) ? answer.value("error", "") : "";
}

// Waits until the daemon's answers say it copies the history rows, some of
// them copied already.
bool wait_copying(const fs::path& socket, std::chrono::seconds limit = 300s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const std::string words = upgrading_words(status_of(socket));
    if (words.find("copying the history rows") != std::string::npos && words.find("(0 of") == std::string::npos)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The process with `pid` has ended (gone, or left for its parent to collect).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool wait_ended(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The daemon a terminal UI of the test started (it outlives the terminal):
// its pid once its pid file names one; killed when the test ends.
struct StartedDaemon {
  fs::path pid_file;
  pid_t pid = 0;
  explicit StartedDaemon(const Env& env) : pid_file(env.socket_dir / "vevad.pid") {}
  pid_t find() {
    if (pid == 0) pid = static_cast<pid_t>(std::atoi(zazu_e2e::read_file(pid_file).c_str()));
    return pid;
  }
  ~StartedDaemon() {
    if (find() > 0 && !ended(pid)) {
      ::kill(pid, SIGKILL);
      (void)wait_ended(pid, 30s);
    }
  }
};

// A GET of the web UI's API: the answer read as JSON (null when it is none).
json web_get(const web_test::WebProcess& web, const std::string& path) {
  zazu_http::Request q;
  q.method = "GET";
  q.url = web.url(path);
  zazu_http::Options o;
  o.total_timeout = std::chrono::milliseconds(120000);
  auto r = zazu_http::perform(q, o);
  if (!r) throw std::runtime_error("HTTP failed: " + r.error().text);
  return json::parse(r->body, nullptr, false);
}

// Columns a row of the screen takes (each character one column here).
std::size_t columns(const std::string& row) {
  return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The rows of `screen` that hold `text`.
std::vector<std::string> rows_with(const std::string& screen, const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);)
    if (row.find(text) != std::string::npos) out.push_back(row);
  return out;
}

// What the older file holds of an upgrade: none of its history steps made
// (the history table not yet kept per network, no copy of it left), every
// row there.
void expect_not_upgraded(const fs::path& file) {
  EXPECT_EQ(shell(file, "SELECT count(*) FROM pragma_table_info('transaction_history') WHERE name = 'network';"),
            "0\n");
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name LIKE 'transaction_history_%';"), "");
  EXPECT_EQ(shell(file, "SELECT count(*) FROM transaction_history;"), std::to_string(kRows) + "\n");
}

void expect_upgraded(const fs::path& file) {
  EXPECT_EQ(shell(file, "SELECT count(*) FROM pragma_table_info('transaction_history') WHERE name = 'network';"),
            "1\n");
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name LIKE 'transaction_history_%';"), "");
  EXPECT_EQ(shell(file, "SELECT count(*) FROM transaction_history;"), std::to_string(kRows) + "\n");
  EXPECT_EQ(shell(file, "SELECT count(*) FROM transaction_history WHERE network = '';"), "0\n");
}

// Started first, the terminal UI starts the daemon, which upgrades the file
// while its socket answers (the terminal runs no step of its own: before,
// it upgraded the file itself for the whole time, with no socket). On an
// 80-column terminal the terminal says what the upgrade does on one line,
// the count of rows kept at its end. `zazu web` started meanwhile serves
// (before, it ended with "Daemon not running") and answers with what the
// upgrade does; once the daemon serves, the terminal's screen opens and the
// web UI answers with the older file's wallets.
TEST(Upgrade, TheTerminalStartedFirstLetsTheDaemonUpgradeAndSaysSoOnOneLine) {
  Env env;
  const fs::path file = zazu_e2e::place_older_file(env.data_home, kAddedRows);
  StartedDaemon started(env);
  Tui tui(env, {}, 80, 24);
  // The terminal's line, watched until its screen opens: how many rows say
  // it at once, and the widest.
  std::size_t most_rows = 0;
  std::string widest;
  std::thread watch([&] {
    while (!tui.alternate()) {
      const std::string screen = tui.screen();
      if (screen.find("EXIT=") != std::string::npos) break;
      const auto rows = rows_with(screen, "Upgrading the database: ");
      most_rows = std::max(most_rows, rows.size());
      for (const auto& row : rows)
        if (columns(row) > columns(widest)) widest = row;
      std::this_thread::sleep_for(50ms);
    }
  });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{watch};
  ASSERT_TRUE(tui.wait_for("Upgrading the database: ", 300s)) << tui.last() << tui.stderr_text();

  // While the terminal says so, the daemon answers with what it does.
  const json answer = status_of(client_socket(env));
  EXPECT_TRUE(upgrading_words(answer).starts_with("The daemon is upgrading its database: "))
      << "the daemon's answer: " << answer.dump() << "\n" << tui.screen();
  std::printf("the daemon answered: %s\n", answer.dump().c_str());

  // `zazu web` started now serves, and says what the upgrade does.
  web_test::WebProcess web(env.daemon_env(), env.socket_dir, web_test::free_port());
  const bool web_serves = web.wait_ready(60s);
  EXPECT_TRUE(web_serves) << web.err() << web.out();
  if (web_serves) {
    const json reply = web_get(web, "/api/wallets");
    EXPECT_EQ(reply.value("upgrading", false), true) << reply.dump();
    EXPECT_TRUE(reply.value("error", "").starts_with("The daemon is upgrading its database: ")) << reply.dump();
  }

  ASSERT_TRUE(tui.wait_for("Socket: connected", 600s)) << tui.last() << tui.stderr_text();
  watch.join();
  // One row at a time, within 79 columns, the count of rows at its end.
  std::printf("its line at 80 columns: %s\n", widest.c_str());
  EXPECT_EQ(most_rows, 1u) << widest;
  EXPECT_LE(columns(widest), 79u) << widest;
  EXPECT_NE(widest.find("\u2026 ("), std::string::npos) << widest;
  EXPECT_TRUE(widest.ends_with(" of " + std::to_string(kRows) + " rows)")) << widest;

  // The daemon served; the web UI with it.
  expect_upgraded(file);
  if (web_serves) {
    const json wallets = web_get(web, "/api/wallets");
    ASSERT_EQ(wallets.value("ok", false), true) << wallets.dump();
    EXPECT_EQ(wallets["data"].size(), 2u) << wallets.dump();
  }
  tui.keys("q");
  ASSERT_TRUE(tui.wait_for("EXIT=0")) << tui.last();
  EXPECT_NE(tui.last().find("The database is up to date."), std::string::npos) << tui.last();
}

// A stop asked while the daemon copies the history rows ends it at once:
// `zazu daemon --stop` says it sent the signal, the daemon the terminal
// started ends with the copy rolled back (before, it went on to the end of
// the upgrade first), and the terminal says the daemon stopped; SIGTERM to
// a daemon started alone does the same. The next start completes the
// upgrade, every row kept.
TEST(Upgrade, AStopAskedDuringTheUpgradeEndsItAtOnceAndTheNextStartCompletesIt) {
  Env env;
  const fs::path file = zazu_e2e::place_older_file(env.data_home, kAddedRows);
  {
    StartedDaemon started(env);
    Tui tui(env, {}, 80, 24);
    ASSERT_TRUE(wait_copying(client_socket(env))) << tui.last() << tui.stderr_text();
    ASSERT_GT(started.find(), 0);
    const auto stop = zazu_e2e::run_zazu({"daemon", "--socket-dir", env.socket_dir.string(), "--stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.err, "Sent SIGTERM to daemon (PID " + std::to_string(started.pid) + ")\n");
    ASSERT_TRUE(wait_ended(started.pid, 300s));
    expect_not_upgraded(file);
    ASSERT_TRUE(tui.wait_for("EXIT=1", 60s)) << tui.last();
    EXPECT_NE(tui.stderr_text().find("The daemon stopped before it served"), std::string::npos) << tui.stderr_text();
  }
  {
    zazu_e2e::DaemonProcess alone(env.daemon_env());
    ASSERT_TRUE(wait_copying(client_socket(env))) << alone.log();
    alone.signal(SIGTERM);
    EXPECT_EQ(alone.wait_exit(300s), 0) << alone.log();
    expect_not_upgraded(file);
    EXPECT_NE(alone.log().find("Stopped while starting: any database upgrade step under way was rolled back"),
              std::string::npos)
        << alone.log();
  }
  zazu_e2e::DaemonProcess again(env.daemon_env());
  ASSERT_TRUE(again.wait_ready(600s)) << again.log();
  expect_upgraded(file);
}

}  // namespace
}  // namespace zazu_tui_e2e
