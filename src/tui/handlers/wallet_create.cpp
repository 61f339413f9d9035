// Creating a wallet: chain and network, name, protection (a password or a
// key file), and storing it through the daemon (an imported wallet ends the
// same way). Key generation happens here; the daemon encrypts and stores.
#include <algorithm>

#include "solana/base58.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/wallet_dialogs.hpp"

namespace zazu_tui::handlers {

using zazu_base::SecretString;
using zazu_config::wallet::SolanaNetwork;
using zazu_wallet::ProtectionLevel;
using zazu_wallet::keygen::DerivationType;
using zazu_wallet::keygen::GeneratedWallet;

// Sets the whole pending wallet at once: phrase, key, address, derivation and account.
// store_wallet later sends the phrase together with the derivation and account held here, so the
// five must come from the same wallet; updating one alone would describe keys that do not match
// the address.
void take_pending(App& app, const GeneratedWallet& w, DerivationType type, std::uint32_t account) {
  auto& ws = app.wallet_state;
  ws.temp_seed_phrase.reset();
  ws.temp_seed_phrase = w.seed_phrase;
  ws.temp_private_key.reset();
  ws.temp_private_key = zazu_base::SecretBytes(w.private_key.data(), w.private_key.data() + w.private_key.size());
  ws.temp_address = std::string(w.public_address.view());
  ws.temp_derivation = type;
  ws.temp_account = account;
}

namespace wallet_create_detail {

// The names the daemon is sent in WalletImport. The switch has no default, so a new enumerator can
// draw a compiler warning here instead of passing silently as another derivation.
std::string_view derivation_wire(DerivationType t) {
  switch (t) {
    case DerivationType::Bip44: return "bip44";
    case DerivationType::SolanaCli: return "solana_cli";
    case DerivationType::Legacy: return "legacy";
    case DerivationType::LedgerLive: return "ledger_live";
  }
  // Reached only by a value outside the enumerators.
  return "bip44";
}

// ---- finalisation

void finish_created(App& app, const std::string& name, std::string_view suffix) {
  // `name` must not refer into the wallet state, which is cleared on the next line; the callers
  // pass the copy their answer handler holds. refresh_wallets only sends the list command, so the
  // List view can open before the new wallet is in it.
  log(app, "Created wallet: " + name + std::string(suffix));
  clear_wallet_temp_state(app);
  refresh_wallets(app);
  app.wallet_state.view = WalletView::List;
  wallet_status(app, "Wallet created!");
}

// Stores the pending wallet by up to three commands, each sent from the answer to the one before:
// WalletImport gives the id, WalletUpdateSettings sets the cluster under that id, and
// WalletChangeProtection follows for a key file alone. `password` is the typed password, the key
// file's contents, or nothing for cleartext.
void store_wallet(App& app, std::optional<SecretString> password) {
  auto& ws = app.wallet_state;
  const std::string name = ws.temp_wallet_name ? *ws.temp_wallet_name : trim_unicode(ws.input.value());
  const ProtectionLevel level = ws.protection_choice;
  // The same keys twice: said with the wallet's name, nothing sent (the
  // store would refuse the address with its own text).
  if (ws.temp_address) {
    for (const auto& w : ws.wallets) {
      if (w.public_address == *ws.temp_address) {
        wallet_refusal(app, "This wallet is already imported as '" + w.name + "' (" + w.short_address() + ")");
        return;
      }
    }
  }
  zazu_proto::cmd::WalletImport a;
  a.name = name;
  // The phrase wins when both are pending, as after generating a wallet, and the private key is
  // then not sent. An empty phrase counts as none, so a wallet held only as a key takes the second
  // branch.
  if (ws.temp_seed_phrase && !ws.temp_seed_phrase->empty()) {
    a.seed_phrase = std::string(ws.temp_seed_phrase->view());
    // Bip44 with account 0 is left unsaid. Anything else sends both fields: Bip44 with account 2
    // goes as "bip44" and 2, and Legacy with account 0 as "legacy" and 0.
    if (ws.temp_derivation != DerivationType::Bip44 || ws.temp_account != 0) {
      a.derivation = std::string(derivation_wire(ws.temp_derivation));
      a.account = ws.temp_account;
    }
  } else if (ws.temp_private_key) {
    // Exactly 32 bytes are read from the start of the key, so the pending buffer must hold at
    // least that many.
    a.private_key = zazu_solana::base58_encode(std::span<const std::uint8_t>(ws.temp_private_key->data(), 32));
  }
  // The protection level is not part of this command: a missing password is what a cleartext
  // wallet looks like here, and an empty one is treated the same way.
  if (password && !password->empty()) a.password = std::string(password->view());
  // `network` is the chain. The cluster picked on the row below it (Devnet, Mainnet and so on) is
  // kept as text for the settings command.
  a.network = std::string(zazu_wallet::debug_name(ws.chain_choice));
  const std::string cluster(zazu_config::wallet::to_text(ws.network_choice));
  const std::optional<std::string> key_path = level == ProtectionLevel::KeyFile ? ws.temp_key_file_path : std::nullopt;
  // What the answers need is copied now, because the dialog's state may have changed or been
  // cleared by the time they arrive. The secret sits behind a shared pointer, so the nested
  // handlers share one copy, which lives until the last of them is gone.
  auto key_text = std::make_shared<SecretString>(password ? *password : SecretString());
  dialog_command(app, std::move(a), "Saving wallet...", [name, cluster, level, key_path, key_text](App& app, app::Answer<zazu_proto::cmd::WalletImport> r) {
    // The pending keys are not cleared on this path, since nothing has been confirmed as stored
    // and they may be the only copy.
    if (!r) {
      wallet_refusal(app, "Failed to save wallet: " + r.error().text());
      log_error(app, "Failed to create wallet: " + r.error().text());
      return;
    }
    const std::string id = std::move(r->id);
    // The view may be carried into the later handlers because it points at string literals; a view
    // of a string built here would dangle by then.
    const std::string_view suffix = level == ProtectionLevel::Cleartext ? " (cleartext)"
                                    : level == ProtectionLevel::KeyFile ? " (keyfile)" : "";
    if (id.empty()) return finish_created(app, name, suffix);
    zazu_proto::cmd::WalletUpdateSettings s;
    s.wallet_id = id;
    s.cluster = cluster;
    // Zero keeps the wallet out of due_balance_refreshes, so its balance is not read on a timer.
    // apply_wallet_list still reads it once when the wallet is first listed.
    s.auto_refresh_secs = 0;
    dialog_command(app, std::move(s), "Saving wallet...", [name, id, level, key_path, key_text, suffix](App& app, app::Answer<zazu_proto::cmd::WalletUpdateSettings>) {
      if (level != ProtectionLevel::KeyFile) return finish_created(app, name, suffix);
      // The wallet was stored under the key file's contents; record that
      // they come from a key file, and where it is.
      zazu_proto::cmd::WalletChangeProtection c;
      c.wallet_id = id;
      // Old and new are the same text, so what opens the wallet stays as it was and only the
      // recorded level and path change.
      c.old_password = std::string(key_text->view());
      c.new_password = std::string(key_text->view());
      c.protection_level = "keyfile";
      c.key_file_path = key_path;
      dialog_command(app, std::move(c), "Saving wallet...", [name, suffix](App& app, app::Answer<zazu_proto::cmd::WalletChangeProtection> r) {
        if (!r) {
          // The wallet exists (opened by the key file's contents) but is
          // recorded as password-protected: say so, and leave the dialog.
          const std::string text = "Wallet saved, but its key-file protection was not recorded: " + r.error().text();
          log_error(app, "Failed to record key-file protection for wallet " + name + ": " + r.error().text());
          clear_wallet_temp_state(app);
          refresh_wallets(app);
          app.wallet_state.view = WalletView::List;
          app.wallet_state.set_error_status(text);
          return;
        }
        finish_created(app, name, suffix);
      });
    });
  });
}

// Turns protection_choice into the password store_wallet takes, so the choice, and the password or
// path that goes with it, must be set before the call. The cleartext key, the confirmed password
// and the accepted key file all end here.
void finalize_wallet_creation(App& app) {
  auto& ws = app.wallet_state;
  if (!ws.temp_seed_phrase && !ws.temp_private_key) {
    wallet_refusal(app, "No seed phrase available");
    return;
  }
  switch (ws.protection_choice) {
    case ProtectionLevel::Cleartext: store_wallet(app, std::nullopt); return;
    case ProtectionLevel::Password: store_wallet(app, SecretString(ws.password.view())); return;
    case ProtectionLevel::KeyFile:
      // The contents are read from the path again, because the entry screen checks the file but
      // keeps only its path in the state.
      read_key_file(app, ws.temp_key_file_path.value_or(""), [](App& app, std::expected<SecretString, std::string> r) {
        if (!r) {
          wallet_refusal(app, "Failed to read key file: " + r.error());
          return;
        }
        store_wallet(app, std::move(*r));
      });
      return;
  }
}

}  // namespace wallet_create_detail

using namespace wallet_create_detail;

// ---------------------------------------------------------------- chain and network

void handle_select_chain_network_key(App& app, const KeyEvent& key) {
  // Row 0 is the chain and row 1 the network. Moving stops at either end instead of wrapping
  // round.
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  const bool down = app::is(key, KeyCode::Down) || (is_plain_char(key) && key.ch == U'j');
  const bool up = app::is(key, KeyCode::Up) || (is_plain_char(key) && key.ch == U'k');
  const bool right = app::is(key, KeyCode::Right) || (is_plain_char(key) && key.ch == U'l');
  const bool left = app::is(key, KeyCode::Left) || (is_plain_char(key) && key.ch == U'h');
  if (down) {
    if (ws.chain_network_row == 0) ws.chain_network_row = 1;
  } else if (up) {
    if (ws.chain_network_row == 1) ws.chain_network_row = 0;
  } else if (right || left) {
    if (ws.chain_network_row == 0) {
      ws.chain_choice = zazu_wallet::Network::Solana;
      wallet_refusal(app, "Only Solana supported for now");
      return;
    }
    using N = SolanaNetwork;
    // Right goes Devnet, Testnet, Mainnet and back to Devnet; left goes the other way round.
    // Custom is outside the ring: either key leaves it for Devnet, and no key here leads back to
    // it.
    switch (ws.network_choice) {
      case N::Devnet: ws.network_choice = right ? N::Testnet : N::Mainnet; break;
      case N::Testnet: ws.network_choice = right ? N::Mainnet : N::Devnet; break;
      case N::Mainnet: ws.network_choice = right ? N::Devnet : N::Testnet; break;
      case N::Custom: ws.network_choice = N::Devnet; break;
    }
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::Enter)) {
    // Creating and importing share this screen. Creating goes straight to the name and notes this
    // view for its Escape; importing has to collect the keys first.
    if (ws.create_mode) {
      ws.view = WalletView::Create;
      ws.create_return_view = WalletView::SelectChainNetwork;
      ws.input.clear();
    } else {
      ws.view = WalletView::Import;
    }
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::Escape)) {
    clear_wallet_temp_state(app);
    ws.view = WalletView::List;
  }
}

