// Request ids held under a real limit on threads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../common/thread_limit.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "fixture.hpp"

namespace {

using namespace std::chrono_literals;

// The thread that stores the ids held is made before an id is held, never
// when a hold ends: under a limit on threads that leaves the process none,
// holding an id fails with a plain error and holds nothing (the process
// lives on); once the system gives a thread again, the id is held, and
// stored once its hold ends.
TEST(RequestIds, UnderALimitOnThreadsAnIdIsHeldOnlyWithTheThreadThatStoresIt) {
  const std::string failure = zazu_test::run_limited(zazu_test::limited_user(), 0, []() -> std::string {
    const zazu_db_test::TempDir dir;
    const auto file = dir / "zazu.db";
    auto db = zazu_db::RequestDb::open(file);
    if (!db || !zazu_db::run_all_migrations(db->pool())) return "cannot make the database";
    {
      auto held = db->hold_request_id("limited");
      if (held) return "an id was held with no thread to store it";
      if (held.error().text() != "no thread to store request ids: Resource temporarily unavailable")
        return "the refusal says: " + held.error().text();
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NPROC, &limit);
    if (!zazu_test::set_soft_limit(limit.rlim_max)) return "cannot lift the limit";
    {
      auto held = db->hold_request_id("limited");
      if (!held || !*held) return "the id was not held once the system gave a thread";
    }
    for (int i = 0; i < 2000; ++i) {
      if (zazu_db_test::shell(file, "SELECT count(*) FROM request_ids WHERE id = 'limited';") == "1\n") return {};
      std::this_thread::sleep_for(5ms);
    }
    return "the id was never stored";
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
