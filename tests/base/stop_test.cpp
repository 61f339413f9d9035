// The stop that work in flight hears of: a sleep ends when it begins, a sleep
// within its grace ends by its deadline, and the deadline is the grace after
// the first begin.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/stop.hpp"

using namespace std::chrono_literals;
using zazu_base::Stop;

TEST(Stop, SleepsEndWhenItBeginsAndWithinItsGrace) {
  Stop stop(200ms);
  EXPECT_FALSE(stop.begun());
  EXPECT_FALSE(stop.deadline());
  EXPECT_FALSE(stop.past_deadline());
  // Not begun: a sleep runs its whole time and says so.
  EXPECT_FALSE(stop.sleep_for(10ms));
  EXPECT_FALSE(stop.sleep_within_grace(10ms));

  // A sleep of a minute ends when the stop begins; one within the grace ends
  // at the deadline, not after its minute.
  auto woken = std::async(std::launch::async, [&] { return stop.sleep_for(60s); });
  auto within = std::async(std::launch::async, [&] { return stop.sleep_within_grace(60s); });
  // Both wait on the stop (judged by their state, not a clock).
  EXPECT_EQ(woken.wait_for(50ms), std::future_status::timeout);
  stop.begin();
  const auto deadline = stop.deadline();
  ASSERT_TRUE(deadline);
  EXPECT_TRUE(woken.get());
  EXPECT_TRUE(within.get());
  EXPECT_GE(std::chrono::steady_clock::now(), *deadline);
  EXPECT_TRUE(stop.past_deadline());

  // A second begin keeps the first deadline.
  stop.begin();
  EXPECT_EQ(stop.deadline(), deadline);
  EXPECT_TRUE(stop.sleep_for(60s));
}
