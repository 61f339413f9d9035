// The Wallets screen's views: the wallet list, and a record per popup of its
// dialogs (input mode, paste target, hints); `wallet_view_id` maps each
// `WalletView` to its record.

#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"
#include "tui/ui/wallet.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

using app::InputMode;
using app::WalletView;

std::string wallet_list_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.wallet_create) + "New " + bracket(kb.wallet_import) + "Import " + bracket(kb.wallet_receive) +
         "Recv " + bracket(kb.wallet_transfer) + "Xfer " + bracket(kb.wallet_swap) + "Swap " +
         bracket(kb.wallet_refresh_balance) + "Bal " + bracket(kb.wallet_show_seed) + "Export " +
         bracket(kb.wallet_rename) + "Rename " + bracket(kb.wallet_pin) + "Pin " + bracket(kb.wallet_delete) + "Del";
}
std::string wallet_select_hints(const App& app) { return nav_hint(app) + "Select [Enter]Confirm [Esc]Cancel"; }
std::string wallet_create_hints(const App&) { return "[Enter]Create [Esc]Cancel"; }
std::string wallet_import_hints(const App& app) { return nav_hint(app) + "Select [Enter]Import [Esc]Cancel"; }
std::string wallet_submit_hints(const App&) { return "[Enter]Submit [Esc]Cancel"; }
std::string wallet_copy_hints(const App& app) { return bracket(app.config.keybindings.clipboard_copy) + "Copy [Esc]Back"; }
std::string wallet_details_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return nav_hint(app) + "Navigate [Enter]Edit " + bracket(kb.wallet_receive) + "Recv " +
         bracket(kb.wallet_refresh_balance) + "Bal " + bracket(kb.wallet_transfer) + "Xfer [Esc]Back";
}
std::string wallet_confirm_hints(const App& app) { return bracket(app.config.keybindings.approve) + "Confirm [Esc]Cancel"; }
std::string wallet_checking_hints(const App&) { return "Checking balances... [Esc]Cancel"; }
std::string wallet_rename_hints(const App&) { return "[Enter]Save [Esc]Cancel"; }
std::string wallet_history_hints(const App& app) {
  return nav_hint(app) + "Scroll " + bracket(app.config.keybindings.clipboard_copy) + "Explorer [Esc]Back";
}

InputMode wallet_details_mode(const App& app) {
  return app.wallet_state.details_editing ? InputMode::TextEntry : InputMode::Normal;
}

HelpSection wallets_help(const App& app) {
  const auto& kb = app.config.keybindings;
  HelpSection s{"Wallet", {}};
  bound(s, kb.wallet_create, "Create new wallet");
  bound(s, kb.wallet_import, "Import from seed/key");
  bound(s, kb.wallet_receive, "Receive address");
  bound(s, kb.wallet_transfer, "Transfer / Send");
  bound(s, kb.wallet_refresh_balance, "Refresh balance");
  bound(s, kb.wallet_swap, "Swap tokens (Jupiter/Raydium)");
  bound(s, kb.wallet_show_seed, "Export seed phrase & private key");
  bound(s, kb.wallet_rename, "Rename wallet");
  bound(s, kb.wallet_pin, "Pin/unpin (show in sidebar)");
  bound(s, kb.wallet_airdrop, "Airdrop (devnet/testnet)");
  bound(s, kb.clipboard_copy, "Copy to clipboard");
  bound(s, kb.wallet_delete, "Delete wallet");
  fixed(s, "[Enter] ", "Wallet details & per-wallet settings");
  return s;
}

void draw_wallets_screen(zazu_term::Buffer& buf, const App& app, zazu_term::Rect area) {
  ui::wallet::draw(buf, app, area);
}
void draw_wallet_popup(zazu_term::Buffer& buf, const App& app, zazu_term::Rect) { ui::wallet::draw_overlay(buf, app); }

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

const ViewRecord View<ViewId::Wallets>::record = {
    .name = "Wallets",
    .screen = Screen::Wallets,
    .under = ViewId::Wallets,
    .root = true,
    .palette_label = "Go to Wallets",
    .palette_description = "Manage wallets",
    .draw = views::draw_wallets_screen,
    .on_key = handlers::handle_wallet_key,
    .hints = views::wallet_list_hints,
    .help = views::wallets_help};

// A popup of the wallet screen: its keys go through the screen's dispatch,
// which hands them to the view's own handler.
#define ZAZU_WALLET_POPUP(Id, Mode, Paste, Hints)   \
  const ViewRecord View<ViewId::Id>::record = {     \
      .name = #Id,                                  \
      .screen = Screen::Wallets,                    \
      .under = ViewId::Wallets,                     \
      .mode = InputMode::Mode,                      \
      .paste = PasteTarget::Paste,                  \
      .draw = views::draw_wallet_popup,             \
      .on_key = handlers::handle_wallet_key,        \
      .hints = views::Hints,                        \
      .help = views::wallets_help};

