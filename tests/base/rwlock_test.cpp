// The coroutine reader-writer lock.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "base/rwlock.hpp"

namespace asio = boost::asio;

namespace {

// Logs a plus when a coroutine gets the lock and a minus while it still holds it, so the log shows
// who overlapped with whom. Everything runs on the single thread inside io.run(), and each post
// lets the other coroutines take a turn.
TEST(AsyncRwLock, ReadersShareWritersWaitInArrivalOrder) {
  asio::io_context io;
  zazu_base::AsyncRwLock lock;
  std::vector<std::string> log;
  auto reader = [&](std::string name, int hold_turns) -> asio::awaitable<void> {
    auto g = co_await lock.read();
    log.push_back(name + "+");
    for (int i = 0; i < hold_turns; ++i) co_await asio::post(io, asio::use_awaitable);
    log.push_back(name + "-");
  };
  auto writer = [&](std::string name) -> asio::awaitable<void> {
    auto g = co_await lock.write();
    log.push_back(name + "+");
    co_await asio::post(io, asio::use_awaitable);
    log.push_back(name + "-");
  };
  asio::co_spawn(io, reader("r1", 3), asio::detached);
  asio::co_spawn(io, reader("r2", 1), asio::detached);
  asio::co_spawn(io, writer("w"), asio::detached);
  asio::co_spawn(io, reader("r3", 1), asio::detached);  // arrives after the writer: waits for it
  io.run();
  // r2 holds for one turn and r1 for three, so r2 leaves first. r3 could share with them but
  // arrived behind w, so it gets in only after w-.
  const std::vector<std::string> want = {"r1+", "r2+", "r2-", "r1-", "w+", "w-", "r3+", "r3-"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(lock.readers(), 0u);
  EXPECT_FALSE(lock.writer());
}

}  // namespace
