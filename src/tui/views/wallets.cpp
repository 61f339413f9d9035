// The Wallets screen's views: the wallet list, and its dialogs, one row per
// `WalletView` in the table below (input mode and hints).
#include <array>

#include "tui/handlers/handlers.hpp"
#include "tui/ui/ui.hpp"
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
std::string wallet_transfer_hints(const App&) { return "[Tab]Next field [Enter]Send [Esc]Cancel"; }
std::string wallet_confirm_hints(const App& app) { return bracket(app.config.keybindings.approve) + "Confirm [Esc]Cancel"; }
std::string wallet_airdrop_hints(const App&) { return "[Enter]Airdrop [Esc]Cancel"; }
std::string wallet_checking_hints(const App&) { return "Checking balances... [Esc]Cancel"; }
std::string wallet_rename_hints(const App&) { return "[Enter]Save [Esc]Cancel"; }
std::string wallet_token_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.wallet_transfer) + "Xfer " + bracket(kb.wallet_delete) + "Close [Esc]Back";
}
std::string wallet_history_hints(const App& app) {
  return nav_hint(app) + "Scroll " + bracket(app.config.keybindings.clipboard_copy) + "Explorer [Esc]Back";
}
std::string wallet_swap_hints(const App&) { return "[←→]Select [Tab]Next [m]Max [Enter]Quote [Esc]Cancel"; }

struct WalletRow {
  InputMode mode;
  std::string (*hints)(const App&);
};
constexpr InputMode kN = InputMode::Normal, kT = InputMode::TextEntry, kL = InputMode::ListSelect;

// One row per `WalletView`, in its order.
constexpr std::array<WalletRow, 38> kWalletRows = {{
    {kN, wallet_list_hints},      // List
    {kN, wallet_select_hints},    // SelectChainNetwork
    {kT, wallet_create_hints},    // Create
    {kN, wallet_import_hints},    // Import
    {kL, wallet_select_hints},    // SelectDerivation
    {kT, wallet_submit_hints},    // ImportSeed
    {kT, wallet_submit_hints},    // ImportPrivateKey
    {kL, wallet_select_hints},    // SelectProtection
    {kT, wallet_submit_hints},    // EnterKeyFilePath
    {kT, wallet_submit_hints},    // SetPassword
    {kT, wallet_submit_hints},    // ConfirmPassword
    {kT, wallet_submit_hints},    // EnterPassword
    {kN, wallet_copy_hints},      // ShowSeed
    {kN, wallet_details_hints},   // Details (text entry while a row is edited)
    {kN, wallet_copy_hints},      // Receive
    {kT, wallet_transfer_hints},  // Transfer
    {kN, wallet_confirm_hints},   // TransferConfirm
    {kT, wallet_submit_hints},    // TransferPassword
    {kT, wallet_airdrop_hints},   // Airdrop
    {kN, wallet_confirm_hints},   // DeleteConfirm
    {kT, wallet_submit_hints},    // ChangeProtectionCurrentPassword
    {kL, wallet_select_hints},    // ChangeProtectionSelect
    {kT, wallet_submit_hints},    // ChangeProtectionNewPassword
    {kT, wallet_submit_hints},    // ChangeProtectionKeyFile
    {kN, wallet_checking_hints},  // ImportCheckingBalances
    {kN, wallet_select_hints},    // ImportSelectCandidate
    {kT, wallet_submit_hints},    // ImportManualAccountIndex
    {kT, wallet_rename_hints},    // Rename
    {kT, wallet_transfer_hints},  // TokenTransfer
    {kN, wallet_confirm_hints},   // TokenTransferConfirm
    {kT, wallet_submit_hints},    // TokenTransferPassword
    {kN, wallet_confirm_hints},   // CloseEmptyTokens
    {kT, wallet_submit_hints},    // CloseTokensPassword
    {kN, wallet_token_hints},     // TokenDetails
    {kN, wallet_history_hints},   // History
    {kT, wallet_swap_hints},      // Swap
    {kN, wallet_confirm_hints},   // SwapQuote
    {kT, wallet_submit_hints},    // SwapPassword
}};

const WalletRow& wallet_row(const App& app) { return kWalletRows[static_cast<std::size_t>(app.wallet_state.view)]; }

InputMode wallet_mode(const App& app) {
  if (app.wallet_state.view == WalletView::Details) return app.wallet_state.details_editing ? kT : kN;
  return wallet_row(app).mode;
}
std::string wallet_hints(const App& app) { return wallet_row(app).hints(app); }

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
  ui::draw_placeholder(buf, app, area, "Wallets");
}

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
    .hints = views::wallet_hints,
    .help = views::wallets_help};

const ViewRecord View<ViewId::WalletDialog>::record = {
    .name = "WalletDialog",
    .screen = Screen::Wallets,
    .under = ViewId::Wallets,
    .mode_of = views::wallet_mode,
    .paste = PasteTarget::Typed,
    .on_key = handlers::handle_wallet_key,
    .hints = views::wallet_hints,
    .help = views::wallets_help};

}  // namespace zazu_tui::app
