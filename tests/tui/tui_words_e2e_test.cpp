// What the real `zazu tui` says, in tmux at 200x50 and 80x24, against the
// real daemon and the local Solana runtime: a request's row names what the
// request carries (never words cut from its description), each event is
// written to the user log once however many terminals are open, and the
// words are plain (a refusal said once, a price service's failure, the key
// wizard's native coin, the host of an endpoint that does not answer).
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "../common/line_client.hpp"
#include "../common/request_ids.hpp"
#include "peers.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

constexpr const char* kBob = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";

struct Sizes {
  std::uint16_t cols, rows;
};
constexpr Sizes kSizes[] = {{200, 50}, {80, 24}};

std::string size_name(const Sizes& s) { return std::to_string(s.cols) + "x" + std::to_string(s.rows); }

struct Words : WithDaemon {
  zazu_peers::RpcServer rpc;
  std::string id, addr;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    WithDaemon::SetUp();
    if (HasFatalFailure()) return;
    auto w = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    id = w["id"];
    addr = w["address"];
    ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
    rpc.airdrop(addr, 3'000'000'000ull);
  }

  // The user log's lines whose message starts with `start`.
  std::vector<json> logged(const std::string& start) const {
    std::vector<json> out;
    std::istringstream in(zazu_e2e::read_file(env.log_file()));
    std::string line;
    while (std::getline(in, line)) {
      auto r = json::parse(line, nullptr, false);
      if (r.is_object() && r.value("message", "").starts_with(start)) out.push_back(std::move(r));
    }
    return out;
  }
};

// The row of the screen that holds `what`, or "".
std::string line_with(const std::string& screen, const std::string& what) {
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line))
    if (line.find(what) != std::string::npos) return line;
  return "";
}

