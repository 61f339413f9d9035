// Importing a wallet: the import method, a seed phrase with the scan of its
// derivations for funded accounts (or an account index typed by hand), and a
// private key. The imported wallet is named and stored as a created one.
#include <algorithm>
#include <charconv>

#include "base/encoding.hpp"
#include "solana/base58.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "wallet/rpc.hpp"

namespace zazu_tui::handlers {

using zazu_base::SecretString;
using zazu_wallet::keygen::DerivationType;

namespace wallet_import_detail {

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
// address's balance asked of `rpc_url` (the endpoint the daemon uses for the
// chosen cluster; with none, why it is not known: every balance then fails
// with that reason). Runs off the loop.
ScanOutcome scan(SecretString phrase, zazu_wallet::Network network, std::expected<std::string, std::string> rpc_url,
                 std::string label) {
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
  if (!rpc_url) {
    out.errors.push_back("Balance check: " + rpc_url.error());
    for (auto& c : out.candidates) c.balance_failed = true;
    return out;
  }
  auto rpc = zazu_wallet::rpc::SolanaRpc::create(std::move(*rpc_url), std::move(label));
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
  // The balances are asked of the endpoint the daemon uses for the chosen
  // cluster (its overrides honoured), as the imported wallet's will be.
  const std::string cluster(zazu_config::wallet::to_text(ws.network_choice));
  const std::string label(zazu_config::wallet::upper_text(ws.network_choice));
  app::send_command(app, zazu_proto::cmd::GetSettings{}, std::string(),
                    [phrase = SecretString(std::string_view(phrase)), network = ws.chain_choice, cluster, label,
                     generation](App& app, app::Answer<zazu_proto::cmd::GetSettings> r) {
    auto current = [generation](const App& app) {
      // Abandoned (Esc) or replaced by a newer scan: its answer is dropped.
      return generation == app.wallet_state.scan_generation &&
             app.wallet_state.view == WalletView::ImportCheckingBalances;
    };
    if (!current(app)) return;
    std::expected<std::string, std::string> url = std::unexpected("the daemon did not say which endpoint it uses");
    if (!r) {
      url = std::unexpected("the daemon's endpoint could not be asked: " + r.error().text());
    } else if (r->cluster_rpc_urls) {
      if (auto it = r->cluster_rpc_urls->find(cluster); it != r->cluster_rpc_urls->end()) url = it->second;
    }
    app::run_off_loop(app, [phrase, network, url = std::move(url), label, current]() -> std::function<void(App&)> {
      auto outcome = std::make_shared<ScanOutcome>(scan(phrase, network, url, label));
      return [outcome, current](App& app) {
        if (current(app)) apply_scan(app, std::move(*outcome));
      };
    });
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

}  // namespace wallet_import_detail

using namespace wallet_import_detail;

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
  if (phrase.empty()) return wallet_refusal(app, "Seed phrase cannot be empty");
  if (ws.manual_derivation) {
    auto w = zazu_wallet::keygen::import_from_seed_phrase(ws.chain_choice, phrase, ws.derivation_type,
                                                          ws.manual_account_index);
    if (!w) return wallet_refusal(app, "Invalid seed phrase: " + w.error().text());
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
  if (text.empty()) return wallet_refusal(app, "Private key cannot be empty");
  auto bytes = decode_private_key(text);
  if (!bytes) return wallet_refusal(app, "Invalid key format (expected bs58 or hex)");
  log_debug(app, "Decoded " + std::to_string(bytes->size()) + " bytes, chain=" +
                     std::string(zazu_wallet::debug_name(ws.chain_choice)));
  if (bytes->size() == 64)
    log_debug(app, "Embedded pubkey: " +
                       zazu_solana::base58_encode(std::span<const std::uint8_t>(bytes->data() + 32, 32)));
  auto w = zazu_wallet::keygen::import_from_private_key(ws.chain_choice,
                                                        std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  if (!w) return wallet_refusal(app, "Invalid private key: " + w.error().text());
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
    // Pasted: whole digits only, else refused whole (never "1,5" as 15).
    const bool digits = !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
      wallet_refusal(app, "Not pasted: an account number is digits only");
      return;
    }
    ws.account_index_input.insert_text(*text);
    return;
  }
  if (!app::combo_of(key)) return;
  if (is_plain_char(key)) {
    if (key.ch >= U'0' && key.ch <= U'9') {
      ws.account_index_input.insert(key.ch);
    } else {
      wallet_refusal(app, "Not typed: an account number is digits only");
    }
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
  if (!n) return wallet_refusal(app, "Invalid account index (must be a number)");
  const DerivationType p = ws.account_index_derivation_type;
  if (p == DerivationType::SolanaCli && *n != 0)
    return wallet_refusal(app, "This derivation type doesn't support account indices");
  SecretString phrase;
  if (ws.temp_seed_phrase && !ws.temp_seed_phrase->empty()) phrase = *ws.temp_seed_phrase;
  else if (!ws.derivation_candidates.empty()) phrase = ws.derivation_candidates.front().wallet.seed_phrase;
  if (phrase.empty()) return wallet_refusal(app, "No seed phrase available");
  auto w = zazu_wallet::keygen::import_from_seed_phrase(ws.chain_choice, phrase.view(), p, *n);
  if (!w) return wallet_refusal(app, "Derivation failed: " + w.error().text());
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

}  // namespace zazu_tui::handlers
