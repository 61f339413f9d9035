#pragma once
// The network each wallet's endpoint serves, kept live: an endpoint that is
// not a public cluster's is asked for its genesis hash when it is set, at
// start, every so often while the daemon runs, and right before a human's
// approval of a request that names its wallet runs (that wallet's endpoint
// alone). What each says is kept in the service state by the endpoint's
// URL; a wallet whose network changed is announced (`wallet_changed`), so
// that the front ends name the network it serves now.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "config/wallet.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::networks {

// How often every endpoint is asked again while the daemon runs.
inline constexpr std::chrono::seconds kEvery{60};

enum class Which {
  All,      // every endpoint asked
  Unknown,  // only those whose network is not known (never read, or unreadable)
};

// Whether a change found is announced (`wallet_changed` for each wallet of
// the endpoint), or left to a caller that announces its own change.
enum class Tell { Changes, Nothing };

// Reads the genesis hash of the wallets' endpoints that are not a public
// cluster's (with `wallet_id`, that wallet's alone), all at once, and keeps
// what each says. True when any changed: the caller ends the dapp sessions
// of wallets that left their network (wc_bridge::follow_networks).
boost::asio::awaitable<bool> learn(std::shared_ptr<DaemonContext> ctx, Which which, std::string wallet_id = {},
                                   Tell tell = Tell::Changes);

// The wallet's endpoint (without `wallet_id`: every wallet's) asked again,
// right before what a human approved on its network runs, or before what
// is to be approved is shown: a change is announced, and the dapp sessions
// it ends are ended beside.
boost::asio::awaitable<void> read_again(std::shared_ptr<DaemonContext> ctx, std::string wallet_id = {});

// Asks every endpoint again every `every` until `stopping`, and ends the
// dapp sessions of wallets whose endpoint now serves another network.
boost::asio::awaitable<void> watch(std::shared_ptr<DaemonContext> ctx, std::chrono::milliseconds every,
                                   std::shared_ptr<std::atomic<bool>> stopping);

// Whether a wallet shown on `shown` is on that network `now`: both known,
// and the same chain (whatever endpoint serves it).
inline bool same_chain(const zazu_config::WalletNetwork& shown, const zazu_config::WalletNetwork& now) {
  return !now.chain_id.empty() && now.chain_id == shown.chain_id;
}

// kEvery, or ZAZU_NETWORK_READ_MS (a test seam).
std::chrono::milliseconds watch_every();

}  // namespace vevad::networks
