// The Logs screen's keys.
#include "tui/app/keys.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/term/list_nav.hpp"

namespace zazu_tui::handlers {

using zazu_term::KeyCode;
using zazu_term::ListNav;

// ---------------------------------------------------------------- the Logs screen

void handle_logs_key(App& app, const zazu_term::KeyEvent& key) {
  if (!app::combo_of(key)) return;
  auto& v = app.log_view;
  const std::size_t last = ListNav::sub(app.logs.size(), 1);
  const auto& kb = app.config.keybindings;
  if (app::is_char(key, U'k') || app::is(key, KeyCode::Up)) {
    // The detail pane returns to its top only when up() reports true, so a key press without that
    // keeps the reading position.
    if (v.up()) v.detail_scroll = 0;
  }
  if (app::is_char(key, U'j') || app::is(key, KeyCode::Down)) {
    if (v.down(app.logs.size())) v.detail_scroll = 0;
  }
  if (app::is_char(key, U'g') || app::is(key, KeyCode::Home)) {
    v.home();
    v.detail_scroll = 0;
  }
  if (app::is_char(key, U'G') || app::is(key, KeyCode::End)) {
    v.selected = last;
    v.detail_scroll = 0;
    // With follow on, log_entry moves the selection to each new entry it lists.
    v.follow = true;
  }
  // Moves in steps of 10 and stops at 100, so 95 becomes 100.
  if (app::is(key, KeyCode::PageDown)) v.detail_scroll = std::min<std::size_t>(v.detail_scroll + 10, 100);
  if (app::is(key, KeyCode::PageUp)) v.detail_scroll = ListNav::sub(v.detail_scroll, 10);
  if (app::matches(kb.toggle_wrap, key)) v.wrap = !v.wrap;
  if (app::matches(kb.toggle_raw, key)) v.raw = !v.raw;
  // The bound check covers an empty list, where even index 0 is no entry.
  if (app::matches(kb.clipboard_copy, key) && v.selected < app.logs.size()) {
    const auto& e = app.logs[v.selected];
    // The text is a string of its own, so it stays valid even if logging the copy drops the entry
    // e refers to.
    copy_to_clipboard(app, v.raw ? e.to_json_pretty() : e.to_human_readable());
  }
  if (app::matches(kb.toggle_follow, key)) {
    v.toggle_follow(app.logs.size());
  }
}

}  // namespace zazu_tui::handlers
