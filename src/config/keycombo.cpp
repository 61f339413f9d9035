/*
 * Converts key combinations between their text form, such as Ctrl+Alt+Space, and the struct, and
 * compares them with key presses from the terminal. Parsing splits the text at plus signs,
 * collects modifiers in any order, then resolves the one remaining piece as a function key, a
 * named key or a single character. Events go through key_from_event, which gives them the same Key
 * form that parsing produces, so the two can be compared directly.
 */
#include "config/keycombo.hpp"

#include <vector>

#include "config/texts.hpp"
#include "base/utf8.hpp"

namespace zazu_config::keybindings {
namespace {

// Gives the canonical spelling written to text. Char and F have no fixed name and yield an empty
// string; to_string handles them before calling this.
std::string_view key_name(KeyKind kind) noexcept {
  switch (kind) {
    case KeyKind::Enter: return "Enter";
    case KeyKind::Escape: return "Escape";
    case KeyKind::Backspace: return "Backspace";
    case KeyKind::Tab: return "Tab";
    case KeyKind::Up: return "Up";
    case KeyKind::Down: return "Down";
    case KeyKind::Left: return "Left";
    case KeyKind::Right: return "Right";
    case KeyKind::Home: return "Home";
    case KeyKind::End: return "End";
    case KeyKind::PageUp: return "PageUp";
    case KeyKind::PageDown: return "PageDown";
    case KeyKind::Delete: return "Delete";
    case KeyKind::Insert: return "Insert";
    case KeyKind::Char:
    case KeyKind::F: break;
  }
  return "";
}

struct NamedKey {
  std::string_view name;
  Key key;
};

// Spellings accepted when parsing. They must be lower case because the lowered piece is compared
// with them. Several may lead to one key, so "pgup" is read as PageUp and written back as
// "PageUp". Space is an ordinary character here, not a kind of its own.
constexpr NamedKey kNamedKeys[] = {
    {"enter", Key::named(KeyKind::Enter)},       {"return", Key::named(KeyKind::Enter)},
    {"esc", Key::named(KeyKind::Escape)},        {"escape", Key::named(KeyKind::Escape)},
    {"backspace", Key::named(KeyKind::Backspace)}, {"bs", Key::named(KeyKind::Backspace)},
    {"tab", Key::named(KeyKind::Tab)},           {"up", Key::named(KeyKind::Up)},
    {"down", Key::named(KeyKind::Down)},         {"left", Key::named(KeyKind::Left)},
    {"right", Key::named(KeyKind::Right)},       {"home", Key::named(KeyKind::Home)},
    {"end", Key::named(KeyKind::End)},           {"pageup", Key::named(KeyKind::PageUp)},
    {"pgup", Key::named(KeyKind::PageUp)},       {"pagedown", Key::named(KeyKind::PageDown)},
    {"pgdn", Key::named(KeyKind::PageDown)},     {"delete", Key::named(KeyKind::Delete)},
    {"del", Key::named(KeyKind::Delete)},        {"insert", Key::named(KeyKind::Insert)},
    {"ins", Key::named(KeyKind::Insert)},        {"space", Key::character(U' ')},
};

// A function key "F1".."F12" (leading zeros allowed).
std::optional<std::uint8_t> function_key(std::string_view piece) noexcept {
  // A lone "f" is too short and stays available as a character. "F05" gives 5, while "F0" and
  // "F13" give nothing and end up as unknown keys.
  if (piece.size() < 2 || (piece[0] != 'F' && piece[0] != 'f')) return std::nullopt;
  unsigned value = 0;
  for (char c : piece.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 12) return std::nullopt;  // stays out of range with more digits
  }
  if (value < 1) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Keys with no counterpart in KeyKind, such as BackTab, CapsLock or media keys, give nullopt and
// so can neither be captured nor matched.
std::optional<Key> key_from_event(const KeyEvent& e) noexcept {
  switch (e.code) {
    case KeyCode::Char: return Key::character(e.ch);
    case KeyCode::F: return Key::function(e.f);
    case KeyCode::Backspace: return Key::named(KeyKind::Backspace);
    case KeyCode::Enter: return Key::named(KeyKind::Enter);
    case KeyCode::Left: return Key::named(KeyKind::Left);
    case KeyCode::Right: return Key::named(KeyKind::Right);
    case KeyCode::Up: return Key::named(KeyKind::Up);
    case KeyCode::Down: return Key::named(KeyKind::Down);
    case KeyCode::Home: return Key::named(KeyKind::Home);
    case KeyCode::End: return Key::named(KeyKind::End);
    case KeyCode::PageUp: return Key::named(KeyKind::PageUp);
    case KeyCode::PageDown: return Key::named(KeyKind::PageDown);
    case KeyCode::Tab: return Key::named(KeyKind::Tab);
    case KeyCode::Delete: return Key::named(KeyKind::Delete);
    case KeyCode::Insert: return Key::named(KeyKind::Insert);
    case KeyCode::Escape: return Key::named(KeyKind::Escape);
    default: return std::nullopt;
  }
}

// Folds only A to Z; other letters, accented ones included, keep their case.
constexpr char32_t fold_ascii(char32_t c) noexcept { return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c; }

}  // namespace

std::string to_string(const Key& key) {
  switch (key.kind) {
    case KeyKind::Char: {
      // Written as a word because the parser trims white space around each piece, which would
      // leave a bare space empty.
      if (key.ch == U' ') return "Space";
      std::string out;
      zazu_base::append_utf8(out, key.ch);
      return out;
    }
    case KeyKind::F: return "F" + std::to_string(key.f);
    default: return std::string(key_name(key.kind));
  }
}

std::string to_string(const KeyCombo& combo) {
  std::string out;
  // The order is fixed, so equal combinations give the same text however they were typed.
  if (combo.ctrl) out += "Ctrl+";
  if (combo.alt) out += "Alt+";
  if (combo.shift) out += "Shift+";
  out += to_string(combo.key);
  return out;
}

std::expected<KeyCombo, std::string> KeyCombo::from_str(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(texts::kEmptyKeyCombo));

