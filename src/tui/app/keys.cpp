/*
 * Turns a terminal key press into the event type the configured bindings compare against. Building
 * a combination from a press and testing a press against a binding both go through that one
 * conversion, so the two agree on what a key is. The check whether a binding can fire works the
 * other way: it rebuilds a terminal key press from the binding and asks the toolkit about it.
 */
#include "tui/app/keys.hpp"

namespace zazu_tui::app {

zazu_config::KeyEvent to_config_event(const KeyEvent& key) noexcept {
  using C = zazu_config::KeyCode;
  C code = C::Null;
  switch (key.code) {
    case KeyCode::Char: code = C::Char; break;
    case KeyCode::F: code = C::F; break;
    case KeyCode::Backspace: code = C::Backspace; break;
    case KeyCode::Enter: code = C::Enter; break;
    case KeyCode::Left: code = C::Left; break;
    case KeyCode::Right: code = C::Right; break;
    case KeyCode::Up: code = C::Up; break;
    case KeyCode::Down: code = C::Down; break;
    case KeyCode::Home: code = C::Home; break;
    case KeyCode::End: code = C::End; break;
    case KeyCode::PageUp: code = C::PageUp; break;
    case KeyCode::PageDown: code = C::PageDown; break;
    case KeyCode::Tab: code = C::Tab; break;
    case KeyCode::BackTab: code = C::BackTab; break;
    case KeyCode::Delete: code = C::Delete; break;
    case KeyCode::Insert: code = C::Insert; break;
    case KeyCode::Escape: code = C::Escape; break;
    case KeyCode::Null: code = C::Null; break;
  }
  // The two modifier sets are separate constants, so each flag is carried over by itself and their
  // bit values need not agree: Ctrl+Alt gives `kModControl | kModAlt`.
  std::uint8_t mods = 0;
  if (key.modifiers & zazu_term::kShift) mods |= zazu_config::kModShift;
  if (key.modifiers & zazu_term::kControl) mods |= zazu_config::kModControl;
  if (key.modifiers & zazu_term::kAlt) mods |= zazu_config::kModAlt;
  if (key.modifiers & zazu_term::kSuper) mods |= zazu_config::kModSuper;
  if (key.modifiers & zazu_term::kHyper) mods |= zazu_config::kModHyper;
  if (key.modifiers & zazu_term::kMeta) mods |= zazu_config::kModMeta;
  return zazu_config::KeyEvent{code, key.ch, key.f, mods};
}

std::optional<KeyCombo> combo_of(const KeyEvent& key) noexcept { return KeyCombo::from_event(to_config_event(key)); }

bool matches(const KeyCombo& binding, const KeyEvent& key) noexcept { return binding.matches(to_config_event(key)); }

bool binding_can_fire(const KeyCombo& binding) noexcept {
  // Doubt arises here just for Ctrl with a character; other bindings pass without asking the
  // toolkit.
  if (binding.key.kind != zazu_config::KeyKind::Char || !binding.ctrl) return true;
  std::uint8_t mods = zazu_term::kControl;
  if (binding.alt) mods |= zazu_term::kAlt;
  return zazu_term::reportable(KeyEvent::character(binding.key.ch, mods));
}

}  // namespace zazu_tui::app
