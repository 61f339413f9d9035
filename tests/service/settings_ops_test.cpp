// Settings and endpoint overrides: stored first, then put in place; a refusal
// or a failed store changes nothing. On a real SQLite file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "../common/temp_dir.hpp"
#include "db/config.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "service/settings_ops.hpp"

using namespace zazu_service::settings_ops;
using zazu_config::Config;

namespace {

// Runs the two update functions against a migrated database and compares three things after each
// call: the configuration in memory, the stored row, and the JSON that links them. Each test
// starts with a configuration in memory and no row, so the first successful update has to create
// one. Failures are provoked in two ways, by input that must be refused and by dropping the table
// under a valid update. In both, the configuration has to equal a copy taken before the call.
struct SettingsOps : ::testing::Test {
  // Members are destroyed in reverse order, so cfg, which is made from db's pool, goes before db,
  // and both go before the temporary directory's object.
  zazu_test::TempDir tmp{"zazu-settings-test"};
  std::filesystem::path dir = tmp.path;
  std::optional<zazu_db::RequestDb> db;
  std::optional<zazu_db::ConfigDb> cfg;
  Config config;

  void SetUp() override {
    auto d = zazu_db::RequestDb::open(dir / "zazu.db");
    ASSERT_TRUE(d);
    ASSERT_TRUE(zazu_db::run_all_migrations(d->pool()));
    db.emplace(std::move(*d));
    // Made only after the database has moved into the member, so that it is given the member's
    // pool and not that of the local d.
    cfg.emplace(db->pool());
    // Set in memory only, so a later update that leaves out the relay keys can show that it keeps
    // them.
    config.settings.relay_enabled = true;
    config.settings.relay_code = "C1";
    config.settings.relay_secret = "s";
  }

  // An empty result means there is no row. A failed read throws from value() instead, so it cannot
  // pass for an empty table.
  std::optional<zazu_db::ConfigRow> row() const { return cfg->get_all().value(); }
  // The connection stays usable and only app_config is gone, so later saves fail inside the
  // database, after the input has been accepted.
  void break_storage() {
    auto dropped = db->pool().with([](zazu_db::Connection& c) -> std::expected<void, zazu_db::DbError> {
      auto st = c.prepare("DROP TABLE app_config");
      if (!st) return std::unexpected(st.error());
      return st->run();
    });
    ASSERT_TRUE(dropped);
  }
};

}  // namespace

TEST_F(SettingsOps, PartialUpdateKeepsTheRestAndIsStoredEvenWithoutARow) {
  ASSERT_FALSE(row());
  ASSERT_TRUE(update_settings(config, *cfg, R"({"theme":"latte"})"));
  EXPECT_EQ(config.settings.theme, zazu_config::ThemeFlavor::Latte);
  EXPECT_EQ(config.settings.relay_code, "C1");
  EXPECT_TRUE(config.settings.relay_enabled);
  auto stored = row();
  ASSERT_TRUE(stored);  // a fresh database gets its row, never "saved" with nothing written
  auto back = zazu_config::settings::from_json(stored->settings_json);
  ASSERT_TRUE(back);
  // Reading the stored text back gives equal settings, so nothing that the comparison covers is
  // lost in writing.
  EXPECT_EQ(*back, config.settings);
  EXPECT_EQ(stored->keybindings_json, config.keybindings_to_json().value());

  // With a row: only the settings column changes.
  ASSERT_TRUE(cfg->save_all(stored->settings_json, R"({"kept":1})", R"({"kept":2})"));
  ASSERT_TRUE(update_settings(config, *cfg, R"({"hide_balance":true})"));
  stored = row();
  // The markers differ from anything the configuration in memory would write, so they survive only
  // if the update leaves these two columns alone.
  EXPECT_EQ(stored->keybindings_json, R"({"kept":1})");
  EXPECT_EQ(stored->wallet_config_json, R"({"kept":2})");
  EXPECT_EQ(zazu_config::settings::from_json(stored->settings_json)->hide_balance, true);
  // The theme from the first update is still there, although the second one named only
  // hide_balance.
  EXPECT_EQ(zazu_config::settings::from_json(stored->settings_json)->theme, zazu_config::ThemeFlavor::Latte);
}

