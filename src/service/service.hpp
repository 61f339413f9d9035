#pragma once
// The daemon's shared state and the wallet operations on it. One
// ServiceState exists per daemon process; the daemon keeps it behind one
// asynchronous reader-writer lock (base/rwlock.hpp) and every operation
// here is called by a task that holds that lock (read or write, as noted).
//
// Operations are plain blocking functions that talk to SQLite; the daemon
// runs them on its blocking pool while it holds the lock. The operations that
// talk to the chain are in service/chain.hpp: what they need is copied out
// under the lock, and they run without it. Each returns its value or the
// service's error (a kind and the user-visible text; service/error.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "service/error.hpp"
#include "db/config.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/wallet.hpp"
#include "proto/answers.hpp"
#include "solana/keys.hpp"
#include "wallet/crypto.hpp"
#include "model/model.hpp"

namespace zazu_service {

using Text = Result<std::string>;

// Decrypted secrets of one wallet, kept for a limited time. Wiped when the
// entry is dropped.
struct UnlockedWallet {
  zazu_wallet::WalletSecrets secrets;
  std::chrono::steady_clock::time_point unlocked_at;
  std::uint64_t timeout_secs = 0;
};

// An entry counts as unlocked while its timeout is not 0 and fewer whole
// seconds than the timeout have passed since the unlock.
bool counts_as_unlocked(const UnlockedWallet& entry, std::chrono::steady_clock::time_point now);

struct ServiceState {
  zazu_db::RequestDb request_db;
  zazu_db::WalletDb wallet_db;
  zazu_db::ConfigDb config_db;
  zazu_db::TransactionDb transaction_db;
  zazu_db::AddressBookDb address_book_db;
  zazu_config::Config config;
  std::string device_name;
  std::unordered_map<std::string, UnlockedWallet> unlocked_wallets;
  // Base URLs of the swap aggregators in place of the public services
  // (set once at start-up; empty keeps the defaults).
  std::string jupiter_url;
  std::string raydium_url;
  // Later: the pending-approval table, the WalletConnect command sender and
  // the relay control sender live here too.

  static ServiceState create(zazu_config::Config config, zazu_db::RequestDb request_db, std::string device_name);

  // ---- wallet records and lifecycle (read lock)

  // Every wallet, newest first. A row that cannot be read is logged and left
  // out; the readable ones are still listed.
  Result<std::vector<zazu_wallet::Wallet>> list_wallets() const;

  // The one wallet a reference names. An empty reference matches nothing; a
  // whole id matches its wallet; otherwise the wallets whose name equals the
  // text exactly or whose id begins with it: exactly one is the answer, none
  // is NotFound, more than one is Ambiguous.
  enum class Lookup { Found, NotFound, Ambiguous };
  struct FindResult {
    Lookup lookup = Lookup::NotFound;
    zazu_wallet::Wallet wallet;
  };
  Result<FindResult> find_wallet(std::string_view reference) const;

  Result<zazu_wallet::Wallet> create_wallet(const std::string& name, std::string_view password,
                                            zazu_wallet::Network network) const;
  Result<zazu_wallet::Wallet> import_wallet(const std::string& name, std::string_view seed_phrase,
                                            std::string_view password, zazu_wallet::Network network) const;
  Result<zazu_wallet::Wallet> import_wallet_from_private_key(const std::string& name, std::string_view private_key,
                                                             std::string_view password,
                                                             zazu_wallet::Network network) const;
  // Needs the write lock: the wallet's unlocked secrets are wiped as well.
  Result<void> delete_wallet(const std::string& id);
  Result<void> rename_wallet(const std::string& id, const std::string& name) const;
  Result<void> update_wallet_settings(const std::string& id, const std::optional<std::string>& cluster,
                                      const std::optional<std::string>& rpc_url,
                                      std::optional<std::uint64_t> auto_refresh_secs) const;
  Result<void> pin_wallet(const std::string& id, bool pinned) const;

  // ---- unlocking and secrets

  // Write lock.
  Result<void> unlock_wallet(const std::string& id, std::string_view password);
  bool is_wallet_unlocked(const std::string& id) const;
  const zazu_wallet::WalletSecrets* get_wallet_secrets(const std::string& id) const;
  struct ExportedSeed {
    zazu_base::SecretString seed_phrase;
    zazu_base::SecretBytes private_key;
  };
  Result<ExportedSeed> export_wallet_seed(const std::string& id, std::string_view password) const;
  // Write lock: the wallet's unlocked secrets are wiped on success, so the
  // wallet must be unlocked again under its new protection.
  Result<void> change_wallet_protection(const std::string& id, std::string_view old_password,
                                        std::string_view new_password, std::string_view level,
                                        const std::optional<std::string>& key_file_path);
  // Write lock: drops (and wipes) entries whose time is up; returns how many.
  std::size_t purge_expired_unlocks();

  struct Endpoint {
    std::string url;
    std::string label;
  };
  Endpoint resolve_wallet_rpc(const zazu_wallet::Wallet& wallet) const;
  // What a chain operation needs, copied out under the lock and used
  // without it (service/chain.hpp): the wallet and its endpoint; for a
  // signing operation its key pair too (Locked when the wallet is locked).
  struct ChainTarget {
    zazu_wallet::Wallet wallet;
    Endpoint endpoint;
  };
  Result<ChainTarget> chain_target(const std::string& id) const;
  // The same for a wallet already read under this lock.
  ChainTarget chain_target(zazu_wallet::Wallet wallet) const;
  struct Signer {
    zazu_wallet::Wallet wallet;
    Endpoint endpoint;
    zazu_solana::Keypair keypair;
  };
  Result<Signer> signer(const std::string& id) const;
  Result<Signer> signer(zazu_wallet::Wallet wallet) const;

 private:
  Result<zazu_wallet::Wallet> wallet_by_id(const std::string& id) const;
  Result<zazu_wallet::Wallet> store_new_wallet(const std::string& name, std::string_view password,
                                               zazu_wallet::Network network,
                                               zazu_wallet::WalletSecrets secrets, std::string address) const;
};

// "1.500000000": lamports / 10^9 with exactly nine fraction digits, exact.
std::string sol_amount_text(std::uint64_t lamports);

}  // namespace zazu_service
