// Creating and importing a wallet (chain and network, name, protection,
// passwords, key files, the seed phrase with its derivation scan, a private
// key), storing it through the daemon, and changing a wallet's protection.
// Key generation and derivation happen here; the daemon encrypts and stores.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "http/client.hpp"
#include "solana/base58.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/money.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "wallet/rpc.hpp"

namespace zazu_tui::handlers {

using zazu_base::SecretString;
using zazu_config::wallet::SolanaNetwork;
using zazu_wallet::ProtectionLevel;
using zazu_wallet::keygen::DerivationType;
using zazu_wallet::keygen::GeneratedWallet;

void read_key_file(App& app, std::string path,
                   std::function<void(App&, std::expected<SecretString, std::string>)> then) {
  app.wallet_state.dialog_busy = "Reading key file...";
  app::run_off_loop(
      app,
      [path = std::move(path), then = std::move(then)]() -> std::function<void(App&)> {
        auto contents = fetch_key_file_contents(path);
        return [contents = std::move(contents), then](App& app) mutable {
          app.wallet_state.dialog_busy.reset();
          then(app, std::move(contents));
        };
      },
      "Reading key file...");
}

namespace wallet_create_detail {

constexpr std::size_t kMinKeyFileBytes = 8;
constexpr std::size_t kMinPasswordBytes = 8;


std::string_view derivation_wire(DerivationType t) {
  switch (t) {
    case DerivationType::Bip44: return "bip44";
    case DerivationType::SolanaCli: return "solana_cli";
    case DerivationType::Legacy: return "legacy";
    case DerivationType::LedgerLive: return "ledger_live";
  }
  return "bip44";
}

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

bool is_plain_char(const KeyEvent& key) { return key.code == KeyCode::Char; }

// ---- finalisation

void finish_created(App& app, const std::string& name, std::string_view suffix) {
  log(app, "Created wallet: " + name + std::string(suffix));
  clear_wallet_temp_state(app);
  refresh_wallets(app);
  app.wallet_state.view = WalletView::List;
  wallet_status(app, "Wallet created!");
}

void store_wallet(App& app, std::optional<SecretString> password) {
  auto& ws = app.wallet_state;
  const std::string name = ws.temp_wallet_name ? *ws.temp_wallet_name : trim_unicode(ws.input.value());
  const ProtectionLevel level = ws.protection_choice;
  zazu_proto::cmd::WalletImport a;
  a.name = name;
  if (ws.temp_seed_phrase && !ws.temp_seed_phrase->empty()) {
    a.seed_phrase = std::string(ws.temp_seed_phrase->view());
    if (ws.temp_derivation != DerivationType::Bip44 || ws.temp_account != 0) {
      a.derivation = std::string(derivation_wire(ws.temp_derivation));
      a.account = ws.temp_account;
    }
  } else if (ws.temp_private_key) {
    a.private_key = zazu_solana::base58_encode(std::span<const std::uint8_t>(ws.temp_private_key->data(), 32));
  }
  if (password && !password->empty()) a.password = std::string(password->view());
  a.network = std::string(zazu_wallet::debug_name(ws.chain_choice));
  const std::string cluster(zazu_config::wallet::to_text(ws.network_choice));
  const std::optional<std::string> key_path = level == ProtectionLevel::KeyFile ? ws.temp_key_file_path : std::nullopt;
  auto key_text = std::make_shared<SecretString>(password ? *password : SecretString());
  dialog_command(app, std::move(a), "Saving wallet...", [name, cluster, level, key_path, key_text](App& app, app::CommandResult r) {
    if (!r) {
      wallet_status(app, "Failed to save wallet: " + r.error().text());
      log_error(app, "Failed to create wallet: " + r.error().text());
      return;
    }
    std::optional<std::string> id;
    if (r->is_object()) {
      auto it = r->find("id");
      if (it != r->end() && it->is_string()) id = it->get<std::string>();
    }
    const std::string_view suffix = level == ProtectionLevel::Cleartext ? " (cleartext)"
                                    : level == ProtectionLevel::KeyFile ? " (keyfile)" : "";
    if (!id) return finish_created(app, name, suffix);
    zazu_proto::cmd::WalletUpdateSettings s;
    s.wallet_id = *id;
    s.cluster = cluster;
    s.auto_refresh_secs = 0;
    dialog_command(app, std::move(s), "Saving wallet...", [name, id, level, key_path, key_text, suffix](App& app, app::CommandResult) {
      if (level != ProtectionLevel::KeyFile) return finish_created(app, name, suffix);
      // The wallet was stored under the key file's contents; record that
      // they come from a key file, and where it is.
      zazu_proto::cmd::WalletChangeProtection c;
      c.wallet_id = *id;
      c.old_password = std::string(key_text->view());
      c.new_password = std::string(key_text->view());
      c.protection_level = "keyfile";
      c.key_file_path = key_path;
      dialog_command(app, std::move(c), "Saving wallet...", [name, suffix](App& app, app::CommandResult r) {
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

void finalize_wallet_creation(App& app) {
  auto& ws = app.wallet_state;
  if (!ws.temp_seed_phrase && !ws.temp_private_key) {
    wallet_status(app, "No seed phrase available");
    return;
  }
  switch (ws.protection_choice) {
    case ProtectionLevel::Cleartext: store_wallet(app, std::nullopt); return;
    case ProtectionLevel::Password: store_wallet(app, SecretString(ws.password.view())); return;
    case ProtectionLevel::KeyFile:
      read_key_file(app, ws.temp_key_file_path.value_or(""), [](App& app, std::expected<SecretString, std::string> r) {
        if (!r) {
          wallet_status(app, "Failed to read key file: " + r.error());
          return;
        }
        store_wallet(app, std::move(*r));
      });
      return;
  }
}

// ---- derivation scan

DerivationType next_derivation(DerivationType t) {
  switch (t) {
    case DerivationType::Bip44: return DerivationType::Legacy;
    case DerivationType::Legacy: return DerivationType::LedgerLive;
    case DerivationType::LedgerLive: return DerivationType::SolanaCli;
    case DerivationType::SolanaCli: return DerivationType::Bip44;
  }
  return DerivationType::Bip44;
}

struct ScanOutcome {
  std::vector<app::DerivationCandidate> candidates;
  std::vector<std::string> errors;  // for the log, in order
};

// Every preset and the first ten accounts (one for the CLI preset), each
// address's balance asked of `rpc_url`. Runs off the loop.
ScanOutcome scan(SecretString phrase, zazu_wallet::Network network, std::string rpc_url, std::string label) {
  ScanOutcome out;
  const DerivationType order[] = {DerivationType::Bip44, DerivationType::Legacy, DerivationType::LedgerLive,
                                  DerivationType::SolanaCli};
  for (DerivationType t : order) {
    const std::uint32_t accounts = t == DerivationType::SolanaCli ? 1 : 10;
    for (std::uint32_t a = 0; a < accounts; ++a) {
      auto w = zazu_wallet::keygen::import_from_seed_phrase(network, phrase.view(), t, a);
      if (!w) {
        out.errors.push_back("Failed to derive " + std::string(derivation_label(t)) + " account " + std::to_string(a) +
                             ": " + w.error().text());
        continue;
      }
      app::DerivationCandidate c;
      c.address = std::string(w->public_address.view());
      c.wallet = std::move(*w);
      c.account = a;
      c.derivation_type = t;
      out.candidates.push_back(std::move(c));
    }
  }
  if (out.candidates.empty()) return out;
  auto rpc = zazu_wallet::rpc::SolanaRpc::create(std::move(rpc_url), std::move(label));
  for (auto& c : out.candidates) {
    auto b = rpc.get_balance(c.address);
    if (b) {
      c.balance = *b;
    } else {
      c.balance_failed = true;
      out.errors.push_back("Failed to check balance for " + c.address + ": " + b.error().text());
    }
  }
  return out;
}

void apply_scan(App& app, ScanOutcome outcome) {
  auto& ws = app.wallet_state;
  ws.checking_balances = false;
  for (const auto& e : outcome.errors) log_error(app, e);
  auto& list = outcome.candidates;
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    const std::uint64_t ba = a.balance.value_or(0), bb = b.balance.value_or(0);
    if (ba != bb) return ba > bb;
    if (a.derivation_type != b.derivation_type) return a.derivation_type < b.derivation_type;
    return a.account < b.account;
  });
  std::size_t funded = 0, failed = 0, first_funded = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].balance_failed) ++failed;
    if (list[i].balance.value_or(0) > 0 && funded++ == 0) first_funded = i;
  }
  ws.derivation_candidates = std::move(list);
  ws.candidate_selected = 0;
  if (funded == 1) return select_derivation_candidate(app, first_funded);
  ws.view = WalletView::ImportSelectCandidate;
  if (funded > 1) {
    wallet_status(app, "Multiple derivations have balance. Select one:");
  } else if (failed > 0) {
    // A failed query says nothing of the account's balance.
    ws.set_error_status("Balance check failed for " + std::to_string(failed) + " of " +
                        std::to_string(ws.derivation_candidates.size()) + " accounts. Select derivation type:");
  } else {
    wallet_status(app, "No balances found. Select derivation type:");
  }
}

void scan_derivations(App& app, const std::string& phrase) {
  auto& ws = app.wallet_state;
  ws.derivation_candidates.clear();
  ws.candidate_selected = 0;
  // A phrase that is not a mnemonic fails every derivation: say so at once.
  if (auto probe = zazu_wallet::keygen::import_from_seed_phrase(ws.chain_choice, phrase, DerivationType::Bip44, 0);
      !probe) {
    ws.set_error_status("Invalid seed phrase");
    return;
  }
  ws.view = WalletView::ImportCheckingBalances;
  ws.checking_balances = true;
  wallet_status(app, "Checking balances...");
  const std::uint64_t generation = ++ws.scan_generation;
  const auto& sol = app.config.wallet.solana;
  std::string url(sol.rpc_url_for_network(ws.network_choice));
  std::string label(network_label(ws.network_choice));
  app::run_off_loop(app, [phrase = SecretString(std::string_view(phrase)), network = ws.chain_choice, url, label,
                          generation]() -> std::function<void(App&)> {
    auto outcome = std::make_shared<ScanOutcome>(scan(phrase, network, url, label));
    return [outcome, generation](App& app) {
      auto& ws = app.wallet_state;
      // Abandoned (Esc) or replaced by a newer scan: its answer is dropped.
      if (generation != ws.scan_generation || ws.view != WalletView::ImportCheckingBalances) return;
      apply_scan(app, std::move(*outcome));
    };
  });
}

std::optional<std::uint32_t> read_account_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// ---- private keys

std::optional<zazu_base::SecretBytes> decode_private_key(std::string_view text) {
  if (auto b = zazu_solana::base58_decode(text)) {
    zazu_base::SecretBytes out(b->begin(), b->end());
    std::fill(b->begin(), b->end(), std::uint8_t{0});
    return out;
  }
  if (auto h = zazu_base::hex_decode(text)) {
    zazu_base::SecretBytes out(h->begin(), h->end());
    std::fill(h->begin(), h->end(), std::uint8_t{0});
    return out;
  }
  return std::nullopt;
}

}  // namespace wallet_create_detail

using namespace wallet_create_detail;

// ---------------------------------------------------------------- chain and network

void handle_select_chain_network_key(App& app, const KeyEvent& key) {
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
      wallet_status(app, "Only Solana supported for now");
      return;
    }
    using N = SolanaNetwork;
    switch (ws.network_choice) {
      case N::Devnet: ws.network_choice = right ? N::Testnet : N::Mainnet; break;
      case N::Testnet: ws.network_choice = right ? N::Mainnet : N::Devnet; break;
      case N::Mainnet: ws.network_choice = right ? N::Devnet : N::Testnet; break;
      case N::Custom: ws.network_choice = N::Devnet; break;
    }
    clear_wallet_status(app);
  } else if (app::is(key, KeyCode::Enter)) {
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
  if (name.empty()) return wallet_status(app, "Name cannot be empty");
  for (const auto& w : ws.wallets)
    if (w.name == name) return wallet_status(app, "Wallet with this name already exists");
  if (ws.temp_private_key) {
    log_debug(app, "Import flow: using existing temp_private_key, address=" + ws.temp_address.value_or("unknown"));
  } else {
    log_debug(app, "Create flow: generating new wallet");
    auto w = zazu_wallet::keygen::generate_wallet(ws.chain_choice, false, DerivationType::Bip44, 0);
    if (!w) {
      wallet_status(app, "Failed to generate wallet: " + w.error().text());
      log_error(app, "Wallet generation error: " + w.error().text());
      return;
    }
    take_pending(app, *w, DerivationType::Bip44, 0);
  }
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

namespace wallet_create_detail {

// The keys of a key-file path entry: paste and typing edit `input`, Esc
// empties it and goes back to `back`, Enter reads the key file the trimmed
// text names (off the loop) and hands its path and outcome to `then`.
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
  if (path.empty()) return wallet_status(app, "Please enter a file path or HTTPS URL");
  read_key_file(app, path, [path, then = std::move(then)](App& app, std::expected<SecretString, std::string> r) {
    then(app, path, std::move(r));
  });
}

}  // namespace wallet_create_detail

void handle_enter_key_file_path_key(App& app, const KeyEvent& key) {
  handle_key_file_entry_key(app, key, app.wallet_state.input, WalletView::SelectProtection,
                            [](App& app, const std::string& path, std::expected<SecretString, std::string> r) {
                              if (!r) return wallet_status(app, "Invalid key file: " + r.error());
                              if (r->size() < kMinKeyFileBytes)
                                return wallet_status(app, "Key file must be at least 8 bytes");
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
    if (ws.password.empty()) return wallet_status(app, "Password cannot be empty");
    if (ws.password.size() < kMinPasswordBytes) return wallet_status(app, "Password must be at least 8 characters");
    ws.view = WalletView::ConfirmPassword;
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
      wallet_status(app, "Passwords do not match");
      ws.password_confirm.wipe();
      return;
    }
    finalize_wallet_creation(app);
  } else if (app::is(key, KeyCode::Escape)) {
    ws.view = WalletView::SetPassword;
    ws.password_confirm.wipe();
    clear_wallet_status(app);
  }
}

// ---------------------------------------------------------------- import method and secrets

void handle_import_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape)) {
    ws.view = WalletView::SelectChainNetwork;
    clear_wallet_status(app);
    return;
  }
  const bool seed = is_plain_char(key) && (key.ch == U's' || key.ch == U'S');
  const bool priv = is_plain_char(key) && (key.ch == U'p' || key.ch == U'P');
  if (!seed && !priv) return;
  ws.temp_seed_phrase.reset();
  ws.temp_private_key.reset();
  ws.temp_address.reset();
  ws.temp_wallet_name.reset();
  ws.secret_input.wipe();
  ws.show_secret_input = false;
  clear_wallet_status(app);
  if (seed) {
    ws.view = WalletView::SelectDerivation;
    ws.derivation_type = DerivationType::Bip44;
    log_debug(app, "Starting seed phrase import - selecting derivation type");
  } else {
    ws.view = WalletView::ImportPrivateKey;
    ws.import_privkey_field = 0;
    log_debug(app, "Starting private key import (temp state cleared)");
  }
}

