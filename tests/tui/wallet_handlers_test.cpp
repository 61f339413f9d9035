// The Wallets screen's keys through a scripted daemon: key sequences ->
// commands sent -> state and texts. Work that runs off the loop (key files,
// the history store) is queued and run when the test lets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <fstream>

#include "../common/env_guard.hpp"
#include "../common/temp_dir.hpp"
#include "../common/test_tls.hpp"
#include "fake_daemon.hpp"
#include "base/encoding.hpp"
#include "solana/base58.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "tui/ui/wallet.hpp"
#include "wallet/keygen.hpp"

namespace zazu_tui::testing {
namespace {

using app::WalletView;
namespace fs = std::filesystem;

constexpr std::string_view kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// A wallet screen with a scripted daemon and a queue for work off the loop.
struct WalletScreen {
  app::App app;
  FakeDaemon daemon{app};
  std::deque<app::OffLoopJob> jobs;

  WalletScreen() {
    app.screen = app::Screen::Wallets;
    app.content_focus = true;
    app.logs.clear();
    app.services->work.start = [this](app::OffLoopJob j) { jobs.push_back(std::move(j)); };
  }
  // Answers the daemon and runs the queued work until nothing is left.
  void settle() {
    for (;;) {
      daemon.settle(app);
      if (jobs.empty()) break;
      auto j = std::move(jobs.front());
      jobs.pop_front();
      if (auto apply = j()) apply(app);
    }
  }
  void keys(std::string_view text) {
    for (char c : text) key(KeyEvent::character(static_cast<char32_t>(static_cast<unsigned char>(c))));
  }
  void key(KeyEvent k) {
    handlers::dispatch_key(app, k);
    settle();
  }
  void key(KeyCode c) { key(KeyEvent::named(c)); }
  app::WalletState& ws() { return app.wallet_state; }
  std::string status() { return ws().status_message.value_or(""); }
  // The params of the last command of that name.
  nlohmann::json params(std::string_view name) {
    for (auto it = daemon.sent.rbegin(); it != daemon.sent.rend(); ++it)
      if (it->name == name) return it->command["action"]["params"];
    return nullptr;
  }
};

bool logged(const app::App& app, std::string_view message) {
  const auto all = log_messages(app);
  return std::find(all.begin(), all.end(), message) != all.end();
}

app::CommandFailure daemon_error(std::string text) {
  return app::CommandFailure{app::CommandFailure::Kind::Daemon, text, {}};
}

TEST(WalletKeys, EachViewGetsItsOwnKeys) {
  WalletScreen s;
  s.ws().wallets = {wallet("w1", "Main"), wallet("w2", "Spare")};
  s.keys("r");
  EXPECT_EQ(s.ws().view, WalletView::Receive);
  // In the receive popup the list's bindings do nothing.
  s.keys("njdx");
  EXPECT_EQ(s.ws().view, WalletView::Receive);
  EXPECT_EQ(s.ws().selected, 0u);
  s.key(KeyCode::Escape);
  EXPECT_EQ(s.ws().view, WalletView::List);
  // Navigation then an action on the new selection.
  s.keys("jG");
  EXPECT_EQ(s.ws().selected, 1u);
  s.keys("kk");
  EXPECT_EQ(s.ws().selected, 0u);
  // A binding that needs a wallet does nothing on an empty list; creation always starts.
  WalletScreen empty;
  empty.keys("rdxm");
  EXPECT_EQ(empty.ws().view, WalletView::List);
  empty.keys("n");
  EXPECT_EQ(empty.ws().view, WalletView::SelectChainNetwork);
  EXPECT_TRUE(empty.ws().create_mode);
}

TEST(WalletKeys, PinRenameAndDelete) {
  WalletScreen s;
  // Ids as the daemon gives them: the list read back after the delete checks them.
  const std::string id1 = "11111111-1111-4111-8111-111111111111", id2 = "22222222-2222-4222-8222-222222222222";
  s.ws().wallets = {wallet(id1, "Main"), wallet(id2, "Spare")};
  s.daemon.fail<cmd::WalletPin>(daemon_error("boom"));
  s.keys("p");
  EXPECT_EQ(s.status(), "Failed to update pin: boom");
  EXPECT_FALSE(s.ws().wallets[0].pinned);
  s.daemon.answer<cmd::WalletPin>(zazu_proto::Pinned{true});
  s.keys("p");
  EXPECT_TRUE(s.ws().wallets[0].pinned);
  EXPECT_EQ(s.status(), "Wallet pinned");

  // Rename: trimmed, duplicates refused, the own name allowed.
  s.keys("m");
  ASSERT_EQ(s.ws().view, WalletView::Rename);
  EXPECT_EQ(s.ws().input.value(), "Main");
  s.ws().input.set_value("  Spare ");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Wallet with this name already exists");
  s.ws().input.set_value("   ");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Name cannot be empty");
  s.daemon.fail<cmd::WalletRename>(daemon_error("locked db"));
  s.ws().input.set_value("  Savings ");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.ws().view, WalletView::Rename);
  EXPECT_EQ(s.status(), "Failed to rename wallet: locked db");
  EXPECT_EQ(s.ws().input.value(), "  Savings ");
  s.daemon.answer<cmd::WalletRename>(zazu_proto::Renamed{});
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.params("WalletRename")["new_name"], "Savings");
  EXPECT_EQ(s.ws().wallets[0].name, "Savings");
  EXPECT_EQ(s.ws().view, WalletView::List);
  EXPECT_EQ(s.status(), "Wallet renamed to: Savings");

