#pragma once
// A key press as the terminal reports it. The terminal UI's input decoder
// produces these; the key bindings match against them.
#include <cstdint>

namespace zazu_config {

enum class KeyCode : std::uint8_t {
  Char,  // `ch` holds the character
  F,     // `f` holds the function-key number
  Backspace,
  Enter,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  BackTab,
  Delete,
  Insert,
  Escape,
  Null,
  CapsLock,
  ScrollLock,
  NumLock,
  PrintScreen,
  Pause,
  Menu,
  KeypadBegin,
  Media,     // play, pause, volume and the other media keys
  Modifier,  // a bare modifier key pressed on its own
};

// Modifier flags of a key event (bit set).
enum KeyModifier : std::uint8_t {
  kModNone = 0,
  kModShift = 1 << 0,
  kModControl = 1 << 1,
  kModAlt = 1 << 2,
  kModSuper = 1 << 3,
  kModHyper = 1 << 4,
  kModMeta = 1 << 5,
};

struct KeyEvent {
  KeyCode code = KeyCode::Null;
  char32_t ch = 0;       // for KeyCode::Char
  std::uint8_t f = 0;    // for KeyCode::F
  std::uint8_t modifiers = kModNone;

  static constexpr KeyEvent character(char32_t c, std::uint8_t mods = kModNone) noexcept {
    return KeyEvent{KeyCode::Char, c, 0, mods};
  }
  static constexpr KeyEvent function(std::uint8_t n, std::uint8_t mods = kModNone) noexcept {
    return KeyEvent{KeyCode::F, 0, n, mods};
  }
  static constexpr KeyEvent named(KeyCode code, std::uint8_t mods = kModNone) noexcept {
    return KeyEvent{code, 0, 0, mods};
  }

  constexpr bool shift() const noexcept { return (modifiers & kModShift) != 0; }
  constexpr bool control() const noexcept { return (modifiers & kModControl) != 0; }
  constexpr bool alt() const noexcept { return (modifiers & kModAlt) != 0; }

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace zazu_config
