// The Wallets screen's views: the wallet list, and a record per popup of its
// dialogs (drawer, key handler, input mode, paste target, hints);
// `wallet_view_id` maps each `WalletView` to its record.

#include "tui/handlers/wallet_dialogs.hpp"
#include "tui/ui/ui.hpp"
#include "tui/ui/wallet.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

using app::InputMode;
using app::WalletView;

// A selection for the status bar, not the full key list: airdrop and copy appear only in
// `wallets_help`. A new wallet key therefore has to be added in both places if it should show in
// both.
std::string wallet_list_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.wallet_create) + "New " + bracket(kb.wallet_import) + "Import " + bracket(kb.wallet_receive) +
         "Recv " + bracket(kb.wallet_transfer) + "Xfer " + bracket(kb.wallet_swap) + "Swap " +
         bracket(kb.wallet_refresh_balance) + "Bal " + bracket(kb.wallet_show_seed) + "Export " +
         bracket(kb.wallet_rename) + "Rename " + bracket(kb.wallet_pin) + "Pin " + bracket(kb.wallet_delete) + "Del";
}
// Shared by the popups that pick from a list and confirm: chain and network, derivation,
// candidates, and both protection choices. A change of wording reaches all of them.
std::string wallet_select_hints(const App& app) { return nav_hint(app) + "Select [Enter]Confirm [Esc]Cancel"; }
std::string wallet_create_hints(const App&) { return "[Enter]Create [Esc]Cancel"; }
std::string wallet_import_hints(const App& app) { return nav_hint(app) + "Select [Enter]Import [Esc]Cancel"; }
// Shared by the popups that take one line of input, such as seed, private key, account index, key
// file path and the passwords, so the text names no particular field.
std::string wallet_submit_hints(const App&) { return "[Enter]Submit [Esc]Cancel"; }
// Used by both the receive popup and the seed popup; the copy key is the configured one, while
// [Esc] is fixed text.
std::string wallet_copy_hints(const App& app) { return bracket(app.config.keybindings.clipboard_copy) + "Copy [Esc]Back"; }
std::string wallet_details_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return nav_hint(app) + "Navigate [Enter]Edit " + bracket(kb.wallet_receive) + "Recv " +
         bracket(kb.wallet_refresh_balance) + "Bal " + bracket(kb.wallet_transfer) + "Xfer [Esc]Back";
}
// Reached only through `wallet_delete_hints`, for a delete that needs no typed name. The key shown
// is the approve binding, as in the request delete popup.
std::string wallet_confirm_hints(const App& app) { return bracket(app.config.keybindings.approve) + "Confirm [Esc]Cancel"; }
// The scan offers nothing to choose while balances are being fetched, so the hint states what is
// going on and names only the cancel key.
std::string wallet_checking_hints(const App&) { return "Checking balances... [Esc]Cancel"; }
std::string wallet_rename_hints(const App&) { return "[Enter]Save [Esc]Cancel"; }
// The copy binding is labelled Explorer here, although the same binding reads Copy in
// `wallet_copy_hints`: the label follows the popup, not the binding's name.
std::string wallet_history_hints(const App& app) {
  return nav_hint(app) + "Scroll " + bracket(app.config.keybindings.clipboard_copy) + "Explorer [Esc]Back";
}

// A wallet that holds (or may hold) funds is deleted only after its name is
// typed: the popup takes the typing.
InputMode wallet_delete_mode(const App& app) {
  // No target wallet, or a lookup that yields null, leaves `w` null. The test of `w` below must
  // come before `delete_needs_name`, which is handed the dereferenced wallet; a null falls back to
  // Normal mode.
  const auto* w = app.wallet_state.target_wallet ? app.wallet_state.find(*app.wallet_state.target_wallet) : nullptr;
  return w && handlers::delete_needs_name(app, *w) ? InputMode::TextEntry : InputMode::Normal;
}
// Asks `wallet_delete_mode` instead of repeating its condition, so the hint cannot promise a typed
// name while the popup is in Normal mode, or the reverse. A change to the rule belongs in that
// function alone.
std::string wallet_delete_hints(const App& app) {
  return wallet_delete_mode(app) == InputMode::TextEntry ? "Type the wallet's name [Enter]Delete [Esc]Cancel"
                                                          : wallet_confirm_hints(app);
}

// Worked out from the state on each call, so the popup's mode changes as soon as `details_editing`
// does and no second flag has to be kept in step.
InputMode wallet_details_mode(const App& app) {
  return app.wallet_state.details_editing ? InputMode::TextEntry : InputMode::Normal;
}

HelpSection wallets_help(const App& app) {
  // A reference on purpose: the entries keep pointers to these bindings, which must outlive the
  // returned section. The records of this file all share this help, so it covers keys of the
  // popups as well as those of the list.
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
  // Listed here but left out of `wallet_list_hints`, so the help popup is where this key can be
  // found.
  bound(s, kb.wallet_airdrop, "Airdrop (devnet/testnet)");
  bound(s, kb.clipboard_copy, "Copy to clipboard");
  bound(s, kb.wallet_delete, "Delete wallet");
  fixed(s, "[Enter] ", "Wallet details & per-wallet settings");
  return s;
}

