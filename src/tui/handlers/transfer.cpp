// The SOL transfer dialogs (recipient and amount, the review, the password)
// and the airdrop dialog, with what the money dialogs share: amount checks,
// typed passwords, the unlock before a spend, key files.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/utf8.hpp"
#include "http/client.hpp"
#include "solana/keys.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"
#include "tui/handlers/notice.hpp"
#include "tui/ui/common.hpp"
#include "wallet/amounts.hpp"

namespace zazu_tui::handlers {

using app::WalletView;
using zazu_term::KeyCode;

// ---------------------------------------------------------------- shared

std::string signature_prefix(const std::string& s) {
  // pos is a byte offset that decode_utf8 moves past one whole character per call, so the cut
  // never splits a multi-byte character. Text of fewer than eight characters comes back whole.
  std::size_t pos = 0;
  for (int k = 0; k < 8 && pos < s.size(); ++k) (void)zazu_base::decode_utf8(s, pos);
  return s.substr(0, pos);
}

// Shows the first and last eight characters, counted as characters and not bytes. Text of eight or
// fewer is shown whole on both sides, and between nine and fifteen the two halves overlap:
// "abcdefghij" has n = 10, skips 2 and gives "abcdefgh...cdefghij".
std::string short_signature(const std::string& s) {
  const std::size_t n = zazu_base::count_chars(s);
  if (n <= 8) return s + "..." + s;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n - 8; ++k) (void)zazu_base::decode_utf8(s, pos);
  return signature_prefix(s) + "..." + s.substr(pos);
}

// Takes digits with at most one point, and needs at least one digit: "5", "1." and ".5" pass,
// while "", ".", "1.2.3", "-1", "1e3" and text with spaces do not. Callers therefore trim first.
bool is_plain_decimal(std::string_view text) {
  bool digit = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// The shape is checked before the conversion, so a sign, an exponent or a space gets the format
// message and never reaches the converter. Without decimals the text is read as SOL and the result
// is in lamports; with decimals it is in the token's raw units. The converter's own error text is
// passed on to the user.
std::expected<std::uint64_t, std::string> checked_amount(std::string_view text, std::optional<std::uint8_t> decimals) {
  if (text.empty()) return std::unexpected(std::string("Amount required"));
  if (!is_plain_decimal(text)) return std::unexpected(std::string("Invalid amount format"));
  auto raw = decimals ? zazu_wallet::rpc::amount_text_to_raw(text, *decimals)
                      : zazu_wallet::rpc::amount_text_to_lamports(text);
  if (!raw) return std::unexpected(raw.error().detail);
  return *raw;
}

// Returns the reason a typed character is refused, or nullopt when it may be inserted. Only typed
// characters come through here: pasted text goes straight into the field, so the whole text still
// has to be checked when the form is submitted.
std::optional<std::string> amount_char_refusal(char32_t c, std::string_view current) {
  if (c >= U'0' && c <= U'9') return std::nullopt;
  if (c == U'.') {
    if (current.find('.') == std::string_view::npos) return std::nullopt;
    return std::string("Not typed: an amount has one point");
  }
  if (c == U',') return std::string("Not typed: use a point for decimals");
  if (c == U'-') return std::string("Not typed: an amount is above zero");
  return std::string("Not typed: an amount is digits and one point (such as 1.5)");
}

// An address off the ed25519 curve has no private key, as with program derived addresses. Text
// that does not parse gives false too, so false alone does not mean that the text is a usable
// address.
bool is_off_curve_address(std::string_view text) {
  const auto key = zazu_solana::Pubkey::parse(text);
  return key && !zazu_solana::is_on_curve(key->bytes);
}

void push_secret_char(zazu_base::SecretString& secret, char32_t c) { zazu_base::append_utf8(secret, c); }

// Removes one whole UTF-8 character by stepping back over continuation bytes (10xxxxxx) to its
// first byte. For "aé", the bytes 61 C3 A9, n starts at 2, moves to 1 at C3, and two bytes go. An
// empty secret is left as it is, which also keeps size() - 1 from wrapping.
void pop_secret_char(zazu_base::SecretString& secret) {
  if (secret.empty()) return;
  std::size_t n = secret.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(secret[n]) & 0xC0) == 0x80) --n;
  // The bytes are zeroed while they still belong to the string; after the resize they would lie
  // beyond its end.
  zazu_base::secure_zero(secret.data() + n, secret.size() - n);
  secret.resize(n);
}

// Enter confirms whatever the approve binding is set to, so a changed binding cannot leave the
// dialogs without a confirm key.
bool is_confirm_key(const App& app, const KeyEvent& key) {
  return app::matches(app.config.keybindings.approve, key) || app::is(key, KeyCode::Enter);
}

// Escape refuses whatever the bindings are. The review handler asks is_confirm_key first, so a key
// bound to both approve and deny confirms there.
bool is_refuse_key(const App& app, const KeyEvent& key) {
  const auto& kb = app.config.keybindings;
  return app::matches(kb.deny, key) || app::matches(kb.quit, key) || app::is(key, KeyCode::Escape);
}

void log_key_file_failure(App& app, const std::string& error) { log_error(app, "Key file fetch failed: " + error); }

