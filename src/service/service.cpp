#include "service/service.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/random.hpp"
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

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view cluster_label(cfgw::SolanaNetwork n) {
  switch (n) {
    case cfgw::SolanaNetwork::Devnet: return "DEVNET";
    case cfgw::SolanaNetwork::Testnet: return "TESTNET";
    case cfgw::SolanaNetwork::Mainnet: return "MAINNET";
    case cfgw::SolanaNetwork::Custom: return "CUSTOM";
  }
  return "CUSTOM";
}

// A signing keypair from stored private-key bytes.
Result<zazu_solana::Keypair> keypair_of(const zazu_wallet::WalletSecrets& secrets) {
  auto bytes = zazu_wallet::keygen::seed_to_keypair_bytes(
      std::span<const std::uint8_t>(secrets.private_key.data(), secrets.private_key.size()));
  if (!bytes) return internal(t::kInvalidKey + bytes.error().text());
  auto kp = zazu_solana::Keypair::from_bytes(bytes->span());
  if (!kp) return internal(std::string(t::kInvalidKeypair) + kp.error().text);
  return std::move(*kp);
}

}  // namespace

bool counts_as_unlocked(const UnlockedWallet& e, std::chrono::steady_clock::time_point now) {
  if (e.timeout_secs == 0) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - e.unlocked_at).count();
  return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) < e.timeout_secs;
}

ServiceState ServiceState::create(zazu_config::Config config, zazu_db::RequestDb request_db, std::string device_name) {
  const auto& pool = request_db.pool();
  zazu_db::WalletDb wallets(pool);
  zazu_db::ConfigDb configs(pool);
  zazu_db::TransactionDb txs(pool);
  zazu_db::AddressBookDb book(pool);
  return ServiceState{std::move(request_db), std::move(wallets), std::move(configs), std::move(txs), std::move(book),
                      std::move(config),     std::move(device_name), {}, {}, {}};
}

// ---------------------------------------------------------------- records

Result<std::vector<Wallet>> ServiceState::list_wallets() const {
  std::string sql = "SELECT " + std::string(zazu_db::kWalletColumns) + " FROM wallets ORDER BY created_at DESC";
  auto rows = wallet_db.pool().with([&](zazu_db::Connection& c) -> std::expected<std::vector<Wallet>, zazu_db::DbError> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    std::vector<Wallet> out;
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto row = zazu_db::read_wallet_row(*st);
      if (!row) {
        zazu_telemetry::warn(kTarget, "Skipping an unreadable wallet row", {{"error", row.error().text()}});
        continue;
      }
      std::string id = row->id;
      auto w = zazu_db::to_wallet(std::move(*row));
      if (!w) {
        zazu_telemetry::warn(kTarget, "Skipping an unreadable wallet row", {{"id", id}, {"error", w.error().text()}});
        continue;
      }
      out.push_back(std::move(*w));
    }
    return out;
  });
  if (!rows) return storage(t::kFailedToLoadWallets + rows.error().text());
  return std::move(*rows);
}

Result<ServiceState::FindResult> ServiceState::find_wallet(std::string_view reference) const {
  auto all = list_wallets();
  if (!all) return std::unexpected(std::move(all.error()));
  FindResult r;
  if (reference.empty()) return r;
  for (auto& w : *all) {
    if (w.id == reference) return FindResult{Lookup::Found, std::move(w)};
  }
  std::size_t matches = 0;
  for (auto& w : *all) {
    if (w.name == reference || w.id.starts_with(reference)) {
      if (++matches == 1) r.wallet = w;
    }
  }
  r.lookup = matches == 0 ? Lookup::NotFound : matches == 1 ? Lookup::Found : Lookup::Ambiguous;
  return r;
}

Result<Wallet> ServiceState::wallet_by_id(const std::string& id) const {
  auto all = list_wallets();
  if (!all) return std::unexpected(std::move(all.error()));
  for (auto& w : *all)
    if (w.id == id) return std::move(w);
  return not_found(t::kWalletNotFound);
}

Result<Wallet> ServiceState::store_new_wallet(const std::string& name, std::string_view password,
                                              zazu_wallet::Network network, zazu_wallet::WalletSecrets secrets,
                                              std::string address) const {
  const std::string id = zazu_base::uuid_v4();
  auto enc = zazu_wallet::crypto::encrypt_secrets(id, secrets, bytes_of(password));
  if (!enc) return internal(t::kEncryptionFailed + enc.error().text());
  Wallet w;
  w.id = id;
  w.name = name;
  w.network = network;
  w.public_address = std::move(address);
  w.private_key_hash = zazu_wallet::crypto::hash_private_key(
      std::span<const std::uint8_t>(secrets.private_key.data(), secrets.private_key.size()));
  w.created_at = zazu_db::utc_now();
  w.balance = 0;
  w.protection_level = password.empty() ? zazu_wallet::ProtectionLevel::Cleartext : zazu_wallet::ProtectionLevel::Password;
  w.unlock_timeout_secs = 300;
  if (auto r = wallet_db.insert_wallet(w, *enc); !r) return storage(t::kFailedToSave + r.error().text());
  return w;
}

