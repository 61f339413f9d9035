// The Keys, Requests and Contacts screens of the real `zazu tui` (in tmux)
// against the real daemon: a key made through the whole wizard and then
// used by `zazu link` under its token; an approval whose wallet is locked,
// its password asked for on the screen; a contact added on the screen and
// read by an agent; an agent's text with escape sequences drawn inert.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "run_zazu.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

struct Screens : WithDaemon {
  std::future<json> ask(json request) { return zazu_e2e::agent_ask(daemon->agent_socket(), std::move(request)); }
  zazu_e2e::Run link(std::vector<std::string> args) {
    args.insert(args.begin(), "link");
    return zazu_e2e::run_zazu(args, {{"ZAZU_SOCKET_PATH", daemon->agent_socket().string()}});
  }
};

TEST_F(Screens, AKeyMadeInTheWizardServesAnAgent) {
  ok("WalletCreate", {{"name", "ops"}, {"password", nullptr}, {"network", "sol"}});
  Tui tui(env, {}, 140, 45);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "keys");
  ASSERT_TRUE(tui.wait_for("No SLKs created yet")) << tui.last();
  tui.keys("n");
  ASSERT_TRUE(tui.wait_for("Create SLK - Step 1/7: Name")) << tui.last();
  tui.text("agent-bot");
  tui.keys("Tab");  // Read-only
  ASSERT_TRUE(tui.wait_for("(x) Read-only")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Step 2/7: Scope")) << tui.last();
  tui.keys("Down");
  tui.keys("Space");
  tui.keys("Down");
  tui.keys("Down");
  tui.keys("Space");  // All contacts
  ASSERT_TRUE(tui.wait_for("(x) All contacts")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Step 3/7: Permissions")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Step 6/7: Duration")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Review and confirm SLK creation:")) << tui.last();
  EXPECT_NE(tui.last().find("Wallets:       ops"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Addr Book:     All contacts"), std::string::npos) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("SLK: agent-bot", 30s)) << tui.last();
  EXPECT_NE(tui.last().find("Status: ACTIVE"), std::string::npos) << tui.last();
  // The token is hidden until asked for, then shown whole.
  tui.keys("s");
  ASSERT_TRUE(tui.wait_for("[s] hide")) << tui.last();

  const json keys = ok("SlkList");
  ASSERT_EQ(keys.size(), 1u);
  const std::string token = keys[0]["token"];
  EXPECT_NE(tui.last().find(token), std::string::npos) << tui.last();
  EXPECT_EQ(keys[0]["permissions"]["can_send"], false);
  EXPECT_NE(tui.last().find("Usage History (0)"), std::string::npos) << tui.last();
  // The agent uses it: no prompt, the wallet listed.
  const auto r = link({"wallet", "list", "--slk", token});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ops"), std::string::npos) << r.out;
  // A use the daemon records (reading the contacts is one; reading balances
  // is not): the open details show it without a key pressed.
  const auto book = link({"address-book", "list", "--slk", token});
  EXPECT_EQ(book.status, 0) << book.out << book.err;
  EXPECT_TRUE(tui.wait_for("Usage History (1)", 30s)) << tui.last();
}

TEST_F(Screens, ALockedWalletsPasswordIsAskedForAtApproval) {
  auto w = ok("WalletCreate", {{"name", "vault"}, {"password", "pw"}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", nullptr}, {"custom_rpc_url", "http://127.0.0.1:1"},
                              {"auto_refresh_secs", nullptr}});
  Tui tui(env, {}, 160, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "requests");
  const std::string id = "0f8e2d4c-1b3a-4c5d-9e8f-7a6b5c4d3e2f";
  auto answer = ask({{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "vault"},
                     {"recipient", "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM"}, {"amount", "0.5"}});
  ASSERT_TRUE(tui.wait_for("Status:      PENDING", 60s)) << tui.last() << daemon->log();
  let_request_stand(tui);
  tui.keys("y");
  ASSERT_TRUE(tui.wait_for("which is locked", 30s)) << tui.last();
  tui.text("wrong");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wrong password", 30s)) << tui.last();
  EXPECT_EQ(tui.last().find("wrong"), std::string::npos) << tui.last();
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout) << "the request still waits";
  tui.text("pw");
  tui.keys("Enter");
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << tui.screen();
  // No chain behind the wallet: the approval ran and failed, and says so.
  ASSERT_TRUE(tui.wait_for("Approved, but it failed", 30s)) << tui.last();
  EXPECT_TRUE(tui.wait_for("Status:      APPROVED", 30s)) << tui.last();
}

TEST_F(Screens, AContactAddedOnTheScreenIsReadByAnAgent) {
  Tui tui(env, {}, 140, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "contacts");
  ASSERT_TRUE(tui.wait_for("No contacts saved. Press [n] to add one.")) << tui.last();
  tui.keys("n");
  ASSERT_TRUE(tui.wait_for("New Contact")) << tui.last();
  tui.text("Bob");
  tui.keys("Tab");
  tui.text("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM");
  tui.keys("Tab");
  tui.text("rent");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("9WzDXwBb...9zYtAWWM", 30s)) << tui.last();
  EXPECT_NE(tui.last().find("rent"), std::string::npos) << tui.last();
  // An agent reads it (after the human's approval on the Requests screen).
  auto listed = ask({{"type", "address_book_list"}, {"request_id", "00000000-0000-4000-8000-00000000c001"}});
  ASSERT_TRUE(tui.wait_for("1 pending request", 60s)) << tui.last();
  run_palette(tui, "requests");
  ASSERT_TRUE(tui.wait_for("Status:      PENDING", 30s)) << tui.last();
  let_request_stand(tui);
  tui.keys("y");
  ASSERT_EQ(listed.wait_for(60s), std::future_status::ready) << tui.screen();
  EXPECT_NE(listed.get().dump().find("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM"), std::string::npos);
  // A name with escape sequences is drawn inert: the pane's title is not
  // set, the screen is not cleared.
  auto add = ask({{"type", "address_book_add"}, {"request_id", "00000000-0000-4000-8000-00000000c002"},
                  {"name", "Eve\x1b]2;pwned\x07\x1b[2J"}, {"address", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"}});
  ASSERT_TRUE(tui.wait_for("1 pending request", 60s)) << tui.last();
  ASSERT_TRUE(tui.wait_for("Eve", 30s)) << tui.last();
  EXPECT_EQ(tui.tmux("display -p -t t '#{pane_title}'").find("pwned"), std::string::npos);
  EXPECT_NE(tui.screen().find("Status:      PENDING"), std::string::npos) << tui.last();
  let_request_stand(tui);
  tui.keys("n");
  ASSERT_EQ(add.wait_for(60s), std::future_status::ready) << tui.screen();
  // Deleted on the screen: gone for the daemon too.
  run_palette(tui, "contacts");
  ASSERT_TRUE(tui.wait_for("9WzDXwBb...9zYtAWWM", 30s)) << tui.last();
  tui.keys("d");
  ASSERT_TRUE(tui.wait_for("Delete contact \"Bob\"?", 30s)) << tui.last();
  tui.keys("y");
  ASSERT_TRUE(tui.wait_for("No contacts saved", 30s)) << tui.last();
  EXPECT_EQ(ok("AddressBookList"), json::array());
}

// A contact an agent adds, approved on the Requests screen of this very
// TUI, is on the Contacts screen when the person goes there: the daemon
// says the address book changed and the screen reloads it.
TEST_F(Screens, AnAgentsContactApprovedHereAppearsOnTheContactsScreen) {
  Tui tui(env, {}, 140, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "contacts");
  ASSERT_TRUE(tui.wait_for("No contacts saved. Press [n] to add one.")) << tui.last();
  auto add = ask({{"type", "address_book_add"}, {"request_id", "00000000-0000-4000-8000-00000000c003"},
                  {"name", "Carol"}, {"address", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"}});
  ASSERT_TRUE(tui.wait_for("1 pending request", 60s)) << tui.last();
  run_palette(tui, "requests");
  ASSERT_TRUE(tui.wait_for("Status:      PENDING", 30s)) << tui.last();
  let_request_stand(tui);
  tui.keys("y");
  ASSERT_EQ(add.wait_for(60s), std::future_status::ready) << tui.screen();
  run_palette(tui, "contacts");
  EXPECT_TRUE(tui.wait_for("Carol", 30s)) << tui.last();
  EXPECT_NE(tui.last().find("7xKXtg2C"), std::string::npos) << tui.last();
}

}  // namespace
}  // namespace zazu_tui_e2e
