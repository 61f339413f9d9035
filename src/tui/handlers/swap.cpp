// The swap dialogs: the form (source, destination, amount, platform), the
// daemon's quote (checked against its reference) under review, the password,
// and the swap the daemon then carries out, bound to the minimum reviewed.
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
namespace swap = zazu_wallet::swap;

bool in_swap_views(WalletView v) { return v == WalletView::Swap || v == WalletView::SwapQuote || v == WalletView::SwapPassword; }

void reset_swap_form(app::SwapForm& f) {
  f.from_input.clear();
  f.to_input.clear();
  f.amount.clear();
  f.field = 0;
  f.custom_mode = false;
  f.suggestions.clear();
  f.suggestion = 0;
  f.suggestions_shown = false;
  f.quote.reset();
  f.reviewed.reset();
  f.error.reset();
  f.password.wipe();
  f.quoting = false;
  f.submitting = false;
}

namespace {

// The destinations on offer, "Custom..." last.
std::vector<std::pair<std::string, std::string>> swap_destinations() {
  return {{"USDC", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"},
          {"SOL", std::string(swap::kWrappedSolMint)},
          {"USDT", "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB"},
          {"BONK", "DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263"},
          {"WIF", "EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm"},
          {"JUP", "JUPyiwrYJFskUPiHa7hkeR8VUtAeFoSYbKedZNsDvCN"},
          {"mSOL", "mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So"},
          {"RAY", "4k3Dyjzvzp8eMZWUXbBCjEvwSkkk59S5iCNLY3QrkX6R"},
          {"Custom...", ""}};
}

void clear_swap_suggestions(app::SwapForm& f) {
  f.suggestions.clear();
  f.suggestions_shown = false;
}

void fill_swap_max_amount(App& app) {
  auto& f = app.money.swap;
  if (f.from.empty()) return;
  const app::SwapSource& src = f.from[std::min(f.from_selected, f.from.size() - 1)];
  const auto* w = swap_wallet(app);
  if (!w) return;
  constexpr std::uint64_t kFeeReserve = 5'000'000;
  if (src.mint == swap::kWrappedSolMint) {
    if (!app.wallet_state.balance_read(w->id)) {
      f.error = "The SOL balance is not read yet: type the amount, or wait for it";
    } else if (w->balance > kFeeReserve) {
      f.amount = zazu_term::TextInput(zazu_wallet::rpc::token_raw_to_ui(w->balance - kFeeReserve, 9));
    } else {
      f.error = "Insufficient SOL (need ~0.005 reserve for fees)";
    }
    return;
  }
  auto it = app.wallet_state.token_lists.find(w->id);
  if (it == app.wallet_state.token_lists.end()) return;
  for (const auto& t : it->second) {
    if (t.mint != src.mint) continue;
    f.amount = zazu_term::TextInput(zazu_wallet::rpc::token_raw_to_ui(t.amount, t.decimals));
    return;
  }
}

// How a typed destination is shown once it is resolved: a typed mint by the
// well-known symbol, else its first 8 characters and "..."; a typed symbol
// as typed.
std::string destination_label(const std::string& typed, const std::string& mint) {
  if (!swap::is_mint_address(typed)) return typed;
  if (auto [symbol, name] = zazu_wallet::lookup_well_known_token(mint); symbol) return *symbol;
  return mint.size() > 8 ? mint.substr(0, 8) + "..." : mint;
}

// A quote asks the daemon for two aggregators' figures (the quote, with a
// fallback to the other platform, and the reference), each given up to 30 s.
constexpr std::chrono::seconds kSwapQuoteTimeout{120};

// What the daemon answered for the quote asked: the quote under review, or
// its refusal on the form (nothing to confirm then).
void apply_quote(App& app, app::ReviewedSwap asked, std::uint64_t flow, app::Answer<zazu_proto::cmd::WalletSwapQuote> answer) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  if (f.flow != flow || !f.quoting) return;
  f.quoting = false;
  ws.status_message.reset();
  if (!answer) {
    const auto& e = answer.error();
    // The daemon's refusal (a quote absurd against its reference, no route)
    // already says what failed: it is shown in its own words.
    f.error = "Quote failed: " + e.text();
    if (e.kind == app::CommandFailure::Kind::Daemon &&
        (e.text().starts_with("Quote failed") || e.text().starts_with("Swap refused")))
      f.error = e.text();
    log_system_error(app, LogAction::SendFailed, "Swap quote failed: " + e.text());
    return;
  }
  zazu_proto::SwapQuoteResponse q = std::move(*answer);
  // A quote for anything but what was asked is not shown.
  if (q.input_mint != asked.input_mint || q.output_mint != asked.output_mint) {
    f.error = "Quote failed: the aggregator quoted another trade than the one asked for";
    log_system_error(app, LogAction::SendFailed, "Swap quote failed: the quote does not match the request");
    return;
  }
  log(app, "Swap quote: " + asked.input_label + " -> " + asked.output_label + " via " + q.platform + " (expected " +
               q.out_amount + ", at least " + q.min_out + "; " + app::swap_reference_text(q) + ")");
  f.quote = std::move(q);
  f.reviewed = std::move(asked);
  f.error.reset();
  if (ws.view == WalletView::Swap) ws.view = WalletView::SwapQuote;
  // The wallet moved to another network while it was quoted: the quote is
  // not offered on the network it was not made on.
  close_review_if_moved(app);
}

// What a quote is asked for and its swap then sends: one pair, amount,
// slippage and platform, so the swap runs what was quoted.
template <class Command>
Command swap_command(const app::ReviewedSwap& r, std::string platform) {
  Command c;
  c.wallet_id = r.wallet_id;
  c.input_mint = r.input_mint;
  c.output_mint = r.output_mint;
  c.amount = r.amount;
  c.slippage_bps = r.slippage_bps;
  c.platform = std::move(platform);
  return c;
}

// Asks the daemon for the quote the swap would run with (on the platform
// chosen in the form).
void ask_swap_quote(App& app, app::ReviewedSwap asked) {
  auto& f = app.money.swap;
  auto c = swap_command<zazu_proto::cmd::WalletSwapQuote>(asked, std::string(swap::platform_text(f.platform)));
  app::send_command(
      app, std::move(c), "Fetching swap quote...",
      [asked = std::move(asked), flow = f.flow](App& app, app::Answer<zazu_proto::cmd::WalletSwapQuote> a) {
        apply_quote(app, asked, flow, std::move(a));
      },
      kSwapQuoteTimeout);
}

// A typed destination, resolved off the loop: its quote is asked next.
void apply_destination(App& app, app::ReviewedSwap asked, const std::string& typed, std::uint64_t flow,
                       const std::expected<std::string, std::string>& mint) {
  auto& f = app.money.swap;
  if (f.flow != flow || !f.quoting) return;
  if (!mint) {
    f.quoting = false;
    app.wallet_state.status_message.reset();
    f.error = "Output token: " + mint.error();
    f.field = 1;
    return;
  }
  asked.output_mint = *mint;
  asked.output_label = destination_label(typed, *mint);
  f.to_input = zazu_term::TextInput(asked.output_label);
  ask_swap_quote(app, std::move(asked));
}

void request_swap_quote(App& app) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  if (f.quoting) return;
  const std::string amount(ui::trim(f.amount.value()));
  if (f.from.empty()) {
    f.error = "No tokens available to swap";
    f.field = 0;
    return;
  }
  const app::SwapSource src = f.from[std::min(f.from_selected, f.from.size() - 1)];
  f.from_input = zazu_term::TextInput(src.label);
  std::string output_mint, typed;
  bool resolve = false;
  if (f.custom_mode) {
    typed = std::string(ui::trim(f.to_input.value()));
    if (typed.empty()) {
      f.error = "Output token required";
      f.field = 1;
      return;
    }
    resolve = true;
  } else {
    const auto& row = f.to[std::min(f.to_selected, f.to.size() - 1)];
    if (row.second.empty()) {
      f.error = "Select a token or press Enter on Custom";
      f.field = 1;
      return;
    }
    f.to_input = zazu_term::TextInput(row.first);
    output_mint = row.second;
  }
  if (amount.empty()) {
    f.error = "Amount required";
    f.field = 2;
    return;
  }
  const auto* w = swap_wallet(app);
  if (!w) {
    f.error = "No wallet selected";
    return;
  }
  if (!is_plain_decimal(amount)) {
    f.error = "Invalid amount: " + amount + " (use a plain decimal such as 1.5)";
    f.field = 2;
    return;
  }
  if (amount.find_first_of("123456789") == std::string::npos) {
    f.error = "Amount must be greater than zero";
    f.field = 2;
    return;
  }
  auto raw = src.mint == swap::kWrappedSolMint ? zazu_wallet::rpc::amount_text_to_lamports(amount)
                                               : zazu_wallet::rpc::amount_text_to_raw(amount, src.decimals);
  if (!raw) {
    f.error = raw.error().detail;
    f.field = 2;
    return;
  }
  f.error.reset();
  // Only the answer to this request can be confirmed.
  f.quote.reset();
  f.reviewed.reset();
  ws.set_status("Fetching swap quote...");
  f.quoting = true;
  app::ReviewedSwap asked;
  asked.wallet_id = w->id;
  asked.input_mint = src.mint;
  asked.output_mint = output_mint;
  asked.input_label = src.label;
  asked.output_label = resolve ? typed : f.to_input.value();
  asked.amount = amount;
  asked.raw_amount = *raw;
  asked.network = reviewed_network(app, w->id);
  if (!resolve) {
    ask_swap_quote(app, std::move(asked));
    return;
  }
  // A typed symbol or mint is resolved first (the token list may be read).
  auto job = [resolve_token = app::chain_port(app).resolve_token, asked = std::move(asked), typed, flow = f.flow]() {
    auto mint = resolve_token(typed);
    return std::function<void(App&)>([asked, typed, flow, mint = std::move(mint)](App& app) {
      apply_destination(app, asked, typed, flow, mint);
    });
  };
  app::run_off_loop(app, std::move(job), "Fetching swap quote...");
}

