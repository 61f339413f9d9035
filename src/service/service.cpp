/*
 * Carries out the wallet side of the daemon's state: records and names, stored balances,
 * unlocking, network resolution, and the bundles that chain operations take away from the lock.
 * Rows from the wallet store pass through `readable`, and a store's failure comes back as a
 * Storage error with its text. Decrypted secrets sit in `unlocked_wallets`: unlock_wallet fills
 * it, get_wallet_secrets reads it through the time check, and deletion, a protection change or the
 * purge removes entries. Network questions about a wallet go through wallet_network, so the key a
 * balance is stored under and the endpoint a signer uses follow one rule. A wallet has to be
 * unlocked before signer() can build its key pair.
 */
#include "service/listed.hpp"
#include "service/service.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "base/random.hpp"
#include "base/utf8.hpp"
#include "db/time.hpp"
#include "service/texts.hpp"
#include "solana/base58.hpp"
#include "solana/keys.hpp"
#include "telemetry/telemetry.hpp"
#include "wallet/amounts.hpp"
#include "wallet/history.hpp"
#include "wallet/tokens.hpp"
#include "wallet/keygen.hpp"
#include "wallet/rpc.hpp"
#include "wallet/swap/clients.hpp"
#include "wallet/swap/tokens.hpp"

namespace zazu_service {

namespace t = texts;
using zazu_wallet::Wallet;
namespace cfgw = zazu_config::wallet;

namespace {

constexpr const char* kTarget = "zazu_service";

// Borrows the characters without copying them, so the span is valid only while the text behind `s`
// lives. An empty password gives an empty span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A signing keypair from stored private-key bytes.
Result<zazu_solana::Keypair> keypair_of(const zazu_wallet::WalletSecrets& secrets) {
  // The stored bytes are turned into the form Keypair::from_bytes takes before the pair is built.
  // Failure of either step is Internal, because the key comes from the store and not from what a
  // caller typed.
  auto bytes = zazu_wallet::keygen::seed_to_keypair_bytes(
      std::span<const std::uint8_t>(secrets.private_key.data(), secrets.private_key.size()));
  if (!bytes) return internal(t::kInvalidKey + bytes.error().text());
  auto kp = zazu_solana::Keypair::from_bytes(bytes->span());
  if (!kp) return internal(std::string(t::kInvalidKeypair) + kp.error().text);
  return std::move(*kp);
}

}  // namespace

// The cast to seconds cuts fractions off: with a timeout of 300, 299.9 seconds counts as 299 and
// is still unlocked, while 300 is not. The sign is checked before the cast to unsigned, where a
// negative value would turn into a huge one.
bool counts_as_unlocked(const UnlockedWallet& e, std::chrono::steady_clock::time_point now) {
  if (e.timeout_secs == 0) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - e.unlocked_at).count();
  return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) < e.timeout_secs;
}

// The other stores share the pool of `request_db`, which works because the class declares that
// member first and members are built in declaration order. They must ask the member for the pool,
// since the parameter `requests` has been moved from by then.
ServiceState::ServiceState(zazu_db::RequestDb requests, zazu_config::Config cfg, std::string device)
    : request_db(std::move(requests)),
      wallet_db(request_db.pool()),
      config_db(request_db.pool()),
      transaction_db(request_db.pool()),
      address_book_db(request_db.pool()),
      config(std::move(cfg)),
      device_name_(std::move(device)) {}

ServiceState ServiceState::create(zazu_config::Config config, zazu_db::RequestDb request_db, std::string device_name) {
  return ServiceState(std::move(request_db), std::move(config), std::move(device_name));
}

void ServiceState::set_swap_urls(std::string jupiter, std::string raydium) {
  jupiter_url = std::move(jupiter);
  raydium_url = std::move(raydium);
}

// The options are copied into each Endpoint as it is made, so a later change does not reach
// endpoints already handed out.
void ServiceState::set_rpc_options(zazu_wallet::rpc::RpcOptions options) { rpc_options = std::move(options); }

// ---------------------------------------------------------------- records

void log_unreadable(std::string_view what, const std::vector<zazu_db::UnreadableRow>& rows) {
  const std::string message = "Skipping an unreadable " + std::string(what) + " row";
  for (const auto& u : rows) {
    // A row whose id is empty is logged with its error alone, so the log carries no blank id
    // field.
    if (u.id.empty())
      zazu_telemetry::warn(kTarget, message, {{"error", u.error.text()}});
    else
      zazu_telemetry::warn(kTarget, message, {{"id", u.id}, {"error", u.error.text()}});
  }
}