TEST_F(SettingsOps, RefusalsAndStorageFailuresChangeNothing) {
  // An empty object changes no setting but still writes the row, which gives the comparison below
  // something real to hold against.
  ASSERT_TRUE(update_settings(config, *cfg, "{}"));
  const auto before = config;
  const auto stored = row();
  // In turn: cut-off JSON, an unknown theme name, a negative count, and text left over after the
  // closing bracket.
  for (const char* text : {"{", R"({"theme":"pink"})", R"({"max_log_entries":-1})", "[true, 5]x"}) {
    auto r = update_settings(config, *cfg, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, zazu_service::ErrorKind::InvalidInput);
    EXPECT_TRUE(r.error().text.starts_with("Invalid settings JSON: ")) << r.error().text;
  }
  EXPECT_EQ(config, before);
  EXPECT_EQ(row(), stored);

  // Comes after the row comparison, since row() cannot read once the table is gone. The updates
  // that follow carry valid values, so their errors are of the Storage kind and not InvalidInput.
  break_storage();
  auto r = update_settings(config, *cfg, R"({"theme":"frappe"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, zazu_service::ErrorKind::Storage);
  EXPECT_TRUE(r.error().text.starts_with("Failed to save settings: database error: ")) << r.error().text;
  EXPECT_EQ(config, before);
  auto o = update_rpc_overrides(config, *cfg, {std::nullopt, std::nullopt, "https://m.example"});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().kind, zazu_service::ErrorKind::Storage);
  EXPECT_TRUE(o.error().text.starts_with("Failed to save: database error: ")) << o.error().text;
  EXPECT_EQ(config, before);  // the live endpoints stay as they were
}

TEST_F(SettingsOps, RpcOverrides) {
  ASSERT_TRUE(update_rpc_overrides(config, *cfg, {"http://127.0.0.1:8899", "https://t.example", ""}));
  // A reference into the live configuration, so the checks after the next update see its new
  // values.
  auto& o = config.wallet.solana.overrides;
  EXPECT_EQ(o.devnet_rpc_url, "http://127.0.0.1:8899");
  EXPECT_EQ(o.testnet_rpc_url, "https://t.example");
  // An empty string is kept as given and not turned into an absent override.
  EXPECT_EQ(o.mainnet_rpc_url, "");
  EXPECT_EQ(config.wallet.solana.rpc_url_for_network(zazu_config::SolanaNetwork::Devnet), "http://127.0.0.1:8899");
  auto stored = row();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->wallet_config_json, config.wallet_config_to_json().value());

  // Only mainnet given: the other two are cleared.
  ASSERT_TRUE(update_rpc_overrides(config, *cfg, {std::nullopt, std::nullopt, "https://m.example"}));
  // Leaving an override out clears it, unlike update_settings, where a key left out keeps its
  // value.
  EXPECT_EQ(o.devnet_rpc_url, std::nullopt);
  EXPECT_EQ(o.testnet_rpc_url, std::nullopt);
  EXPECT_EQ(o.mainnet_rpc_url, "https://m.example");

  const auto before = config;
  // One bad address refuses the whole set: in the last entry the devnet address is acceptable, yet
  // it is not applied either.
  const std::pair<RpcOverrides, const char*> refused[] = {
      {{"ftp://x", std::nullopt, std::nullopt}, "Invalid devnet RPC URL: must be an http:// or https:// URL"},
      {{std::nullopt, "javascript:alert(1)", std::nullopt}, "Invalid testnet RPC URL: must be an http:// or https:// URL"},
      {{"https://ok", std::nullopt, "file:///etc/passwd"}, "Invalid mainnet RPC URL: must be an http:// or https:// URL"},
  };
  for (const auto& [given, text] : refused) {
    auto r = update_rpc_overrides(config, *cfg, given);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (zazu_service::Error{zazu_service::ErrorKind::InvalidInput, text, {}}));
  }
  EXPECT_EQ(config, before);
  EXPECT_EQ(row()->wallet_config_json, config.wallet_config_to_json().value());
}
