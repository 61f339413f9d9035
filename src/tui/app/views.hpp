#pragma once
// The table of views: one record per screen and per popup, looked up by the
// view's value. The frame drawing, the key dispatch, the status bar, the
// help popup and the command palette all read a view's record, so that what
// the status bar and the help say about a view is what its key handler is
// next to, and a new popup is one more value, one more record and the file
// pair that draws it and takes its keys.
//
// A record is the specialization `View<ViewId::X>` (declared below, one line
// each, in the manner of the daemon's command handlers); each screen defines
// the records of its views next to its key handlers:
//
//   const ViewRecord View<ViewId::RequestDetail>::record = {
//       .name = "RequestDetail", .screen = Screen::Requests, .under = ViewId::Requests,
//       .draw = ui::draw_request_detail_overlay, .on_key = handlers::handle_request_detail_key,
//       .hints = request_detail_hints};
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/app.hpp"
#include "tui/term/buffer.hpp"
#include "tui/term/keys.hpp"
#include "tui/term/text.hpp"

namespace zazu_tui::app {

// Every view, screens first, in the order of their screens.
enum class ViewId : std::uint8_t {
  Dashboard,
  Wallets,
  WalletChainNetwork,
  WalletName,
  WalletImportMethod,
  WalletDerivation,
  WalletImportSeed,
  WalletImportKey,
  WalletProtection,
  WalletKeyFile,
  WalletSetPassword,
  WalletConfirmPassword,
  WalletUnlock,
  WalletShowSeed,
  WalletDetails,
  WalletReceive,
  WalletDeleteConfirm,
  WalletProtectionCurrent,
  WalletProtectionSelect,
  WalletProtectionNew,
  WalletProtectionKeyFile,
  WalletScan,
  WalletCandidates,
  WalletAccountIndex,
  WalletRename,
  WalletHistory,
  // The dialogs that move money (views/money.cpp).
  Transfer,
  TransferConfirm,
  TransferPassword,
  Airdrop,
  TokenTransfer,
  TokenTransferConfirm,
  TokenTransferPassword,
  CloseEmptyTokens,
  CloseTokensPassword,
  TokenDetails,
  Swap,
  SwapQuote,
  SwapPassword,
  Contacts,
  ContactEditor,
  ContactDeleteConfirm,
  Keys,
  KeyCreate,
  KeyDetails,
  KeyConfirmDelete,
  Dapps,
  DappPair,
  DappPairingDetail,
  DappProposalDetail,
  DappWalletSelect,
  DappSessionDetail,
  DappDisconnectConfirm,
  Requests,
  RequestDetail,
  RequestDeleteConfirm,
  RequestPassword,
  RequestWalletChoice,
  Logs,
  Settings,
  SettingsEdit,
  // What a popup, form or review that closed on its own left, over any
  // screen (views/notice.cpp).
  ClosedNotice,
};
inline constexpr std::size_t kViewCount = static_cast<std::size_t>(ViewId::ClosedNotice) + 1;

// Where pasted text goes: nowhere (pasting never runs commands), or typed
// into the focused field one character at a time.
enum class PasteTarget : std::uint8_t { None, Typed };

// Where a popup is drawn: over the whole frame, after the status bar and the
// palette; into the main pane over its screen; into the main pane in its
// screen's place; or over the whole frame above whatever view its screen
// shows beneath it (then its record's `screen` and `under` say nothing: it
// lies over the view `view_beneath` names), taking every key, the
// sidebar's focus notwithstanding.
enum class Placement : std::uint8_t { Frame, OverScreen, InsteadOfScreen, OverView };

// The help popup's section of a view: a heading and its lines.
struct HelpSection {
  std::string heading;
  struct Entry {
    std::string key;  // "[n] " or a fixed key text
    std::string text;
    bool bound = false;                          // a configurable binding (checked whether it can fire)
    const zazu_config::KeyCombo* combo = nullptr;  // the binding, when bound
  };
  std::vector<Entry> entries;
};

// A view's drawer. Every record names one: a record without it does not
// build (no default, and no null).
struct Drawer {
  using Fn = void (*)(zazu_term::Buffer&, const App&, zazu_term::Rect);
  constexpr Drawer(Fn f) noexcept : fn(f) {}
  Drawer(std::nullptr_t) = delete;
  void operator()(zazu_term::Buffer& buf, const App& app, zazu_term::Rect area) const { fn(buf, app, area); }

 private:
  Fn fn;
};

// A view's key handler, named by every record in the same way.
struct KeyHandler {
  using Fn = void (*)(App&, const zazu_term::KeyEvent&);
  constexpr KeyHandler(Fn f) noexcept : fn(f) {}
  KeyHandler(std::nullptr_t) = delete;
  void operator()(App& app, const zazu_term::KeyEvent& key) const { fn(app, key); }

