// The pool that makes its threads as its work needs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../common/thread_limit.hpp"
#include "base/fixed_pool.hpp"
#include "base/growing_pool.hpp"
#include "base/offload.hpp"
#include "base/runtime.hpp"

using namespace std::chrono_literals;

namespace {

// Jobs that wait until they are let go; how many have started.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  int let_go = 0;
  void job() {
    std::unique_lock lock(m);
    const int mine = started++;
    cv.notify_all();
    cv.wait(lock, [&] { return let_go > mine; });
  }
  bool wait_started(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 30s, [&] { return started >= n; });
  }
  void release(int n) {
    std::lock_guard lock(m);
    let_go += n;
    cv.notify_all();
  }
};

// Jobs that wait run side by side, each on a thread of its own, up to the
// bound; the next waits its turn and runs on the first thread let go; a
// thread left idle is used again. Join lets the running jobs end.
TEST(GrowingPool, WaitingJobsRunSideBySideUpToItsBound) {
  zazu_base::GrowingPool pool(3);
  Gate gate;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.post([&] { gate.job(); }));
  ASSERT_TRUE(gate.wait_started(3)) << "three jobs that wait run at once";
  EXPECT_EQ(pool.threads(), 3u);
  gate.release(1);
  ASSERT_TRUE(gate.wait_started(4)) << "the fourth runs once one ends";
  EXPECT_EQ(pool.threads(), 3u);
  gate.release(3);
  std::atomic<bool> ran{false};
  std::mutex m;
  std::condition_variable cv;
  EXPECT_TRUE(pool.post([&] {
    ran = true;
    cv.notify_all();
  }));
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return ran.load(); }));
  lock.unlock();
  EXPECT_LE(pool.threads(), 3u) << "an idle thread takes the next job";
  pool.join();
  EXPECT_EQ(pool.threads(), 0u);
  (void)pool.post([&] { ran = false; });
  EXPECT_TRUE(ran) << "nothing starts once joined";
}

// A stop lets the running job end and starts none of those still waiting
// that can be answered without running: given up, each is answered at once
// by what its owner gave to be done instead (through on_pool: the result of
// its `given_up`, never its own), and so is each such job posted afterwards;
// a job without one still runs in its turn. Joining gives up those left the
// same way before it waits for the running ones.
TEST(GrowingPool, JobsWaitingForAThreadWhenTheyAreGivenUpNeverRunAndAreAnsweredInstead) {
  zazu_base::GrowingPool pool(1);
  Gate gate;
  EXPECT_TRUE(pool.post([&] { gate.job(); }));
  ASSERT_TRUE(gate.wait_started(1));
  std::atomic<int> ran{0}, instead{0};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.post([&] { ++ran; }, [&] { ++instead; }));
  std::promise<void> kept;
  EXPECT_TRUE(pool.post([&] { kept.set_value(); }));
  boost::asio::io_context io(1);
  std::optional<std::string> got;
  auto job = [&] {
    ++ran;
    return std::string("ran");
  };
  auto refused = [] { return std::string("refused"); };
  auto given_up = [] { return std::string("given up"); };
  boost::asio::co_spawn(io, zazu_base::on_pool(pool, job, refused, given_up),
                        [&](std::exception_ptr, std::string r) { got = r; });
  io.poll();  // the job waits its turn in the pool
  EXPECT_FALSE(got);

  pool.give_up_waiting();
  EXPECT_EQ(instead, 3) << "each job given up is answered at once";
  io.run();
  EXPECT_EQ(got, "given up");
  EXPECT_TRUE(pool.post([&] { ++ran; }, [&] { ++instead; }));
  EXPECT_EQ(instead, 4) << "a job posted once they were given up is given up too";

  gate.release(1);
  EXPECT_EQ(kept.get_future().wait_for(30s), std::future_status::ready) << "a job without `instead` runs in its turn";
  pool.join();
  EXPECT_EQ(ran, 0) << "a job given up ran";

  zazu_base::GrowingPool other(1);
  Gate busy;
  EXPECT_TRUE(other.post([&] { busy.job(); }));
  ASSERT_TRUE(busy.wait_started(1));
  EXPECT_TRUE(other.post([&] { ++ran; }, [&] { ++instead; }));
  auto joined = std::async(std::launch::async, [&] { other.join(); });
  for (int i = 0; i < 3000 && instead < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(instead, 5) << "join gives up the job still waiting before it waits for the running one";
  busy.release(1);
  joined.get();
  EXPECT_EQ(ran, 0);
}

