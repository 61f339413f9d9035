// The Wallets screen's shared dialog helpers, the wallet list's keys, the
// details and settings view, receive, rename, delete and the export of a
// wallet's secrets.
#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"
#include "tui/handlers/wallet_dialogs.hpp"

namespace zazu_tui::handlers {

using app::Clock;
using app::WalletState;
using zazu_config::wallet::SolanaNetwork;

namespace wallet_screen_detail {

// Turns key presses on the wallet screens into changes of wallet_state and commands to the daemon.
// Each handler serves one view and moves on by setting ws.view; the helpers at the top find
// wallets, set the status line and move text to and from the clipboard. Opening functions such as
// start_seed_export and open_wallet_delete store the wallet's id in target_wallet, and the
// matching key handler acts on that id, not on the list selection. Answers arrive in callbacks,
// which carry ids and names by value and look the wallet up again where they need it. Closing a
// dialog clears its input and target.
bool is_nav_char(const KeyEvent& key, char32_t c) { return app::is_char(key, c); }

}  // namespace wallet_screen_detail


// ---------------------------------------------------------------- shared

const zazu_wallet::Wallet* selected_wallet(const App& app) {
  // Null when the selection is past the end, which includes an empty list (0 < 0 is false). The
  // pointer leads into ws.wallets, so it must not be kept across a change of that list.
  const auto& ws = app.wallet_state;
  return ws.selected < ws.wallets.size() ? &ws.wallets[ws.selected] : nullptr;
}

// Found by the id stored in the form, so moving the list selection does not switch the wallet
// being sent from.
const zazu_wallet::Wallet* transfer_wallet(const App& app) { return app.wallet_state.find(app.money.transfer.wallet_id); }

const zazu_wallet::Wallet* swap_wallet(const App& app) { return app.wallet_state.find(app.money.swap.wallet_id); }

void wallet_status(App& app, std::string text) { app.wallet_state.set_status(std::move(text)); }

void wallet_refusal(App& app, std::string text) { app.wallet_state.set_error_status(std::move(text)); }

void clear_wallet_status(App& app) {
  app.wallet_state.status_message.reset();
  app.wallet_state.status_since.reset();
}

// Returns a string of its own, so the caller may clear the field the text came from.
std::string trim_unicode(std::string_view text) { return std::string(zazu_base::trim_white_space(text)); }

std::string_view derivation_label(zazu_wallet::keygen::DerivationType t) {
  using D = zazu_wallet::keygen::DerivationType;
  switch (t) {
    case D::Bip44: return "BIP44 (Phantom, Backpack)";
    case D::SolanaCli: return "Solana CLI (solana-keygen)";
    case D::Legacy: return "Solana Legacy (3 levels)";
    case D::LedgerLive: return "Ledger Live (5 levels)";
  }
  // Reached just for a value outside the enumeration. The switch has no default, which lets a
  // compiler warn when an enumerator is added without a label.
  return "BIP44 (Phantom, Backpack)";
}

// Drops secrets, inputs and choices of the create, import and export dialogs and puts the choices
// back to password protection, BIP44 and account 0. It also clears the status line, so a message
// meant to be seen has to be set after this call.
void clear_wallet_temp_state(App& app) {
  auto& ws = app.wallet_state;
  ws.input.clear();
  ws.password.wipe();
  ws.password_confirm.wipe();
  ws.temp_seed_phrase.reset();  // the secret buffers wipe themselves when released
  ws.temp_private_key.reset();
  ws.temp_address.reset();
  ws.target_wallet.reset();
  ws.exported_seed_phrase.reset();
  ws.exported_private_key.reset();
  ws.secret_input.wipe();
  ws.derivation_candidates.clear();
  clear_wallet_status(app);
  ws.protection_choice = zazu_wallet::ProtectionLevel::Password;
  ws.temp_key_file_path.reset();
  ws.temp_wallet_name.reset();
  ws.temp_derivation = zazu_wallet::keygen::DerivationType::Bip44;
  ws.temp_account = 0;
}

// The view decides what is copied. Views without a case of their own, and a transfer with an empty
// recipient, fall through to the selected wallet's public address.
void handle_copy(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  switch (ws.view) {
    case WalletView::ShowSeed:
      // Without a seed phrase this view copies nothing; it does not fall back to the address,
      // which could be mistaken for the secret.
      if (!ws.exported_seed_phrase) {
        wallet_status(app, "Nothing to copy");
        return;
      }
      // The seed phrase is the one text here passed with the Secret::Yes mark.
      copy_to_clipboard(app, std::string(ws.exported_seed_phrase->view()), Secret::Yes);
      return;
    case WalletView::Details: {
      // Stays unset when no wallet is selected, or when row 0 or 1 is chosen and the network is
      // not known; both end in "Nothing to copy".
      std::optional<std::string> text;
      if (w) {
        switch (ws.details_row) {
          // What the rows show: the network and endpoint the daemon gave.
          case 0:
            if (const auto* n = ws.network_of(w->id)) text = std::string(zazu_config::wallet::to_text(n->cluster));
            break;
          case 1:
            if (const auto* n = ws.network_of(w->id)) text = n->rpc_url;
            break;
          case 2: text = std::to_string(w->auto_refresh_secs); break;
          // Row 3 is the protection row, which has no value worth pasting, so it gives the
          // address.
          default: text = w->public_address; break;
        }
      }
      if (!text || text->empty()) {
        wallet_status(app, "Nothing to copy");
        return;
      }
      copy_to_clipboard(app, *text);
      return;
    }
    case WalletView::Transfer:
      if (!app.money.transfer.recipient.value().empty()) {
        copy_to_clipboard(app, app.money.transfer.recipient.value());
        return;
      }
      // Leaves the switch, not the function, so the address is copied below.
      break;
    default: break;
  }
  if (!w) {
    wallet_status(app, "Nothing to copy");
    return;
  }
  copy_to_clipboard(app, w->public_address);
}

void paste_into(App& app, zazu_term::TextInput& field) {
  auto text = paste_from_clipboard(app);
  if (!text) return;
  field.insert_text(*text);
}

void paste_into(App& app, app::SecretField& field) {
  auto text = paste_from_clipboard(app);
  if (!text) return;
  // decode_utf8 moves pos forward, which is what ends this loop. Control characters are left out,
  // so a line break copied along with a password does not become part of it: "ab" followed by 0x0A
  // pushes just a and b.
  for (std::size_t pos = 0; pos < text->size();) {
    auto c = zazu_base::decode_utf8(*text, pos);
    if (c && *c >= 0x20 && *c != 0x7F) field.push(*c);
  }
  std::fill(text->begin(), text->end(), '\0');
}

// ---------------------------------------------------------------- list

void start_wallet_create(App& app, bool create) {
  auto& ws = app.wallet_state;
  // Create and import share these fields, so what an abandoned run left is dropped before either
  // begins.
  ws.temp_seed_phrase.reset();
  ws.temp_private_key.reset();
  ws.temp_address.reset();
  ws.temp_wallet_name.reset();
  ws.secret_input.wipe();
  ws.derivation_candidates.clear();
  // Both flows start on the same screen; this flag is what tells them apart afterwards.
  ws.create_mode = create;
  ws.chain_network_row = 0;
  ws.chain_choice = zazu_wallet::Network::Solana;
  ws.network_choice = SolanaNetwork::Devnet;
  ws.view = WalletView::SelectChainNetwork;
  clear_wallet_status(app);
  log_debug(app, create ? "Starting new wallet creation (temp state cleared)"
                        : "Starting wallet import (temp state cleared)");
}

// Pins the wallet by id for handle_enter_password_key, which sends the export for target_wallet
// and does not look at the selection.
void start_seed_export(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  ws.target_wallet = w->id;
  ws.password.wipe();
  ws.view = WalletView::EnterPassword;
  clear_wallet_status(app);
}

void start_wallet_rename(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  // The field starts with the present name, so a small correction need not retype it.
  ws.input = zazu_term::TextInput(w->name);
  ws.target_wallet = w->id;
  ws.view = WalletView::Rename;
  clear_wallet_status(app);
}

void open_wallet_details(App& app) {
  auto& ws = app.wallet_state;
  ws.view = WalletView::Details;
  ws.token_scroll = 0;
  // An unset selected_token means that the keys move over the settings rows; a set one means that
  // they move over the tokens.
  ws.selected_token.reset();
  ws.details_editing = false;
  ws.details_input.clear();
  if (const auto* w = selected_wallet(app)) {
    ws.target_wallet = w->id;
    // Tokens are fetched on opening just when no list is held for this wallet. A held list is
    // shown as it is until a refresh is asked for.
    if (!ws.token_lists.contains(w->id)) start_token_refresh(app, w->id);
  }
}

namespace wallet_screen_detail {

// The wanted state is worked out once and sent as a value, not as a request to flip. The callback
// writes that same value, so the record matches what was asked even if it changed in between.
void toggle_pin(App& app) {
  const auto* w = selected_wallet(app);
  if (!w) return;
  const std::string id = w->id;
  const bool pinned = !w->pinned;
  zazu_proto::cmd::WalletPin a;
  a.wallet_id = id;
  a.pinned = pinned;
  app::send_command(app, std::move(a), "Updating pin...", [id, pinned](App& app, app::Answer<zazu_proto::cmd::WalletPin> r) {
    if (!r) {
      wallet_refusal(app, "Failed to update pin: " + r.error().text());
      return;
    }
    // Searched by id, since positions may have shifted while the answer was awaited.
    for (auto& w : app.wallet_state.wallets) {
      if (w.id == id) {
        w.pinned = pinned;
        break;
      }
    }
    rebuild_sidebar_state(app);
    wallet_status(app, std::string("Wallet ") + (pinned ? "pinned" : "unpinned"));
  });
}

}  // namespace wallet_screen_detail

// A key first moves the selection and is then compared with the bound actions, so an action on a
// navigation key works on the row just reached. The order of the tests decides which action wins
// when two share a key.
void handle_wallet_list_key(App& app, const KeyEvent& key) {
  using namespace wallet_screen_detail;
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  const std::size_t n = ws.wallets.size();
  // Navigation first; an action bound to the same key still follows.
  if (app::is(key, KeyCode::Up) || is_nav_char(key, U'k')) {
    if (ws.selected > 0) --ws.selected;
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::Down) || is_nav_char(key, U'j')) {
    // selected is unsigned and n may be 0, so the test adds to selected; n - 1 on an empty list
    // would wrap to a huge number.
    if (n > 0 && ws.selected + 1 < n) ++ws.selected;
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::Home) || is_nav_char(key, U'g')) {
    ws.selected = 0;
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::End) || is_nav_char(key, U'G')) {
    if (n > 0) ws.selected = n - 1;
    clear_wallet_status(app);
  }
  const auto& kb = app.config.keybindings;
  // Taken after the navigation above. The refresh and history branches index the list directly and
  // need it.
  const bool valid = ws.selected < n;
  auto hit = [&](const zazu_config::KeyCombo& c) { return app::matches(c, key); };
  if (hit(kb.wallet_create)) return start_wallet_create(app, true);
  if (hit(kb.wallet_import)) return start_wallet_create(app, false);
  if (hit(kb.wallet_delete) && n > 0) return open_wallet_delete(app);
  if (hit(kb.wallet_show_seed) && n > 0) return start_seed_export(app);
  if (hit(kb.wallet_receive) && n > 0) {
    ws.view = WalletView::Receive;
    return;
  }
  if (hit(kb.wallet_transfer) && n > 0) return open_transfer(app);
  if (hit(kb.wallet_swap) && n > 0) return open_swap(app);
  if (hit(kb.wallet_refresh_balance) && n > 0) {
    if (!valid) return;
    wallet_status(app, "Refreshing balance...");
    start_balance_refresh(app, ws.wallets[ws.selected].id, BalanceRead::Asked);
    return;
  }
  if (hit(kb.wallet_airdrop) && n > 0) return open_airdrop(app);
  if (hit(kb.clipboard_copy)) return handle_copy(app);
  if (hit(kb.wallet_rename) && n > 0) return start_wallet_rename(app);
  // No test for an empty list is needed, because toggle_pin returns when nothing is selected.
  if (hit(kb.wallet_pin)) return toggle_pin(app);
  if (hit(kb.wallet_history) && n > 0) {
    if (!valid) return;
    const auto& w = ws.wallets[ws.selected];
    ws.history_wallet_id = w.id;
    ws.history_selected = 0;
    // Emptied before the fetch, so rows of the wallet viewed before are not shown under this one.
    ws.history_rows.clear();
    ws.view = WalletView::History;
    start_history_fetch(app, w.id);
    return;
  }
  // Tested last, so an action bound to Enter takes precedence over opening the details.
  if (app::is(key, KeyCode::Enter) && n > 0) open_wallet_details(app);
}

