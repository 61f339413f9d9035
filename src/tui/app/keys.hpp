#pragma once
// Key presses of the terminal toolkit, as the key bindings see them.
#include <optional>

#include "config/keycombo.hpp"
#include "tui/term/keys.hpp"

namespace zazu_tui::app {

using zazu_config::KeyCombo;
using zazu_term::KeyCode;
using zazu_term::KeyEvent;

zazu_config::KeyEvent to_config_event(const KeyEvent& key) noexcept;
// `KeyCombo::from_event` of the key: none for keys outside the bindings' set.
std::optional<KeyCombo> combo_of(const KeyEvent& key) noexcept;
// `KeyCombo::matches`.
bool matches(const KeyCombo& binding, const KeyEvent& key) noexcept;
// Whether a terminal can deliver the binding at all (Ctrl+m is Enter, ...).
bool binding_can_fire(const KeyCombo& binding) noexcept;

// The key is this character, whatever the modifiers.
inline bool is_char(const KeyEvent& k, char32_t c) noexcept { return k.code == KeyCode::Char && k.ch == c; }
inline bool is(const KeyEvent& k, KeyCode c) noexcept { return k.code == c; }

}  // namespace zazu_tui::app
