// Token transfers (recipient and amount, the review, the password) and the
// closing of a wallet's empty token accounts.
#include "base/ascii.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"
#include "tui/ui/common.hpp"
#include "wallet/amounts.hpp"

namespace zazu_tui::handlers {

using app::WalletView;
using zazu_term::KeyCode;

namespace {

// Checked when a late answer arrives: the result and the unlock refusal change the view only if
// the person is still in one of these three.
bool in_token_transfer_views(WalletView v) {
  return v == WalletView::TokenTransfer || v == WalletView::TokenTransferConfirm ||
         v == WalletView::TokenTransferPassword;
}

// The token is dropped along with the shared transfer fields, so a caller that wants to keep one
// sets it after this call, as begin_token_transfer does.
void reset_token_transfer(app::TransferForm& f) {
  reset_transfer_fields(f);
  f.token.reset();
}

std::string transfer_token_label(const zazu_wallet::TokenBalance& t) { return t.symbol ? *t.symbol : t.short_mint(); }

// The label the result's log record uses: the symbol, else the mint cut to 8
// characters.
std::string token_result_label(const zazu_wallet::TokenBalance& t) {
  if (t.symbol) return *t.symbol;
  // A 44-character mint becomes its first 8 characters and "...", 11 in all; a mint of 8
  // characters or fewer is shown whole.
  return t.mint.size() > 8 ? t.mint.substr(0, 8) + "..." : t.mint;
}

// Checks the form step by step. The first failure sets the error status, moves the focus to the
// field at fault where there is one, and leaves the view as it is. When all checks pass, the
// figures are frozen in f.reviewed, which submit_token_transfer works from instead of the form
// fields.
void review_token_transfer(App& app) {
  auto& f = app.money.transfer;
  auto& ws = app.wallet_state;
  if (f.recipient.value().empty()) {
    ws.set_error_status("Recipient address required");
    f.amount_focus = false;
    return;
  }
  if (f.amount.value().empty()) {
    ws.set_error_status("Amount required");
    f.amount_focus = true;
    return;
  }
  if (!f.token) {
    ws.set_error_status("No token selected");
    return;
  }
  const std::string typed(ui::trim(f.recipient.value()));
  const std::string amount(ui::trim(f.amount.value()));
  // The check above sees the raw text, so a recipient made of spaces alone passes it and is caught
  // here, after trimming.
  if (typed.empty()) {
    ws.set_error_status("Recipient address required");
    f.amount_focus = false;
    return;
  }
  const auto recipient = recipient_of(app, typed);
  if (!recipient) {
    ws.set_error_status(recipient.error());
    f.amount_focus = false;
    return;
  }
  // The amount in the token's smallest units, used for the balance check below: with 6 decimals,
  // "1.5" is 1500000. The command itself carries the amount as text.
  auto raw = checked_amount(amount, f.token->decimals);
  if (!raw) {
    ws.set_error_status(raw.error());
    f.amount_focus = true;
    return;
  }
  const auto* w = transfer_wallet(app);
  if (!w) {
    ws.set_error_status("No wallet selected");
    return;
  }
  // More than the account holds is refused here, with both figures.
  if (*raw > f.token->amount) {
    const std::string label = f.token->symbol.value_or(f.token->short_mint());
    // The error names the balance, so it has to respect the hidden-balance setting too; the amount
    // needed is what the person typed and is shown as is.
    const std::string held = app.config.settings.hide_balance ? std::string("******") : f.token->amount_ui;
    ws.set_error_status("Not enough " + label + " (balance " + held + ", needed " + amount + ")");
    f.amount_focus = true;
    return;
  }
  // A copy of wallet, resolved recipient, amount, token and network. Later edits to the form or
  // changes to the token list do not alter what is confirmed and sent.
  f.reviewed = app::ReviewedTransfer{w->id,  w->name, w->public_address, recipient->address, amount, f.token,
                                     is_off_curve_address(recipient->address), recipient->contact,
                                     reviewed_network(app, w->id)};
  // Cleared for each new review, so an acceptance given for one recipient does not carry over to
  // the next.
  f.off_curve_accepted = false;
  clear_transfer_suggestions(app);
  ws.status_message.reset();
  ws.view = WalletView::TokenTransferConfirm;
}

// Takes the daemon's answer, which may come after the person has left or started another transfer.
// The log record and the status line are written in either case; the form and the view are touched
// only when `flow` is still the form's own.
void apply_token_transfer_result(App& app, const app::ReviewedTransfer& r, std::uint64_t flow,
                                 const app::Answer<zazu_proto::cmd::WalletTokenSend>& result) {
  auto& f = app.money.transfer;
  auto& ws = app.wallet_state;
  // If transfer 7 is still on its way when the form is opened again as 8, the answer to 7 must not
  // clear the submitting flag of 8.
  const bool ours = f.flow == flow;
  if (ours) f.submitting = false;
  const auto* w = ws.find(r.wallet_id);
  const std::string name = w ? w->name : std::string("unknown");
  // The token is present here: submit_token_transfer does not send a review without one.
  const std::string label = token_result_label(*r.token);
  if (!result) {
    const std::string error = result.error().text();
    // Sent, and whether it landed is not known: logged as not confirmed.
    const bool unknown = zazu_client::connection::ended_in(result) == zazu_client::connection::Ended::NotConfirmed;
    // An unknown outcome is a warning rather than an error, because the transfer may have landed.
    // Both messages then point to the history, as sending again could pay twice.
    LogEntry e = LogEntry::create(unknown ? zazu_logs::LogLevel::Warn : zazu_logs::LogLevel::Error,
                                  zazu_logs::LogCategory::Wallet, LogAction::Transfer,
                                  unknown ? "Token transfer not confirmed: " + error + " - check the history"
                                          : "Token transfer failed: " + error);
    e.with_wallet(r.wallet_id, name).with_error(error);
    e.with_amount(r.amount + " " + label).with_recipient(r.recipient);
    log_entry(app, std::move(e));
    if (unknown) {
      ws.set_error_status("Token transfer not confirmed: " + error + " - check the history before sending again");
    } else {
      ws.set_error_status("Token transfer failed: " + error);
    }
  } else {
    const std::string& signature = result->signature;
    LogEntry e = LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::Wallet, LogAction::Transfer,
                                  "Token transfer: " + r.amount + " " + label + " to " + r.recipient);
    e.with_wallet(r.wallet_id, name).with_transaction(signature);
    // The record goes out without a link when none can be made for this wallet and signature.
    if (auto link = explorer_link_of(app, r.wallet_id, signature)) e.with_explorer_url(std::move(*link));
    e.with_amount(r.amount + " " + label).with_recipient(r.recipient);
    log_entry(app, std::move(e));
    ws.set_status("Token transfer complete! Sig: " + short_signature(signature));
    // The SOL balance is the daemon's to read and announce after money
    // moved (balance_updated); the token list is read here.
    start_token_refresh(app, r.wallet_id);
  }
  // Failure ends the dialog just as success does: the form is emptied and the wallet's details
  // show the status set above. A person who has moved to another view is left there.
  if (ours && in_token_transfer_views(ws.view)) {
    reset_token_transfer(f);
    ws.target_wallet.reset();
    ws.view = WalletView::Details;
  }
}

// Unlocks the wallet, then sends the reviewed transfer. `send` runs once the unlock succeeds; a
// refusal goes to the handler built by transfer_unlock_refused, which is given the review and
// password views.
void submit_token_transfer(App& app, std::optional<zazu_base::SecretString> password) {
  auto& f = app.money.transfer;
  // A second confirmation while one is in progress does nothing, nor does a call without a review
  // or its token.
  if (f.submitting || !f.reviewed || !f.reviewed->token) return;
  // Copied by value because the callbacks run later, when the form may already be reset or hold
  // another transfer.
  const app::ReviewedTransfer r = *f.reviewed;
  const std::uint64_t flow = f.flow;
  // Raised before the unlock, not just before the send, so that a key pressed while the wallet is
  // being unlocked cannot submit twice.
  f.submitting = true;
  auto send = [r, flow](App& app) {
    const std::string label = transfer_token_label(*r.token);
    log(app, "Sending " + r.amount + " " + label + " to " + r.recipient);
    app.wallet_state.set_status("Submitting token transfer...");
    zazu_proto::cmd::WalletTokenSend a{r.wallet_id, r.token->mint, r.recipient, r.amount};
    // Binds the command to the network named in the review, even if the wallet has been moved to
    // another since.
    a.confirmed_chain_id = reviewed_chain_id(r.network);
    app::send_command(
        app, std::move(a), "Sending " + r.amount + " " + label + "...",
        [r, flow](App& app, app::Answer<zazu_proto::cmd::WalletTokenSend> result) { apply_token_transfer_result(app, r, flow, result); },
        app::kDecisionTimeout);
  };
  unlock_then(app, r.wallet_id, std::move(password), send,
              transfer_unlock_refused(flow, in_token_transfer_views, WalletView::TokenTransferConfirm,
                                      WalletView::TokenTransferPassword));
}

}  // namespace