// ---------------------------------------------------------------- details

namespace wallet_screen_detail {

// Null means that no list is held for the wallet; a list that was loaded and has no tokens gives a
// pointer to an empty vector. The pointer leads into token_lists and holds until that entry is
// erased.
const std::vector<zazu_wallet::TokenBalance>* cached_tokens(const App& app, const zazu_wallet::Wallet* w) {
  if (!w) return nullptr;
  auto it = app.wallet_state.token_lists.find(w->id);
  return it == app.wallet_state.token_lists.end() ? nullptr : &it->second;
}

// The command carries these settings together, so callers start from the wallet's present values
// and alter one. Whatever they leave alone is sent back unchanged.
zazu_proto::cmd::WalletUpdateSettings settings_of(const zazu_wallet::Wallet& w) {
  zazu_proto::cmd::WalletUpdateSettings a;
  a.wallet_id = w.id;
  a.cluster = w.custom_cluster;
  a.custom_rpc_url = w.custom_rpc_url;
  a.auto_refresh_secs = w.auto_refresh_secs;
  return a;
}

// Takes the step from the network the daemon reports, not from the wallet's own custom_cluster, so
// the user moves on from what the screen shows. While that network is unknown there is no starting
// point and nothing is sent.
void cycle_wallet_cluster(App& app) {
  const auto* w = selected_wallet(app);
  if (!w) return;
  // From the network shown (the daemon's), to the next in the cycle.
  const auto* n = app.wallet_state.network_of(w->id);
  if (!n) return wallet_status(app, std::string("The wallet's ") + std::string(kNetworkNotKnown));
  const SolanaNetwork cycle[] = {SolanaNetwork::Devnet, SolanaNetwork::Testnet, SolanaNetwork::Mainnet,
                                 SolanaNetwork::Custom};
  // The search stops at the last entry even without a match. Testnet gives at = 1 and so Mainnet
  // next; Custom gives at = 3, and (3 + 1) % 4 = 0 leads back to Devnet.
  std::size_t at = 0;
  while (at + 1 < std::size(cycle) && cycle[at] != n->cluster) ++at;
  const std::string next(zazu_config::wallet::to_text(cycle[(at + 1) % std::size(cycle)]));
  auto a = settings_of(*w);
  a.cluster = next;
  // A custom URL goes along just with the custom cluster; for a named one it is removed from the
  // wallet's settings.
  if (next != "custom") a.custom_rpc_url.reset();
  dialog_command(app, std::move(a), "Saving network...", [next](App& app, app::Answer<zazu_proto::cmd::WalletUpdateSettings> r) {
    if (!r) {
      app.wallet_state.set_error_status("Failed to save: " + r.error().text());
      log_system_error(app, LogAction::Error, "Failed to update wallet cluster: " + r.error().text());
      return;
    }
    refresh_wallets(app);
    std::string upper = next;
    for (char& c : upper) c = zazu_base::ascii_upper(c);
    wallet_status(app, "Network: " + upper);
    log(app, "Wallet network changed to: " + upper);
  });
}

// Reads "+30", "30": digits only after an optional plus, no overflow.
std::optional<std::uint64_t> read_seconds(std::string_view text) {
  // One plus is taken off by hand because from_chars does not accept it. "+" alone leaves nothing
  // and is refused, and so is "++5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both tests are needed: "30s" parses as 30 but stops before the s, and 18446744073709551616 is
  // one more than 64 bits hold and sets ec. A minus sign is refused too, since v is unsigned.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Rows 1 and 2 are the ones with editable text; for another row nothing is sent. The edit field
// stays open until the daemon accepts the value, so after a failure the text is still there to
// correct.
void save_details_setting(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  auto a = settings_of(*w);
  const std::string text = trim_unicode(ws.details_input.value());
  if (ws.details_row == 1) {
    // An empty field removes the custom URL instead of storing an empty one.
    a.custom_rpc_url = text.empty() ? std::nullopt : std::optional<std::string>(text);
  } else if (ws.details_row == 2) {
    auto secs = read_seconds(text);
    if (!secs) {
      wallet_refusal(app, "Invalid number. Enter seconds (0 to disable)");
      return;
    }
    a.auto_refresh_secs = *secs;
  } else {
    return;
  }
  dialog_command(app, std::move(a), "Saving setting...", [](App& app, app::Answer<zazu_proto::cmd::WalletUpdateSettings> r) {
    auto& ws = app.wallet_state;
    if (!r) {
      ws.set_error_status("Failed to save: " + r.error().text());
      log_system_error(app, LogAction::Error, "Failed to update wallet settings: " + r.error().text());
      return;
    }
    refresh_wallets(app);
    ws.details_editing = false;
    ws.details_input.clear();
    wallet_status(app, "Setting saved");
    log(app, "Wallet settings updated");
  });
}

// Called for rows 1 and 2. The RPC row opens just when the daemon reports the custom cluster; an
// unknown network is refused as well. details_editing is set last, so a refusal leaves the view in
// normal mode.
void start_details_edit(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  if (ws.details_row == 1) {
    if (const auto* n = ws.network_of(w->id); !n || n->cluster != zazu_config::SolanaNetwork::Custom) {
      wallet_refusal(app, "RPC is auto-set for this cluster. Select CUSTOM to edit.");
      return;
    }
    // Filled from the wallet's own stored URL, not from the rpc_url the daemon reports.
    ws.details_input = zazu_term::TextInput(w->custom_rpc_url.value_or(""));
  } else {
    ws.details_input = zazu_term::TextInput(std::to_string(w->auto_refresh_secs));
  }
  ws.details_editing = true;
}

}  // namespace wallet_screen_detail

// Works in three modes: editing a setting, moving over the tokens, and moving over the settings
// rows. Editing is handled first and returns in each branch, so letters that are bound to actions
// can be typed into the field.
void handle_details_key(App& app, const KeyEvent& key) {
  using namespace wallet_screen_detail;
  auto& ws = app.wallet_state;
  const auto& kb = app.config.keybindings;
  if (ws.details_editing) {
    // Tested before the field gets the key, which would otherwise receive it as ordinary input.
    if (app::matches(kb.clipboard_paste, key)) return paste_into(app, ws.details_input);
    if (!app::combo_of(key)) return;
    if (app::is(key, KeyCode::Enter)) return save_details_setting(app);
    if (app::is(key, KeyCode::Escape)) {
      ws.details_editing = false;
      ws.details_input.clear();
      clear_wallet_status(app);
      return;
    }
    ws.details_input.handle(key);
    return;
  }
  if (!app::combo_of(key)) return;
  if (app::matches(kb.clipboard_copy, key)) return handle_copy(app);
  const auto* w = selected_wallet(app);
  const auto* tokens = cached_tokens(app, w);
  // A list not yet loaded counts as empty here, so the token moves below have nothing to step to.
  const std::size_t count = tokens ? tokens->size() : 0;
  const bool on_tokens = ws.selected_token.has_value();
  if (app::is(key, KeyCode::Up) || is_nav_char(key, U'k')) {
    if (on_tokens) {
      const std::size_t old = *ws.selected_token;
      if (old > 0) {
        ws.selected_token = old - 1;
        // Scrolls when the selection was on the first shown row or above it. With token_scroll 1,
        // going up from token 1 gives token 0 and scroll 0; going up from token 2 leaves the
        // scroll alone.
        if (ws.token_scroll >= old && ws.token_scroll > 0) --ws.token_scroll;
      }
    } else if (ws.details_row > 0) {
      --ws.details_row;
    }
    return;
  }
  if (app::is(key, KeyCode::Down) || is_nav_char(key, U'j')) {
    if (on_tokens) {
      const std::size_t old = *ws.selected_token;
      if (old + 1 < count) {
        ws.selected_token = old + 1;
        // The list is treated as five rows high. With token_scroll 0, going down from token 4
        // selects token 5 and scrolls to 1, so rows 1 to 5 are shown.
        if (old >= ws.token_scroll + 4) ++ws.token_scroll;
      }
    } else if (ws.details_row < 3) {
      // Rows run from 0 to 3: network, RPC endpoint, refresh interval, protection.
      ++ws.details_row;
    }
    return;
  }
  if (app::is(key, KeyCode::Home) || is_nav_char(key, U'g')) {
    if (on_tokens) {
      ws.selected_token = 0;
      ws.token_scroll = 0;
    } else {
      ws.details_row = 0;
    }
    return;
  }
  if (app::is(key, KeyCode::End) || is_nav_char(key, U'G')) {
    if (on_tokens) {
      if (count > 0) {
        ws.selected_token = count - 1;
        // Puts the last token on the fifth row: 8 tokens give selection 7 and scroll 3. Short
        // lists take 0, because count - 5 would wrap below zero.
        ws.token_scroll = count < 5 ? 0 : count - 5;
      }
    } else {
      ws.details_row = 3;
    }
    return;
  }
  if (app::is(key, KeyCode::Tab)) {
    // Without tokens the focus stays on the settings rows.
    if (count == 0) return;
    if (on_tokens) ws.selected_token.reset();
    else ws.selected_token = 0;
    return;
  }
  if (app::is(key, KeyCode::Enter)) {
    if (on_tokens) {
      ws.view = WalletView::TokenDetails;
      return;
    }
    if (!w) return;
    switch (ws.details_row) {
      case 0: cycle_wallet_cluster(app); break;
      case 1:
      case 2: start_details_edit(app); break;
      default: start_protection_change(app); break;
    }
    return;
  }
  // Leaves in two steps: from the tokens back to the settings rows, and from there to the list.
  if (app::is(key, KeyCode::Escape)) {
    if (on_tokens) {
      ws.selected_token.reset();
      return;
    }
    // Reset here because open_wallet_details does not touch the row, so the next opening starts at
    // the network.
    ws.details_row = 0;
    ws.details_editing = false;
    ws.details_input.clear();
    ws.target_wallet.reset();
    ws.view = WalletView::List;
    return;
  }
  // Unlike in the wallet list, the navigation keys above have already returned, so an action bound
  // to one of them is not reached in this view.
  if (app::matches(kb.wallet_receive, key)) {
    ws.view = WalletView::Receive;
  } else if (app::matches(kb.wallet_refresh_balance, key)) {
    if (!w) return;
    wallet_status(app, "Refreshing balance...");
    start_balance_refresh(app, w->id, BalanceRead::Asked);
  } else if (app::matches(kb.wallet_transfer, key)) {
    // With a token selected, the same key starts a transfer of that token instead of the general
    // one.
    if (on_tokens) begin_token_transfer(app);
    else open_transfer(app);
  } else if (app::matches(kb.wallet_airdrop, key)) {
    open_airdrop(app);
  } else if (app::matches(kb.wallet_swap, key)) {
    open_swap(app);
  } else if (app::matches(kb.wallet_toggle_tokens, key)) {
    if (!w) return;
    wallet_status(app, "Loading token accounts...");
    // Fetches again even when a list is held, which opening the details does not do.
    start_token_refresh(app, w->id);
  } else if (app::matches(kb.wallet_close_empty, key)) {
    open_close_empty_tokens(app);
  }
}

// ---------------------------------------------------------------- receive

void handle_receive_key(App& app, const KeyEvent& key) {
  if (!app::combo_of(key)) return;
  if (app::matches(app.config.keybindings.clipboard_copy, key)) return handle_copy(app);
  // Goes to the list even when this view was opened from the details.
  if (app::is(key, KeyCode::Enter) || app::is(key, KeyCode::Escape)) app.wallet_state.view = WalletView::List;
}

// ---------------------------------------------------------------- rename and delete

namespace wallet_screen_detail {

// Shared by cancel, success and the case of no target. It leaves the status line alone, so the
// message set just before it on success remains visible.
void close_rename(App& app) {
  auto& ws = app.wallet_state;
  ws.view = WalletView::List;
  ws.input.clear();
  ws.target_wallet.reset();
}

}  // namespace wallet_screen_detail

void handle_rename_key(App& app, const KeyEvent& key) {
  using namespace wallet_screen_detail;
  auto& ws = app.wallet_state;
  if (app::matches(app.config.keybindings.clipboard_paste, key)) return paste_into(app, ws.input);
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape)) return close_rename(app);
  if (!app::is(key, KeyCode::Enter)) {
    ws.input.handle(key);
    return;
  }
  const std::string name = trim_unicode(ws.input.value());
  if (name.empty()) {
    wallet_refusal(app, "Name cannot be empty");
    return;
  }
  for (const auto& w : ws.wallets) {
    // The wallet being renamed is skipped, so confirming its present name is not refused as a
    // duplicate. The comparison is exact: "Main" and "main" count as different names.
    if (w.name == name && (!ws.target_wallet || w.id != *ws.target_wallet)) {
      wallet_refusal(app, "Wallet with this name already exists");
      return;
    }
  }
  if (!ws.target_wallet) return close_rename(app);
  // Copied, since close_rename resets target_wallet and the callback needs the id later.
  const std::string id = *ws.target_wallet;
  zazu_proto::cmd::WalletRename a;
  a.wallet_id = id;
  a.new_name = name;
  dialog_command(app, std::move(a), "Renaming wallet...", [id, name](App& app, app::Answer<zazu_proto::cmd::WalletRename> r) {
    if (!r) {
      wallet_refusal(app, "Failed to rename wallet: " + r.error().text());
      log_error(app, "Rename wallet error: " + r.error().text());
      return;
    }
    // The new name is written into the list held here, without reading the list again. If the
    // wallet is no longer in it, nothing is changed.
    for (auto& w : app.wallet_state.wallets) {
      if (w.id == id) {
        w.name = name;
        break;
      }
    }
    log(app, "Wallet renamed to: " + name);
    wallet_status(app, "Wallet renamed to: " + name);
    rebuild_sidebar_state(app);
    close_rename(app);
  });
}