  // Delete the last wallet (read as empty, so no name is asked for): the
  // list is read again and the selection stays in range.
  s.ws().balances_read = {id1, id2};
  s.ws().token_lists[id1] = {};
  s.ws().token_lists[id2] = {};
  s.keys("G");
  s.daemon.answer<cmd::WalletList>({wallet_row(s.ws().wallets[0])});
  s.daemon.answer<cmd::WalletDelete>(zazu_proto::Deleted{});
  s.keys("d");
  ASSERT_EQ(s.ws().view, WalletView::DeleteConfirm);
  {
    // What goes with it is said: its balance, and its keys for good.
    std::string flat;
    for (char c : screen_text(frame(s.app, 80, 24))) flat += c == '\n' ? ' ' : c;
    EXPECT_NE(flat.find("Balance: "), std::string::npos) << flat;
    EXPECT_NE(flat.find("deleted for good"), std::string::npos) << flat;
  }
  s.keys("y");
  EXPECT_EQ(s.params("WalletDelete")["wallet_id"], id2);
  EXPECT_EQ(s.ws().view, WalletView::List);
  ASSERT_EQ(s.ws().wallets.size(), 1u);
  EXPECT_EQ(s.ws().selected, 0u);
  EXPECT_EQ(log_messages(s.app).back(), "Deleted wallet: Spare");
  // A refused delete is shown as an error and still returns to the list.
  s.daemon.fail<cmd::WalletDelete>(daemon_error("no such wallet"));
  s.keys("d");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.ws().view, WalletView::List);
  EXPECT_EQ(s.status(), "Delete failed: no such wallet");
  EXPECT_EQ(s.ws().status_kind, app::StatusKind::Error);
  // Cancel sends nothing.
  s.daemon.clear_sent();
  s.keys("dn");
  EXPECT_EQ(s.ws().view, WalletView::List);
  EXPECT_TRUE(s.daemon.sent.empty());
}

TEST(WalletKeys, SeedExportKeepsSecretsOnlyWhileShown) {
  WalletScreen s;
  s.ws().wallets = {wallet("w1", "Main")};
  s.keys("x");
  ASSERT_EQ(s.ws().view, WalletView::EnterPassword);
  s.daemon.fail<cmd::WalletExportSeed>(daemon_error("Wrong password"));
  s.keys("hunter2x");
  s.key(KeyCode::Backspace);
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.params("WalletExportSeed")["password"], "hunter2");
  EXPECT_EQ(s.ws().view, WalletView::EnterPassword);
  EXPECT_TRUE(s.ws().password.empty());
  EXPECT_EQ(s.status(), "Wrong password");
  // Other failures are shown after "Export failed: " and logged.
  s.daemon.fail<cmd::WalletExportSeed>(app::CommandFailure{app::CommandFailure::Kind::Unreachable, "Connection closed", {}});
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Export failed: Connection closed");
  EXPECT_EQ(log_messages(s.app).back(), "Export seed error: Connection closed");
  zazu_proto::ExportedSeed seed{zazu_base::SecretString(kPhrase), zazu_base::SecretString("5KeyBase58")};
  s.daemon.answer<cmd::WalletExportSeed>(seed);
  s.keys("pw");
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::ShowSeed);
  EXPECT_EQ(s.ws().exported_seed_phrase->view(), kPhrase);
  EXPECT_EQ(s.ws().exported_private_key->view(), "5KeyBase58");
  const std::string shown = screen_text(frame(s.app, 120, 40));
  EXPECT_NE(shown.find("1. abandon  2. abandon  3. abandon  4. abandon"), std::string::npos);
  EXPECT_NE(shown.find("5KeyBase58"), std::string::npos);
  s.key(KeyCode::Escape);
  EXPECT_EQ(s.ws().view, WalletView::List);
  EXPECT_FALSE(s.ws().exported_seed_phrase);
  EXPECT_FALSE(s.ws().exported_private_key);
  EXPECT_FALSE(s.ws().target_wallet);
  // Nothing of the secrets or the typed passwords reached the log.
  for (const auto& m : log_messages(s.app)) {
    EXPECT_EQ(m.find("abandon"), std::string::npos) << m;
    EXPECT_EQ(m.find("hunter"), std::string::npos) << m;
  }
}

TEST(WalletKeys, DetailsSettingsRows) {
  WalletScreen s;
  auto w = wallet("w1", "Main");
  w.auto_refresh_secs = 5;
  list_wallets(s.app, {w});
  s.ws().token_lists["w1"] = {};  // cached: no token refresh
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::Details);
  EXPECT_TRUE(s.daemon.sent.empty());
  // Row 0 cycles the network from the one the daemon gave (devnet here, the
  // configured one), so testnet is sent.
  s.daemon.answer<cmd::WalletUpdateSettings>(zazu_proto::Updated{});
  s.key(KeyCode::Enter);
  auto p = s.params("WalletUpdateSettings");
  EXPECT_EQ(p["cluster"], "testnet");
  EXPECT_TRUE(p["custom_rpc_url"].is_null());
  EXPECT_EQ(p["auto_refresh_secs"], 5);
  EXPECT_EQ(s.status(), "Network: TESTNET");
  // Row 1 is editable only on a custom network.
  s.keys("j");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "RPC is auto-set for this cluster. Select CUSTOM to edit.");
  EXPECT_FALSE(s.ws().details_editing);
  // Row 2: seconds, with a leading plus; bad numbers keep the edit open.
  s.keys("j");
  s.key(KeyCode::Enter);
  ASSERT_TRUE(s.ws().details_editing);
  EXPECT_EQ(s.ws().details_input.value(), "5");
  s.ws().details_input.set_value("-3");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Invalid number. Enter seconds (0 to disable)");
  EXPECT_TRUE(s.ws().details_editing);
  s.daemon.fail<cmd::WalletUpdateSettings>(daemon_error("disk full"));
  s.ws().details_input.set_value("+30");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.params("WalletUpdateSettings")["auto_refresh_secs"], 30);
  EXPECT_EQ(s.status(), "Failed to save: disk full");
  EXPECT_TRUE(s.ws().details_editing);
  s.daemon.answer<cmd::WalletUpdateSettings>(zazu_proto::Updated{});
  s.key(KeyCode::Enter);
  EXPECT_FALSE(s.ws().details_editing);
  EXPECT_EQ(s.status(), "Setting saved");
  // Row 1 always has a value to copy: the endpoint the daemon gave (no
  // clipboard here, so the copy is tried and says so).
  s.keys("k");
  s.keys("c");
  EXPECT_EQ(s.status(), "Clipboard not available: nothing copied");
  s.key(KeyCode::Escape);
  EXPECT_EQ(s.ws().view, WalletView::List);
}

