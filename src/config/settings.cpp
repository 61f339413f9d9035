#include "config/settings.hpp"

#include "config/texts.hpp"
#include "config/unicode.hpp"

namespace zazu_config::settings {

std::string_view to_text(LogLevel level) noexcept { return kLogLevelNames[static_cast<int>(level)]; }

std::string_view debug_name(LogLevel level) noexcept {
  static constexpr std::string_view kNames[] = {"Debug", "Info", "Warn", "Error", "Off"};
  return kNames[static_cast<int>(level)];
}

std::optional<LogLevel> log_level_from_text(std::string_view text) noexcept {
  for (int i = 0; i < 5; ++i) {
    if (kLogLevelNames[i] == text) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

std::string_view to_text(ThemeFlavor theme) noexcept { return kThemeNames[static_cast<int>(theme)]; }

std::string_view debug_name(ThemeFlavor theme) noexcept {
  static constexpr std::string_view kNames[] = {"Mocha", "Latte", "Macchiato", "Frappe"};
  return kNames[static_cast<int>(theme)];
}

std::optional<ThemeFlavor> theme_from_text(std::string_view text) noexcept {
  for (int i = 0; i < 4; ++i) {
    if (kThemeNames[i] == text) return static_cast<ThemeFlavor>(i);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> to_json(const Settings& s) {
  if (s.log_file_path && !unicode::is_valid_utf8(s.log_file_path->native())) {
    return std::unexpected(std::string(texts::kInvalidUtf8Path));
  }
  return zazu_json::write(s);
}

std::expected<Settings, std::string> from_json(std::string_view text) {
  auto r = zazu_json::read<Settings>(text);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace zazu_config::settings
