#include "db/pool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "db/row_cells.hpp"

namespace zazu_db {

namespace detail {

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

}  // namespace detail

// ---------------------------------------------------------------- connection

struct Connection::Cache {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, detail::CachedStatement, Hash, std::equal_to<>> map;
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

Connection::~Connection() {
  for (auto& [sql, c] : cache_->map) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

DbError Connection::last_error(int rc) const {
  const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return DbError::database(AccessError::sqlite(code ? code : rc, msg ? msg : sqlite3_errstr(rc)));
}

std::vector<std::string> Connection::statement_texts() const {
  std::vector<std::string> out;
  out.reserve(cache_->map.size());
  for (const auto& [sql, c] : cache_->map) out.push_back(sql);
  return out;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::expected<void, DbError> Connection::execute_batch(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
  auto it = cache_->map.find(sql);
  if (it != cache_->map.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(this, it->second.stmt, &it->second);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    it == cache_->map.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(rc));
  }
  if (it != cache_->map.end()) return Statement(this, stmt, nullptr);  // nested use: not cached
  auto [ins, _] = cache_->map.emplace(std::string(sql), detail::CachedStatement{stmt, true});
  return Statement(this, stmt, &ins->second);
}

// ---------------------------------------------------------------- statement

Statement::Statement(Connection* conn, sqlite3_stmt* stmt, detail::CachedStatement* cached)
    : conn_(conn), stmt_(stmt), cached_(cached) {}

Statement::Statement(Statement&& o) noexcept
    : conn_(o.conn_), stmt_(o.stmt_), cached_(o.cached_), next_param_(o.next_param_), bind_rc_(o.bind_rc_) {
  o.stmt_ = nullptr;
  o.cached_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

DbError Statement::error_from(int rc) const { return conn_->last_error(rc); }

Statement& Statement::bind(std::string_view text) {
  const int rc = sqlite3_bind_text64(stmt_, next_param_++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_rc_) bind_rc_ = rc;
  return *this;
}

Statement& Statement::bind(std::int64_t v) {
  const int rc = sqlite3_bind_int64(stmt_, next_param_++, v);
  if (rc != SQLITE_OK && !bind_rc_) bind_rc_ = rc;
  return *this;
}

Statement& Statement::bind(const std::optional<std::string>& v) { return v ? bind(std::string_view(*v)) : bind_null(); }

Statement& Statement::bind(const std::optional<std::int64_t>& v) { return v ? bind(*v) : bind_null(); }

Statement& Statement::bind_blob(std::span<const std::uint8_t> bytes) {
  // A null pointer would bind NULL; an empty blob needs a real one.
  static const std::uint8_t empty = 0;
  const void* p = bytes.empty() ? &empty : bytes.data();
  const int rc = sqlite3_bind_blob64(stmt_, next_param_++, p, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && !bind_rc_) bind_rc_ = rc;
  return *this;
}

Statement& Statement::bind_null() {
  const int rc = sqlite3_bind_null(stmt_, next_param_++);
  if (rc != SQLITE_OK && !bind_rc_) bind_rc_ = rc;
  return *this;
}

std::expected<bool, DbError> Statement::step() {
  if (bind_rc_) {
    return std::unexpected(DbError::database(AccessError::sqlite(bind_rc_, sqlite3_errstr(bind_rc_))));
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_from(rc));
}

std::expected<void, DbError> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return {};
  }
}

// ---------------------------------------------------------------- rows

RowReader::RowReader(const Statement& s) : stmt_(s.raw()), count_(sqlite3_column_count(s.raw())) {}

namespace {
// Whether the column name `n` is `column` (without measuring `n` first).
bool same_name(const char* n, std::string_view column) {
  return n && std::strncmp(n, column.data(), column.size()) == 0 && n[column.size()] == '\0';
}
}  // namespace

int RowReader::find(std::string_view column) {
  // Columns are usually read in their select order: try the next one first.
  if (next_ < count_) {
    const char* n = sqlite3_column_name(stmt_, next_);
    if (same_name(n, column)) return next_++;
  }
  for (int i = 0; i < count_; ++i) {
    const char* n = sqlite3_column_name(stmt_, i);
    if (same_name(n, column)) {
      next_ = i + 1;
      return i;
    }
  }
  return -1;
}

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}
}  // namespace