// ---------------------------------------------------------------- name

void handle_create_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (app::matches(app.config.keybindings.clipboard_paste, key)) return paste_into(app, ws.input);
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape)) {
    // Escape goes to whichever view opened the name step, and the note is dropped so that it
    // cannot steer a later visit.
    ws.view = ws.create_return_view.value_or(WalletView::SelectChainNetwork);
    ws.create_return_view.reset();
    ws.input.clear();
    clear_wallet_status(app);
    return;
  }
  if (!app::is(key, KeyCode::Enter)) {
    ws.input.handle(key);
    return;
  }
  const std::string name = trim_unicode(ws.input.value());
  if (name.empty()) return wallet_refusal(app, "Name cannot be empty");
  // The match is exact after trimming, so "Main" and "main" count as two names.
  for (const auto& w : ws.wallets)
    if (w.name == name) return wallet_refusal(app, "Wallet with this name already exists");
  // A pending key is kept, not replaced. It comes from an import, or from an earlier Enter here
  // when the user pressed Escape on the protection screen and came back: then only the name
  // changes and the address stays.
  if (ws.temp_private_key) {
    log_debug(app, "Import flow: using existing temp_private_key, address=" + ws.temp_address.value_or("unknown"));
  } else {
    log_debug(app, "Create flow: generating new wallet");
    auto w = zazu_wallet::keygen::generate_wallet(ws.chain_choice, false, DerivationType::Bip44, 0);
    if (!w) {
      wallet_refusal(app, "Failed to generate wallet: " + w.error().text());
      log_error(app, "Wallet generation error: " + w.error().text());
      return;
    }
    // The derivation and account must repeat those given to generate_wallet, as store_wallet
    // describes the phrase to the daemon by them.
    take_pending(app, *w, DerivationType::Bip44, 0);
  }
  // The name is saved apart from the input because the key-file step clears that input and uses it
  // for the path.
  ws.temp_wallet_name = name;
  ws.view = WalletView::SelectProtection;
  ws.protection_choice = ProtectionLevel::Password;
  clear_wallet_status(app);
}

