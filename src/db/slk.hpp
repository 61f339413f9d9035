#pragma once
// The short-lived key tables: keys (`slks`) and their recorded uses
// (`slk_usage`), converted into the key records of zazu_core.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/slk.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"

namespace zazu_db {

// One `slks` row as read (the 24 columns of a key record).
struct SlkRow {
  std::string id;
  std::string token;
  std::string name;
  std::string wallet_ids;  // JSON array of wallet UUID texts
  std::int64_t can_balance = 0;
  std::int64_t can_receive = 0;
  std::int64_t can_send = 0;
  std::int64_t can_sign = 0;
  std::int64_t can_send_tokens = 0;
  std::string allowed_tokens;  // JSON array of mint texts
  std::string denied_tokens;   // JSON array of mint texts
  std::optional<std::string> max_amount_per_tx;
  std::optional<std::string> total_amount;
  std::string amount_used;
  std::string whitelist;          // JSON array of recipient addresses
  std::string token_constraints;  // JSON object: mint to per-mint limits
  std::string valid_from;
  std::string valid_until;
  std::int64_t fallback_to_approval = 0;
  std::int64_t revoked = 0;
  std::optional<std::string> revoked_at;
  std::string created_at;
  std::int64_t can_swap = 0;
  std::optional<std::int64_t> max_slippage_bps;
};

// One `slk_usage` row as read.
struct SlkUsageRow {
  std::string id;
  std::string slk_id;
  std::string timestamp;
  std::string operation;
  std::string wallet_id;
  std::string network;
  std::optional<std::string> amount;
  std::optional<std::string> recipient;
  std::optional<std::string> tx_id;
  std::int64_t success = 0;
  std::optional<std::string> error;
};

// Conversions; a refusal is DbError::Parse naming the column, e.g.
// "invalid wallet_ids JSON: ...", "invalid valid_from: ...".
std::expected<zazu_core::slk::Slk, DbError> to_slk(SlkRow row);
std::expected<zazu_core::slk::SlkUsage, DbError> to_slk_usage(SlkUsageRow row);

// Which wallets and contacts a key may see, stored beside the key record.
struct SlkScope {
  std::vector<std::int64_t> visible_address_ids;
  bool all_wallets = false;
  bool all_addresses = false;
};

class SlkDb {
 public:
  explicit SlkDb(Pool pool) : pool_(std::move(pool)) {}

  // The key whose token is exactly `token`, whatever its validity.
  std::expected<std::optional<zazu_core::slk::Slk>, DbError> get_slk_by_token(std::string_view token) const;
  // Every key, newest created first; one bad row fails the whole list.
  std::expected<std::vector<zazu_core::slk::Slk>, DbError> list_slks() const;
  // A key's recorded uses, newest first.
  std::expected<std::vector<zazu_core::slk::SlkUsage>, DbError> get_usage_history(std::string_view slk_id) const;

  // Stores a new key, then its scope (two statements, not one transaction).
  std::expected<void, DbError> insert_slk_with_scope(const zazu_core::slk::Slk& key, const SlkScope& scope) const;
  // Removes a key and (by the cascade) its usage rows; a missing key is no error.
  std::expected<void, DbError> delete_slk(std::string_view slk_id) const;
  // Marks a key revoked at `revoked_at` (RFC 3339 text); a missing key is no error.
  std::expected<void, DbError> revoke_slk(std::string_view slk_id, std::string_view revoked_at) const;

 private:
  Pool pool_;
};

}  // namespace zazu_db
