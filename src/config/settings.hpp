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

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Compact JSON, every key in field order, absent optionals as null. Fails
// only for a log file path that is not valid UTF-8.
std::expected<std::string, std::string> to_json(const Settings& settings);
// Strict reader of one settings text; the error is the JSON reader's message.
std::expected<Settings, std::string> from_json(std::string_view text);

}  // namespace zazu_config::settings

namespace zazu_config {
using settings::LogLevel;
using settings::Settings;
using settings::ThemeFlavor;
}  // namespace zazu_config
