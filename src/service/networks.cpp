/*
 * Fixes the deadline just before asking the endpoint, and passes a failed read on as its error
 * detail beside an empty hash.
 */
#include "service/networks.hpp"

#include "service/chain.hpp"

namespace zazu_service::networks {

zazu_config::wallet::EndpointGenesis read_genesis(const ServiceState::Endpoint& endpoint) {
  auto rpc = rpc_of(endpoint);
  rpc.options.deadline = std::chrono::steady_clock::now() + kGenesisReadLimit;
  auto r = rpc.genesis_hash();
  if (!r) return {std::nullopt, std::move(r.error().detail)};
  return {std::move(*r), {}};
}

}  // namespace zazu_service::networks
