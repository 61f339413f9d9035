#pragma once
// Short-lived key operations: creating, revoking, deleting, listing keys and
// reading their usage records. Each failure is one text: a fixed prefix and
// the storage error ("Failed to create SLK: database error: ...").
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/slk.hpp"
#include "db/slk.hpp"

namespace zazu_service::slk_ops {

// What a new key grants.
struct CreateSlkParams {
  std::string name;
  std::vector<std::string> wallet_ids;  // UUID texts
  bool all_wallets = false;
  std::int64_t duration_secs = 0;
  zazu_core::slk::SlkPermissions permissions;
  zazu_core::slk::SlkConstraints constraints;  // the amounts used per mint are not read: a new key used nothing
  bool fallback_to_approval = false;
  bool all_addresses = false;
};

// A new key with a fresh id and token, valid from now for `duration_secs`,
// stored with its scope in one transaction: either it is stored and
// returned, or nothing is stored.
std::expected<zazu_core::slk::Slk, std::string> create_slk(const zazu_db::SlkDb& db, const CreateSlkParams& p);
std::expected<void, std::string> revoke_slk(const zazu_db::SlkDb& db, std::string_view id);
std::expected<void, std::string> delete_slk(const zazu_db::SlkDb& db, std::string_view id);
std::expected<std::vector<zazu_core::slk::Slk>, std::string> list_slks(const zazu_db::SlkDb& db);
std::expected<std::vector<zazu_core::slk::SlkUsage>, std::string> get_slk_usage_history(const zazu_db::SlkDb& db,
                                                                                         std::string_view id);

// The first key (in the list's order) whose id text begins with `prefix`.
const zazu_core::slk::Slk* find_by_id_prefix(const std::vector<zazu_core::slk::Slk>& keys, std::string_view prefix);

}  // namespace zazu_service::slk_ops
