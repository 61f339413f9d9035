// The real `zazu tui` in tmux, against the real daemon and the local Solana
// runtime, at 80x24 and larger: the Settings screen goes through the daemon
// (two terminals keep each other's changes, and a saved endpoint is used at
// once); a send form checks its recipient (or finds the contact of that
// name) before any review; and the screen says only what is so (a notice of
// an earlier attempt goes, the hints follow the focus, hidden balances stay
// hidden in a refusal, the swap form and the key wizard read the wallet's
// tokens when they open, popups and lists fit 80x24).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "peers.hpp"
#include "solana/keys.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

constexpr const char* kToken = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
constexpr const char* kBob = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";

struct Front : WithDaemon {
  zazu_peers::RpcServer rpc;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    WithDaemon::SetUp();
  }
  json reply(const std::string& type, json params = nullptr) {
    zazu_e2e::LineClient c(daemon->socket());
    return c.command("c", zazu_e2e::act(type, std::move(params)));
  }
  // A wallet on the local runtime (its own endpoint), funded.
  json funded_wallet(const std::string& name, std::uint64_t lamports) {
    auto w = ok("WalletCreate", {{"name", name}, {"password", nullptr}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", rpc.url()}, {"auto_refresh_secs", 0}});
    rpc.airdrop(w["address"], lamports);
    return w;
  }
};

// Waits until the screen no longer shows `text`.
bool gone(const Tui& tui, const std::string& text, std::chrono::milliseconds limit = 30s) {
  return tui.wait_gone(text, limit);
}

// Moves the Settings list's cursor onto the row whose label is shown.
bool select_setting(const Tui& tui, const std::string& label) {
  tui.keys("g");
  if (!tui.wait_for(">Hide Balances")) return false;
  for (int i = 0; i < 14; ++i) {
    const std::string before = tui.screen();
    if (before.find(">" + label) != std::string::npos) return true;
    tui.keys("Down");
    // The next row selected: the screen changes.
    for (int n = 0; n < 200 && tui.screen() == before; ++n) std::this_thread::sleep_for(10ms);
  }
  return tui.wait_for(">" + label, 1s);
}

// B saves a devnet endpoint, then A (at 80x24) turns the animation off: the
// daemon holds both, each terminal shows what the daemon holds, and the
// daemon reads balances from B's endpoint at once.
TEST_F(Front, TwoTerminalsKeepEachOthersSettingsAndAnEndpointIsUsedAtOnce) {
  auto w = ok("WalletCreate", {{"name", "dev"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "devnet"}, {"auto_refresh_secs", 0}});
  rpc.airdrop(w["address"], 1'500'000'000ull);
  Tui a(env, {}, 80, 24);
  Tui b(env, {}, 160, 40);
  ASSERT_TRUE(a.wait_for("Socket: connected")) << a.last() << a.stderr_text();
  ASSERT_TRUE(b.wait_for("Socket: connected")) << b.last() << b.stderr_text();
  run_palette(a, "settings");
  ASSERT_TRUE(a.wait_for("Animation: [ON]")) << a.last();
  run_palette(b, "settings");
  ASSERT_TRUE(b.wait_for("Devnet RPC: (default)")) << b.last();

  ASSERT_TRUE(select_setting(b, "Devnet RPC")) << b.last();
  b.keys("Enter");
  b.text(rpc.url());
  b.keys("Enter");
  ASSERT_TRUE(b.wait_for("Settings saved")) << b.last();
  ASSERT_TRUE(b.wait_for("Devnet RPC: " + rpc.url())) << b.last();
  // The daemon uses it from the next request on.
  const json balance = ok("WalletBalance", {{"wallet_id", w["id"]}});
  EXPECT_EQ(balance["balance_lamports"], 1'500'000'000u) << balance.dump();
  EXPECT_NE(balance["stale"], true) << balance.dump();

  ASSERT_TRUE(select_setting(a, "Animation")) << a.last();
  a.keys("Enter");
  ASSERT_TRUE(a.wait_for("Settings saved")) << a.last();
  ASSERT_TRUE(a.wait_for(">Animation: [OFF]")) << a.last();
  const json held = ok("GetSettings");
  EXPECT_EQ(held["devnet_rpc_url"], rpc.url()) << held.dump();
  EXPECT_EQ(held["show_dashboard_animation"], false) << held.dump();
  // A shows B's endpoint (it read the daemon's settings back), B shows A's
  // change once its screen is opened again.
  ASSERT_TRUE(select_setting(a, "Devnet RPC")) << a.last();
  EXPECT_TRUE(a.wait_for("Devnet RPC: http://127.0")) << a.last();
  run_palette(b, "dashboard");
  run_palette(b, "settings");
  EXPECT_TRUE(b.wait_for("Animation: [OFF]")) << b.last();
  EXPECT_TRUE(b.wait_for("Devnet RPC: " + rpc.url())) << b.last();
  // The balance on A's Wallets screen comes from that endpoint too.
  run_palette(a, "wallets");
  EXPECT_TRUE(a.wait_for("1.500000000 SOL", 30s)) << a.last();
}

// A recipient that is neither an address nor a contact's name is refused in
// the form, on both send forms; a contact's name is taken as the contact's
// address, and the review shows that address whole with the contact's name.
TEST_F(Front, ASendFormChecksItsRecipientBeforeAnyReview) {
  auto w = funded_wallet("alpha", 2'000'000'000ull);
  const std::string addr = w["address"];
  ok("AddressBookAdd", {{"name", "Bob"}, {"address", kBob}, {"network", "solana"}, {"memo", nullptr}});
  const std::string mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", addr}, {"amount", 2'500'000}}}));
  const std::string bob_ata =
      zazu_peers::crosscheck(json::array({{{"op", "ata"}, {"wallet", kBob}, {"mint", mint}, {"program", kToken}}}))[0];

  Tui tui(env, {}, 120, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  // SOL: a name nobody has is refused before any review.
  run_palette(tui, "send funds");
  ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
  tui.text("hello world");
  tui.keys("Tab");
  tui.text("0.001");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Not a Solana address or a contact's name: hello world")) << tui.last();
  EXPECT_EQ(tui.last().find("Confirm Transfer"), std::string::npos) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(gone(tui, "Transfer Funds")) << tui.last();

  // A token: "Bob" typed (the form suggests the contact), then reviewed as
  // Bob's address, and sent there.
  run_palette(tui, "wallets");
  ASSERT_TRUE(tui.wait_for("alpha")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("[Tab=select]", 30s)) << tui.last();
  ASSERT_TRUE(tui.wait_for("2.5", 30s)) << tui.last();
  tui.keys("Tab");
  ASSERT_TRUE(tui.wait_for("> " + mint.substr(0, 6))) << tui.last();
  tui.keys("t");
  ASSERT_TRUE(tui.wait_for("Recipient Address")) << tui.last();
  tui.text("Bo");
  ASSERT_TRUE(tui.wait_for("Bob (9WzDXw..AWWM)")) << tui.last();
  tui.text("x");  // "Box": no such contact (no suggestion left)
  ASSERT_TRUE(tui.wait_gone("Bob (9WzDXw..AWWM)")) << tui.last();
  tui.keys("Tab");
  tui.text("1");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Not a Solana address or a contact's name: Box")) << tui.last();
  EXPECT_EQ(tui.last().find("Confirm Token Transfer"), std::string::npos) << tui.last();
  // Refused, the recipient has the focus again.
  tui.keys("BSpace");
  tui.text("b");  // "Bob", as typed by hand (its suggestion shown)
  ASSERT_TRUE(tui.wait_for("Bob (9WzDXw..AWWM)")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm Token Transfer")) << tui.last();
  EXPECT_NE(tui.last().find(std::string("To: ") + kBob), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Contact: Bob"), std::string::npos) << tui.last();
  tui.keys("y");
  for (int i = 0; i < 300 && rpc.balance(bob_ata) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rpc.token_amount(bob_ata), 1'000'000u);
}

// The screen's line that holds `text`, or "".
std::string line_of(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) return line;
  return "";
}

// At 80x24: a wallet deleted by name leaves no notice of the attempt before;
// the status bar's hints are the sidebar's while it has the keys; with
// balances hidden an overspend's refusal hides the balance; the key delete
// popup shows its keys; an overflowing contact list keeps its top corners;
// the Settings list scrolls to its selected row.
TEST_F(Front, At80x24TheScreenSaysOnlyWhatIsSo) {
  funded_wallet("alpha", 1'500'000'000ull);
  funded_wallet("spare", 1'000'000'000ull);
  for (int i = 0; i < 30; ++i) {
    zazu_solana::Pubkey key;
    key.bytes.fill(static_cast<std::uint8_t>(7 + i));
    ok("AddressBookAdd", {{"name", "Contact " + std::to_string(100 + i)}, {"address", key.to_base58()},
                          {"network", "solana"}, {"memo", nullptr}});
  }
  ok("SlkCreate", {{"name", "reader"},           {"wallet_ids", json::array()},    {"all_wallets", true},
                   {"duration_secs", 3600},        {"can_balance", true},            {"can_receive", false},
                   {"can_send", false},            {"can_send_tokens", false},       {"can_swap", false},
                   {"can_sign", false},            {"max_amount_per_tx", nullptr},   {"total_amount", nullptr},
                   {"whitelist", json::array()},   {"allowed_tokens", json::array()}, {"denied_tokens", json::array()},
                   {"token_constraints", json::object()}, {"max_slippage_bps", nullptr}});
  Tui tui(env, {}, 80, 24);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();

  // The name typed wrong, then right: the wallet goes, and the refusal of
  // the first attempt with it.
  run_palette(tui, "wallets");
  ASSERT_TRUE(tui.wait_for("1.500000000 SOL", 30s)) << tui.last();
  for (int i = 0; i < 3 && !tui.wait_for("> spare", 2s); ++i) tui.keys("Down");
  ASSERT_TRUE(tui.wait_for("> spare")) << tui.last();
  tui.keys("d");
  ASSERT_TRUE(tui.wait_for("Type its name to delete it")) << tui.last();
  tui.text("spear");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("The name does not match")) << tui.last();
  for (int i = 0; i < 5; ++i) tui.keys("BSpace");
  tui.text("spare");
  tui.keys("Enter");
  ASSERT_TRUE(gone(tui, "Type its name to delete it")) << tui.last();
  EXPECT_TRUE(tui.wait_for("Deleted wallet: spare")) << tui.last();
  EXPECT_EQ(tui.last().find("The name does not match"), std::string::npos) << tui.last();

  // With balances hidden, more than the wallet holds is refused without
  // the balance.
  run_palette(tui, "toggle balance");
  ASSERT_TRUE(tui.wait_for("******")) << tui.last();
  tui.keys("t");
  ASSERT_TRUE(tui.wait_for("Transfer Funds")) << tui.last();
  tui.text(kBob);
  tui.keys("Tab");
  tui.text("100");
  tui.keys("Enter");
  EXPECT_TRUE(tui.wait_for("Not enough SOL (balance ******, needed")) << tui.last();
  EXPECT_EQ(tui.last().find("1.499995000"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("1.500000000"), std::string::npos) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(gone(tui, "Transfer Funds")) << tui.last();

  // Esc on the list: the sidebar has the keys, and the hints say its keys.
  tui.keys("Escape");
  EXPECT_TRUE(tui.wait_for("Navigate [Enter]Open")) << tui.last();
  EXPECT_EQ(tui.last().find("Xfer"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("Swap "), std::string::npos) << tui.last();
  tui.keys("Enter");  // the keys back to the screen
  ASSERT_TRUE(tui.wait_gone("Navigate [Enter]Open")) << tui.last();

  // The key delete popup keeps its keys in sight.
  run_palette(tui, "keys");
  ASSERT_TRUE(tui.wait_for("reader")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("SLK: reader")) << tui.last();
  tui.keys("d");
  ASSERT_TRUE(tui.wait_for("Delete SLK: reader")) << tui.last();
  EXPECT_NE(tui.last().find("[y/Enter]"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("[n/Esc]"), std::string::npos) << tui.last();
  tui.keys("n");

  // The contact list overflows: its title row is a top border.
  run_palette(tui, "contacts");
  ASSERT_TRUE(tui.wait_for("Contacts (1/30)")) << tui.last();
  const std::string title = line_of(tui.last(), "Contacts (1/30)");
  EXPECT_NE(title.find("┌"), std::string::npos) << tui.last();
  EXPECT_EQ(title.find("└"), std::string::npos) << tui.last();
  EXPECT_EQ(title.find("┘"), std::string::npos) << tui.last();

  // The Settings list follows its selection to the last row.
  run_palette(tui, "settings");
  ASSERT_TRUE(tui.wait_for(">Hide Balances")) << tui.last();
  tui.keys("G");
  ASSERT_TRUE(tui.wait_for(">[Save Settings]")) << tui.last();
}

// The swap form and the key wizard read the wallet's tokens when they open:
// no token list was read in this terminal before. The wizard refuses a limit
// a key cannot count as typed with the true reason.
TEST_F(Front, TheSwapFormAndTheKeyWizardReadTheWalletsTokens) {
  auto w = funded_wallet("alpha", 2'000'000'000ull);
  const std::string mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 18}}})).get<std::string>();
  rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", w["address"]}, {"amount", 5'000'000'000'000'000'000ull}}}));
  const std::string label = mint.substr(0, 6);
  Tui tui(env, {}, 120, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "swap tokens");
  ASSERT_TRUE(tui.wait_for("Swap Tokens")) << tui.last();
  // The sources: SOL, then the token once its list is read.
  bool offered = false;
  for (int i = 0; i < 3 && !offered; ++i) {
    tui.keys("Right");
    offered = tui.wait_for("< " + mint.substr(0, 4), 10s);
  }
  EXPECT_TRUE(offered) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(gone(tui, "Swap Tokens")) << tui.last();

  // A fresh terminal: the wizard's token picker lists the token.
  Tui other(env, {}, 120, 40);
  ASSERT_TRUE(other.wait_for("Socket: connected")) << other.last() << other.stderr_text();
  run_palette(other, "keys");
  ASSERT_TRUE(other.wait_for("No SLKs created yet")) << other.last();
  other.keys("n");
  ASSERT_TRUE(other.wait_for("Step 1/7: Name")) << other.last();
  other.text("trader");
  other.keys("Enter");
  ASSERT_TRUE(other.wait_for("Step 2/7: Scope")) << other.last();
  other.keys("Space");  // all wallets
  ASSERT_TRUE(other.wait_for("[x] ALL wallets")) << other.last();
  other.keys("Enter");
  ASSERT_TRUE(other.wait_for("Step 3/7: Permissions")) << other.last();
  other.keys("Down");
  other.keys("Down");
  other.keys("Space");  // transfer
  other.keys("Enter");
  ASSERT_TRUE(other.wait_for("Step 4/7")) << other.last();
  other.keys("a");
  ASSERT_TRUE(other.wait_for(mint.substr(0, 6), 30s)) << other.last();
  // Picked (the row after SOL), with a limit finer than a key counts.
  other.keys("Down");
  other.keys("Enter");
  ASSERT_TRUE(other.wait_for("Max per TX")) << other.last();
  other.text("1.000000000000000001");
  other.keys("Enter");
  EXPECT_TRUE(other.wait_for("a key counts at most 12 decimal places")) << other.last();
  EXPECT_EQ(other.last().find("digit before the point"), std::string::npos) << other.last();
}

// An open Settings screen shows what the daemon holds as it changes
// elsewhere (the browser, another terminal), at 80x24 and 200x50: balances
// hidden there are ON here, an endpoint set there is shown here, without a
// key pressed. Balances shown on the dashboard with its key are this
// terminal's view: the Settings screen still shows the daemon's value, and a
// change made there starts from it.
TEST_F(Front, TheSettingsScreenShowsWhatTheDaemonHoldsAsItChanges) {
  for (const auto& [cols, rows] : {std::pair{80, 24}, std::pair{200, 50}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    ok("UpdateSettings", {{"settings_json", R"({"hide_balance":false})"}});
    ok("UpdateRpcOverrides", {{"devnet_rpc_url", nullptr}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", nullptr}});
    Tui tui(env, {}, static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows));
    ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
    run_palette(tui, "settings");
    ASSERT_TRUE(tui.wait_for("Hide Balances: [OFF]")) << tui.last();
    ok("UpdateSettings", {{"settings_json", R"({"hide_balance":true})"}});
    EXPECT_TRUE(tui.wait_for("Hide Balances: [ON", 15s)) << tui.last();

    ASSERT_TRUE(select_setting(tui, "Devnet RPC")) << tui.last();
    ASSERT_TRUE(tui.wait_for("Devnet RPC: (default)")) << tui.last();
    ok("UpdateRpcOverrides",
       {{"devnet_rpc_url", "http://127.0.0.1:9/elsewhere"}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", nullptr}});
    EXPECT_TRUE(tui.wait_for("Devnet RPC: http://127.0", 15s)) << tui.last();

    // Balances shown here for now (the palette's toggle): the Settings
    // screen, also left and entered again, still says what the daemon holds.
    run_palette(tui, "toggle balance");
    ASSERT_TRUE(gone(tui, "> toggle balance")) << tui.last();
    ASSERT_TRUE(select_setting(tui, "Hide Balances")) << tui.last();
    EXPECT_TRUE(tui.wait_for("Hide Balances: [ON")) << tui.last();
    run_palette(tui, "dashboard");
    ASSERT_TRUE(gone(tui, "Hide Balances:")) << tui.last();
    run_palette(tui, "settings");
    EXPECT_TRUE(tui.wait_for("Hide Balances: [ON")) << tui.last();
    // Turned off there: the daemon's value goes from ON to OFF.
    ASSERT_TRUE(select_setting(tui, "Hide Balances")) << tui.last();
    tui.keys("Enter");
    ASSERT_TRUE(tui.wait_for("Settings saved")) << tui.last();
    EXPECT_TRUE(tui.wait_for("Hide Balances: [OFF]")) << tui.last();
    EXPECT_EQ(ok("GetSettings")["hide_balance"], false);
  }
}

// A listening socket that takes connections and never answers.
struct SilentEndpoint {
  int fd = -1;
  std::uint16_t port = 0;
  SilentEndpoint() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("no listening socket");
    port = ntohs(a.sin_port);
  }
  ~SilentEndpoint() { ::close(fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Refusals in the daemon's own words, never "Daemon error:": a wallet renamed
// to a name another wallet has; a token refresh against an endpoint that
// never answers names that endpoint (the daemon answered after its own
// bound; the terminal waited for it).
TEST_F(Front, RefusalsArePlainWordsAndASilentEndpointIsNamed) {
  SilentEndpoint silent;
  ok("WalletCreate", {{"name", "taken"}, {"password", nullptr}, {"network", "sol"}});
  auto w = ok("WalletCreate", {{"name", "quiet"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", silent.url()}, {"auto_refresh_secs", 0}});
  Tui tui(env, {}, 200, 50);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  run_palette(tui, "wallets");
  ASSERT_TRUE(tui.wait_for("quiet")) << tui.last();
  // Its row selected (the list's order aside).
  for (int i = 0; i < 3 && tui.screen().find("> quiet") == std::string::npos; ++i) {
    tui.keys("Down");
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(tui.wait_for("> quiet")) << tui.last();
  tui.keys("m");
  ASSERT_TRUE(tui.wait_for("Rename Wallet")) << tui.last();
  tui.keys("C-u");
  tui.text("taken");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet with this name already exists")) << tui.last();
  EXPECT_EQ(tui.last().find("Daemon error"), std::string::npos) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(gone(tui, "Rename Wallet")) << tui.last();

  // The wallet's details; its tokens read against the silent endpoint.
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("SPL Tokens")) << tui.last();
  tui.keys("o");
  const std::string named = "could not be reached at 127.0.0.1:" + std::to_string(silent.port);
  EXPECT_TRUE(tui.wait_for(named, 90s)) << tui.last();
  EXPECT_EQ(tui.last().find("No answer from the daemon"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("Daemon error"), std::string::npos) << tui.last();
}

// With two terminals open, what the daemon saw happen is written to the user
// log once: each waiting request is one "New request pending" line, in the
// log and in its export.
TEST_F(Front, TheUserLogSaysEachRequestOnceWhateverTheTerminals) {
  ok("UpdateSettings", {{"settings_json", R"({"log_to_file":true})"}});
  Tui a(env, {}, 80, 24);
  Tui b(env, {}, 200, 50);
  ASSERT_TRUE(a.wait_for("Socket: connected")) << a.last() << a.stderr_text();
  ASSERT_TRUE(b.wait_for("Socket: connected")) << b.last() << b.stderr_text();
  constexpr int kRequests = 4;
  std::vector<std::future<json>> asked;
  std::vector<std::string> ids;
  for (int i = 0; i < kRequests; ++i) {
    ids.push_back("00000000-0000-4000-8000-00000000c0d" + std::to_string(i));
    asked.push_back(zazu_e2e::agent_ask(daemon->agent_socket(), {{"type", "wallet_list"}, {"request_id", ids.back()}}));
  }
  const std::string waiting = std::to_string(kRequests) + " pending requests";
  ASSERT_TRUE(a.wait_for(waiting, 60s)) << a.last();
  ASSERT_TRUE(b.wait_for(waiting, 60s)) << b.last();
  for (const auto& id : ids) ok("DenyRequest", {{"request_id", id}});
  for (auto& f : asked) ASSERT_EQ(f.wait_for(60s), std::future_status::ready);

  // Each terminal has shown every request; the file says each once.
  const auto count = [&] {
    std::ifstream in(env.log_file());
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("New request pending") != std::string::npos) ++n;
    return n;
  };
  for (int i = 0; i < 200 && count() < kRequests; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1s);  // a second writer would have written by now
  EXPECT_EQ(count(), kRequests) << zazu_e2e::read_file(env.log_file());
  const fs::path exported = env.tmp.path / "export.json.gz";
  int status = 0;
  sh("HOME=" + shell_quote(env.home) + " XDG_DATA_HOME=" + shell_quote(env.data_home) + " XDG_CONFIG_HOME=" +
         shell_quote(env.config_home) + " " + shell_quote(zazu_e2e::zazu_binary()) + " logs export -o " +
         shell_quote(exported.string()) + " 2>&1",
     &status);
  const std::string text = sh("gzip -dc " + shell_quote(exported.string()));
  std::size_t lines = 0;
  for (std::size_t at = text.find("New request pending"); at != std::string::npos;
       at = text.find("New request pending", at + 1))
    ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kRequests)) << status << text.substr(0, 2000);
}

// The key wizard lists what the wallet holds now: a token that reached the
// wallet after this terminal read its tokens (a swap's output, a transfer)
// is listed without pressing [o] in the wallet's details.
TEST_F(Front, TheKeyWizardListsATokenThatCameAfterTheTokensWereRead) {
  auto w = funded_wallet("alpha", 2'000'000'000ull);
  Tui tui(env, {}, 120, 40);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  // The tokens read here: none yet.
  run_palette(tui, "wallets");
  ASSERT_TRUE(tui.wait_for("> alpha")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("SPL Tokens")) << tui.last();
  tui.keys("o");
  ASSERT_TRUE(tui.wait_for("No SPL token accounts found")) << tui.last();
  tui.keys("Escape");

  const std::string mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", w["address"]}, {"amount", 7'000'000}}}));
  run_palette(tui, "keys");
  ASSERT_TRUE(tui.wait_for("No SLKs created yet")) << tui.last();
  ASSERT_NO_FATAL_FAILURE(key_wizard_to_token_picker(tui, "after"));
  EXPECT_TRUE(tui.wait_for(mint.substr(0, 6), 30s)) << tui.last();
}

}  // namespace
}  // namespace zazu_tui_e2e
