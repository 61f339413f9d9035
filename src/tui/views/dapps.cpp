// The DApps screen's views: the list and its popups, each drawn over the list
// in the main pane.
#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

// Describes the DApps screen and its popups as records that join a draw function, a key handler,
// hints and help. Every popup is filed under the Dapps list and drawn over it. The list and the
// three detail popups also name a cursor_row function, which tells which list's cursor the view
// stands on; the pairing, wallet choice and disconnect popups leave it out. All hints are built
// from the app at the time of the call, so rebound keys show up without touching the records.
std::string dapps_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.dapp_pair) + "Pair [Enter]Details " + bracket(kb.dapp_disconnect) + "Disconnect";
}
std::string dapp_pair_hints(const App&) { return "[Ctrl+V]Paste URI [Enter]Connect [Esc]Cancel"; }
std::string dapp_pairing_hints(const App&) { return "[Esc]Back"; }
std::string dapp_proposal_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.approve) + "Approve " + bracket(kb.deny) + "Reject [Esc]Back";
}
// The movement keys come from nav_hint, the helper the Logs screen uses too, so both name them the
// same way.
std::string dapp_wallet_hints(const App& app) { return nav_hint(app) + "Select [Enter]Confirm [Esc]Cancel"; }
std::string dapp_session_hints(const App& app) {
  return bracket(app.config.keybindings.dapp_disconnect) + "Disconnect [Esc]Back";
}
std::string dapp_confirm_hints(const App& app) { return bracket(app.config.keybindings.approve) + "Confirm [Esc]Cancel"; }

// One help section for all seven views; it lists approve and deny even where the open view offers
// neither.
HelpSection dapps_help(const App& app) {
  const auto& kb = app.config.keybindings;
  HelpSection s{"DApps (WalletConnect)", {}};
  bound(s, kb.dapp_pair, "Pair with DApp");
  bound(s, kb.approve, "Approve");
  bound(s, kb.deny, "Reject");
  bound(s, kb.dapp_disconnect, "Disconnect");
  fixed(s, "[Enter] ", "View details");
  return s;
}

// The list shows the row under its cursor; a details popup the item it
// holds, on which the cursor stays.
std::optional<app::CursorList> dapps_row(const App&) { return app::CursorList::Dapps; }
// With no item held there is no row to stand on, so the answer is nullopt. Any other kind,
// whichever it is, points to the one Dapps cursor.
std::optional<app::CursorList> dapp_detail_row(const App& app) {
  if (app.wc_state.held.kind == app::WcState::ItemKind::None) return std::nullopt;
  return app::CursorList::Dapps;
}

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

// The root view of the screen, and the one record here with palette texts; the popups have none.
// Designated initializers must follow the order in which the members are declared, so a new field
// has to go in its proper place.
const ViewRecord View<ViewId::Dapps>::record = {
    .name = "Dapps",
    .screen = Screen::DApps,
    .under = ViewId::Dapps,
    .root = true,
    .palette_label = "Go to DApps",
    .palette_description = "WalletConnect DApp connections",
    .draw = ui::draw_dapps,
    .on_key = handlers::handle_dapps_list_key,
    .hints = views::dapps_hints,
    .help = views::dapps_help,
    .cursor_row = views::dapps_row};

// The one DApps view that takes typed text and pastes, which its URI field needs.
const ViewRecord View<ViewId::DappPair>::record = {
    .name = "DappPair",
    .screen = Screen::DApps,
    .under = ViewId::Dapps,
    .mode = InputMode::TextEntry,
    .paste = PasteTarget::Typed,
    .draw = ui::draw_dapp_pair,
    .placement = Placement::OverScreen,
    .on_key = handlers::handle_dapp_pair_key,
    .hints = views::dapp_pair_hints,
    .help = views::dapps_help};

// Sets no mode and so runs in the record's default one, unlike the proposal popup below.
const ViewRecord View<ViewId::DappPairingDetail>::record = {
    .name = "DappPairingDetail",
    .screen = Screen::DApps,
    .under = ViewId::Dapps,
    .draw = ui::draw_dapp_pairing_detail,
    .placement = Placement::OverScreen,
    .on_key = handlers::handle_dapp_pairing_detail_key,
    .hints = views::dapp_pairing_hints,
    .help = views::dapps_help,
    .cursor_row = views::dapp_detail_row};

const ViewRecord View<ViewId::DappProposalDetail>::record = {
    .name = "DappProposalDetail",
    .screen = Screen::DApps,
    .under = ViewId::Dapps,
    .mode = InputMode::ListSelect,  // q closes here
    .draw = ui::draw_dapp_proposal_detail,
    .placement = Placement::OverScreen,
    .on_key = handlers::handle_dapp_proposal_detail_key,
    .hints = views::dapp_proposal_hints,
    .help = views::dapps_help,
    .cursor_row = views::dapp_detail_row};

// Picks from a list of wallets, not of DApps, and names no cursor_row.
const ViewRecord View<ViewId::DappWalletSelect>::record = {
    .name = "DappWalletSelect",
    .screen = Screen::DApps,
    .under = ViewId::Dapps,
    .mode = InputMode::ListSelect,
    .draw = ui::draw_dapp_wallet_select,
    .placement = Placement::OverScreen,
    .on_key = handlers::handle_dapp_wallet_select_key,
    .hints = views::dapp_wallet_hints,
    .help = views::dapps_help};

// Like the pairing popup it keeps the default mode, and its row depends on an item being held.
const ViewRecord View<ViewId::DappSessionDetail>::record = {
    .name = "DappSessionDetail",
    .screen = Screen::DApps,
    .under = ViewId::Dapps,
    .draw = ui::draw_dapp_session_detail,
    .placement = Placement::OverScreen,
    .on_key = handlers::handle_dapp_session_detail_key,
    .hints = views::dapp_session_hints,
    .help = views::dapps_help,
    .cursor_row = views::dapp_detail_row};

// The disconnect binding opens nothing by itself here: the hints offer the approve binding to
// confirm and Esc to cancel.
const ViewRecord View<ViewId::DappDisconnectConfirm>::record = {
    .name = "DappDisconnectConfirm",
    .screen = Screen::DApps,
    .under = ViewId::Dapps,
    .mode = InputMode::ListSelect,  // q answers no here
    .draw = ui::draw_dapp_disconnect_confirm,
    .placement = Placement::OverScreen,
    .on_key = handlers::handle_dapp_disconnect_confirm_key,
    .hints = views::dapp_confirm_hints,
    .help = views::dapps_help};

}  // namespace zazu_tui::app