// Returns a pointer into the wallet's token list, to be used before that list changes. Null when
// there is no wallet, selection or list.
const zazu_wallet::TokenBalance* selected_token(const App& app) {
  const auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w || !ws.selected_token) return nullptr;
  auto it = ws.token_lists.find(w->id);
  // The selection is an index that can outlive a longer list: index 3 in a list of 3 tokens is
  // past the end and gives null.
  if (it == ws.token_lists.end() || *ws.selected_token >= it->second.size()) return nullptr;
  return &it->second[*ws.selected_token];
}

void begin_token_transfer(App& app) {
  const auto* t = selected_token(app);
  if (!t) return;
  auto& ws = app.wallet_state;
  if (t->amount == 0) {
    ws.set_error_status("Cannot transfer: token balance is zero");
    return;
  }
  auto& f = app.money.transfer;
  // The form keeps its own copy, since `t` points into a list that can change while the form is
  // open; apply_close_result, for one, erases entries from it.
  const zazu_wallet::TokenBalance token = *t;
  reset_token_transfer(f);
  f.token = token;
  // The wallet whose token it is (the selected one: its details list it).
  f.wallet_id = selected_wallet(app)->id;
  // A fresh number makes answers to earlier transfers foreign to this form: they are still logged
  // but no longer change it.
  f.flow = ++app.money.last_flow;
  ws.view = WalletView::TokenTransfer;
  ws.status_message.reset();
  // The contacts the recipient field suggests.
  if (app.address_book.contacts.empty()) reload_address_book(app);
}