void handle_select_derivation_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  std::optional<DerivationType> chosen;
  if (is_plain_char(key) && (key.ch == U'1' || key.ch == U'b' || key.ch == U'B')) chosen = DerivationType::Bip44;
  if (is_plain_char(key) && (key.ch == U'2' || key.ch == U's' || key.ch == U'S')) chosen = DerivationType::SolanaCli;
  if (app::is(key, KeyCode::Escape)) {
    ws.view = WalletView::Import;
    return;
  }
  if (!chosen) return;
  ws.temp_seed_phrase.reset();
  ws.temp_private_key.reset();
  ws.temp_address.reset();
  ws.temp_wallet_name.reset();
  ws.derivation_type = *chosen;
  ws.view = WalletView::ImportSeed;
  ws.secret_input.wipe();
  ws.show_secret_input = false;
  ws.import_seed_field = 0;
  ws.manual_derivation = false;
  clear_wallet_status(app);
}

void handle_import_seed_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  // Rows: 0 the phrase, 1 the manual toggle, 2 the preset (with manual
  // derivation), then the show toggle of the masked phrase.
  const std::size_t show_row = ws.manual_derivation ? 3 : 2;
  const std::size_t last = show_row;
  if (ws.import_seed_field == 0 && app::matches(app.config.keybindings.clipboard_paste, key))
    return paste_into(app, ws.secret_input);
  if (!app::combo_of(key)) return;
  const std::size_t row = ws.import_seed_field;
  auto toggle_manual = [&] {
    ws.manual_derivation = !ws.manual_derivation;
    if (!ws.manual_derivation && ws.import_seed_field >= 2) ws.import_seed_field = 1;
  };
  if (app::is(key, KeyCode::Escape)) {
    ws.import_seed_field = 0;
    ws.secret_input.wipe();
    ws.view = WalletView::Import;
    clear_wallet_status(app);
    return;
  }
  if (app::is(key, KeyCode::Up)) {
    if (row > 0) ws.import_seed_field = row - 1;
    return;
  }
  if (app::is(key, KeyCode::Down)) {
    if (row < last) ws.import_seed_field = row + 1;
    return;
  }
  if (app::is(key, KeyCode::Tab)) {
    ws.import_seed_field = (row + 1) % (last + 1);
    return;
  }
  const bool space = is_plain_char(key) && key.ch == U' ';
  if (row == 0) {
    if (app::is(key, KeyCode::Backspace)) return ws.secret_input.pop();
    if (is_plain_char(key)) return ws.secret_input.push(key.ch);
    if (!app::is(key, KeyCode::Enter)) return;
  } else {
    if (!space && !app::is(key, KeyCode::Enter)) return;
    if (row == show_row) {
      ws.show_secret_input = !ws.show_secret_input;
    } else if (row == 1) {
      toggle_manual();
    } else {
      ws.derivation_type = next_derivation(ws.derivation_type);
    }
    return;
  }
  // Submit.
  const std::string phrase = trim_unicode(ws.secret_input.view());
  struct Wipe {
    const std::string& s;
    ~Wipe() { zazu_base::secure_zero(const_cast<char*>(s.data()), s.size()); }
  } wipe{phrase};
  if (phrase.empty()) return wallet_status(app, "Seed phrase cannot be empty");
  if (ws.manual_derivation) {
    auto w = zazu_wallet::keygen::import_from_seed_phrase(ws.chain_choice, phrase, ws.derivation_type,
                                                          ws.manual_account_index);
    if (!w) return wallet_status(app, "Invalid seed phrase: " + w.error().text());
    take_pending(app, *w, ws.derivation_type, ws.manual_account_index);
    ws.secret_input.wipe();
    ws.import_seed_field = 0;
    ws.view = WalletView::Create;
    ws.create_return_view = WalletView::ImportSeed;
    ws.input.clear();
    wallet_status(app, "Seed phrase valid. Enter wallet name:");
    return;
  }
  ws.import_seed_field = 0;
  scan_derivations(app, phrase);
}

