/*
 * Converts log levels and themes to and from their names, and whole settings to and from JSON.
 * Reading a complete text and merging a partial one both end in the JSON library's table-driven
 * reader; the merge first rewrites display names to text forms and then reads over a copy of the
 * current settings. The name tables are indexed by enumerator value, so tables and enumerations
 * must keep the same order.
 */
#include "config/settings.hpp"

#include "config/texts.hpp"
#include "base/utf8.hpp"

namespace zazu_config::settings {

std::string_view to_text(LogLevel level) noexcept { return kLogLevelNames[static_cast<int>(level)]; }

std::string_view debug_name(LogLevel level) noexcept {
  static constexpr std::string_view kNames[] = {"Debug", "Info", "Warn", "Error", "Off"};
  return kNames[static_cast<int>(level)];
}

std::optional<LogLevel> log_level_from_text(std::string_view text) noexcept {
  // The bound is the number of entries in the name table; a new level also needs the table above
  // and the loop in with_text_forms extended.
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
  // A POSIX path may hold arbitrary bytes, while JSON text has to be UTF-8, so the check comes
  // before writing.
  if (s.log_file_path && !zazu_base::is_valid_utf8(s.log_file_path->native())) {
    return std::unexpected(std::string(texts::kInvalidUtf8Path));
  }
  return zazu_json::write(s);
}

std::expected<Settings, std::string> from_json(std::string_view text) {
  auto r = zazu_json::read<Settings>(text);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

namespace {

// The text with the display names of theme and log level, where they stand as
// the object's own members, turned into their text forms (the same letters in
// lower case, so every position stays where it was).
std::string with_text_forms(std::string_view text) {
  using zazu_json::Kind;
  std::string out(text);
  const zazu_json::Doc doc = zazu_json::parse(text);
  const auto& t = doc.toks;
  if (t.empty() || t[0].kind != Kind::ObjBegin) return out;
  std::uint32_t i = 1;
  // Steps over key and value pairs. A closing token or a fault ends the loop, which leaves error
  // reporting to the later read.
  while (i + 1 < t.size() && t[i].kind == Kind::Str) {
    const auto& key = t[i];
    const auto& value = t[i + 1];
    if (!key.escaped && value.kind == Kind::Str && !value.escaped) {
      const std::string_view k = doc.raw(key), v = doc.raw(value);
      bool display = false;
      for (int n = 0; n < 5 && k == "log_level"; ++n) display |= v == debug_name(static_cast<LogLevel>(n));
      for (int n = 0; n < 4 && k == "theme"; ++n) display |= v == debug_name(static_cast<ThemeFlavor>(n));
      if (display) {
        // Lower-casing in place keeps the length, so token positions from the parsed text also fit
        // the copy: "Info" becomes "info".
        for (auto p = value.begin; p < value.end; ++p)
          if (out[p] >= 'A' && out[p] <= 'Z') out[p] = static_cast<char>(out[p] - 'A' + 'a');
      }
    }
    const bool container = value.kind == Kind::ObjBegin || value.kind == Kind::ArrBegin;
    // A nested object or array is skipped whole, so a "theme" inside it keeps its spelling.
    const std::uint32_t next = container ? value.next : i + 2;
    // Stops on an index that does not pass the value or lies beyond the tokens, which would
    // otherwise loop forever or read out of range.
    if (next <= i + 1 || next > t.size()) break;
    i = next;
  }
  return out;
}

}  // namespace

std::expected<Settings, std::string> merge_json(const Settings& current, std::string_view text) {
  const std::string own = with_text_forms(text);
  const zazu_json::Doc doc = zazu_json::parse(own);
  zazu_json::Ctx ctx;
  ctx.doc = &doc;
  const zazu_json::Reader r{&ctx, zazu_json::Mode::Text, 0};
  std::uint32_t i = 0;
  // Work on a copy, so a failure halfway leaves the caller's settings untouched.
  Settings out = current;
  if (!zazu_json::Codec<Settings>::read(r, i, out)) return std::unexpected(std::move(ctx.err));
  if (i < doc.toks.size()) {  // text after the value
    r.fault(i);
    return std::unexpected(std::move(ctx.err));
  }
  return out;
}

}  // namespace zazu_config::settings
