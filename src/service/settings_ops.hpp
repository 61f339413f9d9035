#pragma once
// Changes of the daemon's settings and network endpoint overrides, stored
// before they take effect. Each takes the daemon's in-memory configuration
// (the caller holds the service state's write lock) and the configuration
// table handle. Storage only: no network.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "db/config.hpp"
#include "service/error.hpp"

namespace zazu_service::settings_ops {

// Merges a settings text onto the settings (the members it names replace
// the current ones; the daemon's own settings view is read back as it came),
// stores the result, and only then puts it in place. Errors: "Invalid settings
// JSON: " + the reader's message (nothing changes); "Failed to save settings: "
// + the storage error's text (the settings in memory stay as they were).
Result<void> update_settings(zazu_config::Config& config, const zazu_db::ConfigDb& db,
                                                 std::string_view settings_json);

struct RpcOverrides {
  std::optional<std::string> devnet_rpc_url;
  std::optional<std::string> testnet_rpc_url;
  std::optional<std::string> mainnet_rpc_url;
};

// Replaces the three per-cluster JSON-RPC overrides (an absent one clears its
// override; an empty one leaves the public endpoint in use), stores the wallet
// section, and only then changes the live values. An override that is not an
// http(s) URL is refused ("Invalid devnet RPC URL: ..."); a failed store is
// "Failed to save: " + the storage error's text. Either way nothing changes.
Result<void> update_rpc_overrides(zazu_config::Config& config, const zazu_db::ConfigDb& db,
                                                      const RpcOverrides& overrides);

// Stores the settings section as the configuration holds it now (the relay
// members after a registration). The other stored sections are left as they
// are; the whole configuration is stored when no row exists yet.
std::expected<void, std::string> store_settings(const zazu_config::Config& config, const zazu_db::ConfigDb& db);

}  // namespace zazu_service::settings_ops