void handle_token_details_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (app::is(key, KeyCode::Escape)) {
    ws.view = WalletView::Details;
    return;
  }
  if (app::matches(app.config.keybindings.wallet_transfer, key)) {
    begin_token_transfer(app);
    return;
  }
  if (app::matches(app.config.keybindings.clipboard_copy, key)) {
    const auto* t = selected_token(app);
    if (!t) return;
    if (!app.clipboard) {
      ws.set_error_status("Clipboard not available");
      return;
    }
    // What is copied is the mint, which identifies the token, not the wallet's own token account.
    if (auto r = app.clipboard->set_text(t->mint); !r) {
      ws.set_error_status("Copy failed: " + r.error());
      return;
    }
    ws.set_status("Mint address copied to clipboard");
  }
}

// The keys are handled by handle_send_form_key; this supplies what is particular to tokens:
// filling in the maximum, opening the review, and leaving for the wallet's details.
void handle_token_transfer_key(App& app, const KeyEvent& key) {
  handle_send_form_key(
      app, key,
      [](App& app) {
        // The whole balance, exactly.
        auto& f = app.money.transfer;
        // Built from the raw amount and the decimals, so converting it back in the review cannot
        // exceed the balance through rounding. Nothing is held back for fees, which are paid in
        // SOL.
        if (f.token) f.amount = zazu_term::TextInput(zazu_wallet::rpc::token_raw_to_ui(f.token->amount, f.token->decimals));
      },
      review_token_transfer,
      [](App& app) {
        reset_token_transfer(app.money.transfer);
        app.wallet_state.status_message.reset();
        app.wallet_state.view = WalletView::Details;
      });
}

