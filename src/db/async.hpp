#pragma once
// Running storage calls off the asynchronous runtime's threads: the call runs
// on the storage executor (a small thread pool of its own, where waiting for
// the connection or for another process's lock blocks nobody else) and its
// result is handed back to the awaiting coroutine on the coroutine's executor.
//
//   auto rows = co_await zazu_db::run_async(db, &zazu_db::RequestDb::list_requests);
//   auto row = co_await zazu_db::run_async(slks, &zazu_db::SlkDb::get_slk_by_token, token);
//
// or with any function object:
//
//   auto job = [db] { return db.list_requests(); };
//   auto rows = co_await zazu_db::run_async(std::move(job));
//
// Name the lambda first: g++ 12 destroys a lambda temporary written inside a
// co_await expression twice.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zazu_db {

// The process-wide storage executor (two threads, started on first use and
// joined at exit).
boost::asio::thread_pool& storage_executor();

// Runs `f()` on the storage executor and resumes the caller with its result on
// the caller's executor. `f` must own what it uses (capture table handles by
// value: they are cheap clones of the pool). Not itself a coroutine, so the
// function object is moved straight into the posted work.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_async(F f) {
  using R = std::invoke_result_t<F&>;
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      [](auto handler, F fn) {
        boost::asio::post(storage_executor(), [fn = std::move(fn), handler = std::move(handler)]() mutable {
          R result = fn();
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(f));
}

// Runs `std::invoke(method, handle, args...)` on the storage executor; the
// handle and the arguments are copied into the work.
template <class Handle, class Method, class... Args>
boost::asio::awaitable<std::invoke_result_t<Method, const Handle&, const std::decay_t<Args>&...>> run_async(
    Handle handle, Method method, Args&&... args) {
  struct Call {
    Handle handle;
    Method method;
    std::tuple<std::decay_t<Args>...> args;
    auto operator()() {
      return std::apply([&](const auto&... a) { return std::invoke(method, std::as_const(handle), a...); }, args);
    }
  };
  return run_async(Call{std::move(handle), method, std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...)});
}

}  // namespace zazu_db
