#pragma once
// The dialogs that move money from the Wallets screen: SOL transfer
// (transfer.cpp), airdrop, token transfer and the closing of empty token
// accounts (tokens.cpp), swap (swap.cpp). The wallet screen's keys open them
// with the `open_*` and `begin_*` functions; their keys then come here
// through their view records.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/secret.hpp"
#include "tui/app/app.hpp"
#include "tui/app/keys.hpp"
#include "tui/term/keys.hpp"

namespace zazu_tui::handlers {

using app::App;
using zazu_term::KeyEvent;

// The selected wallet, when the selection is on one.
const zazu_wallet::Wallet* selected_wallet(const App& app);
// The wallet an open transfer (SOL or token) or swap dialog was opened
// for, while it is listed.
const zazu_wallet::Wallet* transfer_wallet(const App& app);
const zazu_wallet::Wallet* swap_wallet(const App& app);

// ---- SOL transfer

// Opens the transfer dialog for the selected wallet: both fields empty, the
// recipient focused, the status cleared.
void open_transfer(App& app);
void handle_transfer_key(App& app, const KeyEvent& key);
void handle_transfer_confirm_key(App& app, const KeyEvent& key);
void handle_transfer_password_key(App& app, const KeyEvent& key);
// Recomputes the contact suggestions from the recipient text.
void update_transfer_suggestions(App& app);
void clear_transfer_suggestions(App& app);
// What a send form's recipient stands for, checked before any review: an
// address as typed (whatever a contact is named), or the address of the one
// contact of that name (letter case aside; a contact named by an address is
// never found by its name); otherwise the refusal that says why nothing can
// be sent there.
struct Recipient {
  std::string address;
  std::optional<std::string> contact;  // the contact's name, when one was typed
};
std::expected<Recipient, std::string> recipient_of(const App& app, std::string_view typed);
// The keys of a send form (SOL or token): the recipient with the contact
// suggestions, the amount, and `max`, `review` and `cancel` for m, Enter and Esc.
void handle_send_form_key(App& app, const KeyEvent& key, void (*max)(App&), void (*review)(App&), void (*cancel)(App&));

// ---- airdrop

// Opens the airdrop dialog with "1.0", unless the selected wallet is on
// mainnet (its network as the daemon gave it).
void open_airdrop(App& app);
void handle_airdrop_key(App& app, const KeyEvent& key);

// ---- token transfer

// The token selected in the wallet's details, if any.
const zazu_wallet::TokenBalance* selected_token(const App& app);
// Starts a transfer of the selected token (refused for a zero balance).
void begin_token_transfer(App& app);
// The token details popup: transfer, copy the mint, back to the details.
void handle_token_details_key(App& app, const KeyEvent& key);
void handle_token_transfer_key(App& app, const KeyEvent& key);
void handle_token_transfer_confirm_key(App& app, const KeyEvent& key);
void handle_token_transfer_password_key(App& app, const KeyEvent& key);

// ---- closing empty token accounts

// Queues the selected wallet's empty token accounts and asks for the
// confirmation ("No empty token accounts to close" when there are none).
void open_close_empty_tokens(App& app);
void handle_close_empty_tokens_key(App& app, const KeyEvent& key);
void handle_close_tokens_password_key(App& app, const KeyEvent& key);

// ---- swap

// Opens the swap form for the selected wallet: its SOL and non-empty tokens
// as sources, the fixed destinations and "Custom...", Raydium first.
void open_swap(App& app);
// The tokens the swap form offers to sell, from its wallet's balances as read
// (again when its token list comes): the selection stays on its token.
void fill_swap_sources(App& app);
void handle_swap_key(App& app, const KeyEvent& key);
void handle_swap_quote_key(App& app, const KeyEvent& key);
void handle_swap_password_key(App& app, const KeyEvent& key);
void update_swap_suggestions(App& app);
// Whether the view is one of the swap dialog's (form, quote, password).
bool in_swap_views(app::WalletView v);
// Empties the swap form (what was typed, its quote and review, its password),
// keeping the wallet and the lists it offers.
void reset_swap_form(app::SwapForm& f);

// "abcdefgh...stuvwxyz": the first and last 8 characters of a signature
// (the whole text on both sides when it is 8 characters or fewer).
std::string short_signature(const std::string& signature);
// The first 8 characters of a signature (all of it when shorter).
std::string signature_prefix(const std::string& signature);

// ---- shared by the money dialogs (transfer.cpp)

// A form's amount text (already trimmed) for an asset with `decimals`
// fraction digits, in base units; or the refusal to show: "Amount
// required", "Invalid amount format" (not a plain decimal such as 1.5), or
// the converter's own text for zero and for digits finer than the asset.
// Without `decimals` the amount is SOL.
std::expected<std::uint64_t, std::string> checked_amount(std::string_view text, std::optional<std::uint8_t> decimals);
// Whether the text is a plain decimal: digits with at most one point.
bool is_plain_decimal(std::string_view text);
// A character typed into an amount field holding `current`: nothing when it
// is taken (a digit, or the first point), else why it is refused, to show
// where the person types ("use a point for decimals" for a comma). Nothing
// typed is ever dropped silently.
std::optional<std::string> amount_char_refusal(char32_t c, std::string_view current);
// Whether the text is a valid address whose 32 bytes are off the ed25519
// curve (no private key exists for it). Text that is not an address: false
// (the daemon refuses it with its own reason).
bool is_off_curve_address(std::string_view text);
// Empties a transfer form (fields, suggestions, review, password, busy
// flags); its token and flow stay.
void reset_transfer_fields(app::TransferForm& f);
// The wallet's network as a review keeps it (none: not known).
std::optional<zazu_config::WalletNetwork> reviewed_network(const App& app, std::string_view wallet_id);
// The network a review (a transfer's, a swap's) named, in its words
// ("mainnet (its endpoint was set for devnet)"), as it was when the review
// was made.
std::string reviewed_network_text(const std::optional<zazu_config::WalletNetwork>& reviewed);
// The chain id of the network a review named, which its send carries (the
// daemon sends nothing on another); empty when the review named none known.
std::string reviewed_chain_id(const std::optional<zazu_config::WalletNetwork>& reviewed);
// Whether the wallet's network now (`now`, as the daemon last gave it) is
// the one a review named: the same cluster, endpoint and served network
// (known or not).
bool same_network(const zazu_config::WalletNetwork* now, const std::optional<zazu_config::WalletNetwork>& reviewed);
// A transfer review or a swap's quote under review (or its password step)
// not yet sent whose wallet's network is no longer the one it names is
// closed, back to its form, with a notice that nothing was sent or swapped:
// it is never named anew. Called when the wallet list (and the networks the
// daemon gives) is read again, and when a quote comes (the wallet may have
// moved while it was asked).
void close_review_if_moved(App& app);
// A transfer or swap dialog (form, review or password) not yet sent whose
// wallet the daemon no longer lists (`listed`: the ids it lists; deleted
// elsewhere, or replaced by another) closes, with a notice that names the
// wallet (its name in `before`, the list as it was) and says that nothing
// was sent or swapped. Called when the wallet list is read again.
void close_dialogs_of_gone_wallets(App& app, const std::vector<std::string>& listed,
                                   const std::vector<zazu_wallet::Wallet>& before);
// A typed password: one character more, or the last one less.
void push_secret_char(zazu_base::SecretString& secret, char32_t c);
void pop_secret_char(zazu_base::SecretString& secret);
// The note of a confirmation key pressed on a review the window cut.
inline constexpr std::string_view kReviewNotWhole =
    "Not confirmed: the window is too small to show the whole review - enlarge it";
// The confirmation keys: the `approve` binding or Enter; the refusal keys:
// the `deny` or `quit` binding, or Esc.
bool is_confirm_key(const App& app, const KeyEvent& key);
bool is_refuse_key(const App& app, const KeyEvent& key);
// Reads a wallet's key file (a local path, or an HTTPS address) off the
// loop; `then` gets its contents, or the reason it could not be read.
void read_key_file(App& app, std::string path,
                   std::function<void(App&, std::expected<zazu_base::SecretString, std::string>)> then);
// Logs a key file that could not be read (for `submit_with_secret`).
void log_key_file_failure(App& app, const std::string& error);
// Shows a refusal on the wallet screen's status line (drawn as one).
void show_refusal(App& app, std::string text);
// Takes a confirmed dialog (`Form`: its form in `App::money`, with its
// `password`, `submitting` and `flow`) to `submit` with the wallet's secret:
// an unprotected wallet at once with the empty password (the daemon keeps
// wallets unlocked only for a while), a password-protected one through the
// dialog's `password_view`, a key-file one with its file read off the loop;
// the contents go nowhere once the dialog has moved on from `confirm_view`.
// `fail` shows a refusal.
template <class Form>
void submit_with_secret(App& app, const zazu_wallet::Wallet& w, Form app::MoneyState::*form,
                        app::WalletView confirm_view, app::WalletView password_view,
                        void (*submit)(App&, std::optional<zazu_base::SecretString>),
                        void (*fail)(App&, std::string)) {
  auto& f = app.money.*form;
  auto& ws = app.wallet_state;
  ws.target_wallet = w.id;
  switch (w.protection_level) {
    case zazu_wallet::ProtectionLevel::Cleartext: submit(app, zazu_base::SecretString()); return;
    case zazu_wallet::ProtectionLevel::Password:
      f.password.wipe();
      ws.status_message.reset();
      ws.view = password_view;
      return;
    case zazu_wallet::ProtectionLevel::KeyFile: break;
  }
  if (!w.key_file_path) return fail(app, "Key file path not set");
  f.submitting = true;
  const std::uint64_t flow = f.flow;
  read_key_file(app, *w.key_file_path,
                [form, flow, confirm_view, submit, fail](App& app, std::expected<zazu_base::SecretString, std::string> k) {
                  auto& f = app.money.*form;
                  if (f.flow != flow) return;
                  f.submitting = false;
                  if (!k) {
                    fail(app, "Key file error: " + k.error());
                    log_key_file_failure(app, k.error());
                    return;
                  }
                  if (app.wallet_state.view != confirm_view) return;
                  submit(app, std::move(*k));
                });
}
// The password popup of a money dialog (`Form` as for `submit_with_secret`):
// typing goes into the form's wiped password, Enter hands it to `submit`
// (the form's copy wiped first), Esc goes back to `back`. While a
// submission is on its way keys wait.
template <class Form>
void handle_money_password_key(App& app, const KeyEvent& key, Form app::MoneyState::*form, app::WalletView back,
                               void (*submit)(App&, std::optional<zazu_base::SecretString>)) {
  auto& f = app.money.*form;
  if (!app::combo_of(key) || f.submitting) return;
  switch (key.code) {
    case zazu_term::KeyCode::Char: push_secret_char(f.password, key.ch); return;
    case zazu_term::KeyCode::Backspace: pop_secret_char(f.password); return;
    case zazu_term::KeyCode::Enter: {
      zazu_base::SecretString copy = f.password;
      f.password.wipe();
      submit(app, std::move(copy));
      return;
    }
    case zazu_term::KeyCode::Escape:
      f.password.wipe();
      app.wallet_state.view = back;
      return;
    default: return;
  }
}

// The confirmation of a reviewed SOL or token transfer (`form_view`,
// `confirm_view`, `password_view`: that dialog's views): confirmed, it goes to
// `submit` with the wallet's secret; refused, back to the form.
void handle_transfer_review_key(App& app, const KeyEvent& key, app::WalletView form_view, app::WalletView confirm_view,
                                app::WalletView password_view,
                                void (*submit)(App&, std::optional<zazu_base::SecretString>));

// Unlocks the wallet with `password` (when one is given), then `then`;
// on a refused unlock `refused` gets the failure text.
void unlock_then(App& app, const std::string& wallet_id, std::optional<zazu_base::SecretString> password,
                 std::function<void(App&)> then, std::function<void(App&, const app::CommandFailure&)> refused);
// Why an unlock was refused, as the person reads it: the daemon's own words
// when the daemon refused a typed password (`typed`: "Wrong password"),
// else "Unlock failed: " and what failed (no daemon, no answer): that is no
// password's fault.
std::string unlock_refusal_text(const app::CommandFailure& failure, bool typed);
// The refused unlock before a SOL or token transfer of `flow`: the refusal
// on the status line; a refused password is asked for again in
// `password_view`, anything else goes back to the review (`confirm_view`),
// while the dialog (`in_views`) is still open.
std::function<void(App&, const app::CommandFailure&)> transfer_unlock_refused(std::uint64_t flow,
                                                                              bool (*in_views)(app::WalletView),
                                                                              app::WalletView confirm_view,
                                                                              app::WalletView password_view);

}  // namespace zazu_tui::handlers