void apply_swap_result(App& app, const app::ReviewedSwap& r, const std::string& platform, std::uint64_t flow,
                       const app::Answer<zazu_proto::cmd::WalletSwap>& result) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  const bool ours = f.flow == flow;
  if (ours) f.submitting = false;
  if (!result) {
    const std::string error = result.error().text();
    const std::string told = result.error().outcome_unknown
                                 ? "Swap not confirmed: " + error + " - check the history before swapping again"
                                 : "Swap failed: " + error;
    if (ours) {
      f.error = told;
      ws.status_message.reset();
      // A swap that may have run is never offered again: the review closes
      // (its quote with it) and the form waits for a new amount.
      if (result.error().outcome_unknown) {
        f.quote.reset();
        f.reviewed.reset();
        f.amount.clear();
        f.password.wipe();
        if (in_swap_views(ws.view)) {
          f.field = 2;
          ws.view = WalletView::Swap;
        }
      }
    } else {
      ws.set_error_status(told);
    }
    log_system_error(app, LogAction::SendFailed, told);
    return;
  }
  const std::string& signature = result->signature;
  const std::string prefix = signature_prefix(signature);
  log_entry(app, LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::System, LogAction::Info,
                                  "Swap: " + r.amount + " " + r.input_label + " -> " + r.output_label + " via " +
                                      platform + " (sig: " + prefix + ")"));
  ws.set_status("Swap complete! Sig: " + short_signature(signature));
  if (ours && in_swap_views(ws.view)) {
    reset_swap_form(f);
    f.from.clear();
    f.from_selected = 0;
    f.to.clear();
    f.to_selected = 0;
    ws.view = WalletView::List;
  }
}

