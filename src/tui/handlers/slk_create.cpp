// The key creation wizard: its steps' keys, the token picker, and at the end
// the unlocking of the covered wallets and the creation itself. Every
// exchange with the daemon runs as background work; while one runs the
// wizard shows it and waits.
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/secret.hpp"
#include "core/slk_check.hpp"
#include "base/utf8.hpp"
#include "solana/keys.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"
#include "tui/handlers/slk.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "tui/ui/slk.hpp"
#include "wallet/amounts.hpp"
#include "wallet/swap/clients.hpp"
#include "wallet/swap/tokens.hpp"

namespace zazu_tui::handlers {

using app::SlkCreateStep;
using app::SlkPreset;
using app::SlkView;
using app::TokenScopeMode;
using app::TokenScopeView;
using zazu_term::KeyCode;

namespace {

// The wizard's permission choices: these on, every other one off.
void wz_grant_only(app::SlkState& st, std::initializer_list<bool app::SlkState::*> on) {
  // Everything is switched off first, so the result depends on the given list alone and not on
  // what was set before. Both lists hold pointers to members of SlkState, applied to `st`.
  for (const auto& p : ui::kWizardPermissions) st.*p.toggle = false;
  for (const auto toggle : on) st.*toggle = true;
}

}  // namespace

// Puts every wizard entry back to its start. It runs when the wizard opens, when Esc leaves it on
// the first step and after a key was created, so nothing typed for one key carries over to the
// next.
void reset_slk_create_state(App& app) {
  auto& st = app.slk_state;
  st.step = SlkCreateStep::Name;
  st.name_input.clear();
  st.preset = SlkPreset::None;
  st.preset_cursor = 0;
  // Equal to the preset above, so pressing Enter on the name step without choosing a preset leaves
  // the permissions set below untouched.
  st.applied_preset = SlkPreset::None;
  st.all_wallets = false;
  st.selected_wallet_ids.clear();
  st.all_contacts = false;
  st.selected_contact_ids.clear();
  st.scope_cursor = 0;
  // The same two permissions that the ReadOnly preset gives.
  wz_grant_only(st, {&app::SlkState::perm_balance, &app::SlkState::perm_receive});
  st.permission_cursor = 0;
  // This mode with an empty budget list does not pass the token step: a token has to be added or
  // the mode changed.
  st.token_scope_mode = TokenScopeMode::OnlyThese;
  st.token_scope_view = TokenScopeView::Main;
  st.token_scope_focus = 0;
  st.token_budgets.clear();
  st.token_picker_items.clear();
  st.picker_cursor = 0;
  st.tokens_loading = 0;
  st.custom_token_active = false;
  st.custom_token_input.clear();
  st.budget_ticker.clear();
  st.budget_mint.clear();
  st.budget_native = false;
  st.budget_focus = 0;
  st.budget_max_input.clear();
  st.budget_total_input.clear();
  st.limits_focus = 0;
  st.whitelist_input.clear();
  // Every key has a slippage limit: the wizard starts from the default one.
  st.slippage_input.set_value(std::to_string(zazu_core::slk::kDefaultKeySlippageBps));
  // 14400 seconds are 4 hours. An emptied field gets a different value, 3600, in
  // wizard_duration_key.
  st.duration_input.set_value("14400");
  st.unlock_queue.clear();
  st.unlock_index = 0;
  // The password buffer is wiped rather than just cleared, here and wherever the wizard lets go of
  // it.
  st.unlock_password.wipe();
  st.wizard_message.reset();
  st.submitting = false;
  st.summary_scroll = st.summary_seen = 0;
}

// ---------------------------------------------------------------- token picker

namespace {

// With all wallets chosen the ids come from the current wallet list, otherwise from the single
// picks. The result is a copy, so it stays valid while the state changes.
std::vector<std::string> wz_considered_wallets(const App& app) {
  const auto& st = app.slk_state;
  if (!st.all_wallets) return st.selected_wallet_ids;
  std::vector<std::string> out;
  for (const auto& w : app.wallet_state.wallets) out.push_back(w.id);
  return out;
}

}  // namespace

void build_token_picker_items(App& app) {
  auto& st = app.slk_state;
  struct Merged {
    std::string ticker, name;
    std::uint8_t decimals = 0;
    std::uint64_t amount = 0;
  };
  // The map is sorted by mint, so the order in which mints were first met is kept separately. The
  // stable sort below then leaves tokens with the same ticker in that order.
  std::vector<std::string> order;
  std::map<std::string, Merged> by_mint;
  for (const auto& id : wz_considered_wallets(app)) {
    auto it = app.wallet_state.token_lists.find(id);
    // A wallet whose tokens have not been read yet adds nothing and is no error.
    if (it == app.wallet_state.token_lists.end()) continue;
    for (const auto& t : it->second) {
      auto [m, fresh] = by_mint.try_emplace(t.mint);
      // The first wallet holding a mint decides its ticker, name and decimals; later ones only add
      // to the amount. Without a symbol the first six characters of the mint stand in.
      if (fresh) {
        order.push_back(t.mint);
        m->second.ticker = t.symbol ? *t.symbol : t.mint.substr(0, std::min<std::size_t>(6, t.mint.size()));
        m->second.name = t.name.value_or("");
        m->second.decimals = t.decimals;
      }
      // Unsigned addition wraps on overflow, which shows as a sum below the old amount: UINT64_MAX
      // - 1 plus 5 gives 3. The total then stays at UINT64_MAX instead of showing a tiny balance.
      const std::uint64_t sum = m->second.amount + t.amount;
      m->second.amount = sum < m->second.amount ? UINT64_MAX : sum;
    }
  }
  std::vector<app::TokenPickerItem> rows;
  for (const auto& mint : order) {
    const auto& m = by_mint[mint];
    rows.push_back({m.ticker, mint, m.name, zazu_wallet::TokenBalance::format_amount(m.amount, m.decimals), false});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ticker < b.ticker; });
  // SOL goes in after the sort so that it stays on top whatever the tickers are. Its "native" is a
  // marker in place of a mint, and its amount is left blank.
  rows.insert(rows.begin(), app::TokenPickerItem{"SOL", "native", "Solana", "", true});
  st.token_picker_items = std::move(rows);
  // A rebuild may move rows, so the cursor returns to the SOL row and an open custom entry is
  // closed.
  st.picker_cursor = 0;
  st.custom_token_active = false;
}

