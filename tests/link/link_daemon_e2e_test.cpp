// The agent link against the real daemon and the local Solana runtime: MCP
// tool calls made with the official SDK over both transports, and one-shot
// `zazu link` commands; requests without a key approved through the client
// socket, requests under a key run at once and land on the runtime.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "daemon_harness.hpp"
#include "peers.hpp"
#include "services.hpp"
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
  // Approves (or denies) the next agent request the daemon announces, after
  // checking its action.
  void decide_next(const std::string& action, const std::string& decision) {
    for (;;) {
      auto line = events->read_line();
      if (!line) throw std::runtime_error("event connection closed: " + daemon->log());
      auto e = json::parse(*line);
      if (e.value("event", "") != "request_received") continue;
      EXPECT_EQ(e["data"]["action"], action);
      ok(decision, {{"request_id", e["data"]["request_id"]}});
      return;
    }
  }
  void approve_next(const std::string& action) { decide_next(action, "ApproveRequest"); }
  void deny_next(const std::string& action) { decide_next(action, "DenyRequest"); }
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

// Denied by the human, or refused by the daemon: the tool's answer is an
// error (`isError`), over both transports; what was asked for and done is not.
TEST_F(LinkDaemonTest, ARefusalIsTheToolsErrorOverBothTransports) {
  create("main");
  for (const std::string mode : {"stdio", "http"}) {
    SCOPED_TRACE(mode);
    auto answer = std::async(std::launch::async, [&] {
      return mcp(mode, json::array({{{"name", "wallet_list"}, {"arguments", json::object()}},
                                    {{"name", "wallet_balance"}, {"arguments", {{"wallet", "main"}}}},
                                    {{"name", "request_slk"},
                                     {"arguments", {{"name", "k"}, {"wallet_names", {"main"}}, {"duration_secs", 60}}}}}));
    });
    approve_next("wallet_list");
    deny_next("wallet_balance");
    auto r = answer.get();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["isError"], false) << r[0];
    EXPECT_EQ(r[1], json({{"text", "ERROR: Request denied by user"}, {"isError", true}}));
    // Refused at once: a key is only made by the human.
    EXPECT_EQ(r[2]["isError"], true) << r[2];
    EXPECT_TRUE(r[2]["text"].get<std::string>().starts_with("ERROR: SLK creation requires human approval")) << r[2];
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
  EXPECT_EQ(r[0]["isError"], false);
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
  // A refusal is the tool's error.
  EXPECT_EQ(r[0]["isError"], true);
  EXPECT_EQ(rpc.balance(to), before + 1'500'000'000ull);
}

// Swaps asked for with symbols, as the help of the one-shot command and of
// the MCP tool offers: "SOL", a symbol of the token table (USDC) and one of
// the verified token list are sent as their mints, as the terminal's swap
// form sends them, and the swap lands; a symbol that names no token is
// refused before anything is sent.
struct LinkSwapTest : LinkDaemonTest {
  static constexpr const char* kWrappedSol = "So11111111111111111111111111111111111111112";
  static constexpr const char* kUsdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  zazu_peers::RpcServer rpc;
  std::unique_ptr<zazu_peers::SwapServices> services;
  json w;
  std::string listed_mint;
  void SetUp() override {
    ASSERT_TRUE(zazu_peers::installed()) << zazu_peers::kNotInstalled;
    rpc.call("zazuTest_createMint", json::array({{{"address", kWrappedSol}, {"decimals", 9}}}));
    rpc.call("zazuTest_createMint", json::array({{{"address", kUsdc}, {"decimals", 6}}}));
    listed_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 3}}})).get<std::string>();
    services = std::make_unique<zazu_peers::SwapServices>(rpc.url());
    env.extra = {{"ZAZU_JUPITER_URL", services->url() + "/jup"}, {"ZAZU_RAYDIUM_URL", services->url() + "/ray"}};
    start(true);
    if (HasFatalFailure()) return;
    w = create("main");
    ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", rpc.url()}});
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", ""}});
    rpc.airdrop(w["address"], 5'000'000'000ull);
  }
  // The one-shot swap, the token list at the stand-in.
  zazu_e2e::Run swap(const std::string& token, const std::string& in, const std::string& out, const std::string& amount) {
    return one_shot({"link", "wallet", "swap", "--slk", token, "main", in, out, amount},
                    {{"ZAZU_TOKEN_LIST_URL", services->url()}});
  }
  std::uint64_t held(const std::string& mint) {
    const std::string ata = zazu_peers::crosscheck(json::array({{{"op", "ata"},
                                                                  {"wallet", w["address"]},
                                                                  {"mint", mint},
                                                                  {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}}}))[0];
    return rpc.token_amount(ata);
  }
};

TEST_F(LinkSwapTest, SymbolsAreSentAsTheirMints) {
  auto k = key({{"wallet_ids", json::array({w["id"]})}, {"can_swap", true}, {"total_amount", "1"}});
  const std::string token = k["token"];
  // The verified list names a token the table does not.
  services->script({{"path", "/tokens"}, {"status", 200},
                    {"body", json::array({{{"address", listed_mint}, {"symbol", "ZAZU"}}}).dump()}, {"count", 100}});

  auto r = swap(token, "SOL", "USDC", "0.05");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Swap successful!")) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string("Swapped: 0.05 ") + kWrappedSol + " -> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kUsdc), std::string::npos) << r.out;
  EXPECT_EQ(held(kUsdc), 100'000'000u);  // the stand-in pays 2 raw units of output per raw unit of input

  r = swap(token, "sol", "zazu", "0.01");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(listed_mint), std::string::npos) << r.out << r.err;
  EXPECT_EQ(held(listed_mint), 20'000'000u);

  // Over MCP: the same words, the same mints.
  auto m = mcp("stdio", json::array({{{"name", "wallet_swap"},
                                      {"arguments", {{"wallet", "main"}, {"input_mint", "SOL"}, {"output_mint", "USDC"},
                                                     {"amount", "0.02"}, {"slk", token}}}}}));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["isError"], false) << m[0];
  EXPECT_TRUE(m[0]["text"].get<std::string>().starts_with("Swap successful!")) << m[0];
  EXPECT_EQ(held(kUsdc), 140'000'000u);

  // A symbol nobody lists: refused here, nothing sent, nothing charged.
  const json used = ok("SlkList");
  r = swap(token, "SOL", "NOPE", "0.01");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: unknown symbol or mint: NOPE\n");
  EXPECT_EQ(ok("SlkList"), used);
}

}  // namespace