void handle_token_transfer_confirm_key(App& app, const KeyEvent& key) {
  handle_transfer_review_key(app, key, WalletView::TokenTransfer, WalletView::TokenTransferConfirm,
                             WalletView::TokenTransferPassword, submit_token_transfer);
}

void handle_token_transfer_password_key(App& app, const KeyEvent& key) {
  handle_money_password_key(app, key, &app::MoneyState::transfer, WalletView::TokenTransferConfirm,
                            submit_token_transfer);
}

// ---------------------------------------------------------------- closing empty token accounts

namespace {

// Declared ahead because the two functions call each other: the answer for one account starts the
// next. With A, B and C, A is asked for with {B, C} waiting, then B with {C}, then C with nothing
// left.
void close_next_account(App& app, std::string wallet_id, std::vector<std::string> rest, std::uint64_t flow);

// Handles the answer for one account. Success removes it from the list and goes on with `rest`; a
// failure ends the run, and accounts already closed stay closed.
void apply_close_result(App& app, const std::string& wallet_id, const std::string& account,
                        std::vector<std::string> rest, std::uint64_t flow,
                        const app::Answer<zazu_proto::cmd::WalletCloseTokenAccount>& result) {
  auto& ws = app.wallet_state;
  const auto* w = ws.find(wallet_id);
  const std::string name = w ? w->name : std::string();
  if (!result) {
    const std::string error = result.error().text();
    LogEntry e = LogEntry::create(zazu_logs::LogLevel::Error, zazu_logs::LogCategory::Wallet, LogAction::Error,
                                  "Failed to close token account: " + error);
    e.with_wallet(wallet_id, name).with_error(error);
    log_entry(app, std::move(e));
    // The accounts after this one were never asked for: they stay listed.
    std::string text = "Failed to close token account: " + error;
    // The count leaves out the account that failed: if the second of three fails, the message says
    // 1 more was left open.
    if (!rest.empty())
      text += " (" + std::to_string(rest.size()) + " more left open)";
    ws.set_error_status(std::move(text));
    if (app.money.close.flow == flow) app.money.close.submitting = false;
    return;
  }
  const std::string& signature = result->signature;
  // Removed here at once, without reading the list again. The match is on the token account
  // because one mint can have several accounts in the same wallet.
  if (auto it = ws.token_lists.find(wallet_id); it != ws.token_lists.end()) {
    std::erase_if(it->second, [&](const zazu_wallet::TokenBalance& t) { return t.token_account == account; });
  }
  // The selection is an index, and erasing an entry shifts those after it, so a kept index could
  // point at another token.
  ws.selected_token.reset();
  LogEntry e = LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::Wallet, LogAction::Transfer,
                                "Closed token account, recovered rent (~0.002 SOL)");
  e.with_wallet(wallet_id, name).with_transaction(signature);
  log_entry(app, std::move(e));
  ws.set_status("Token account closed! Rent recovered. Sig: " + short_signature(signature));
  // The submitting flag stays up between accounts and comes down only here, after the last one, or
  // on a failure.
  if (rest.empty()) {
    if (app.money.close.flow == flow) app.money.close.submitting = false;
    return;
  }
  close_next_account(app, wallet_id, std::move(rest), flow);
}

// Closes the first account of `rest`, then the next: one at a time, each
// asked for once.
void close_next_account(App& app, std::string wallet_id, std::vector<std::string> rest, std::uint64_t flow) {
  // `rest` must not be empty, as front() has no meaning then; both callers check this first.
  const std::string account = rest.front();
  rest.erase(rest.begin());
  zazu_proto::cmd::WalletCloseTokenAccount a{wallet_id, account};
  app::send_command(
      app, std::move(a), "Closing token account...",
      [wallet_id, account, rest = std::move(rest), flow](App& app, app::Answer<zazu_proto::cmd::WalletCloseTokenAccount> r) mutable {
        // The callback is mutable so that the waiting accounts can be moved out of it, which
        // leaves it good for a single call.
        apply_close_result(app, wallet_id, account, std::move(rest), flow, r);
      },
      app::kDecisionTimeout);
}