ZAZU_WALLET_POPUP(WalletChainNetwork, Normal, None, wallet_select_hints)
ZAZU_WALLET_POPUP(WalletName, TextEntry, Typed, wallet_create_hints)
ZAZU_WALLET_POPUP(WalletImportMethod, Normal, None, wallet_import_hints)
ZAZU_WALLET_POPUP(WalletDerivation, Normal, None, wallet_select_hints)
ZAZU_WALLET_POPUP(WalletImportSeed, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletImportKey, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletProtection, Normal, None, wallet_select_hints)
ZAZU_WALLET_POPUP(WalletKeyFile, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletSetPassword, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletConfirmPassword, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletUnlock, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletShowSeed, Normal, None, wallet_copy_hints)
ZAZU_WALLET_POPUP(WalletReceive, Normal, None, wallet_copy_hints)
ZAZU_WALLET_POPUP(WalletDeleteConfirm, Normal, None, wallet_confirm_hints)
ZAZU_WALLET_POPUP(WalletProtectionCurrent, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletProtectionSelect, ListSelect, None, wallet_select_hints)
ZAZU_WALLET_POPUP(WalletProtectionNew, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletProtectionKeyFile, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletScan, Normal, None, wallet_checking_hints)
ZAZU_WALLET_POPUP(WalletCandidates, Normal, None, wallet_select_hints)
ZAZU_WALLET_POPUP(WalletAccountIndex, TextEntry, Typed, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletRename, TextEntry, Typed, wallet_rename_hints)
ZAZU_WALLET_POPUP(WalletHistory, Normal, None, wallet_history_hints)

#undef ZAZU_WALLET_POPUP

// The details popup: text entry while a setting is edited.
const ViewRecord View<ViewId::WalletDetails>::record = {
    .name = "WalletDetails",
    .screen = Screen::Wallets,
    .under = ViewId::Wallets,
    .mode_of = views::wallet_details_mode,
    .paste = PasteTarget::Typed,
    .draw = views::draw_wallet_popup,
    .on_key = handlers::handle_wallet_key,
    .hints = views::wallet_details_hints,
    .help = views::wallets_help};

ViewId wallet_view_id(WalletView view) {
  switch (view) {
    case WalletView::List: return ViewId::Wallets;
    case WalletView::SelectChainNetwork: return ViewId::WalletChainNetwork;
    case WalletView::Create: return ViewId::WalletName;
    case WalletView::Import: return ViewId::WalletImportMethod;
    case WalletView::SelectDerivation: return ViewId::WalletDerivation;
    case WalletView::ImportSeed: return ViewId::WalletImportSeed;
    case WalletView::ImportPrivateKey: return ViewId::WalletImportKey;
    case WalletView::SelectProtection: return ViewId::WalletProtection;
    case WalletView::EnterKeyFilePath: return ViewId::WalletKeyFile;
    case WalletView::SetPassword: return ViewId::WalletSetPassword;
    case WalletView::ConfirmPassword: return ViewId::WalletConfirmPassword;
    case WalletView::EnterPassword: return ViewId::WalletUnlock;
    case WalletView::ShowSeed: return ViewId::WalletShowSeed;
    case WalletView::Details: return ViewId::WalletDetails;
    case WalletView::Receive: return ViewId::WalletReceive;
    case WalletView::DeleteConfirm: return ViewId::WalletDeleteConfirm;
    case WalletView::ChangeProtectionCurrentPassword: return ViewId::WalletProtectionCurrent;
    case WalletView::ChangeProtectionSelect: return ViewId::WalletProtectionSelect;
    case WalletView::ChangeProtectionNewPassword: return ViewId::WalletProtectionNew;
    case WalletView::ChangeProtectionKeyFile: return ViewId::WalletProtectionKeyFile;
    case WalletView::ImportCheckingBalances: return ViewId::WalletScan;
    case WalletView::ImportSelectCandidate: return ViewId::WalletCandidates;
    case WalletView::ImportManualAccountIndex: return ViewId::WalletAccountIndex;
    case WalletView::Rename: return ViewId::WalletRename;
    case WalletView::History: return ViewId::WalletHistory;
    // The dialogs that move money (views/money.cpp).
    case WalletView::Transfer: return ViewId::Transfer;
    case WalletView::TransferConfirm: return ViewId::TransferConfirm;
    case WalletView::TransferPassword: return ViewId::TransferPassword;
    case WalletView::Airdrop: return ViewId::Airdrop;
    case WalletView::TokenTransfer: return ViewId::TokenTransfer;
    case WalletView::TokenTransferConfirm: return ViewId::TokenTransferConfirm;
    case WalletView::TokenTransferPassword: return ViewId::TokenTransferPassword;
    case WalletView::CloseEmptyTokens: return ViewId::CloseEmptyTokens;
    case WalletView::CloseTokensPassword: return ViewId::CloseTokensPassword;
    case WalletView::TokenDetails: return ViewId::TokenDetails;
    case WalletView::Swap: return ViewId::Swap;
    case WalletView::SwapQuote: return ViewId::SwapQuote;
    case WalletView::SwapPassword: return ViewId::SwapPassword;
  }
  return ViewId::Wallets;
}

}  // namespace zazu_tui::app
