/*
 * Checks how the configuration is brought up from a real database file, for the terminal and for
 * the daemon. The terminal loader gets a config directory as well: with no stored row it takes
 * over an old TOML file or the defaults, stores the result and rewrites the file, and once a row
 * exists it reads the row. The daemon loader is given the database alone and is shown storing
 * nothing when the row is absent. The tests compare the returned config, infos, warnings and
 * problems with the row and the files left behind.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../common/files.hpp"
#include "../common/temp_dir.hpp"
#include "config/startup.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"

using namespace zazu_config;
namespace fs = std::filesystem;

namespace {

using zazu_test::TempDir;
using zazu_test::write_file;
using zazu_test::read_file;

// A real database file with the schema in place.
struct Db {
  // Members are destroyed in reverse order, so the directory that holds the database file goes
  // last, after the objects that use the file.
  TempDir dir;
  std::optional<zazu_db::RequestDb> requests;
  // Works on the pool owned by requests, so it is declared after it and destroyed before it.
  std::optional<zazu_db::ConfigDb> config;
  // Failures are thrown because the ASSERT macros return from the function they stand in, which a
  // constructor does not allow; GoogleTest reports the exception as a test failure.
  Db() {
    auto r = zazu_db::RequestDb::open(dir.path / "zazu.db");
    if (!r) throw std::runtime_error(r.error().text());
    requests.emplace(std::move(*r));
    // The tables must exist before the config object is asked to read or store a row.
    auto m = zazu_db::run_all_migrations(requests->pool());
    if (!m) throw std::runtime_error(m.error().text());
    config.emplace(requests->pool());
  }
  // The first star takes the value out of the result, the second the row out of the optional. Call
  // it only once a row is stored, as neither is tested here.
  zazu_db::ConfigRow row() const { return **config->get_all(); }
};

// wallet_show_seed and wallet_swap share the key s, which is the collision the loader has to
// repair. db_path stands before the first table header because TOML would otherwise make it part
// of that table.
const std::string kOldFull =
    "db_path = \"/data/zazu.db\"\n"
    "[settings]\ntheme = \"latte\"\nlog_max_size_mb = 7\n"
    "[keybindings]\nwallet_show_seed = \"s\"\nwallet_swap = \"s\"\nquit = \"Ctrl+q\"\n"
    "[wallet]\ndefault_unlock_timeout_secs = 60\n[wallet.solana]\nnetwork = \"mainnet\"\n";

}  // namespace

TEST(TerminalStartup, MovesOldTomlIntoDatabase) {
  Db db;
  TempDir cfg;
  write_file(cfg.path / "config.toml", kOldFull);
  // Read before the loader runs, since the loader rewrites this file. The path is only carried
  // through to the rewritten file; the database in use is the one inside Db.
  const BootstrapConfig bootstrap = *BootstrapConfig::load(cfg.path);
  ASSERT_EQ(bootstrap.db_path, fs::path("/data/zazu.db"));

  auto loaded = load_for_terminal(*db.config, cfg.path, bootstrap);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_TRUE(loaded->warnings.empty());
  EXPECT_EQ(loaded->config.settings.theme, ThemeFlavor::Latte);
  EXPECT_EQ(loaded->config.settings.log_max_size_mb, 7u);
  EXPECT_EQ(loaded->config.wallet.solana.network, SolanaNetwork::Mainnet);
  EXPECT_EQ(to_string(loaded->config.keybindings.quit), "Ctrl+q");
  // The old colliding bindings were repaired, logged and stored again.
  EXPECT_EQ(to_string(loaded->config.keybindings.wallet_show_seed), "x");
  // Both bindings are reported in a single line: wallet_swap keeps s and wallet_show_seed moves to
  // x.
  ASSERT_EQ(loaded->infos.size(), 1u);
  EXPECT_EQ(loaded->infos[0], "Migrated keybindings: wallet_show_seed -> x, wallet_swap -> s");

  const auto row = db.row();
  EXPECT_EQ(row.settings_json, *loaded->config.settings_to_json());
  EXPECT_EQ(row.keybindings_json, *loaded->config.keybindings_to_json());
  EXPECT_EQ(row.wallet_config_json, *loaded->config.wallet_config_to_json());
  EXPECT_EQ(*Config::from_json(row.settings_json, row.keybindings_json, row.wallet_config_json), loaded->config);

  // The file is now in the bootstrap form, owner-only, and nothing was kept aside.
  EXPECT_EQ(read_file(cfg.path / "config.toml"), "db_path = \"/data/zazu.db\"\n");
  // Zeroed so that a failed stat leaves the mode at 0, which fails the check on the permissions.
  struct stat st {};
  ::stat((cfg.path / "config.toml").c_str(), &st);
  // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(cfg.path / "config.toml.bak"));

  // A second start reads the row; the file is not consulted again.
  write_file(cfg.path / "config.toml", "[settings]\ntheme = \"frappe\"\n");
  // The file now says frappe while the row says latte, so equality with the first result shows
  // which one was used.
  auto again = load_for_terminal(*db.config, cfg.path, BootstrapConfig{});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->config, loaded->config);
  // The first start stored the repaired bindings, so no collision is left to report.
  EXPECT_TRUE(again->infos.empty());
  EXPECT_EQ(read_file(cfg.path / "config.toml"), "[settings]\ntheme = \"frappe\"\n");
}

TEST(TerminalStartup, BadOldValueKeepsTheFileBeside) {
  Db db;
  TempDir cfg;
  // Only the theme is refused, yet the result below equals a plain Config{}: one bad value drops
  // the whole file, not just its own key.
  const std::string old = "[settings]\ntheme = \"dark\"\nlog_max_size_mb = 7\n[wallet]\ndefault_network = \"x\"\n";
  write_file(cfg.path / "config.toml", old);
  // Occupies the usual backup name, so the loader has to move on to config.toml.bak.1.
  write_file(cfg.path / "config.toml.bak", "an earlier backup");

  auto loaded = load_for_terminal(*db.config, cfg.path, *BootstrapConfig::load(cfg.path));
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->config, Config{});
  // The first warning says why the old file was refused, the second where its text went.
  ASSERT_EQ(loaded->warnings.size(), 2u);
  EXPECT_TRUE(loaded->warnings[0].starts_with("Failed to load old TOML config, using defaults: failed to parse config: "
                                              "unknown variant `dark`"))
      << loaded->warnings[0];
  EXPECT_NE(loaded->warnings[1].find("config.toml.bak.1"), std::string::npos) << loaded->warnings[1];

  // Defaults stored; the old text kept whole beside; the earlier backup untouched.
  EXPECT_EQ(*Config::from_json(db.row().settings_json, db.row().keybindings_json, db.row().wallet_config_json),
            Config{});
  EXPECT_EQ(read_file(cfg.path / "config.toml.bak.1"), old);
  EXPECT_EQ(read_file(cfg.path / "config.toml.bak"), "an earlier backup");
  // The old text held no db_path, so the bootstrap form has nothing to write.
  EXPECT_EQ(read_file(cfg.path / "config.toml"), "");
}

TEST(TerminalStartup, NoFileStoresDefaultsAndWritesBootstrap) {
  Db db;
  TempDir cfg;
  // The test never makes sub, so creating the directory is left to the loader.
  auto loaded = load_for_terminal(*db.config, cfg.path / "sub", BootstrapConfig{});
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_TRUE(loaded->warnings.empty());
  EXPECT_EQ(loaded->config, Config{});
  EXPECT_EQ(db.row().settings_json, *settings::to_json(Settings{}));
  EXPECT_EQ(db.row().keybindings_json, keybindings::to_json(Keybindings{}));
  EXPECT_EQ(db.row().wallet_config_json, wallet::to_json(WalletConfig{}));
  EXPECT_EQ(read_file(cfg.path / "sub" / "config.toml"), "");
}

TEST(TerminalStartup, UnreadableSectionFallsBackAloneAndIsNotOverwritten) {
  Db db;
  TempDir cfg;
  const std::string bad_wallet = R"({"solana":{"network":"mainnet-beta"}})";
  // The loader repairs this pair, and the repair makes it store the row again. That second store
  // is the moment when the unreadable wallet text could be lost.
  const std::string old_bindings = R"({"wallet_show_seed":"Ctrl+s","wallet_swap":"s"})";
  ASSERT_TRUE(db.config->save_all(R"({"theme":"macchiato"})", old_bindings, bad_wallet));

  auto loaded = load_for_terminal(*db.config, cfg.path, BootstrapConfig{});
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->problems.size(), 1u);
  EXPECT_EQ(loaded->problems[0].section, Section::Wallet);
  ASSERT_EQ(loaded->warnings.size(), 1u);
  EXPECT_NE(loaded->warnings[0].find("`wallet`"), std::string::npos);
  EXPECT_NE(loaded->warnings[0].find("unknown variant `mainnet-beta`"), std::string::npos);
  EXPECT_EQ(loaded->config.settings.theme, ThemeFlavor::Macchiato);
  EXPECT_EQ(loaded->config.wallet, WalletConfig{});

  // The repair stored all three sections, but the unreadable one kept its text.
  EXPECT_EQ(loaded->infos.size(), 1u);
  // In memory the wallet section holds defaults, but the row keeps the original text.
  EXPECT_EQ(db.row().wallet_config_json, bad_wallet);
  EXPECT_EQ(*keybindings::from_json(db.row().keybindings_json), loaded->config.keybindings);

  // Once the user changes the section, it is written.
  Config changed = loaded->config;
  // Config carries the text of an unreadable section with it and gives that text back while the
  // section is unchanged. A changed section is serialised from its values, so this edit replaces
  // the old text.
  changed.wallet.solana.network = SolanaNetwork::Testnet;
  ASSERT_TRUE(save_all(*db.config, changed));
  EXPECT_EQ(wallet::from_json(db.row().wallet_config_json)->solana.network, SolanaNetwork::Testnet);
  // The bootstrap file is not touched when a row exists.
  EXPECT_FALSE(fs::exists(cfg.path / "config.toml"));
}

// The absent row has to be tested first, because the save further down creates one.
TEST(DaemonStartup, RowAbsentPresentAndPartlyUnreadable) {
  Db db;
  auto none = load_for_daemon(*db.config);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->config, Config{});
  EXPECT_FALSE(db.config->get_all().value());  // nothing written

  // The settings text is cut off after the brace. Each section is parsed by itself, so quit and
  // the timeout still arrive.
  ASSERT_TRUE(db.config->save_all("{", R"({"quit":"Q"})", R"({"default_unlock_timeout_secs":1})"));
  auto loaded = load_for_daemon(*db.config);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->problems.size(), 1u);
  EXPECT_EQ(loaded->problems[0].section, Section::Settings);
  EXPECT_EQ(to_string(loaded->config.keybindings.quit), "Q");
  EXPECT_EQ(loaded->config.wallet.default_unlock_timeout_secs, 1u);
  // Serialising the untouched section returns the unreadable text and not the defaults, which is
  // what keeps a later save from overwriting it.
  EXPECT_EQ(*loaded->config.settings_to_json(), "{");
}
