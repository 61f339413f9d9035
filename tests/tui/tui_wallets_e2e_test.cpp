// The Wallets screen of the real `zazu tui` in tmux, against the real daemon
// and the local Solana runtime: create, import from a seed phrase with the
// derivation scan, seed export, rename, protection change (checked after a
// daemon restart), delete, history, and a wallet whose key file is named by
// an https:// URL.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../common/test_tls.hpp"
#include "peers.hpp"
#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

using json = nlohmann::json;

constexpr const char* kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

struct Wallets : ::testing::Test {
  Env env;
  std::optional<zazu_e2e::DaemonProcess> daemon;
  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    start_daemon();
  }
  void start_daemon() {
    daemon.emplace(env.daemon_env());
    ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
  }
  json reply(const std::string& type, json params = nullptr) {
    zazu_e2e::LineClient c(daemon->socket());
    return c.command("c", zazu_e2e::act(type, std::move(params)));
  }
  json ok(const std::string& type, json params = nullptr) {
    auto r = reply(type, std::move(params));
    EXPECT_EQ(r["status"], "ok") << r.dump();
    return r["data"];
  }
  std::optional<json> listed(const std::string& name) {
    for (const auto& w : ok("WalletList"))
      if (w["name"] == name) return w;
    return std::nullopt;
  }
};

void open_wallets(const Tui& tui) {
  tui.keys("Space");
  tui.text("wallets");
  ASSERT_TRUE(tui.wait_for("> wallets")) << tui.last();
  tui.keys("Enter");
}

