// What the real `zazu tui` says, in tmux at 200x50 and 80x24, against the
// real daemon and the local Solana runtime: a request's row names what the
// request carries (never words cut from its description).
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

}  // namespace
}  // namespace zazu_tui_e2e
