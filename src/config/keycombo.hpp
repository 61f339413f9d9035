#pragma once
// Key combinations: one key with Control, Alt and Shift flags, printed and
// parsed as text such as "Ctrl+v".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/key_event.hpp"

namespace zazu_config::keybindings {

enum class KeyKind : std::uint8_t {
  Char,
  F,
  Enter,
  Escape,
  Backspace,
  Tab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Delete,
  Insert,
};

// A key; `ch` is meaningful only for Char and `f` only for F (both stay zero
// otherwise, so that equality compares what matters).
struct Key {
  KeyKind kind = KeyKind::Char;
  char32_t ch = 0;
  std::uint8_t f = 0;

  static constexpr Key character(char32_t c) noexcept { return Key{KeyKind::Char, c, 0}; }
  static constexpr Key function(std::uint8_t n) noexcept { return Key{KeyKind::F, 0, n}; }
  static constexpr Key named(KeyKind k) noexcept { return Key{k, 0, 0}; }

  friend constexpr bool operator==(const Key&, const Key&) = default;
};

// The text form of a key: the character itself ("Space" for the space), "F5",
// "Enter", ...
std::string to_string(const Key& key);

struct KeyCombo {
  Key key;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  static constexpr KeyCombo plain(char32_t c) noexcept { return KeyCombo{Key::character(c), false, false, false}; }
  static constexpr KeyCombo with_ctrl(char32_t c) noexcept { return KeyCombo{Key::character(c), true, false, false}; }

  // Parses a text such as "Ctrl+Shift+Tab". The error is one of the fixed
  // messages ("empty key combo", "no key specified", ...).
  static std::expected<KeyCombo, std::string> from_str(std::string_view text);
  // The combination of a terminal key event; nullopt for key codes that have
  // no Key kind (back-tab, the null key, media keys, ...).
  static std::optional<KeyCombo> from_event(const KeyEvent& event) noexcept;
  // Whether the event triggers this combination. Character keys compare with
  // ASCII letters folded and ignore Shift; other keys compare every flag.
  bool matches(const KeyEvent& event) const noexcept;

  friend constexpr bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// The text form: "Ctrl", "Alt", "Shift" (in this order, when set) and the
// key, joined with "+".
std::string to_string(const KeyCombo& combo);

}  // namespace zazu_config::keybindings

namespace zazu_config {
using keybindings::Key;
using keybindings::KeyCombo;
using keybindings::KeyKind;
}  // namespace zazu_config