// The Key Hash row reads the key file once, off the loop, with the key-file
// reader's limits: a FIFO put where the file was never blocks the screen
// (drawing it many times reads nothing), and a file's hash shows once read.
TEST(WalletKeys, KeyHashIsReadOnceOffTheLoop) {
  const zazu_test::TempDir dir;
  const std::string fifo = (dir.path / "key.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = (dir.path / "key.txt").string();
  std::ofstream(file) << "abc";
  struct Case {
    std::string path, shown;
  };
  for (const Case& c : {Case{fifo, "Key Hash: unavailable"}, Case{file, "Key Hash: sha256:ba7816bf8f01cfea"}}) {
    SCOPED_TRACE(c.path);
    WalletScreen s;
    auto w = wallet("w1", "Cold");
    w.protection_level = zazu_wallet::ProtectionLevel::KeyFile;
    w.key_file_path = c.path;
    s.ws().wallets = {w};
    s.ws().token_lists["w1"] = {};
    s.app.services->work.start = [&s](app::OffLoopJob j) { s.jobs.push_back(std::move(j)); };
    handlers::dispatch_key(s.app, KeyEvent::named(KeyCode::Enter));  // the details; the read is queued
    ASSERT_EQ(s.ws().view, WalletView::Details);
    ASSERT_FALSE(s.jobs.empty()) << "the read is off the loop";
    // Frames before the read finished: nothing is read while drawing.
    for (int i = 0; i < 50; ++i) {
      const auto text = screen_text(frame(s.app, 120, 40));
      ASSERT_NE(text.find("Key Hash: reading..."), std::string::npos) << text;
    }
    s.settle();  // the queued read runs (a FIFO is refused without waiting on it)
    const auto text = screen_text(frame(s.app, 120, 40));
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    // Further keys and frames read it no more.
    handlers::dispatch_key(s.app, KeyEvent::character(U'j'));
    EXPECT_TRUE(s.jobs.empty());
  }
}

// Walks the creation dialogs to the protection choice with the given name.
void create_until_protection(WalletScreen& s, std::string_view name) {
  s.keys("n");
  s.key(KeyCode::Down);
  s.key(KeyCode::Right);  // testnet
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::Create);
  s.keys(name);
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::SelectProtection);
}

TEST(WalletCreate, CleartextAndPasswordWallets) {
  WalletScreen s;
  s.ws().wallets = {wallet("w1", "Main")};
  s.keys("n");
  s.key(KeyCode::Left);
  EXPECT_EQ(s.status(), "Only Solana supported for now");
  s.key(KeyCode::Escape);
  EXPECT_EQ(s.ws().view, WalletView::List);
  create_until_protection(s, "Main2");
  const auto address = *s.ws().temp_address;
  // Back to the name and on again: the same key is kept.
  s.key(KeyCode::Escape);
  s.key(KeyCode::Enter);
  EXPECT_EQ(*s.ws().temp_address, address);
  s.daemon.answer<cmd::WalletImport>(zazu_proto::WalletImported{"w9", "Main2", address});
  s.daemon.answer<cmd::WalletUpdateSettings>(zazu_proto::Updated{});
  s.keys("c");
  auto imp = s.params("WalletImport");
  EXPECT_EQ(imp["name"], "Main2");
  EXPECT_TRUE(imp["password"].is_null());
  EXPECT_TRUE(imp["private_key"].is_null());
  EXPECT_EQ(imp["network"], "Solana");
  EXPECT_FALSE(imp.contains("derivation"));
  EXPECT_EQ(zazu_wallet::keygen::import_from_seed_phrase(zazu_wallet::Network::Solana,
                                                         imp["seed_phrase"].get<std::string>(),
                                                         zazu_wallet::keygen::DerivationType::Bip44, 0)
                ->public_address.view(),
            address);
  auto set = s.params("WalletUpdateSettings");
  EXPECT_EQ(set["wallet_id"], "w9");
  EXPECT_EQ(set["cluster"], "testnet");
  EXPECT_EQ(set["auto_refresh_secs"], 0);
  EXPECT_EQ(s.ws().view, WalletView::List);
  EXPECT_EQ(s.status(), "Wallet created!");
  EXPECT_FALSE(s.ws().temp_seed_phrase);
  EXPECT_FALSE(s.ws().temp_private_key);
  EXPECT_EQ(s.ws().protection_choice, zazu_wallet::ProtectionLevel::Password);
  EXPECT_TRUE(logged(s.app, "Created wallet: Main2 (cleartext)"));

  // A password wallet: at least 8 bytes, both entries equal; a daemon error keeps the dialog.
  create_until_protection(s, "Pw");
  s.keys("p");
  s.keys("short77");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Password must be at least 8 characters");
  s.keys("8");
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::ConfirmPassword);
  s.keys("short778");
  s.key(KeyCode::Backspace);
  s.keys("x");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Passwords do not match");
  s.daemon.fail<cmd::WalletImport>(daemon_error("name taken"));
  s.keys("short778");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Failed to save wallet: name taken");
  EXPECT_EQ(s.ws().view, WalletView::ConfirmPassword);
  EXPECT_EQ(log_messages(s.app).back(), "Failed to create wallet: name taken");
  s.daemon.answer<cmd::WalletImport>(zazu_proto::WalletImported{"w8", "Pw", "x"});
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.params("WalletImport")["password"], "short778");
  EXPECT_EQ(s.status(), "Wallet created!");
  EXPECT_TRUE(s.ws().password.empty());
  EXPECT_TRUE(s.ws().password_confirm.empty());
}