// ---------------------------------------------------------------- what is sent

zazu_proto::cmd::SlkCreate build_slk_create(const App& app) {
  // Reads the state and changes nothing, so it can be called at any point. It reports no errors:
  // the steps' own checks on Enter are what keep bad text from getting this far.
  const auto& st = app.slk_state;
  zazu_proto::cmd::SlkCreate c;
  c.name = st.name_input.value();
  c.wallet_ids = st.selected_wallet_ids;
  c.all_wallets = st.all_wallets;
  // The checked reading is used when the text passes it, and the plain reading is the fallback.
  // The duration step lets nothing on to the confirmation that fails the check.
  c.duration_secs = ui::checked_duration(st.duration_input.value()).value_or(ui::read_duration(st.duration_input.value()));
  // One toggle on screen can stand for several permission flags. Each flag takes the toggle's
  // value, and null entries in `grants` are skipped.
  for (const auto& p : ui::kWizardPermissions)
    for (const auto flag : p.grants)
      if (flag) c.permissions.*flag = st.*p.toggle;
  // SOL has no mint address, so it is noted in a flag and its "native" marker stays out of the
  // mint lists.
  std::vector<std::string> mints;
  bool native = false;
  for (const auto& e : st.token_budgets) {
    if (e.is_native) {
      native = true;
    } else {
      mints.push_back(e.mint);
    }
  }
  // Only one of the two lists is filled, depending on the mode. With all tokens chosen neither is
  // set.
  if (st.token_scope_mode == TokenScopeMode::OnlyThese) c.permissions.allowed_tokens = mints;
  if (st.token_scope_mode == TokenScopeMode::AllExcept) c.permissions.denied_tokens = mints;
  // The token list narrows what transfer means: with only SOL listed can_send is on and
  // can_send_tokens off, with only mints listed it is the other way round, and with both listed
  // both are on.
  if (st.perm_transfer && st.token_scope_mode == TokenScopeMode::OnlyThese) {
    const bool none = st.token_budgets.empty();
    c.permissions.can_send = native || none;
    c.permissions.can_send_tokens = !mints.empty() || none;
  }
  // The limits typed for SOL become the key's general amount limits, while those for mints go into
  // token_constraints further down. An empty text leaves its limit unset. One native entry at most
  // exists, since the budget step keeps one entry per mint text, hence the break.
  for (const auto& e : st.token_budgets) {
    if (!e.is_native) continue;
    if (!e.max_per_tx.empty()) c.constraints.max_amount_per_tx = e.max_per_tx;
    if (!e.total_budget.empty()) c.constraints.total_amount = e.total_budget;
    break;
  }
  const std::string& wl = st.whitelist_input.value();
  // Splits at commas, trims each piece and drops empty ones: "A, B," gives A and B. The last piece
  // ends at wl.size(), which sets pos to size + 1 and ends the loop. An empty field runs once and
  // adds nothing.
  for (std::size_t pos = 0; pos <= wl.size();) {
    auto comma = wl.find(',', pos);
    if (comma == std::string::npos) comma = wl.size();
    const std::string piece(zazu_base::trim_white_space(std::string_view(wl).substr(pos, comma - pos)));
    if (!piece.empty()) c.constraints.whitelist.push_back(piece);
    pos = comma + 1;
  }
  // Text that cannot be read, or a zero, leaves the slippage field of the command unset.
  if (auto bps = ui::read_slippage(st.slippage_input.value()); bps && *bps != 0) c.constraints.max_slippage_bps = *bps;
  // Each listed mint gets an entry, even when both of its limits are empty.
  for (const auto& e : st.token_budgets) {
    if (e.is_native) continue;
    zazu_core::slk::TokenConstraints in;
    if (!e.max_per_tx.empty()) in.max_amount_per_tx = e.max_per_tx;
    if (!e.total_budget.empty()) in.total_budget = e.total_budget;
    c.constraints.token_constraints[e.mint] = std::move(in);
  }
  c.fallback_to_approval = false;
  c.all_addresses = st.all_contacts;
  return c;
}

// ---------------------------------------------------------------- unlock and create

