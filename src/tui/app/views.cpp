/*
 * Turns the application state into the view that is on screen, and a view's value into its record.
 * The records' addresses sit in a table in ViewId order, so a lookup is one array access. The view
 * itself is worked out from the state on each call and stored nowhere: a notice comes first, then
 * the popup of the current screen, then the screen. Changing a popup or editor field in the state
 * is therefore enough to change the view.
 */
#include "tui/app/views.hpp"

#include <array>
#include <optional>
#include <utility>

namespace zazu_tui::app {

namespace {

// Expands 0 to kViewCount - 1 into one record address each: I = 3 gives the record of
// ViewId::WalletName. A view with no record defined fails at link time.
template <std::size_t... I>
constexpr std::array<const ViewRecord*, kViewCount> table_of(std::index_sequence<I...>) {
  return {&View<static_cast<ViewId>(I)>::record...};
}

// Holds addresses, not copies, so it does not depend on when the records in other source files are
// initialized.
const std::array<const ViewRecord*, kViewCount> kTable = table_of(std::make_index_sequence<kViewCount>{});

}  // namespace

const ViewRecord& view_record(ViewId id) { return *kTable[static_cast<std::size_t>(id)]; }

ViewId current_view(const App& app) { return app.shown_notice() ? ViewId::ClosedNotice : view_beneath(app); }

ViewId view_beneath(const App& app) {
  switch (app.screen) {
    case Screen::Dashboard: return ViewId::Dashboard;
    case Screen::Wallets: return wallet_view_id(app.wallet_state.view);
    case Screen::Contacts:
      // The editor wins over a deletion if both are set.
      if (app.address_book.editor_mode != EditorMode::Closed) return ViewId::ContactEditor;
      return app.address_book.deleting_id ? ViewId::ContactDeleteConfirm : ViewId::Contacts;
    case Screen::Keys:
      switch (app.slk_state.view) {
        case SlkView::List: return ViewId::Keys;
        case SlkView::Create: return ViewId::KeyCreate;
        case SlkView::Details: return ViewId::KeyDetails;
        case SlkView::ConfirmDelete: return ViewId::KeyConfirmDelete;
      }
      return ViewId::Keys;
    case Screen::DApps:
      switch (app.wc_state.popup) {
        case DappsPopup::None: return ViewId::Dapps;
        case DappsPopup::Pair: return ViewId::DappPair;
        case DappsPopup::PairingDetail: return ViewId::DappPairingDetail;
        case DappsPopup::ProposalDetail: return ViewId::DappProposalDetail;
        case DappsPopup::WalletSelect: return ViewId::DappWalletSelect;
        case DappsPopup::SessionDetail: return ViewId::DappSessionDetail;
        case DappsPopup::DisconnectConfirm: return ViewId::DappDisconnectConfirm;
      }
      return ViewId::Dapps;
    case Screen::Requests:
      switch (app.requests.popup) {
        case RequestsPopup::Closed: return ViewId::Requests;
        case RequestsPopup::Detail: return ViewId::RequestDetail;
        case RequestsPopup::DeleteConfirm: return ViewId::RequestDeleteConfirm;
        case RequestsPopup::Password: return ViewId::RequestPassword;
        case RequestsPopup::WalletChoice: return ViewId::RequestWalletChoice;
      }
      return ViewId::Requests;
    case Screen::Logs: return ViewId::Logs;
    case Screen::Settings: return app.settings_state.editing() ? ViewId::SettingsEdit : ViewId::Settings;
  }
  return ViewId::Dashboard;
}

std::vector<ViewId> screen_views() {
  std::vector<ViewId> out;
  for (std::size_t i = 0; i < kViewCount; ++i) {
    const auto id = static_cast<ViewId>(i);
    // A record naming itself in `under` is a screen; popups name another view. The order is that
    // of ViewId.
    if (view_record(id).under == id) out.push_back(id);
  }
  return out;
}

}  // namespace zazu_tui::app
