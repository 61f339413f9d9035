#pragma once
// The wallets table and its companion table of encrypted secrets.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/rows.hpp"
#include "db/time.hpp"
#include "model/model.hpp"

namespace zazu_db {

// One `wallets` row as read.
struct WalletRow {
  std::string id;
  std::string name;
  std::string network;
  std::string public_address;
  std::string private_key_hash;
  std::string created_at;
  std::int64_t balance = 0;
  std::string protection_level;
  std::int64_t unlock_timeout_secs = 0;
  std::optional<std::string> custom_cluster;
  std::optional<std::string> custom_rpc_url;
  std::int64_t auto_refresh_secs = 0;
  std::optional<std::string> key_file_path;
  std::int64_t pinned = 0;
  friend bool operator==(const WalletRow&, const WalletRow&) = default;
};

// One `wallet_secrets` row as read.
struct EncryptedWalletRow {
  std::string wallet_id;
  std::vector<std::uint8_t> encrypted_blob;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> nonce;
};

// The column list of a wallets row, for queries that read whole rows.
inline constexpr std::string_view kWalletColumns =
    "id, name, network, public_address, private_key_hash, created_at, balance, protection_level, "
    "unlock_timeout_secs, custom_cluster, custom_rpc_url, auto_refresh_secs, key_file_path, pinned";

// Reads the current row of a statement that selected kWalletColumns.
std::expected<WalletRow, DbError> read_wallet_row(const Statement& st);

// Checks id, network, created_at, protection_level in that order; a refusal
// is a decoding error ("invalid network: unknown network: x").
std::expected<zazu_wallet::Wallet, DbError> to_wallet(WalletRow row);
std::expected<zazu_wallet::EncryptedWallet, DbError> to_encrypted_wallet(EncryptedWalletRow row);

// What is stored of a wallet's balance.
struct StoredBalance {
  std::string wallet_id;
  std::uint64_t lamports = 0;
  // When it was read from the chain; none when that is not known.
  std::optional<UtcTime> read_at;
  // The network it was read on; none when it never was read, or was read
  // before networks were kept and has not been given one.
  std::optional<std::string> network;
  // When the daemon last sent a transaction the wallet signed.
  std::optional<UtcTime> moved_at;
  friend bool operator==(const StoredBalance&, const StoredBalance&) = default;
};

// Wallets as read: the readable ones in the query's order, and the rows that
// could not be read (left out of the list, for the caller to report).
using WalletRows = Listed<zazu_wallet::Wallet>;

class WalletDb {
 public:
  explicit WalletDb(Pool pool) : pool_(std::move(pool)) {}

  // Stores the wallet and its secrets in one transaction (both rows or
  // neither), unless another wallet already has the wallet's name, letter
  // case aside (ASCII: "alpha" is "Alpha"), so that no text naming a wallet
  // can be read as another's: then nothing is stored and the result is that
  // wallet's name; none when the wallet was stored. The check and the insert
  // are one transaction.
  std::expected<std::optional<std::string>, DbError> insert_wallet_if_name_free(
      const zazu_wallet::Wallet& wallet, const zazu_wallet::EncryptedWallet& secrets) const;
  // A missing id is no error. The balance was read from the chain at
  // `read_at` (now when not given), on `network` (none: not said).
  std::expected<void, DbError> update_balance(std::string_view wallet_id, std::uint64_t balance,
                                              std::optional<UtcTime> read_at = std::nullopt,
                                              const std::optional<std::string>& network = std::nullopt) const;
  // What is stored of the wallet's balance; none for a missing id.
  std::expected<std::optional<StoredBalance>, DbError> stored_balance(std::string_view wallet_id) const;
  // The same for every wallet, in no particular order.
  std::expected<std::vector<StoredBalance>, DbError> stored_balances() const;
  // The wallet signed a transaction that is about to be sent at `at`. A
  // missing id is no error.
  std::expected<void, DbError> mark_money_moved(std::string_view wallet_id, UtcTime at) const;
  // A stored balance that was read before networks were kept is given
  // `network`; a balance never read (no read time and 0) stays without one.
  std::expected<void, DbError> assign_balance_network(std::string_view wallet_id, std::string_view network) const;
  std::expected<void, DbError> update_wallet_pinned(std::string_view wallet_id, bool pinned) const;
  std::expected<std::optional<zazu_wallet::EncryptedWallet>, DbError> get_encrypted_secrets(
      std::string_view wallet_id) const;

  // Every wallet, newest first.
  std::expected<WalletRows, DbError> list_wallets() const;
  // The wallet with this exact id (none or one).
  std::expected<WalletRows, DbError> wallet_by_id(std::string_view id) const;
  // The wallets a reference may name, newest first: those whose name is the
  // text or whose id begins with the text (the exact id among them), compared
  // byte for byte. Each term reads an index.
  std::expected<WalletRows, DbError> wallets_matching(std::string_view reference) const;

  // Deleting a wallet deletes its secrets with it. A missing id is no error.
  std::expected<void, DbError> delete_wallet(std::string_view wallet_id) const;
  // Renames the wallet unless another wallet already has `name` (compared as
  // insert_wallet_if_name_free compares): then nothing changes and the result
  // is that wallet's name; none when renamed. A missing id is no error.
  std::expected<std::optional<std::string>, DbError> rename_wallet_if_name_free(std::string_view wallet_id,
                                                                                std::string_view name) const;
  std::expected<void, DbError> update_wallet_settings(std::string_view wallet_id,
                                                      const std::optional<std::string>& custom_cluster,
                                                      const std::optional<std::string>& custom_rpc_url,
                                                      std::uint64_t auto_refresh_secs) const;
  // The new protection level and its re-encrypted secrets, in one transaction.
  std::expected<void, DbError> change_protection(std::string_view wallet_id, zazu_wallet::ProtectionLevel level,
                                                 const std::optional<std::string>& key_file_path,
                                                 const zazu_wallet::EncryptedWallet& secrets) const;

  const Pool& pool() const { return pool_; }

 private:
  Pool pool_;
};

}  // namespace zazu_db