namespace {

// The common way out of a failed creation: back to the summary with the reason shown. Clearing
// `submitting` matters most, since handle_slk_create_key ignores every key while it is set.
void wz_fail_creation(App& app, std::string message) {
  auto& st = app.slk_state;
  st.submitting = false;
  st.step = SlkCreateStep::Confirm;
  st.unlock_queue.clear();
  st.unlock_password.wipe();
  // Copied here first, because the next line moves the text into the log.
  st.wizard_message = message;
  log_error(app, std::move(message));
}

// The last link of the chain, reached once no wallet is left to unlock. The name is copied before
// the command is moved away, as the callback needs it for its messages.
void wz_complete_creation(App& app) {
  auto command = build_slk_create(app);
  const std::string name = command.name;
  // Set again because the password step clears it after each answer; without it, keys would be
  // taken while the creation runs.
  app.slk_state.submitting = true;
  app::send_command(app, std::move(command), "Creating SLK...", [name](App& app, app::Answer<zazu_proto::cmd::SlkCreate> r) {
    auto& st = app.slk_state;
    if (!r) {
      wz_fail_creation(app, "Failed to create SLK: " + r.error().text());
      return;
    }
    log(app, "Created SLK '" + name + "'");
    const std::string id = std::move(r->id);
    // The reset clears the wizard fields, `submitting` among them, but not the view, which is set
    // right after. `st` stays valid, as the same object is reset in place.
    reset_slk_create_state(app);
    // Without an id there is no key to open, so the list is shown instead.
    if (id.empty()) {
      st.view = SlkView::List;
    } else {
      // The new key's details: its token is shown with [s] and copied with [c].
      st.view = SlkView::Details;
      st.detail_id = id;
      st.detail_scroll = 0;
      st.token_visible = false;
      st.usage.clear();
      st.usage_selected = 0;
      set_notice(app, "SLK '" + name + "' created - [s] shows its token, [c] copies it");
    }
    // The details look the key up in the list by id, so the new key's data can be found only once
    // this refresh has brought it in.
    refresh_slks(app);
  });
}

// One wallet unlocked without asking: unprotected (empty password) or by
// its key file.
struct wz_AutoUnlock {
  std::string wallet_id, wallet_name;
  bool key_file = false;
  // Looked at only when key_file is set. A key file wallet without a path stops the whole
  // creation.
  std::optional<std::string> key_file_path;
};

// Declared ahead because these steps call each other: wz_run_auto_unlocks takes the first wallet,
// wz_unlock_and_go_on unlocks it and calls back with the rest, and an empty list leads here. Each
// step starts from the answer to the one before, so the unlocks run one after another.
void wz_ask_passwords_or_create(App& app);

void wz_unlock_and_go_on(App& app, wz_AutoUnlock next, std::vector<wz_AutoUnlock> rest, std::string password);

void wz_run_auto_unlocks(App& app, std::vector<wz_AutoUnlock> rest) {
  if (rest.empty()) {
    wz_ask_passwords_or_create(app);
    return;
  }
  // The first wallet is taken off the list before the next step starts. The remaining ones travel
  // inside the callbacks, not in the shared state.
  wz_AutoUnlock next = std::move(rest.front());
  rest.erase(rest.begin());
  if (!next.key_file) {
    wz_unlock_and_go_on(app, std::move(next), std::move(rest), {});
    return;
  }
  if (!next.key_file_path) {
    wz_fail_creation(app, "Failed to unlock wallet '" + next.wallet_name + "': it has no key file path");
    return;
  }
  // The wallet screen's own reader (a local file or an HTTPS URL), off the
  // loop: a slow server does not freeze the screen.
  app::run_off_loop(
      app,
      [next = std::move(next), rest = std::move(rest)]() mutable -> std::function<void(App&)> {
        // This part runs off the loop and so touches only what it captured, never `app`. The
        // function it returns gets the App and does the changes to the state.
        auto contents = fetch_key_file_contents(*next.key_file_path);
        return [next = std::move(next), rest = std::move(rest), contents = std::move(contents)](App& app) mutable {
          // A creation that has ended in the meantime must not be carried on by a late answer.
          if (!app.slk_state.submitting) return;
          if (!contents) {
            wz_fail_creation(app, "Failed to unlock wallet '" + next.wallet_name + "': " + contents.error());
            return;
          }
          // The contents of the key file take the place of a password in the unlock command.
          wz_unlock_and_go_on(app, std::move(next), std::move(rest), std::string(contents->view()));
        };
      },
      "Reading key file...");
}

void wz_unlock_and_go_on(App& app, wz_AutoUnlock next, std::vector<wz_AutoUnlock> rest, std::string password) {
  zazu_proto::cmd::UnlockWallet a;
  a.wallet_id = next.wallet_id;
  a.password = std::move(password);
  // `next` is copied into the callback for its messages, while the rest of the list is handed over
  // by move.
  app::send_command(app, std::move(a), "Unlocking wallet...",
                    [next, rest = std::move(rest)](App& app, app::Answer<zazu_proto::cmd::UnlockWallet> r) mutable {
                      if (!app.slk_state.submitting) return;
                      // A failed key file unlock ends the creation with the wallet's name in the
                      // message, and the wallets after it are not tried.
                      if (next.key_file) {
                        if (!r) {
                          wz_fail_creation(app, "Failed to unlock wallet '" + next.wallet_name +
                                                 "' with its key file: " + r.error().text());
                          return;
                        }
                        log(app, "Wallet '" + next.wallet_name + "' auto-unlocked via keyfile");
                      }
                      // An unprotected wallet's answer is not looked at: creating the key reports
                      // what is wrong.
                      wz_run_auto_unlocks(app, std::move(rest));
                    });
}

// Goes through the wallet list, so the result has its order and ids no longer in it drop out. It
// relies on selected_wallet_ids being filled even when all wallets are chosen, which
// wizard_scope_key does on Enter. The pointers refer into the list, so use them before anything
// can change it.
std::vector<const zazu_wallet::Wallet*> wz_chosen_wallets(const App& app) {
  std::vector<const zazu_wallet::Wallet*> out;
  const auto& ids = app.slk_state.selected_wallet_ids;
  for (const auto& w : app.wallet_state.wallets)
    if (std::find(ids.begin(), ids.end(), w.id) != ids.end()) out.push_back(&w);
  return out;
}

void wz_ask_passwords_or_create(App& app) {
  auto& st = app.slk_state;
  std::vector<std::string> queue;
  for (const auto* w : wz_chosen_wallets(app))
    if (w->protection_level == zazu_wallet::ProtectionLevel::Password) queue.push_back(w->id);
  // With no password wallet among those chosen, the creation goes ahead without showing the
  // password step.
  if (queue.empty()) {
    wz_complete_creation(app);
    return;
  }
  // Keys have to be accepted again here, or the password could not be typed.
  st.submitting = false;
  st.unlock_queue = std::move(queue);
  st.unlock_index = 0;
  st.unlock_password.wipe();
  st.step = SlkCreateStep::UnlockWallets;
}

void wz_start_creation(App& app) {
  auto& st = app.slk_state;
  st.wizard_message.reset();
  // Set before anything is sent, so a second Enter cannot start a second creation.
  st.submitting = true;
  std::vector<wz_AutoUnlock> autos;
  // Two passes put the unprotected wallets ahead of those with a key file. With A on a key file, B
  // unprotected and C on a password, B is unlocked first, then A, and C is asked for at the end.
  for (const auto* w : wz_chosen_wallets(app)) {
    if (w->protection_level == zazu_wallet::ProtectionLevel::Cleartext) autos.push_back({w->id, w->name, false, {}});
  }
  for (const auto* w : wz_chosen_wallets(app)) {
    if (w->protection_level == zazu_wallet::ProtectionLevel::KeyFile) autos.push_back({w->id, w->name, true, w->key_file_path});
  }
  wz_run_auto_unlocks(app, std::move(autos));
}

void wz_submit_unlock_password(App& app) {
  auto& st = app.slk_state;
  // Guards the lookup below when the queue is empty or already worked through.
  if (st.unlock_index >= st.unlock_queue.size()) return;
  const std::string id = st.unlock_queue[st.unlock_index];
  const auto* w = app.wallet_state.find(id);
  if (!w) return;
  zazu_proto::cmd::UnlockWallet a;
  a.wallet_id = id;
  // The password is copied into the command before the typed buffer is wiped, so the order of
  // these two lines matters. After a refusal the field is therefore empty for the next try.
  a.password = std::string(st.unlock_password.view());
  st.unlock_password.wipe();
  // Blocks the keys until the answer comes, so the same wallet is not sent twice and Esc does not
  // change the step under it.
  st.submitting = true;
  app::send_command(app, std::move(a), "Unlocking wallet...",
                    [id, name = w->name](App& app, app::Answer<zazu_proto::cmd::UnlockWallet> r) {
    auto& st = app.slk_state;
    // An answer that arrives when the password step is no longer shown is ignored.
    if (st.step != SlkCreateStep::UnlockWallets) return;
    st.submitting = false;
    // The index does not move on a failure, so the same wallet is asked for again.
    if (!r) {
      log_warn(app, "Incorrect password for wallet '" + name + "'");
      st.wizard_message = "Incorrect password for wallet '" + name + "': " + r.error().text();
      return;
    }
    st.wizard_message.reset();
    // With two wallets queued the index goes from 0 to 1 and the second is asked for. At 2 it
    // equals the size and the creation starts.
    ++st.unlock_index;
    if (st.unlock_index >= st.unlock_queue.size()) wz_complete_creation(app);
  });
}

// ---------------------------------------------------------------- step keys

bool wz_is_plain_char(const KeyEvent& key) {
  // Characters held with Ctrl or Alt are commands and not text. Shift is not looked at, so
  // capitals pass.
  return key.code == KeyCode::Char && !(key.modifiers & (zazu_term::kControl | zazu_term::kAlt));
}

// The clipboard's text typed into a field, character by character.
bool wz_paste_into(App& app, const KeyEvent& key, const std::function<void(char32_t)>& type) {
  // The return value says whether the paste key was pressed, not whether anything was pasted. With
  // an empty clipboard the key is still used up and does not reach the field.
  if (!app::matches(app.config.keybindings.clipboard_paste, key)) return false;
  if (auto text = paste_from_clipboard(app)) {
    for (std::size_t pos = 0; pos < text->size();) {
      // decode_utf8 moves `pos` forward itself, which is why the loop has no step of its own.
      // Bytes that do not decode and control characters are dropped, so a line break copied along
      // with a text does not end up in the field.
      const auto c = zazu_base::decode_utf8(*text, pos);
      if (c && *c >= 0x20 && *c != 0x7F) type(*c);
    }
  }
  return true;
}

void wz_apply_preset(app::SlkState& st) {
  switch (st.preset) {
    // No preset means no change, so the current permissions stay.
    case SlkPreset::None: return;
    case SlkPreset::ReadOnly: return wz_grant_only(st, {&app::SlkState::perm_balance, &app::SlkState::perm_receive});
    case SlkPreset::Trader:
      return wz_grant_only(st, {&app::SlkState::perm_balance, &app::SlkState::perm_receive, &app::SlkState::perm_swap});
    case SlkPreset::Full:
      for (const auto& p : ui::kWizardPermissions) st.*p.toggle = true;
      return;
  }
}

void wizard_name_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  if (wz_paste_into(app, key, [&st](char32_t c) { st.name_input.insert(c); })) return;
  if (app::is(key, KeyCode::Tab)) {
    // Tab goes round the four presets, and the remainder by 4 leads from the last back to the
    // first.
    st.preset = static_cast<SlkPreset>((static_cast<int>(st.preset) + 1) % 4);
    st.preset_cursor = static_cast<std::size_t>(st.preset);
  } else if (app::is(key, KeyCode::Enter)) {
    // Enter does nothing while the name is empty or only white space.
    if (zazu_base::trim_white_space(st.name_input.value()).empty()) return;
    // A preset is applied when it was changed: coming back here and pressing
    // Enter again keeps what was set by hand on the permissions step.
    if (st.preset != st.applied_preset) {
      wz_apply_preset(st);
      st.applied_preset = st.preset;
    }
    st.step = SlkCreateStep::Scope;
  } else {
    st.name_input.handle(key);
  }
}