// ---------------------------------------------------------------- protection and passwords

void handle_select_protection_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (is_plain_char(key) && (key.ch == U'c' || key.ch == U'C')) {
    // Cleartext asks for nothing more, so this key press starts the storing at once; the other two
    // choices open a screen of their own first.
    ws.protection_choice = ProtectionLevel::Cleartext;
    finalize_wallet_creation(app);
  } else if (is_plain_char(key) && (key.ch == U'p' || key.ch == U'P')) {
    ws.protection_choice = ProtectionLevel::Password;
    ws.view = WalletView::SetPassword;
    ws.password.wipe();
    clear_wallet_status(app);
  } else if (is_plain_char(key) && (key.ch == U'k' || key.ch == U'K')) {
    ws.protection_choice = ProtectionLevel::KeyFile;
    ws.view = WalletView::EnterKeyFilePath;
    ws.input.clear();
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::Escape)) {
    ws.protection_choice = ProtectionLevel::Password;
    ws.view = WalletView::Create;
    clear_wallet_status(app);
  }
}

// Key-file path entry for any dialog that supplies its input, the view Escape returns to, and
// `then`. `then` receives the path with the contents or the read error, and is not called after
// Escape or for a blank path.
void handle_key_file_entry_key(
    App& app, const KeyEvent& key, zazu_term::TextInput& input, WalletView back,
    std::function<void(App&, const std::string&, std::expected<SecretString, std::string>)> then) {
  if (app::matches(app.config.keybindings.clipboard_paste, key)) return paste_into(app, input);
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape)) {
    input.clear();
    app.wallet_state.view = back;
    clear_wallet_status(app);
    return;
  }
  if (!app::is(key, KeyCode::Enter)) {
    input.handle(key);
    return;
  }
  const std::string path = trim_unicode(input.value());
  if (path.empty()) return wallet_refusal(app, "Please enter a file path or HTTPS URL");
  // The handler owns copies of the path and of `then`, and does not capture `input`, so it does
  // not depend on the caller's references when the result comes.
  read_key_file(app, path, [path, then = std::move(then)](App& app, std::expected<SecretString, std::string> r) {
    then(app, path, std::move(r));
  });
}

