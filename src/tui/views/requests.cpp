// The Requests screen's views: the list, the details popup and the delete
// confirmation.
#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

// Approve, deny and delete are read from the configured bindings on each call, so a rebound key
// changes this text too. [Enter] is fixed text and has to be edited by hand if the list's key
// handler changes.
std::string requests_list_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return "[Enter]Details " + bracket(kb.approve) + "Approve " + bracket(kb.deny) + "Deny " + bracket(kb.delete_request) +
         "Delete";
}

std::string request_detail_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.approve) + "Approve " + bracket(kb.deny) + "Deny [e]Explorer [Esc]Back";
}

// The popup confirms with the approve binding, not with a key of its own, so rebinding approve
// changes this hint as well.
std::string request_delete_hints(const App& app) { return bracket(app.config.keybindings.approve) + "Confirm [Esc]Cancel"; }

HelpSection requests_help(const App& app) {
  // Must stay a reference: `bound` stores the address of each binding in its entry. With a copy
  // here those pointers would dangle on return; as it is, they last as long as the app's config.
  const auto& kb = app.config.keybindings;
  HelpSection s{"Requests", {}};
  bound(s, kb.approve, "Approve request");
  bound(s, kb.deny, "Deny request");
  bound(s, kb.delete_request, "Delete request");
  // A fixed key brings its own brackets and trailing space and carries a null binding, while
  // `bound` stores the bare key text with the binding's address.
  fixed(s, "[Enter] ", "View details");
  bound(s, kb.explorer_url, "Copy explorer URL");
  bound(s, kb.toggle_follow, "Toggle follow / auto-scroll");
  bound(s, kb.toggle_raw, "Toggle raw JSON view");
  bound(s, kb.toggle_wrap, "Toggle line wrap");
  return s;
}

std::string request_password_hints(const App&) { return "[Enter]Approve [Esc]Cancel"; }
std::string request_wallet_hints(const App& app) { return nav_hint(app) + "Select [Enter]Connect [Esc]Cancel"; }

// Adapters to the signature that `ViewRecord::draw` expects: the area is dropped because these
// drawers take only the buffer and the app.
void draw_request_password(zazu_term::Buffer& buf, const App& app, zazu_term::Rect) { ui::draw_request_password(buf, app); }
void draw_request_wallet(zazu_term::Buffer& buf, const App& app, zazu_term::Rect) { ui::draw_request_wallet_choice(buf, app); }

void draw_request_detail(zazu_term::Buffer& buf, const App& app, zazu_term::Rect) { ui::draw_request_detail_overlay(buf, app); }
void draw_request_delete(zazu_term::Buffer& buf, const App& app, zazu_term::Rect) { ui::draw_request_delete_confirm(buf, app); }

// The list shows the request under its cursor; the details popup shows it
// while it holds that request (gone, it shows none).
std::optional<app::CursorList> requests_row(const App&) { return app::CursorList::Requests; }
// Compares ids, not addresses. With the popup holding one request and the cursor on another, the
// result is none, so the popup claims no cursor row that belongs to a different request.
std::optional<app::CursorList> request_detail_row(const App& app) {
  const auto* held = app.requests.popup_item();
  const auto* selected = app.requests.selected_item();
  if (!held || !selected || held->id != selected->id) return std::nullopt;
  return app::CursorList::Requests;
}

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

// The screen's base view: it is its own `under`, and it alone of this screen's records sets `root`
// and the palette texts. Designated initializers must keep the order in which the struct declares
// its fields.
const ViewRecord View<ViewId::Requests>::record = {
    .name = "Requests",
    .screen = Screen::Requests,
    .under = ViewId::Requests,
    .root = true,
    .palette_label = "Go to Requests",
    .palette_description = "View pending requests",
    .draw = ui::draw_requests,
    .on_key = handlers::handle_requests_list_key,
    .hints = views::requests_list_hints,
    .help = views::requests_help,
    .cursor_row = views::requests_row};

const ViewRecord View<ViewId::RequestDetail>::record = {
    .name = "RequestDetail",
    .screen = Screen::Requests,
    .under = ViewId::Requests,
    .draw = views::draw_request_detail,
    .on_key = handlers::handle_request_detail_key,
    .hints = views::request_detail_hints,
    .help = views::requests_help,
    .cursor_row = views::request_detail_row};

// Sets no `cursor_row`, unlike the list and the details popup, so that field keeps its default.
const ViewRecord View<ViewId::RequestDeleteConfirm>::record = {
    .name = "RequestDeleteConfirm",
    .screen = Screen::Requests,
    .under = ViewId::Requests,
    .draw = views::draw_request_delete,
    .on_key = handlers::handle_request_delete_confirm_key,
    .hints = views::request_delete_hints,
    .help = views::requests_help};

// Text entry and the paste target go together here: the password can be typed or pasted.
const ViewRecord View<ViewId::RequestPassword>::record = {
    .name = "RequestPassword",
    .screen = Screen::Requests,
    .under = ViewId::Requests,
    .mode = InputMode::TextEntry,
    .paste = PasteTarget::Typed,
    .draw = views::draw_request_password,
    .on_key = handlers::handle_request_password_key,
    .hints = views::request_password_hints,
    .help = views::requests_help};

// A choice from a list, so the mode is `ListSelect` and no paste target is named.
const ViewRecord View<ViewId::RequestWalletChoice>::record = {
    .name = "RequestWalletChoice",
    .screen = Screen::Requests,
    .under = ViewId::Requests,
    .mode = InputMode::ListSelect,
    .draw = views::draw_request_wallet,
    .on_key = handlers::handle_request_wallet_choice_key,
    .hints = views::request_wallet_hints,
    .help = views::requests_help};

}  // namespace zazu_tui::app
