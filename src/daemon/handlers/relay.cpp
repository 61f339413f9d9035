// Relay registration talks to a remote service: the state's lock is never
// held across that exchange. The base address is read under the shared lock,
// the HTTP exchange (with its time-outs) runs without a lock, and the outcome
// is recorded under the exclusive lock. Relay commands run one at a time
// among themselves (the context's relay lock), so an enable and a disable
// never interleave.
#include "daemon/handlers/relay.hpp"

#include "daemon/blocking.hpp"
#include "daemon/relay_listener.hpp"
#include "service/relay_ops.hpp"
#include "service/service.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::handlers {

namespace asio = boost::asio;
namespace relay_ops = zazu_service::relay_ops;

namespace {

// Records a relay change in the settings and stores them. A store that fails
// keeps the new values in memory (the relay is what the user asked for) and
// is logged.
template <class F>
asio::awaitable<void> record_relay_settings(DaemonContext& ctx, F change) {
  auto stored = co_await under_write(ctx, std::move(change));
  if (!stored)
    zazu_telemetry::warn("vevad::client_listener", "Failed to store the relay settings", {{"error", stored.error().text}});
}

asio::awaitable<std::string> relay_base(DaemonContext& ctx) {
  auto job = [](const ServiceState& s) { return s.relay_base(); };
  co_return co_await under_shared(ctx, std::move(job));
}

}  // namespace

asio::awaitable<Reply<cmd::RelayEnable>> Handler<cmd::RelayEnable>::run(std::shared_ptr<DaemonContext> ctx,
                                                                        cmd::RelayEnable) {
  auto serial = co_await ctx->relay_commands.write();
  const std::string base = co_await relay_base(*ctx);
  auto exchange = [base] { return relay_ops::register_at(base); };
  auto registration = co_await on_pool(*ctx, std::move(exchange));
  if (!registration) co_return zazu_service::chain(std::move(registration.error()));
  auto apply = [r = *registration](ServiceState& s) { return s.record_relay_registration(r); };
  co_await record_relay_settings(*ctx, std::move(apply));
  if (ctx->relay) ctx->relay->start(registration->ws_url, registration->secret);
  co_return zazu_proto::RelayEnabled{true, registration->code};
}

// The connection is stopped first; unregistering never fails (the service's
// answer is not needed to forget the credentials).
asio::awaitable<Reply<cmd::RelayDisable>> Handler<cmd::RelayDisable>::run(std::shared_ptr<DaemonContext> ctx,
                                                                          cmd::RelayDisable) {
  auto serial = co_await ctx->relay_commands.write();
  // Ended before the answer: a status read after it says "not connected".
  if (ctx->relay) co_await ctx->relay->stop_and_wait();
  const std::string base = co_await relay_base(*ctx);
  auto exchange = [base] {
    relay_ops::unregister_at(base);
    return true;
  };
  (void)co_await on_pool(*ctx, std::move(exchange));
  auto apply = [](ServiceState& s) { return s.record_relay_unregistration(); };
  co_await record_relay_settings(*ctx, std::move(apply));
  co_return zazu_proto::RelayDisabled{};
}

// `connected` is whether the WebSocket is open now.
asio::awaitable<Reply<cmd::RelayStatus>> Handler<cmd::RelayStatus>::run(std::shared_ptr<DaemonContext> ctx,
                                                                        cmd::RelayStatus) {
  auto guard = co_await ctx->shared->lock.read();
  auto relay = ctx->shared->state.relay_view();
  // The built-in address names no service: it is not offered as one.
  std::optional<std::string> base = ctx->shared->state.relay_base();
  if (*base == zazu_service::relay_ops::kDefaultBaseUrl) base.reset();
  co_return zazu_proto::RelayStatusResponse{relay.enabled, ctx->relay && ctx->relay->connected(), std::move(relay.code),
                                            std::move(base)};
}

}  // namespace vevad::handlers