void open_wallet_delete(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  ws.target_wallet = w->id;
  ws.input.clear();
  clear_wallet_status(app);
  ws.view = WalletView::DeleteConfirm;
  // delete_needs_name asks for the typed name as long as the balance is unknown, so it is read now
  // unless a read is already running. The token list is not fetched here; if none is held, the
  // name stays required.
  if (!ws.balance_read(w->id) && !ws.balance_in_flight.contains(w->id)) start_balance_refresh(app, w->id, BalanceRead::Quiet);
}

// Whatever is unknown counts as holding funds. A read balance of 0 with a held token list of
// amounts 0 and 0 needs no name, and neither does an empty list; the same balance with no list
// held does.
bool delete_needs_name(const App& app, const zazu_wallet::Wallet& w) {
  const auto& ws = app.wallet_state;
  if (!ws.balance_read(w.id) || w.balance != 0) return true;
  const auto it = ws.token_lists.find(w.id);
  if (it == ws.token_lists.end()) return true;
  return std::any_of(it->second.begin(), it->second.end(), [](const auto& t) { return t.amount != 0; });
}

void handle_wallet_delete_confirm_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  const auto& kb = app.config.keybindings;
  if (app::matches(kb.clipboard_paste, key)) return paste_into(app, ws.input);
  if (!app::combo_of(key)) return;
  const auto* w = ws.target_wallet ? ws.find(*ws.target_wallet) : nullptr;
  // Worked out again at each key, because a balance or token list that arrives while the dialog is
  // open can change the answer.
  const bool typed = w && delete_needs_name(app, *w);
  const auto close = [&ws] {
    ws.view = WalletView::List;
    ws.input.clear();
    ws.target_wallet.reset();
  };
  // The deny and quit keys close the dialog just when no name is asked for; otherwise they may be
  // letters of the name. Escape works in both cases.
  if (app::is(key, KeyCode::Escape) || (!typed && (app::matches(kb.deny, key) || app::matches(kb.quit, key))))
    return close();
  if (typed && !app::is(key, KeyCode::Enter)) {
    ws.input.handle(key);
    return;
  }
  if (app::is(key, KeyCode::Enter) || (!typed && app::matches(kb.approve, key))) {
    // The target can have left the list in the meantime; then there is nothing to delete and the
    // dialog closes without a command.
    if (!w) return close();
    // The input is trimmed and must then equal the name exactly, including upper and lower case.
    if (typed && trim_unicode(ws.input.value()) != w->name) {
      wallet_refusal(app, "The name does not match: the wallet was not deleted");
      return;
    }
    // The log needs these after the wallet has gone from the list, so the callback carries its own
    // copies.
    const std::string id = w->id, name = w->name, address = w->public_address;
    ws.input.clear();
    zazu_proto::cmd::WalletDelete a;
    a.wallet_id = id;
    dialog_command(app, std::move(a), "Deleting wallet...", [id, name, address](App& app, app::Answer<zazu_proto::cmd::WalletDelete> r) {
      auto& ws = app.wallet_state;
      if (!r) {
        log_wallet_error(app, LogAction::Delete, id, name, address, "Failed to delete wallet: " + r.error().text());
        ws.set_error_status("Delete failed: " + r.error().text());
      } else {
        log_wallet(app, LogAction::Delete, id, name, address, "Deleted wallet: " + name);
        ws.set_status("Deleted wallet: " + name);
        // Dropped so that no tokens stay cached under an id that no longer exists.
        ws.token_lists.erase(id);
      }
      // The list is read again either way; the selection stays in range.
      ws.view = WalletView::List;
      app::send_command(app, zazu_proto::cmd::WalletList{}, std::string(),
                        [](App& app, app::Answer<zazu_proto::cmd::WalletList> r) {
        apply_wallet_list(app, std::move(r));
        auto& ws = app.wallet_state;
        if (ws.selected != 0 && ws.selected >= ws.wallets.size()) ws.selected = ws.wallets.size() - 1;
      });
    });
  }
}

