// The Contacts screen's views: the list and the contact editor.
#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

// Describes the address book to the rest of the program: small functions build the hint and help
// texts, and one record per view ties them to a draw function and a key handler. The editor and
// the delete question are both filed under the Contacts list. Keys in brackets come from the
// config where they can be rebound and are literal otherwise.
std::string contacts_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.wallet_create) + "New [Enter]Edit " + bracket(kb.wallet_delete) + "Delete " +
         bracket(kb.clipboard_copy) + "Copy";
}

std::string contact_editor_hints(const App&) { return "[Tab]Next field [Enter]Save [Esc]Cancel"; }
std::string contact_delete_hints(const App&) { return "[y/Enter]Delete [n/Esc]Cancel"; }

// Shared by all three records, so the editor and the delete question show the list's keys in their
// help.
HelpSection contacts_help(const App& app) {
  const auto& kb = app.config.keybindings;
  HelpSection s{"Address Book", {}};
  bound(s, kb.wallet_create, "New contact");
  fixed(s, "[Enter] ", "Edit contact");
  bound(s, kb.wallet_delete, "Delete contact");
  bound(s, kb.clipboard_copy, "Copy address");
  return s;
}


}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

const ViewRecord View<ViewId::Contacts>::record = {
    .name = "Contacts",
    .screen = Screen::Contacts,
    .under = ViewId::Contacts,
    .root = true,
    .palette_label = "Go to Contacts",
    .palette_description = "Manage address book",
    .draw = ui::draw_contacts,
    .on_key = handlers::handle_address_book_key,
    .hints = views::contacts_hints,
    .help = views::contacts_help};

// Takes typed text and pastes, and is drawn in place of the list. The key handler is the list's
// own, so that handler has to tell the two views apart.
const ViewRecord View<ViewId::ContactEditor>::record = {
    .name = "ContactEditor",
    .screen = Screen::Contacts,
    .under = ViewId::Contacts,
    .mode = InputMode::TextEntry,
    .paste = PasteTarget::Typed,
    .draw = ui::draw_contact_editor,
    .placement = Placement::InsteadOfScreen,
    .on_key = handlers::handle_address_book_key,
    .hints = views::contact_editor_hints,
    .help = views::contacts_help};

// Drawn over the screen, with a handler of its own; no mode or paste is named, so the record's
// defaults apply.
const ViewRecord View<ViewId::ContactDeleteConfirm>::record = {
    .name = "ContactDeleteConfirm",
    .screen = Screen::Contacts,
    .under = ViewId::Contacts,
    .draw = ui::draw_contact_delete_confirm,
    .placement = Placement::OverScreen,
    .on_key = handlers::handle_contact_delete_confirm_key,
    .hints = views::contact_delete_hints,
    .help = views::contacts_help};

}  // namespace zazu_tui::app