// Swaps what the quote under review was asked for, once.
void execute_swap(App& app, std::optional<zazu_base::SecretString> password) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  if (f.submitting) return;
  if (!f.reviewed || !f.quote) {
    f.error = "No swap quote available";
    ws.view = WalletView::Swap;
    return;
  }
  const app::ReviewedSwap r = *f.reviewed;
  // The platform the daemon quoted on ("Raydium"), named on the wire as the
  // form names it ("raydium").
  const std::string platform = zazu_base::ascii_lower(f.quote->platform);
  const std::uint64_t min_out = f.quote->min_out_amount;
  const std::uint64_t flow = f.flow;
  f.submitting = true;
  auto send = [r, platform, min_out, flow](App& app) {
    app.wallet_state.set_status("Submitting swap transaction...");
    auto a = swap_command<zazu_proto::cmd::WalletSwap>(r, platform);
    a.min_out_amount = min_out;  // the minimum the person confirmed binds the daemon's own quote
    a.confirmed_chain_id = reviewed_chain_id(r.network);  // and the network the review named
    app::send_command(
        app, std::move(a), "Swapping " + r.amount + " " + r.input_label + "...",
        [r, platform, flow](App& app, app::Answer<zazu_proto::cmd::WalletSwap> result) { apply_swap_result(app, r, platform, flow, result); },
        app::kDecisionTimeout);
  };
  const auto* w = app.wallet_state.find(r.wallet_id);
  const bool typed = w && w->protection_level == zazu_wallet::ProtectionLevel::Password;
  auto refused = [flow, typed](App& app, const app::CommandFailure& failure) {
    auto& f = app.money.swap;
    if (f.flow != flow) return;
    f.submitting = false;
    f.password.wipe();
    f.error = unlock_refusal_text(failure, typed);
    // Only a refused password is asked for again; otherwise the quote stays
    // under review with the reason.
    const bool ask_again = typed && failure.kind == app::CommandFailure::Kind::Daemon;
    if (in_swap_views(app.wallet_state.view))
      app.wallet_state.view = ask_again ? WalletView::SwapPassword : WalletView::SwapQuote;
  };
  unlock_then(app, r.wallet_id, std::move(password), send, refused);
}

}  // namespace

