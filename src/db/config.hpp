#pragma once
// The configuration sections (settings, key bindings, wallet section) as three
// JSON texts in the single `app_config` row. The handle never looks inside them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace zazu_db {

// The `app_config` row as read.
struct AppConfigRow {
  std::string settings_json;
  std::string keybindings_json;
  std::string wallet_config_json;
  friend bool operator==(const AppConfigRow&, const AppConfigRow&) = default;
};

// What get_all returns: the three texts unchanged.
struct ConfigRow {
  std::string settings_json;
  std::string keybindings_json;
  std::string wallet_config_json;
  friend bool operator==(const ConfigRow&, const ConfigRow&) = default;
};

class ConfigDb {
 public:
  explicit ConfigDb(Pool pool) : pool_(std::move(pool)) {}

  // None when no configuration was saved yet.
  std::expected<std::optional<ConfigRow>, DbError> get_all() const;
  // Creates or replaces the whole row.
  std::expected<void, DbError> save_all(std::string_view settings_json, std::string_view keybindings_json,
                                        std::string_view wallet_config_json) const;
  // Change one section of an existing row; without a row nothing is stored.
  std::expected<void, DbError> save_settings(std::string_view settings_json) const;
  std::expected<void, DbError> save_wallet_config(std::string_view wallet_config_json) const;

 private:
  Pool pool_;
};

}  // namespace zazu_db
