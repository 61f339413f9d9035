// The agent link against the real daemon and the local Solana runtime: MCP
// tool calls made with the official SDK over both transports, and one-shot
// `zazu link` commands; requests without a key approved through the client
// socket, requests under a key run at once and land on the runtime.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "daemon_harness.hpp"
#include "peers.hpp"
#include "shell.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;

namespace {

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

struct LinkDaemonTest : DaemonTest {
  void SetUp() override {
    ASSERT_TRUE(zazu_peers::installed()) << zazu_peers::kNotInstalled;
    start(true);
  }
  fs::path agent_socket() const { return env.socket_dir / "link.sock"; }

  json create(const std::string& name) {
    return ok("WalletCreate", {{"name", name}, {"password", nullptr}, {"network", "sol"}});
  }
  // Approves the next agent request the daemon announces, after checking
  // its action.
  void approve_next(const std::string& action) {
    for (;;) {
      auto line = events->read_line();
      if (!line) throw std::runtime_error("event connection closed: " + daemon->log());
      auto e = json::parse(*line);
      if (e.value("event", "") != "request_received") continue;
      EXPECT_EQ(e["data"]["action"], action);
      ok("ApproveRequest", {{"request_id", e["data"]["request_id"]}});
      return;
    }
  }
  // Tool calls through the official MCP SDK, one after the other; their
  // texts and error flags.
  json mcp(const std::string& mode, const json& calls) {
    auto [status, out] = zazu_link_test::shell("node " + zazu_peers::peers_dir() + "/mcp-link-call.mjs " +
                                               zazu_binary() + " " + quoted(agent_socket().string()) + " " + mode +
                                               " " + quoted(calls.dump()));
    if (status != 0) throw std::runtime_error("mcp-link-call.mjs: " + out);
    return json::parse(out);
  }
  zazu_e2e::Run one_shot(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> vars = {}) {
    vars.emplace_back("ZAZU_SOCKET_PATH", agent_socket().string());
    return run_zazu(std::move(args), vars, std::chrono::seconds(120));
  }
  json key(const json& params) { return ok("SlkCreate", key_params(params)); }
};

// Agents see a wallet by its short id, the first four characters of its id.
std::string short_id(const json& w) { return w["id"].get<std::string>().substr(0, 4); }

std::string listed(const json& w) {
  return "Found 1 wallet(s):\n\n- [" + short_id(w) + "] main (Solana):\n  Address: " +
         w["address"].get<std::string>() + "\n  Balance: ";
}

TEST_F(LinkDaemonTest, AToolCallWaitsForTheHumanOverBothTransports) {
  auto w = create("main");
  for (const std::string mode : {"stdio", "http"}) {
    SCOPED_TRACE(mode);
    auto answer = std::async(std::launch::async, [&] { return mcp(mode, json::array({{{"name", "wallet_list"}, {"arguments", json::object()}}})); });
    approve_next("wallet_list");
    auto r = answer.get();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0]["isError"]);
    EXPECT_TRUE(r[0]["text"].get<std::string>().starts_with(listed(w))) << r[0]["text"];
  }
}

TEST_F(LinkDaemonTest, AOneShotCommandWaitsForTheHuman) {
  auto w = create("main");
  auto run = std::async(std::launch::async, [&] { return one_shot({"link", "wallet", "list"}); });
  approve_next("wallet_list");
  auto r = run.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Found 1 wallet(s):\n\n  [" + short_id(w) + "] main (Solana)\n  Address: " +
                            w["address"].get<std::string>() + "\n  Balance: ")) << r.out;
  EXPECT_EQ(r.err, "");
}

struct LinkKeyTest : LinkDaemonTest {
  zazu_peers::RpcServer rpc;
  json main_w, friend_w;
  void SetUp() override {
    LinkDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    main_w = create("main");
    friend_w = create("friend");
    for (auto* w : {&main_w, &friend_w}) ok("WalletUpdateSettings", {{"wallet_id", (*w)["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(main_w["address"], 10'000'000'000ull);
    ok("UnlockWallet", {{"wallet_id", main_w["id"]}, {"password", ""}});
  }
};

TEST_F(LinkKeyTest, SendsUnderAKeyLandAndRefusalsAreShown) {
  auto k = key({{"wallet_ids", json::array({main_w["id"]})}, {"can_send", true}, {"max_amount_per_tx", "1"},
                {"total_amount", "3"}});
  const std::string token = k["token"];
  const std::string to = friend_w["address"];
  const auto before = rpc.balance(to);

  // Over MCP (both transports): no approval, the transfer lands.
  auto r = mcp("stdio", json::array({{{"name", "wallet_send"},
                                      {"arguments", {{"wallet", "main"}, {"recipient", to}, {"amount", "0.5"}, {"slk", token}}}}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(std::regex_match(r[0]["text"].get<std::string>(),
                               std::regex("Transaction successful!\nSignature: [1-9A-HJ-NP-Za-km-z]{64,88}")))
      << r[0]["text"];
  EXPECT_EQ(rpc.balance(to), before + 500'000'000ull);
  r = mcp("http", json::array({{{"name", "wallet_send"},
                                {"arguments", {{"wallet", "main"}, {"recipient", to}, {"amount", "0.25"}, {"slk", token}}}}}));
  EXPECT_TRUE(r[0]["text"].get<std::string>().starts_with("Transaction successful!\nSignature: ")) << r[0]["text"];
  EXPECT_EQ(rpc.balance(to), before + 750'000'000ull);

  // One-shot, the token from the environment.
  auto one = one_shot({"link", "wallet", "send", "main", to, "0.75"}, {{"ZAZU_SLK", token}});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(std::regex_match(one.out, std::regex("Transaction successful!\nSignature: [1-9A-HJ-NP-Za-km-z]{64,88}\n")))
      << one.out;
  EXPECT_EQ(rpc.balance(to), before + 1'500'000'000ull);

  // Over the per-transaction limit: refused, nothing moves.
  one = one_shot({"link", "wallet", "send", "--slk", token, "main", to, "1.5"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, "");
  EXPECT_TRUE(one.err.starts_with("SLK ERROR: ")) << one.err;
  r = mcp("stdio", json::array({{{"name", "wallet_send"},
                                 {"arguments", {{"wallet", "main"}, {"recipient", to}, {"amount", "1.5"}, {"slk", token}}}}}));
  EXPECT_EQ(r[0]["text"], one.err.substr(0, one.err.size() - 1));
  EXPECT_EQ(rpc.balance(to), before + 1'500'000'000ull);
}

}  // namespace