  KeyCombo combo;
  std::optional<std::string_view> key_piece;
  std::size_t start = 0;
  // Takes one piece per pass. " ctrl + PgUp " gives "ctrl", which sets the flag, then "PgUp",
  // which becomes the key piece. A second piece that is no modifier, as in "a+b", is refused.
  // Repeating a modifier has no further effect.
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string_view piece = zazu_base::trim_white_space(raw);
    const std::string lower = zazu_base::to_lower(piece);
    if (lower == "ctrl" || lower == "control") {
      combo.ctrl = true;
    } else if (lower == "alt") {
      combo.alt = true;
    } else if (lower == "shift") {
      combo.shift = true;
    } else if (key_piece) {
      return std::unexpected(std::string(texts::kMultipleKeys) + std::string(text));
    } else {
      // An empty piece counts too: "Ctrl+" stores an empty key piece, which matches nothing below
      // and is reported as unknown.
      key_piece = piece;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached when every piece was a modifier, as in "Ctrl+Alt".
  if (!key_piece) return std::unexpected(std::string(texts::kNoKey));

  const std::string_view piece = *key_piece;
  if (auto n = function_key(piece)) {
    combo.key = Key::function(*n);
    return combo;
  }
  const std::string lower = zazu_base::to_lower(piece);
  for (const auto& named : kNamedKeys) {
    if (lower == named.name) {
      combo.key = named.key;
      return combo;
    }
  }
  std::size_t pos = 0;
  if (!piece.empty()) {
    // The piece must be exactly one code point: decoding has to end at its last byte. The original
    // piece is used, not the lowered one, so "Q" keeps its case.
    auto c = zazu_base::decode_utf8(piece, pos);
    if (c && pos == piece.size()) {
      combo.key = Key::character(*c);
      return combo;
    }
  }
  return std::unexpected(std::string(texts::kUnknownKey) + std::string(piece));
}

std::optional<KeyCombo> KeyCombo::from_event(const KeyEvent& event) noexcept {
  auto key = key_from_event(event);
  if (!key) return std::nullopt;
  // Shift is recorded for characters as well, although matches ignores it for them. The super,
  // hyper and meta flags have no place in a combination and are dropped.
  return KeyCombo{*key, event.control(), event.alt(), event.shift()};
}

bool KeyCombo::matches(const KeyEvent& event) const noexcept {
  // Characters ignore both ASCII case and shift, since a shifted letter may arrive as a capital,
  // with the flag, or both. A binding of plain q therefore also matches Q with shift held, but not
  // Ctrl+q.
  if (event.code == KeyCode::Char) {
    return key.kind == KeyKind::Char && fold_ascii(key.ch) == fold_ascii(event.ch) && event.control() == ctrl &&
           event.alt() == alt;
  }
  auto k = key_from_event(event);
  if (!k) return false;
  // For all other keys shift must agree too, so a binding of Up does not match Shift+Up.
  return *k == key && event.control() == ctrl && event.alt() == alt && event.shift() == shift;
}

}  // namespace zazu_config::keybindings