void handle_import_privkey_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (ws.import_privkey_field == 0 && app::matches(app.config.keybindings.clipboard_paste, key))
    return paste_into(app, ws.secret_input);
  if (!app::combo_of(key)) return;
  const std::size_t row = ws.import_privkey_field;
  if (app::is(key, KeyCode::Escape)) {
    ws.import_privkey_field = 0;
    ws.secret_input.wipe();
    ws.view = WalletView::Import;
    clear_wallet_status(app);
    return;
  }
  if (app::is(key, KeyCode::Up)) {
    ws.import_privkey_field = 0;
    return;
  }
  if (app::is(key, KeyCode::Down)) {
    ws.import_privkey_field = 1;
    return;
  }
  if (app::is(key, KeyCode::Tab)) {
    ws.import_privkey_field = row == 0 ? 1 : 0;
    return;
  }
  const bool space = is_plain_char(key) && key.ch == U' ';
  if (row == 1) {
    if (space || app::is(key, KeyCode::Enter)) ws.show_secret_input = !ws.show_secret_input;
    return;
  }
  if (app::is(key, KeyCode::Backspace)) return ws.secret_input.pop();
  if (is_plain_char(key)) return ws.secret_input.push(key.ch);
  if (!app::is(key, KeyCode::Enter)) return;
  const std::string text = trim_unicode(ws.secret_input.view());
  struct Wipe {
    const std::string& s;
    ~Wipe() { zazu_base::secure_zero(const_cast<char*>(s.data()), s.size()); }
  } wipe{text};
  if (text.empty()) return wallet_status(app, "Private key cannot be empty");
  auto bytes = decode_private_key(text);
  if (!bytes) return wallet_status(app, "Invalid key format (expected bs58 or hex)");
  log_debug(app, "Decoded " + std::to_string(bytes->size()) + " bytes, chain=" +
                     std::string(zazu_wallet::debug_name(ws.chain_choice)));
  if (bytes->size() == 64)
    log_debug(app, "Embedded pubkey: " +
                       zazu_solana::base58_encode(std::span<const std::uint8_t>(bytes->data() + 32, 32)));
  auto w = zazu_wallet::keygen::import_from_private_key(ws.chain_choice,
                                                        std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  if (!w) return wallet_status(app, "Invalid private key: " + w.error().text());
  log_debug(app, "Derived address: " + std::string(w->public_address.view()));
  take_pending(app, *w, DerivationType::Bip44, 0);
  ws.temp_seed_phrase = SecretString();
  ws.secret_input.wipe();
  ws.import_privkey_field = 0;
  ws.view = WalletView::Create;
  ws.create_return_view = WalletView::ImportPrivateKey;
  ws.input.clear();
  wallet_status(app, "Private key valid. Enter wallet name:");
}

