#pragma once
// Terminal input: the bytes a terminal sends for key presses, pasted text and
// focus changes, decoded into events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazu_term {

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
};

// Modifier flags (bit set).
enum KeyModifiers : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
  kHyper = 1 << 4,
  kMeta = 1 << 5,
};

enum class KeyEventKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Null;
  char32_t ch = 0;
  std::uint8_t f = 0;
  std::uint8_t modifiers = 0;
  KeyEventKind kind = KeyEventKind::Press;

  static constexpr KeyEvent character(char32_t c, std::uint8_t mods = 0) noexcept { return {KeyCode::Char, c, 0, mods}; }
  static constexpr KeyEvent named(KeyCode k, std::uint8_t mods = 0) noexcept { return {k, 0, 0, mods}; }
  static constexpr KeyEvent function(std::uint8_t n, std::uint8_t mods = 0) noexcept { return {KeyCode::F, 0, n, mods}; }

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct Event {
  // `Attributes`: the terminal's answer to a device-attributes query
  // (CSI ? ... c), which it sends once it has shown all written before it.
  enum class Type : std::uint8_t { Key, Paste, FocusGained, FocusLost, Mouse, Attributes };
  Type type = Type::Key;
  KeyEvent key;
  std::string paste;  // the pasted text (Paste only)

  static Event of_key(KeyEvent k) { return Event{Type::Key, k, {}}; }
  friend bool operator==(const Event&, const Event&) = default;
};

// Turns a stream of input bytes into events. Bytes may arrive in any pieces:
// an incomplete sequence waits for the rest, unless `flush` says that no more
// is coming (a lone ESC is then the Escape key).
//
// Single bytes: 0x0D is Enter, 0x09 Tab, 0x7F and 0x08 Backspace, 0x00
// Ctrl+Space, other C0 bytes Ctrl with the letter they stand for (0x0A is
// Ctrl+j), 0x1C-0x1F Ctrl+4 to Ctrl+7; ESC before a key adds Alt. Sequences:
// CSI and SS3 cursor, editing and function keys with xterm's modifier
// parameter, back-tab, the extended forms CSI 27;m;c~ and CSI c;m u, focus
// reports, bracketed paste (CSI 200~ ... CSI 201~), the answer to a
// device-attributes query (CSI ? ... c); mouse reports and unknown sequences
// are consumed and dropped.
class Decoder {
 public:
  void feed(std::string_view bytes) { buf_.append(bytes); }
  // The next complete event, if any.
  std::optional<Event> next(bool flush = false);
  // Bytes wait that may begin a longer sequence.
  bool pending() const noexcept { return !buf_.empty(); }

 private:
  std::string buf_;
};

// Whether a terminal that encodes keys the traditional way can report this
// key at all: Ctrl+m arrives as Enter, Ctrl+i as Tab, Ctrl+h as Backspace
// and Ctrl+[ as Escape, so those combinations never reach a program.
bool reportable(const KeyEvent& key);

}  // namespace zazu_term
