#include "config/settings.hpp"

#include "config/json_out.hpp"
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
  namespace j = json_out;
  std::string out = "{";
  bool first = true;
  j::key(out, "vim_mode", first), j::boolean(out, s.vim_mode);
  j::key(out, "log_level", first), j::string(out, to_text(s.log_level));
  j::key(out, "log_to_file", first), j::boolean(out, s.log_to_file);
  j::key(out, "log_file_path", first);
  if (s.log_file_path) {
    const std::string& native = s.log_file_path->native();
    if (!unicode::is_valid_utf8(native)) return std::unexpected(std::string(texts::kInvalidUtf8Path));
    j::string(out, native);
  } else {
    out += "null";
  }
  j::key(out, "log_max_size_mb", first), j::number(out, s.log_max_size_mb);
  j::key(out, "max_log_entries", first), j::number(out, s.max_log_entries);
  j::key(out, "hide_balance", first), j::boolean(out, s.hide_balance);
  j::key(out, "show_dashboard_animation", first), j::boolean(out, s.show_dashboard_animation);
  j::key(out, "theme", first), j::string(out, to_text(s.theme));
  j::key(out, "relay_enabled", first), j::boolean(out, s.relay_enabled);
  j::key(out, "relay_url", first), j::nullable(out, s.relay_url);
  j::key(out, "relay_code", first), j::nullable(out, s.relay_code);
  j::key(out, "relay_secret", first), j::nullable(out, s.relay_secret);
  out += "}";
  return out;
}

}  // namespace zazu_config::settings
