// The daemon's first start on a file an older build wrote (the fixture of
// tests/db, made by the daemon and terminal UI of 82515b2), grown to 400,000
// history rows: while its schema steps run it answers every client and
// agent with what the upgrade does, then serves; a start killed in the
// middle is completed by the next one, and a copy of the history table an
// older run left behind stops nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "../db/fixture.hpp"
#include "daemon_harness.hpp"
#include "older_file.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;
using zazu_db_test::shell;

namespace {

constexpr int kAddedRows = 400'000;

json status_of(const DaemonProcess& d) { return zazu_e2e::daemon_status(d.socket()); }

bool upgrading(const json& answer) { return answer.is_object() && answer.value("upgrading", false); }

// Asks until the daemon serves (an "ok" answer); every answer given before
// goes to `seen`.
void wait_served(DaemonProcess& d, std::vector<json>& seen) {
  for (int i = 0; i < 6000; ++i) {
    if (d.exited()) throw std::runtime_error("the daemon ended: " + d.log());
    const json answer = status_of(d);
    if (answer.is_object() && answer["status"] == "ok") return;
    if (!answer.is_null()) seen.push_back(answer);
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("the daemon never served");
}

std::size_t history_rows(const fs::path& file) { return std::stoul(shell(file, "SELECT count(*) FROM transaction_history;")); }

struct Upgrade : ::testing::Test {
  TempDir tmp;
  DaemonEnv env{tmp.path / "sock", tmp.path / "data", tmp.path};
};

}  // namespace

// While the steps run (and the stored history is given to the wallets'
// networks), every command is answered at once with what the upgrade does,
// flagged, and an agent's request with the same words; once done the
// daemon serves (an agent's connection answered meanwhile goes on, served),
// with every row of the older file, its approved requests reading "outcome
// not recorded" and the one left pending closed.
TEST_F(Upgrade, ALongUpgradeIsAnsweredWhileItRunsThenServed) {
  const fs::path file = place_older_file(env.data_home, kAddedRows);
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_listening(d.socket(), 30s)) << d.log();
  std::vector<json> seen;
  std::optional<json> agent_answer, unknown_answer;
  // An agent's connection answered meanwhile stays open.
  std::unique_ptr<LineClient> agent;
  for (int i = 0; i < 6000 && !agent_answer; ++i) {
    const json answer = status_of(d);
    if (answer.is_object() && answer["status"] == "ok") break;
    if (answer.is_null()) continue;
    seen.push_back(answer);
    // A command this daemon does not know is answered under its id too.
    LineClient u(d.socket());
    u.send_raw(R"({"id":"u","action":{"type":"NoSuchCommand"}})"
               "\n");
    if (auto line = u.read_line()) unknown_answer = json::parse(*line);
    agent = std::make_unique<LineClient>(d.agent_socket(), 120s);
    agent->send_raw(json{{"type", "wallet_list"}, {"request_id", "00000000-0000-4000-8000-000000000001"}}.dump() + "\n");
    if (auto line = agent->read_line()) agent_answer = json::parse(*line);
  }
  wait_served(d, seen);
  ASSERT_FALSE(seen.empty()) << "no answer came while the database was upgraded";
  std::set<std::string> steps;
  for (const auto& a : seen) {
    EXPECT_TRUE(upgrading(a)) << a.dump();
    EXPECT_EQ(a["status"], "error") << a.dump();
    const std::string text = a.value("error", "");
    EXPECT_TRUE(text.starts_with("The daemon is upgrading its database: ")) << text;
    EXPECT_TRUE(text.ends_with("; it serves again once that is done")) << text;
    steps.insert(text);
  }
  for (const auto& s : steps) std::printf("answered meanwhile: %s\n", s.c_str());
  bool counted = false;
  for (const auto& s : steps) counted = counted || s.find(" of 400008 rows)") != std::string::npos;
  EXPECT_TRUE(counted) << "no answer said how far the upgrade had come";
  ASSERT_TRUE(unknown_answer);
  EXPECT_EQ((*unknown_answer)["id"], "u") << unknown_answer->dump();
  EXPECT_EQ((*unknown_answer)["status"], "error") << unknown_answer->dump();
  ASSERT_TRUE(agent_answer);
  EXPECT_EQ((*agent_answer)["type"], "error") << agent_answer->dump();
  EXPECT_EQ((*agent_answer)["request_id"], "00000000-0000-4000-8000-000000000001") << agent_answer->dump();
  EXPECT_NE(agent_answer->dump().find("The daemon is upgrading its database: "), std::string::npos)
      << agent_answer->dump();
  // Its next request is served by the daemon now serving, on the same
  // connection (a key it does not know: refused by the key path).
  agent->send_raw(json{{"slk", "slk_not_a_key"},
                       {"request", {{"type", "wallet_list"}, {"request_id", "00000000-0000-4000-8000-000000000002"}}}}
                      .dump() +
                  "\n");
  const std::string served = agent->read_line().value_or("<closed>");
  EXPECT_NE(served.find("SLK not found or invalid"), std::string::npos) << served;

