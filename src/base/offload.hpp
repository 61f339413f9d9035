#pragma once
// Blocking work (SQLite, a blocking HTTP call) from a coroutine: run on a
// thread pool, resumed on the caller's own executor. Include only in .cpp
// files that use Asio.
//
// Pass named lambdas: g++ 12 destroys a lambda temporary written inside a
// co_await expression twice.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/fixed_pool.hpp"
#include "base/growing_pool.hpp"

namespace zazu_base {

namespace offload_detail {

template <class Fn>
void post_to(boost::asio::thread_pool& pool, Fn fn) {
  boost::asio::post(pool, std::move(fn));
}
template <class Fn>
void post_to(FixedPool& pool, Fn fn) {
  boost::asio::post(pool.get_executor(), std::move(fn));
}

// What `fn` returns, or the exception it throws.
template <class R, class Fn>
std::pair<std::exception_ptr, std::optional<R>> outcome_of(Fn& fn) {
  std::exception_ptr failure;
  std::optional<R> value;
  try {
    value.emplace(fn());
  } catch (...) {
    failure = std::current_exception();
  }
  return {failure, std::move(value)};
}

// Resumes the awaiting coroutine on its own executor.
template <class R, class Handler>
void complete(Handler handler, std::pair<std::exception_ptr, std::optional<R>> outcome) {
  auto ex = boost::asio::get_associated_executor(handler);
  boost::asio::post(ex, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
    std::move(handler)(outcome.first, std::move(outcome.second));
  });
}

}  // namespace offload_detail

// Runs `job` on `pool` (an Asio thread pool, or a pool whose threads are
// all made at its start); an exception it throws is rethrown in the caller.
template <class Pool, class F, class R = std::invoke_result_t<F&>>
  requires requires(Pool& p) { offload_detail::post_to(p, [] {}); }
boost::asio::awaitable<R> on_pool(Pool& pool, F job) {
  namespace asio = boost::asio;
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
      [](auto handler, Pool* pool, F fn) {
        offload_detail::post_to(*pool, [fn = std::move(fn), handler = std::move(handler)]() mutable {
          offload_detail::complete<R>(std::move(handler), offload_detail::outcome_of<R>(fn));
        });
      },
      asio::use_awaitable, &pool, std::move(job));
  co_return std::move(*result);
}

namespace offload_detail {

// None given: a job the pool gives up is dropped.
struct NotGivenUp {};

template <class R, class F, class Refused, class GivenUp>
boost::asio::awaitable<R> on_growing_pool(GrowingPool& pool, F job, Refused refused, GivenUp given_up) {
  namespace asio = boost::asio;
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
      [](auto handler, GrowingPool* pool, F fn, Refused refused, GivenUp given_up) {
        // Held by the job, by what is done instead and here: a job refused
        // or given up is dropped unrun, and the handler is still resumed.
        using Handler = decltype(handler);
        struct Held {
          Handler resume;
          F fn;
        };
        auto held = std::make_shared<Held>(Held{std::move(handler), std::move(fn)});
        GrowingPool::Job instead;
        if constexpr (!std::is_same_v<GivenUp, NotGivenUp>)
          instead = [held, given_up = std::move(given_up)]() mutable {
            complete<R>(std::move(held->resume), outcome_of<R>(given_up));
          };
        const bool taken = pool->post(
            [held] { complete<R>(std::move(held->resume), outcome_of<R>(held->fn)); }, std::move(instead));
        if (!taken) complete<R>(std::move(held->resume), outcome_of<R>(refused));
      },
      asio::use_awaitable, &pool, std::move(job), std::move(refused), std::move(given_up));
  co_return std::move(*result);
}

}  // namespace offload_detail

// Runs `job` on a thread of `pool`, a pool that makes its threads as they
// are needed; when the pool refuses it (no thread running, and the system
// gives none), nothing of `job` runs and the result is `refused()`'s, made
// on the caller's side. Should the pool give it up before its turn, it is
// dropped. An exception either throws is rethrown in the caller.
template <class F, class Refused, class R = std::invoke_result_t<F&>>
  requires std::is_same_v<std::invoke_result_t<Refused&>, R>
boost::asio::awaitable<R> on_pool(GrowingPool& pool, F job, Refused refused) {
  offload_detail::NotGivenUp dropped;
  co_return co_await offload_detail::on_growing_pool<R>(pool, std::move(job), std::move(refused), dropped);
}

// The same for a job that is answered when the pool gives it up before its
// turn (GrowingPool::give_up_waiting, join): nothing of `job` runs, and the
// result is `given_up()`'s, made on the thread that gives it up.
template <class F, class Refused, class GivenUp, class R = std::invoke_result_t<F&>>
  requires std::is_same_v<std::invoke_result_t<Refused&>, R> && std::is_same_v<std::invoke_result_t<GivenUp&>, R>
boost::asio::awaitable<R> on_pool(GrowingPool& pool, F job, Refused refused, GivenUp given_up) {
  co_return co_await offload_detail::on_growing_pool<R>(pool, std::move(job), std::move(refused), std::move(given_up));
}

}  // namespace zazu_base