// True when column `idx` holds a value of `want_type` (BLOB also takes TEXT);
// false for an accepted NULL of an optional column, and on failure (recorded).
bool RowReader::check(int idx, std::string_view column, int want_type, bool optional) {
  if (error_) return false;
  if (idx < 0) {
    error_ = DbError::database(AccessError::column_not_found(std::string(column)));
    return false;
  }
  const int t = sqlite3_column_type(stmt_, idx);
  if (t == SQLITE_NULL) {
    if (optional) return false;
    error_ = DbError::database(AccessError::column_decode(std::string(column), "unexpected NULL"));
    return false;
  }
  if (t == want_type || (want_type == SQLITE_BLOB && t == SQLITE_TEXT)) return true;
  error_ = DbError::database(AccessError::column_decode(
      std::string(column), std::string("expected ") + type_name(want_type) + ", found " + type_name(t)));
  return false;
}

std::string RowReader::text(std::string_view column) {
  const int i = find(column);
  if (!check(i, column, SQLITE_TEXT, false)) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<std::string> RowReader::opt_text(std::string_view column) {
  const int i = find(column);
  if (!check(i, column, SQLITE_TEXT, true)) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::int64_t RowReader::int64(std::string_view column) {
  const int i = find(column);
  if (!check(i, column, SQLITE_INTEGER, false)) return 0;
  return sqlite3_column_int64(stmt_, i);
}

std::optional<std::int64_t> RowReader::opt_int64(std::string_view column) {
  const int i = find(column);
  if (!check(i, column, SQLITE_INTEGER, true)) return std::nullopt;
  return sqlite3_column_int64(stmt_, i);
}

std::vector<std::uint8_t> RowReader::blob(std::string_view column) {
  const int i = find(column);
  if (!check(i, column, SQLITE_BLOB, false)) return {};
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>{};
}

std::optional<std::string_view> RowCells::text(int idx) const {
  if (sqlite3_column_type(stmt_, idx) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, idx));
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, idx)));
}

std::optional<std::optional<std::string_view>> RowCells::opt_text(int idx) const {
  if (sqlite3_column_type(stmt_, idx) == SQLITE_NULL) return std::optional<std::string_view>();
  auto t = text(idx);
  if (!t) return std::nullopt;
  return std::optional<std::string_view>(*t);
}

std::optional<std::int64_t> RowCells::int64(int idx) const {
  if (sqlite3_column_type(stmt_, idx) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, idx);
}

bool columns_are(const Statement& s, std::span<const std::string_view> names) {
  if (sqlite3_column_count(s.raw()) != static_cast<int>(names.size())) return false;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!same_name(sqlite3_column_name(s.raw(), static_cast<int>(i)), names[i])) return false;
  return true;
}

// ---------------------------------------------------------------- pool

namespace detail {

using Clock = std::chrono::steady_clock;

struct PoolState {
  std::string path;
  PoolOptions opts;
  bool memory = false;  // an in-memory database: one connection, no log

  std::mutex m;
  std::condition_variable cv;
  bool busy = false;
  std::deque<std::uint64_t> queue;  // tickets of waiting callers, in arrival order
  std::uint64_t next_ticket = 0;

  // Touched only by the holder of the writer.
  std::unique_ptr<Connection> conn;
  Clock::time_point opened_at{};
  Clock::time_point last_used{};

  // Reader connections: the idle ones, and how many are open in all.
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point opened_at;
    Clock::time_point last_used;
  };
  std::mutex rm;
  std::condition_variable rcv;
  std::vector<Idle> idle_readers;
  std::unordered_map<Connection*, Clock::time_point> reader_opened;  // every open reader, with its opening time
  std::size_t readers_open = 0;  // including the ones being opened

  std::expected<std::unique_ptr<Connection>, DbError> open_connection(bool reader) const;
  void release();
  void release_reader(Connection* c);
};

namespace {
// SQLite keeps memory statistics behind one process-wide mutex taken on every
// allocation and free (this SQLite allocates each small object with malloc):
// every thread reading on its own connection queued on it. Nothing here reads
// those statistics or sets a heap limit, so they are switched off before the
// library starts (a no-op when it has started already).
void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
}  // namespace

