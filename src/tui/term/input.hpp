#pragma once
// A one-line text field: its value, a cursor between characters, and the
// usual editing keys.
#include <cstddef>
#include <string>
#include <string_view>

#include "tui/term/keys.hpp"

namespace zazu_term {

class TextInput {
 public:
  TextInput() = default;
  // The cursor starts at the end of the value.
  explicit TextInput(std::string value);

  const std::string& value() const noexcept { return value_; }
  // Cursor position in characters from the start.
  std::size_t cursor() const noexcept { return cursor_; }
  void set_value(std::string value);
  void clear() { set_value({}); }

  // Characters (without Control or Alt) are inserted; Backspace, Delete,
  // Left, Right, Home, End, Ctrl+a, Ctrl+e, Ctrl+u (delete before the
  // cursor), Ctrl+k (delete after it) and Ctrl+w (delete the word before it)
  // edit. Returns whether the key was one of these.
  bool handle(const KeyEvent& key);
  void insert(char32_t c);
  // Inserts each character of the text (control characters left out).
  void insert_text(std::string_view text);

  // Display columns of the text before the cursor.
  std::size_t visual_cursor() const noexcept;
  // Columns to skip so that the cursor stays inside a field `width` wide:
  // 0 while the cursor column fits, else the width of the shortest prefix
  // of the value that is at least (cursor column - width) wide.
  std::size_t visual_scroll(std::size_t width) const noexcept;

 private:
  std::size_t byte_of(std::size_t chars) const noexcept;
  std::size_t length() const noexcept;

  std::string value_;
  std::size_t cursor_ = 0;
};

}  // namespace zazu_term
