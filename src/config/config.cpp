/*
 * Reads and writes the configuration in two forms: TOML in the configuration directory, and one
 * JSON text per section for storage. from_json stops at the first bad section, while from_stored
 * reads each on its own and keeps the raw text of those that fail. The section writers hand that
 * raw text back as long as the section equals its defaults, so loading and saving leaves an
 * unreadable section as it was. BootstrapConfig deals only with db_path and shares the file lookup
 * with Config::load.
 */
#include "config/config.hpp"

#include "config/dirs.hpp"
#include "config/files.hpp"
#include "config/texts.hpp"
#include "config/toml_io.hpp"
#include "base/utf8.hpp"

namespace zazu_config {
namespace fs = std::filesystem;

std::string_view section_name(Section section) noexcept {
  switch (section) {
    case Section::Settings: return "settings";
    case Section::Keybindings: return "keybindings";
    case Section::Wallet: return "wallet";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new section lacks a name.
  return "";
}

std::expected<fs::path, ConfigError> Config::config_dir(const std::optional<fs::path>& explicit_dir) {
  return dirs::config_dir(explicit_dir);
}

std::expected<Config, ConfigError> Config::from_toml(std::string_view text) {
  auto sections = toml_io::read_sections(text);
  if (!sections) return std::unexpected(sections.error());
  // The TOML sections go through the same field table as JSON, Config::json_table(), so a missing
  // table gives its defaults and a mismatch comes back as a parse error.
  auto config = zazu_json::read_value<Config>(*sections);
  if (!config) return std::unexpected(ConfigError::parse(std::move(config.error().message)));
  return std::move(*config);
}

std::expected<Config, ConfigError> Config::load(const std::optional<fs::path>& explicit_dir) {
  auto file = dirs::config_file(explicit_dir);
  if (!file) return std::unexpected(file.error());
  // A missing file is a normal first start, not an error; a file that exists but cannot be read is
  // reported below.
  if (!files::exists(*file)) return Config{};
  auto text = files::read_text(*file);
  if (!text) return std::unexpected(text.error());
  return from_toml(*text);
}

std::expected<Config, ConfigError> Config::from_json(std::string_view settings_text, std::string_view keybindings_text,
                                                     std::string_view wallet_text) {
  Config config;
  auto s = settings::from_json(settings_text);
  if (!s) return std::unexpected(ConfigError::json_deserialize(std::move(s.error())));
  config.settings = std::move(*s);
  auto k = keybindings::from_json(keybindings_text);
  if (!k) return std::unexpected(ConfigError::json_deserialize(std::move(k.error())));
  config.keybindings = *k;
  auto w = wallet::from_json(wallet_text);
  if (!w) return std::unexpected(ConfigError::json_deserialize(std::move(w.error())));
  config.wallet = std::move(*w);
  return config;
}

Config::Stored Config::from_stored(std::string_view settings_text, std::string_view keybindings_text,
                                   std::string_view wallet_text) {
  Stored out;
  if (auto s = settings::from_json(settings_text)) {
    out.config.settings = std::move(*s);
  } else {
    // config.settings is untouched here and still holds its defaults, which is the condition
    // settings_to_json() tests before giving this text back.
    out.config.unread_settings = std::string(settings_text);
    out.problems.push_back({Section::Settings, ConfigError::json_deserialize(std::move(s.error()))});
  }
  if (auto k = keybindings::from_json(keybindings_text)) {
    out.config.keybindings = *k;
  } else {
    out.config.unread_keybindings = std::string(keybindings_text);
    out.problems.push_back({Section::Keybindings, ConfigError::json_deserialize(std::move(k.error()))});
  }
  if (auto w = wallet::from_json(wallet_text)) {
    out.config.wallet = std::move(*w);
  } else {
    out.config.unread_wallet = std::string(wallet_text);
    out.problems.push_back({Section::Wallet, ConfigError::json_deserialize(std::move(w.error()))});
  }
  return out;
}

std::expected<std::string, ConfigError> Config::settings_to_json() const {
  // Once any setting differs from the defaults, the unreadable text is passed over and the current
  // record is written. If the settings return to the defaults while unread_settings is still set,
  // the old text is given out again.
  if (unread_settings && settings == Settings{}) return *unread_settings;
  auto text = settings::to_json(settings);
  if (!text) return std::unexpected(ConfigError::json_serialize(text.error()));
  return *text;
}

std::expected<std::string, ConfigError> Config::keybindings_to_json() const {
  if (unread_keybindings && keybindings == Keybindings{}) return *unread_keybindings;
  return keybindings::to_json(keybindings);
}

std::expected<std::string, ConfigError> Config::wallet_config_to_json() const {
  if (unread_wallet && wallet == WalletConfig{}) return *unread_wallet;
  return wallet::to_json(wallet);
}

// Stops at the first section that cannot be written, so callers get all three texts or an error,
// never a partial set.
std::expected<Config::Texts, ConfigError> Config::to_json_texts() const {
  auto s = settings_to_json();
  if (!s) return std::unexpected(s.error());
  auto k = keybindings_to_json();
  if (!k) return std::unexpected(k.error());
  auto w = wallet_config_to_json();
  if (!w) return std::unexpected(w.error());
  return Texts{std::move(*s), std::move(*k), std::move(*w)};
}

std::expected<BootstrapConfig, ConfigError> BootstrapConfig::load(const std::optional<fs::path>& explicit_dir) {
  auto file = dirs::config_file(explicit_dir);
  if (!file) return std::unexpected(file.error());
  if (!files::exists(*file)) return BootstrapConfig{};
  auto text = files::read_text(*file);
  if (!text) return std::unexpected(text.error());
  auto db_path = toml_io::read_db_path(*text);
  if (!db_path) return std::unexpected(db_path.error());
  BootstrapConfig out;
  // The outer dereference opens the expected, the inner one the optional: a file without db_path
  // is a success that leaves out.db_path empty.
  if (*db_path) out.db_path = fs::path(**db_path);
  return out;
}

std::expected<std::string, ConfigError> BootstrapConfig::to_toml() const {
  // No path gives an empty text, which load() reads back as no db_path.
  if (!db_path) return std::string();
  const std::string& native = db_path->native();
  // TOML must be UTF-8, while a path on this platform may hold any bytes; refusing is better than
  // writing a file that could not be read back.
  if (!zazu_base::is_valid_utf8(native)) return std::unexpected(ConfigError::serialize(std::string(texts::kInvalidUtf8Path)));
  return "db_path = " + toml_io::quote(native) + "\n";
}

std::expected<void, ConfigError> BootstrapConfig::save(const std::optional<fs::path>& explicit_dir) const {
  auto file = dirs::config_file(explicit_dir);
  if (!file) return std::unexpected(file.error());
  // The directory must exist before the write. The text is built after it and before the file is
  // touched, so a path that cannot be written as TOML leaves an existing config file unchanged.
  if (auto made = files::create_dirs(file->parent_path()); !made) return made;
  auto text = to_toml();
  if (!text) return std::unexpected(text.error());
  return files::write_atomic(*file, *text);
}

}  // namespace zazu_config