TEST(WalletCreate, KeyFileWalletKeepsItsProtection) {
  WalletScreen s;
  zazu_test::TempDir dir;
  const auto small = (dir.path / "small.key").string();
  const auto good = (dir.path / "good.key").string();
  std::ofstream(small) << "12345";
  std::ofstream(good) << "0123456789abcdef\n";
  create_until_protection(s, "Kf");
  s.keys("k");
  ASSERT_EQ(s.ws().view, WalletView::EnterKeyFilePath);
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Please enter a file path or HTTPS URL");
  s.ws().input.set_value(small);
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Invalid key file: Key file too small: 5 bytes (minimum 8 bytes required)");
  s.ws().input.set_value("http://127.0.0.1/key");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Invalid key file: Plain HTTP not supported for security. Use HTTPS or local file.");
  s.ws().input.set_value(dir.path.string());
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Invalid key file: Not a file: " + dir.path.string());
  s.daemon.answer<cmd::WalletImport>(zazu_proto::WalletImported{"w7", "Kf", "x"});
  s.daemon.answer<cmd::WalletUpdateSettings>(zazu_proto::Updated{});
  s.daemon.fail<cmd::WalletChangeProtection>(daemon_error("busy"));
  s.ws().input.set_value("  " + good + " ");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.params("WalletImport")["password"], "0123456789abcdef\n");
  auto ch = s.params("WalletChangeProtection");
  EXPECT_EQ(ch["wallet_id"], "w7");
  EXPECT_EQ(ch["old_password"], "0123456789abcdef\n");
  EXPECT_EQ(ch["new_password"], "0123456789abcdef\n");
  EXPECT_EQ(ch["protection_level"], "keyfile");
  EXPECT_EQ(ch["key_file_path"], good);
  // The wallet exists, but the failure is said, not "Wallet created!".
  EXPECT_EQ(s.ws().view, WalletView::List);
  EXPECT_EQ(s.status(), "Wallet saved, but its key-file protection was not recorded: busy");
  EXPECT_EQ(s.ws().status_kind, app::StatusKind::Error);
}

// A key file named by an https:// URL, from `openssl s_server` with a
// certificate of a test authority (trusted through SSL_CERT_FILE): the body
// is the key text; redirects are followed to https only; at most 1 MiB.
TEST(KeyFile, OverHttps) {
  zazu_test::TestCa ca("IP:127.0.0.1");
  zazu_test::TlsFileServer server(ca);
  const std::string mib(1024 * 1024, 'k');
  server.put("key", "200 OK", "0123456789abcdef\n");
  server.put("latin1", "200 OK", "caf\xE9 au lait");
  server.put("mib", "200 OK", mib);
  server.put("over", "200 OK", mib + "k");
  server.put("over-declared", "200 OK", mib + "k", "Content-Length: 1048577\r\n");
  server.put("small", "200 OK", "abc");
  server.put("missing", "404 Not Found", "no such key file");
  server.put("to-https", "302 Found", "", "Location: " + server.url("key") + "\r\n");
  server.put("to-http", "302 Found", "", "Location: http://127.0.0.1:" + server.port() + "/key\r\n");
  zazu_test::EnvGuard env({{"SSL_CERT_FILE", ca.ca_file()}, {"SSL_CERT_DIR", std::nullopt}});

  struct Row {
    std::string name;
    std::expected<std::string, std::string> want;
  };
  const Row rows[] = {
      {"key", "0123456789abcdef\n"},
      {"latin1", "caf\xEF\xBF\xBD au lait"},
      {"mib", mib},
      {"to-https", "0123456789abcdef\n"},
      {"over", std::unexpected("Key file too large: more than 1048576 bytes")},
      {"over-declared", std::unexpected("Key file too large: more than 1048576 bytes")},
      {"small", std::unexpected("Key file too small: 3 bytes (minimum 8 bytes required)")},
      {"missing", std::unexpected("HTTP error: 404 Not Found")},
      {"to-http", std::unexpected("Failed to fetch URL: redirect refused: only redirects to https are followed")},
  };
  for (const auto& row : rows) {
    auto got = handlers::fetch_key_file_contents(server.url(row.name));
    if (row.want) {
      ASSERT_TRUE(got) << row.name << ": " << got.error();
      EXPECT_EQ(got->view(), *row.want) << row.name;
    } else {
      ASSERT_FALSE(got) << row.name;
      EXPECT_EQ(got.error(), row.want.error()) << row.name;
    }
  }
  // An authority the client does not trust: no key text.
  env.set("SSL_CERT_FILE", std::nullopt);
  auto untrusted = handlers::fetch_key_file_contents(server.url("key"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("Failed to fetch URL: TLS error: ")) << untrusted.error();
}

TEST(WalletImport, SeedWithManualDerivationAndPrivateKey) {
  WalletScreen s;
  s.keys("i");
  EXPECT_FALSE(s.ws().create_mode);
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::Import);
  s.keys("s");
  ASSERT_EQ(s.ws().view, WalletView::SelectDerivation);
  s.keys("b");
  ASSERT_EQ(s.ws().view, WalletView::ImportSeed);
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Seed phrase cannot be empty");
  s.keys(kPhrase);
  // Masked until shown.
  EXPECT_EQ(screen_text(frame(s.app, 120, 40)).find("abandon"), std::string::npos);
  // Manual derivation: Solana Legacy, account 0.
  s.key(KeyCode::Tab);
  s.keys(" ");
  ASSERT_TRUE(s.ws().manual_derivation);
  s.key(KeyCode::Tab);
  s.keys(" ");
  EXPECT_EQ(s.ws().derivation_type, zazu_wallet::keygen::DerivationType::Legacy);
  s.key(KeyCode::Tab);  // the show toggle
  s.keys(" ");
  EXPECT_NE(screen_text(frame(s.app, 120, 40)).find("abandon abandon"), std::string::npos);
  s.key(KeyCode::Tab);
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::Create);
  EXPECT_EQ(s.status(), "Seed phrase valid. Enter wallet name:");
  EXPECT_TRUE(s.ws().secret_input.empty());
  const auto legacy = zazu_wallet::keygen::import_from_seed_phrase(zazu_wallet::Network::Solana, kPhrase,
                                                                   zazu_wallet::keygen::DerivationType::Legacy, 0);
  EXPECT_EQ(*s.ws().temp_address, legacy->public_address.view());
  s.keys("Imported");
  s.key(KeyCode::Enter);
  s.daemon.answer<cmd::WalletImport>(zazu_proto::WalletImported{"w5", "Imported", "x"});
  s.keys("c");
  auto imp = s.params("WalletImport");
  EXPECT_EQ(imp["seed_phrase"], kPhrase);
  EXPECT_EQ(imp["derivation"], "legacy");
  EXPECT_EQ(imp["account"], 0);
  EXPECT_EQ(s.status(), "Wallet created!");

  // A private key in hex: sent as base58, with no seed phrase.
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
  const auto key = zazu_wallet::keygen::import_from_private_key(zazu_wallet::Network::Solana, raw);
  const std::string hex = zazu_base::hex_encode(raw);
  s.keys("i");
  s.key(KeyCode::Enter);
  s.keys("p");
  ASSERT_EQ(s.ws().view, WalletView::ImportPrivateKey);
  s.keys("0O");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Invalid key format (expected bs58 or hex)");
  s.ws().secret_input.wipe();
  s.keys(hex);
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::Create) << s.status();
  EXPECT_EQ(*s.ws().temp_address, key->public_address.view());
  s.keys("FromKey");
  s.key(KeyCode::Enter);
  s.keys("c");
  imp = s.params("WalletImport");
  EXPECT_TRUE(imp["seed_phrase"].is_null());
  EXPECT_EQ(imp["private_key"], zazu_solana::base58_encode(raw));

  // The same key again, its wallet listed: refused with the wallet's name
  // (never the store's constraint text), nothing sent.
  auto existing = wallet("w6", "FromKey");
  existing.public_address = std::string(key->public_address.view());
  s.ws().wallets.push_back(existing);
  s.daemon.clear_sent();
  s.keys("i");
  s.key(KeyCode::Enter);
  s.keys("p");
  s.keys(hex);
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::Create) << s.status();
  s.keys("Again");
  s.key(KeyCode::Enter);
  s.keys("c");
  EXPECT_TRUE(s.params("WalletImport").is_null());
  EXPECT_EQ(s.status(), "This wallet is already imported as 'FromKey' (" + existing.short_address() + ")");
}