// ---------------------------------------------------------------- scan results

void select_derivation_candidate(App& app, std::size_t index) {
  auto& ws = app.wallet_state;
  if (index >= ws.derivation_candidates.size()) return;
  const auto& c = ws.derivation_candidates[index];
  take_pending(app, c.wallet, c.derivation_type, c.account);
  ws.derivation_type = c.derivation_type;
  ws.input.clear();
  ws.secret_input.wipe();
  ws.derivation_candidates.clear();
  ws.view = WalletView::Create;
  ws.create_return_view = WalletView::ImportSelectCandidate;
  wallet_status(app, "Seed phrase valid. Enter wallet name:");
}

void handle_import_checking_balances_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::is(key, KeyCode::Escape)) return;
  ws.derivation_candidates.clear();
  ws.checking_balances = false;
  ++ws.scan_generation;  // the scan's late answer is dropped
  ws.view = WalletView::ImportSeed;
  clear_wallet_status(app);
}

void handle_import_select_candidate_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  const std::size_t n = ws.derivation_candidates.size();
  if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (n > 0 && ws.candidate_selected + 1 < n) ++ws.candidate_selected;
  } else if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (ws.candidate_selected > 0) --ws.candidate_selected;
  } else if (app::is(key, KeyCode::Enter)) {
    select_derivation_candidate(app, ws.candidate_selected);
  } else if (app::is_char(key, U'm') || app::is_char(key, U'M')) {
    if (ws.candidate_selected < n)
      ws.account_index_derivation_type = ws.derivation_candidates[ws.candidate_selected].derivation_type;
    ws.account_index_input.clear();
    ws.view = WalletView::ImportManualAccountIndex;
  } else if (app::is(key, KeyCode::Escape)) {
    ws.derivation_candidates.clear();
    ws.view = WalletView::ImportSeed;
    clear_wallet_status(app);
  }
}

