#pragma once
// The network an endpoint serves, as its genesis hash says: read when a
// wallet's endpoint is set and at start (never on a request's way), and kept
// in the service state by the endpoint's URL (zazu_config's EndpointGeneses).
#include <chrono>

#include "config/wallet.hpp"
#include "service/service.hpp"

namespace zazu_service::networks {

// How long one read waits for its endpoint.
inline constexpr std::chrono::seconds kGenesisReadLimit{5};

// Asks the endpoint for its genesis hash (getGenesisHash). What it says: the
// hash (base58 text of 32 bytes), or why it could not be read. Blocks; run
// it off the state's lock.
zazu_config::wallet::EndpointGenesis read_genesis(const ServiceState::Endpoint& endpoint);

}  // namespace zazu_service::networks