TEST(WalletImport, AccountIndexDialog) {
  WalletScreen s;
  s.ws().derivation_candidates.resize(1);
  auto& c = s.ws().derivation_candidates[0];
  c.wallet = *zazu_wallet::keygen::import_from_seed_phrase(zazu_wallet::Network::Solana, kPhrase,
                                                           zazu_wallet::keygen::DerivationType::Bip44, 0);
  c.derivation_type = zazu_wallet::keygen::DerivationType::SolanaCli;
  c.address = std::string(c.wallet.public_address.view());
  s.ws().view = WalletView::ImportSelectCandidate;
  s.keys("m");
  ASSERT_EQ(s.ws().view, WalletView::ImportManualAccountIndex);
  s.keys("a3");
  EXPECT_EQ(s.ws().account_index_input.value(), "3");
  EXPECT_EQ(s.status(), "Not typed: an account number is digits only") << "a refused key says so";
  s.keys("-,");
  EXPECT_EQ(s.ws().account_index_input.value(), "3");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "This derivation type doesn't support account indices");
  s.key(KeyCode::Escape);
  s.ws().derivation_candidates[0].derivation_type = zazu_wallet::keygen::DerivationType::Bip44;
  s.keys("m4294967296");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Invalid account index (must be a number)");
  s.ws().account_index_input.set_value("3");
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::Create);
  EXPECT_EQ(s.status(), "Account 3 (m/44'/501'/3'/0') valid. Enter wallet name:");
  EXPECT_EQ(s.ws().manual_account_index, 3u);
  EXPECT_EQ(s.ws().temp_account, 3u);
  EXPECT_TRUE(s.ws().derivation_candidates.empty());
}

TEST(WalletProtection, PasswordToPasswordOfAnyLength) {
  WalletScreen s;
  auto w = wallet("w1", "Main");
  w.protection_level = zazu_wallet::ProtectionLevel::Password;
  s.ws().wallets = {w};
  s.ws().token_lists["w1"] = {};
  s.key(KeyCode::Enter);
  s.keys("jjj");
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::ChangeProtectionCurrentPassword);
  EXPECT_EQ(s.status(), "Enter current password to change protection");
  // The current password is checked without unlocking the wallet.
  s.daemon.fail<cmd::WalletExportSeed>(daemon_error("Wrong password"));
  s.keys("old-secret");
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Invalid password");
  EXPECT_EQ(s.ws().password.view(), "old-secret");
  zazu_proto::ExportedSeed seed{zazu_base::SecretString(kPhrase), zazu_base::SecretString("k")};
  s.daemon.answer<cmd::WalletExportSeed>(seed);
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::ChangeProtectionSelect);
  EXPECT_TRUE(s.ws().password.empty());
  for (const auto& sent : s.daemon.sent) EXPECT_NE(sent.name, "UnlockWallet");
  s.keys("j");
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::ChangeProtectionNewPassword);
  const std::string longer = "a much longer passphrase than eight";
  s.keys(longer);
  s.key(KeyCode::Tab);
  s.keys(longer.substr(0, 5));
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Passwords do not match");
  s.keys(longer.substr(5));
  s.daemon.answer<cmd::WalletChangeProtection>(zazu_proto::Changed{});
  s.key(KeyCode::Enter);
  auto ch = s.params("WalletChangeProtection");
  EXPECT_EQ(ch["old_password"], "old-secret");
  EXPECT_EQ(ch["new_password"], longer);
  EXPECT_EQ(ch["protection_level"], "password");
  EXPECT_TRUE(ch["key_file_path"].is_null());
  EXPECT_EQ(s.ws().view, WalletView::Details);
  EXPECT_EQ(s.status(), "Protection changed to Password for Main");
  EXPECT_TRUE(s.ws().protection_old_secret.empty());
  EXPECT_TRUE(s.ws().protection_new_password.empty());
}