// Import from a seed phrase: the scan finds the one funded account (BIP44
// account 2, addresses from npm bip39 + ed25519-hd-key) on the network the
// human chose; then export, rename, protection change, delete.
TEST_F(Wallets, ImportWithScanExportRenameProtectionDelete) {
  zazu_peers::RpcServer rpc;
  ok("UpdateRpcOverrides", {{"devnet_rpc_url", rpc.url()}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", nullptr}});
  const auto derived = zazu_peers::crosscheck(json::array({{{"op", "derive"}, {"mnemonic", kPhrase}, {"path", "m/44'/501'/2'/0'"}},
                                                           {{"op", "derive"}, {"mnemonic", kPhrase}, {"path", "m/44'/501'/0'/0'"}}}));
  const std::string funded = derived[0], first = derived[1];
  rpc.airdrop(funded, 2'000'000'000ull);

  Tui tui(env, {}, 160, 45);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  open_wallets(tui);
  ASSERT_TRUE(tui.wait_for("No wallets. Press [n] to create or [i] to import.")) << tui.last();
  tui.keys("i");
  ASSERT_TRUE(tui.wait_for("Select Chain & Network (Import)")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Choose import method:")) << tui.last();
  tui.keys("s");
  ASSERT_TRUE(tui.wait_for("Where was this seed phrase created?")) << tui.last();
  tui.keys("b");
  ASSERT_TRUE(tui.wait_for("Import from Seed Phrase")) << tui.last();
  tui.text(kPhrase);
  ASSERT_TRUE(tui.wait_for("Words: 12 (need 12 or 24)")) << tui.last();
  EXPECT_EQ(tui.last().find("legal winner"), std::string::npos) << "the phrase is masked";
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Seed phrase valid. Enter wallet name:", 60s)) << tui.last() << tui.stderr_text();
  tui.text("Scanned");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Select Protection Level")) << tui.last();
  tui.keys("p");
  tui.text("first-password");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Confirm password:")) << tui.last();
  tui.text("first-password");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet created!")) << tui.last();
  auto w = listed("Scanned");
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["address"], funded);
  EXPECT_NE((*w)["address"], first);
  EXPECT_EQ((*w)["protection_level"], "password");
  ASSERT_TRUE(tui.wait_for("Scanned")) << tui.last();

  // Export: the phrase comes back as imported.
  tui.keys("x");
  ASSERT_TRUE(tui.wait_for("Enter password to unlock wallet:")) << tui.last();
  tui.text("first-password");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Private Data - KEEP SECRET!")) << tui.last();
  ASSERT_TRUE(tui.wait_for("1. legal  2. winner  3. thank  4. year")) << tui.last();
  EXPECT_NE(tui.last().find("9. legal  10. winner  11. thank  12. yellow"), std::string::npos) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("KEEP SECRET")) << tui.last();

  // Rename.
  tui.keys("m");
  ASSERT_TRUE(tui.wait_for("Rename Wallet")) << tui.last();
  tui.keys("C-u");
  tui.text("  Renamed ");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet renamed to: Renamed")) << tui.last();
  EXPECT_TRUE(listed("Renamed"));

  // Protection change to a new password of more than 8 bytes.
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet Details")) << tui.last();
  tui.keys("j");
  tui.keys("j");
  tui.keys("j");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Enter your current password to decrypt wallet:")) << tui.last();
  tui.text("first-password");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Select new protection level:")) << tui.last();
  tui.keys("Down");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Enter new password (minimum 8 characters):")) << tui.last();
  tui.text("the second, longer password");
  tui.keys("Tab");
  tui.text("the second, longer password");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Protection changed to Password for Renamed")) << tui.last();
  // The check of the current password left the wallet locked.
  const std::string id = (*listed("Renamed"))["id"];
  EXPECT_EQ(reply("WalletSend", {{"wallet_id", id}, {"recipient", first}, {"amount", "0.1"}})["status"],
            "password_required");

  // After a daemon restart the new password opens the wallet, the old one does not.
  daemon->signal(SIGTERM);
  ASSERT_NE(daemon->wait_exit(), -2);
  start_daemon();
  EXPECT_EQ(reply("UnlockWallet", {{"wallet_id", id}, {"password", "first-password"}})["status"], "error");
  EXPECT_EQ(reply("UnlockWallet", {{"wallet_id", id}, {"password", "the second, longer password"}})["status"], "ok");

  // Delete.
  // The link comes back by itself (the notice of its loss goes).
  ASSERT_TRUE(tui.wait_gone("Daemon: ")) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("Wallet Details")) << tui.last();
  // It holds 2 SOL: its name is asked for (a key alone deletes nothing).
  tui.keys("d");
  ASSERT_TRUE(tui.wait_for("Delete wallet \"Renamed\"?")) << tui.last();
  ASSERT_TRUE(tui.wait_for("Balance: 2.000000000 SOL", 30s)) << tui.last();
  ASSERT_TRUE(tui.wait_for("Type its name to delete it")) << tui.last();
  tui.keys("y");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("The name does not match: the wallet was not deleted")) << tui.last();
  EXPECT_TRUE(listed("Renamed"));
  tui.keys("C-u");
  tui.text("Renamed");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("No wallets. Press [n] to create or [i] to import.")) << tui.last();
  EXPECT_FALSE(listed("Renamed"));
  // Nothing secret reached the log file.
  const std::string log = zazu_e2e::read_file(env.log_file());
  for (const char* secret : {"legal winner", "first-password", "longer password"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The wallet details and the seed-import scan use the endpoint the daemon
// uses, set here after the terminal UI read its own settings (as the browser
// sets it): the scan finds the funded account 0, and the details show one
// network and the daemon's endpoint, the wallet's own when it has one.
TEST_F(Wallets, TheDetailsAndTheImportScanUseTheDaemonsEndpoint) {
  zazu_peers::RpcServer rpc;
  const std::string funded =
      zazu_peers::crosscheck(json::array({{{"op", "derive"}, {"mnemonic", kPhrase}, {"path", "m/44'/501'/0'/0'"}}}))[0];
  rpc.airdrop(funded, 6'400'000'000ull);

  Tui tui(env, {}, 160, 45);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  open_wallets(tui);
  ASSERT_TRUE(tui.wait_for("No wallets. Press [n] to create or [i] to import.")) << tui.last();
  ok("UpdateRpcOverrides", {{"devnet_rpc_url", rpc.url()}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", nullptr}});
  tui.keys("i");
  ASSERT_TRUE(tui.wait_for("Select Chain & Network (Import)")) << tui.last();
  ASSERT_TRUE(tui.wait_for("Network: ◄ DEVNET ►")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Choose import method:")) << tui.last();
  tui.keys("s");
  ASSERT_TRUE(tui.wait_for("Where was this seed phrase created?")) << tui.last();
  tui.keys("b");
  ASSERT_TRUE(tui.wait_for("Import from Seed Phrase")) << tui.last();
  tui.text(kPhrase);
  ASSERT_TRUE(tui.wait_for("Words: 12 (need 12 or 24)")) << tui.last();
  tui.keys("Enter");
  // The one funded account is found and taken.
  ASSERT_TRUE(tui.wait_for("Seed phrase valid. Enter wallet name:", 60s)) << tui.last() << tui.stderr_text();
  EXPECT_EQ(tui.last().find("Balance check failed"), std::string::npos) << tui.last();
  tui.text("Found");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Select Protection Level")) << tui.last();
  tui.keys("c");
  ASSERT_TRUE(tui.wait_for("Wallet created!")) << tui.last();
  auto w = listed("Found");
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["address"], funded);
  EXPECT_EQ((*w)["rpc_url"], rpc.url());

  // One network and the daemon's endpoint in the details.
  ASSERT_TRUE(tui.wait_for("DEVNET")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet Details")) << tui.last();
  ASSERT_TRUE(tui.wait_for("RPC URL: " + rpc.url() + " [auto]")) << tui.last();
  EXPECT_NE(tui.last().find("Found (SOL - DEVNET)"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Network: DEVNET"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("api.devnet.solana.com"), std::string::npos) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("Wallet Details")) << tui.last();

  // Its own endpoint on another cluster (one that serves it: a runtime
  // answering mainnet's genesis hash), set from outside: shown once the
  // list is read again, with that network everywhere in the popup.
  zazu_peers::RpcServer mainnet{zazu_peers::kMainnetGenesis};
  const std::string own = mainnet.url() + "/own";
  ok("WalletUpdateSettings", {{"wallet_id", (*w)["id"]}, {"cluster", "mainnet"}, {"custom_rpc_url", own},
                              {"auto_refresh_secs", 0}});
  open_wallets(tui);
  ASSERT_TRUE(tui.wait_for("MAINNET")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet Details")) << tui.last();
  ASSERT_TRUE(tui.wait_for("RPC URL: " + own)) << tui.last();
  EXPECT_NE(tui.last().find("Found (SOL - MAINNET (custom RPC))"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("Network: MAINNET (custom RPC)"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("[auto]"), std::string::npos) << tui.last();
  EXPECT_EQ(tui.last().find("DEVNET"), std::string::npos) << tui.last();
}

// A generated wallet without a password, on testnet; its history (the
// daemon's, asked as the browser asks it) after three sends, after a send
// between two own wallets, and with the chain out of reach.
TEST_F(Wallets, CreateAndHistory) {
  zazu_peers::RpcServer rpc;
  ok("UpdateRpcOverrides", {{"devnet_rpc_url", rpc.url()}, {"testnet_rpc_url", rpc.url()}, {"mainnet_rpc_url", nullptr}});
  Tui tui(env, {}, 160, 45);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  open_wallets(tui);
  ASSERT_TRUE(tui.wait_for("No wallets.")) << tui.last();
  tui.keys("n");
  ASSERT_TRUE(tui.wait_for("Select Chain & Network (New Wallet)")) << tui.last();
  tui.keys("Down");
  tui.keys("Right");
  ASSERT_TRUE(tui.wait_for("Network: ◄ TESTNET ►")) << tui.last();
  tui.keys("Enter");
  tui.text("Fresh");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Select Protection Level")) << tui.last();
  tui.keys("c");
  ASSERT_TRUE(tui.wait_for("Wallet created!")) << tui.last();
  auto fresh = listed("Fresh");
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["protection_level"], "cleartext");
  EXPECT_EQ((*fresh)["custom_cluster"], "testnet");
  const std::string fid = (*fresh)["id"], faddr = (*fresh)["address"];

  // Three sends to an outside address, then one to an own wallet.
  auto other = ok("WalletCreate", {{"name", "Other"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", other["id"]}, {"cluster", "testnet"}, {"custom_rpc_url", nullptr}, {"auto_refresh_secs", 0}});
  rpc.airdrop(faddr, 5'000'000'000ull);
  ok("UnlockWallet", {{"wallet_id", fid}, {"password", ""}});
  const auto outside = zazu_peers::crosscheck(json::array({{{"op", "derive"}, {"mnemonic", kPhrase}, {"path", "m/44'/501'/7'/0'"}}}))[0];
  for (const char* amount : {"0.1", "0.2", "0.3"})
    ok("WalletSend", {{"wallet_id", fid}, {"recipient", outside}, {"amount", amount}});

  open_wallets(tui);  // read the list again: the daemon made the other wallet
  ASSERT_TRUE(tui.wait_for("Other")) << tui.last();
  tui.keys("G");  // newest first: Fresh is the last row
  tui.keys("h");
  ASSERT_TRUE(tui.wait_for("Transaction History")) << tui.last();
  ASSERT_TRUE(tui.wait_for("0.3000 SOL", 30s)) << tui.last() << zazu_e2e::read_file(env.log_file()) << daemon->log();
  EXPECT_NE(tui.last().find("0.2000 SOL"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("0.1000 SOL"), std::string::npos) << tui.last();

  // A send to the own wallet shows in both wallets' histories.
  ok("WalletSend", {{"wallet_id", fid}, {"recipient", other["address"]}, {"amount", "0.4"}});
  tui.keys("b");  // refresh
  ASSERT_TRUE(tui.wait_for("0.4000 SOL", 30s)) << tui.last();
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("Transaction History")) << tui.last();
  tui.keys("g");  // Other
  tui.keys("h");
  ASSERT_TRUE(tui.wait_for("Transaction History")) << tui.last();
  ASSERT_TRUE(tui.wait_for("0.4000 SOL", 30s)) << tui.last();
  EXPECT_NE(tui.last().find("↓"), std::string::npos) << tui.last();
  // Stored for the second wallet, it is still in the first one's history.
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_gone("Transaction History")) << tui.last();
  tui.keys("G");  // Fresh again
  tui.keys("h");
  ASSERT_TRUE(tui.wait_for("0.1000 SOL", 30s)) << tui.last();
  EXPECT_NE(tui.last().find("0.4000 SOL"), std::string::npos) << tui.last();

  // The chain out of reach (the wallet still on testnet): the daemon's
  // stored rows, said to be so.
  ok("WalletUpdateSettings", {{"wallet_id", fid}, {"cluster", "testnet"}, {"custom_rpc_url", "http://127.0.0.1:1"}});
  tui.keys("b");  // refresh
  ASSERT_TRUE(tui.wait_for("Stored history: the network could not be reached", 60s)) << tui.last();
  EXPECT_NE(tui.last().find("0.4000 SOL"), std::string::npos) << tui.last();
  EXPECT_NE(tui.last().find("0.1000 SOL"), std::string::npos) << tui.last();
}

// A wallet protected by a key file named by an https:// URL, served by
// `openssl s_server` with a certificate of a test authority the terminal UI
// trusts through SSL_CERT_FILE: it is stored with key-file protection and
// the URL, the file's contents open it, and the terminal UI reads the URL
// again to change its protection.
TEST_F(Wallets, KeyFileOverHttps) {
  zazu_peers::RpcServer rpc;
  ok("UpdateRpcOverrides", {{"devnet_rpc_url", rpc.url()}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", nullptr}});
  zazu_test::TestCa ca("IP:127.0.0.1");
  zazu_test::TlsFileServer server(ca);
  const std::string key_text = "a key file served over https\n";
  server.put("wallet.key", "200 OK", key_text);
  const std::string url = server.url("wallet.key");

  Tui tui(env, {{"SSL_CERT_FILE", ca.ca_file()}}, 160, 45);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  open_wallets(tui);
  ASSERT_TRUE(tui.wait_for("No wallets.")) << tui.last();
  tui.keys("n");
  ASSERT_TRUE(tui.wait_for("Select Chain & Network (New Wallet)")) << tui.last();
  tui.keys("Enter");
  tui.text("Remote");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Select Protection Level")) << tui.last();
  tui.keys("k");
  ASSERT_TRUE(tui.wait_for("Enter path to key file (local file or HTTPS URL):")) << tui.last();
  tui.text(url);
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet created!")) << tui.last() << tui.stderr_text();
  auto w = listed("Remote");
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["protection_level"], "keyfile");
  EXPECT_EQ((*w)["key_file_path"], url);
  const std::string id = (*w)["id"];
  EXPECT_EQ(reply("UnlockWallet", {{"wallet_id", id}, {"password", "not the key file"}})["status"], "error");
  EXPECT_EQ(reply("UnlockWallet", {{"wallet_id", id}, {"password", key_text}})["status"], "ok");

  // The protection change reads the stored URL for the current secret.
  ASSERT_TRUE(tui.wait_for("Remote")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet Details")) << tui.last();
  ASSERT_TRUE(tui.wait_for(url)) << tui.last();
  tui.keys("j");
  tui.keys("j");
  tui.keys("j");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Select new protection level:")) << tui.last();
  tui.keys("Down");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Enter new password (minimum 8 characters):")) << tui.last();
  tui.text("a typed password");
  tui.keys("Tab");
  tui.text("a typed password");
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Protection changed to Password for Remote")) << tui.last();
  EXPECT_EQ((*listed("Remote"))["protection_level"], "password");
  EXPECT_EQ(reply("UnlockWallet", {{"wallet_id", id}, {"password", key_text}})["status"], "error");
  EXPECT_EQ(reply("UnlockWallet", {{"wallet_id", id}, {"password", "a typed password"}})["status"], "ok");
  const std::string log = zazu_e2e::read_file(env.log_file());
  EXPECT_EQ(log.find("served over https"), std::string::npos);
}

// A balance read on devnet is devnet's: once the wallet is on mainnet (its
// endpoint out of reach), neither the list nor the details show it, and a
// refresh that could not read mainnet is never logged as "refreshed".
TEST_F(Wallets, ABalanceBelongsToTheNetworkItWasReadOn) {
  zazu_peers::RpcServer rpc;
  ok("UpdateRpcOverrides", {{"devnet_rpc_url", rpc.url()}, {"testnet_rpc_url", nullptr},
                            {"mainnet_rpc_url", "http://127.0.0.1:9"}});
  const json w = ok("WalletCreate", {{"name", "Traveller"}, {"password", nullptr}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "devnet"}, {"auto_refresh_secs", 0}});
  rpc.airdrop(w["address"], 6'400'000'000ull);

  Tui tui(env, {}, 160, 45);
  ASSERT_TRUE(tui.wait_for("Socket: connected")) << tui.last() << tui.stderr_text();
  open_wallets(tui);
  ASSERT_TRUE(tui.wait_for("6.400000000 SOL")) << tui.last();

  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "mainnet"}, {"auto_refresh_secs", 0}});
  open_wallets(tui);
  ASSERT_TRUE(tui.wait_for("MAINNET")) << tui.last();
  ASSERT_TRUE(tui.wait_gone("6.400000000")) << tui.last();
  tui.keys("b");
  ASSERT_TRUE(tui.wait_for("Refresh failed")) << tui.last();
  tui.keys("Enter");
  ASSERT_TRUE(tui.wait_for("Wallet Details")) << tui.last();
  EXPECT_EQ(tui.last().find("6.4"), std::string::npos) << tui.last();
  const std::string log = zazu_e2e::read_file(env.log_file());
  EXPECT_EQ(log.find("Balance refreshed on mainnet"), std::string::npos) << log;
  EXPECT_NE(log.find("Balance refresh failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace zazu_tui_e2e