std::expected<std::unique_ptr<Connection>, DbError> PoolState::open_connection(bool reader) const {
  configure_sqlite();
  if (!memory && !reader) {
    // The file holds secrets: create it owner-only when missing (SQLite gives
    // its log and index files the file's own mode) and take group and other
    // access away from an existing one.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
    } else {
      struct stat st{};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) && st.st_uid == ::geteuid()) {
        ::chmod(path.c_str(), st.st_mode & 0700);
      }
    }
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (reader ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = DbError::database(AccessError::sqlite(
        db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  std::unique_ptr<Connection> c(new Connection(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, opts.busy_timeout_ms);
  if (opts.interrupt) {
    // Looked at every few thousand steps of a statement: a long one (a copy
    // or an index of a million rows) stops soon after the flag is set.
    constexpr int kSteps = 4096;
    sqlite3_progress_handler(
        db, kSteps, [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool>*>(opts.interrupt.get()));
  }
  if (auto r = c->execute_batch("PRAGMA foreign_keys = ON"); !r) return std::unexpected(std::move(r.error()));
  // What a write deletes or replaces (an old encrypted secret among it) is
  // overwritten with zeros in its page, not left in free space.
  if (auto r = c->execute_batch("PRAGMA secure_delete = ON"); !r) return std::unexpected(std::move(r.error()));
  if (reader) {
    // A reader never writes: a statement that would fails instead.
    if (auto r = c->execute_batch("PRAGMA query_only = ON"); !r) return std::unexpected(std::move(r.error()));
  } else if (!memory) {
    // The log mode is kept in the file; setting it again is a no-op. A file
    // whose journal mode cannot change (another process holds it in a
    // transaction) keeps working in the mode it has.
    (void)c->execute_batch("PRAGMA journal_mode = WAL");
    if (auto r = Pool::set_sync(*c, Sync::Normal); !r) return std::unexpected(std::move(r.error()));
  }
  return c;
}

void PoolState::release() {
  {
    std::lock_guard lk(m);
    last_used = Clock::now();
    busy = false;
  }
  cv.notify_all();
}

void PoolState::release_reader(Connection* c) {
  {
    std::lock_guard lk(rm);
    auto it = reader_opened.find(c);
    idle_readers.push_back(Idle{std::unique_ptr<Connection>(c), it->second, Clock::now()});
  }
  rcv.notify_one();
}

}  // namespace detail

Pool::Lease::~Lease() {
  if (!state_ || !conn_) return;
  if (reader_) state_->release_reader(conn_);
  else state_->release();
}

std::expected<Pool::Lease, DbError> Pool::acquire() const {
  auto& s = *state_;
  {
    std::unique_lock lk(s.m);
    if (s.busy || !s.queue.empty()) {
      const std::uint64_t ticket = s.next_ticket++;
      s.queue.push_back(ticket);
      const auto deadline = detail::Clock::now() + s.opts.acquire_timeout;
      const auto my_turn = [&] { return !s.busy && s.queue.front() == ticket; };
      if (!s.cv.wait_until(lk, deadline, my_turn)) {
        s.queue.erase(std::find(s.queue.begin(), s.queue.end(), ticket));
        lk.unlock();
        s.cv.notify_all();
        return std::unexpected(DbError::database(AccessError::pool_timed_out()));
      }
      s.queue.pop_front();
    }
    s.busy = true;
  }
  // The connection is ours now. Close it when it idled or lived too long, or
  // when it fails its test; open one when there is none.
  const auto now = detail::Clock::now();
  if (s.conn && (now - s.last_used >= s.opts.idle_timeout || now - s.opened_at >= s.opts.max_lifetime)) {
    s.conn.reset();
  }
  if (s.conn && !sqlite3_get_autocommit(s.conn->handle())) {
    // A transaction left open cannot be handed to the next caller.
    if (!s.conn->execute_batch("ROLLBACK")) s.conn.reset();
  }
  if (!s.conn) {
    auto c = s.open_connection(false);
    if (!c) {
      s.release();
      return std::unexpected(std::move(c.error()));
    }
    s.conn = std::move(*c);
    s.opened_at = detail::Clock::now();
  }
  return Lease(state_, s.conn.get(), false);
}

std::expected<Pool::Lease, DbError> Pool::acquire_reader() const {
  auto& s = *state_;
  if (s.memory || s.opts.readers == 0) return acquire();
  const auto deadline = detail::Clock::now() + s.opts.acquire_timeout;
  std::unique_lock lk(s.rm);
  for (;;) {
    while (!s.idle_readers.empty()) {
      // The most recently used one: its pages are the likeliest to be warm.
      auto idle = std::move(s.idle_readers.back());
      s.idle_readers.pop_back();
      const auto now = detail::Clock::now();
      if (now - idle.last_used >= s.opts.idle_timeout || now - idle.opened_at >= s.opts.max_lifetime) {
        s.reader_opened.erase(idle.conn.get());
        --s.readers_open;
        lk.unlock();
        idle.conn.reset();
        lk.lock();
        continue;
      }
      return Lease(state_, idle.conn.release(), true);
    }
    if (s.readers_open < s.opts.readers) break;
    if (s.rcv.wait_until(lk, deadline) == std::cv_status::timeout && s.idle_readers.empty() &&
        s.readers_open >= s.opts.readers) {
      return std::unexpected(DbError::database(AccessError::pool_timed_out()));
    }
  }
  ++s.readers_open;
  lk.unlock();
  auto c = s.open_connection(true);
  lk.lock();
  if (!c) {
    --s.readers_open;
    lk.unlock();
    s.rcv.notify_one();
    return std::unexpected(std::move(c.error()));
  }
  Connection* raw = c->release();
  s.reader_opened.emplace(raw, detail::Clock::now());
  return Lease(state_, raw, true);
}

std::expected<void, DbError> Pool::set_sync(Connection& writer, Sync sync) {
  return writer.execute_batch(sync == Sync::Full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
}

void Pool::drop_writer() const { state_->conn.reset(); }

std::expected<bool, DbError> Pool::checkpoint() const {
  auto lease = acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  const int rc = sqlite3_wal_checkpoint_v2(lease->conn().handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc == SQLITE_BUSY) return false;
  if (rc != SQLITE_OK) return std::unexpected(lease->conn().last_error(rc));
  return true;
}

std::size_t Pool::open_readers() const {
  std::lock_guard lk(state_->rm);
  return state_->readers_open;
}

std::expected<Pool, DbError> Pool::open(const std::string& path, PoolOptions options) {
  auto st = std::make_shared<detail::PoolState>();
  st->path = path;
  st->opts = options;
  st->memory = path.empty() || path == ":memory:" || path.starts_with("file::memory:");
  Pool pool(std::move(st));
  auto lease = pool.acquire();  // the first connection, at once
  if (!lease) return std::unexpected(std::move(lease.error()));
  return pool;
}

bool Pool::interrupted() const { return state_->opts.interrupt && state_->opts.interrupt->load(); }

std::size_t Pool::waiting() const {
  std::lock_guard lk(state_->m);
  return state_->queue.size();
}

// ---------------------------------------------------------------- transactions

std::expected<Transaction, DbError> Transaction::start(const Pool& pool, const char* sql, Sync sync) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  const bool full = sync == Sync::Full;
  if (full) {
    if (auto r = Pool::set_sync(lease->conn(), Sync::Full); !r) return std::unexpected(std::move(r.error()));
  }
  Transaction tx(std::move(*lease), pool, full);
  if (auto r = tx.conn().execute_batch(sql); !r) {
    tx.done_ = true;  // nothing to roll back
    return std::unexpected(std::move(r.error()));
  }
  return tx;
}

std::expected<Transaction, DbError> Transaction::begin(const Pool& pool) { return begin(pool, Sync::Normal); }

std::expected<Transaction, DbError> Transaction::begin(const Pool& pool, Sync sync) {
  return start(pool, "BEGIN", sync);
}

std::expected<Transaction, DbError> Transaction::begin_immediate(const Pool& pool, Sync sync) {
  return start(pool, "BEGIN IMMEDIATE", sync);
}

void Transaction::restore_sync() {
  if (!full_) return;
  full_ = false;
  // A writer left syncing every commit would only be slower; one whose mode
  // is unknown is closed instead, and the next caller opens a fresh one.
  if (!Pool::set_sync(lease_.conn(), Sync::Normal)) pool_.drop_writer();
}

std::expected<void, DbError> Transaction::commit() {
  auto r = lease_->execute_batch("COMMIT");
  if (r) {
    done_ = true;
    restore_sync();
  }
  return r;  // on failure the destructor rolls back
}

Transaction::~Transaction() {
  if (!done_) (void)lease_->execute_batch("ROLLBACK");
  restore_sync();
}

}  // namespace zazu_db
