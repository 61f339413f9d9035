// The network a wallet is on, in the real `zazu tui` in tmux at 200x50 and
// 80x24, against the real daemon and local runtimes standing in for devnet,
// testnet and mainnet behind one URL whose backend the test switches.
//
// A transfer review names the network it was made on, and closes when its
// wallet's network changes: the backend behind its URL switched to mainnet
// while the daemon runs, or the wallet moved to a testnet endpoint from
// another front end. In its place a notice says that nothing was sent and
// takes the keys typed on for the review (a y, an Enter and a y, which on
// the form beneath would review it again on the new network and confirm):
// they send nothing, on any network. The wallet's label then names the network
// its endpoint serves, and that it was set for another cluster. A swap's
// review (its quote asked of the aggregator stand-ins, which build on the
// runtime the URL points at) names its network and closes alike: nothing is
// swapped on either network.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "peers.hpp"
#include "rpc_switch.hpp"
#include "services.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

constexpr const char* kPayee = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
constexpr const char* kTestnetGenesis = "4uhcVJyU9pJkvQyS88uRDiswHXSCkY3zQawwpjk2NsNY";

struct NetworkMoves : ::testing::Test {
  Env env;
  zazu_peers::RpcServer devnet;
  zazu_peers::RpcServer mainnet{zazu_peers::kMainnetGenesis};
  zazu_peers::RpcServer testnet{kTestnetGenesis};
  zazu_peers::RpcSwitch url{devnet.url()};
  std::optional<zazu_e2e::DaemonProcess> daemon;
  std::string id, addr;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    start({});
  }
  // The daemon (with `extra` variables), and the wallet on the URL, funded
  // on every runtime.
  void start(std::vector<std::pair<std::string, std::string>> extra) {
    require_tmux();
    auto denv = env.daemon_env();
    // The daemon reads every endpoint's network again every 200 ms.
    denv.extra = {{"ZAZU_NETWORK_READ_MS", "200"}};
    for (auto& v : extra) denv.extra.push_back(std::move(v));
    daemon.emplace(denv);
    ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
    auto w = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    id = w["id"];
    addr = w["address"];
    ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "devnet"}, {"custom_rpc_url", url.url()}});
    for (auto* rpc : {&devnet, &mainnet, &testnet}) rpc->airdrop(addr, 3'000'000'000ull);
  }
  json ok(const std::string& type, json params = nullptr) {
    return zazu_e2e::daemon_ok(daemon->socket(), type, std::move(params));
  }
  std::uint64_t sent_to_bob() const { return devnet.balance(kPayee) + mainnet.balance(kPayee) + testnet.balance(kPayee); }
};

TEST_F(NetworkMoves, AReviewWhoseWalletChangesNetworkClosesAndSendsNothing) {
  struct Move {
    const char* what;
    std::function<void(NetworkMoves&)> move;
    std::string now;    // the network named after it
    std::string label;  // the wallet's label after it
  };
  const Move moves[] = {
      {"the URL's backend switched to mainnet", [](NetworkMoves& t) { t.url.point_at(t.mainnet.url()); },
       "mainnet (its endpoint was set for devnet)", "MAINNET (custom RPC, set for DEVNET)"},
      {"moved to a testnet endpoint elsewhere",
       [](NetworkMoves& t) {
         t.ok("WalletUpdateSettings", {{"wallet_id", t.id}, {"cluster", "testnet"}, {"custom_rpc_url", t.testnet.url()}});
       },
       "testnet", "TESTNET (custom RPC)"},
  };
  const std::pair<int, int> sizes[] = {{200, 50}, {80, 24}};
  for (const auto& [cols, rows] : sizes) {
    for (const auto& m : moves) {
      SCOPED_TRACE(std::string(m.what) + " at " + std::to_string(cols) + "x" + std::to_string(rows));
      url.point_at(devnet.url());
      ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "devnet"}, {"custom_rpc_url", url.url()}});
      Tui tui(env, {}, cols, rows);
      ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
      run_palette(tui, "send funds");
      ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
      tui.text(kPayee);
      tui.keys("Tab");
      tui.text("0.5");
      tui.keys("Enter");
      ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
      ASSERT_TRUE(tui.wait_for("Network: devnet")) << tui.last();

      m.move(*this);
      ASSERT_TRUE(tui.wait_gone("Confirm Transfer")) << tui.last();
      // Keys typed on for the review: its confirmation, then an Enter (on
      // the form beneath, a new review of it, on the new network) and its
      // confirmation. The notice left in the review's place takes them.
      tui.keys("y Enter y");
      EXPECT_TRUE(tui.wait_for("was ignored")) << tui.last();
      EXPECT_TRUE(tui.wait_for(" The network changed ")) << tui.last();
      EXPECT_EQ(tui.last().find("Network: " + m.now), std::string::npos) << tui.last();
      EXPECT_EQ(sent_to_bob(), 0u);
      // Dismissed after a pause: the form beneath, whose y is no confirmation.
      ASSERT_TRUE(tui.wait_for("[Enter/Esc] Dismiss")) << tui.last();
      tui.keys("Escape");
      ASSERT_TRUE(tui.wait_gone(" The network changed ")) << tui.last();
      ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
      tui.keys("Escape");
      ASSERT_TRUE(tui.wait_gone("Transfer Funds")) << tui.last();
      EXPECT_EQ(sent_to_bob(), 0u);
      run_palette(tui, "logs");
      ASSERT_TRUE(tui.wait_for("The wallet's network changed", 10s)) << tui.last();

      // Reviewed again, the review names the network it is on now.
      run_palette(tui, "send funds");
      ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
      tui.text(kPayee);
      tui.keys("Tab");
      tui.text("0.5");
      tui.keys("Enter");
      ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
      ASSERT_TRUE(tui.wait_for("Network: " + m.now.substr(0, 7))) << tui.last();
      tui.keys("Escape");
      ASSERT_TRUE(tui.wait_gone("Confirm Transfer")) << tui.last();
      tui.keys("Escape");
      ASSERT_TRUE(tui.wait_gone("Transfer Funds")) << tui.last();
      // The wallet's details name the network its endpoint serves.
      run_palette(tui, "wallets");
      tui.keys("Enter");
      ASSERT_TRUE(tui.wait_for("Wallet Details")) << tui.last();
      ASSERT_TRUE(tui.wait_for("Network: " + m.label.substr(0, cols == 80 ? 20 : m.label.size()))) << tui.last();
      EXPECT_EQ(sent_to_bob(), 0u);
    }
  }
}

