// The dashboard's view.
#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

// Supplies the dashboard's hints and help and the single record that joins them to its draw
// function and key handler.
std::string dashboard_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.toggle_balance_visibility) + "Hide/Show Balance " + bracket(kb.quit) + "Quit";
}

// Lists the balance toggle only; the quit key appears in the hints above.
HelpSection dashboard_help(const App& app) {
  HelpSection s{"Dashboard", {}};
  bound(s, app.config.keybindings.toggle_balance_visibility, "Toggle balance visibility");
  return s;
}

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

// A root view that is its own parent, with palette texts to reach it by.
const ViewRecord View<ViewId::Dashboard>::record = {
    .name = "Dashboard",
    .screen = Screen::Dashboard,
    .under = ViewId::Dashboard,
    .root = true,
    .palette_label = "Go to Dashboard",
    .palette_description = "View portfolio summary",
    .draw = ui::draw_dashboard,
    .on_key = handlers::handle_dashboard_key,
    .hints = views::dashboard_hints,
    .help = views::dashboard_help};

}  // namespace zazu_tui::app