void handle_import_manual_account_index_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (app::matches(app.config.keybindings.clipboard_paste, key)) {
    auto text = paste_from_clipboard(app);
    if (!text) return;
    for (char c : *text)
      if (c >= '0' && c <= '9') ws.account_index_input.insert(static_cast<char32_t>(c));
    return;
  }
  if (!app::combo_of(key)) return;
  if (is_plain_char(key)) {
    if (key.ch >= U'0' && key.ch <= U'9') ws.account_index_input.insert(key.ch);
    return;
  }
  if (app::is(key, KeyCode::Backspace)) {
    ws.account_index_input.handle(key);
    return;
  }
  if (app::is(key, KeyCode::Escape)) {
    ws.account_index_input.clear();
    ws.view = WalletView::ImportSelectCandidate;
    return;
  }
  if (!app::is(key, KeyCode::Enter)) return;
  const auto n = read_account_index(trim_unicode(ws.account_index_input.value()));
  if (!n) return wallet_status(app, "Invalid account index (must be a number)");
  const DerivationType p = ws.account_index_derivation_type;
  if (p == DerivationType::SolanaCli && *n != 0)
    return wallet_status(app, "This derivation type doesn't support account indices");
  SecretString phrase;
  if (ws.temp_seed_phrase && !ws.temp_seed_phrase->empty()) phrase = *ws.temp_seed_phrase;
  else if (!ws.derivation_candidates.empty()) phrase = ws.derivation_candidates.front().wallet.seed_phrase;
  if (phrase.empty()) return wallet_status(app, "No seed phrase available");
  auto w = zazu_wallet::keygen::import_from_seed_phrase(ws.chain_choice, phrase.view(), p, *n);
  if (!w) return wallet_status(app, "Derivation failed: " + w.error().text());
  take_pending(app, *w, p, *n);
  ws.derivation_type = p;
  ws.manual_account_index = *n;
  ws.input.clear();
  ws.derivation_candidates.clear();
  ws.account_index_input.clear();
  ws.view = WalletView::Create;
  ws.create_return_view = WalletView::ImportSelectCandidate;
  wallet_status(app, "Account " + std::to_string(*n) + " (" + zazu_wallet::keygen::path_string_with_account(p, *n) +
                         ") valid. Enter wallet name:");
}

