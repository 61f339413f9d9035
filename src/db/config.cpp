/*
 * Reads and writes the single configuration row with fixed SQL, borrowing a connection through the
 * pool handle for each call. A read prepares the statement, steps it once and copies the columns
 * out through a row reader; a write passes its texts to run_sql as parameters. Errors come back as
 * values, so no call here reports one by throwing.
 */
#include "db/config.hpp"

#include "db/rows.hpp"


namespace zazu_db {
namespace {
constexpr std::string_view kGetAll =
    "SELECT settings_json, keybindings_json, wallet_config_json FROM app_config WHERE id = 1";
constexpr std::string_view kSaveAll =
    "INSERT OR REPLACE INTO app_config (id, settings_json, keybindings_json, wallet_config_json) VALUES (1, ?, ?, ?)";
// An UPDATE that matches no row is a success for SQLite, so the result alone does not tell whether
// a row was there.
constexpr std::string_view kSaveSettings = "UPDATE app_config SET settings_json = ? WHERE id = 1";
constexpr std::string_view kSaveWalletConfig = "UPDATE app_config SET wallet_config_json = ? WHERE id = 1";

}  // namespace

std::expected<std::optional<ConfigRow>, DbError> ConfigDb::get_all() const {
  return pool_.read([&](Connection& c) -> std::expected<std::optional<ConfigRow>, DbError> {
    auto st = c.prepare(kGetAll);
    if (!st) return std::unexpected(std::move(st.error()));
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::nullopt;
    RowReader r(*st);
    AppConfigRow row{r.text("settings_json"), r.text("keybindings_json"), r.text("wallet_config_json")};
    // Checked after the last column: the readers return plain strings, so a failed conversion
    // shows only here.
    if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    return ConfigRow{std::move(row.settings_json), std::move(row.keybindings_json),
                     std::move(row.wallet_config_json)};
  });
}

std::expected<void, DbError> ConfigDb::save_all(std::string_view settings_json, std::string_view keybindings_json,
                                                 std::string_view wallet_config_json) const {
  return run_sql(pool_, kSaveAll, settings_json, keybindings_json, wallet_config_json);
}

std::expected<void, DbError> ConfigDb::save_settings(std::string_view settings_json) const {
  return run_sql(pool_, kSaveSettings, settings_json);
}

std::expected<void, DbError> ConfigDb::save_wallet_config(std::string_view wallet_config_json) const {
  return run_sql(pool_, kSaveWalletConfig, wallet_config_json);
}

}  // namespace zazu_db
