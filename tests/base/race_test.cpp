// Races of awaitables on a pool of threads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/await.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

// Waits for wake-ups raced against each other and a long timer, the one
// wake-up that counts sent from another thread while the race starts: each
// round ends with it, at once. (Without a strand a losing branch's
// cancellation is now and then lost while that branch runs on another
// thread, and the race waits for that branch to end by itself.)
TEST(OnStrand, ARaceOnAPoolOfThreadsEndsWithItsFirstBranch) {
  asio::io_context io(8);
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&io] { io.run(); });
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // A wait that takes a wake-up and looks again, as a queue's wait does: a
  // stale wake-up makes it run between two waits.
  auto wait_ready = [](Signal& s, std::atomic<bool>& ready) -> asio::awaitable<void> {
    for (;;) {
      if (ready) co_return;
      co_await s.async_receive(asio::use_awaitable);
    }
  };
  int stalled = 0;
  for (int round = 0; round < 4000 && stalled == 0; ++round) {
    Signal first(io, 1), second(io, 1), third(io, 1);
    std::atomic<bool> none{false}, arrived{false};
    first.try_send(boost::system::error_code{});  // stale
    third.try_send(boost::system::error_code{});  // stale
    asio::steady_timer timer(io, 60s);
    auto body = [&]() -> asio::awaitable<std::size_t> {
      auto race = (wait_ready(first, none) || wait_ready(second, arrived) || wait_ready(third, none) ||
                   timer.async_wait(zazu_base::use_tuple));
      auto r = co_await zazu_base::on_strand(std::move(race));
      co_return r.index();
    };
    auto done = asio::co_spawn(io, body(), asio::use_future);
    // The signal goes out while the race's branches start on other threads.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 40);
         std::chrono::steady_clock::now() < until;) {
    }
    arrived = true;
    second.try_send(boost::system::error_code{});
    // Done at once; a lost cancellation is never done by itself (the limit
    // is one a loaded machine meets).
    if (done.wait_for(10s) != std::future_status::ready) {
      ++stalled;
      // A branch whose cancellation was lost waits for its own wake-up.
      none = true;
      first.try_send(boost::system::error_code{});
      third.try_send(boost::system::error_code{});
    }
    EXPECT_EQ(done.get(), 1u) << "round " << round;
  }
  EXPECT_EQ(stalled, 0);
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

}  // namespace
