#pragma once
// The SQLite access layer: one writer connection per process plus a small set
// of reader connections, statements prepared once per connection with bound
// parameters, typed column reading by column name and transactions that roll
// back when abandoned.
//
// The file is kept in write-ahead-log mode: readers see the last committed
// state without waiting for the writer, and the writer does not wait for
// readers. A routine commit is appended to the log without a sync (it
// survives a crash of the process; a power cut may lose the last commits); a
// commit made with `Sync::Full` syncs the log, and with it every commit before
// it, before it returns.
//
// Everything here is synchronous and may block (on the pool's wait, or on
// SQLite's busy wait for another process). Code on the asynchronous runtime
// calls it on the runtime's blocking pool (the daemon's `on_pool`).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zazu_db {

struct PoolOptions {
  std::chrono::milliseconds acquire_timeout{30'000};  // a caller waits at most this for the connection
  std::chrono::milliseconds idle_timeout{600'000};    // a connection idle this long is closed
  std::chrono::milliseconds max_lifetime{1'800'000};  // a connection is closed after this long
  int busy_timeout_ms = 5'000;                         // SQLite's wait on another process's lock
  // Reader connections opened on demand besides the writer. 0 (and always for
  // an in-memory database): reads use the writer.
  std::size_t readers = 4;
  // While this holds true, every statement on the pool's connections stops
  // within a moment with SQLite's "interrupted" (a write transaction under
  // way is rolled back): a stop asked while a long upgrade runs at start
  // takes effect then, not once the upgrade is done. None: never stopped.
  std::shared_ptr<const std::atomic<bool>> interrupt;
};

// How a write transaction is committed.
enum class Sync {
  Normal,  // appended to the log; durable across a crash of the process
  Full,    // the log is synced before the commit returns: durable across a power cut
};

class Connection;
namespace detail {
struct PoolState;
struct CachedStatement;
}  // namespace detail

// A statement borrowed from the connection's cache. Parameters are bound in
// order (the first bind sets parameter 1); the statement is reset and its
// bindings cleared when it is released.
class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(std::string_view text);
  Statement& bind(const char* text) { return bind(std::string_view(text)); }
  Statement& bind(const std::string& text) { return bind(std::string_view(text)); }
  Statement& bind(std::int64_t v);
  Statement& bind(const std::optional<std::string>& v);
  Statement& bind(const std::optional<std::int64_t>& v);
  Statement& bind_blob(std::span<const std::uint8_t> bytes);
  Statement& bind_null();

  // One step: true when a row is ready, false when the statement is done.
  std::expected<bool, DbError> step();
  // Steps to the end, discarding rows.
  std::expected<void, DbError> run();

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, detail::CachedStatement* cached);
  DbError error_from(int rc) const;

  Connection* conn_;
  sqlite3_stmt* stmt_;
  detail::CachedStatement* cached_;  // null for a statement outside the cache
  int next_param_ = 1;
  int bind_rc_ = 0;  // first failed bind
};

// Reads the current row of a statement, column by column name. The first
// column that is missing, NULL while not optional, or of another type is kept
// as the row's error; later reads return empty values.
class RowReader {
 public:
  explicit RowReader(const Statement& s);

  std::string text(std::string_view column);
  std::optional<std::string> opt_text(std::string_view column);
  std::int64_t int64(std::string_view column);
  std::optional<std::int64_t> opt_int64(std::string_view column);
  std::vector<std::uint8_t> blob(std::string_view column);

  bool ok() const { return !error_; }
  // The first failure, as DbError::Database.
  std::optional<DbError> take_error() { return std::move(error_); }

 private:
  int find(std::string_view column);
  bool check(int idx, std::string_view column, int want_type, bool optional);

  sqlite3_stmt* stmt_;
  int count_;
  int next_ = 0;
  std::optional<DbError> error_;
};

// One open SQLite connection with its statement cache.
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Several statements in one text, run in order; stops at the first failure.
  std::expected<void, DbError> execute_batch(const char* sql);
  // The cached prepared statement for `sql` (prepared on first use). When the
  // cached one is in use (nested use), a fresh one is prepared.
  std::expected<Statement, DbError> prepare(std::string_view sql);

  sqlite3* handle() const { return db_; }
  // The texts of the statements prepared on this connection so far, in no
  // particular order (for checks of their query plans).
  std::vector<std::string> statement_texts() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  DbError last_error(int rc) const;

 private:
  friend struct detail::PoolState;
  friend class Pool;
  explicit Connection(sqlite3* db);
  struct Cache;
  sqlite3* db_;
  std::unique_ptr<Cache> cache_;
};

