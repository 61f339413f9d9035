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
#include <optional>
#include <type_traits>

#include "base/growing_pool.hpp"

namespace zazu_base {

namespace offload_detail {

template <class Fn>
void post_to(boost::asio::thread_pool& pool, Fn fn) {
  boost::asio::post(pool, std::move(fn));
}
template <class Fn>
void post_to(GrowingPool& pool, Fn fn) {
  pool.post(GrowingPool::Job(std::move(fn)));
}

}  // namespace offload_detail

// Runs `job` on `pool` (an Asio thread pool, or a pool that makes its
// threads as they are needed); an exception it throws is rethrown in the
// caller.
template <class Pool, class F, class R = std::invoke_result_t<F&>>
  requires requires(Pool& p) { offload_detail::post_to(p, [] {}); }
boost::asio::awaitable<R> on_pool(Pool& pool, F job) {
  namespace asio = boost::asio;
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
      [](auto handler, Pool* pool, F fn) {
        offload_detail::post_to(*pool, [fn = std::move(fn), handler = std::move(handler)]() mutable {
          std::exception_ptr failure;
          std::optional<R> value;
          try {
            value.emplace(fn());
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
            std::move(handler)(failure, std::move(value));
          });
        });
      },
      asio::use_awaitable, &pool, std::move(job));
  co_return std::move(*result);
}

}  // namespace zazu_base
