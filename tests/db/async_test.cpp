#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "db/async.hpp"
#include "db/requests.hpp"
#include "fixture.hpp"

using namespace zazu_db;
namespace asio = boost::asio;

// The call runs on the storage executor, not on the runtime's thread, and its
// result comes back to the coroutine on the runtime's thread.
TEST(Async, RunsOffTheRuntimeThreadAndResumesOnIt) {
  zazu_db_test::TempDir dir;
  auto opened = RequestDb::open(dir / "zazu.db");
  ASSERT_TRUE(opened);
  const RequestDb db = *opened;
  asio::io_context io;
  std::thread::id io_thread, work_thread, resumed_thread;
  std::size_t count = 99;
  bool inserted = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        io_thread = std::this_thread::get_id();
        auto ins = co_await run_async(db, &RequestDb::insert_request, std::string("r1"), "wallet_send", "d");
        inserted = ins.has_value();
        auto job = [db, &work_thread] {
          work_thread = std::this_thread::get_id();
          return db.list_requests();
        };
        auto rows = co_await run_async(std::move(job));
        resumed_thread = std::this_thread::get_id();
        if (rows) count = rows->size();
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(inserted);
  EXPECT_EQ(count, 1u);
  EXPECT_NE(work_thread, io_thread);
  EXPECT_EQ(resumed_thread, io_thread);
}

// While a storage call waits (here: for the connection), the runtime's
// thread keeps serving other work.
TEST(Async, WaitingCallDoesNotBlockTheRuntime) {
  zazu_db_test::TempDir dir;
  auto opened = RequestDb::open(dir / "zazu.db");
  ASSERT_TRUE(opened);
  const RequestDb db = *opened;
  auto held = db.pool().acquire();
  ASSERT_TRUE(held);
  asio::io_context io;
  bool listed = false, other_ran_first = false, other_ran = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto rows = co_await run_async(db, &RequestDb::list_requests);
        listed = rows.has_value();
        other_ran_first = other_ran;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        other_ran = true;
        // Let the connection go once this coroutine has run.
        { auto release = std::move(*held); }
        co_return;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(listed);
  EXPECT_TRUE(other_ran_first);
}