// ---------------------------------------------------------------- key files

std::expected<SecretString, std::string> fetch_key_file_contents(std::string_view path) {
  if (path.starts_with("https://")) return fetch_key_file_from_url(path);
  if (path.starts_with("http://")) return std::unexpected("Plain HTTP not supported for security. Use HTTPS or local file.");
  return fetch_key_file_from_path(path);
}

namespace wallet_create_detail {

// The bytes as text: valid UTF-8 kept, every ill-formed sequence U+FFFD.
SecretString key_text_of(std::string_view bytes) {
  SecretString out;
  out.reserve(bytes.size() + 16);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t at = pos;
    auto c = zazu_base::decode_utf8(bytes, pos);
    if (c) out.append(bytes.data() + at, pos - at);
    else out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::string too_small(std::size_t n) {
  return "Key file too small: " + std::to_string(n) + " bytes (minimum 8 bytes required)";
}

}  // namespace wallet_create_detail

std::expected<SecretString, std::string> fetch_key_file_from_path(std::string_view path_text) {
  const std::string path(path_text);
  const auto read_failed = [] { return std::unexpected("Failed to read file: " + std::generic_category().message(errno)); };
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return std::unexpected("File not found: " + path);
  if (!S_ISREG(sb.st_mode)) return std::unexpected("Not a file: " + path);
  // Opened without waiting and looked at again through the descriptor: an
  // entry swapped for a FIFO or a device in between would hang the read or
  // never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return read_failed();
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } close_fd{fd};
  if (::fstat(fd, &sb) != 0) return read_failed();
  if (!S_ISREG(sb.st_mode)) return std::unexpected("Not a file: " + path);
  SecretString bytes;
  bytes.reserve(4096);
  char buf[4096];
  struct WipeBuf {
    char* p;
    std::size_t n;
    ~WipeBuf() { zazu_base::secure_zero(p, n); }
  } wipe_buf{buf, sizeof buf};
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed();
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kKeyFileMaxBytes) return std::unexpected("Key file too large: more than 1048576 bytes");
  }
  if (bytes.size() < kMinKeyFileBytes) return std::unexpected(too_small(bytes.size()));
  return key_text_of(bytes.view());
}

