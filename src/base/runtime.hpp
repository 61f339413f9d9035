#pragma once
// The process's one asynchronous runtime: an io_context run by a pool of
// worker threads, and a separate pool for blocking work (SQLite, blocking
// HTTP). Every one of their threads is made when the runtime is: one that
// cannot have them all fails there. Include only where Asio is needed; it is
// heavy.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/fixed_pool.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zazu_base {

namespace asio = boost::asio;

// The default number of worker threads: one per CPU, at least one.
inline std::size_t default_worker_count() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// The runtime. Built once in main; modes receive it by reference.
struct Runtime {
  asio::io_context io;
  FixedPool blocking;

  // Throws std::system_error when the system does not give every thread
  // (the threads made until then have ended).
  explicit Runtime(std::size_t workers = default_worker_count(), std::size_t blocking_threads = 0)
      : io(static_cast<int>(workers)),
        blocking(blocking_threads ? blocking_threads : std::max<std::size_t>(4, workers)),
        guard_(asio::make_work_guard(io)) {
    threads_.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { io.run(); });
    } catch (const std::system_error&) {
      guard_.reset();
      io.stop();
      for (auto& t : threads_) t.join();
      throw;
    }
  }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Stops at once: tasks still pending (timers, detached tasks) are dropped.
  ~Runtime() {
    guard_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
    blocking.stop();
    blocking.join();
  }

  // Runs `body` on the workers and blocks the calling thread until it ends.
  // Exceptions thrown by the body are rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> body) {
    return asio::co_spawn(io, std::move(body), asio::use_future).get();
  }

  // Starts `task` on the workers; nobody awaits it.
  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), [](std::exception_ptr) {});
  }

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Sleeps on a runtime timer without blocking a worker thread.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace zazu_base