void show_refusal(App& app, std::string text) { app.wallet_state.set_error_status(std::move(text)); }

// Once a password was typed, the daemon's answer is shown in its own words. Other failures get the
// prefix, since their text alone would not say that the unlock was the step that failed.
std::string unlock_refusal_text(const app::CommandFailure& failure, bool password_typed) {
  if (password_typed && failure.kind == app::CommandFailure::Kind::Daemon) return failure.text();
  return "Unlock failed: " + failure.text();
}

// Runs the next step of a spend, after an unlock if there is a password. Without one, then runs at
// once, before this function returns, and refused is not used. With one, exactly one of the two
// runs when the answer arrives, so state that must hold during the wait has to be set before the
// call.
void unlock_then(App& app, const std::string& wallet_id, std::optional<zazu_base::SecretString> password,
                 std::function<void(App&)> then, std::function<void(App&, const app::CommandFailure&)> refused) {
  if (!password) {
    then(app);
    return;
  }
  zazu_proto::cmd::UnlockWallet unlock;
  unlock.wallet_id = wallet_id;
  unlock.password.assign(password->data(), password->size());
  // The command now carries the password, so this copy is wiped before the command goes out and
  // does not outlive the wait for the answer.
  password->wipe();
  app::send_command(app, std::move(unlock), "Unlocking wallet...",
                    [then = std::move(then), refused = std::move(refused)](App& app, app::Answer<zazu_proto::cmd::UnlockWallet> r) {
                      if (!r) {
                        refused(app, r.error());
                        return;
                      }
                      then(app);
                    });
}

// Builds the handler for an unlock that failed before a transfer was sent. The view test and the
// two views are parameters so that another dialog using the same form state can pass its own.
std::function<void(App&, const app::CommandFailure&)> transfer_unlock_refused(std::uint64_t flow,
                                                                              bool (*in_views)(WalletView),
                                                                              WalletView confirm_view,
                                                                              WalletView password_view) {
  return [flow, in_views, confirm_view, password_view](App& app, const app::CommandFailure& failure) {
    auto& f = app.money.transfer;
    // The flow number changes each time the dialog opens. An answer for an earlier one must not
    // clear the submitting flag or the password of the transfer now on screen.
    if (f.flow != flow) return;
    f.submitting = false;
    f.password.wipe();
    // The review or its wallet may be gone by the time the answer arrives. In that case typed is
    // false and no password is asked for again.
    const auto* w = f.reviewed ? app.wallet_state.find(f.reviewed->wallet_id) : nullptr;
    const bool typed = w && w->protection_level == zazu_wallet::ProtectionLevel::Password;
    app.wallet_state.set_error_status(unlock_refusal_text(failure, typed));
    // Only a refused password is asked for again; a daemon out of reach (or
    // a wallet without a password) leaves the review on screen.
    const bool ask_again = typed && failure.kind == app::CommandFailure::Kind::Daemon;
    // The view changes only if a transfer dialog is still showing, so a late refusal does not pull
    // the user out of another view.
    if (in_views(app.wallet_state.view)) app.wallet_state.view = ask_again ? password_view : confirm_view;
  };
}

// Clears what was typed, reviewed and in progress, but leaves wallet_id, token and flow as they
// are. open_transfer sets those itself, and other callers have to deal with them where it matters.
void reset_transfer_fields(app::TransferForm& f) {
  f.recipient.clear();
  f.amount.clear();
  f.amount_focus = false;
  f.suggestions.clear();
  f.suggestion = 0;
  f.suggestions_shown = false;
  f.reviewed.reset();
  f.off_curve_accepted = false;
  f.password.wipe();
  f.submitting = false;
  f.max_busy = false;
}

// ---------------------------------------------------------------- SOL transfer

