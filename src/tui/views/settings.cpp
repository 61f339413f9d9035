// The Settings screen's views: the list, and a row being edited.
#include "tui/handlers/logging.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

std::string settings_hints(const App& app) { return nav_hint(app) + "Navigate [Enter]Edit"; }

HelpSection settings_help(const App&) {
  HelpSection s{"Settings", {}};
  fixed(s, "[Up/Down] ", "Navigate options");
  fixed(s, "[Enter] ", "Toggle/edit setting");
  fixed(s, "[Backspace] ", "Clear text field");
  return s;
}

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

const ViewRecord View<ViewId::Settings>::record = {
    .name = "Settings",
    .screen = Screen::Settings,
    .under = ViewId::Settings,
    .root = true,
    .palette_label = "Go to Settings",
    .palette_description = "Configure application",
    .draw = ui::draw_settings,
    .on_key = handlers::handle_settings_key,
    .hints = views::settings_hints,
    .help = views::settings_help};

// A row's text being edited: the screen draws it in its row.
const ViewRecord View<ViewId::SettingsEdit>::record = {
    .name = "SettingsEdit",
    .screen = Screen::Settings,
    .under = ViewId::Settings,
    .mode = InputMode::TextEntry,
    .paste = PasteTarget::Typed,
    .draw = ui::draw_settings,
    .placement = Placement::InsteadOfScreen,
    .on_key = handlers::handle_settings_key,
    .hints = views::settings_hints,
    .help = views::settings_help};

}  // namespace zazu_tui::app