Result<std::vector<Wallet>> ServiceState::list_wallets() const {
  auto rows = wallet_db.list_wallets();
  if (!rows) return storage(t::kFailedToLoadWallets + rows.error().text());
  return readable(std::move(*rows), "wallet");
}

Result<ServiceState::FindResult> ServiceState::find_wallet(std::string_view reference) const {
  FindResult r;
  // Every id starts with the empty text, so without this return an empty reference could match any
  // wallet. The default FindResult already says NotFound.
  if (reference.empty()) return r;
  auto rows = wallet_db.wallets_matching(reference);
  if (!rows) return storage(t::kFailedToLoadWallets + rows.error().text());
  auto candidates = readable(std::move(*rows), "wallet");
  // A whole id is tried over all candidates first, so it wins even when another wallet has that
  // same text as its name.
  for (auto& w : candidates) {
    if (w.id == reference) return FindResult{Lookup::Found, std::move(w)};
  }
  // A wallet that fits by both name and id prefix counts once. With one wallet named "ab" and
  // another whose id begins with "ab", the reference "ab" gives 2 matches and so Ambiguous.
  std::size_t matches = 0;
  for (auto& w : candidates) {
    if (w.name == reference || w.id.starts_with(reference)) {
      // Only the first match is moved out. When the answer is Ambiguous, `wallet` still holds that
      // first match, so callers must look at `lookup` before they use it.
      if (++matches == 1) r.wallet = std::move(w);
    }
  }
  r.lookup = matches == 0 ? Lookup::NotFound : matches == 1 ? Lookup::Found : Lookup::Ambiguous;
  return r;
}

Result<Wallet> ServiceState::wallet_by_id(const std::string& id) const {
  auto rows = wallet_db.wallet_by_id(id);
  if (!rows) return storage(t::kFailedToLoadWallets + rows.error().text());
  auto found = readable(std::move(*rows), "wallet");
  // An empty result covers both an id that is not stored and a row that `readable` left out, so an
  // unreadable wallet is answered as not found.
  if (found.empty()) return not_found(t::kWalletNotFound);
  return std::move(found.front());
}