std::expected<SecretString, std::string> fetch_key_file_from_url(std::string_view url) {
  zazu_http::Request req;
  req.url = std::string(url);
  zazu_http::Options opts;
  opts.total_timeout = std::chrono::seconds(10);
  opts.connect_timeout = std::chrono::seconds(10);
  opts.max_response_bytes = kKeyFileMaxBytes;
  auto r = zazu_http::perform(req, opts);
  if (!r) {
    if (r.error().kind == zazu_http::Error::Kind::TooLarge)
      return std::unexpected("Key file too large: more than 1048576 bytes");
    return std::unexpected("Failed to fetch URL: " + r.error().text);
  }
  struct WipeBody {
    std::string& s;
    ~WipeBody() { zazu_base::secure_zero(s.data(), s.size()); }
  } wipe{r->body};
  if (r->status < 200 || r->status > 299)
    return std::unexpected("HTTP error: " + std::to_string(r->status) + " " + std::string(zazu_http::reason_phrase(r->status)));
  if (r->body.size() < kMinKeyFileBytes) return std::unexpected(too_small(r->body.size()));
  return key_text_of(r->body);
}

// ---------------------------------------------------------------- protection change

namespace wallet_create_detail {

std::string_view level_name(ProtectionLevel p) { return zazu_wallet::debug_name(p); }

void apply_protection_change(App& app, SecretString new_secret) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  const std::string id = w->id, name = w->name;
  const auto target = ws.protection_target;
  ws.protection_target.reset();
  if (!target) return wallet_status(app, "Internal error: no target protection level");
  SecretString old(ws.protection_old_secret.view());
  ws.protection_old_secret.wipe();
  zazu_proto::cmd::WalletChangeProtection a;
  a.wallet_id = id;
  a.old_password = std::string(old.view());
  a.new_password = std::string(new_secret.view());
  a.protection_level = std::string(zazu_wallet::to_string(*target));
  if (*target == ProtectionLevel::KeyFile) a.key_file_path = trim_unicode(ws.protection_key_file_input.value());
  dialog_command(app, std::move(a), "Changing protection...", [name, level = *target](App& app, app::CommandResult r) {
    auto& ws = app.wallet_state;
    if (!r) {
      ws.set_error_status("Failed to change protection: " + r.error().text());
      return;
    }
    refresh_wallets(app);
    ws.protection_old_secret.wipe();
    ws.protection_new_password.wipe();
    ws.protection_new_password_confirm.wipe();
    ws.protection_key_file_input.clear();
    ws.view = WalletView::Details;
    const std::string level_text(level_name(level));
    wallet_status(app, "Protection changed to " + level_text + " for " + name);
    log(app, "Changed protection level to " + level_text + " for wallet " + name);
  });
}

}  // namespace wallet_create_detail

void start_protection_change(App& app) {
  auto& ws = app.wallet_state;
  const auto* w = selected_wallet(app);
  if (!w) return;
  ws.protection_target.reset();
  ws.protection_old_secret.wipe();
  ws.protection_select_index = 0;
  ws.protection_new_password.wipe();
  ws.protection_new_password_confirm.wipe();
  ws.protection_confirm_focus = false;
  ws.protection_key_file_input.clear();
  ws.password.wipe();
  switch (w->protection_level) {
    case ProtectionLevel::Cleartext:
      ws.view = WalletView::ChangeProtectionSelect;
      wallet_status(app, "Select new protection level");
      return;
    case ProtectionLevel::Password:
      ws.view = WalletView::ChangeProtectionCurrentPassword;
      wallet_status(app, "Enter current password to change protection");
      return;
    case ProtectionLevel::KeyFile:
      if (!w->key_file_path) return wallet_status(app, "KeyFile path not configured");
      read_key_file(app, *w->key_file_path, [](App& app, std::expected<SecretString, std::string> r) {
        auto& ws = app.wallet_state;
        if (!r) return wallet_status(app, "Failed to read keyfile: " + r.error());
        ws.protection_old_secret.wipe();
        ws.protection_old_secret.text = std::move(*r);
        ws.view = WalletView::ChangeProtectionSelect;
        wallet_status(app, "Select new protection level");
      });
      return;
  }
}