namespace {
zazu_wallet::WalletSecrets secrets_of(const zazu_wallet::keygen::GeneratedWallet& g) {
  zazu_wallet::WalletSecrets s;
  s.seed_phrase = g.seed_phrase;
  s.private_key.assign(g.private_key.data(), g.private_key.data() + g.private_key.size());
  return s;
}
}  // namespace

Result<Wallet> ServiceState::create_wallet(const std::string& name, std::string_view password,
                                           zazu_wallet::Network network) const {
  auto g = zazu_wallet::keygen::generate_wallet(network, false, zazu_wallet::keygen::DerivationType::Bip44, 0);
  if (!g) return internal(t::kFailedToGenerate + g.error().text());
  return store_new_wallet(name, password, network, secrets_of(*g), std::string(g->public_address.view()));
}

Result<Wallet> ServiceState::import_wallet(const std::string& name, std::string_view seed_phrase,
                                           std::string_view password, zazu_wallet::Network network) const {
  auto g = zazu_wallet::keygen::import_from_seed_phrase(network, seed_phrase, zazu_wallet::keygen::DerivationType::Bip44,
                                                        0);
  if (!g) return invalid_input(t::kFailedToImport + g.error().text());
  return store_new_wallet(name, password, network, secrets_of(*g), std::string(g->public_address.view()));
}

Result<Wallet> ServiceState::import_wallet_from_private_key(const std::string& name, std::string_view private_key,
                                                            std::string_view password,
                                                            zazu_wallet::Network network) const {
  auto decoded = zazu_solana::base58_decode(private_key);
  if (!decoded) return invalid_input(std::string(t::kInvalidBase58Key) + "invalid base58 text");
  zazu_base::SecretBytes key(decoded->begin(), decoded->end());
  std::fill(decoded->begin(), decoded->end(), std::uint8_t{0});
  auto g = zazu_wallet::keygen::import_from_private_key(network, std::span<const std::uint8_t>(key.data(), key.size()));
  if (!g) return invalid_input(t::kFailedToImport + g.error().text());
  return store_new_wallet(name, password, network, secrets_of(*g), std::string(g->public_address.view()));
}

namespace {
std::expected<void, zazu_db::DbError> run_sql(const zazu_db::Pool& pool, std::string_view sql,
                                              const std::function<void(zazu_db::Statement&)>& bind) {
  return pool.with([&](zazu_db::Connection& c) -> std::expected<void, zazu_db::DbError> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    bind(*st);
    return st->run();
  });
}
}  // namespace

Result<void> ServiceState::delete_wallet(const std::string& id) {
  auto r = run_sql(wallet_db.pool(), "DELETE FROM wallets WHERE id = ?", [&](zazu_db::Statement& s) { s.bind(id); });
  if (!r) return storage(t::kFailedToDelete + r.error().text());
  unlocked_wallets.erase(id);
  return {};
}

Result<void> ServiceState::rename_wallet(const std::string& id, const std::string& name) const {
  auto r = run_sql(wallet_db.pool(), "UPDATE wallets SET name = ? WHERE id = ?",
                   [&](zazu_db::Statement& s) { s.bind(name).bind(id); });
  if (!r) return storage(t::kFailedToRename + r.error().text());
  return {};
}

Result<void> ServiceState::update_wallet_settings(const std::string& id, const std::optional<std::string>& cluster,
                                                  const std::optional<std::string>& rpc_url,
                                                  std::optional<std::uint64_t> auto_refresh_secs) const {
  auto r = run_sql(wallet_db.pool(),
                   "UPDATE wallets SET custom_cluster = ?, custom_rpc_url = ?, auto_refresh_secs = ? WHERE id = ?",
                   [&](zazu_db::Statement& s) {
                     s.bind(cluster).bind(rpc_url).bind(static_cast<std::int64_t>(auto_refresh_secs.value_or(0))).bind(id);
                   });
  if (!r) return storage(t::kFailedToUpdateSettings + r.error().text());
  return {};
}

// ---------------------------------------------------------------- secrets

Result<void> ServiceState::unlock_wallet(const std::string& id, std::string_view password) {
  auto enc = wallet_db.get_encrypted_secrets(id);
  if (!enc) return storage(t::kDbError + enc.error().text());
  if (!*enc) return not_found(t::kWalletNotFound);
  auto secrets = zazu_wallet::crypto::decrypt_secrets(**enc, bytes_of(password));
  if (!secrets) return invalid_input(t::kWrongPassword);
  UnlockedWallet entry{std::move(*secrets), std::chrono::steady_clock::now(), config.wallet.default_unlock_timeout_secs};
  unlocked_wallets.insert_or_assign(id, std::move(entry));
  return {};
}

