// Two terminals (the real `zazu tui`, each in a tmux of its own) against one
// real daemon: what is changed in one, or by another front end, is shown in
// the other without a key pressed there. A key revoked and then deleted; a
// wallet renamed, made and deleted; a contact added while the terminal was
// too far behind to get its event.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "../common/key_params.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

// Longer than any wait for an event, shorter than anything the terminal
// reads again on its own.
constexpr auto kFollowed = std::chrono::seconds(15);

struct TwoTerminals : WithDaemon {
  // A terminal connected to the daemon, on the screen `screen` names.
  std::unique_ptr<Tui> open(const std::string& screen, const std::string& shows) {
    auto tui = std::make_unique<Tui>(env, std::vector<std::pair<std::string, std::optional<std::string>>>{}, 140, 40);
    EXPECT_TRUE(tui->wait_for("Socket: connected")) << tui->last() << tui->stderr_text();
    run_palette(*tui, screen);
    EXPECT_TRUE(tui->wait_for(shows)) << tui->last();
    return tui;
  }
};

TEST_F(TwoTerminals, AKeyRevokedOrDeletedInOneIsShownSoInTheOther) {
  ok("SlkCreate", zazu_test::key_params({{"name", "shared-key"}}));
  auto watching = open("keys", "shared-key");
  auto acting = open("keys", "shared-key");
  for (auto* t : {watching.get(), acting.get()}) {
    t->keys("Enter");
    ASSERT_TRUE(t->wait_for("Status: ACTIVE")) << t->last();
  }

  acting->keys("r");
  ASSERT_TRUE(acting->wait_for("Status: REVOKED")) << acting->last();
  EXPECT_TRUE(watching->wait_for("Status: REVOKED", kFollowed)) << watching->last();

  acting->keys("d");
  ASSERT_TRUE(acting->wait_for("Delete SLK: shared-key")) << acting->last();
  acting->keys("y");
  ASSERT_TRUE(acting->wait_for("Keys (0)")) << acting->last();
  EXPECT_TRUE(watching->wait_for("SLK not found", kFollowed)) << watching->last();

  // A key made elsewhere (the browser, say) is listed at once.
  watching->keys("Escape");
  ASSERT_TRUE(watching->wait_for("Keys (0)")) << watching->last();
  ok("SlkCreate", zazu_test::key_params({{"name", "made-elsewhere"}}));
  EXPECT_TRUE(watching->wait_for("made-elsewhere", kFollowed)) << watching->last();
}

TEST_F(TwoTerminals, AWalletRenamedMadeOrDeletedInOneIsShownSoInTheOther) {
  const json alpha = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
  auto watching = open("wallets", "alpha");
  auto acting = open("wallets", "alpha");

  acting->keys("m");
  ASSERT_TRUE(acting->wait_for("Rename Wallet")) << acting->last();
  acting->keys("C-u");
  acting->text("omega");
  acting->keys("Enter");
  ASSERT_TRUE(acting->wait_for("Wallet renamed to: omega")) << acting->last();
  EXPECT_TRUE(watching->wait_for("omega", kFollowed)) << watching->last();
  EXPECT_TRUE(watching->wait_gone("alpha", kFollowed)) << watching->last();

  // Made and deleted elsewhere (the browser, say).
  const json beta = ok("WalletCreate", {{"name", "beta"}, {"password", nullptr}, {"network", "sol"}});
  EXPECT_TRUE(watching->wait_for("beta", kFollowed)) << watching->last();
  ok("WalletDelete", {{"wallet_id", beta["id"]}});
  EXPECT_TRUE(watching->wait_gone("beta", kFollowed)) << watching->last();
}

// Runs `actions` as commands on a connection of their own, a hundred at a
// time, and reads their answers.
void run_all(const fs::path& socket, const std::vector<json>& actions) {
  zazu_test::LineClient c(socket);
  for (std::size_t from = 0; from < actions.size(); from += 100) {
    const std::size_t to = std::min(actions.size(), from + 100);
    std::string lines;
    for (std::size_t i = from; i < to; ++i) lines += json{{"id", std::to_string(i)}, {"action", actions[i]}}.dump() + "\n";
    c.send_raw(lines);
    for (std::size_t answered = from; answered < to;) {
      const auto line = c.read_line();
      ASSERT_TRUE(line) << "the command connection closed";
      if (json::parse(*line).contains("id")) ++answered;
    }
  }
}

// A terminal that fell behind a burst of events (stopped while they came,
// more than the daemon keeps for it) is told it lost some and reads what it
// shows again: a contact added in the middle of the burst, whose own event
// it never got, is listed.
TEST_F(TwoTerminals, ATerminalThatFellBehindReadsWhatItShowsAgain) {
  const json w = ok("WalletCreate", {{"name", "pinned"}, {"password", nullptr}, {"network", "sol"}});
  auto tui = open("contacts", "Contacts");
  const pid_t pid = tui->pid();
  ASSERT_GT(pid, 0);
  const json pin = {{"type", "WalletPin"}, {"params", {{"wallet_id", w["id"]}, {"pinned", true}}}};
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  std::vector<json> burst(1000, pin);
  burst.push_back({{"type", "AddressBookAdd"},
                   {"params", {{"name", "Added unseen"}, {"address", "11111111111111111111111111111112"},
                               {"network", "solana"}, {"memo", nullptr}}}});
  burst.insert(burst.end(), 1000, pin);
  run_all(daemon->socket(), burst);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(tui->wait_for("Added unseen", kFollowed)) << tui->last();
}

}  // namespace
}  // namespace zazu_tui_e2e