void fill_swap_sources(App& app) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  // The selection stays on its token when the list is filled again.
  const std::string kept = f.from.empty() ? std::string() : f.from[std::min(f.from_selected, f.from.size() - 1)].mint;
  f.from.clear();
  if (const auto* w = swap_wallet(app)) {
    // SOL is offered unless its balance was read as 0: a balance not read
    // yet is shown as such, never as an empty wallet.
    const bool read = ws.balance_read(w->id);
    const std::string shown = app.config.settings.hide_balance ? std::string("******")
                              : read                            ? w->format_balance_compact()
                                                                : std::string("… SOL, not read yet");
    const app::SwapSource sol{"SOL", std::string(swap::kWrappedSolMint), shown, 9};
    if (!read || w->balance != 0) f.from.push_back(sol);
    if (auto it = ws.token_lists.find(w->id); it != ws.token_lists.end()) {
      for (const auto& t : it->second) {
        if (t.amount == 0) continue;
        const std::string label = t.symbol ? *t.symbol : t.short_mint();
        f.from.push_back({label, t.mint, (app.config.settings.hide_balance ? std::string("******") : t.amount_ui) + " " + label,
                          t.decimals});
      }
    }
    if (f.from.empty()) f.from.push_back(sol);
  }
  f.from_selected = 0;
  for (std::size_t i = 0; i < f.from.size(); ++i)
    if (f.from[i].mint == kept) f.from_selected = i;
}

void open_swap(App& app) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  reset_swap_form(f);
  f.platform = swap::SwapPlatform::Raydium;
  f.flow = ++app.money.last_flow;
  const auto* w = selected_wallet(app);
  f.wallet_id = w ? w->id : std::string();
  ws.view = WalletView::Swap;
  ws.status_message.reset();
  f.from.clear();
  fill_swap_sources(app);
  // The tokens the wallet holds now: the list is filled again when they are read.
  if (w) start_token_refresh(app, f.wallet_id);
  f.to = swap_destinations();
  f.to_selected = 0;
}

void update_swap_suggestions(App& app) {
  auto& f = app.money.swap;
  const std::string text(ui::trim(f.to_input.value()));
  if (text.size() < 2) {
    clear_swap_suggestions(f);
    return;
  }
  f.suggestions = swap::search_tokens(text, 8);
  f.suggestion = 0;
  f.suggestions_shown = !f.suggestions.empty();
}