TEST(WalletProtection, CleartextToKeyFileAndFailures) {
  WalletScreen s;
  zazu_test::TempDir dir;
  const auto key_path = (dir.path / "k.bin").string();
  std::ofstream(key_path) << "keyfile-contents";
  auto w = wallet("w1", "Main");
  w.protection_level = zazu_wallet::ProtectionLevel::Cleartext;
  s.ws().wallets = {w};
  s.ws().token_lists["w1"] = {};
  s.key(KeyCode::Enter);
  s.keys("G");
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::ChangeProtectionSelect);
  s.keys("jj");
  s.key(KeyCode::Enter);
  ASSERT_EQ(s.ws().view, WalletView::ChangeProtectionKeyFile);
  s.ws().protection_key_file_input.set_value(" " + key_path + "  ");
  s.daemon.fail<cmd::WalletChangeProtection>(daemon_error("no"));
  s.key(KeyCode::Enter);
  auto ch = s.params("WalletChangeProtection");
  EXPECT_EQ(ch["old_password"], "");
  EXPECT_EQ(ch["new_password"], "keyfile-contents");
  EXPECT_EQ(ch["protection_level"], "keyfile");
  EXPECT_EQ(ch["key_file_path"], key_path);
  EXPECT_EQ(s.status(), "Failed to change protection: no");
  // The attempt used up the chosen level.
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "Internal error: no target protection level");
  // A key-file wallet without a path cannot start a change.
  s.ws().view = WalletView::Details;
  s.ws().wallets[0].protection_level = zazu_wallet::ProtectionLevel::KeyFile;
  s.key(KeyCode::Enter);
  EXPECT_EQ(s.status(), "KeyFile path not configured");
  EXPECT_EQ(s.ws().view, WalletView::Details);
}

// An answer that does not read as the command's keeps what was shown and says why.
TEST(WalletKeys, UnreadableListsKeepTheOldOnes) {
  WalletScreen s;
  s.ws().wallets = {wallet("w1", "Main")};
  s.ws().token_lists["w1"] = {zazu_wallet::TokenBalance::create("m", "a", 5, 0, std::string("TK"), std::nullopt)};
  s.daemon.answers["WalletList"] = nlohmann::json{{"oops", 1}};
  s.daemon.answers["WalletTokenList"] = nlohmann::json("nope");
  handlers::refresh_wallets(s.app);
  handlers::start_token_refresh(s.app, "w1");
  s.settle();
  ASSERT_EQ(s.ws().wallets.size(), 1u);
  ASSERT_EQ(s.ws().token_lists["w1"].size(), 1u);
  EXPECT_EQ(s.status().rfind("Token refresh failed: Serialization error: ", 0), 0u) << s.status();
  const auto all = log_messages(s.app);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& m) {
    return m.rfind("Failed to load wallets: Serialization error: ", 0) == 0;
  })) << ::testing::PrintToString(all);
}

TEST(WalletTempState, ClearingWipesEverythingPending) {
  WalletScreen s;
  auto& ws = s.ws();
  ws.temp_seed_phrase = zazu_base::SecretString(kPhrase);
  ws.temp_private_key = zazu_base::SecretBytes(32, 7);
  ws.temp_address = "addr";
  ws.password.push(U'x');
  ws.exported_seed_phrase = zazu_base::SecretString("s");
  ws.protection_choice = zazu_wallet::ProtectionLevel::Cleartext;
  handlers::clear_wallet_temp_state(s.app);
  EXPECT_FALSE(ws.temp_seed_phrase);
  EXPECT_FALSE(ws.temp_private_key);
  EXPECT_FALSE(ws.temp_address);
  EXPECT_TRUE(ws.password.empty());
  EXPECT_FALSE(ws.exported_seed_phrase);
  EXPECT_EQ(ws.protection_choice, zazu_wallet::ProtectionLevel::Password);
}

TEST(WalletHistory, KeysAndRowsOfTheWalletOnView) {
  WalletScreen s;
  s.ws().wallets = {wallet("w1", "Main", false, std::string("mainnet"))};
  s.ws().view = WalletView::History;
  s.ws().history_wallet_id = "w1";
  zazu_proto::StoredTransaction r;
  r.signature = "sigA";
  r.direction = "Received";
  r.amount = 1'500'000'000;
  r.timestamp = 0;
  std::vector<zazu_proto::StoredTransaction> rows{r, r, r};
  rows[1].signature = "sigB";
  rows[2].signature = "sigC";
  s.ws().history_rows = rows;
  s.keys("jjjj");
  EXPECT_EQ(s.ws().history_selected, 2u);
  s.keys("k");
  EXPECT_EQ(s.ws().history_selected, 1u);
  const std::string shown = screen_text(frame(s.app, 120, 40));
  EXPECT_NE(shown.find("1970-01-01 00:00"), std::string::npos);
  EXPECT_NE(shown.find("1.5000 SOL"), std::string::npos);
  s.key(KeyCode::Escape);
  EXPECT_EQ(s.ws().view, WalletView::List);
  EXPECT_TRUE(s.ws().history_rows.empty());
  EXPECT_FALSE(s.ws().history_wallet_id);
}

