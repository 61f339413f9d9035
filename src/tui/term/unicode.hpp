#pragma once
// Graphemes and their display width in terminal columns, from the Unicode
// character database (ICU). Control characters and malformed bytes are
// reported as such, so that drawing can replace them by a visible mark.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zazu_term {

struct Grapheme {
  std::size_t size = 0;   // bytes of the text it covers
  std::uint8_t width = 0; // columns: 0, 1 or 2
  bool control = false;   // a control (C0, C1, DEL, format and separator characters) or malformed bytes
};

// The grapheme that starts at byte `pos` (pos < text.size()).
Grapheme next_grapheme(std::string_view text, std::size_t pos) noexcept;

// Columns of one scalar value: 0 for combining and format characters, 2 for
// wide and full-width ones and emoji shown as pictures, else 1.
int char_width(char32_t c) noexcept;

// Columns the text takes when drawn (controls count as one column each,
// since they are drawn as a placeholder).
std::size_t display_width(std::string_view text) noexcept;

// The visible mark that replaces a control character or malformed bytes.
inline constexpr std::string_view kControlPlaceholder = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace zazu_term