  LineClient c(d.socket());
  const json listed = c.command("l", {{"type", "ListRequests"}});
  ASSERT_EQ(listed["status"], "ok") << listed.dump();
  std::map<std::string, int> by_outcome;
  for (const auto& r : listed["data"]) ++by_outcome[r["status"].get<std::string>() + "/" + r.value("outcome", "-")];
  EXPECT_EQ(by_outcome, (std::map<std::string, int>{{"Approved/not_recorded", 3}, {"Denied/-", 1}, {"Denied/closed", 1}}))
      << listed.dump();
  EXPECT_EQ(history_rows(file), 400'008u);
  EXPECT_EQ(shell(file, "SELECT count(*) FROM transaction_history WHERE network = '';"), "0\n");
  // A decision on one of them says what became of it as that build knew it.
  for (const auto& r : listed["data"])
    if (r.value("outcome", "") == "not_recorded") {
      const json refused = c.command("a", {{"type", "ApproveRequest"}, {"params", {{"request_id", r["id"]}}}});
      EXPECT_EQ(refused.value("error", ""), "Request '" + r["id"].get<std::string>() +
                                                "' is not waiting for approval: it was already approved; outcome "
                                                "not recorded")
          << refused.dump();
      break;
    }
}

// A start killed (kill -9) while it copies the history rows: the next start
// completes the steps, and no row of the older file is lost.
TEST_F(Upgrade, AStartKilledInTheMiddleIsCompletedByTheNext) {
  const fs::path file = place_older_file(env.data_home, kAddedRows);
  const std::string requests = shell(file, "SELECT id, status FROM requests ORDER BY id;");
  {
    DaemonProcess d(env);
    ASSERT_TRUE(d.wait_listening(d.socket(), 30s)) << d.log();
    bool copying = false;
    for (int i = 0; i < 6000 && !copying; ++i) {
      const json answer = status_of(d);
      ASSERT_FALSE(answer.is_object() && answer["status"] == "ok") << "served before it could be killed";
      const std::string text = answer.is_object() ? answer.value("error", "") : "";
      copying = text.find("copying the history rows") != std::string::npos &&
                text.find("(0 of") == std::string::npos;
      if (!copying) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(copying);
    d.signal(SIGKILL);
    EXPECT_EQ(d.wait_exit(), -1);
  }
  DaemonProcess again(env);
  ASSERT_TRUE(again.wait_ready(300s)) << again.log();
  EXPECT_EQ(history_rows(file), 400'008u);
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name LIKE 'transaction_history_%';"), "");
  EXPECT_EQ(shell(file, "SELECT id, status FROM requests ORDER BY id;"),
            // The one left pending is closed at this start.
            [&] {
              std::string s = requests;
              const auto at = s.find("|pending");
              if (at != std::string::npos) s.replace(at, 8, "|denied");
              return s;
            }());
}

// A copy of the history table an older run left behind (here: half of one
// beside the table it copies) no longer stops the daemon at start
// ("table ... already exists"): it starts and serves, every row kept.
TEST_F(Upgrade, ACopyLeftBehindStopsNothing) {
  const fs::path file = place_older_file(env.data_home, 0);
  ASSERT_EQ(shell(file,
                  "CREATE TABLE transaction_history_networked (signature TEXT NOT NULL, wallet_address TEXT NOT "
                  "NULL, slot INTEGER NOT NULL, network TEXT NOT NULL DEFAULT '', PRIMARY KEY (signature, "
                  "wallet_address, network));"
                  "INSERT INTO transaction_history_networked (signature, wallet_address, slot) "
                  "SELECT signature, wallet_address, slot FROM transaction_history LIMIT 3;"),
            "");
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  EXPECT_EQ(history_rows(file), 8u);
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name LIKE 'transaction_history_%';"), "");
}
