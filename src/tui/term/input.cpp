/*
 * Edits a UTF-8 string through a cursor that counts code points, not bytes or graphemes. Each edit
 * turns cursor positions into byte offsets with byte_of, which walks from the start of the string,
 * and then adjusts the cursor to match. handle maps keys to these edits, while the visual
 * functions measure display columns for drawing the field.
 */
#include "tui/term/input.hpp"

#include <unicode/utf8.h>

#include "tui/term/unicode.hpp"

namespace zazu_term {

namespace {

// Advances over one UTF-8 character (one byte when malformed).
std::size_t step(std::string_view s, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT(p, i, static_cast<std::int32_t>(s.size()), c);
  (void)c;
  return static_cast<std::size_t>(i);
}

}  // namespace

TextInput::TextInput(std::string value) : value_(std::move(value)) { cursor_ = length(); }

void TextInput::set_value(std::string value) {
  value_ = std::move(value);
  cursor_ = length();
}

std::size_t TextInput::length() const noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < value_.size(); pos = step(value_, pos)) ++n;
  return n;
}

// Counts past the end stop at value_.size(), so the result can be passed to erase or insert. In
// "aéb", byte_of(2) is 3, as é takes two bytes.
std::size_t TextInput::byte_of(std::size_t chars) const noexcept {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < value_.size(); ++n) pos = step(value_, pos);
  return pos;
}

void TextInput::insert(char32_t c) {
  // Control characters would break a one-line field, so C0, DEL and C1 are dropped here;
  // surrogates pass this test and are refused by U8_APPEND through `err`.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF) return;
  std::string enc;
  std::uint8_t tmp[4];
  std::int32_t n = 0;
  UBool err = false;
  U8_APPEND(tmp, n, 4, static_cast<UChar32>(c), err);
  if (err) return;
  enc.assign(reinterpret_cast<const char*>(tmp), static_cast<std::size_t>(n));
  value_.insert(byte_of(cursor_), enc);
  ++cursor_;
}

void TextInput::insert_text(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(text.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // U8_NEXT yields a negative value for malformed bytes, which are skipped; a newline is dropped
    // by insert, so "a\nb" goes in as "ab".
    if (c >= 0) insert(static_cast<char32_t>(c));
  }
}

bool TextInput::handle(const KeyEvent& key) {
  const bool ctrl = key.modifiers & kControl;
  const bool alt = key.modifiers & kAlt;
  const std::size_t len = length();
  switch (key.code) {
    case KeyCode::Char:
      if (ctrl && !alt) {
        switch (key.ch) {
          case U'a': cursor_ = 0; return true;
          case U'e': cursor_ = len; return true;
          case U'u': value_.erase(0, byte_of(cursor_)); cursor_ = 0; return true;
          case U'k': value_.erase(byte_of(cursor_)); return true;
          // Spaces before the cursor go first, then the word: "foo bar  " with the cursor at 9
          // moves start to 7, then 4, leaving "foo ". Looking at a character's first byte is
          // enough, since no byte of a multi-byte UTF-8 character equals a space.
          case U'w': {
            std::size_t start = cursor_;
            auto char_at = [&](std::size_t idx) {
              const std::size_t b = byte_of(idx);
              return value_[b];
            };
            while (start > 0 && char_at(start - 1) == ' ') --start;
            while (start > 0 && char_at(start - 1) != ' ') --start;
            value_.erase(byte_of(start), byte_of(cursor_) - byte_of(start));
            cursor_ = start;
            return true;
          }
          default: return false;
        }
      }
      // Returning false leaves the key to the caller; keys handled here return true even when
      // nothing changes, such as Backspace at the start.
      if (ctrl || alt) return false;
      insert(key.ch);
      return true;
    case KeyCode::Backspace:
      if (cursor_ > 0) {
        const std::size_t b = byte_of(cursor_ - 1);
        value_.erase(b, byte_of(cursor_) - b);
        --cursor_;
      }
      return true;
    case KeyCode::Delete:
      if (cursor_ < len) {
        const std::size_t b = byte_of(cursor_);
        value_.erase(b, byte_of(cursor_ + 1) - b);
      }
      return true;
    case KeyCode::Left:
      if (cursor_ > 0) --cursor_;
      return true;
    case KeyCode::Right:
      if (cursor_ < len) ++cursor_;
      return true;
    case KeyCode::Home: cursor_ = 0; return true;
    case KeyCode::End: cursor_ = len; return true;
    default: return false;
  }
}

std::size_t TextInput::visual_cursor() const noexcept {
  return display_width(std::string_view(value_).substr(0, byte_of(cursor_)));
}

std::size_t TextInput::visual_scroll(std::size_t width) const noexcept {
  const std::size_t cur = visual_cursor();
  if (cur <= width) return 0;
  const std::size_t need = cur - width;
  std::size_t w = 0;
  const std::string_view s = value_;
  // Whole graphemes are skipped, so a wide one is not cut in half: with need = 2, a narrow
  // grapheme followed by a wide one gives 3.
  for (std::size_t pos = 0; pos < s.size() && w < need;) {
    const Grapheme g = next_grapheme(s, pos);
    w += g.width;
    pos += g.size;
  }
  return w;
}

}  // namespace zazu_term