 private:
  Fn fn;
};

struct ViewRecord {
  std::string_view name = {};
  Screen screen = Screen::Dashboard;
  // The view drawn beneath a popup; a screen's own value for a screen.
  ViewId under = ViewId::Dashboard;
  // Esc gives the focus back to the sidebar (no popup, sub-view or field).
  bool root = false;
  InputMode mode = InputMode::Normal;
  // When the mode depends on the view's state (a wizard's step): it decides.
  InputMode (*mode_of)(const App&) = nullptr;
  PasteTarget paste = PasteTarget::None;
  // A screen's entry in the command palette ("Go to Requests").
  std::string_view palette_label = {};
  std::string_view palette_description = {};
  // A screen draws into the main pane; a popup where `placement` says.
  Drawer draw;
  Placement placement = Placement::Frame;
  KeyHandler on_key;
  // The status bar's hints after the global ones.
  std::string (*hints)(const App&) = nullptr;
  // The help popup's section (popups show their screen's). Every record
  // names one.
  HelpSection (*help)(const App&) = nullptr;
  // The list whose row under the cursor the view shows, when it shows one
  // (the list itself, or a details popup on the row it holds): a key acting
  // on that row acts once the row has stood here (app/reading.hpp).
  std::optional<CursorList> (*cursor_row)(const App&) = nullptr;
};

template <ViewId V>
struct View;

// The record of a wallet screen view (the wallet screen's own table).
ViewId wallet_view_id(WalletView view);

// The view shown now: a notice left on the current screen (see
// `ClosedNotice`), else `view_beneath`.
ViewId current_view(const App& app);
// The current screen's view, or its open popup's: what a notice lies over.
ViewId view_beneath(const App& app);
// The record of a view.
const ViewRecord& view_record(ViewId id);
inline const ViewRecord& current_record(const App& app) { return view_record(current_view(app)); }
// The screens' records in sidebar order (for the palette).
std::vector<ViewId> screen_views();

}  // namespace zazu_tui::app

#define ZAZU_VIEW(Id)                              \
  template <>                                      \
  struct zazu_tui::app::View<zazu_tui::app::ViewId::Id> { \
    static const ViewRecord record;                \
  };

ZAZU_VIEW(Dashboard)
ZAZU_VIEW(Wallets)
ZAZU_VIEW(WalletChainNetwork)
ZAZU_VIEW(WalletName)
ZAZU_VIEW(WalletImportMethod)
ZAZU_VIEW(WalletDerivation)
ZAZU_VIEW(WalletImportSeed)
ZAZU_VIEW(WalletImportKey)
ZAZU_VIEW(WalletProtection)
ZAZU_VIEW(WalletKeyFile)
ZAZU_VIEW(WalletSetPassword)
ZAZU_VIEW(WalletConfirmPassword)
ZAZU_VIEW(WalletUnlock)
ZAZU_VIEW(WalletShowSeed)
ZAZU_VIEW(WalletDetails)
ZAZU_VIEW(WalletReceive)
ZAZU_VIEW(WalletDeleteConfirm)
ZAZU_VIEW(WalletProtectionCurrent)
ZAZU_VIEW(WalletProtectionSelect)
ZAZU_VIEW(WalletProtectionNew)
ZAZU_VIEW(WalletProtectionKeyFile)
ZAZU_VIEW(WalletScan)
ZAZU_VIEW(WalletCandidates)
ZAZU_VIEW(WalletAccountIndex)
ZAZU_VIEW(WalletRename)
ZAZU_VIEW(WalletHistory)
ZAZU_VIEW(Transfer)
ZAZU_VIEW(TransferConfirm)
ZAZU_VIEW(TransferPassword)
ZAZU_VIEW(Airdrop)
ZAZU_VIEW(TokenTransfer)
ZAZU_VIEW(TokenTransferConfirm)
ZAZU_VIEW(TokenTransferPassword)
ZAZU_VIEW(CloseEmptyTokens)
ZAZU_VIEW(CloseTokensPassword)
ZAZU_VIEW(TokenDetails)
ZAZU_VIEW(Swap)
ZAZU_VIEW(SwapQuote)
ZAZU_VIEW(SwapPassword)
ZAZU_VIEW(Contacts)
ZAZU_VIEW(ContactEditor)
ZAZU_VIEW(ContactDeleteConfirm)
ZAZU_VIEW(Keys)
ZAZU_VIEW(KeyCreate)
ZAZU_VIEW(KeyDetails)
ZAZU_VIEW(KeyConfirmDelete)
ZAZU_VIEW(Dapps)
ZAZU_VIEW(DappPair)
ZAZU_VIEW(DappPairingDetail)
ZAZU_VIEW(DappProposalDetail)
ZAZU_VIEW(DappWalletSelect)
ZAZU_VIEW(DappSessionDetail)
ZAZU_VIEW(DappDisconnectConfirm)
ZAZU_VIEW(Requests)
ZAZU_VIEW(RequestDetail)
ZAZU_VIEW(RequestDeleteConfirm)
ZAZU_VIEW(RequestPassword)
ZAZU_VIEW(RequestWalletChoice)
ZAZU_VIEW(Logs)
ZAZU_VIEW(Settings)
ZAZU_VIEW(SettingsEdit)
ZAZU_VIEW(ClosedNotice)