// Adds the id if it is missing and removes it if it is there, so a list changed only through here
// holds no id twice. New ids go to the end.
template <class T>
void wz_toggle_in(std::vector<T>& v, const T& id) {
  auto it = std::find(v.begin(), v.end(), id);
  if (it != v.end()) {
    v.erase(it);
  } else {
    v.push_back(id);
  }
}

void wizard_scope_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  const auto& wallets = app.wallet_state.wallets;
  const auto& contacts = app.address_book.contacts;
  // The rows are numbered in one run: 0 for all wallets, 1 to n for each wallet, n + 1 for no
  // contacts, n + 2 for all contacts, then each contact from n + 3. With 3 wallets and 2 contacts
  // the contacts are rows 6 and 7, and `last` is 7.
  const std::size_t n = wallets.size(), last = n + 2 + contacts.size();
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (st.scope_cursor > 0) --st.scope_cursor;
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (st.scope_cursor < last) ++st.scope_cursor;
  } else if (app::is_char(key, U' ')) {
    const std::size_t c = st.scope_cursor;
    if (c == 0) {
      st.all_wallets = !st.all_wallets;
      if (st.all_wallets) st.selected_wallet_ids.clear();
    } else if (c <= n) {
      // Picking a single wallet ends the choice of all wallets; the two do not hold together.
      st.all_wallets = false;
      wz_toggle_in(st.selected_wallet_ids, wallets[c - 1].id);
    } else if (c == n + 1) {
      st.all_contacts = false;
      st.selected_contact_ids.clear();
    } else if (c == n + 2) {
      st.all_contacts = true;
      st.selected_contact_ids.clear();
    } else if (c - n - 3 < contacts.size()) {
      st.all_contacts = false;
      wz_toggle_in(st.selected_contact_ids, contacts[c - n - 3].id);
    }
  } else if (app::is(key, KeyCode::Enter)) {
    // The choice of all wallets is written out as ids, because the unlocking works from
    // selected_wallet_ids alone. It covers the wallets known at this moment. With nothing chosen
    // Enter does nothing.
    if (st.all_wallets) {
      st.selected_wallet_ids.clear();
      for (const auto& w : wallets) st.selected_wallet_ids.push_back(w.id);
    } else if (st.selected_wallet_ids.empty()) {
      return;
    }
    st.step = SlkCreateStep::Permissions;
  }
}

