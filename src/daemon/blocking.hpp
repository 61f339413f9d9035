#pragma once
// Blocking work (SQLite, Solana JSON-RPC) from the daemon's coroutines: run
// on the runtime's blocking pool (or the network pool, or a thread of its own
// for a long wait on the chain), resumed on the caller's own executor
// (base/offload.hpp). Include only in .cpp files that use Asio.
//
// Pass named lambdas: g++ 12 destroys a lambda temporary written inside a
// co_await expression twice.
#include <type_traits>
#include <utility>

#include "base/offload.hpp"
#include "base/runtime.hpp"
#include "daemon/context.hpp"
#include "daemon/texts.hpp"
#include "service/chain.hpp"

namespace vevad {

using zazu_base::on_pool;

// Runs `job` on the blocking pool.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> on_pool(DaemonContext& ctx, F job) {
  co_return co_await on_pool(ctx.runtime->blocking, std::move(job));
}

// Runs `job`, a call that waits on a network peer, on the network pool.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> on_network(DaemonContext& ctx, F job) {
  co_return co_await on_pool(ctx.network ? *ctx.network : ctx.runtime->blocking, std::move(job));
}

// Runs `job`, chain work that may wait on the chain for long (a send, from
// its first read until its outcome is known), on a thread of its own (the
// context's pool of waits): however many such jobs wait, the network pool
// stays free for reads and the blocking pool for SQLite work. When no thread
// can be made for it and none of the pool's runs, `job` does not run and the
// result is `refused()`'s.
template <class F, class Refused, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> on_own_thread(DaemonContext& ctx, F job, Refused refused) {
  if (!ctx.waits) co_return co_await on_network(ctx, std::move(job));
  co_return co_await on_pool(*ctx.waits, std::move(job), std::move(refused));
}

// The same for a job the daemon's stop gives up when it still waits for a
// thread as the stop begins (or comes to the pool after): `job` does not
// run, and the result is `given_up()`'s.
template <class F, class Refused, class GivenUp, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> on_own_thread(DaemonContext& ctx, F job, Refused refused, GivenUp given_up) {
  if (!ctx.waits) co_return co_await on_network(ctx, std::move(job));
  co_return co_await on_pool(*ctx.waits, std::move(job), std::move(refused), std::move(given_up));
}

// The same for a job that gives a service result (a send, from its first
// read to its outcome; an airdrop): refused, it fails with texts::kNoThread,
// as a send that failed before anything of it left. Once the daemon's stop
// has begun nothing more is handed to the network: a job still waiting for
// a thread then is given up, not sent because the daemon stops.
template <class R>
concept ServiceResult = requires { typename R::value_type; } &&
                        std::is_same_v<R, zazu_service::Result<typename R::value_type>>;
template <class F, class R = std::invoke_result_t<F&>>
  requires ServiceResult<R>
boost::asio::awaitable<R> on_own_thread(DaemonContext& ctx, F job) {
  auto refused = [] {
    return R(std::unexpect, zazu_service::Error{zazu_service::ErrorKind::Chain, texts::kNoThread, {}, false, false, true});
  };
  auto given_up = [] { return R(std::unexpect, zazu_service::stopped_before_sent()); };
  co_return co_await on_own_thread(ctx, std::move(job), std::move(refused), std::move(given_up));
}

// The three helpers are named after the lock modes they serve
// (handlers::Lock): `under_read` (Read), `under_shared` (Shared) and
// `under_write` (Write).
//
// Runs `job(state)` on the blocking pool under the state's shared lock: the
// in-memory state is only read, while the database may be written (its
// writer connection serialises writes of its own).
template <class F, class R = std::invoke_result_t<F&, const zazu_service::ServiceState&>>
boost::asio::awaitable<R> under_shared(DaemonContext& ctx, F job) {
  auto guard = co_await ctx.shared->lock.read();
  auto bound = [s = &ctx.shared->state, job = std::move(job)]() mutable { return job(*s); };
  co_return co_await on_pool(ctx, std::move(bound));
}

