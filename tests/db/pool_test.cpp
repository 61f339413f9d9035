/*
 * Exercises the layer that opens the database file and lends out its connection, from the path and
 * file modes up to row decoding and error texts. Tests reach SQLite through a pool on a file in a
 * fresh TempDir, and one lease is enough to make the next caller wait. Work goes through
 * acquire(), with() or Transaction::begin(), which hold the connection until the lease, call or
 * transaction ends. Failures come back as values of DbError, so the tests compare kinds and texts,
 * while shell() and mode_of() look at the file from outside the pool.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "db/requests.hpp"
#include "db/schema.hpp"
#include "fixture.hpp"

using namespace zazu_db;
using namespace std::chrono_literals;
using zazu_db_test::mode_of;
using zazu_db_test::shell;
using zazu_db_test::TempDir;

TEST(Location, DefaultPath) {
  auto p = RequestDb::default_db_path(std::filesystem::path("/tmp/x"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->string(), "/tmp/x/zazu.db");
  // The first argument wins over the home directory, but only as an absolute path: "relative"
  // below falls back to /home/a/.local/share. An empty home counts as none.
  EXPECT_EQ(detail::platform_data_dir(nullptr, "/home/a"), std::filesystem::path("/home/a/.local/share"));
  EXPECT_EQ(detail::platform_data_dir("/xdg", "/home/a"), std::filesystem::path("/xdg"));
  EXPECT_EQ(detail::platform_data_dir("relative", "/home/a"), std::filesystem::path("/home/a/.local/share"));
  EXPECT_FALSE(detail::platform_data_dir(nullptr, nullptr));
  EXPECT_FALSE(detail::platform_data_dir(nullptr, ""));
  EXPECT_EQ(DbError::no_data_dir().text(), "failed to determine data directory");
  // With no directory given the result depends on the environment of the test run, so only the
  // last two parts of the path are compared.
  auto def = RequestDb::default_db_path(std::nullopt);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->filename(), "zazu.db");
  EXPECT_EQ(def->parent_path().filename(), "zazu");
}

TEST(Location, OpenCreatesOwnerOnlyDirectoriesAndFile) {
  TempDir dir;
  const auto file = dir.path / "a" / "b" / "zazu.db";
  auto db = RequestDb::open(file);
  ASSERT_TRUE(db) << db.error().text();
  // Both missing levels are made by open(), and the upper one must be as closed as the one that
  // holds the file.
  EXPECT_EQ(mode_of(dir.path / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  // The log and its index of a write transaction get the file's own mode.
  auto tx = Transaction::begin(db->pool());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->conn().execute_batch(
      "INSERT INTO requests (id, action, description, status, received_at) VALUES ('r', 'a', 'd', 'pending', 't')"));
  // Checked before the commit, while the connection is open: SQLite removes both files when the
  // last connection to the database closes.
  EXPECT_EQ(mode_of(file.string() + "-wal"), 0600u);
  EXPECT_EQ(mode_of(file.string() + "-shm"), 0600u);
  ASSERT_TRUE(tx->commit());
}

TEST(Location, ExistingFileLosesGroupAndOtherAccess) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  shell(file, "CREATE TABLE t (x);");
  ::chmod(file.c_str(), 0644);
  // open() must tighten a file it did not create. The mode is set to 0644 outright above, so the
  // result does not hang on the umask.
  ASSERT_TRUE(RequestDb::open(file));
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(Location, OpenFailures) {
  TempDir dir;
  const auto blocker = dir / "file";
  { std::ofstream(blocker) << "x"; }
  // The parent directory wanted here is a regular file, so creating it fails with "File exists".
  // One level deeper the path runs through that file, and the system says "Not a directory"
  // instead.
  auto r = RequestDb::open(blocker / "zazu.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DbError::Kind::CreateDir);
  EXPECT_TRUE(r.error().text().starts_with("failed to create data directory: ")) << r.error().text();
  auto deeper = RequestDb::open(blocker / "sub" / "zazu.db");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().text(), "failed to create data directory: Not a directory");

  // 4096 bytes without an SQLite header: the directory is fine, so the failure comes from SQLite
  // and has the Database kind.
  const auto junk = dir / "junk.db";
  { std::ofstream(junk) << std::string(4096, 'j'); }
  auto notdb = RequestDb::open(junk);
  ASSERT_FALSE(notdb);
  EXPECT_EQ(notdb.error().kind, DbError::Kind::Database);
  EXPECT_NE(notdb.error().text().find("file is not a database"), std::string::npos) << notdb.error().text();

  auto viaDefault = RequestDb::open_default(blocker);  // the error of open
  ASSERT_FALSE(viaDefault);
  // The default path under blocker is blocker/zazu.db, the path of the first open, so the whole
  // error must be equal.
  EXPECT_EQ(viaDefault.error(), r.error());
  EXPECT_EQ(r.error().text(), "failed to create data directory: File exists");
}

TEST(Location, SamePathOpenedTwiceHasTwoPools) {
  TempDir dir;
  auto a = RequestDb::open(dir / "zazu.db");
  auto b = RequestDb::open(dir / "zazu.db");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // open() alone creates the requests table, so no migrations are needed before this insert. The
  // second pool has to find the row in the file.
  ASSERT_TRUE(a->insert_request("r1", "wallet_send", "d"));
  auto rows = b->list_requests();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->items.size(), 1u);
}

TEST(Pool, WaitersAreServedInOrderAndTimeOut) {
  TempDir dir;
  // The timeout has to outlast the queueing of all four threads below, or the early waiters would
  // give up.
  auto pool = Pool::open((dir / "p.db").string(), PoolOptions{.acquire_timeout = 2000ms});
  ASSERT_TRUE(pool);
  auto held = pool->acquire();
  ASSERT_TRUE(held);

  std::mutex m;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      // The lease is declared before the guard and so ends after it. Each index is pushed while
      // its thread still holds the connection, which makes the vector the order of service.
      auto l = pool->acquire();
      ASSERT_TRUE(l);
      std::lock_guard g(m);
      order.push_back(i);
    });
    // Each one asks after the previous one is queued.
    while (pool->waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  { auto release = std::move(*held); }
  // Destroying a jthread joins it, so all four have finished and the vector can be read without
  // the mutex.
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

  auto short_pool = Pool::open((dir / "q.db").string(), PoolOptions{.acquire_timeout = 100ms});
  ASSERT_TRUE(short_pool);
  auto hold = short_pool->acquire();
  const auto t0 = std::chrono::steady_clock::now();
  // The same thread asks again while it holds the lease; it gets no second one and waits out its
  // 100 ms. Only the lower bound is checked, as a loaded machine may wake it late.
  auto late = short_pool->acquire();
  ASSERT_FALSE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_EQ(late.error().text(), "database error: timed out waiting for the database connection");
}

TEST(Pool, IdleConnectionIsReopenedWithItsSettings) {
  TempDir dir;
  auto pool = Pool::open((dir / "p.db").string(), PoolOptions{.idle_timeout = 50ms});
  ASSERT_TRUE(pool);
  auto exec = [&](const char* sql) { return pool->with([&](Connection& c) { return c.execute_batch(sql); }); };
  // A temporary table lives and dies with its connection, so it tells whether a later call got the
  // same one. The next call must come within the 50 ms idle time, and the 80 ms sleep goes past
  // it.
  ASSERT_TRUE(exec("CREATE TEMP TABLE marker (x)"));
  ASSERT_TRUE(exec("SELECT * FROM marker"));  // same connection
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(exec("SELECT * FROM marker"));  // a new connection: the temp table is gone
  // SQLite keeps foreign_keys per connection, so the reopened one reports 1 only if the pool
  // applied its settings again.
  auto fk = pool->with([](Connection& c) -> std::expected<int, DbError> {
    auto st = c.prepare("PRAGMA foreign_keys");
    if (!st) return std::unexpected(st.error());
    (void)st->step();
    return sqlite3_column_int(st->raw(), 0);
  });
  ASSERT_TRUE(fk);
  EXPECT_EQ(*fk, 1);
}

TEST(Pool, BusyWaitOnAnotherProcessLock) {
  TempDir dir;
  const auto file = (dir / "p.db").string();
  auto a = Pool::open(file);
  // Two pools have separate connections, which SQLite locks against each other as it does two
  // processes. Only this one gets the short wait.
  auto b = Pool::open(file, PoolOptions{.busy_timeout_ms = 150});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->with([](Connection& c) { return c.execute_batch("CREATE TABLE t (x)"); }));
  auto tx = Transaction::begin(*a);
  ASSERT_TRUE(tx->conn().execute_batch("INSERT INTO t VALUES (1)"));
  const auto t0 = std::chrono::steady_clock::now();
  auto blocked = b->with([](Connection& c) { return c.execute_batch("INSERT INTO t VALUES (2)"); });
  ASSERT_FALSE(blocked);
  // The bound leaves 10 ms of slack under the 150 ms wait.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms);
  // The low byte of an extended result code is the primary code: 517, a busy snapshot, gives 5,
  // which is SQLITE_BUSY.
  EXPECT_EQ(blocked.error().access.code & 0xff, SQLITE_BUSY);
  ASSERT_TRUE(tx->commit());
  // With the lock gone the same insert succeeds, so the timeout left this connection usable.
  EXPECT_TRUE(b->with([](Connection& c) { return c.execute_batch("INSERT INTO t VALUES (2)"); }));
}

TEST(Pool, AbandonedTransactionRollsBack) {
  TempDir dir;
  const auto file = dir / "p.db";
  auto pool = Pool::open(file.string());
  ASSERT_TRUE(pool->with([](Connection& c) { return c.execute_batch("CREATE TABLE t (x)"); }));
  {
    // The transaction ends at the closing brace without commit(), which must undo the insert and
    // give the connection back.
    auto tx = Transaction::begin(*pool);
    ASSERT_TRUE(tx->conn().execute_batch("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(shell(file, "SELECT count(*) FROM t;"), "0\n");
  // The connection is free and usable again.
  EXPECT_TRUE(pool->with([](Connection& c) { return c.execute_batch("INSERT INTO t VALUES (2)"); }));
}

TEST(Pool, NestedUseOfOneStatementText) {
  TempDir dir;
  auto pool = Pool::open((dir / "p.db").string());
  ASSERT_TRUE(pool->with([](Connection& c) { return c.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"); }));
  auto r = pool->with([](Connection& c) -> std::expected<int, DbError> {
    // Both handles on one text exist before either is stepped. The outer one is read to its end
    // first, and the inner one must still start at the first row.
    auto outer = c.prepare("SELECT x FROM t ORDER BY x");
    auto inner = c.prepare("SELECT x FROM t ORDER BY x");
    if (!outer || !inner) return std::unexpected(DbError::parse("prepare"));
    int sum = 0;
    while (*outer->step()) {
      RowReader ro(*outer);
      sum += static_cast<int>(ro.int64("x")) * 10;
    }
    while (*inner->step()) {
      RowReader ri(*inner);
      sum += static_cast<int>(ri.int64("x"));
    }
    return sum;
  });
  ASSERT_TRUE(r);
  // The outer loop adds 10 + 20 and the inner one 1 + 2, so a lost or repeated row in either
  // changes the 33.
  EXPECT_EQ(*r, 33);
}

TEST(Rows, DecodingFailuresNameTheColumn) {
  TempDir dir;
  auto pool = Pool::open((dir / "p.db").string());
  // Getters do not return a failure; the reader keeps it. The helper lets the callback read its
  // columns and then asks take_error() once for the outcome.
  auto read = [&](const char* sql, auto&& fn) {
    return pool->with([&](Connection& c) -> std::expected<void, DbError> {
      auto st = c.prepare(sql);
      if (!st) return std::unexpected(st.error());
      (void)st->step();
      RowReader r(*st);
      fn(r);
      if (auto e = r.take_error()) return std::unexpected(*e);
      return {};
    });
  };
  auto null_text = read("SELECT NULL AS a", [](RowReader& r) { r.text("a"); });
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().text(), "database error: error occurred while decoding column \"a\": unexpected NULL");
  // Types are strict: SQLite's own integer accessor would turn 'x' into 0, while the reader
  // reports the mismatch.
  auto wrong = read("SELECT 'x' AS n", [](RowReader& r) { r.int64("n"); });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(),
            "database error: error occurred while decoding column \"n\": expected INTEGER, found TEXT");
  auto missing = read("SELECT 1 AS n", [](RowReader& r) { r.int64("m"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().access.kind, AccessError::Kind::ColumnNotFound);
  // The first failure is kept.
  auto first = read("SELECT NULL AS a, 'x' AS b", [](RowReader& r) {
    r.text("a");
    r.int64("b");
  });
  // Column b would fail as well, being TEXT read as an integer, but the error names a.
  EXPECT_NE(first.error().text().find("\"a\""), std::string::npos);
  // The optional getters take NULL as an empty value and record no error for it.
  auto ok = read("SELECT NULL AS a, 5 AS b", [](RowReader& r) {
    EXPECT_FALSE(r.opt_text("a"));
    EXPECT_EQ(r.opt_int64("b"), 5);
  });
  EXPECT_TRUE(ok);
}

TEST(Errors, TextsAndDebugForms) {
  EXPECT_EQ(DbError::create_dir("Permission denied").text(), "failed to create data directory: Permission denied");
  EXPECT_EQ(DbError::parse("x").text(), "parse error: x");
  EXPECT_EQ(DbError::parse("x").debug_string(), "Parse(\"x\")");
  EXPECT_EQ(DbError::no_data_dir().debug_string(), "NoDataDir");
  // A decode error wraps an access error: text() puts "database error: " before the text of
  // cause(). A parse error has no cause.
  const auto d = DbError::decode("invalid status: x");
  EXPECT_EQ(d.text(), "database error: error occurred while decoding: invalid status: x");
  ASSERT_TRUE(d.cause());
  EXPECT_EQ(d.cause()->text(), "error occurred while decoding: invalid status: x");
  EXPECT_FALSE(DbError::parse("x").cause());
}
