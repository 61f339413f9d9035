/*
 * Creates, revokes, deletes and lists keys and reads their usage through the key store, turning
 * storage errors into one prefixed text. create_slk does the most: it fills in a complete key,
 * checks its duration, and stores it with its scope in one call. The list reads pass their rows
 * through readable before returning them, while find_by_id_prefix searches a list already fetched
 * and touches no storage.
 */
#include "service/slk_ops.hpp"
#include "service/listed.hpp"

#include "base/random.hpp"
#include "base/time.hpp"
#include "wallet/slk_token.hpp"

namespace zazu_service::slk_ops {

namespace core = zazu_core::slk;

namespace {

template <class T>
std::expected<T, std::string> with_prefix(std::expected<T, zazu_db::DbError> r, const char* prefix) {
  // A void result has no value to move out, so its success case is a separate branch chosen at
  // compile time.
  if (!r) return std::unexpected(prefix + r.error().text());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// The instants whose text form has a four-digit year.
constexpr std::int64_t kFirstSecond = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z

}  // namespace

std::expected<core::Slk, std::string> create_slk(const zazu_db::SlkDb& db, const CreateSlkParams& p) {
  core::Slk k;
  k.id = zazu_base::uuid_v4();
  k.token = std::string(zazu_wallet::slk_token::generate_slk_token().view());
  k.name = p.name;
  k.wallet_ids = p.wallet_ids;
  k.permissions = p.permissions;
  k.constraints = p.constraints;
  // A key made without a slippage limit has the default one, kept with it.
  k.constraints.max_slippage_bps = core::slippage_limit(k.constraints);
  k.amount_used = "0";
  for (auto& [mint, limits] : k.constraints.token_constraints) limits.amount_used = "0";
  k.fallback_to_approval = p.fallback_to_approval;
  k.valid_from = zazu_base::utc_now();
  const auto until = zazu_base::utc_now();
  // The duration is compared with the room left on each side, because adding it first could
  // overflow. With `until` at 1700000000 seconds, the largest duration accepted is 253402300799 -
  // 1700000000 = 251702300799. Zero and negative durations within the range pass.
  if (p.duration_secs > kLastSecond - until.seconds || p.duration_secs < kFirstSecond - until.seconds)
    return std::unexpected("Failed to create SLK: duration out of range: " + std::to_string(p.duration_secs) + " seconds");
  k.valid_until = until + std::chrono::seconds(p.duration_secs);
  k.created_at = zazu_base::utc_now();
  auto stored = db.insert_slk_with_scope(k, zazu_db::SlkScope{{}, p.all_wallets, p.all_addresses});
  if (!stored) return std::unexpected("Failed to create SLK: " + stored.error().text());
  return k;
}

std::expected<void, std::string> revoke_slk(const zazu_db::SlkDb& db, std::string_view id) {
  return with_prefix(db.revoke_slk(id, zazu_base::format_rfc3339_offset(zazu_base::utc_now())), "Failed to revoke SLK: ");
}

std::expected<void, std::string> delete_slk(const zazu_db::SlkDb& db, std::string_view id) {
  return with_prefix(db.delete_slk(id), "Failed to delete SLK: ");
}

std::expected<std::vector<core::Slk>, std::string> list_slks(const zazu_db::SlkDb& db) {
  auto keys = db.list_slks();
  if (!keys) return std::unexpected("Failed to list SLKs: " + keys.error().text());
  return readable(std::move(*keys), "key");
}

std::expected<std::vector<core::SlkUsage>, std::string> get_slk_usage_history(const zazu_db::SlkDb& db,
                                                                               std::string_view id) {
  auto usage = db.get_usage_history(id);
  if (!usage) return std::unexpected("Failed to get usage history: " + usage.error().text());
  return readable(std::move(*usage), "key usage");
}

// The result points into `keys`, so it is valid only while that vector lives and is not changed.
// An empty prefix matches the first key, and a prefix shared by several ids gives the first of
// them with no sign of the others; no match gives null.
const core::Slk* find_by_id_prefix(const std::vector<core::Slk>& keys, std::string_view prefix) {
  for (const auto& k : keys)
    if (std::string_view(k.id).starts_with(prefix)) return &k;
  return nullptr;
}

}  // namespace zazu_service::slk_ops