void draw_wallets_screen(zazu_term::Buffer& buf, const App& app, zazu_term::Rect area) {
  ui::wallet::draw(buf, app, area);
}

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

// The list's handler goes through `unless_dialog_busy` just as the popups' handlers do, so keys
// are held back here too while a dialog's work is running. The handler is a template argument and
// thus fixed at compile time. As the screen's base view this record is its own `under` and carries
// the palette texts.
const ViewRecord View<ViewId::Wallets>::record = {
    .name = "Wallets",
    .screen = Screen::Wallets,
    .under = ViewId::Wallets,
    .root = true,
    .palette_label = "Go to Wallets",
    .palette_description = "Manage wallets",
    .draw = views::draw_wallets_screen,
    .on_key = handlers::unless_dialog_busy<handlers::handle_wallet_list_key>,
    .hints = views::wallet_list_hints,
    .help = views::wallets_help};

// A popup of the wallet screen: its drawer, and its key handler, which takes
// no keys while the dialog's work is on its way.
#define ZAZU_WALLET_POPUP(Id, Mode, Paste, Draw, Key, Hints)   \
  const ViewRecord View<ViewId::Id>::record = {                \
      .name = #Id,                                             \
      .screen = Screen::Wallets,                               \
      .under = ViewId::Wallets,                                \
      .mode = InputMode::Mode,                                 \
      .paste = PasteTarget::Paste,                             \
      .draw = ui::wallet::Draw,                                \
      .on_key = handlers::unless_dialog_busy<handlers::Key>,   \
      .hints = views::Hints,                                   \
      .help = views::wallets_help};

// Creation and import.
ZAZU_WALLET_POPUP(WalletChainNetwork, Normal, None, draw_chain_network, handle_select_chain_network_key,
                  wallet_select_hints)
ZAZU_WALLET_POPUP(WalletName, TextEntry, Typed, draw_create_name, handle_create_key, wallet_create_hints)
ZAZU_WALLET_POPUP(WalletImportMethod, Normal, None, draw_import_method, handle_import_key, wallet_import_hints)
ZAZU_WALLET_POPUP(WalletDerivation, Normal, None, draw_derivation, handle_select_derivation_key, wallet_select_hints)
ZAZU_WALLET_POPUP(WalletImportSeed, TextEntry, Typed, draw_import_seed, handle_import_seed_key, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletImportKey, TextEntry, Typed, draw_import_key, handle_import_privkey_key, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletScan, Normal, None, draw_scan, handle_import_checking_balances_key, wallet_checking_hints)
ZAZU_WALLET_POPUP(WalletCandidates, Normal, None, draw_candidates, handle_import_select_candidate_key,
                  wallet_select_hints)
ZAZU_WALLET_POPUP(WalletAccountIndex, TextEntry, Typed, draw_account_index, handle_import_manual_account_index_key,
                  wallet_submit_hints)
// Protection and passwords.
ZAZU_WALLET_POPUP(WalletProtection, Normal, None, draw_select_protection, handle_select_protection_key,
                  wallet_select_hints)
ZAZU_WALLET_POPUP(WalletKeyFile, TextEntry, Typed, draw_key_file_path, handle_enter_key_file_path_key,
                  wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletSetPassword, TextEntry, Typed, draw_set_password, handle_set_password_key,
                  wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletConfirmPassword, TextEntry, Typed, draw_confirm_password, handle_confirm_password_key,
                  wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletProtectionCurrent, TextEntry, Typed, draw_protection_current,
                  handle_change_protection_current_password_key, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletProtectionSelect, ListSelect, None, draw_protection_select,
                  handle_change_protection_select_key, wallet_select_hints)
ZAZU_WALLET_POPUP(WalletProtectionNew, TextEntry, Typed, draw_protection_new,
                  handle_change_protection_new_password_key, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletProtectionKeyFile, TextEntry, Typed, draw_protection_key_file,
                  handle_change_protection_keyfile_key, wallet_submit_hints)
// The export of a wallet's secrets.
ZAZU_WALLET_POPUP(WalletUnlock, TextEntry, Typed, draw_unlock, handle_enter_password_key, wallet_submit_hints)
ZAZU_WALLET_POPUP(WalletShowSeed, Normal, None, draw_show_seed, handle_show_seed_key, wallet_copy_hints)
// Receive, rename, delete, history.
ZAZU_WALLET_POPUP(WalletReceive, Normal, None, draw_receive, handle_receive_key, wallet_copy_hints)
ZAZU_WALLET_POPUP(WalletRename, TextEntry, Typed, draw_rename, handle_rename_key, wallet_rename_hints)
ZAZU_WALLET_POPUP(WalletHistory, Normal, None, draw_history, handle_history_key, wallet_history_hints)