// The shared, reference-counted pool handle. Copies refer to the same pool;
// the connection closes when the last copy is released.
class Pool {
 public:
  // Creates the pool for the database file at `path` and opens its first
  // connection at once (the file is created, owner-only, when missing).
  static std::expected<Pool, DbError> open(const std::string& path, PoolOptions options = {});

  // Exclusive use of a connection until the lease is released.
  class Lease {
   public:
    Lease(Lease&& o) noexcept : state_(std::move(o.state_)), conn_(o.conn_), reader_(o.reader_) { o.conn_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& conn() const { return *conn_; }
    Connection* operator->() const { return conn_; }

   private:
    friend class Pool;
    Lease(std::shared_ptr<detail::PoolState> s, Connection* c, bool reader)
        : state_(std::move(s)), conn_(c), reader_(reader) {}
    std::shared_ptr<detail::PoolState> state_;
    Connection* conn_;
    bool reader_;
  };

  // The writer connection. Waiting callers are served in the order in which
  // they asked.
  std::expected<Lease, DbError> acquire() const;
  // A reader connection (the writer when the pool has no readers). It runs
  // only queries: a statement that writes fails on it.
  std::expected<Lease, DbError> acquire_reader() const;

  // Runs `f(Connection&)` holding the writer; `f` returns an expected.
  template <class F>
  auto with(F&& f) const -> decltype(f(std::declval<Connection&>())) {
    auto lease = acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    return f(lease->conn());
  }

  // The same with the writer's commits synced (`Sync::Full`) while `f` runs.
  template <class F>
  auto with_durable(F&& f) const -> decltype(f(std::declval<Connection&>())) {
    auto lease = acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    if (auto r = set_sync(lease->conn(), Sync::Full); !r) return std::unexpected(std::move(r.error()));
    auto out = f(lease->conn());
    if (auto r = set_sync(lease->conn(), Sync::Normal); !r) drop_writer();
    return out;
  }

  // Runs `f(Connection&)` on a reader connection; `f` returns an expected.
  template <class F>
  auto read(F&& f) const -> decltype(f(std::declval<Connection&>())) {
    auto lease = acquire_reader();
    if (!lease) return std::unexpected(std::move(lease.error()));
    return f(lease->conn());
  }

  // How many callers are waiting for the writer.
  std::size_t waiting() const;
  // Whether the pool's `interrupt` holds true now.
  bool interrupted() const;
  // Reader connections open now (idle or in use).
  std::size_t open_readers() const;

  // Copies the write-ahead log into the database file and empties the log,
  // so that nothing it held (the page images of earlier writes) stays on
  // disk. False when another connection's read kept part of the log in use
  // beyond the busy wait (it is emptied by a later checkpoint).
  std::expected<bool, DbError> checkpoint() const;

  // Sets how the writer's commits are synced.
  static std::expected<void, DbError> set_sync(Connection& writer, Sync sync);

 private:
  friend class Transaction;
  explicit Pool(std::shared_ptr<detail::PoolState> s) : state_(std::move(s)) {}
  // Closes the writer when it is left in an unknown sync mode (the next
  // caller opens a fresh one); called by the holder of the writer.
  void drop_writer() const;
  std::shared_ptr<detail::PoolState> state_;
};

// A write made inside the caller's write transaction on the writer: one
// table's part of what is stored together with another's.
using WriteIn = std::function<std::expected<void, DbError>(Connection&)>;

// A transaction holding the connection from BEGIN to COMMIT; dropping it
// without commit() rolls it back.
class Transaction {
 public:
  static std::expected<Transaction, DbError> begin(const Pool& pool);
  // BEGIN IMMEDIATE: takes the write lock of the file at once, so a
  // transaction that reads and then writes never fails half-way because
  // another process began writing in between.
  // With `Sync::Full` the commit is synced to disk before commit() returns.
  static std::expected<Transaction, DbError> begin_immediate(const Pool& pool, Sync sync = Sync::Normal);
  static std::expected<Transaction, DbError> begin(const Pool& pool, Sync sync);
  Transaction(Transaction&& o) noexcept
      : lease_(std::move(o.lease_)), pool_(std::move(o.pool_)), done_(o.done_), full_(o.full_) {
    o.done_ = true;
    o.full_ = false;
  }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Connection& conn() const { return lease_.conn(); }
  std::expected<void, DbError> commit();

 private:
  Transaction(Pool::Lease l, Pool p, bool full) : lease_(std::move(l)), pool_(std::move(p)), full_(full) {}
  static std::expected<Transaction, DbError> start(const Pool& pool, const char* sql, Sync sync);
  void restore_sync();
  Pool::Lease lease_;
  Pool pool_;
  bool done_ = false;
  bool full_ = false;  // the writer runs with Sync::Full until the transaction ends
};

}  // namespace zazu_db
