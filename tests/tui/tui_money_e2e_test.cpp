// Moving money from the real `zazu tui` in tmux, against the real daemon,
// the local Solana runtime and the aggregator stand-ins: a SOL send to a
// contact lands exactly, "max" leaves exactly the rent reserve after the
// fee, a swap lands with at least its promised minimum, a hostile
// aggregator answer is refused and shown with the daemon's reason, and the
// wallet screen's own keys airdrop, send a token in its own decimals and
// close the empty token accounts.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "peers.hpp"
#include "services.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

constexpr const char* kWrappedSol = "So11111111111111111111111111111111111111112";
constexpr const char* kToken = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
constexpr const char* kBob = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
constexpr std::uint64_t kFee = 5'000;

struct MoneyLive : ::testing::Test {
  Env env;
  zazu_peers::RpcServer rpc;
  std::unique_ptr<zazu_peers::SwapServices> services;
  std::optional<zazu_e2e::DaemonProcess> daemon;
  std::vector<std::pair<std::string, std::optional<std::string>>> tui_env;
  std::string id, addr;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    rpc.call("zazuTest_createMint", json::array({{{"address", kWrappedSol}, {"decimals", 9}}}));
    services = std::make_unique<zazu_peers::SwapServices>(rpc.url());
    auto denv = env.daemon_env();
    denv.extra = {{"ZAZU_JUPITER_URL", services->url() + "/jup"}, {"ZAZU_RAYDIUM_URL", services->url() + "/ray"}};
    daemon.emplace(denv);
    ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
    // The terminal UI asks no aggregator itself (the daemon quotes): it is
    // given only the token list.
    tui_env = {{"ZAZU_TOKEN_LIST_URL", services->url()}};
    auto w = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    id = w["id"];
    addr = w["address"];
    ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});
    ok("AddressBookAdd", {{"name", "Bob"}, {"address", kBob}, {"network", "solana"}, {"memo", nullptr}});
    rpc.airdrop(addr, 3'000'000'000ull);
  }
  json ok(const std::string& type, json params = nullptr) {
    return zazu_e2e::daemon_ok(daemon->socket(), type, std::move(params));
  }
  // Waits until the screen no longer shows `text`.
  static bool gone(const Tui& tui, const std::string& text, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (tui.screen().find(text) != std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Waits until the Logs screen shows `text`.
  static bool logged(const Tui& tui, const std::string& text, std::chrono::milliseconds limit = 30s) {
    run_palette(tui, "logs");
    return tui.wait_for(text, limit);
  }
};

TEST_F(MoneyLive, ASendToAContactLandsExactlyAndMaxLeavesTheRentReserve) {
  Tui tui(env, tui_env, 120, 36);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  const std::uint64_t before = rpc.balance(addr);

  run_palette(tui, "send funds");
  ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
  tui.text("bo");
  ASSERT_TRUE(tui.wait_for("Bob (9WzDXw..AWWM)")) << tui.last();
  tui.keys("Tab");  // takes Bob's address, and moves on to the amount
  ASSERT_TRUE(tui.wait_for(std::string("> ") + kBob)) << tui.last();
  // Finer than SOL allows: refused in the form, nothing sent.
  tui.text("1.2500000001");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Invalid amount: 1.2500000001 (SOL has 9 decimal places)")) << tui.last();
  tui.keys("BSpace");
  tui.keys("BSpace");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
  EXPECT_NE(tui.last().find(std::string("To: ") + kBob), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Amount: 1.25000000 SOL"), std::string::npos) << tui.last();
  tui.keys("y");
  tui.keys("Enter");  // a second confirmation sends nothing more
  ASSERT_TRUE(gone(tui, "Confirm Transfer")) << tui.last();
  ASSERT_TRUE(logged(tui, "Transaction successful: ")) << tui.last();
  EXPECT_EQ(rpc.balance(kBob), 1'250'000'000u);  // exactly the amount reviewed
  EXPECT_EQ(rpc.balance(addr), before - 1'250'000'000u - kFee);

  // "max": everything but the rent reserve of an empty account and the fee.
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({0})).get<std::uint64_t>();
  const std::uint64_t left = rpc.balance(addr);
  run_palette(tui, "send funds");
  ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
  tui.text(kBob);
  ASSERT_TRUE(tui.wait_for("Bob (9WzDXw..AWWM)")) << tui.last();
  tui.keys("Tab");  // the suggestion: the same address, then the amount
  tui.text("m");
  ASSERT_TRUE(tui.wait_for("Max: ")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
  tui.keys("y");
  for (int i = 0; i < 300 && rpc.balance(kBob) == 1'250'000'000u; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rpc.balance(kBob), 1'250'000'000u + (left - rent - kFee));
  EXPECT_EQ(rpc.balance(addr), rent);
}

// A contact an older build stored under the recipient's address as its name,
// standing for another address, and one whose name holds that address: the
// address pasted and Tab pressed, as the form's hint says, stays the address
// (a suggestion never replaces it); the review shows it, and y pays it.
TEST_F(MoneyLive, APastedAddressIsPaidWhateverAContactIsNamed) {
  constexpr const char* kCarol = "GmaDrppBC7P5ARKV8g3djiwP89vz1jLK23V2GBjuAEGB";
  constexpr const char* kMallory = "oapfTk8FG2np1vSoGANkbijWiQApHZMFAytSdCoass9";
  constexpr const char* kTrent = "FMUEmtxhU46GzhKF4FW9MLJdQWiLgjiXP9TYRWSrqTpV";
  const std::string db = (env.data_dir() / "zazu.db").string();
  // Stored as the older build let it be (the daemon refuses such a name now).
  const std::string sql = std::string("INSERT INTO address_book (name, address, network, created_at) VALUES ('") + kCarol +
                          "', '" + kMallory + "', 'solana', 0)";
  ASSERT_EQ(std::system(("sqlite3 '" + db + "' \"" + sql + "\"").c_str()), 0);
  ok("AddressBookAdd", {{"name", std::string("old ") + kCarol}, {"address", kTrent}, {"network", "solana"}, {"memo", nullptr}});
  const std::uint64_t before = rpc.balance(addr);

  Tui tui(env, tui_env, 120, 36);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "send funds");
  ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
  tui.tmux(std::string("set-buffer -- ") + kCarol);
  tui.tmux("paste-buffer -p -t t");
  // The contact whose name holds the address is suggested.
  ASSERT_TRUE(tui.wait_for(std::string("old ") + std::string(kCarol).substr(0, 10))) << tui.last();
  tui.keys("Tab");
  tui.text("0.5");
  ASSERT_TRUE(tui.wait_for("0.5")) << tui.last();
  EXPECT_NE(tui.last().find(std::string("> ") + kCarol), std::string::npos) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
  EXPECT_NE(tui.last().find(std::string("To: ") + kCarol), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("Contact:"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find(kMallory), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find(kTrent), std::string::npos) << tui.last();
  tui.keys("y");
  for (int i = 0; i < 300 && rpc.balance(kCarol) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rpc.balance(kCarol), 500'000'000u) << tui.screen();
  EXPECT_EQ(rpc.balance(kMallory), 0u);
  EXPECT_EQ(rpc.balance(kTrent), 0u);
  EXPECT_EQ(rpc.balance(addr), before - 500'000'000u - kFee);
}

// The daemon goes away while a send is in flight, after the money landed:
// the screen says the outcome is not confirmed and to check the history,
// never that the transfer failed.
TEST_F(MoneyLive, ASendWhoseAnswerIsLostReadsAsNotConfirmed) {
  Tui tui(env, tui_env, 120, 36);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  // The transfer lands, but its status is never reported: the daemon waits.
  rpc.call("zazuTest_setStatusDelay", json::array({1'000'000}));
  run_palette(tui, "send funds");
  ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
  tui.text(kBob);
  ASSERT_TRUE(tui.wait_for("Bob (9WzDXw..AWWM)")) << tui.last();
  tui.keys("Tab");
  tui.text("0.2");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
  tui.keys("y");
  for (int i = 0; i < 300 && rpc.balance(kBob) == 0; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(rpc.balance(kBob), 200'000'000u);
  daemon->signal(SIGKILL);
  daemon->wait_exit();
  ASSERT_TRUE(tui.wait_for("Transfer not confirmed: Connection closed - check the history before sending again", 30s))
      << tui.last();
  EXPECT_EQ(tui.last().find("Transfer failed"), std::string::npos) << tui.last();
}

TEST_F(MoneyLive, ASwapLandsWithItsMinimumAndAHostileAnswerIsRefusedAndShown) {
  const std::string out_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 3}}})).get<std::string>();
  const std::string user_out =
      zazu_peers::crosscheck(json::array({{{"op", "ata"}, {"wallet", addr}, {"mint", out_mint}, {"program", kToken}}}))[0];
  Tui tui(env, tui_env, 120, 36);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();

  // Fills the form and asks for a quote (the daemon's, checked against the
  // other aggregator's).
  const auto ask = [&](const std::string& amount, bool jupiter) {
    run_palette(tui, "swap tokens");
    ASSERT_TRUE(tui.wait_for("Swap Tokens")) << tui.last();
    tui.keys("Down");   // the destination
    tui.keys("Left");   // "Custom..."
    tui.keys("Enter");
    tui.text(out_mint);
    tui.keys("Down");  // the amount
    tui.text(amount);
    if (jupiter) {
      tui.keys("Down");   // the platform
      tui.keys("Right");  // Jupiter first
      ASSERT_TRUE(tui.wait_for("< Jupiter >")) << tui.last();
    }
    tui.keys("Enter");
  };
  const auto quote = [&](const std::string& amount, bool jupiter) {
    ask(amount, jupiter);
    ASSERT_TRUE(tui.wait_for("Swap Quote")) << tui.last() << tui.stderr_text() << zazu_e2e::read_file(env.log_file());
  };

  // An absurd quote (1 raw unit for 0.2 SOL): the daemon checks it against
  // the other aggregator's and refuses it; the form shows why and offers no
  // quote to confirm.
  const std::uint64_t before = rpc.balance(addr);
  services->script({{"path", "/jup/quote"}, {"variant", "absurd"}, {"count", 1}});
  ask("0.2", true);
  ASSERT_TRUE(tui.wait_for("Swap refused: the Jupiter", 30s)) << tui.last();
  // The reason names the reference's figure (wrapped over the form's rows).
  EXPECT_NE(tui.last().find("Raydium"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("400000.000"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Swap Tokens"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("Swap Quote"), std::string::npos) << tui.last();
  tui.keys("y");  // nothing to confirm: the form takes it as a key of its own
  ASSERT_TRUE(tui.wait_for("Swap Tokens")) << tui.last();
  EXPECT_EQ(tui.screen().find("Swap Quote"), std::string::npos) << tui.screen();
  EXPECT_EQ(rpc.balance(addr), before);
  EXPECT_EQ(rpc.token_amount(user_out), 0u);
  tui.keys("Escape");  // out of the typed destination
  tui.keys("Escape");  // and out
  ASSERT_TRUE(gone(tui, "Swap Tokens")) << tui.last();

  // A hostile swap transaction: the daemon refuses it before signing and the
  // quote popup shows why.
  services->script({{"path", "/jup/swap"}, {"variant", "extraTransfer"}, {"amount", 9'990'000}});
  quote("0.2", true);
  tui.keys("y");
  // The reason, wrapped over the popup's rows, is named as a refusal, not as
  // a failed HTTP request.
  ASSERT_TRUE(tui.wait_for("it would send 0.009990000 SOL to", 30s)) << tui.last();
  // In the daemon's own words, no "Daemon error:" before them.
  EXPECT_NE(tui.last().find("Swap failed: Swap tx build failed: Jupiter swap transaction refused:"), std::string::npos)
      << tui.last();
  EXPECT_EQ(tui.last().find("Daemon error"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("HTTP request failed"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Price impact: 0.0012%"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Route: Stand-in Pool"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Platform: jupiter"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Platform fee: 0.2% (use API key to avoid)"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Reference: Raydium quotes 400000.000"), std::string::npos) << tui.last();
  EXPECT_EQ(rpc.balance(addr), before);
  EXPECT_EQ(rpc.token_amount(user_out), 0u);
  tui.keys("Escape");  // back to the form
  tui.keys("Escape");  // out of the typed destination
  tui.keys("Escape");  // and out
  ASSERT_TRUE(gone(tui, "Swap Tokens")) << tui.last();

  // An honest one: 0.2 SOL at 2 output units per input unit; at least the
  // promised minimum (the output less 0.5 %) arrives: all of it here.
  quote("0.2", false);
  EXPECT_NE(tui.last().find("Swap 0.2 SOL -> ~400000.000"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Min received: 398000.000"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("(slippage 0.50%)"), std::string::npos) << tui.last();
  // The figure of the other aggregator the daemon checked it against.
  EXPECT_NE(tui.last().find("Reference: Jupiter quotes 400000.000"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Price impact: 0.05%"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Route: Raydium AMM"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Platform: raydium"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("Platform fee"), std::string::npos) << tui.last();
  tui.keys("y");
  ASSERT_TRUE(gone(tui, "Swap Quote")) << tui.last();
  ASSERT_TRUE(logged(tui, "Swap: 0.2 SOL -> ")) << tui.last();
  EXPECT_EQ(rpc.token_amount(user_out), 400'000'000u);
  EXPECT_GE(rpc.token_amount(user_out), 398'000'000u);
  const std::uint64_t rent_out = rpc.balance(user_out);
  EXPECT_EQ(before - rpc.balance(addr) - rent_out, 200'000'000u + kFee);
}

// The dialogs as the wallet screen's keys open them.
TEST_F(MoneyLive, FromTheWalletScreenAnAirdropATokenSendAndEmptyAccountsClosed) {
  const auto mint = [&](int decimals) {
    return rpc.call("zazuTest_createMint", json::array({{{"decimals", decimals}}})).get<std::string>();
  };
  const auto mint_to = [&](const std::string& m, std::uint64_t amount) {
    return rpc.call("zazuTest_mintTo", json::array({{{"mint", m}, {"owner", addr}, {"amount", amount}}})).get<std::string>();
  };
  const std::string six = mint(6);
  mint_to(six, 2'500'000);  // 2.5 tokens
  const std::string empty_a = mint_to(mint(2), 0), empty_b = mint_to(mint(0), 0);
  const std::string bob_ata =
      zazu_peers::crosscheck(json::array({{{"op", "ata"}, {"wallet", kBob}, {"mint", six}, {"program", kToken}}}))[0];

  Tui tui(env, tui_env, 120, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "wallets");
  ASSERT_TRUE(tui.wait_for("alpha")) << tui.last();

  // Airdrop: one SOL by default.
  const std::uint64_t before = rpc.balance(addr);
  tui.keys("a");
  ASSERT_TRUE(tui.wait_for("Airdrop SOL (Devnet/Testnet)")) << tui.last();
  tui.keys("Enter");
  for (int i = 0; i < 300 && rpc.balance(addr) == before; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rpc.balance(addr), before + 1'000'000'000u);
  ASSERT_TRUE(gone(tui, "Airdrop SOL (Devnet/Testnet)")) << tui.last();

  // The details list the three token accounts; the 6-decimal one is picked.
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("[Tab=select]", 30s)) << tui.last();
  ASSERT_TRUE(tui.wait_for("2.5", 30s)) << tui.last();
  tui.keys("Tab");
  const std::string six_label = "> " + six.substr(0, 6);
  for (int i = 0; i < 3 && tui.screen().find(six_label) == std::string::npos; ++i) tui.keys("Down");
  ASSERT_TRUE(tui.wait_for(six_label)) << tui.last();
  tui.keys("t");
  ASSERT_TRUE(tui.wait_for("Recipient Address")) << tui.last();
  tui.text(kBob);
  tui.keys("Tab");  // the amount (a token's form suggests no contacts)
  // Finer than the token allows: refused in the form.
  tui.text("1.2345678");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("has 6 decimal places")) << tui.last();
  tui.keys("BSpace");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm Token Transfer")) << tui.last();
  EXPECT_NE(tui.last().find("1.234567"), std::string::npos) << tui.last();
  tui.keys("y");
  for (int i = 0; i < 300 && rpc.balance(bob_ata) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rpc.token_amount(bob_ata), 1'234'567u);
  ASSERT_TRUE(gone(tui, "Confirm Token Transfer")) << tui.last();

  // Both empty accounts closed; their rent comes back.
  ASSERT_GT(rpc.balance(empty_a), 0u);
  ASSERT_GT(rpc.balance(empty_b), 0u);
  ASSERT_TRUE(tui.wait_for("1.265433", 30s)) << tui.last();  // back in the details, the list read again
  tui.keys("z");
  ASSERT_TRUE(tui.wait_for("Proceed with closing empty accounts?")) << tui.last();
  tui.keys("y");
  for (int i = 0; i < 300 && (rpc.balance(empty_a) != 0 || rpc.balance(empty_b) != 0); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rpc.balance(empty_a), 0u);
  EXPECT_EQ(rpc.balance(empty_b), 0u);
}

// The screen's line of the wallet named (a word of the table), or "".
std::string row_of(const std::string& screen, const std::string& name) {
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line))
    if (line.find(" " + name + " ") != std::string::npos) return line;
  return "";
}

// Watches the screen until `done` holds; false (with the screen in `seen`)
// as soon as a screen holds `never`, or when the time is up.
template <class Done, class Never>
bool watch(const Tui& tui, Done done, Never never, std::string& seen, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    seen = tui.screen();
    if (never(seen)) return false;
    if (done(seen)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(30ms);
  }
}

// Moves the Wallets screen's cursor onto the wallet named.
bool select_wallet(const Tui& tui, const std::string& name) {
  for (const char* key : {"Down", "Up"}) {
    for (int i = 0; i < 6; ++i) {
      if (row_of(tui.screen(), name).find("> " + name) != std::string::npos) return true;
      tui.keys(key);
      std::this_thread::sleep_for(150ms);
    }
  }
  return row_of(tui.screen(), name).find("> " + name) != std::string::npos;
}

// No screen shows a balance it has not read as 0: the dashboard, a wallet
// made elsewhere on the first opening of the Wallets screen, the swap form
// and the delete confirmation of a wallet whose balance cannot be read. A
// send between own wallets is then followed by both balances, in a second
// terminal UI too (the daemon announces each balance it read again).
TEST_F(MoneyLive, BalancesNotReadAreNeverZeroAndFollowASendInEveryTerminal) {
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
  Tui tui(env, tui_env, 120, 36);
  std::string seen;
  // The dashboard: alpha's 3 SOL once read, never a 0 before.
  const auto zero_sum = [](const std::string& s) { return s.find(": 0.0000") != std::string::npos; };
  ASSERT_TRUE(watch(tui, [](const std::string& s) { return s.find(": 3.0000") != std::string::npos; }, zero_sum, seen))
      << seen << tui.stderr_text();

  // Made elsewhere while the terminal UI runs, funded with 2 SOL; one more
  // whose endpoint answers nothing.
  auto beta = ok("WalletCreate", {{"name", "beta"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", beta["id"]}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
  rpc.airdrop(beta["address"], 2'000'000'000ull);
  auto gamma = ok("WalletCreate", {{"name", "gamma"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings",
     {{"wallet_id", gamma["id"]}, {"custom_rpc_url", "http://127.0.0.1:9"}, {"auto_refresh_secs", 0}});
  run_palette(tui, "wallets");
  const auto zero_row = [](const std::string& s) {
    for (const char* name : {"alpha", "beta", "gamma"})
      if (row_of(s, name).find(" 0.000000000 SOL") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(watch(tui, [](const std::string& s) { return row_of(s, "beta").find("2.000000000 SOL") != std::string::npos; },
                    zero_row, seen))
      << seen;
  // gamma's cannot be read: once its read failed it shows as not read.
  EXPECT_TRUE(watch(tui, [](const std::string& s) { return row_of(s, "gamma").find("… not read yet") != std::string::npos; },
                    zero_row, seen))
      << seen;

  // gamma: the swap form offers SOL, saying its balance is not read; its
  // delete asks for its name, as a funded wallet's does.
  ASSERT_TRUE(select_wallet(tui, "gamma")) << tui.screen();
  run_palette(tui, "swap tokens");
  ASSERT_TRUE(tui.wait_for("Swap Tokens")) << tui.last();
  ASSERT_TRUE(tui.wait_for("< SOL (… SOL, not read yet) >")) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(gone(tui, "Swap Tokens")) << tui.last();
  run_palette(tui, "wallets");
  ASSERT_TRUE(select_wallet(tui, "gamma")) << tui.screen();
  tui.keys("d");
  ASSERT_TRUE(tui.wait_for("Delete wallet \"gamma\"?")) << tui.last();
  ASSERT_TRUE(tui.wait_for("Type its name to delete it")) << tui.last();
  EXPECT_EQ(tui.last().find("Balance: 0.000000000 SOL"), std::string::npos) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(gone(tui, "Type its name to delete it")) << tui.last();

  // A second terminal UI on the Wallets screen, both figures read.
  Tui other(env, tui_env, 120, 36);
  ASSERT_TRUE(other.wait_for("Socket: connected")) << other.last() << other.stderr_text();
  run_palette(other, "wallets");
  ASSERT_TRUE(watch(other,
                    [](const std::string& s) {
                      return row_of(s, "alpha").find("3.000000000 SOL") != std::string::npos &&
                             row_of(s, "beta").find("2.000000000 SOL") != std::string::npos;
                    },
                    zero_row, seen))
      << seen;

  // alpha sends 0.5 SOL to beta from the first.
  ASSERT_TRUE(select_wallet(tui, "alpha")) << tui.screen();
  run_palette(tui, "send funds");
  ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
  ASSERT_TRUE(tui.wait_for("From: alpha")) << tui.last();
  tui.text(beta["address"].get<std::string>());
  tui.keys("Tab");
  tui.text("0.5");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
  tui.keys("y");
  for (int i = 0; i < 300 && rpc.balance(beta["address"]) == 2'000'000'000u; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(rpc.balance(beta["address"]), 2'500'000'000u);
  ASSERT_EQ(rpc.balance(addr), 2'500'000'000u - kFee);
  // Both balances follow on both screens, without a key pressed.
  const auto followed = [](const std::string& s) {
    return row_of(s, "alpha").find("2.499995000 SOL") != std::string::npos &&
           row_of(s, "beta").find("2.500000000 SOL") != std::string::npos;
  };
  run_palette(tui, "wallets");
  EXPECT_TRUE(watch(tui, followed, zero_row, seen, 30s)) << seen;
  EXPECT_TRUE(watch(other, followed, zero_row, seen, 30s)) << seen;
}



// A figure read before money moved, once the daemon says it holds none newer
// (the endpoint stops answering balance reads just as the wallet sends): the
// wallet's row and its delete confirmation both say it is not read, never
// the figure from before the send; once a read succeeds both show the new
// one. At the smallest size the screen takes and at a large one.
TEST_F(MoneyLive, AFigureFromBeforeASendIsNotShownOnceTheDaemonHasNoNewerOne) {
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
  const auto sol = [](std::uint64_t lamports) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9f SOL", static_cast<double>(lamports) / 1e9);
    return std::string(text);
  };
  // Read as an account: the endpoint's balance reads are the ones that fail.
  const auto lamports = [&](const std::string& address) -> std::uint64_t {
    const json v = rpc.call("getAccountInfo", json::array({address, {{"encoding", "base64"}}}))["value"];
    return v.is_null() ? 0 : v["lamports"].get<std::uint64_t>();
  };
  struct Case {
    std::uint16_t cols, rows;
    // Each send its own amount (the same one twice would be the same transaction).
    const char* amount;
    const char* other_amount;
  };
  for (const Case c : {Case{200, 50, "0.1", "0.01"}, Case{80, 24, "0.2", "0.02"}}) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    rpc.call("zazuTest_clearInjections", json::array());
    const std::string before = sol(rpc.balance(addr));
    Tui tui(env, tui_env, c.cols, c.rows);
    ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
    run_palette(tui, "wallets");
    ASSERT_TRUE(tui.wait_for(before)) << tui.last();
    ASSERT_TRUE(select_wallet(tui, "alpha")) << tui.screen();

    // The balance reads fail from now on; the send itself goes through.
    rpc.call("zazuTest_inject", json::array({{{"method", "getBalance"}, {"kind", "http503"}, {"count", 100000}}}));
    const std::uint64_t bob = lamports(kBob);
    run_palette(tui, "send funds");
    ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
    tui.text(kBob);
    ASSERT_TRUE(tui.wait_for("Bob (9WzDXw..AWWM)")) << tui.last();
    tui.keys("Tab");
    tui.text(c.amount);
    tui.keys("Enter");
    ASSERT_TRUE(tui.wait_for("Confirm Transfer")) << tui.last();
    tui.keys("y");
    for (int i = 0; i < 300 && lamports(kBob) == bob; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GT(lamports(kBob), bob);
    // The daemon's read after the send fails: it has only the figure from
    // before it, and says so; the row follows.
    ASSERT_TRUE(tui.wait_for("… not read yet", 60s)) << tui.last();
    EXPECT_NE(row_of(tui.last(), "alpha").find("… not read yet"), std::string::npos) << tui.last();
    EXPECT_EQ(tui.last().find(before), std::string::npos) << tui.last();
    tui.keys("d");
    ASSERT_TRUE(tui.wait_for("Delete wallet \"alpha\"?")) << tui.last();
    ASSERT_TRUE(tui.wait_for("Balance: … not read yet")) << tui.last();
    EXPECT_EQ(tui.last().find(before), std::string::npos) << tui.last();
    tui.keys("Escape");
    ASSERT_TRUE(tui.wait_gone("Delete wallet \"alpha\"?")) << tui.last();

    // The endpoint answers again: a refresh shows the figure after the send,
    // in the row and in the confirmation alike.
    rpc.call("zazuTest_clearInjections", json::array());
    const std::string after = sol(lamports(addr));
    tui.keys("b");
    ASSERT_TRUE(tui.wait_for(after, 60s)) << tui.last();
    EXPECT_NE(row_of(tui.last(), "alpha").find(after), std::string::npos) << tui.last();
    tui.keys("d");
    ASSERT_TRUE(tui.wait_for("Balance: " + after)) << tui.last();
    tui.keys("Escape");
    ASSERT_TRUE(tui.wait_gone("Delete wallet \"alpha\"?")) << tui.last();

    // Another front end sends while the reads fail again: this terminal
    // hears of it only from the daemon's announcement that it could not
    // read the balance after the send, and the row says so.
    rpc.call("zazuTest_inject", json::array({{{"method", "getBalance"}, {"kind", "http503"}, {"count", 100000}}}));
    ok("UnlockWallet", {{"wallet_id", id}, {"password", ""}});
    ok("WalletSend", {{"wallet_id", id}, {"recipient", kBob}, {"amount", c.other_amount}});
    ASSERT_TRUE(tui.wait_for("… not read yet", 60s)) << tui.last();
    EXPECT_NE(row_of(tui.last(), "alpha").find("… not read yet"), std::string::npos) << tui.last();
    EXPECT_EQ(tui.last().find(after), std::string::npos) << tui.last();
  }
}

}  // namespace
}  // namespace zazu_tui_e2e