void wizard_permissions_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (st.permission_cursor > 0) --st.permission_cursor;
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    // Keeps the cursor a valid index into the array, which the toggle below uses without a check
    // of its own.
    if (st.permission_cursor + 1 < std::size(ui::kWizardPermissions)) ++st.permission_cursor;
  } else if (app::is_char(key, U' ')) {
    bool& on = st.*ui::kWizardPermissions[st.permission_cursor].toggle;
    on = !on;
  } else if (app::is(key, KeyCode::Enter)) {
    // Tokens and limits matter for moving funds, so a key that can neither transfer nor swap goes
    // straight to the duration.
    st.step = st.perm_transfer || st.perm_swap ? SlkCreateStep::TokenScope : SlkCreateStep::Duration;
  }
}

void wz_open_picker(App& app) {
  auto& st = app.slk_state;
  // What the wallets hold now (a swap or a transfer may have brought a
  // token since they were last read): read again, the rows held shown
  // meanwhile.
  std::size_t started = 0;
  for (const auto& id : wz_considered_wallets(app)) {
    start_token_refresh(app, id);
    ++started;
  }
  // The number of wallet reads started just above, one for each wallet considered.
  st.tokens_loading = started;
  build_token_picker_items(app);
  st.token_scope_view = TokenScopeView::Picker;
  st.custom_token_input.clear();
  st.wizard_message.reset();
}

// Starts the budget view for one token with both limits blank, even if the token is already
// listed. Saving then replaces its earlier entry. The texts are taken by value, so they do not
// depend on the picker's rows.
void wz_pick_token(app::SlkState& st, std::string ticker, std::string mint, bool native) {
  st.budget_ticker = std::move(ticker);
  st.budget_mint = std::move(mint);
  st.budget_native = native;
  st.budget_focus = 0;
  st.budget_max_input.clear();
  st.budget_total_input.clear();
  st.token_scope_view = TokenScopeView::Budget;
  st.wizard_message.reset();
}

// Changes only the letters a to z. Bytes of other characters stay as they are, so UTF-8 text is
// not damaged and the locale has no effect.
std::string wz_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A custom entry: SOL, a ticker the wallets hold or the built-in list knows,
// or a mint address. Anything else is refused, never stored as a mint.
void wz_pick_custom_token(App& app) {
  auto& st = app.slk_state;
  const std::string text(zazu_base::trim_white_space(st.custom_token_input.value()));
  if (text.empty()) return;
  // The upper-case copy serves for comparing tickers, so "sol" and "SOL" mean the same.
  const std::string up = wz_upper(text);
  if (up == "SOL") {
    wz_pick_token(st, "SOL", "native", true);
    return;
  }
  for (const auto& it : st.token_picker_items) {
    if (!it.is_native && wz_upper(it.ticker) == up) {
      wz_pick_token(st, it.ticker, it.mint, false);
      return;
    }
  }
  for (const auto& w : zazu_wallet::well_known_tokens()) {
    if (wz_upper(w.symbol) == up) {
      wz_pick_token(st, std::string(w.symbol), std::string(w.mint), false);
      return;
    }
  }
  // Mint addresses are case-sensitive, so the text is parsed and stored as typed, not in its
  // upper-case form. An address the built-in list does not know is shown by its first six
  // characters.
  if (zazu_solana::Pubkey::parse(text)) {
    auto [symbol, name] = zazu_wallet::lookup_well_known_token(text);
    wz_pick_token(st, symbol.value_or(text.substr(0, 6)), text, false);
    return;
  }
  st.wizard_message = "Unknown token: " + text + " - type a mint address or a known ticker";
}

// A character typed into a limit field: taken, or refused with the hint the
// amount fields give ("use a point for decimals"), never dropped silently.
void wz_type_amount(app::SlkState& st, zazu_term::TextInput& in, char32_t c) {
  // The check gets the text so far as well as the new character, so what is refused can depend on
  // what is already in the field.
  if (auto refused = amount_char_refusal(c, in.value())) {
    // Setting the message is also the signal to wz_paste_checked that the character was refused.
    st.wizard_message = std::move(*refused);
    return;
  }
  in.insert(c);
}

// Whole numbers only (slippage in basis points, the duration in seconds).
void wz_type_digit(app::SlkState& st, zazu_term::TextInput& in, char32_t c, std::string_view refusal) {
  if (c < U'0' || c > U'9') {
    st.wizard_message = std::string(refusal);
    return;
  }
  in.insert(c);
}

// Both refusals begin with "Not typed: " because wz_paste_checked looks for exactly that start and
// replaces it when the text was pasted.
constexpr std::string_view kSlippageRefusal = "Not typed: slippage is whole basis points (50 = 0.50%)";
constexpr std::string_view kDurationRefusal = "Not typed: the duration is whole seconds (5400 = 1 hour 30 minutes)";

// Pasted text typed into a field by `type`, all of it or none: the first
// character refused stops it (its refusal shown), and the field is left as
// it was.
bool wz_paste_checked(App& app, const KeyEvent& key, zazu_term::TextInput& field,
                      const std::function<void(zazu_term::TextInput&, char32_t)>& type) {
  if (!app::matches(app.config.keybindings.clipboard_paste, key)) return false;
  auto text = paste_from_clipboard(app);
  if (!text) return true;
  // Characters go into a copy, and the field itself is replaced at the end only if all of them
  // were taken.
  zazu_term::TextInput trial = field;
  auto& message = app.slk_state.wizard_message;
  // Must be cleared first: any message found after typing a character counts as a refusal, so an
  // old one would stop the paste at once.
  message.reset();
  for (std::size_t pos = 0; pos < text->size();) {
    const auto c = zazu_base::decode_utf8(*text, pos);
    // Control characters are passed over rather than refused, so "1.5" copied with a line break
    // still pastes as 1.5.
    if (!c || *c < 0x20 || *c == 0x7F) continue;
    type(trial, *c);
    if (message) {
      constexpr std::string_view kTyped = "Not typed: ";
      // "Not typed: slippage is whole..." becomes "Not pasted: slippage is whole...". Messages
      // with another start are shown unchanged.
      if (message->starts_with(kTyped)) message = "Not pasted: " + message->substr(kTyped.size());
      return true;
    }
  }
  field = std::move(trial);
  return true;
}