namespace {
// Whether the text holds a control character (C0 with NUL, DEL, C1) or an
// ill-formed sequence.
bool has_control_chars(std::string_view s) {
  // The loop has no step of its own: decode_utf8 moves `pos`. Testing decoded characters instead
  // of bytes matters, because "À" is stored as C3 80 and its second byte alone would look like a
  // C1 control.
  for (std::size_t pos = 0; pos < s.size();) {
    auto c = zazu_base::decode_utf8(s, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;
  }
  return false;
}

// A wallet name a human typed: refused with a control character in it (NUL
// among them); bidi and invisible characters replaced and a long name cut,
// as text from outside is stored.
Result<std::string> typed_wallet_name(std::string_view name) {
  // Checked on the text as typed, before the cleaning below, so that a name with a control
  // character is refused and not stored in an altered form.
  if (has_control_chars(name)) return invalid_input(t::kNameHasControls);
  return zazu_base::outside_text(name, zazu_base::kMaxNameChars);
}

// The refusal of a name another wallet has (letter case aside), naming that
// wallet as it is stored: "... already exists: "Alpha"".
std::string wallet_name_taken_text(std::string_view name) { return std::string(t::kNameTaken) + ": \"" + std::string(name) + "\""; }
}  // namespace

// The last step shared by creating and importing: it checks the name, encrypts the secrets and
// stores the row. Nothing is written until both the name and the encryption have succeeded.
Result<Wallet> ServiceState::store_new_wallet(const std::string& typed_name, std::string_view password,
                                              zazu_wallet::Network network, zazu_wallet::WalletSecrets secrets,
                                              std::string address) const {
  auto name = typed_wallet_name(typed_name);
  if (!name) return std::unexpected(std::move(name.error()));
  // The id is made before the encryption because encrypt_secrets takes it, and the row must carry
  // the same id. change_wallet_protection later encrypts again under that id.
  const std::string id = zazu_base::uuid_v4();
  auto enc = zazu_wallet::crypto::encrypt_secrets(id, secrets, bytes_of(password));
  if (!enc) return internal(t::kEncryptionFailed + enc.error().text());
  Wallet w;
  w.id = id;
  w.name = std::move(*name);
  w.network = network;
  w.public_address = std::move(address);
  w.private_key_hash = zazu_wallet::crypto::hash_private_key(
      std::span<const std::uint8_t>(secrets.private_key.data(), secrets.private_key.size()));
  w.created_at = zazu_db::utc_now();
  w.balance = 0;
  // An empty password still goes through encrypt_secrets; the wallet is then marked Cleartext.
  // unlock_if_cleartext relies on this pairing when it unlocks with the empty password.
  w.protection_level = password.empty() ? zazu_wallet::ProtectionLevel::Cleartext : zazu_wallet::ProtectionLevel::Password;
  w.unlock_timeout_secs = 300;
  // The name check and the insert are one store call, so there is no gap between them here. The
  // result has three outcomes: a store error, the stored name of the wallet that clashes, or
  // nothing, which means the row was inserted.
  auto clash = wallet_db.insert_wallet_if_name_free(w, *enc);
  if (!clash) return storage(t::kFailedToSave + clash.error().text());
  if (*clash) return invalid_input(wallet_name_taken_text(**clash));
  return w;
}

namespace {
// Copies out of `g` and leaves it intact. Callers read the address from the same object within the
// same argument list, where the order of evaluation is not fixed.
zazu_wallet::WalletSecrets secrets_of(const zazu_wallet::keygen::GeneratedWallet& g) {
  zazu_wallet::WalletSecrets s;
  s.seed_phrase = g.seed_phrase;
  s.private_key.assign(g.private_key.data(), g.private_key.data() + g.private_key.size());
  return s;
}
}  // namespace

Result<Wallet> ServiceState::create_wallet(const std::string& name, std::string_view password,
                                           zazu_wallet::Network network) const {
  // Bip44 with account 0 matches the defaults import_wallet declares. A failure here is Internal
  // because no key material came from the caller; the two imports report theirs as invalid input.
  auto g = zazu_wallet::keygen::generate_wallet(network, false, zazu_wallet::keygen::DerivationType::Bip44, 0);
  if (!g) return internal(t::kFailedToGenerate + g.error().text());
  return store_new_wallet(name, password, network, secrets_of(*g), std::string(g->public_address.view()));
}

Result<Wallet> ServiceState::import_wallet(const std::string& name, std::string_view seed_phrase,
                                           std::string_view password, zazu_wallet::Network network,
                                           zazu_wallet::keygen::DerivationType derivation, std::uint32_t account) const {
  auto g = zazu_wallet::keygen::import_from_seed_phrase(network, seed_phrase, derivation, account);
  if (!g) return invalid_input(t::kFailedToImport + g.error().text());
  return store_new_wallet(name, password, network, secrets_of(*g), std::string(g->public_address.view()));
}

Result<Wallet> ServiceState::import_wallet_from_private_key(const std::string& name, std::string_view private_key,
                                                            std::string_view password,
                                                            zazu_wallet::Network network) const {
  auto decoded = zazu_solana::base58_decode(private_key);
  // The refusal does not quote the text, which may be a private key with a typing mistake.
  if (!decoded) return invalid_input(std::string(t::kInvalidBase58Key) + "invalid base58 text");
  // The key is copied into SecretBytes before the plain buffer is overwritten. In the other order
  // the import would get a key made of zeros.
  zazu_base::SecretBytes key(decoded->begin(), decoded->end());
  std::fill(decoded->begin(), decoded->end(), std::uint8_t{0});
  auto g = zazu_wallet::keygen::import_from_private_key(network, std::span<const std::uint8_t>(key.data(), key.size()));
  if (!g) return invalid_input(t::kFailedToImport + g.error().text());
  return store_new_wallet(name, password, network, secrets_of(*g), std::string(g->public_address.view()));
}

Result<void> ServiceState::delete_wallet(const std::string& id) {
  auto r = wallet_db.delete_wallet(id);
  if (!r) return storage(t::kFailedToDelete + r.error().text());
  // Reached only once the store has deleted the wallet, so a failed deletion leaves an unlocked
  // wallet usable. Erasing an id that is not unlocked does nothing.
  unlocked_wallets.erase(id);
  return {};
}

Result<void> ServiceState::rename_wallet(const std::string& id, const std::string& typed_name) const {
  auto name = typed_wallet_name(typed_name);
  if (!name) return std::unexpected(std::move(name.error()));
  // As with a new wallet, the check and the write are one call, and a clash brings back the other
  // wallet's stored name. Unlocked entries are keyed by id, so a rename leaves them valid.
  auto clash = wallet_db.rename_wallet_if_name_free(id, *name);
  if (!clash) return storage(t::kFailedToRename + clash.error().text());
  if (*clash) return invalid_input(wallet_name_taken_text(**clash));
  return {};
}

Result<void> ServiceState::update_wallet_settings(const std::string& id, const std::optional<std::string>& cluster,
                                                  const std::optional<std::string>& rpc_url,
                                                  std::optional<std::uint64_t> auto_refresh_secs) const {
  // An interval that was not given is passed to the store as 0.
  auto r = wallet_db.update_wallet_settings(id, cluster, rpc_url, auto_refresh_secs.value_or(0));
  if (!r) return storage(t::kFailedToUpdateSettings + r.error().text());
  return {};
}

Result<void> ServiceState::pin_wallet(const std::string& id, bool pinned) const {
  if (auto r = wallet_db.update_wallet_pinned(id, pinned); !r) return storage(t::kFailedToUpdatePin + r.error().text());
  return {};
}

// ---------------------------------------------------------------- stored balances

std::string network_key(const zazu_config::WalletNetwork& network) {
  const std::string name(cfgw::to_text(network.cluster));
  // The URL is part of the key, so giving a custom wallet another endpoint changes its key, and
  // stored_reading then reports the balance kept under the old one as unknown.
  if (network.cluster == cfgw::SolanaNetwork::Custom) return name + " " + network.rpc_url;
  return name;
}

// Turns a stored row into a reading without asking the chain, which is why `stale` is set on every
// path.
BalanceReading stored_reading(const std::optional<zazu_db::StoredBalance>& stored, std::string_view network) {
  BalanceReading b;
  b.stale = true;
  // A missing row, a row with no network recorded and a row of another network are treated alike:
  // `lamports` stays 0 and must not be shown as a balance.
  if (!stored || !stored->network || *stored->network != network) {
    b.unknown = true;
    return b;
  }
  b.lamports = stored->lamports;
  b.read_at = stored->read_at;
  // Read at 12:00 and moved at 12:01 is outdated; a new read at 12:02 clears it. Equal times do
  // not count as outdated, while a figure with a move but no read time does.
  b.outdated = stored->moved_at && (!stored->read_at || *stored->read_at < *stored->moved_at);
  return b;
}

std::vector<BalanceReading> ServiceState::stored_readings(const std::vector<Wallet>& wallets) const {
  std::unordered_map<std::string, zazu_db::StoredBalance> by_id;
  // One wallet's row alone, or every row at once.
  std::expected<std::vector<zazu_db::StoredBalance>, zazu_db::DbError> stored;
  // A default-made `stored` holds an empty vector, so push_back works at once, and a single wallet
  // without a row leaves it empty and ends up unknown, not as an error.
  if (wallets.size() == 1) {
    auto one = wallet_db.stored_balance(wallets.front().id);
    if (!one) stored = std::unexpected(std::move(one.error()));
    else if (*one) stored->push_back(std::move(**one));
  } else {
    stored = wallet_db.stored_balances();
  }
  if (stored) {
    // Moving `b` in the same call works because the map's pair builds its key, a copy of the id,
    // before its value.
    for (auto& b : *stored) by_id.emplace(b.wallet_id, std::move(b));
  } else {
    // The failure is logged and not returned. The map stays empty, so every wallet asked for gets
    // an unknown reading.
    zazu_telemetry::warn(kTarget, "Failed to read the stored balances: " + stored.error().text());
  }
  std::vector<BalanceReading> out;
  out.reserve(wallets.size());
  // One reading is added per wallet, found or not, so callers can match the result to their list
  // by position.
  for (const auto& w : wallets) {
    const auto it = by_id.find(w.id);
    out.push_back(stored_reading(it == by_id.end() ? std::nullopt : std::optional(it->second),
                                 network_key(wallet_network(w))));
  }
  return out;
}

// Collects what lacks a network, then gives it to the network each wallet resolves to now.
// Failures are logged for the wallet concerned and the loop goes on with the next.
void ServiceState::assign_stored_networks(const zazu_db::StepObserver& observe) const {
  // Most starts find nothing to assign: two reads say so.
  std::set<std::string> unassigned_balances;
  // A row with no read time and a balance of 0 holds no figure worth assigning, so it does not
  // count as unassigned.
  if (auto all = wallet_db.stored_balances())
    for (const auto& b : *all)
      if (!b.network && (b.read_at || b.lamports != 0)) unassigned_balances.insert(b.wallet_id);
  std::set<std::string> unassigned_rows;
  if (auto addresses = transaction_db.unassigned_addresses())
    unassigned_rows.insert(addresses->begin(), addresses->end());
  if (unassigned_balances.empty() && unassigned_rows.empty()) return;
  auto all = list_wallets();
  if (!all) {
    zazu_telemetry::warn(kTarget, "Stored figures not assigned to networks: " + all.error().text);
    return;
  }
  constexpr std::string_view kAssigning = "giving the stored history rows to their wallets' networks";
  // If the count fails, the total is 0. That silences the progress reports but does not stop the
  // assignment.
  const std::uint64_t total = unassigned_rows.empty() ? 0 : transaction_db.unassigned_rows().value_or(0);
  std::uint64_t given = 0;
  if (observe && total > 0) observe(zazu_db::StepProgress{kAssigning, given, total});
  for (const auto& w : *all) {
    const std::string network = network_key(wallet_network(w));
    // Balances are looked up by wallet id, while history rows are looked up by public address, so
    // the two sets are tested with different fields.
    if (unassigned_balances.contains(w.id))
      if (auto r = wallet_db.assign_balance_network(w.id, network); !r)
        zazu_telemetry::warn(kTarget, "Failed to assign a stored balance to its network: " + r.error().text(),
                             {{"wallet_id", w.id}});
    if (!unassigned_rows.contains(w.public_address)) continue;
    auto rows = transaction_db.assign_network(w.public_address, network);
    if (!rows)
      zazu_telemetry::warn(kTarget, "Failed to assign stored history to its network: " + rows.error().text(),
                           {{"wallet_id", w.id}});
    else if (*rows > 0)
      zazu_telemetry::info(kTarget, "Stored history assigned to the wallet's network",
                           {{"wallet_id", w.id}, {"network", network}, {"rows", *rows}});
    // Rows count only when their assignment succeeded. With 50 rows, 30 for one wallet and 20 for
    // the next, the observer hears 0, 30 and 50 of 50; if the first failed, it would hear 0, 0 and
    // 20.
    if (rows) given += *rows;
    if (observe && total > 0) observe(zazu_db::StepProgress{kAssigning, given, total});
  }
}

std::vector<std::string> ServiceState::balances_to_read_again() const {
  std::vector<std::string> out;
  auto all = wallet_db.stored_balances();
  if (!all) return out;
  // The same test as `outdated` in stored_reading, but made whatever network the row belongs to.
  for (const auto& b : *all)
    if (b.moved_at && (!b.read_at || *b.read_at < *b.moved_at)) out.push_back(b.wallet_id);
  return out;
}

// ---------------------------------------------------------------- secrets

Result<std::uint64_t> ServiceState::unlock_wallet(const std::string& id, std::string_view password) {
  auto enc = wallet_db.get_encrypted_secrets(id);
  if (!enc) return storage(t::kDbError + enc.error().text());
  if (!*enc) return not_found(t::kWalletNotFound);
  auto secrets = zazu_wallet::crypto::decrypt_secrets(**enc, bytes_of(password));
  // Any failure to decrypt is answered as a wrong password.
  if (!secrets) return invalid_input(t::kWrongPassword);
  // The timeout is copied into the entry, so changing the setting later does not affect a wallet
  // that is already unlocked.
  const std::uint64_t timeout = config.wallet.default_unlock_timeout_secs;
  UnlockedWallet entry{std::move(*secrets), std::chrono::steady_clock::now(), timeout};
  // Unlocking again replaces the old entry and starts its time afresh.
  unlocked_wallets.insert_or_assign(id, std::move(entry));
  return timeout;
}

Result<bool> ServiceState::unlock_if_cleartext(const std::string& id) {
  // A wallet that is already unlocked keeps its running time; this path does not extend it.
  if (is_wallet_unlocked(id)) return true;
  auto w = wallet_by_id(id);
  if (!w) return std::unexpected(std::move(w.error()));
  // False is an ordinary answer that tells the caller a password or key file is needed, not an
  // error.
  if (w->protection_level != zazu_wallet::ProtectionLevel::Cleartext) return false;
  auto r = unlock_wallet(id, "");
  if (!r) return std::unexpected(std::move(r.error()));
  return true;
}

bool ServiceState::is_wallet_unlocked(const std::string& id) const { return get_wallet_secrets(id) != nullptr; }

// The pointer leads into the map, so it holds only until the entry is erased or replaced, and
// callers must keep the lock while they use it. An expired entry reads as locked even before the
// purge removes it.
const zazu_wallet::WalletSecrets* ServiceState::get_wallet_secrets(const std::string& id) const {
  auto it = unlocked_wallets.find(id);
  if (it == unlocked_wallets.end() || !counts_as_unlocked(it->second, std::chrono::steady_clock::now())) return nullptr;
  return &it->second.secrets;
}

std::size_t ServiceState::purge_expired_unlocks() {
  // The time is taken once, so that all entries are judged at the same moment.
  const auto now = std::chrono::steady_clock::now();
  return std::erase_if(unlocked_wallets, [&](const auto& kv) { return !counts_as_unlocked(kv.second, now); });
}

Result<ServiceState::ExportedSeed> ServiceState::export_wallet_seed(const std::string& id,
                                                                    std::string_view password) const {
  // The secrets are decrypted from the store each time, so the password is needed even while the
  // wallet is unlocked, and the unlocked entries are neither read nor changed.
  auto enc = wallet_db.get_encrypted_secrets(id);
  if (!enc) return storage(t::kDbError + enc.error().text());
  if (!*enc) return not_found(t::kWalletNotFound);
  auto secrets = zazu_wallet::crypto::decrypt_secrets(**enc, bytes_of(password));
  if (!secrets) return invalid_input(t::kWrongPassword);
  return ExportedSeed{secrets->seed_phrase, secrets->private_key};
}

Result<void> ServiceState::change_wallet_protection(const std::string& id, std::string_view old_password,
                                                    std::string_view new_password, std::string_view level,
                                                    const std::optional<std::string>& key_file_path) {
  // The level is checked before anything is read or decrypted, so a mistyped one has no effect.
  const auto new_level = zazu_wallet::protection_level_from_json_text(level);
  if (!new_level) return invalid_input(t::kInvalidProtection + std::string(level));
  auto enc = wallet_db.get_encrypted_secrets(id);
  if (!enc) return storage(t::kDbError + enc.error().text());
  if (!*enc) return not_found(t::kSecretsNotFound);
  auto secrets = zazu_wallet::crypto::decrypt_secrets(**enc, bytes_of(old_password));
  if (!secrets) return invalid_input(t::kDecrypt + secrets.error().text());
  // The new encrypted copy is made in memory first. Until change_protection succeeds, the stored
  // secrets still open with the old password.
  auto fresh = zazu_wallet::crypto::encrypt_secrets(id, *secrets, bytes_of(new_password));
  if (!fresh) return internal(t::kEncrypt + fresh.error().text());
  if (auto r = wallet_db.change_protection(id, *new_level, key_file_path, *fresh); !r)
    return storage(t::kDbUpdate + r.error().text());
  unlocked_wallets.erase(id);
  return {};
}

ServiceState::Endpoint ServiceState::resolve_wallet_rpc(const Wallet& wallet) const {
  auto network = wallet_network(wallet);
  return {std::move(network.rpc_url), cfgw::network_label(network), rpc_options};
}

// Worked out afresh on each call from the settings, the wallet's own cluster and URL, and the
// recorded genesis hashes, so a change to one of them shows in the next answer.
zazu_config::WalletNetwork ServiceState::wallet_network(const Wallet& wallet) const {
  return cfgw::resolve_wallet_network(config.wallet.solana, wallet.custom_cluster, wallet.custom_rpc_url, geneses);
}

// No wallet is looked up: the caller passes the genesis and endpoint of the send, so the link does
// not follow a wallet that has switched networks since.
std::string ServiceState::explorer_tx_template_of_send(std::string_view genesis, std::string_view endpoint) const {
  return cfgw::explorer_tx_template_of_send(config.wallet.solana, genesis, endpoint);
}

std::vector<ServiceState::Endpoint> ServiceState::endpoints_to_learn(bool all, const std::string& wallet_id) const {
  std::vector<Endpoint> out;
  std::set<std::string> seen;
  auto wallets = list_wallets();
  if (!wallets) return out;
  for (const auto& w : *wallets) {
    if (!wallet_id.empty() && w.id != wallet_id) continue;
    auto network = wallet_network(w);
    if (network.rpc_url.empty() || cfgw::is_public_endpoint(network.cluster, network.rpc_url)) continue;
    if (!all && !network.chain_id.empty()) continue;
    // Wallets that share a URL yield one endpoint, made from the first of them in the list.
    if (!seen.insert(network.rpc_url).second) continue;
    out.push_back({std::move(network.rpc_url), cfgw::network_label(network), rpc_options});
  }
  return out;
}

bool ServiceState::record_genesis(const std::string& url, cfgw::EndpointGenesis genesis) {
  const auto it = geneses.find(url);
  // Compared before the new value is stored, since the next line overwrites the old hash. The
  // first reading of a URL gives true, the same hash again gives false, and a different hash gives
  // true.
  const bool changed = it == geneses.end() || it->second.hash != genesis.hash;
  geneses.insert_or_assign(url, std::move(genesis));
  return changed;
}

std::vector<std::string> ServiceState::wallets_on_endpoint(std::string_view url) const {
  std::vector<std::string> out;
  // The resolved URL is compared, not just a wallet's own setting, so wallets that reach this
  // endpoint through the settings are included. If the wallets cannot be listed, the answer is
  // empty.
  if (auto wallets = list_wallets())
    for (const auto& w : *wallets)
      if (wallet_network(w).rpc_url == url) out.push_back(w.id);
  return out;
}

// ---------------------------------------------------------------- chain operations (service/chain.hpp)

Result<ServiceState::ChainTarget> ServiceState::chain_target(const std::string& id) const {
  auto w = wallet_by_id(id);
  if (!w) return std::unexpected(std::move(w.error()));
  return chain_target(std::move(*w));
}

ServiceState::ChainTarget ServiceState::chain_target(zazu_wallet::Wallet wallet) const {
  // The endpoint and the network key are both taken from the wallet before it is moved into the
  // result.
  auto ep = resolve_wallet_rpc(wallet);
  auto network = network_key(wallet_network(wallet));
  return ChainTarget{std::move(wallet), std::move(ep), std::move(network)};
}

Result<ServiceState::Signer> ServiceState::signer(const std::string& id) const {
  auto w = wallet_by_id(id);
  if (!w) return std::unexpected(std::move(w.error()));
  return signer(std::move(*w));
}

// Gathers what signing needs while the lock is held. The `on_send` hook captures its store and the
// wallet id by value, so it holds no reference to this state when it runs later.
Result<ServiceState::Signer> ServiceState::signer(zazu_wallet::Wallet wallet) const {
  const auto* secrets = get_wallet_secrets(wallet.id);
  if (!secrets) return locked(wallet.id, t::kWalletLocked);
  auto ep = resolve_wallet_rpc(wallet);
  // Whatever it signs goes only to the network the wallet is on: the
  // endpoint's genesis hash is read again right before a transaction leaves.
  if (auto chain = wallet_network(wallet).chain_id; !chain.empty()) ep.options.expected_chain = std::move(chain);
  // Whatever leaves moves the wallet's money (its fee at least): the stored
  // balance is marked older than that before it leaves, so that a run that
  // stops before reading it again still knows.
  ep.options.on_send = [db = wallet_db, id = wallet.id] { (void)db.mark_money_moved(id, zazu_base::utc_now()); };
  // The pair is built here because `secrets` points into the unlocked entries. The Signer carries
  // its own pair, so a signing operation can go on after the lock is released.
  auto kp = keypair_of(*secrets);
  if (!kp) return std::unexpected(std::move(kp.error()));
  return Signer{std::move(wallet), std::move(ep), std::move(*kp)};
}

// ---------------------------------------------------------------- texts

std::string sol_amount_text(std::uint64_t lamports) { return zazu_wallet::rpc::token_raw_to_ui(lamports, 9); }

}  // namespace zazu_service
