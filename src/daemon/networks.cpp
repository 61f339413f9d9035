/*
 * Finds out which network each wallet's endpoint serves and passes changes on. One round picks the
 * endpoints under the shared lock, asks them with no state lock taken here, then records all the
 * answers under the write lock. Afterwards it logs each answer, announces the affected wallets if
 * asked to, and reports whether there were any. The other coroutines run such rounds, once on
 * demand or repeatedly, and have the dapp sessions follow when something changed.
 */
#include "daemon/networks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <utility>
#include <vector>

#include "config/wallet.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "daemon/wc_bridge.hpp"
#include "service/networks.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::networks {

namespace asio = boost::asio;
namespace tel = zazu_telemetry;
using zazu_service::ServiceState;
using Genesis = zazu_config::wallet::EndpointGenesis;

namespace {

constexpr std::string_view kTarget = "vevad::networks";

// What each endpoint says, asked all at once (each read is bounded on its
// own): a slow endpoint makes no other wait behind it.
asio::awaitable<std::vector<Genesis>> read_all(std::shared_ptr<DaemonContext> ctx,
                                               const std::vector<ServiceState::Endpoint>& endpoints) {
  // One slot per endpoint, in the order of `endpoints`; `learn` relies on matching indexes.
  std::vector<Genesis> out(endpoints.size());
  // A single endpoint needs no channel or extra coroutine, so it is read directly.
  if (endpoints.size() == 1) {
    auto read = [endpoint = endpoints.front()] { return zazu_service::networks::read_genesis(endpoint); };
    auto genesis = co_await on_network(*ctx, std::move(read));
    out.front() = std::move(genesis);
    co_return out;
  }
  using Read = std::pair<std::size_t, Genesis>;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Read)>;
  auto ex = co_await asio::this_coro::executor;
  // Room for one message per endpoint, so try_send does not find the channel full. Each reading
  // coroutine shares ownership, which keeps the channel alive for as long as any of them runs.
  auto reads = std::make_shared<Channel>(ex, endpoints.size());
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // Everything the coroutine needs is passed as a parameter and so lives in its frame; captures
    // would end with the lambda at the close of each loop pass.
    auto one = [](std::shared_ptr<DaemonContext> ctx, std::shared_ptr<Channel> reads, std::size_t i,
                  ServiceState::Endpoint endpoint) -> asio::awaitable<void> {
      auto read = [endpoint = std::move(endpoint)] { return zazu_service::networks::read_genesis(endpoint); };
      auto genesis = co_await on_network(*ctx, std::move(read));
      reads->try_send(boost::system::error_code{}, Read{i, std::move(genesis)});
    };
    asio::co_spawn(ex, one(ctx, reads, i, endpoints[i]), tel::log_exception(kTarget));
  }
  for (std::size_t n = 0; n < endpoints.size(); ++n) {
    Read read = co_await reads->async_receive(asio::use_awaitable);
    // Answers arrive in any order, so each carries its index: if endpoint 2 answers first, its
    // result still goes to out[2].
    out[read.first] = std::move(read.second);
  }
  co_return out;
}

}  // namespace

asio::awaitable<bool> learn(std::shared_ptr<DaemonContext> ctx, Which which, std::string wallet_id, Tell tell) {
  auto pick = [all = which == Which::All, wallet_id](const ServiceState& s) { return s.endpoints_to_learn(all, wallet_id); };
  const auto endpoints = co_await under_shared(*ctx, std::move(pick));
  // With nothing to ask, the round ends before any network read or write lock.
  if (endpoints.empty()) co_return false;
  auto said = co_await read_all(ctx, endpoints);
  // Kept all together; the wallets of each endpoint whose network changed
  // are announced.
  struct Kept {
    std::vector<bool> moved;  // by endpoint
    std::vector<std::string> wallets;
  };
  auto keep = [&endpoints, &said](ServiceState& s) {
    Kept out;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      // One entry is added for every endpoint, changed or not, so that `moved` can be indexed like
      // `endpoints` when logging.
      out.moved.push_back(s.record_genesis(endpoints[i].url, said[i]));
      if (!out.moved.back()) continue;
      // Looked up now, under the write lock, rather than when the endpoints were picked, so the
      // list reflects any wallet that switched endpoints during the reads.
      for (auto& id : s.wallets_on_endpoint(endpoints[i].url)) out.wallets.push_back(std::move(id));
    }
    return out;
  };
  const auto kept = co_await under_write(*ctx, std::move(keep));
  // Said once when it changes; a read that changes nothing is no news.
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const auto& genesis = said[i];
    const std::string& endpoint = endpoints[i].label;
    if (genesis.hash) {
      const std::string chain = zazu_config::wallet::chain_id_of_genesis(*genesis.hash);
      // A change is logged at Info and a repeat at Debug, so the regular rounds stay quiet at the
      // usual levels; a failed read does the same with Warn and Debug.
      tel::event(kept.moved[i] ? tel::Level::Info : tel::Level::Debug, kTarget,
                 kept.moved[i] ? "Endpoint's network read" : "Endpoint's network read again",
                 {{"endpoint", endpoint}, {"chain", chain}});
    } else {
      tel::event(kept.moved[i] ? tel::Level::Warn : tel::Level::Debug, kTarget,
                 "The network an endpoint serves could not be read: it is offered to no dapp",
                 {{"endpoint", endpoint}, {"error", genesis.failure}});
    }
  }
  if (tell == Tell::Changes && ctx->events)
    for (const auto& id : kept.wallets) ctx->events->send(zazu_proto::event::WalletChanged{id});
  // True only when a changed endpoint has wallets on it: an endpoint that changed but is no longer
  // used by any wallet gives false.
  co_return !kept.wallets.empty();
}

asio::awaitable<void> read_again(std::shared_ptr<DaemonContext> ctx, std::string wallet_id) {
  const bool changed = co_await learn(ctx, Which::All, std::move(wallet_id));
  if (!changed) co_return;
  auto ex = co_await asio::this_coro::executor;
  // Started on its own rather than awaited, so the caller can go on with the approved request
  // without waiting for sessions to end. `watch` awaits the same call instead.
  asio::co_spawn(ex, wc_bridge::follow_networks(ctx), tel::log_exception(kTarget));
}

asio::awaitable<void> watch(std::shared_ptr<DaemonContext> ctx, std::chrono::milliseconds every,
                            std::shared_ptr<std::atomic<bool>> stopping) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Set again only after a round is finished, so rounds of this loop never overlap. The first
    // round comes after one full interval, not at once, and the stop flag is looked at after each
    // wait.
    timer.expires_after(every);
    co_await timer.async_wait(asio::use_awaitable);
    if (stopping->load()) co_return;
    const bool changed = co_await learn(ctx, Which::All);
    if (changed) co_await wc_bridge::follow_networks(ctx);
  }
}

std::chrono::milliseconds watch_every() {
  // "500" gives half a second. Unset, empty, zero, negative or non-numeric values fall back to
  // kEvery, which is 60,000 ms.
  if (const char* v = std::getenv("ZAZU_NETWORK_READ_MS"); v && *v && std::atoll(v) > 0)
    return std::chrono::milliseconds(std::atoll(v));
  return kEvery;
}

}  // namespace vevad::networks