// An agent's token send to a recipient without an account of the token (its
// description ends with the rent of the account it opens) and its SOL send:
// each row names the amount, the token and the recipient, at both sizes; at
// 80 columns the recipient is still there.
TEST_F(Words, ARequestRowNamesWhatTheRequestCarries) {
  const std::string mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", addr}, {"amount", 10'000'000}}}));
  const std::string token_id = zazu_test::rid("token-send"), sol_id = zazu_test::rid("sol-send");
  auto token = zazu_e2e::agent_ask(daemon->agent_socket(), {{"type", "wallet_token_send"}, {"request_id", token_id},
                                                             {"wallet_name", "alpha"}, {"mint", mint},
                                                             {"recipient", kBob}, {"amount", "2.5"}});
  const std::string short_mint = mint.substr(0, 4) + "..." + mint.substr(mint.size() - 4);
  auto sol = zazu_e2e::agent_ask(daemon->agent_socket(), {{"type", "wallet_send"}, {"request_id", sol_id},
                                                          {"wallet_name", "alpha"}, {"recipient", kBob},
                                                          {"amount", "0.5"}});
  // Both wait for the human; the token send's description names the rent.
  for (int i = 0; i < 600; ++i) {
    const json rows = ok("ListRequests");
    if (rows.size() == 2) break;
    std::this_thread::sleep_for(100ms);
  }
  const json rows = ok("ListRequests");
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  for (const auto& r : rows)
    if (r["id"] == token_id)
      ASSERT_NE(r["description"].get<std::string>().find("rent to open the recipient's account of this token"),
                std::string::npos)
          << r.dump();

  for (const Sizes s : kSizes) {
    SCOPED_TRACE(size_name(s));
    Tui tui(env, {}, s.cols, s.rows);
    ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
    run_palette(tui, "requests");
    ASSERT_TRUE(tui.wait_for("┌ Requests (", 30s)) << tui.last();
    ASSERT_TRUE(tui.wait_for("2.5 " + short_mint + "  -> 9WzDXw...AWWM")) << tui.last();
    ASSERT_TRUE(tui.wait_for("0.5 SOL  -> 9WzDXw...AWWM")) << tui.last();
    const std::string screen = tui.last();
    EXPECT_EQ(screen.find("-> open t"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("9WzDXw... SOL"), std::string::npos) << screen;
    if (s.cols >= 200) {
      EXPECT_NE(line_with(screen, "wallet_token_send").find("\"alpha\"  2.5 " + short_mint + "  -> 9WzDXw...AWWM  "),
                std::string::npos)
          << screen;
      EXPECT_NE(line_with(screen, " wallet_send ").find("\"alpha\"  0.5 SOL  -> 9WzDXw...AWWM  "), std::string::npos)
          << screen;
    }
  }
  ok("DenyRequest", {{"request_id", token_id}});
  ok("DenyRequest", {{"request_id", sol_id}});
  ASSERT_EQ(token.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(sol.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(token.get()["message"], "Request denied by user");
  EXPECT_EQ(sol.get()["message"], "Request denied by user");
}

// Opens the Logs screen and waits until it shows `text`.
bool log_view_shows(const Tui& tui, const std::string& text, std::chrono::milliseconds limit = 60s) {
  run_palette(tui, "logs");
  return tui.wait_for(text, limit);
}

// Two terminals open (200x50 and 80x24); a send made in the first: the
// daemon writes the balance it read after the send, once, and both show it.
// Neither terminal writes a read it made on its own (its first reads of the
// wallet, the one after a wallet changed elsewhere: every open terminal
// makes those), though each shows it in its log view; the refresh a human
// asks for is written by that human's terminal.
TEST_F(Words, EachEventIsWrittenOnce) {
  Tui a(env, {}, kSizes[0].cols, kSizes[0].rows);
  Tui b(env, {}, kSizes[1].cols, kSizes[1].rows);
  for (const Tui* t : {&a, &b}) {
    ASSERT_TRUE(t->wait_for("Socket: connected")) << t->last() << t->stderr_text();
    run_palette(*t, "wallets");
    ASSERT_TRUE(t->wait_for("3.000000000 SOL", 60s)) << t->last();
  }
  // The send, from the first.
  const std::uint64_t bob = rpc.balance(kBob);
  run_palette(a, "send funds");
  ASSERT_TRUE(a.wait_for("Transfer Funds")) << a.last();
  a.text(kBob);
  a.keys("Tab");
  a.text("0.1");
  a.keys("Enter");
  ASSERT_TRUE(a.wait_for("Confirm Transfer")) << a.last();
  a.keys("y");
  for (int i = 0; i < 600 && rpc.balance(kBob) == bob; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(rpc.balance(kBob), bob + 100'000'000u);
  const std::string after = "2899995000 lamports";
  for (const Tui* t : {&a, &b}) {
    run_palette(*t, "wallets");
    EXPECT_TRUE(t->wait_for("2.899995000 SOL", 60s)) << t->last();
  }
  const auto lines_of = [&](const std::string& figure) {
    std::size_t n = 0;
    for (const auto& l : logged("Balance refreshed on "))
      n += l["message"].get<std::string>().find(figure) != std::string::npos;
    return n;
  };
  // The daemon's line.
  for (int i = 0; i < 600 && lines_of(after) < 1; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(lines_of(after), 1u) << zazu_e2e::read_file(env.log_file());
  // The human of the second asks for the balance: that read is its own line.
  b.keys("b");
  for (int i = 0; i < 600 && lines_of(after) < 2; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lines_of(after), 2u) << zazu_e2e::read_file(env.log_file());
  EXPECT_EQ(lines_of("3000000000 lamports"), 0u) << zazu_e2e::read_file(env.log_file());

  // Another front end sends while the endpoint's balance reads fail: the
  // daemon writes that it could not read the balance after the send, naming
  // the endpoint, once; each terminal, told that its figure is no longer
  // current, reads the wallet again on its own, shows that it could not,
  // and writes nothing.
  rpc.call("zazuTest_inject", json::array({{{"method", "getBalance"}, {"kind", "http503"}, {"count", 100000}}}));
  ok("UnlockWallet", {{"wallet_id", id}, {"password", ""}});
  ok("WalletSend", {{"wallet_id", id}, {"recipient", kBob}, {"amount", "0.2"}});
  for (const Tui* t : {&a, &b}) EXPECT_TRUE(log_view_shows(*t, "Balance refresh failed")) << t->last();
  const std::string host = rpc.url().substr(rpc.url().find("://") + 3);
  const auto not_read = logged("Balance not refreshed on ");
  ASSERT_EQ(not_read.size(), 1u) << zazu_e2e::read_file(env.log_file());
  EXPECT_NE(not_read[0]["message"].get<std::string>().find(": the network could not be reached at " + host +
                                                             "; stored figure 2899995000 lamports"),
            std::string::npos)
      << not_read[0].dump();
  EXPECT_TRUE(logged("Balance refresh failed").empty()) << zazu_e2e::read_file(env.log_file());
  EXPECT_EQ(lines_of(after), 2u) << zazu_e2e::read_file(env.log_file());
}

// Moves the Wallets screen's cursor onto the wallet named.
bool select_wallet(const Tui& tui, const std::string& name) {
  const auto on = [&] { return line_with(tui.screen(), " " + name + " ").find("> " + name) != std::string::npos; };
  for (const char* key : {"Down", "Up"}) {
    for (int i = 0; i < 6 && !on(); ++i) {
      tui.keys(key);
      std::this_thread::sleep_for(150ms);
    }
  }
  return on();
}

// A TCP port that accepts connections and never answers.
struct SilentPort {
  int fd = -1, port = 0;
  SilentPort() { fd = zazu_test::bind_loopback(port, 64); }
  ~SilentPort() {
    if (fd >= 0) ::close(fd);
  }
};

// Plain words, at both sizes: a refused password is said once, in the
// daemon's words; the price service's failure is said once, without an
// "RPC error"; the key wizard's native coin is "Solana (native)"; and a
// refresh of a wallet whose endpoint accepts and never answers names that
// endpoint's host.
TEST_F(Words, PlainWords) {
  SilentPort silent;
  ASSERT_GE(silent.fd, 0);
  const std::string host = "127.0.0.1:" + std::to_string(silent.port);
  auto locked = ok("WalletCreate", {{"name", "locked"}, {"password", "secret"}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", locked["id"]}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
  rpc.airdrop(locked["address"], 1'000'000'000ull);
  auto mute = ok("WalletCreate", {{"name", "mute"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", mute["id"]}, {"custom_rpc_url", "http://" + host}, {"auto_refresh_secs", 0}});

  for (const Sizes s : kSizes) {
    SCOPED_TRACE(size_name(s));
    Tui tui(env, {}, s.cols, s.rows);
    ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();

    // A wrong password.
    run_palette(tui, "wallets");
    ASSERT_TRUE(tui.wait_for("locked")) << tui.last();
    ASSERT_TRUE(select_wallet(tui, "locked")) << tui.screen();
    run_palette(tui, "send funds");
    ASSERT_TRUE(tui.wait_for("From: locked")) << tui.last();
    tui.text(kBob);
    tui.keys("Tab");
    tui.text("0.01");
    tui.keys("Enter");
    ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
    tui.keys("y");
    ASSERT_TRUE(tui.wait_for("Enter Wallet Password")) << tui.last();
    tui.text("wrong");
    tui.keys("Enter");
    ASSERT_TRUE(tui.wait_for("Wrong password")) << tui.last();
    EXPECT_EQ(tui.last().find("Wrong password: Wrong"), std::string::npos) << tui.last();
    const auto in_dialog = [&] {
      const std::string now = tui.screen();
      for (const char* title : {"Enter Wallet Password", "Confirm Transfer", "Transfer Funds"})
        if (now.find(title) != std::string::npos) return true;
      return false;
    };
    for (int i = 0; i < 6 && in_dialog(); ++i) {
      tui.keys("Escape");
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_FALSE(in_dialog()) << tui.screen();

    // The endpoint that answers nothing, refreshed: its host is named.
    run_palette(tui, "wallets");
    ASSERT_TRUE(tui.wait_for("mute")) << tui.last();
    ASSERT_TRUE(select_wallet(tui, "mute")) << tui.screen();
    tui.keys("b");
    // (At 80 columns the status line takes the rows its words need.)
    ASSERT_TRUE(tui.wait_for(host, 120s)) << tui.last();
    EXPECT_NE(tui.last().find("Refresh failed: the network could not"), std::string::npos) << tui.last();
    if (s.cols >= 200)
      EXPECT_NE(tui.last().find("Refresh failed: the network could not be reached at " + host +
                                " and the balance was never read on it"),
                std::string::npos)
          << tui.last();

    // The key wizard's native coin.
    run_palette(tui, "keys");
    ASSERT_TRUE(tui.wait_for("SLK")) << tui.last();
    ASSERT_NO_FATAL_FAILURE(key_wizard_to_token_picker(tui, "words"));
    ASSERT_TRUE(tui.wait_for("Select a token:")) << tui.last();
    ASSERT_TRUE(tui.wait_for("SOL     Solana (native)")) << tui.last();
    EXPECT_EQ(tui.last().find("(native) (native)"), std::string::npos) << tui.last();
    tui.keys("Escape");
    tui.keys("Escape");
  }
  // The user log: the asked refresh names the host; the price service's
  // failure (no service at the address the terminals are given) is said
  // once, with its cause.
  const auto failed = logged("Balance refresh failed: ");
  ASSERT_FALSE(failed.empty()) << zazu_e2e::read_file(env.log_file());
  EXPECT_EQ(failed.front()["message"],
            "Balance refresh failed: the network could not be reached at " + host +
                " and the balance was never read on it");
  const auto price = logged("Price fetch failed: ");
  ASSERT_FALSE(price.empty()) << zazu_e2e::read_file(env.log_file());
  for (const auto& l : price) {
    const std::string m = l["message"];
    EXPECT_TRUE(m.starts_with("Price fetch failed: connection error: ")) << m;
    EXPECT_EQ(m.find("RPC error"), std::string::npos) << m;
    EXPECT_EQ(m.find("Price fetch failed: ", 1), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace zazu_tui_e2e