// The decimals a limit of this token is counted in, when they are known.
std::optional<std::uint8_t> wz_decimals_of(const App& app, const std::string& mint, bool native) {
  // One SOL is 1,000,000,000 lamports, hence 9 decimals.
  if (native) return 9;
  // The built-in decimals are asked first, then the tokens read from the wallets. If neither knows
  // the mint the result is empty, and wz_limit_refusal falls back to 12.
  if (zazu_wallet::swap::has_known_decimals(mint)) return zazu_wallet::swap::decimals_for_mint(mint);
  for (const auto& [id, list] : app.wallet_state.token_lists)
    for (const auto& t : list)
      if (t.mint == mint) return t.decimals;
  return std::nullopt;
}

// A limit as typed (trimmed; empty: none), or why it cannot be one: it must
// be a plain decimal above zero, within the token's decimals when they are
// known (and the key's own twelve otherwise), and not beyond what a key can
// count.
std::optional<std::string> wz_limit_refusal(std::string_view what, const std::string& text,
                                            std::optional<std::uint8_t> decimals, const std::string& ticker) {
  if (text.empty()) return std::nullopt;
  // Scales the text to the token's smallest unit: "1.5" with 6 decimals gives 1500000.
  auto raw = zazu_wallet::rpc::amount_text_to_raw(text, decimals.value_or(12));
  if (!is_plain_decimal(text) || !raw) {
    // raw.error() is read only for a plain decimal, and then the condition above was met because
    // `raw` failed, so there is an error to read.
    const std::string why = !is_plain_decimal(text) ? "use a plain decimal such as 1.5" : raw.error().detail;
    return std::string(what) + " of " + ticker + ": " + why;
  }
  // The key reads its limits itself: what it will enforce must be what the
  // text says (".5" would be read as 0).
  const auto enforced = zazu_core::slk::parse_amount(text);
  // The largest value is taken as a sign that the text went beyond what a key can hold, so it is
  // refused even though parsing gave a number.
  if (enforced == zazu_core::slk::kMaxAmount) return std::string(what) + " of " + ticker + ": too large for a key";
  // Compares the key's own reading with the amount in base units brought to the key's scale. For
  // "1.5" with 6 decimals, 1500000 base units and the parsed text both come to 1.5 and the limit
  // passes.
  if (enforced != zazu_core::slk::from_base_units(*raw, decimals.value_or(12))) {
    if (text.starts_with('.'))
      return std::string(what) + " of " + ticker + ": write it with a digit before the point (such as 0.5)";
    // A key counts amounts to 12 decimal places: a finer one would be
    // enforced cut short, not as typed.
    return std::string(what) + " of " + ticker + ": a key counts at most 12 decimal places";
  }
  return std::nullopt;
}

void wizard_token_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  switch (st.token_scope_view) {
    case TokenScopeView::Main: {
      // Focus 0 is the mode row and 1 to k are the listed tokens, so token i sits at index i - 1.
      const std::size_t k = st.token_budgets.size();
      if (app::is(key, KeyCode::Tab) || app::is(key, KeyCode::Down)) {
        if (st.token_scope_focus < k) ++st.token_scope_focus;
      } else if (app::is(key, KeyCode::Up)) {
        if (st.token_scope_focus > 0) --st.token_scope_focus;
      } else if (app::is(key, KeyCode::Enter)) {
        if (st.token_scope_mode == TokenScopeMode::OnlyThese && st.token_budgets.empty()) {
          // Never sent as "all tokens".
          st.wizard_message = "Add at least one token, or choose All tokens";
          return;
        }
        st.wizard_message.reset();
        st.step = SlkCreateStep::Limits;
      } else if (st.token_scope_focus == 0 && (app::is(key, KeyCode::Left) || app::is(key, KeyCode::Right) ||
                                               app::is_char(key, U' '))) {
        const int m = static_cast<int>(st.token_scope_mode);
        // The three modes form a ring. Adding 2 before the remainder is one step back without a
        // negative number: from 0 it gives 2, from 1 it gives 0.
        st.token_scope_mode = static_cast<TokenScopeMode>(app::is(key, KeyCode::Left) ? (m + 2) % 3 : (m + 1) % 3);
        st.wizard_message.reset();
      } else if (app::is_char(key, U'a')) {
        // A choice of all tokens needs no list, so the picker does not open in that mode.
        if (st.token_scope_mode != TokenScopeMode::AllTokens) wz_open_picker(app);
      } else if (app::is_char(key, U'd')) {
        if (st.token_scope_focus == 0 || st.token_scope_focus > k) return;
        st.token_budgets.erase(st.token_budgets.begin() + static_cast<std::ptrdiff_t>(st.token_scope_focus - 1));
        // Deleting the last of 3 tokens moves the focus from 3 to 2. Deleting the only one moves
        // it to 0, the mode row.
        if (st.token_scope_focus > st.token_budgets.size()) --st.token_scope_focus;
      }
      return;
    }
    case TokenScopeView::Picker: {
      const std::size_t p = st.token_picker_items.size();
      // The paste key fills the custom entry only while that entry is open.
      if (st.custom_token_active &&
          wz_paste_into(app, key, [&st](char32_t c) { st.custom_token_input.insert(c); }))
        return;
      if (app::is(key, KeyCode::Tab) || app::is(key, KeyCode::Down)) {
        // The cursor may go one past the rows: position p is the line for a custom token, which
        // Enter opens below.
        if (!st.custom_token_active && st.picker_cursor < p) ++st.picker_cursor;
      } else if (app::is(key, KeyCode::Up)) {
        if (st.custom_token_active) {
          st.custom_token_active = false;
          st.custom_token_input.clear();
          st.wizard_message.reset();
        } else if (st.picker_cursor > 0) {
          --st.picker_cursor;
        }
      } else if (app::is(key, KeyCode::Enter)) {
        if (st.custom_token_active) {
          wz_pick_custom_token(app);
        } else if (st.picker_cursor >= p) {
          st.custom_token_active = true;
          st.custom_token_input.clear();
        } else {
          // A copy of the row, so the pick does not depend on the list staying as it is.
          const auto it = st.token_picker_items[st.picker_cursor];
          wz_pick_token(st, it.ticker, it.mint, it.is_native);
        }
      } else if (st.custom_token_active) {
        st.custom_token_input.handle(key);
      }
      return;
    }
    case TokenScopeView::Budget: {
      // Refers to the field that has the focus, so pasting, typing and Backspace below all act on
      // the same one.
      auto& focused = st.budget_focus == 0 ? st.budget_max_input : st.budget_total_input;
      if (wz_paste_checked(app, key, focused, [&st](zazu_term::TextInput& in, char32_t c) { wz_type_amount(st, in, c); }))
        return;
      if (app::is(key, KeyCode::Tab) || app::is(key, KeyCode::Down)) {
        st.budget_focus = 1;
      } else if (app::is(key, KeyCode::Up)) {
        st.budget_focus = 0;
      } else if (app::is(key, KeyCode::Enter)) {
        app::TokenBudgetEntry e{st.budget_ticker, st.budget_mint,
                                std::string(zazu_base::trim_white_space(st.budget_max_input.value())),
                                std::string(zazu_base::trim_white_space(st.budget_total_input.value())), st.budget_native};
        // Every figure typed is the figure stored: one that does not read as
        // an amount of this token is refused here, never cut to one that does.
        const auto decimals = wz_decimals_of(app, e.mint, e.is_native);
        // Both limits are checked before anything is stored. The number beside each text is its
        // field, so the focus jumps to the first one refused.
        for (const auto& [what, text, field] : {std::tuple{"Max per TX", e.max_per_tx, 0}, std::tuple{"Total budget", e.total_budget, 1}}) {
          if (auto refused = wz_limit_refusal(what, text, decimals, e.ticker)) {
            st.wizard_message = std::move(*refused);
            st.budget_focus = static_cast<std::uint8_t>(field);
            return;
          }
        }
        st.wizard_message.reset();
        // One entry per mint: picking a token again overwrites its limits in place instead of
        // adding a second line. SOL is covered too, as its mint text is always "native".
        auto it = std::find_if(st.token_budgets.begin(), st.token_budgets.end(),
                               [&e](const auto& x) { return x.mint == e.mint; });
        if (it != st.token_budgets.end()) {
          *it = std::move(e);
        } else {
          st.token_budgets.push_back(std::move(e));
        }
        st.budget_max_input.clear();
        st.budget_total_input.clear();
        st.token_scope_view = TokenScopeView::Main;
      } else if (app::is(key, KeyCode::Backspace)) {
        focused.handle(key);
      } else if (wz_is_plain_char(key)) {
        // Typed characters go through the amount check and not straight into the field, so a
        // refused one gives its hint.
        wz_type_amount(st, focused, key.ch);
      }
      return;
    }
  }
}