// The history is the daemon's answer, asked as the browser asks it: the
// screen shows its rows (a token in its own decimals, the direction through
// the one text table), says when the answer is the stored history, and a
// failure is a failure.
TEST(WalletHistory, TheDaemonsAnswerIsShown) {
  WalletScreen s;
  list_wallets(s.app, {wallet("w1", "Main")});
  zazu_proto::StoredTransaction sent;
  sent.signature = "sigA";
  sent.direction = "Sent";
  sent.amount = 250'000'000;
  sent.decimals = 9;
  sent.timestamp = 0;
  sent.success = true;
  zazu_proto::StoredTransaction token = sent;
  token.signature = "sigB";
  token.direction = "Received";
  token.amount = 25'000'000;
  token.decimals = 6;
  token.token_mint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  token.token_symbol = "USDC";
  s.daemon.answer<cmd::WalletTransactions>({sent, token});
  s.keys("h");
  ASSERT_EQ(s.ws().view, WalletView::History);
  EXPECT_EQ(s.params("WalletTransactions"), nlohmann::json({{"wallet_id", "w1"}, {"limit", 100}, {"offset", nullptr}}));
  ASSERT_EQ(s.ws().history_rows.size(), 2u);
  std::string shown = screen_text(frame(s.app, 120, 40));
  EXPECT_NE(shown.find("↑"), std::string::npos) << shown;
  EXPECT_NE(shown.find("0.2500 SOL"), std::string::npos) << shown;
  EXPECT_NE(shown.find("↓"), std::string::npos) << shown;
  EXPECT_NE(shown.find("25.000000 USDC"), std::string::npos) << shown;
  EXPECT_EQ(s.status(), "");

  // From storage: said on the status line.
  sent.stale = token.stale = true;
  s.daemon.answer<cmd::WalletTransactions>({sent, token});
  s.keys("b");  // refresh
  EXPECT_EQ(s.daemon.sent.back().name, "WalletTransactions");
  EXPECT_EQ(s.status(), "Stored history: the network could not be reached");
  EXPECT_EQ(s.ws().status_kind, app::StatusKind::Error);
  EXPECT_EQ(s.ws().history_rows.size(), 2u);
  shown = screen_text(frame(s.app, 120, 40));  // in the history's own frame, with its rows
  EXPECT_NE(shown.find("Stored history: the network could not be reached"), std::string::npos) << shown;
  EXPECT_NE(shown.find("25.000000 USDC"), std::string::npos) << shown;

  // A failure keeps the rows shown and says so.
  s.daemon.fail<cmd::WalletTransactions>(daemon_error("RPC error: down"));
  s.keys("b");
  EXPECT_EQ(s.status(), "History fetch failed: RPC error: down");
  EXPECT_FALSE(s.ws().history_loading);
}

TEST(WalletDraw, ReceiveQrCodeIsTheEncodersMatrixDarkOnLightWithQuietZone) {
  app::App a;
  a.screen = app::Screen::Wallets;
  a.wallet_state.wallets = {wallet("w1", "Main")};
  a.wallet_state.view = WalletView::Receive;
  const auto m = ui::wallet::qr_module_rows(a.wallet_state.wallets[0].public_address);
  ASSERT_TRUE(m);
  const std::size_t n = m->size();
  ASSERT_GE(n, 21u);
  const std::size_t side = n + 2 * ui::wallet::kQrQuietZone;
  zazu_term::Buffer buf(zazu_term::Rect{0, 0, 120, 60});
  zazu_term::Frame f{buf, std::nullopt};
  ui::draw(f, a);
  // Find the code: the first row holding a dark-on-light cell with a dark module.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> origin;
  const auto black = zazu_term::Color::rgb(0, 0, 0), white = zazu_term::Color::rgb(255, 255, 255);
  for (std::uint16_t y = 0; y < 60 && !origin; ++y)
    for (std::uint16_t x = 0; x < 120 && !origin; ++x)
      if (buf.at(x, y).bg == white && buf.at(x, y).fg == black) origin = {x, y};
  ASSERT_TRUE(origin);
  const auto [x0, y0] = *origin;
  auto dark = [&](std::size_t r, std::size_t c) {
    const std::size_t q = ui::wallet::kQrQuietZone;
    return r >= q && c >= q && r - q < n && c - q < n && (*m)[r - q][c - q];
  };
  for (std::size_t k = 0; k < ui::wallet::qr_line_count(*m); ++k) {
    for (std::size_t c = 0; c < side; ++c) {
      const auto& cell = buf.at(static_cast<std::uint16_t>(x0 + c), static_cast<std::uint16_t>(y0 + k));
      const bool up = dark(2 * k, c), down = dark(2 * k + 1, c);
      const char* want = up && down ? "█" : up ? "▀" : down ? "▄" : " ";
      ASSERT_EQ(cell.symbol, want) << "line " << k << " column " << c;
      ASSERT_EQ(cell.fg, black);
      ASSERT_EQ(cell.bg, white);
    }
  }
  // The quiet zone: the first two lines and the first four columns are light.
  for (std::size_t c = 0; c < side; ++c) EXPECT_EQ(buf.at(static_cast<std::uint16_t>(x0 + c), y0).symbol, " ");
  const std::string shown = screen_text(buf);
  EXPECT_NE(shown.find("Share this address to receive funds:"), std::string::npos);
  // A frame too low for the code shows the address alone.
  zazu_term::Buffer low(zazu_term::Rect{0, 0, 120, 24});
  zazu_term::Frame lf{low, std::nullopt};
  ui::draw(lf, a);
  EXPECT_NE(screen_text(low).find(a.wallet_state.wallets[0].public_address), std::string::npos);
}

