#pragma once
// The settings section: preferences of the terminal UI's log and display and
// the state of the optional relay connection.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/device_name.hpp"
#include "json/json.hpp"

namespace zazu_config::settings {

enum class LogLevel : std::uint8_t { Debug, Info, Warn, Error, Off };
enum class ThemeFlavor : std::uint8_t { Mocha, Latte, Macchiato, Frappe };

// Text forms ("info") used in JSON and TOML, and debug names ("Info").
std::string_view to_text(LogLevel level) noexcept;
std::string_view debug_name(LogLevel level) noexcept;
std::optional<LogLevel> log_level_from_text(std::string_view text) noexcept;
std::string_view to_text(ThemeFlavor theme) noexcept;
std::string_view debug_name(ThemeFlavor theme) noexcept;
std::optional<ThemeFlavor> theme_from_text(std::string_view text) noexcept;

inline constexpr std::string_view kLogLevelNames[] = {"debug", "info", "warn", "error", "off"};
inline constexpr std::string_view kThemeNames[] = {"mocha", "latte", "macchiato", "frappe"};

constexpr auto json_enum(LogLevel) { return zazu_json::enum_table<LogLevel>(kLogLevelNames); }
constexpr auto json_enum(ThemeFlavor) { return zazu_json::enum_table<ThemeFlavor>(kThemeNames); }

struct Settings {
  bool vim_mode = false;
  LogLevel log_level = LogLevel::Info;
  bool log_to_file = true;
  std::optional<std::filesystem::path> log_file_path;
  std::uint32_t log_max_size_mb = 0;
  std::uint64_t max_log_entries = 10000;
  bool hide_balance = false;
  bool show_dashboard_animation = true;
  ThemeFlavor theme = ThemeFlavor::Mocha;
  bool relay_enabled = false;
  std::optional<std::string> relay_url;
  std::optional<std::string> relay_code;
  std::optional<std::string> relay_secret;
  // The WalletConnect project id presented to the relay; none keeps the
  // built-in one (ZAZU_WC_PROJECT_ID, when set, wins over both).
  std::optional<std::string> wc_project_id;

  static constexpr auto json_table() {
    using T = Settings;
    using zazu_json::field, zazu_json::kDefault;
    return zazu_json::table<T>("Settings", field("vim_mode", &T::vim_mode, kDefault),
                               field("log_level", &T::log_level, kDefault),
                               field("log_to_file", &T::log_to_file, kDefault),
                               field("log_file_path", &T::log_file_path, kDefault),
                               field("log_max_size_mb", &T::log_max_size_mb, kDefault),
                               field("max_log_entries", &T::max_log_entries, kDefault),
                               field("hide_balance", &T::hide_balance, kDefault),
                               field("show_dashboard_animation", &T::show_dashboard_animation, kDefault),
                               field("theme", &T::theme, kDefault), field("relay_enabled", &T::relay_enabled, kDefault),
                               field("relay_url", &T::relay_url, kDefault), field("relay_code", &T::relay_code, kDefault),
                               field("relay_secret", &T::relay_secret, kDefault | zazu_json::kSecret),
                               field("wc_project_id", &T::wc_project_id, kDefault | zazu_json::kOmitAbsent));
  }

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Compact JSON, every key in field order, absent optionals as null. Fails
// only for a log file path that is not valid UTF-8.
std::expected<std::string, std::string> to_json(const Settings& settings);
// Strict reader of one settings text; the error is the JSON reader's message.
std::expected<Settings, std::string> from_json(std::string_view text);
// Reads a settings text over `current`: the members the text names replace
// the current ones (null clears an optional member), the others stay. Theme
// and log level are also read under their display names ("Mocha", "Info"),
// so the daemon's settings view can be sent back as it came. Otherwise the
// reader's rules and messages; nothing is taken from a text that fails.
std::expected<Settings, std::string> merge_json(const Settings& current, std::string_view text);

}  // namespace zazu_config::settings

// File-system paths travel as JSON strings.
template <>
struct zazu_json::Codec<std::filesystem::path> {
  static std::string expected() { return "path string"; }
  static bool read(const Reader& r, std::uint32_t& i, std::filesystem::path& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, "path string");
    std::string s;
    decode_string(r.doc(), t, s);
    out = std::move(s);
    ++i;
    return true;
  }
  static void write(std::string& out, const std::filesystem::path& p) { write_string(out, p.native()); }
};

namespace zazu_config {
using settings::LogLevel;
using settings::Settings;
using settings::ThemeFlavor;
}  // namespace zazu_config
