#pragma once
// What the view records of every screen share: key texts for the status
// bar's hints and the help popup's entries.
#include <string>
#include <string_view>

#include "config/keybindings.hpp"
#include "tui/app/views.hpp"

namespace zazu_tui::views {

using app::App;
using app::HelpSection;
using app::ViewId;
using app::ViewRecord;

// A binding's display text ("Ctrl+p").
inline std::string key_text(const zazu_config::KeyCombo& c) { return zazu_config::keybindings::to_string(c); }
// "[" binding "]".
inline std::string bracket(const zazu_config::KeyCombo& c) { return "[" + key_text(c) + "]"; }
// The navigation hint: "[↑↓/jk]" with vim_mode on, else "[↑↓]".
inline std::string nav_hint(const App& app) { return app.config.settings.vim_mode ? "[↑↓/jk]" : "[↑↓]"; }

// Help entries: a configurable binding, or a fixed key.
inline void bound(HelpSection& s, const zazu_config::KeyCombo& c, std::string_view text) {
  s.entries.push_back({key_text(c), std::string(text), true, &c});
}
inline void fixed(HelpSection& s, std::string_view key, std::string_view text) {
  s.entries.push_back({std::string(key), std::string(text), false, nullptr});
}

}  // namespace zazu_tui::views