// The same with the aggregator stand-ins, which build every swap on the
// runtime the URL points at when it is asked; SOL and USDC (the swap form's
// first destination) are minted on devnet and mainnet alike.
struct SwapNetworkMoves : NetworkMoves {
  static constexpr const char* kWrappedSol = "So11111111111111111111111111111111111111112";
  static constexpr const char* kUsdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  std::optional<zazu_peers::SwapServices> services;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    for (auto* rpc : {&devnet, &mainnet}) {
      rpc->call("zazuTest_createMint", json::array({{{"address", kWrappedSol}, {"decimals", 9}}}));
      rpc->call("zazuTest_createMint", json::array({{{"address", kUsdc}, {"decimals", 6}}}));
    }
    services.emplace(url.url());
    start({{"ZAZU_JUPITER_URL", services->url() + "/jup"}, {"ZAZU_RAYDIUM_URL", services->url() + "/ray"}});
  }
};

// The quote under review names devnet; the URL's backend switches to
// mainnet. The review closes and the notice in its place takes what was
// typed on for it: its confirmation, an Enter (on the form beneath, a new
// quote on mainnet) and a y. Nothing is swapped on either network.
TEST_F(SwapNetworkMoves, ASwapReviewWhoseWalletChangesNetworkClosesAndSwapsNothing) {
  const std::uint64_t on_devnet = devnet.balance(addr), on_mainnet = mainnet.balance(addr);
  Tui tui(env, {{"ZAZU_TOKEN_LIST_URL", services->url()}}, 200, 50);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "swap tokens");
  ASSERT_TRUE(tui.wait_for("Swap Tokens")) << tui.last();
  tui.keys("Down");  // the destination: USDC
  tui.keys("Down");  // the amount
  tui.text("0.2");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Swap Quote")) << tui.last() << daemon->log();
  ASSERT_TRUE(tui.wait_for("Network: devnet")) << tui.last();

  url.point_at(mainnet.url());
  EXPECT_TRUE(tui.wait_gone("Swap Quote")) << tui.last();
  tui.keys("y Enter y");
  EXPECT_TRUE(tui.wait_for("was ignored")) << tui.last();
  EXPECT_TRUE(tui.wait_for(" The network changed ")) << tui.last();
  EXPECT_NE(tui.last().find("swapped"), std::string::npos) << tui.last();  // "Nothing was swapped", wrapped
  EXPECT_EQ(devnet.balance(addr), on_devnet);
  EXPECT_EQ(mainnet.balance(addr), on_mainnet);
  // Dismissed after a pause: the form beneath, no quote on it.
  ASSERT_TRUE(tui.wait_for("[Enter/Esc] Dismiss")) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone(" The network changed ")) << tui.last();
  ASSERT_TRUE(tui.wait_for("Swap Tokens")) << tui.last();
  EXPECT_EQ(tui.last().find("Swap Quote"), std::string::npos) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("Swap Tokens")) << tui.last();
  EXPECT_EQ(devnet.balance(addr), on_devnet);
  EXPECT_EQ(mainnet.balance(addr), on_mainnet);
}

}  // namespace
}  // namespace zazu_tui_e2e