// Runs once the wallet is unlocked. The accounts are taken out of the shared state, so a second
// call finds none and merely shows the details.
void start_closing_empty_tokens(App& app) {
  auto& c = app.money.close;
  auto& ws = app.wallet_state;
  std::vector<std::string> queue = std::move(c.accounts);
  c.accounts.clear();
  ws.view = WalletView::Details;
  if (queue.empty()) return;
  const std::size_t n = queue.size();
  // Raised again because close_once_unlocked lowered it; with an empty queue it stays down, since
  // no answer would come to lower it.
  c.submitting = true;
  ws.set_status("Closing " + std::to_string(n) + " empty token account" + (n == 1 ? "" : "s") + "...");
  close_next_account(app, c.wallet_id, std::move(queue), c.flow);
}

void leave_closing(App& app) {
  auto& c = app.money.close;
  c.accounts.clear();
  c.password.wipe();
  app.wallet_state.status_message.reset();
  app.wallet_state.view = WalletView::Details;
}

// After the wallet of closing `flow` was unlocked: the closing itself.
std::function<void(App&)> close_once_unlocked(std::uint64_t flow) {
  // The flow is compared when the unlock completes, not when this is built, so an unlock belonging
  // to an earlier closing starts nothing.
  return [flow](App& app) {
    auto& c = app.money.close;
    if (c.flow != flow) return;
    c.submitting = false;
    start_closing_empty_tokens(app);
  };
}

// The unlock of closing `flow` was refused: `prefix` and the reason, back on
// the wallet's details.
std::function<void(App&, const app::CommandFailure&)> close_unlock_refused(std::uint64_t flow, std::string prefix) {
  // Used when no password was typed, so there is nothing to ask again and the dialog closes. The
  // password view has its own handler, which stays open for another try.
  return [flow, prefix = std::move(prefix)](App& app, const app::CommandFailure& failure) {
    auto& c = app.money.close;
    if (c.flow != flow) return;
    c.submitting = false;
    app.wallet_state.set_error_status(prefix + failure.text());
    app.wallet_state.view = WalletView::Details;
  };
}

}  // namespace

void open_close_empty_tokens(App& app) {
  auto& ws = app.wallet_state;
  auto& c = app.money.close;
  const auto* w = selected_wallet(app);
  if (!w) return;
  // One run at a time: the wallet, accounts and flow below are shared state, and replacing them
  // would cut the running one off from its own flag.
  if (c.submitting) {
    ws.set_status("Token accounts are being closed...");
    return;
  }
  std::vector<std::string> empty;
  if (auto it = ws.token_lists.find(w->id); it != ws.token_lists.end()) {
    for (const auto& t : it->second)
      if (t.amount == 0) empty.push_back(t.token_account);
  }
  if (empty.empty()) {
    ws.set_status("No empty token accounts to close");
    return;
  }
  // The wallet and its empty accounts are fixed here, so the confirmation acts on them even if the
  // selection or the list changes in the meantime.
  c.wallet_id = w->id;
  c.accounts = std::move(empty);
  c.password.wipe();
  c.flow = ++app.money.last_flow;
  ws.view = WalletView::CloseEmptyTokens;
}