namespace {

// The fee of a transaction with one signature.
constexpr std::uint64_t kBaseFeeLamports = 5'000;

// The SOL and token dialogs share one form state, app.money.transfer, so both sets of views count.
// A view missing here would stay open after its send has ended or its wallet has gone.
bool in_transfer_views(WalletView v) {
  return v == WalletView::Transfer || v == WalletView::TransferConfirm || v == WalletView::TransferPassword ||
         v == WalletView::TokenTransfer || v == WalletView::TokenTransferConfirm ||
         v == WalletView::TokenTransferPassword;
}

// "2", "1.5", "0.000000001": lamports as SOL text, exactly.
std::string lamports_text(std::uint64_t lamports) {
  // With nine decimals, 1500000000 lamports read "1.500000000" and become "1.5"; 2000000000 become
  // "2." and then "2". Stripping zeros relies on the text having a point: a bare "10" would turn
  // into "1".
  std::string s = zazu_wallet::rpc::token_raw_to_ui(lamports, 9);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Asks the chain how much can be sent and writes the figure into the amount field. The query runs
// as a background job, so the form stays usable meanwhile and may even have been closed and opened
// again before the result is applied.
void fill_max_sendable_amount(App& app) {
  auto& f = app.money.transfer;
  const auto* w = transfer_wallet(app);
  if (!w) {
    app.wallet_state.set_error_status("No wallet selected");
    return;
  }
  // One query at a time: pressing the key again during the wait does nothing.
  if (f.max_busy) return;
  // The endpoint and label the daemon gave for the wallet.
  const auto* network = app.wallet_state.network_of(w->id);
  if (!network) {
    app.wallet_state.status_message = "The wallet's network is not known yet";
    return;
  }
  std::string url = network->rpc_url, label = zazu_config::wallet::network_label(*network);
  f.max_busy = true;
  const std::uint64_t flow = f.flow;
  auto max_sendable = app::chain_port(app).max_sendable;
  // The job holds copies of all it needs and does not touch App. Changes to the form belong in the
  // function it returns, which is handed the App when it runs.
  auto job = [max_sendable, url = std::move(url), label = std::move(label), address = w->public_address, flow] {
    auto r = max_sendable(url, label, address);
    return std::function<void(App&)>([r, flow](App& app) {
      auto& f = app.money.transfer;
      // A result for an earlier dialog is dropped before max_busy is touched, because the flag may
      // by now belong to a query of the new dialog.
      if (f.flow != flow) return;
      f.max_busy = false;
      auto& ws = app.wallet_state;
      using zazu_wallet::rpc::format_lamports_as_sol;
      if (!r) {
        ws.set_error_status("Failed to calculate max: " + r.error());
        return;
      }
      // Nothing can be sent once rent and fee are set aside, so the message names the sum of the
      // two as the least the wallet needs.
      if (r->max == 0) {
        ws.set_error_status("Balance too low. Need at least " + format_lamports_as_sol(r->rent + r->fee) + " for rent + fee");
        return;
      }
      // Replaces whatever was typed. The field gets the bare number, since checked_amount would
      // refuse text with a unit in it; the formatted figures go to the status line.
      f.amount = zazu_term::TextInput(lamports_text(r->max));
      ws.set_status("Max: " + format_lamports_as_sol(r->max) + " (reserves " + format_lamports_as_sol(r->rent) +
                          " rent + " + format_lamports_as_sol(r->fee) + " fee)");
    });
  };
  app::run_off_loop(app, std::move(job), "Calculating max amount...");
}

// A typed address stays what it is: a suggestion only ever fills in text
// that is not one (the start of a name or of an address).
void accept_transfer_suggestion(App& app) {
  auto& f = app.money.transfer;
  // The index test also covers an empty list. The suggestions close below whether or not one was
  // taken.
  if (f.suggestion < f.suggestions.size() && !zazu_solana::reads_as_address(f.recipient.value()))
    f.recipient = zazu_term::TextInput(f.suggestions[f.suggestion].address);
  clear_transfer_suggestions(app);
}

// Checks the fields and fixes what the review shows and the send sends.
void review_transfer(App& app) {
  auto& f = app.money.transfer;
  auto& ws = app.wallet_state;
  const std::string typed(ui::trim(f.recipient.value()));
  const std::string amount(ui::trim(f.amount.value()));
  if (typed.empty()) {
    ws.set_error_status("Recipient address required");
    return;
  }
  // The name is resolved to an address now, and the review keeps that address. A later change to
  // the address book cannot redirect a transfer already under review.
  const auto recipient = recipient_of(app, typed);
  if (!recipient) {
    ws.set_error_status(recipient.error());
    f.amount_focus = false;
    return;
  }
  if (amount.empty()) {
    ws.set_error_status("Amount required");
    return;
  }
  // The lamports serve only the balance check below. The review and the send carry the amount as
  // the user typed it, trimmed.
  auto lamports = checked_amount(amount, std::nullopt);
  if (!lamports) {
    ws.set_error_status(lamports.error());
    return;
  }
  const auto* w = transfer_wallet(app);
  if (!w) {
    ws.set_error_status("No wallet selected");
    return;
  }
  // More than the wallet holds is refused here, with both figures, not by a
  // simulation's error after the review. The figure is read again meanwhile:
  // one that has grown lets the next Enter through.
  if (ws.balance_read(w->id) && (*lamports > w->balance || w->balance - *lamports < kBaseFeeLamports)) {
    // The test above first refuses an amount over the balance, so the subtraction after it cannot
    // wrap. With 1,000,000 lamports held, 995,000 passes because exactly the 5,000 fee is left,
    // while 996,000 leaves 4,000 and is refused. A balance that has not been read yet refuses
    // nothing.
    const auto sol = [](std::uint64_t v) { return zazu_wallet::rpc::token_raw_to_ui(v, 9) + " SOL"; };
    // Hidden balances stay hidden here too.
    const std::string held = app.config.settings.hide_balance ? std::string("******") : sol(w->balance);
    ws.set_error_status("Not enough SOL (balance " + held + ", needed " + sol(*lamports + kBaseFeeLamports) +
                        " with the network fee)");
    // A refresh already under way for this wallet is enough; repeated Enter presses do not start
    // more of them.
    if (!ws.balance_in_flight.contains(w->id)) start_balance_refresh(app, w->id, BalanceRead::Quiet);
    return;
  }
  // From here on the confirmation, the send and the log work from this copy and not from the form
  // fields or the wallet list, so what is sent is what was shown. The network is kept so that a
  // later change of it can be noticed.
  f.reviewed = app::ReviewedTransfer{w->id,        w->name,     w->public_address,
                                     recipient->address, amount, std::nullopt,
                                     is_off_curve_address(recipient->address), recipient->contact,
                                     reviewed_network(app, w->id)};
  // The extra confirmation for an off-curve recipient counts for one review only, so each new
  // review asks for it again.
  f.off_curve_accepted = false;
  clear_transfer_suggestions(app);
  ws.view = WalletView::TransferConfirm;
  ws.status_message.reset();
}

// Handles the end of a send. The outcome is logged and shown in the status line even if the dialog
// was opened again meanwhile, because r holds the details of the transfer that was sent. Only the
// form and the view depend on the flow still being the same.
void apply_transfer_result(App& app, const app::ReviewedTransfer& r, std::uint64_t flow,
                           const app::Answer<zazu_proto::cmd::WalletSend>& result) {
  auto& f = app.money.transfer;
  auto& ws = app.wallet_state;
  const bool ours = f.flow == flow;
  if (ours) f.submitting = false;
  if (!result) {
    const std::string error = result.error().text();
    log_transaction(app, zazu_client::connection::ended_in(result), r.wallet_id, r.wallet_name, r.amount,
                    r.recipient, std::nullopt, std::nullopt, error);
    // A send whose answer was lost (no answer in time, the connection
    // broke) may still land: it is not reported as failed.
    if (result.error().outcome_unknown) {
      ws.set_error_status("Transfer not confirmed: " + error + " - check the history before sending again");
    } else {
      ws.set_error_status("Transfer failed: " + error);
    }
  } else {
    const std::string& signature = result->signature;
    log_transaction(app, zazu_client::connection::Ended::Done, r.wallet_id, r.wallet_name, r.amount, r.recipient, signature,
                    explorer_link_of(app, r.wallet_id, signature), std::nullopt);
    ws.set_status("Transfer complete! Sig: " + short_signature(signature));
  }
  // Failure closes the dialog just as success does. The review is cleared with it, so another
  // Enter cannot repeat a send that may already have landed.
  if (ours && in_transfer_views(ws.view)) {
    reset_transfer_fields(f);
    ws.target_wallet.reset();
    ws.view = WalletView::List;
  }
}

// Sends the reviewed transfer once: unlocks first when a password is given.
void submit_transfer(App& app, std::optional<zazu_base::SecretString> password) {
  auto& f = app.money.transfer;
  // A second confirm during the wait, or one without a review, sends nothing.
  if (f.submitting || !f.reviewed) return;
  // Copied because the form can be reset or reused before the unlock and the send are answered.
  const app::ReviewedTransfer r = *f.reviewed;
  const std::uint64_t flow = f.flow;
  // Set before the unlock and not just before the send: the flag makes the review keys wait and
  // keeps close_review_if_moved from dropping the review in between. apply_transfer_result or the
  // unlock refusal clears it.
  f.submitting = true;
  auto send = [r, flow](App& app) {
    app.wallet_state.set_status("Submitting transaction...");
    zazu_proto::cmd::WalletSend a{r.wallet_id, r.recipient, r.amount};
    // Names the network the user saw in the review, not the one the wallet has when the unlock is
    // answered.
    a.confirmed_chain_id = reviewed_chain_id(r.network);
    app::send_command(
        app, std::move(a), "Sending " + r.amount + " SOL...",
        [r, flow](App& app, app::Answer<zazu_proto::cmd::WalletSend> result) { apply_transfer_result(app, r, flow, result); },
        app::kDecisionTimeout);
  };
  unlock_then(app, r.wallet_id, std::move(password), send,
              transfer_unlock_refused(flow, in_transfer_views, WalletView::TransferConfirm, WalletView::TransferPassword));
}

}  // namespace

// Returns a copy, so the review keeps the network as it was while the wallet state goes on
// changing. A plain pointer would follow the change and same_network could not notice it.
std::optional<zazu_config::WalletNetwork> reviewed_network(const App& app, std::string_view wallet_id) {
  const auto* n = app.wallet_state.network_of(wallet_id);
  if (!n) return std::nullopt;
  return *n;
}

std::string reviewed_network_text(const std::optional<zazu_config::WalletNetwork>& reviewed) {
  return reviewed ? zazu_config::wallet::network_text(*reviewed) : std::string(kNetworkNotKnown);
}

std::string reviewed_chain_id(const std::optional<zazu_config::WalletNetwork>& reviewed) {
  return reviewed ? reviewed->chain_id : std::string();
}

bool same_network(const zazu_config::WalletNetwork* now, const std::optional<zazu_config::WalletNetwork>& reviewed) {
  // Another cluster, endpoint or served network (known or not): another
  // network than the review names.
  const auto key = [](const zazu_config::WalletNetwork* n) {
    return n ? std::make_tuple(true, n->cluster, n->rpc_url, n->chain_id)
             : std::make_tuple(false, zazu_config::SolanaNetwork::Devnet, std::string(), std::string());
  };
  // Two unknown networks count as the same, while known against unknown counts as a change: a
  // network that becomes known during a review closes it. Fields outside the key do not matter
  // here.
  return key(now) == key(reviewed ? &*reviewed : nullptr);
}

namespace {

// "The wallet's network changed: the review named devnet, it is now
// mainnet" and what was not done (`suffix`).
std::string network_moved_text(const App& app, const std::string& wallet_id,
                               const std::optional<zazu_config::WalletNetwork>& reviewed, std::string_view suffix) {
  const auto* now = app.wallet_state.network_of(wallet_id);
  return std::string(kNetworkMovedPrefix) + reviewed_network_text(reviewed) + std::string(kNetworkMovedMiddle) +
         (now ? zazu_config::wallet::network_text(*now) : std::string(kNetworkNotKnown)) + std::string(suffix);
}

}  // namespace

// Drops an open transfer or swap review whose wallet now has another network than the one shown,
// and goes back to the form. For a transfer the typed recipient and amount stay, so the user can
// review again. A submission already under way is left alone, as it works from its own copy of the
// review.
void close_review_if_moved(App& app) {
  auto& ws = app.wallet_state;
  // The keys typed for a review that closes (a confirmation, its password)
  // reach neither the form nor a review made of it now: a notice takes them.
  auto& f = app.money.transfer;
  const bool token = ws.view == WalletView::TokenTransferConfirm || ws.view == WalletView::TokenTransferPassword;
  const bool transfer_review = token || ws.view == WalletView::TransferConfirm || ws.view == WalletView::TransferPassword;
  if (transfer_review && f.reviewed && !f.submitting &&
      !same_network(ws.network_of(f.reviewed->wallet_id), f.reviewed->network)) {
    // Built before the reset below, because it reads the wallet and network out of the review.
    const std::string notice = network_moved_text(app, f.reviewed->wallet_id, f.reviewed->network, kNetworkMovedSuffix);
    f.reviewed.reset();
    f.off_curve_accepted = false;
    f.password.wipe();
    ws.view = token ? WalletView::TokenTransfer : WalletView::Transfer;
    ws.set_error_status(notice);
    log_warn(app, notice);
    leave_notice(app, app::Screen::Wallets, kNetworkMovedTitle, notice);
  }
  auto& s = app.money.swap;
  const bool swap_review = ws.view == WalletView::SwapQuote || ws.view == WalletView::SwapPassword;
  if (swap_review && s.reviewed && !s.submitting &&
      !same_network(ws.network_of(s.reviewed->wallet_id), s.reviewed->network)) {
    const std::string notice = network_moved_text(app, s.reviewed->wallet_id, s.reviewed->network, kSwapNetworkMovedSuffix);
    // The quote goes together with the review, so the form comes back with neither. The swap form
    // takes the message in its own error field, where the transfer uses the status line.
    s.quote.reset();
    s.reviewed.reset();
    s.password.wipe();
    s.error = notice;
    ws.view = WalletView::Swap;
    log_warn(app, notice);
    leave_notice(app, app::Screen::Wallets, kNetworkMovedTitle, notice);
  }
}

// Closes a transfer or swap dialog whose wallet is no longer listed. listed holds the ids that
// exist now; before is the earlier list, needed because the name of a wallet that has gone can
// only be found there. Dialogs with a submission under way stay open until its answer arrives.
void close_dialogs_of_gone_wallets(App& app, const std::vector<std::string>& listed,
                                   const std::vector<zazu_wallet::Wallet>& before) {
  auto& ws = app.wallet_state;
  const auto gone = [&listed](const std::string& id) {
    // A form opened with no wallet selected has an empty id. That is not a wallet that went away,
    // so such a dialog stays open.
    return !id.empty() && std::find(listed.begin(), listed.end(), id) == listed.end();
  };
  const auto name_of = [&before](const std::string& id) {
    for (const auto& w : before)
      if (w.id == id) return w.name;
    return id;
  };
  const auto close = [&](const std::string& id, std::string_view what_not) {
    const std::string notice = std::string(kWalletGonePrefix) + name_of(id) + std::string(what_not);
    ws.target_wallet.reset();
    ws.view = WalletView::List;
    ws.set_error_status(notice);
    log_warn(app, notice);
    // The keys typed for the dialog reach neither the list nor the dialog
    // of the wallet now selected in its place.
    leave_notice(app, app::Screen::Wallets, kWalletGoneTitle, notice);
  };
  auto& f = app.money.transfer;
  if (in_transfer_views(ws.view) && !f.submitting && gone(f.wallet_id)) {
    const std::string id = f.wallet_id;
    reset_transfer_fields(f);
    f.token.reset();
    close(id, kWalletGoneSent);
  }
  // A quote on its way is dropped with its form.
  auto& s = app.money.swap;
  if (in_swap_views(ws.view) && !s.submitting && gone(s.wallet_id)) {
    reset_swap_form(s);
    close(s.wallet_id, kWalletGoneSwapped);
  }
}

// Starts a new SOL transfer for the selected wallet. The id is fixed here, so moving the selection
// later does not change who pays. Without a wallet the form still opens, with an empty id.
void open_transfer(App& app) {
  auto& f = app.money.transfer;
  auto& ws = app.wallet_state;
  reset_transfer_fields(f);
  f.token.reset();
  const auto* w = selected_wallet(app);
  f.wallet_id = w ? w->id : std::string();
  // A fresh number makes answers still on their way for an earlier dialog fail their flow check.
  f.flow = ++app.money.last_flow;
  ws.view = WalletView::Transfer;
  ws.status_message.reset();
  if (app.address_book.contacts.empty()) reload_address_book(app);
}

void clear_transfer_suggestions(App& app) {
  auto& f = app.money.transfer;
  f.suggestions.clear();
  f.suggestion = 0;
  f.suggestions_shown = false;
}

void update_transfer_suggestions(App& app) {
  auto& f = app.money.transfer;
  const std::string& text = f.recipient.value();
  // The size is in bytes: one ASCII letter offers nothing, as it would match too much, while a
  // single accented letter is already enough.
  if (text.size() < 2) {
    clear_transfer_suggestions(app);
    return;
  }
  // Matching ignores case and accepts the text anywhere in a name or address, so "ann" finds
  // "Joanna".
  const std::string q = zazu_base::to_lower(text);
  f.suggestions.clear();
  // A contact named by an address (stored by an older build) is found by
  // its address only.
  for (const auto& c : app.address_book.contacts) {
    if ((!zazu_solana::reads_as_address(c.name) && zazu_base::to_lower(c.name).find(q) != std::string::npos) ||
        zazu_base::to_lower(c.address).find(q) != std::string::npos)
      f.suggestions.push_back(c);
  }
  // The list was rebuilt, so the old position may point to another contact or past the end; the
  // choice starts again at the first.
  f.suggestion = 0;
  f.suggestions_shown = !f.suggestions.empty();
}

// Turns the typed text into the address to pay, along with a contact's name for the review if one
// is known. A name has to match in full apart from case; part of a name is not enough to send
// money.
std::expected<Recipient, std::string> recipient_of(const App& app, std::string_view typed) {
  const auto known = [&app](std::string_view address) -> std::optional<std::string> {
    for (const auto& c : app.address_book.contacts)
      if (c.address == address && !zazu_solana::reads_as_address(c.name)) return c.name;
    return std::nullopt;
  };
  // Text that reads as an address is that address; a name is looked up
  // only among contacts whose names do not read as one (an older build
  // stored such names).
  if (zazu_solana::reads_as_address(typed)) {
    const std::string address(zazu_base::trim_white_space(typed));
    return Recipient{address, known(address)};
  }
  // An address is trimmed above but a typed name is not, so callers must pass it trimmed, as
  // review_transfer does.
  const std::string name = zazu_base::to_lower(typed);
  std::vector<const zazu_db::AddressBookRow*> named;
  for (const auto& c : app.address_book.contacts)
    if (!zazu_solana::reads_as_address(c.name) && zazu_base::to_lower(zazu_base::trim_white_space(c.name)) == name)
      named.push_back(&c);
  // Contacts "Bob" and "bob" both match the typed "bob". Taking the first could pay the wrong one,
  // so the user has to choose.
  if (named.size() > 1)
    return std::unexpected("Several contacts are named " + std::string(typed) + ": pick one from the suggestions");
  if (named.size() == 1) {
    // The stored address is parsed again before use, so a contact whose entry does not hold a
    // valid address is refused by name.
    if (!zazu_solana::Pubkey::parse(named.front()->address))
      return std::unexpected("The contact " + named.front()->name + " has no Solana address: nothing can be sent to it");
    return Recipient{named.front()->address, named.front()->name};
  }
  return std::unexpected("Not a Solana address or a contact's name: " + std::string(typed));
}

// Key handling for a form with a recipient and an amount. What differs between forms comes in as
// max, review and cancel; handle_transfer_key passes those for SOL. The paste binding is tested
// first, so a paste is not taken for a typed character.
void handle_send_form_key(App& app, const KeyEvent& key, void (*max)(App&), void (*review)(App&), void (*cancel)(App&)) {
  auto& f = app.money.transfer;
  auto& ws = app.wallet_state;
  if (app::matches(app.config.keybindings.clipboard_paste, key)) {
    auto text = paste_from_clipboard(app);
    if (!text) return;
    (f.amount_focus ? f.amount : f.recipient).insert_text(*text);
    if (!f.amount_focus) update_transfer_suggestions(app);
    return;
  }
  if (!app::combo_of(key)) return;
  const bool shown = f.suggestions_shown;
  switch (key.code) {
    case KeyCode::Char: {
      const char32_t c = key.ch;
      // In the amount field the letter m asks for the maximum, as no amount contains it. In the
      // recipient field it is an ordinary letter.
      if ((c == U'm' || c == U'M') && f.amount_focus) {
        max(app);
      } else if (!f.amount_focus) {
        f.recipient.insert(c);
        update_transfer_suggestions(app);
      } else if (auto refused = amount_char_refusal(c, f.amount.value())) {
        ws.set_error_status(std::move(*refused));
      } else {
        f.amount.insert(c);
      }
      return;
    }
    // Enter reviews the text as typed, even with suggestions open; only Tab takes the highlighted
    // one.
    case KeyCode::Enter: review(app); return;
    case KeyCode::Escape:
      // With suggestions open, Escape closes just the list, and the next one leaves the form.
      if (shown) {
        clear_transfer_suggestions(app);
        return;
      }
      cancel(app);
      return;
    case KeyCode::Backspace:
      (f.amount_focus ? f.amount : f.recipient).handle(KeyEvent::named(KeyCode::Backspace));
      if (!f.amount_focus) update_transfer_suggestions(app);
      return;
    case KeyCode::Tab:
      if (shown) {
        // The contact's address taken, the amount is next.
        accept_transfer_suggestion(app);
        f.amount_focus = true;
      } else {
        f.amount_focus = !f.amount_focus;
      }
      return;
    case KeyCode::Up:
    case KeyCode::Down:
      if (!shown) {
        // There are only two fields, so Up and Down both simply switch to the other one.
        f.amount_focus = !f.amount_focus;
      } else if (!f.suggestions.empty()) {
        const std::size_t n = f.suggestions.size();
        // Wraps at both ends. With n = 3, Up from 0 gives (0 + 3 - 1) % 3 = 2 and Down from 2
        // gives 0. n is added before the subtraction because the index is unsigned.
        f.suggestion = key.code == KeyCode::Up ? (f.suggestion + n - 1) % n : (f.suggestion + 1) % n;
      }
      return;
    default: return;
  }
}

void handle_transfer_key(App& app, const KeyEvent& key) {
  handle_send_form_key(app, key, fill_max_sendable_amount, review_transfer, [](App& app) {
    reset_transfer_fields(app.money.transfer);
    app.wallet_state.view = WalletView::List;
  });
}

// Keys of the review screen. A confirm passes several gates in order: a review exists, it is fully
// visible, its wallet is still there, and an off-curve recipient has been accepted. Only then is
// the submit function handed on. The views are parameters so that other transfer dialogs can use
// the same gates.
void handle_transfer_review_key(App& app, const KeyEvent& key, WalletView form_view, WalletView confirm_view,
                                WalletView password_view,
                                void (*submit)(App&, std::optional<zazu_base::SecretString>)) {
  auto& f = app.money.transfer;
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  // One submission per confirmation: while it is on its way, keys wait.
  if (f.submitting) return;
  if (is_confirm_key(app, key)) {
    if (!f.reviewed) {
      ws.view = form_view;
      return;
    }
    // What is confirmed can be read: a review the window cuts confirms nothing.
    if (!app.money.review_whole) {
      set_notice(app, std::string(kReviewNotWhole));
      return;
    }
    const auto* w = ws.find(f.reviewed->wallet_id);
    if (!w) {
      ws.set_error_status("No wallet selected");
      ws.view = WalletView::List;
      return;
    }
    // A recipient no key controls takes one more confirmation, its warning
    // on screen.
    if (f.reviewed->off_curve && !f.off_curve_accepted) {
      // The first confirm only sets the flag and returns; the second finds it set and goes on to
      // the submission.
      f.off_curve_accepted = true;
      return;
    }
    submit_with_secret(app, *w, &app::MoneyState::transfer, confirm_view, password_view, submit, show_refusal);
    return;
  }
  if (is_refuse_key(app, key)) {
    // Refusing drops the review but keeps the typed recipient and amount, so the form comes back
    // filled in for a correction.
    f.reviewed.reset();
    f.off_curve_accepted = false;
    ws.view = form_view;
    ws.status_message.reset();
  }
}

void handle_transfer_confirm_key(App& app, const KeyEvent& key) {
  handle_transfer_review_key(app, key, WalletView::Transfer, WalletView::TransferConfirm, WalletView::TransferPassword,
                             submit_transfer);
}

void handle_transfer_password_key(App& app, const KeyEvent& key) {
  handle_money_password_key(app, key, &app::MoneyState::transfer, WalletView::TransferConfirm, submit_transfer);
}

// ---------------------------------------------------------------- airdrop

namespace {

// The network the wallet's endpoint serves, as the daemon resolved it
// ("devnet", ...).
std::string airdrop_cluster_text(const App& app, const zazu_wallet::Wallet& w) {
  const auto* n = app.wallet_state.network_of(w.id);
  return n ? zazu_config::wallet::network_text(*n) : std::string(kNetworkNotKnown);
}

// On mainnet, or set for it (what it serves not known).
bool on_mainnet(const App& app, const zazu_wallet::Wallet& w) {
  // The cluster the endpoint is known to serve counts first, and the configured one only when that
  // is not known. A custom endpoint that serves mainnet is therefore treated as mainnet. A wallet
  // with no known network gives false.
  const auto* n = app.wallet_state.network_of(w.id);
  return n && zazu_config::wallet::served_cluster(*n).value_or(n->cluster) == zazu_config::SolanaNetwork::Mainnet;
}

// 5 SOL, at 1,000,000,000 lamports each.
constexpr std::uint64_t kAirdropMaxLamports = 5'000'000'000;

void request_airdrop(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) {
    ws.set_error_status("No wallet selected");
    return;
  }
  const std::string cluster = airdrop_cluster_text(app, *w);
  // open_airdrop checks this too, but the selected wallet's network may have changed while the
  // dialog was open.
  if (on_mainnet(app, *w)) {
    ws.set_error_status("Airdrop not available on mainnet");
    ws.view = WalletView::List;
    return;
  }
  const std::string a(ui::trim(app.money.airdrop.amount.value()));
  if (!is_plain_decimal(a)) {
    ws.set_error_status("Invalid amount");
    return;
  }
  // Without a digit from 1 to 9 the amount is zero, however it is written: "0", "0.0", "00".
  if (a.find_first_of("123456789") == std::string::npos) {
    ws.set_error_status("Amount must be between 0 and 5 SOL");
    return;
  }
  auto lamports = zazu_wallet::rpc::amount_text_to_lamports(a);
  if (!lamports) {
    ws.set_error_status(lamports.error().detail);
    return;
  }
  // Compared as whole lamports, so the limit is exact: "5" passes and "5.000000001" does not.
  if (*lamports > kAirdropMaxLamports) {
    ws.set_error_status("Amount must be between 0 and 5 SOL");
    return;
  }
  ws.set_status("Requesting " + a + " SOL airdrop...");
  LogEntry e = LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::Wallet, LogAction::BalanceRefresh,
                                "Requesting " + a + " SOL airdrop on " + cluster);
  e.with_wallet(w->id, w->name);
  log_entry(app, std::move(e));
  // The command takes SOL as a double, made from the checked lamports and not from the text:
  // 1500000000 becomes 1.5.
  zazu_proto::cmd::WalletAirdrop cmd{w->id, static_cast<double>(*lamports) / 1e9};
  // The answer handler keeps the id and not the pointer, because the wallet list may change before
  // it runs. It looks the wallet up again and logs an empty name if it has gone.
  const std::string wallet_id = w->id;
  app::send_command(
      app, std::move(cmd), "Requesting airdrop...",
      [wallet_id, a](App& app, app::Answer<zazu_proto::cmd::WalletAirdrop> r) {
        auto& ws = app.wallet_state;
        const auto* w = ws.find(wallet_id);
        const std::string name = w ? w->name : std::string();
        if (!r) {
          const std::string error = r.error().text();
          LogEntry e = LogEntry::create(zazu_logs::LogLevel::Error, zazu_logs::LogCategory::Wallet, LogAction::Error,
                                        "Airdrop failed: " + error);
          e.with_wallet(wallet_id, name).with_error(error);
          log_entry(app, std::move(e));
          ws.set_error_status("Airdrop failed: " + error);
          return;
        }
        const std::string& signature = r->signature;
        LogEntry e = LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::Wallet,
                                      LogAction::BalanceRefresh, "Airdrop successful: " + a + " SOL");
        e.with_wallet(wallet_id, name).with_transaction(signature).with_amount(a + " SOL");
        log_entry(app, std::move(e));
        ws.set_status("Airdrop complete! " + a + " SOL received. Sig: " + short_signature(signature));
      },
      app::kDecisionTimeout);
  // The dialog closes as soon as the request is out; the result appears later in the status line.
  // The handler has its own copy of the amount, so clearing the field does not affect it.
  app.money.airdrop.amount.clear();
  ws.view = WalletView::List;
}

}  // namespace