// Why the whitelist or the slippage cannot be read as typed, if so: every
// whitelisted entry is an address, the slippage 1 to 9999 basis points (a
// swap with all of its output as slippage is refused).
std::optional<std::string> wz_limits_refusal(const app::SlkState& st) {
  // Splits and trims just as build_slk_create does, so the pieces checked here are the ones sent.
  // Empty pieces, as in "A,,B", are passed over.
  const std::string& wl = st.whitelist_input.value();
  for (std::size_t pos = 0; pos <= wl.size();) {
    auto comma = wl.find(',', pos);
    if (comma == std::string::npos) comma = wl.size();
    const std::string piece(zazu_base::trim_white_space(std::string_view(wl).substr(pos, comma - pos)));
    if (!piece.empty() && !zazu_solana::Pubkey::parse(piece))
      return "Whitelist: not an address: " + piece + " (separate addresses with commas)";
    pos = comma + 1;
  }
  // The slippage is checked only for a key that can swap, and an empty field is let through.
  if (st.perm_swap && !st.slippage_input.value().empty()) {
    const auto bps = ui::read_slippage(st.slippage_input.value());
    if (!bps || *bps == 0 || *bps > zazu_wallet::swap::kMaxSlippageBps)
      return "Max slippage: 1 to " + std::to_string(zazu_wallet::swap::kMaxSlippageBps) + " BPS (50 = 0.50%)";
  }
  return std::nullopt;
}

void wizard_limits_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  auto& focused = st.limits_focus == 0 ? st.whitelist_input : st.slippage_input;
  // The two fields paste differently: slippage takes all of the text or none, while the whitelist
  // takes any printable text and is checked as a whole on Enter.
  if (st.limits_focus == 1) {
    if (wz_paste_checked(app, key, focused,
                         [&st](zazu_term::TextInput& in, char32_t c) { wz_type_digit(st, in, c, kSlippageRefusal); }))
      return;
  } else if (wz_paste_into(app, key, [&focused](char32_t c) { focused.insert(c); })) {
    return;
  }
  if (app::is(key, KeyCode::Tab) || app::is(key, KeyCode::Down)) {
    st.limits_focus = 1;
  } else if (app::is(key, KeyCode::Up)) {
    st.limits_focus = 0;
  } else if (app::is(key, KeyCode::Enter)) {
    if (auto refused = wz_limits_refusal(st)) {
      st.wizard_message = std::move(*refused);
      return;
    }
    st.wizard_message.reset();
    st.step = SlkCreateStep::Duration;
  } else if (st.limits_focus == 1 && wz_is_plain_char(key)) {
    // Only the slippage field filters what is typed. Whitelist text, Backspace and the other
    // editing keys go to the field's own handling below.
    wz_type_digit(st, focused, key.ch, kSlippageRefusal);
  } else {
    focused.handle(key);
  }
}