// Runs `job(state)` on the calling thread under the state's shared lock: for
// a bounded read (a lookup by key or index on one of the storage's reader
// connections, which never wait for the writer) that costs less than the
// hop to the blocking pool and back. Reader connections are many enough that
// a thread never waits for one.
template <class F, class R = std::invoke_result_t<F&, const zazu_service::ServiceState&>>
boost::asio::awaitable<R> under_read(DaemonContext& ctx, F job) {
  if (auto guard = ctx.shared->lock.try_read()) co_return job(std::as_const(ctx.shared->state));
  auto guard = co_await ctx.shared->lock.read();
  co_return job(std::as_const(ctx.shared->state));
}

// Runs `job(state)` on the blocking pool under the state's exclusive lock:
// for a change to the in-memory state itself.
template <class F, class R = std::invoke_result_t<F&, zazu_service::ServiceState&>>
boost::asio::awaitable<R> under_write(DaemonContext& ctx, F job) {
  auto guard = co_await ctx.shared->lock.write();
  auto bound = [s = &ctx.shared->state, job = std::move(job)]() mutable { return job(*s); };
  co_return co_await on_pool(ctx, std::move(bound));
}

// Runs `prepare(state)` under the read lock and, when it succeeds, `work`
// with its value on the network pool after the lock is released: the form
// of every operation that talks to the network (nothing holds the lock while
// a peer is slow). `prepare` is a bounded read (a wallet by key or index, its
// endpoint, its signer) and runs on the calling thread; it returns a
// std::expected, whose error is returned as the result's error.
template <class Prepare, class Work,
          class Prepared = std::invoke_result_t<Prepare&, const zazu_service::ServiceState&>,
          class R = std::invoke_result_t<Work&, typename Prepared::value_type&&>>
boost::asio::awaitable<R> prepare_then(DaemonContext& ctx, Prepare prepare, Work work) {
  auto ready = co_await under_read(ctx, std::move(prepare));
  if (!ready) co_return R(std::unexpect, std::move(ready.error()));
  auto bound = [work = std::move(work), value = std::move(*ready)]() mutable { return work(std::move(value)); };
  co_return co_await on_network(ctx, std::move(bound));
}

// The same for an operation that sends a transaction (or asks for one) and
// waits for its outcome: `work` runs on a thread of its own (on_own_thread).
template <class Prepare, class Work,
          class Prepared = std::invoke_result_t<Prepare&, const zazu_service::ServiceState&>,
          class R = std::invoke_result_t<Work&, typename Prepared::value_type&&>>
boost::asio::awaitable<R> prepare_then_on_own_thread(DaemonContext& ctx, Prepare prepare, Work work) {
  auto ready = co_await under_read(ctx, std::move(prepare));
  if (!ready) co_return R(std::unexpect, std::move(ready.error()));
  auto bound = [work = std::move(work), value = std::move(*ready)]() mutable { return work(std::move(value)); };
  co_return co_await on_own_thread(ctx, std::move(bound));
}

// The same for a send of the wallet's own (a transfer, a swap, the closing
// of a token account), whose failures say whether its transaction was handed
// over: once the daemon's stop has begun, one that failed before the
// hand-over is answered not sent because the daemon stops, whatever failed
// on the way (zazu_service::unsent_by_stop).
template <class Prepare, class Work,
          class Prepared = std::invoke_result_t<Prepare&, const zazu_service::ServiceState&>,
          class R = std::invoke_result_t<Work&, typename Prepared::value_type&&>>
boost::asio::awaitable<R> prepare_then_send(DaemonContext& ctx, Prepare prepare, Work work) {
  auto send = [work = std::move(work), stop = ctx.stop](typename Prepared::value_type&& ready) mutable {
    R r = work(std::move(ready));
    if (!r) r.error() = zazu_service::unsent_by_stop(stop.get(), std::move(r.error()));
    return r;
  };
  co_return co_await prepare_then_on_own_thread(ctx, std::move(prepare), std::move(send));
}

}  // namespace vevad