// Confirming leads to the unlock that fits the wallet's protection: an empty password, a typed one
// asked for in the next view, or the contents of the key file. Each path ends in
// close_once_unlocked.
void handle_close_empty_tokens_key(App& app, const KeyEvent& key) {
  auto& c = app.money.close;
  auto& ws = app.wallet_state;
  if (!app::combo_of(key) || c.submitting) return;
  if (is_refuse_key(app, key)) {
    leave_closing(app);
    return;
  }
  if (!is_confirm_key(app, key)) return;
  // Looked up by the id stored on opening, not by the current selection; if that wallet is gone,
  // the key does nothing.
  const auto* w = ws.find(c.wallet_id);
  if (!w) return;
  switch (w->protection_level) {
    case zazu_wallet::ProtectionLevel::Cleartext: {
      // An unprotected wallet opens with the empty password.
      c.submitting = true;
      const std::uint64_t flow = c.flow;
      unlock_then(app, w->id, zazu_base::SecretString(), close_once_unlocked(flow),
                  close_unlock_refused(flow, "Unlock failed: "));
      return;
    }
    case zazu_wallet::ProtectionLevel::Password:
      c.password.wipe();
      ws.status_message.reset();
      ws.view = WalletView::CloseTokensPassword;
      return;
    case zazu_wallet::ProtectionLevel::KeyFile: {
      if (!w->key_file_path) {
        ws.set_error_status("Key file path not configured");
        ws.view = WalletView::Details;
        return;
      }
      // Held while the file is read, so a second confirmation cannot start another read.
      c.submitting = true;
      const std::uint64_t flow = c.flow;
      // The id is copied because the callback runs later, when `w` may no longer point at the
      // wallet.
      const std::string wallet_id = w->id;
      read_key_file(app, *w->key_file_path,
                    [flow, wallet_id](App& app, std::expected<zazu_base::SecretString, std::string> k) {
                      auto& c = app.money.close;
                      if (c.flow != flow) return;
                      // Lowered first so that the error path leaves the dialog usable, then raised
                      // again below for the unlock.
                      c.submitting = false;
                      if (!k) {
                        app.wallet_state.set_error_status("Key file error: " + k.error());
                        app.wallet_state.view = WalletView::Details;
                        return;
                      }
                      c.submitting = true;
                      unlock_then(app, wallet_id, std::move(*k), close_once_unlocked(flow),
                                  close_unlock_refused(flow, "KeyFile unlock failed: "));
                    });
      return;
    }
  }
}

void handle_close_tokens_password_key(App& app, const KeyEvent& key) {
  auto& c = app.money.close;
  auto& ws = app.wallet_state;
  if (!app::combo_of(key) || c.submitting) return;
  switch (key.code) {
    case KeyCode::Char: push_secret_char(c.password, key.ch); return;
    case KeyCode::Backspace: pop_secret_char(c.password); return;
    case KeyCode::Escape: leave_closing(app); return;
    case KeyCode::Enter: break;
    default: return;
  }
  // Enter empties the field at once and the secret goes on in this copy alone, so after a refusal
  // the password is typed afresh.
  zazu_base::SecretString copy = c.password;
  c.password.wipe();
  const auto* w = ws.find(c.wallet_id);
  if (!w) return;
  const std::uint64_t flow = c.flow;
  auto unlocked = close_once_unlocked(flow);
  const bool typed = w->protection_level == zazu_wallet::ProtectionLevel::Password;
  // The view is left unchanged, so the person can try again where they are; `typed` lets the
  // message tell a typed password from a key file.
  auto refused = [flow, typed](App& app, const app::CommandFailure& failure) {
    auto& c = app.money.close;
    if (c.flow != flow) return;
    c.submitting = false;
    app.wallet_state.set_error_status(unlock_refusal_text(failure, typed));
  };
  c.submitting = true;
  if (w->protection_level != zazu_wallet::ProtectionLevel::KeyFile) {
    unlock_then(app, w->id, std::move(copy), unlocked, refused);
    return;
  }
  // A key file wallet is opened by the file's contents, so the typed text is discarded before the
  // file is read.
  copy.wipe();
  if (!w->key_file_path) {
    // Nothing was started, so the flag is lowered again; otherwise this view would ignore all
    // further keys.
    c.submitting = false;
    ws.set_error_status("Key file path not configured");
    return;
  }
  const std::string wallet_id = w->id;
  read_key_file(app, *w->key_file_path,
                [flow, wallet_id, unlocked, refused](App& app, std::expected<zazu_base::SecretString, std::string> k) {
                  auto& c = app.money.close;
                  if (c.flow != flow) return;
                  if (!k) {
                    c.submitting = false;
                    app.wallet_state.set_error_status("Key file error: " + k.error());
                    return;
                  }
                  // The flag stays up from the file read through the unlock; `unlocked` or
                  // `refused` lowers it.
                  unlock_then(app, wallet_id, std::move(*k), unlocked, refused);
                });
}

}  // namespace zazu_tui::handlers
