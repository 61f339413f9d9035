#pragma once
// The configuration record, its JSON texts as stored in the database, and the
// bootstrap file "config.toml" in the configuration directory.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/error.hpp"
#include "config/keybindings.hpp"
#include "config/settings.hpp"
#include "config/wallet.hpp"

namespace zazu_config {

enum class Section : std::uint8_t { Settings, Keybindings, Wallet };
std::string_view section_name(Section section) noexcept;

// A stored section that could not be read, with the reader's error.
struct SectionProblem {
  Section section;
  ConfigError error;
};

struct Config {
  Settings settings;
  Keybindings keybindings;
  WalletConfig wallet;

  // The stored text of a section that could not be read (see from_stored).
  // While the section still holds the defaults it fell back to, its writer
  // gives this text back, so the stored text is not overwritten until the
  // user changes the section.
  std::optional<std::string> unread_settings;
  std::optional<std::string> unread_keybindings;
  std::optional<std::string> unread_wallet;

  // The record's TOML form: three tables, each defaulting when missing.
  static constexpr auto json_table() {
    using T = Config;
    using zazu_json::field, zazu_json::kDefault;
    return zazu_json::table<T>("Config", field("settings", &T::settings, kDefault),
                               field("keybindings", &T::keybindings, kDefault), field("wallet", &T::wallet, kDefault));
  }

  // The configuration directory (option, then ZAZU_CONFIG_DIR, then the
  // platform directory joined with "zazu").
  static std::expected<std::filesystem::path, ConfigError> config_dir(
      const std::optional<std::filesystem::path>& explicit_dir);

  // Reads the older whole-configuration form of "config.toml" (tables
  // settings, keybindings, wallet). No file gives the defaults.
  static std::expected<Config, ConfigError> load(const std::optional<std::filesystem::path>& explicit_dir);
  // Reads such a TOML document from text.
  static std::expected<Config, ConfigError> from_toml(std::string_view text);

  // Strict: the first section text that fails ends the reading.
  static std::expected<Config, ConfigError> from_json(std::string_view settings, std::string_view keybindings,
                                                      std::string_view wallet);

  struct Stored;
  // Per section: a section that fails to read takes its defaults, is reported
  // in `problems`, and keeps its stored text for the writers.
  static Stored from_stored(std::string_view settings, std::string_view keybindings, std::string_view wallet);

  std::expected<std::string, ConfigError> settings_to_json() const;
  std::expected<std::string, ConfigError> keybindings_to_json() const;
  std::expected<std::string, ConfigError> wallet_config_to_json() const;

  struct Texts {
    std::string settings, keybindings, wallet;
  };
  // The three texts, in the order storage takes them.
  std::expected<Texts, ConfigError> to_json_texts() const;

  // Equality compares the three sections only.
  friend bool operator==(const Config& a, const Config& b) {
    return a.settings == b.settings && a.keybindings == b.keybindings && a.wallet == b.wallet;
  }
};

struct Config::Stored {
  Config config;
  std::vector<SectionProblem> problems;
};

struct BootstrapConfig {
  std::optional<std::filesystem::path> db_path;

  // Reads `db_path` from "config.toml" (either form); no file gives the
  // default record.
  static std::expected<BootstrapConfig, ConfigError> load(const std::optional<std::filesystem::path>& explicit_dir);
  // Writes the bootstrap form (one `db_path` line, or an empty file) through
  // a temporary file created 0600 and a rename.
  std::expected<void, ConfigError> save(const std::optional<std::filesystem::path>& explicit_dir) const;
  // The bootstrap text, or Serialize for a path that is not valid UTF-8.
  std::expected<std::string, ConfigError> to_toml() const;

  friend bool operator==(const BootstrapConfig&, const BootstrapConfig&) = default;
};

}  // namespace zazu_config