bool ServiceState::is_wallet_unlocked(const std::string& id) const { return get_wallet_secrets(id) != nullptr; }

const zazu_wallet::WalletSecrets* ServiceState::get_wallet_secrets(const std::string& id) const {
  auto it = unlocked_wallets.find(id);
  if (it == unlocked_wallets.end() || !counts_as_unlocked(it->second, std::chrono::steady_clock::now())) return nullptr;
  return &it->second.secrets;
}

std::size_t ServiceState::purge_expired_unlocks() {
  const auto now = std::chrono::steady_clock::now();
  return std::erase_if(unlocked_wallets, [&](const auto& kv) { return !counts_as_unlocked(kv.second, now); });
}

Result<ServiceState::ExportedSeed> ServiceState::export_wallet_seed(const std::string& id,
                                                                    std::string_view password) const {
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
  if (level != "cleartext" && level != "password" && level != "keyfile")
    return invalid_input(t::kInvalidProtection + std::string(level));
  auto enc = wallet_db.get_encrypted_secrets(id);
  if (!enc) return storage(t::kDbError + enc.error().text());
  if (!*enc) return not_found(t::kSecretsNotFound);
  auto secrets = zazu_wallet::crypto::decrypt_secrets(**enc, bytes_of(old_password));
  if (!secrets) return invalid_input(t::kDecrypt + secrets.error().text());
  auto fresh = zazu_wallet::crypto::encrypt_secrets(id, *secrets, bytes_of(new_password));
  if (!fresh) return internal(t::kEncrypt + fresh.error().text());
  auto tx = zazu_db::Transaction::begin(wallet_db.pool());
  if (!tx) return storage(t::kDbUpdate + tx.error().text());
  {
    auto st = tx->conn().prepare("UPDATE wallets SET protection_level = ?, key_file_path = ? WHERE id = ?");
    if (!st) return storage(t::kDbUpdate + st.error().text());
    st->bind(std::string(level)).bind(key_file_path).bind(id);
    if (auto r = st->run(); !r) return storage(t::kDbUpdate + r.error().text());
  }
  {
    auto st = tx->conn().prepare("UPDATE wallet_secrets SET encrypted_blob = ?, salt = ?, nonce = ? WHERE wallet_id = ?");
    if (!st) return storage(t::kDbUpdate + st.error().text());
    st->bind_blob(fresh->ciphertext).bind_blob(fresh->salt).bind_blob(fresh->nonce).bind(id);
    if (auto r = st->run(); !r) return storage(t::kDbUpdate + r.error().text());
  }
  if (auto r = tx->commit(); !r) return storage(t::kDbUpdate + r.error().text());
  unlocked_wallets.erase(id);
  return {};
}

ServiceState::Endpoint ServiceState::resolve_wallet_rpc(const Wallet& wallet) const {
  const auto& sol = config.wallet.solana;
  std::optional<cfgw::SolanaNetwork> custom;
  if (wallet.custom_cluster) {
    if (auto n = cfgw::parse_network(*wallet.custom_cluster)) custom = *n;
  }
  if (wallet.custom_rpc_url) {
    const auto cluster = custom.value_or(sol.network);
    return {*wallet.custom_rpc_url, std::string(cluster_label(cluster)) + " (custom RPC)"};
  }
  if (custom) return {std::string(sol.rpc_url_for_network(*custom)), std::string(cluster_label(*custom))};
  return {std::string(sol.rpc_url()), std::string(cluster_label(sol.network))};
}

// ---------------------------------------------------------------- chain operations (service/chain.hpp)

Result<ServiceState::ChainTarget> ServiceState::chain_target(const std::string& id) const {
  auto w = wallet_by_id(id);
  if (!w) return std::unexpected(std::move(w.error()));
  auto ep = resolve_wallet_rpc(*w);
  return ChainTarget{std::move(*w), std::move(ep)};
}

Result<ServiceState::Signer> ServiceState::signer(const std::string& id) const {
  auto w = wallet_by_id(id);
  if (!w) return std::unexpected(std::move(w.error()));
  const auto* secrets = get_wallet_secrets(id);
  if (!secrets) return locked(id, t::kWalletLocked);
  auto ep = resolve_wallet_rpc(*w);
  auto kp = keypair_of(*secrets);
  if (!kp) return std::unexpected(std::move(kp.error()));
  return Signer{std::move(*w), std::move(ep), std::move(*kp)};
}

// ---------------------------------------------------------------- texts

std::string sol_amount_text(std::uint64_t lamports) { return zazu_wallet::rpc::token_raw_to_ui(lamports, 9); }

}  // namespace zazu_service