#undef ZAZU_WALLET_POPUP

// The delete confirmation: text entry while the wallet's name is asked for.
const ViewRecord View<ViewId::WalletDeleteConfirm>::record = {
    .name = "WalletDeleteConfirm",
    .screen = Screen::Wallets,
    .under = ViewId::Wallets,
    .mode_of = views::wallet_delete_mode,
    .paste = PasteTarget::Typed,
    .draw = ui::wallet::draw_delete,
    .on_key = handlers::unless_dialog_busy<handlers::handle_wallet_delete_confirm_key>,
    .hints = views::wallet_delete_hints,
    .help = views::wallets_help};

// The details popup: text entry while a setting is edited.
const ViewRecord View<ViewId::WalletDetails>::record = {
    .name = "WalletDetails",
    .screen = Screen::Wallets,
    .under = ViewId::Wallets,
    .mode_of = views::wallet_details_mode,
    .paste = PasteTarget::Typed,
    .draw = ui::wallet::draw_details,
    .on_key = handlers::unless_dialog_busy<handlers::handle_details_key>,
    .hints = views::wallet_details_hints,
    .help = views::wallets_help};

// Turns the wallet state's current step into the record that draws it and takes its keys. The two
// enums name things differently in many places, so the pairs are written out and a cast between
// them would be wrong. There is no default case, which lets a compiler with switch warnings report
// a `WalletView` added without a pair here.
ViewId wallet_view_id(WalletView view) {
  switch (view) {
    case WalletView::List: return ViewId::Wallets;
    case WalletView::SelectChainNetwork: return ViewId::WalletChainNetwork;
    // Create is the step that asks for the new wallet's name, hence the text entry record.
    case WalletView::Create: return ViewId::WalletName;
    // Import is only the choice of method; the seed and the private key are typed in steps of
    // their own, mapped below.
    case WalletView::Import: return ViewId::WalletImportMethod;
    case WalletView::SelectDerivation: return ViewId::WalletDerivation;
    case WalletView::ImportSeed: return ViewId::WalletImportSeed;
    case WalletView::ImportPrivateKey: return ViewId::WalletImportKey;
    // Choosing protection for a wallet being set up. It is a different record from
    // `WalletProtectionSelect`, which serves the change of protection and runs in `ListSelect`
    // mode where this one is Normal.
    case WalletView::SelectProtection: return ViewId::WalletProtection;
    case WalletView::EnterKeyFilePath: return ViewId::WalletKeyFile;
    case WalletView::SetPassword: return ViewId::WalletSetPassword;
    case WalletView::ConfirmPassword: return ViewId::WalletConfirmPassword;
    // The password asked for before secrets are exported, so it leads to `WalletUnlock`. It is
    // easily confused with `SetPassword` and `ConfirmPassword`, which choose a new password.
    case WalletView::EnterPassword: return ViewId::WalletUnlock;
    case WalletView::ShowSeed: return ViewId::WalletShowSeed;
    // This record and the one for `DeleteConfirm` have no fixed mode: theirs comes from a
    // `mode_of` function, since the same view takes text at some times and plain keys at others.
    case WalletView::Details: return ViewId::WalletDetails;
    case WalletView::Receive: return ViewId::WalletReceive;
    case WalletView::DeleteConfirm: return ViewId::WalletDeleteConfirm;
    // The four steps that change a wallet's protection: the current password, the new kind, then a
    // new password or a key file. Their records share the `WalletProtection` prefix with the setup
    // step's record, so check the suffix when editing these lines.
    case WalletView::ChangeProtectionCurrentPassword: return ViewId::WalletProtectionCurrent;
    case WalletView::ChangeProtectionSelect: return ViewId::WalletProtectionSelect;
    case WalletView::ChangeProtectionNewPassword: return ViewId::WalletProtectionNew;
    case WalletView::ChangeProtectionKeyFile: return ViewId::WalletProtectionKeyFile;
    // The balance check is a view of its own, which lets its handler and hint offer a cancel while
    // results are pending; the candidates found are picked in the next one.
    case WalletView::ImportCheckingBalances: return ViewId::WalletScan;
    case WalletView::ImportSelectCandidate: return ViewId::WalletCandidates;
    case WalletView::ImportManualAccountIndex: return ViewId::WalletAccountIndex;
    case WalletView::Rename: return ViewId::WalletRename;
    case WalletView::History: return ViewId::WalletHistory;
    // The dialogs that move money (views/money.cpp).
    case WalletView::Transfer: return ViewId::Transfer;
    // From `Transfer` to `SwapPassword` both enums use the same name, without the `Wallet` prefix
    // of the ids above.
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
  // Reached only for a value that matches no enumerator. Falling back to the list keeps a valid
  // view on screen, and without this return the function could run off its end, which is undefined
  // behaviour.
  return ViewId::Wallets;
}

}  // namespace zazu_tui::app
