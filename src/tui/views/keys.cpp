// The Keys screen's views: the list, and in its place the creation wizard, a
// key's details and the delete confirmation.
#include "tui/handlers/handlers.hpp"
#include "tui/ui/slk.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

using app::InputMode;

// Describes the Keys screen: the list, the creation wizard, a key's details and the delete
// question, each a record joining drawing, key handling, hints and help. The wizard is one view
// with many steps, so its hints and its input mode are both worked out from slk_state.step at each
// call. The other three have a fixed mode or the default. The views below the list replace it on
// screen instead of lying over it.
std::string keys_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.wallet_create) + "New [Enter]Details " + bracket(kb.clipboard_copy) + "Copy " +
         bracket(kb.wallet_delete) + "Delete";
}
// Follows the wizard's current step. Scope and Permissions share one text, and steps without a
// case fall to the default "[Enter]Next [Esc]Back". A step whose keys differ needs its own case
// here.
std::string key_create_hints(const App& app) {
  switch (app.slk_state.step) {
    case app::SlkCreateStep::Name: return "[Tab]Preset [Enter]Next [Esc]Cancel";
    case app::SlkCreateStep::Scope:
    case app::SlkCreateStep::Permissions: return "[Space]Toggle [Enter]Next [Esc]Back";
    case app::SlkCreateStep::Confirm:
      // Create is offered only once every warning has been on screen.
      return ui::slk_summary_read(app) ? "[↑↓]Scroll [Enter]Create SLK [Esc]Back" : "[↓]Read the warnings [Esc]Back";
    case app::SlkCreateStep::UnlockWallets: return "[Enter]Submit [Esc]Cancel";
    default: return "[Enter]Next [Esc]Back";
  }
}
// The r and s keys are literal, while copy, explorer and delete follow the config. The copy
// binding is labelled as copying the token here.
std::string key_details_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return "[r]Revoke [s]Show token " + bracket(kb.clipboard_copy) + "Copy token " + bracket(kb.explorer_url) +
         "Explorer " + bracket(kb.wallet_delete) + "Delete [Esc]Back";
}
std::string key_confirm_hints(const App& app) { return bracket(app.config.keybindings.approve) + "Confirm [Esc]Cancel"; }

// The wizard's steps: choices in lists, the summary read, text typed.
InputMode key_create_mode(const App& app) {
  // Scope and Permissions toggle entries, so Space must act as a key and not be typed. Confirm is
  // read and scrolled. Everything else, Name and UnlockWallets included, takes text, so a new step
  // without typing needs a case here as well as in key_create_hints.
  switch (app.slk_state.step) {
    case app::SlkCreateStep::Scope:
    case app::SlkCreateStep::Permissions: return InputMode::ListSelect;
    case app::SlkCreateStep::Confirm: return InputMode::Normal;
    default: return InputMode::TextEntry;
  }
}

HelpSection keys_help(const App& app) {
  const auto& kb = app.config.keybindings;
  HelpSection s{"Short-Lived Keys", {}};
  bound(s, kb.wallet_create, "Create new SLK");
  fixed(s, "[Enter] ", "View SLK details & usage");
  bound(s, kb.clipboard_copy, "Copy SLK token");
  bound(s, kb.wallet_delete, "Delete SLK");
  return s;
}


}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

const ViewRecord View<ViewId::Keys>::record = {
    .name = "Keys",
    .screen = Screen::Keys,
    .under = ViewId::Keys,
    .root = true,
    .palette_label = "Go to Keys (SLK)",
    .palette_description = "Manage SLKs",
    .draw = ui::draw_slk,
    .on_key = handlers::handle_keys_list_key,
    .hints = views::keys_hints,
    .help = views::keys_help};

// Gives mode_of instead of a fixed mode, because the mode changes from step to step while the view
// stays the same. Paste is set for the whole view, not per step.
const ViewRecord View<ViewId::KeyCreate>::record = {
    .name = "KeyCreate",
    .screen = Screen::Keys,
    .under = ViewId::Keys,
    .mode_of = views::key_create_mode,
    .paste = PasteTarget::Typed,
    .draw = ui::draw_slk_create,
    .placement = Placement::InsteadOfScreen,
    .on_key = handlers::handle_key_create_key,
    .hints = views::key_create_hints,
    .help = views::keys_help};

// Names no mode, so the default applies, and no paste target.
const ViewRecord View<ViewId::KeyDetails>::record = {
    .name = "KeyDetails",
    .screen = Screen::Keys,
    .under = ViewId::Keys,
    .draw = ui::draw_slk_details,
    .placement = Placement::InsteadOfScreen,
    .on_key = handlers::handle_key_details_key,
    .hints = views::key_details_hints,
    .help = views::keys_help};

const ViewRecord View<ViewId::KeyConfirmDelete>::record = {
    .name = "KeyConfirmDelete",
    .screen = Screen::Keys,
    .under = ViewId::Keys,
    .mode = InputMode::ListSelect,  // q answers no here
    .draw = ui::draw_slk_confirm_delete,
    .placement = Placement::InsteadOfScreen,
    .on_key = handlers::handle_key_confirm_delete_key,
    .hints = views::key_confirm_hints,
    .help = views::keys_help};

}  // namespace zazu_tui::app
