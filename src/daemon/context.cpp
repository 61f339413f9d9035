#include "daemon/context.hpp"

#include <unistd.h>

#include "base/fixed_pool.hpp"
#include "base/growing_pool.hpp"
#include "base/runtime.hpp"
#include "base/stop.hpp"
#include "daemon/agent/dispatch.hpp"
#include "daemon/relay_listener.hpp"
#include "daemon/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad {

namespace {

// Threads for calls that wait on network peers: so many stalled peers still
// leave other chain calls running (the blocking pool is never taken by them).
constexpr std::size_t kNetworkThreads = 8;
// Threads for work that waits on the chain for long (a send until its outcome
// is known), one each: at most this many at once, more wait their turn. The
// sockets carry one request at a time per connection (at most 256 agent and
// 256 client connections), so only a flood comes near it (relayed requests
// have no connection of their own); it keeps one from taking more threads
// than the process should hold (a thread mostly asleep costs the pages of its
// stack it touched).
constexpr std::size_t kWaitThreads = 512;

// A request forwarded by the relay runs as one read from the agent socket
// would. The relay connection lives in the context, so it holds the context
// weakly; a request that arrives while the daemon goes away is refused.
boost::asio::awaitable<zazu_proto::McpResponse> answer_relayed_request(zazu_proto::McpRequestEnvelope envelope,
                                                                       std::weak_ptr<DaemonContext> weak) {
  if (auto ctx = weak.lock()) co_return co_await agent::dispatch(std::move(envelope), std::move(ctx));
  co_return zazu_proto::error_response(agent::extract_request_id(envelope.request),
                                       "The daemon is shutting down");
}

}  // namespace

std::shared_ptr<DaemonContext> make_context(zazu_base::Runtime& rt, ContextSetup setup) {
  auto ctx = std::make_shared<DaemonContext>();
  ctx->runtime = &rt;
  ctx->shared = std::make_shared<SharedState>(
      zazu_service::ServiceState::create(std::move(setup.config), std::move(setup.db), setup.device_name));
  ctx->shared->state.set_swap_urls(std::move(setup.jupiter_url), std::move(setup.raydium_url));
  ctx->network = std::make_shared<zazu_base::FixedPool>(kNetworkThreads);
  ctx->waits = std::make_shared<zazu_base::GrowingPool>(kWaitThreads);
  ctx->stop = std::make_shared<zazu_base::Stop>(kStopGrace);
  zazu_wallet::rpc::RpcOptions rpc;
  rpc.stop = ctx->stop;
  ctx->shared->state.set_rpc_options(std::move(rpc));
  ctx->events = std::make_shared<EventBroadcast>(kEventCapacity);
  ctx->pid = static_cast<std::uint32_t>(::getpid());
  ctx->request_shutdown = std::move(setup.request_shutdown);
  zazu_telemetry::info("vevad", texts::kInitialized, {{"device", setup.device_name}});
  ctx->pending = std::make_shared<zazu_service::pending::PendingRequests>(setup.wait_limit);

  // The relay connection: forwarded requests take the agent socket's way
  // (its control exists before any client command can reach it).
  relay_listener::Dispatch relay_route = [weak = std::weak_ptr<DaemonContext>(ctx)](
                                             zazu_proto::McpRequestEnvelope envelope) {
    return answer_relayed_request(std::move(envelope), weak);
  };
  ctx->relay = std::make_shared<relay_listener::RelayControl>(rt.io.get_executor(), std::move(relay_route));
  return ctx;
}

}  // namespace vevad