void handle_enter_key_file_path_key(App& app, const KeyEvent& key) {
  handle_key_file_entry_key(app, key, app.wallet_state.input, WalletView::SelectProtection,
                            [](App& app, const std::string& path, std::expected<SecretString, std::string> r) {
                              if (!r) return wallet_refusal(app, "Invalid key file: " + r.error());
                              if (r->size() < kMinKeyFileBytes)
                                return wallet_refusal(app, "Key file must be at least 8 bytes");
                              // Set only once the file has been read and is long enough, and
                              // before finalising, which reads the path from here.
                              app.wallet_state.temp_key_file_path = path;
                              finalize_wallet_creation(app);
                            });
}

void handle_set_password_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (is_plain_char(key)) {
    ws.password.push(key.ch);
  } else if (app::is(key, KeyCode::Backspace)) {
    ws.password.pop();
  } else if (app::is(key, KeyCode::Enter)) {
    if (ws.password.empty()) return wallet_refusal(app, "Password cannot be empty");
    if (ws.password.size() < kMinPasswordBytes) return wallet_refusal(app, "Password must be at least 8 characters");
    ws.view = WalletView::ConfirmPassword;
    // The confirmation starts empty on each visit, so text left from an earlier try cannot count
    // towards the match.
    ws.password_confirm.wipe();
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::Escape)) {
    ws.password.wipe();
    ws.password_confirm.wipe();
    ws.view = WalletView::SelectProtection;
    clear_wallet_status(app);
  }
}

void handle_confirm_password_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (is_plain_char(key)) {
    ws.password_confirm.push(key.ch);
  } else if (app::is(key, KeyCode::Backspace)) {
    ws.password_confirm.pop();
  } else if (app::is(key, KeyCode::Enter)) {
    if (ws.password_confirm.view() != ws.password.view()) {
      wallet_refusal(app, "Passwords do not match");
      // Only the repeat is wiped. If the typing slip was in the first password, Escape leads back
      // to it.
      ws.password_confirm.wipe();
      return;
    }
    finalize_wallet_creation(app);
  } else if (app::is(key, KeyCode::Escape)) {
    // The first password is kept, so SetPassword reopens with it still entered.
    ws.view = WalletView::SetPassword;
    ws.password_confirm.wipe();
    clear_wallet_status(app);
  }
}

}  // namespace zazu_tui::handlers