void handle_change_protection_current_password_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (is_plain_char(key)) return ws.password.push(key.ch);
  if (app::is(key, KeyCode::Backspace)) return ws.password.pop();
  if (app::is(key, KeyCode::Escape)) {
    ws.password.wipe();
    ws.view = WalletView::Details;
    clear_wallet_status(app);
    return;
  }
  if (!app::is(key, KeyCode::Enter)) return;
  const auto* w = selected_wallet(app);
  if (!w) return;
  // The password is checked by opening the stored secrets without unlocking
  // the wallet, so that a change given up leaves it as locked as it was.
  zazu_proto::cmd::WalletExportSeed a;
  a.wallet_id = w->id;
  a.password = std::string(ws.password.view());
  dialog_command(app, std::move(a), "Checking password...", [](App& app, app::CommandResult r) {
    auto& ws = app.wallet_state;
    if (!r) return wallet_status(app, "Invalid password");
    // What the check opened is not kept.
    if (r->is_object())
      for (auto& [k, v] : r->items())
        if (v.is_string()) {
          auto& s = v.get_ref<std::string&>();
          zazu_base::secure_zero(s.data(), s.size());
        }
    ws.protection_old_secret.wipe();
    ws.protection_old_secret.text = ws.password.text;
    ws.password.wipe();
    ws.view = WalletView::ChangeProtectionSelect;
    wallet_status(app, "Select new protection level");
  });
}

void handle_change_protection_select_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (ws.protection_select_index < 2) ++ws.protection_select_index;
  } else if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (ws.protection_select_index > 0) --ws.protection_select_index;
  } else if (app::is(key, KeyCode::Enter)) {
    switch (ws.protection_select_index) {
      case 0:
        ws.protection_target = ProtectionLevel::Cleartext;
        apply_protection_change(app, SecretString());
        break;
      case 1:
        ws.protection_target = ProtectionLevel::Password;
        ws.protection_new_password.wipe();
        ws.protection_new_password_confirm.wipe();
        ws.protection_confirm_focus = false;
        ws.view = WalletView::ChangeProtectionNewPassword;
        clear_wallet_status(app);
        break;
      default:
        ws.protection_target = ProtectionLevel::KeyFile;
        ws.protection_key_file_input.clear();
        ws.view = WalletView::ChangeProtectionKeyFile;
        clear_wallet_status(app);
        break;
    }
  } else if (app::is(key, KeyCode::Escape)) {
    ws.protection_old_secret.wipe();
    ws.view = WalletView::Details;
    clear_wallet_status(app);
  }
}

void handle_change_protection_new_password_key(App& app, const KeyEvent& key) {
  auto& ws = app.wallet_state;
  if (!app::combo_of(key)) return;
  // Tab moves between the new password and its confirmation; both take
  // passwords of any length.
  if (app::is(key, KeyCode::Tab) || app::is(key, KeyCode::Down) || app::is(key, KeyCode::Up)) {
    ws.protection_confirm_focus = !ws.protection_confirm_focus;
    return;
  }
  auto& field = ws.protection_confirm_focus ? ws.protection_new_password_confirm : ws.protection_new_password;
  if (is_plain_char(key)) return field.push(key.ch);
  if (app::is(key, KeyCode::Backspace)) return field.pop();
  if (app::is(key, KeyCode::Escape)) {
    ws.protection_new_password.wipe();
    ws.protection_new_password_confirm.wipe();
    ws.protection_confirm_focus = false;
    ws.view = WalletView::ChangeProtectionSelect;
    clear_wallet_status(app);
    return;
  }
  if (!app::is(key, KeyCode::Enter)) return;
  if (!ws.protection_confirm_focus && !ws.protection_new_password.empty() &&
      ws.protection_new_password_confirm.empty()) {
    // Enter on the first field with nothing confirmed yet moves on.
    ws.protection_confirm_focus = true;
    return;
  }
  if (ws.protection_new_password.size() < kMinPasswordBytes)
    return wallet_status(app, "Password must be at least 8 characters");
  if (ws.protection_new_password_confirm.view() != ws.protection_new_password.view())
    return wallet_status(app, "Passwords do not match");
  apply_protection_change(app, SecretString(ws.protection_new_password.view()));
}

void handle_change_protection_keyfile_key(App& app, const KeyEvent& key) {
  handle_key_file_entry_key(app, key, app.wallet_state.protection_key_file_input, WalletView::ChangeProtectionSelect,
                            [](App& app, const std::string&, std::expected<SecretString, std::string> r) {
                              if (!r) return wallet_status(app, "Failed to read keyfile: " + r.error());
                              apply_protection_change(app, std::move(*r));
                            });
}

}  // namespace zazu_tui::handlers
