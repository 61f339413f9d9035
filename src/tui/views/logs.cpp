// The Logs screen's view.
#include "tui/handlers/logging.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

// Supplies the log screen's hints and help and the record that joins them to its draw function and
// key handler.
std::string logs_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return nav_hint(app) + "Scroll [G]End " + bracket(kb.toggle_follow) + "Follow " + bracket(kb.clipboard_copy) + "Copy";
}

// The scroll and jump keys are literal text here, while the hints take the movement keys from
// nav_hint; only the follow key is looked up in the config.
HelpSection logs_help(const App& app) {
  HelpSection s{"Logs", {}};
  fixed(s, "[j/k] ", "Scroll up/down");
  fixed(s, "[g/G] ", "Jump to top/bottom");
  bound(s, app.config.keybindings.toggle_follow, "Toggle follow (auto-scroll)");
  return s;
}

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

// A root view that names no mode or paste target, so the record's defaults hold.
const ViewRecord View<ViewId::Logs>::record = {
    .name = "Logs",
    .screen = Screen::Logs,
    .under = ViewId::Logs,
    .root = true,
    .palette_label = "Go to Logs",
    .palette_description = "View activity logs",
    .draw = ui::draw_logs,
    .on_key = handlers::handle_logs_key,
    .hints = views::logs_hints,
    .help = views::logs_help};

}  // namespace zazu_tui::app