// Under a real limit on threads (the system gives the process three more):
// jobs beyond the threads it gives wait their turn on those, and all run; a
// pool that has no thread and can make none refuses a job, which never runs
// on the caller's thread (one that may serve connections), and one awaited
// through on_pool gives its refusal's result instead.
TEST(GrowingPool, UnderALimitOnThreadsJobsWaitForARunningThreadOrAreRefused) {
  const std::string failure = zazu_test::run_limited(zazu_test::limited_user(), 3, []() -> std::string {
    zazu_base::GrowingPool pool(16);
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) (void)pool.post([&] {
        gate.job();
        ++done;
      });
    if (!gate.wait_started(3)) return "the jobs did not start";
    if (pool.threads() != 3) return "the pool has " + std::to_string(pool.threads()) + " threads, not the 3 the system gives";

    zazu_base::GrowingPool other(4);
    std::atomic<bool> ran{false};
    (void)other.post([&] { ran = true; });
    if (ran) return "a job the system gave no thread for ran on the caller's thread";
    boost::asio::io_context io(1);
    std::optional<std::string> got;
    auto job = [&] {
      ran = true;
      return std::string("ran");
    };
    auto refused = [] { return std::string("refused"); };
    boost::asio::co_spawn(io, zazu_base::on_pool(other, job, refused), [&](std::exception_ptr, std::string r) { got = r; });
    io.run();
    if (got != "refused" || ran) return "on_pool ran or lost a refused job: " + got.value_or("(no result)");

    gate.release(6);
    for (int i = 0; i < 3000 && done < 6; ++i) std::this_thread::sleep_for(10ms);
    if (done != 6) return "the jobs that waited their turn did not all run: " + std::to_string(done.load()) + " of 6";
    return {};
  });
  EXPECT_EQ(failure, "");
}

// Threads made when a pool or the runtime starts: under a limit that gives
// too few, each fails there with std::system_error, the threads it made
// ended (never a process ended by a thread left joinable, never a
// constructor that waits for ever); with enough, each runs its work.
TEST(FixedPool, UnderALimitOnThreadsPoolsAndTheRuntimeAreMadeWholeOrNotAtAll) {
  const std::string failure = zazu_test::run_limited(zazu_test::limited_user(), 4, []() -> std::string {
    const auto only_this_thread = [] {
      for (int i = 0; i < 500 && zazu_test::threads_of(::getpid()) != 1; ++i) std::this_thread::sleep_for(10ms);
      return zazu_test::threads_of(::getpid()) == 1;
    };
    const struct {
      const char* what;
      std::function<void()> make;
    } too_many[] = {
        {"a fixed pool", [] { zazu_base::FixedPool pool(6); }},
        {"the runtime's workers", [] { zazu_base::Runtime rt(6, 1); }},
        {"the runtime's blocking pool", [] { zazu_base::Runtime rt(1, 6); }},
    };
    for (const auto& c : too_many) {
      try {
        c.make();
        return std::string(c.what) + " was made beyond the limit";
      } catch (const std::system_error&) {
      }
      if (!only_this_thread()) return std::string(c.what) + " left threads running";
    }
    zazu_base::FixedPool pool(4);
    std::promise<int> ran;
    boost::asio::post(pool.get_executor(), [&] { ran.set_value(7); });
    if (ran.get_future().get() != 7) return "the pool did not run its work";
    pool.stop();
    pool.join();
    if (!only_this_thread()) return std::string("the pool's threads did not end");
    zazu_base::Runtime rt(2, 2);
    if (rt.block_on([]() -> boost::asio::awaitable<int> { co_return 8; }()) != 8) return "the runtime did not run its work";
    return {};
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