// ---------------------------------------------------------------- export of secrets

void handle_enter_password_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (key.code == KeyCode::Char) {
    ws.password.push(key.ch);
    return;
  }
  if (app::is(key, KeyCode::Backspace)) {
    ws.password.pop();
    return;
  }
  if (app::is(key, KeyCode::Escape)) {
    ws.password.wipe();
    // The target goes with the password, so no wallet stays marked for export after a cancel.
    ws.target_wallet.reset();
    ws.view = WalletView::List;
    return;
  }
  if (!app::is(key, KeyCode::Enter)) return;
  if (!ws.target_wallet) {
    wallet_refusal(app, "No wallet selected");
    return;
  }
  zazu_proto::cmd::WalletExportSeed a;
  a.wallet_id = *ws.target_wallet;
  a.password = std::string(ws.password.view());
  // Wiped before the answer is known, so after a wrong password typing starts from an empty field.
  ws.password.wipe();
  dialog_command(app, std::move(a), "Decrypting...", [](App& app, app::Answer<zazu_proto::cmd::WalletExportSeed> r) {
    auto& ws = app.wallet_state;
    if (!r) {
      const std::string& t = r.error().text();
      // The kind of failure is read from the wording of the error text. A match is shown as a
      // wrong password and not logged; other errors are shown in full and logged.
      if (t.find("password") != std::string::npos || t.find("decrypt") != std::string::npos) {
        wallet_refusal(app, "Wrong password");
      } else {
        wallet_refusal(app, "Export failed: " + t);
        log_error(app, "Export seed error: " + t);
      }
      return;
    }
    // The old value is released first, so that its buffer wipes itself before the new one takes
    // its place.
    ws.exported_private_key.reset();
    ws.exported_private_key = std::move(r->private_key);
    ws.exported_seed_phrase.reset();
    ws.exported_seed_phrase = std::move(r->seed_phrase);
    ws.view = WalletView::ShowSeed;
    clear_wallet_status(app);
  });
  // The command now holds the only copy of the password; it goes with it.
}

void handle_show_seed_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (app::matches(app.config.keybindings.clipboard_copy, key)) return handle_copy(app);
  if (app::is(key, KeyCode::Enter) || app::is(key, KeyCode::Escape)) {
    // Both secrets are released on leaving, so seeing them again takes a new export with the
    // password.
    ws.exported_seed_phrase.reset();
    ws.exported_private_key.reset();
    ws.target_wallet.reset();
    ws.view = WalletView::List;
  }
}

}  // namespace zazu_tui::handlers
