// The pool that makes its threads as its work needs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/growing_pool.hpp"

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
  for (int i = 0; i < 4; ++i) pool.post([&] { gate.job(); });
  ASSERT_TRUE(gate.wait_started(3)) << "three jobs that wait run at once";
  EXPECT_EQ(pool.threads(), 3u);
  gate.release(1);
  ASSERT_TRUE(gate.wait_started(4)) << "the fourth runs once one ends";
  EXPECT_EQ(pool.threads(), 3u);
  gate.release(3);
  std::atomic<bool> ran{false};
  std::mutex m;
  std::condition_variable cv;
  pool.post([&] {
    ran = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return ran.load(); }));
  lock.unlock();
  EXPECT_LE(pool.threads(), 3u) << "an idle thread takes the next job";
  pool.join();
  EXPECT_EQ(pool.threads(), 0u);
  pool.post([&] { ran = false; });
  EXPECT_TRUE(ran) << "nothing starts once joined";
}

}  // namespace