// Opens the dialog unless the selected wallet is on mainnet. With no wallet selected it opens all
// the same, and request_airdrop then refuses.
void open_airdrop(App& app) {
  auto& ws = app.wallet_state;
  if (const auto* w = selected_wallet(app)) {
    const std::string c = airdrop_cluster_text(app, *w);
    if (on_mainnet(app, *w)) {
      ws.set_error_status("Airdrop not available on mainnet");
      log_warn(app, "Airdrop attempted on mainnet wallet");
      return;
    }
    // A custom endpoint is only warned about in the log, since it may or may not offer airdrops.
    if (const auto* n = app.wallet_state.network_of(w->id); n && n->cluster == zazu_config::SolanaNetwork::Custom)
      log_warn(app, "Airdrop on custom RPC - may not work");
    log_debug(app, "Opening airdrop view for wallet '" + w->name + "' on " + c);
  }
  ws.view = WalletView::Airdrop;
  app.money.airdrop.amount = zazu_term::TextInput("1.0");
  ws.status_message.reset();
}

void handle_airdrop_key(App& app, const KeyEvent& key) {
  auto& input = app.money.airdrop.amount;
  auto& ws = app.wallet_state;
  if (app::matches(app.config.keybindings.clipboard_paste, key)) {
    // Pasted text skips the check made on each typed character; request_airdrop judges the whole
    // field on Enter.
    if (auto text = paste_from_clipboard(app)) input.insert_text(*text);
    return;
  }
  if (!app::combo_of(key)) return;
  switch (key.code) {
    case KeyCode::Char:
      if (auto refused = amount_char_refusal(key.ch, input.value())) {
        ws.set_error_status(std::move(*refused));
      } else {
        input.insert(key.ch);
      }
      return;
    case KeyCode::Backspace: input.handle(KeyEvent::named(KeyCode::Backspace)); return;
    case KeyCode::Escape:
      input.clear();
      ws.status_message.reset();
      ws.view = WalletView::List;
      return;
    case KeyCode::Enter: request_airdrop(app); return;
    default: return;
  }
}

}  // namespace zazu_tui::handlers