void wizard_duration_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  if (wz_paste_checked(app, key, st.duration_input,
                       [&st](zazu_term::TextInput& in, char32_t c) { wz_type_digit(st, in, c, kDurationRefusal); }))
    return;
  if (app::is(key, KeyCode::Enter)) {
    // Enter on an empty field stands for one hour, written into the field so that the summary and
    // the command read the same value.
    if (st.duration_input.value().empty()) st.duration_input.set_value("3600");
    if (!ui::checked_duration(st.duration_input.value())) {
      st.wizard_message = "Duration: whole seconds from 1 to " + std::to_string(ui::kMaxKeySeconds) + " (10 years)";
      return;
    }
    st.wizard_message.reset();
    // A fresh summary: read again from its top, its warnings not yet seen.
    st.summary_scroll = st.summary_seen = 0;
    st.step = SlkCreateStep::Confirm;
  } else if (wz_is_plain_char(key)) {
    wz_type_digit(st, st.duration_input, key.ch, kDurationRefusal);
  } else {
    st.duration_input.handle(key);
  }
}

// The summary scrolls; Enter creates the key only once every warning has
// been on screen.
void wizard_confirm_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  // The last position from which the summary still fills the screen: 40 rows with 15 visible give
  // 25.
  const std::size_t last_top = st.summary_rows > st.summary_visible ? st.summary_rows - st.summary_visible : 0;
  // One row less than is visible, so a row carries over from page to page: 14 for 15 visible rows,
  // and never below 1.
  const std::size_t page = std::max<std::size_t>(st.summary_visible, 2) - 1;
  // The summary or the screen may have changed size since the last key, so an old position is
  // brought into range before it is moved.
  st.summary_scroll = std::min(st.summary_scroll, last_top);
  if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (st.summary_scroll > 0) --st.summary_scroll;
  } else if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (st.summary_scroll < last_top) ++st.summary_scroll;
  } else if (app::is(key, KeyCode::PageUp)) {
    st.summary_scroll -= std::min(st.summary_scroll, page);
  } else if (app::is(key, KeyCode::PageDown)) {
    st.summary_scroll = std::min(last_top, st.summary_scroll + page);
  } else if (app::is(key, KeyCode::Home)) {
    st.summary_scroll = 0;
  } else if (app::is(key, KeyCode::End)) {
    st.summary_scroll = last_top;
  } else if (app::is(key, KeyCode::Enter) && ui::slk_summary_read(app)) {
    wz_start_creation(app);
  }
}

void wizard_unlock_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  // Adds one character to the password as UTF-8 bytes and zeroes the temporary string afterwards,
  // so this helper leaves no readable copy in it.
  auto append = [&st](char32_t c) {
    std::string utf8;
    zazu_base::append_utf8(utf8, c);
    st.unlock_password.append(utf8.data(), utf8.size());
    zazu_base::secure_zero(utf8.data(), utf8.size());
  };
  if (wz_paste_into(app, key, append)) return;
  if (app::is(key, KeyCode::Enter)) {
    wz_submit_unlock_password(app);
  } else if (app::is(key, KeyCode::Backspace)) {
    // One Backspace removes a whole character: bytes of the form 10xxxxxx go first, then the
    // leading byte. For "é", stored as C3 A9, A9 is removed by the loop and C3 by the line after
    // it. An empty password is left alone.
    auto& pw = st.unlock_password;
    while (!pw.empty() && (static_cast<unsigned char>(pw.back()) & 0xC0) == 0x80) pw.pop_back();
    if (!pw.empty()) pw.pop_back();
  } else if (key.code == KeyCode::Char && !(key.modifiers & zazu_term::kControl)) {
    // Only Ctrl is excluded here, so unlike in wz_is_plain_char a character typed with Alt becomes
    // part of the password.
    append(key.ch);
  }
}

// Esc: one step back (or out of the wizard on the first step).
void wizard_back(App& app) {
  auto& st = app.slk_state;
  st.wizard_message.reset();
  switch (st.step) {
    case SlkCreateStep::Name:
      // Leaving from the first step throws the entries away. Going back from a later step keeps
      // what was entered on the steps before it.
      reset_slk_create_state(app);
      st.view = SlkView::List;
      return;
    case SlkCreateStep::Scope: st.step = SlkCreateStep::Name; return;
    case SlkCreateStep::Permissions: st.step = SlkCreateStep::Scope; return;
    case SlkCreateStep::TokenScope:
      // The token step has views of its own, so Esc first goes from the budget to the picker and
      // from there to the list, and leaves the step only from the list.
      switch (st.token_scope_view) {
        case TokenScopeView::Main: st.step = SlkCreateStep::Permissions; return;
        case TokenScopeView::Picker:
          st.token_scope_view = TokenScopeView::Main;
          st.custom_token_active = false;
          st.custom_token_input.clear();
          return;
        case TokenScopeView::Budget:
          st.token_scope_view = TokenScopeView::Picker;
          // The limits typed for this token are dropped, since they are stored only on Enter.
          st.budget_max_input.clear();
          st.budget_total_input.clear();
          return;
      }
      return;
    case SlkCreateStep::Limits: st.step = SlkCreateStep::TokenScope; return;
    case SlkCreateStep::Duration: st.step = SlkCreateStep::Limits; return;
    case SlkCreateStep::Confirm: st.step = SlkCreateStep::Duration; return;
    case SlkCreateStep::UnlockWallets:
      // Returns to the summary with the queue dropped. Pressing Enter there goes through all the
      // unlocking again from the start.
      st.step = SlkCreateStep::Confirm;
      st.unlock_queue.clear();
      st.unlock_index = 0;
      st.unlock_password.wipe();
      return;
  }
}

}  // namespace

void handle_slk_create_key(App& app, const KeyEvent& key) {
  auto& st = app.slk_state;
  // While an unlock or the creation is on its way, the wizard waits for it.
  if (st.submitting) return;
  if (app::is(key, KeyCode::Escape)) {
    wizard_back(app);
    return;
  }
  switch (st.step) {
    case SlkCreateStep::Name: wizard_name_key(app, key); break;
    case SlkCreateStep::Scope: wizard_scope_key(app, key); break;
    case SlkCreateStep::Permissions: wizard_permissions_key(app, key); break;
    case SlkCreateStep::TokenScope: wizard_token_key(app, key); break;
    case SlkCreateStep::Limits: wizard_limits_key(app, key); break;
    case SlkCreateStep::Duration: wizard_duration_key(app, key); break;
    case SlkCreateStep::Confirm: wizard_confirm_key(app, key); break;
    case SlkCreateStep::UnlockWallets: wizard_unlock_key(app, key); break;
  }
}

}  // namespace zazu_tui::handlers
