/*
 * Changes the in-memory configuration by copy, store and swap. Each update builds an altered copy,
 * writes the touched section through store_section, and moves the copy over the live configuration
 * only after the write succeeded, so every earlier return leaves the caller's object as it was.
 * store_settings uses the same writer but changes nothing in memory.
 */
#include "service/settings_ops.hpp"

#include "http/client.hpp"
#include "service/texts.hpp"

namespace zazu_service::settings_ops {

namespace {

using zazu_config::Config;
using zazu_config::Section;

// Stores one section of `next`. Without a stored row yet, the whole
// configuration is stored, so that a change is never reported saved while
// nothing was written.
std::expected<void, std::string> store_section(const Config& next, const zazu_db::ConfigDb& db, Section section) {
  auto row = db.get_all();
  if (!row) return std::unexpected(row.error().text());
  // The read itself worked here but found no row. A later call finds one and writes just its own
  // section.
  if (!*row) {
    auto texts = next.to_json_texts();
    if (!texts) return std::unexpected(texts.error().text());
    auto saved = db.save_all(texts->settings, texts->keybindings, texts->wallet);
    if (!saved) return std::unexpected(saved.error().text());
    return {};
  }
  // Anything but Settings is written as the wallet section, here and in the save below, so another
  // Section value would need a branch in both places.
  auto text = section == Section::Settings ? next.settings_to_json() : next.wallet_config_to_json();
  if (!text) return std::unexpected(text.error().text());
  auto saved = section == Section::Settings ? db.save_settings(*text) : db.save_wallet_config(*text);
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

Result<void> check_url(const std::optional<std::string>& url, const char* cluster) {
  // Absent and empty texts both pass, since neither names an endpoint to check.
  if (url && !url->empty() && !zazu_http::is_http_url(*url))
    return invalid_input(std::string("Invalid ") + cluster + texts::kInvalidRpcUrl);
  return {};
}

}  // namespace

Result<void> update_settings(Config& config, const zazu_db::ConfigDb& db,
                                                 std::string_view settings_json) {
  auto merged = zazu_config::settings::merge_json(config.settings, settings_json);
  if (!merged) return invalid_input(texts::kInvalidSettings + merged.error());
  // A full copy rather than just the section, because store_section may have to write every
  // section from it.
  Config next = config;
  next.settings = std::move(*merged);
  next.unread_settings.reset();  // the section is the user's now
  if (auto stored = store_section(next, db, Section::Settings); !stored)
    return storage(texts::kSaveSettingsFailed + stored.error());
  config = std::move(next);
  return {};
}

Result<void> update_rpc_overrides(Config& config, const zazu_db::ConfigDb& db,
                                                      const RpcOverrides& overrides) {
  // All three checks run before the loop body; the first refusal in the order devnet, testnet,
  // mainnet is the one returned.
  for (auto checked : {check_url(overrides.devnet_rpc_url, "devnet"), check_url(overrides.testnet_rpc_url, "testnet"),
                       check_url(overrides.mainnet_rpc_url, "mainnet")})
    if (!checked) return checked;
  Config next = config;
  auto& o = next.wallet.solana.overrides;
  o.devnet_rpc_url = overrides.devnet_rpc_url;
  o.testnet_rpc_url = overrides.testnet_rpc_url;
  o.mainnet_rpc_url = overrides.mainnet_rpc_url;
  next.unread_wallet.reset();
  if (auto stored = store_section(next, db, Section::Wallet); !stored)
    return storage(texts::kSaveFailed + stored.error());
  config = std::move(next);
  return {};
}

std::expected<void, std::string> store_settings(const Config& config, const zazu_db::ConfigDb& db) {
  return store_section(config, db, Section::Settings);
}

}  // namespace zazu_service::settings_ops
