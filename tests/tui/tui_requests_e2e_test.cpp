// Agent requests seen and decided in the real `zazu tui` (in tmux) against
// the real daemon: a request arriving on the agent socket is announced in
// the status bar, and the human's approval or denial on the Requests screen
// answers the agent that waits.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

struct Requests : WithDaemon {
  std::future<json> ask(json request) { return zazu_e2e::agent_ask(daemon->agent_socket(), std::move(request)); }
  // The status the daemon holds for a request.
  std::string status_of(const std::string& id) {
    for (const auto& row : zazu_e2e::daemon_ok(daemon->socket(), "ListRequests"))
      if (row["id"] == id) return row["status"];
    return "(none)";
  }
};

const std::string kOneWaiting = "1 pending request - [Space/Ctrl+p] Cmd to review";

TEST_F(Requests, AnAgentRequestIsAnnouncedAndTheHumansDecisionAnswersIt) {
  Tui tui(env, {}, 160, 30);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last() << tui.stderr_text();

  // Approved: the agent gets what it asked for.
  auto first = ask({{"type", "wallet_list"}, {"request_id", "00000000-0000-4000-8000-0000000a0001"}});
  ASSERT_TRUE(tui.wait_for(kOneWaiting, 60s)) << tui.last() << daemon->log();
  EXPECT_NE(tui.last().find("Requests ! (1)"), std::string::npos) << tui.last();
  tui.keys("Space");
  tui.text("requests");
  ASSERT_TRUE(tui.wait_for("> requests")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("┌ Requests (1/1", 30s)) << tui.last();
  // What the human approves is on the screen before the key: the row and the
  // request's whole text.
  ASSERT_TRUE(tui.wait_for("Status:      PENDING", 30s)) << tui.last();
  EXPECT_NE(tui.last().find(" ● wallet_list "), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("─── Description ───"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("List wallets"), std::string::npos) << tui.last();
  let_request_stand(tui);
  tui.keys("y");
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready) << tui.screen();
  EXPECT_EQ(first.get(), json({{"type", "wallet_list"}, {"request_id", "00000000-0000-4000-8000-0000000a0001"}, {"wallets", json::array()}}));
  EXPECT_TRUE(tui.wait_gone("pending request", 30s)) << tui.screen();
  EXPECT_EQ(status_of("00000000-0000-4000-8000-0000000a0001"), "Approved");
  EXPECT_TRUE(tui.wait_for("Status:      APPROVED", 30s)) << tui.last();
  EXPECT_NE(tui.last().find(" ✓ wallet_list "), std::string::npos) << tui.last();

  // Denied: the agent is told so. The newest request is the selected row.
  auto second = ask({{"type", "wallet_balance"}, {"request_id", "00000000-0000-4000-8000-0000000a0002"}, {"wallet_name", "Ops"}});
  ASSERT_TRUE(tui.wait_for(kOneWaiting, 60s)) << tui.last() << daemon->log();
  ASSERT_TRUE(tui.wait_for("Get balance for 'Ops'", 30s)) << tui.last();
  EXPECT_NE(tui.last().find(" ● wallet_balance        \"Ops\""), std::string::npos) << tui.last();
  let_request_stand(tui);
  tui.keys("n");
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready) << tui.screen();
  EXPECT_EQ(second.get(),
            json({{"type", "error"}, {"request_id", "00000000-0000-4000-8000-0000000a0002"}, {"message", "Request denied by user"}}));
  EXPECT_TRUE(tui.wait_gone("pending request", 30s)) << tui.screen();
  EXPECT_TRUE(tui.wait_for(" ✗ wallet_balance ", 30s)) << tui.last();
  EXPECT_EQ(status_of("00000000-0000-4000-8000-0000000a0002"), "Denied");
  EXPECT_EQ(status_of("00000000-0000-4000-8000-0000000a0001"), "Approved");

  // Both decisions are in the application log.
  tui.keys("Space");
  tui.text("logs");
  ASSERT_TRUE(tui.wait_for("> logs")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Request DENIED")) << tui.last();
  EXPECT_NE(tui.last().find("Request APPROVED"), std::string::npos) << tui.last();
}

// What a request ended in is kept by the daemon and shown on this screen
// though another front end decided it: a send approved elsewhere that failed
// reads as failed with its reason, not as "Approved".
TEST_F(Requests, AnOutcomeDecidedElsewhereIsShown) {
  auto w = zazu_e2e::daemon_ok(daemon->socket(), "WalletCreate", {{"name", "vault"}, {"password", nullptr}, {"network", "sol"}});
  zazu_e2e::daemon_ok(daemon->socket(), "WalletUpdateSettings",
                      {{"wallet_id", w["id"]}, {"cluster", nullptr}, {"custom_rpc_url", "http://127.0.0.1:1"},
                       {"auto_refresh_secs", nullptr}});
  zazu_e2e::daemon_ok(daemon->socket(), "UnlockWallet", {{"wallet_id", w["id"]}, {"password", ""}});
  Tui tui(env, {}, 160, 40);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last() << tui.stderr_text();
  run_palette(tui, "requests");
  ASSERT_TRUE(tui.wait_for("No requests yet", 30s)) << tui.last();

  const std::string id = "00000000-0000-4000-8000-0000000a0003";
  auto answer = ask({{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "vault"},
                     {"recipient", "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM"}, {"amount", "0.2"}});
  ASSERT_TRUE(tui.wait_for("Status:      PENDING", 60s)) << tui.last() << daemon->log();
  auto approved = zazu_e2e::daemon_ok(daemon->socket(), "ApproveRequest", {{"request_id", id}});
  ASSERT_EQ(approved["outcome"]["ok"], false) << approved.dump();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(tui.wait_for("Outcome:     Failed: ", 30s)) << tui.last();
  EXPECT_NE(tui.last().find("Status:      APPROVED"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find(" ✗ wallet_send "), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("  failed"), std::string::npos) << tui.last();
}

}  // namespace
}  // namespace zazu_tui_e2e