// A wallet listed for the first time (made elsewhere) has its balance read
// at once, quietly; until the reading comes it is shown as not read, never
// as 0. A stored figure the daemon never read stays unread.
TEST(WalletKeys, ABalanceNotReadIsNeverShownAsZero) {
  WalletScreen s;
  const std::string id = "11111111-1111-4111-8111-111111111111";
  auto fresh = wallet(id, "Fresh");
  s.daemon.answer<cmd::WalletList>({wallet_row(fresh)});
  s.daemon.holding = true;
  handlers::refresh_wallets(s.app);
  s.daemon.release(s.app);
  ASSERT_EQ(s.daemon.sent_names(), (std::vector<std::string>{"WalletList", "WalletBalance"}));
  EXPECT_FALSE(s.ws().balance_read(id));
  // The answer: stored, never read (the chain could not be asked).
  zazu_proto::BalanceResponse never{id, "Fresh", 0, "0.000000000", std::nullopt, true};
  s.daemon.answer<cmd::WalletBalance>(never);
  s.daemon.settle(s.app);
  EXPECT_FALSE(s.ws().balance_read(id));
  std::string shown = screen_text(frame(s.app, 120, 30));
  EXPECT_NE(shown.find("… not read yet"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("0.000000000 SOL"), std::string::npos) << shown;
  // Read: 2.5 SOL, shown at once (the list is read again too).
  s.daemon.answer<cmd::WalletBalance>(zazu_proto::BalanceResponse{id, "Fresh", 2'500'000'000, "2.500000000",
                                                                  "2026-12-14T10:00:00Z", false});
  auto listed_read = wallet_row(fresh);
  listed_read.balance = 2'500'000'000;
  s.daemon.answer<cmd::WalletList>({listed_read});
  handlers::start_balance_refresh(s.app, id, handlers::BalanceRead::Quiet);
  s.daemon.settle(s.app);
  EXPECT_TRUE(s.ws().balance_read(id));
  shown = screen_text(frame(s.app, 120, 30));
  EXPECT_NE(shown.find("2.500000000 SOL"), std::string::npos) << shown;
}

// Deleting a wallet that holds funds, or whose holdings are not known, asks
// for its name (as the browser does); an empty one is confirmed with a key.
// The popup deletes the wallet it was opened on.
TEST(WalletKeys, DeletingAFundedOrUnreadWalletAsksForItsName) {
  struct Case {
    std::string name;
    bool read;
    std::uint64_t lamports;
    std::optional<std::uint64_t> token;  // none: token accounts not listed
    bool asks;
  };
  const std::vector<Case> cases = {
      {"balance not read", false, 0, 0, true},
      {"2.5 SOL", true, 2'500'000'000, 0, true},
      {"tokens not listed", true, 0, std::nullopt, true},
      {"a token held", true, 0, 5, true},
      {"empty", true, 0, 0, false},
  };
  const std::string id = "11111111-1111-4111-8111-111111111111";
  for (const auto& c : cases) {
    WalletScreen s;
    s.ws().wallets = {wallet(id, "Vault", false, std::nullopt, c.lamports), wallet("w2", "Other")};
    if (c.read) s.ws().balances_read = {id, "w2"};
    if (c.token) s.ws().token_lists[id] = {zazu_wallet::TokenBalance::create("4zMMC9srt5Ri5X14GAgXhaHii3GnPAEERYPJgZJDncDU", "acct", *c.token, 6, "TOK", std::nullopt)};
    s.daemon.answer<cmd::WalletDelete>(zazu_proto::Deleted{});
    s.daemon.answer<cmd::WalletList>({wallet_row(s.ws().wallets[1])});
    s.keys("d");
    ASSERT_EQ(s.ws().view, WalletView::DeleteConfirm) << c.name;
    std::string flat;
    for (char ch : screen_text(frame(s.app, 100, 30))) flat += ch == '\n' ? ' ' : ch;
    if (!c.asks) {
      EXPECT_EQ(flat.find("Type its name to delete it"), std::string::npos) << c.name << flat;
      s.keys("y");
      EXPECT_EQ(s.params("WalletDelete")["wallet_id"], id) << c.name;
      continue;
    }
    EXPECT_NE(flat.find("Type its name to delete it"), std::string::npos) << c.name << flat;
    if (!c.read) EXPECT_NE(flat.find("Balance: … not read yet"), std::string::npos) << c.name << flat;
    // y and Enter delete nothing: they are typed, and a wrong name is refused.
    s.keys("y");
    s.key(KeyCode::Enter);
    EXPECT_TRUE(s.params("WalletDelete").is_null()) << c.name;
    EXPECT_EQ(s.status(), "The name does not match: the wallet was not deleted") << c.name;
    EXPECT_EQ(s.ws().status_kind, app::StatusKind::Error);
    EXPECT_EQ(s.ws().view, WalletView::DeleteConfirm);
    // Another wallet selected meanwhile (the list moved) changes nothing.
    s.ws().selected = 1;
    for (int i = 0; i < 1; ++i) s.key(KeyCode::Backspace);
    s.keys("Vault");
    s.key(KeyCode::Enter);
    EXPECT_EQ(s.params("WalletDelete")["wallet_id"], id) << c.name;
    EXPECT_EQ(s.ws().view, WalletView::List);
    // The refusal belonged to the attempt before: it is gone, and the line
    // says what this one did.
    EXPECT_EQ(s.status(), "Deleted wallet: Vault") << c.name;
    EXPECT_EQ(s.ws().status_kind, app::StatusKind::Info) << c.name;
    EXPECT_EQ(screen_text(frame(s.app, 100, 30)).find("does not match"), std::string::npos) << c.name;
  }
}

TEST(WalletDraw, TableAndEmptyState) {
  app::App a;
  a.screen = app::Screen::Wallets;
  EXPECT_NE(screen_text(frame(a, 120, 30)).find("No wallets. Press [n] to create or [i] to import."), std::string::npos);
  list_wallets(a, {wallet("w1", "Main", true, std::string("testnet"), 1'500'000'000), wallet("w2", "Other"),
                   wallet("w3", "Fresh")});
  a.wallet_state.balances_read = {"w1", "w2"};
  a.wallet_state.balance_in_flight.insert("w2");
  const std::string shown = screen_text(frame(a, 120, 30));
  EXPECT_NE(shown.find(">*Main"), std::string::npos);
  EXPECT_NE(shown.find("TESTNET"), std::string::npos);
  EXPECT_NE(shown.find("1.500000000 SOL"), std::string::npos);
  EXPECT_NE(shown.find("refreshing..."), std::string::npos);
  // A balance never read is said to be so, never shown as 0.
  EXPECT_NE(shown.find("… not read yet"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("0.000000000 SOL"), std::string::npos) << shown;
  a.config.settings.hide_balance = true;
  EXPECT_NE(screen_text(frame(a, 120, 30)).find("******"), std::string::npos);
}

}  // namespace
}  // namespace zazu_tui::testing