void handle_swap_key(App& app, const KeyEvent& key) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  const auto& kb = app.config.keybindings;
  // A quote on its way: the form waits for it.
  if (f.quoting) return;
  const bool typing_destination = f.field == 1 && f.custom_mode;
  if (f.field != 2 && !typing_destination && app::matches(kb.clipboard_copy, key)) {
    if (const auto* w = swap_wallet(app)) {
      copy_to_clipboard(app, w->public_address);
    } else {
      ws.set_status("Nothing to copy");
    }
    return;
  }
  if (app::matches(kb.clipboard_paste, key)) {
    auto text = paste_from_clipboard(app);
    if (!text) return;
    if (f.field == 2) {
      f.amount.insert_text(*text);
    } else if (typing_destination) {
      f.to_input.insert_text(*text);
    }
    return;
  }
  if (!app::combo_of(key)) return;
  const auto move = [](std::size_t& i, std::size_t n, bool up) {
    if (n == 0) return;
    i = up ? (i + n - 1) % n : (i + 1) % n;
  };
  switch (key.code) {
    case KeyCode::Char: {
      const char32_t c = key.ch;
      if (typing_destination) {
        f.to_input.insert(c);
        update_swap_suggestions(app);
      } else if (f.field == 2) {
        if (c == U'm' || c == U'M') {
          fill_swap_max_amount(app);
        } else if (auto refused = amount_char_refusal(c, f.amount.value())) {
          f.error = std::move(*refused);
        } else {
          f.amount.insert(c);
        }
      }
      return;
    }
    case KeyCode::Backspace:
      if (typing_destination) {
        f.to_input.handle(KeyEvent::named(KeyCode::Backspace));
        update_swap_suggestions(app);
      } else if (f.field == 2) {
        f.amount.handle(KeyEvent::named(KeyCode::Backspace));
      }
      return;
    case KeyCode::Escape:
      if (f.suggestions_shown) {
        clear_swap_suggestions(f);
      } else if (f.custom_mode) {
        f.custom_mode = false;
        f.to_input.clear();
      } else {
        f.from_input.clear();
        f.to_input.clear();
        f.amount.clear();
        f.error.reset();
        f.quote.reset();
        f.reviewed.reset();
        f.field = 0;
        ws.view = WalletView::List;
      }
      return;
    case KeyCode::Tab:
      if (typing_destination) f.custom_mode = false;
      f.field = static_cast<std::uint8_t>((f.field + 1) % 4);
      return;
    case KeyCode::Up:
    case KeyCode::Down: {
      const bool up = key.code == KeyCode::Up;
      if (f.suggestions_shown && !f.suggestions.empty()) {
        move(f.suggestion, f.suggestions.size(), up);
      } else {
        f.field = static_cast<std::uint8_t>(up ? (f.field + 3) % 4 : (f.field + 1) % 4);
      }
      return;
    }
    case KeyCode::Left:
    case KeyCode::Right: {
      const bool up = key.code == KeyCode::Left;
      if (f.field == 0) {
        move(f.from_selected, f.from.size(), up);
      } else if (f.field == 1 && !f.custom_mode) {
        move(f.to_selected, f.to.size(), up);
      } else if (f.field == 3) {
        f.platform = f.platform == swap::SwapPlatform::Jupiter ? swap::SwapPlatform::Raydium : swap::SwapPlatform::Jupiter;
      }
      return;
    }
    case KeyCode::Enter:
      if (f.suggestions_shown && !f.suggestions.empty()) {
        f.to_input = zazu_term::TextInput(f.suggestions[std::min(f.suggestion, f.suggestions.size() - 1)].symbol);
        clear_swap_suggestions(f);
        return;
      }
      if (f.field == 1 && !f.custom_mode && f.to_selected < f.to.size() && f.to[f.to_selected].second.empty()) {
        f.custom_mode = true;
        f.to_input.clear();
        if (const auto& prefetch = app::chain_port(app).prefetch_tokens) prefetch();
        return;
      }
      request_swap_quote(app);
      return;
    default: return;
  }
}

namespace {
void show_swap_error(App& app, std::string text) { app.money.swap.error = std::move(text); }
}  // namespace

void handle_swap_quote_key(App& app, const KeyEvent& key) {
  auto& f = app.money.swap;
  auto& ws = app.wallet_state;
  if (!app::combo_of(key) || f.submitting || f.quoting) return;
  if (is_confirm_key(app, key)) {
    // What is confirmed can be read: a review the window cuts confirms nothing.
    if (!app.money.review_whole) {
      set_notice(app, std::string(kReviewNotWhole));
      return;
    }
    const auto* w = f.reviewed ? ws.find(f.reviewed->wallet_id) : nullptr;
    if (!w) {
      f.error = "No wallet selected";
      ws.view = WalletView::List;
      return;
    }
    submit_with_secret(app, *w, &app::MoneyState::swap, WalletView::SwapQuote, WalletView::SwapPassword,
                       execute_swap, show_swap_error);
    return;
  }
  if (is_refuse_key(app, key)) {
    f.quote.reset();
    f.reviewed.reset();
    ws.status_message.reset();
    ws.view = WalletView::Swap;
  }
}

void handle_swap_password_key(App& app, const KeyEvent& key) {
  handle_money_password_key(app, key, &app::MoneyState::swap, WalletView::SwapQuote, execute_swap);
}

}  // namespace zazu_tui::handlers
