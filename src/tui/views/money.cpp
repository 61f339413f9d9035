// The views of the dialogs that move money: SOL and token transfers, the
// airdrop, the closing of empty token accounts and the swap. Fields take
// typed keys; the reviews take their keys themselves too (the quit key
// refuses there), and a paste never reaches a review.
#include "tui/handlers/money.hpp"
#include "tui/ui/money.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

// Describes the dialogs that move funds, all filed under the Wallets screen. A dialog goes from a
// form to a review and may ask for a password, and each stage is a view of its own with its own
// key handler. Stages of the same kind share their hints: the four reviews use one text and the
// four password prompts another. The records are stamped out by one macro, so what they have in
// common is set in a single place.
std::string transfer_hints(const App&) { return "[Tab]Next field [Enter]Review [Esc]Cancel"; }
std::string review_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.approve) + "Confirm " + bracket(kb.deny) + "Cancel";
}
std::string password_hints(const App&) { return "[Enter]Submit [Esc]Cancel"; }
std::string airdrop_hints(const App&) { return "[Enter]Request [Esc]Cancel"; }
std::string token_details_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  return bracket(kb.wallet_transfer) + "Transfer " + bracket(kb.clipboard_copy) + "Copy mint [Esc]Back";
}
std::string swap_hints(const App&) { return "[←→]Select [Tab]Next [m]Max [Enter]Quote [Esc]Cancel"; }

// One section for every dialog here, so it names keys, such as the largest-amount key, that a
// given stage may not offer.
HelpSection money_help(const App& app) {
  const auto& kb = app.config.keybindings;
  HelpSection s{"Send and swap", {}};
  fixed(s, "[Tab] ", "Next field / take the suggested contact");
  fixed(s, "[m] ", "Largest amount (in the amount field)");
  fixed(s, "[Enter] ", "Review / submit");
  bound(s, kb.approve, "Confirm what the review shows");
  bound(s, kb.deny, "Back without sending");
  bound(s, kb.clipboard_paste, "Paste into the field");
  fixed(s, "[Esc] ", "Back / cancel");
  return s;
}


}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

// Builds one record from six arguments. #Id turns the identifier into the name, so Transfer gives
// both ViewId::Transfer and "Transfer", and the two can't drift apart. Mode and Paste are replaced
// only as whole words: InputMode and the lower-case .mode and .paste stay as written. Placement is
// not set, so all these views take the record's default.
#define ZAZU_MONEY_VIEW(Id, Mode, Paste, Draw, Key, Hints)                                  \
  const ViewRecord View<ViewId::Id>::record = {.name = #Id,                                 \
                                               .screen = Screen::Wallets,                   \
                                               .under = ViewId::Wallets,                    \
                                               .mode = InputMode::Mode,                     \
                                               .paste = PasteTarget::Paste,                 \
                                               .draw = ui::Draw,                            \
                                               .on_key = handlers::Key,                     \
                                               .hints = views::Hints,                       \
                                               .help = views::money_help};

// Forms and password prompts pair TextEntry with Typed; reviews pair ListSelect with None, and a
// new review must do the same to keep pastes out. TokenDetails alone uses Normal. Both transfer
// password views share draw_transfer_password but have separate handlers, as each continues its
// own transfer.
ZAZU_MONEY_VIEW(Transfer, TextEntry, Typed, draw_transfer, handle_transfer_key, transfer_hints)
ZAZU_MONEY_VIEW(TransferConfirm, ListSelect, None, draw_transfer_confirm, handle_transfer_confirm_key, review_hints)
ZAZU_MONEY_VIEW(TransferPassword, TextEntry, Typed, draw_transfer_password, handle_transfer_password_key, password_hints)
ZAZU_MONEY_VIEW(Airdrop, TextEntry, Typed, draw_airdrop, handle_airdrop_key, airdrop_hints)
ZAZU_MONEY_VIEW(TokenTransfer, TextEntry, Typed, draw_token_transfer, handle_token_transfer_key, transfer_hints)
ZAZU_MONEY_VIEW(TokenTransferConfirm, ListSelect, None, draw_token_transfer_confirm, handle_token_transfer_confirm_key,
                review_hints)
ZAZU_MONEY_VIEW(TokenTransferPassword, TextEntry, Typed, draw_transfer_password, handle_token_transfer_password_key,
                password_hints)
ZAZU_MONEY_VIEW(CloseEmptyTokens, ListSelect, None, draw_close_empty_tokens, handle_close_empty_tokens_key, review_hints)
ZAZU_MONEY_VIEW(CloseTokensPassword, TextEntry, Typed, draw_close_tokens_password, handle_close_tokens_password_key,
                password_hints)
ZAZU_MONEY_VIEW(TokenDetails, Normal, None, draw_token_details, handle_token_details_key, token_details_hints)
ZAZU_MONEY_VIEW(Swap, TextEntry, Typed, draw_swap, handle_swap_key, swap_hints)
ZAZU_MONEY_VIEW(SwapQuote, ListSelect, None, draw_swap_quote, handle_swap_quote_key, review_hints)
ZAZU_MONEY_VIEW(SwapPassword, TextEntry, Typed, draw_swap_password, handle_swap_password_key, password_hints)

#undef ZAZU_MONEY_VIEW

}  // namespace zazu_tui::app
