#include "service/networks.hpp"

#include <nlohmann/json.hpp>

#include "service/chain.hpp"
#include "solana/base58.hpp"

namespace zazu_service::networks {

zazu_config::wallet::EndpointGenesis read_genesis(const ServiceState::Endpoint& endpoint) {
  auto rpc = rpc_of(endpoint);
  rpc.options.deadline = std::chrono::steady_clock::now() + kGenesisReadLimit;
  auto r = rpc.call("getGenesisHash", nlohmann::json::array());
  if (!r) return {std::nullopt, std::move(r.error())};
  if (!r->is_string()) return {std::nullopt, "its answer is not a genesis hash"};
  const std::string& hash = r->get_ref<const std::string&>();
  auto bytes = zazu_solana::base58_decode(hash);
  if (!bytes || bytes->size() != 32) return {std::nullopt, "its answer is not a genesis hash"};
  return {hash, {}};
}

}  // namespace zazu_service::networks
