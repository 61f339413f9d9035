/*
 * Keeps wallet requests in SQLite and carries each from pending through decision, signature and
 * outcome, with the dapp's answer beside them. An id serves one request: it is reserved in memory
 * first, then entered in request_ids, so two requests cannot run under the same id even before it
 * reaches the disk. Changes of state are guarded in the WHERE clauses, and changes() tells the
 * caller whether the row still stood where expected. Rows come back as text and are parsed into
 * typed values, where an unknown word is an error. The JSON form at the end carries a subset of
 * those values.
 */
#include "db/requests.hpp"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <system_error>
#include <thread>

#include "db/rows.hpp"
#include "db/schema.hpp"

namespace zazu_db {
namespace {

// A stored instant in JSON: RFC 3339 text.
struct JsonTime {
  UtcTime time{};
};

}  // namespace
}  // namespace zazu_db

template <>
struct zazu_json::Codec<zazu_db::JsonTime> {
  static constexpr std::string_view kExpected = "a formatted date and time string";
  static std::string expected() { return std::string(kExpected); }
  // Moves i past the token only on success, so a failed read leaves both i and out as they were. A
  // Fault token is reported as the fault it is, not as a wrong type, and a string that does not
  // parse carries the time parser's own message.
  static bool read(const Reader& r, std::uint32_t& i, zazu_db::JsonTime& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    auto parsed = zazu_db::parse_rfc3339(r.str(t));
    if (!parsed) return r.fail(t, parsed.error());
    out.time = *parsed;
    ++i;
    return true;
  }
  static void write(std::string& out, const zazu_db::JsonTime& v) { write_string(out, zazu_db::format_rfc3339(v.time)); }
};

namespace zazu_db {
namespace {

// The JSON shape of a StoredRequest, apart from it because the times need JsonTime to get their
// codec. The transaction's wallet, genesis and endpoint, the facts, the revision and the dapp's
// answer have no field here, so a round trip through JSON does not keep them.
struct StoredRequestJson {
  std::string id;
  std::string action;
  std::string description;
  zazu_wallet::RequestStatus status = zazu_wallet::RequestStatus::Pending;
  JsonTime received_at;
  std::optional<JsonTime> decided_at;
  std::optional<std::string> tx_signature;
  std::optional<RequestOutcome> outcome;
  std::optional<std::string> outcome_reason;
  static constexpr auto json_table() {
    using T = StoredRequestJson;
    using zazu_json::field;
    return zazu_json::table<T>("StoredRequest", field("id", &T::id), field("action", &T::action),
                               field("description", &T::description), field("status", &T::status),
                               field("received_at", &T::received_at), field("decided_at", &T::decided_at),
                               field("tx_signature", &T::tx_signature),
                               field("outcome", &T::outcome, zazu_json::kOmitAbsent | zazu_json::kDefault),
                               field("outcome_reason", &T::outcome_reason, zazu_json::kOmitAbsent | zazu_json::kDefault));
  }
};

// Shares its column list with kRequestById, since read_request_row fetches the columns of both by
// name: a column added there must be added to both. received_at is compared as text, so newest
// first holds as long as the stored times share one format.
constexpr std::string_view kListRequests =
    "SELECT id, action, description, status, received_at, decided_at, tx_signature, outcome, outcome_reason, "
    "tx_wallet_id, tx_genesis, tx_endpoint, wallet_name, amount, token, recipient, to_token, revision, dapp_answer "
    "FROM requests "
    "ORDER BY received_at DESC";
constexpr std::string_view kRequestById =
    "SELECT id, action, description, status, received_at, decided_at, tx_signature, outcome, outcome_reason, "
    "tx_wallet_id, tx_genesis, tx_endpoint, wallet_name, amount, token, recipient, to_token, revision, dapp_answer "
    "FROM requests "
    "WHERE id = ?";
// A request's outcome, only while it stands at ?6 (NULL: no outcome yet): a
// request settled since, by this run or a concurrent settlement, is left as
// it is. Expired is a decision too (denied, now); the other outcomes leave
// the decision as it was taken. Failed where the row holds a transaction,
// from another outcome (or none), it is watched from now on; any other
// outcome written ends the watch.
constexpr std::string_view kWriteOutcome =
    "UPDATE requests SET outcome = ?1, outcome_reason = ?2, tx_signature = COALESCE(?3, tx_signature), "
    "status = CASE WHEN ?1 = 'expired' THEN 'denied' ELSE status END, "
    "decided_at = CASE WHEN ?1 = 'expired' THEN ?4 ELSE decided_at END, outcome_checked_at = NULL, "
    "given_back_at = CASE WHEN ?1 = 'failed' AND ?6 IS NOT 'failed' AND COALESCE(?3, tx_signature) IS NOT NULL "
    "THEN ?4 END "
    "WHERE id = ?5 AND CASE WHEN ?6 IS NULL THEN outcome IS NULL ELSE outcome = ?6 END";
// Whether a request's signature is owned by another (a request, a key use or
// a send): a column of the reads of requests to settle.
#define ZAZU_OWNED_ELSEWHERE                                                                        \
  "EXISTS (SELECT 1 FROM transaction_owners o WHERE o.signature = requests.tx_signature "          \
  "AND NOT (o.kind = 'request' AND o.owner_id = requests.id)) AS owned_elsewhere "
// Rows not looked at yet come first, as SQLite sorts NULL before other values, then those looked
// at longest ago; with the LIMIT, repeated calls work round the whole set. INDEXED BY makes the
// statement fail to prepare if that index cannot serve it, so index and WHERE clause have to
// change together.
constexpr std::string_view kRequestsToSettleAgain =
    "SELECT id, action, tx_signature, tx_blockhash, tx_wallet_id, tx_from_slot, tx_last_valid_height, tx_genesis, "
    "tx_endpoint, " ZAZU_OWNED_ELSEWHERE "FROM requests "
    "INDEXED BY idx_requests_settle_again WHERE outcome = 'unknown' AND status = 'approved' AND tx_signature IS NOT NULL "
    "AND decided_at > ?1 AND (outcome_checked_at IS NULL OR outcome_checked_at < ?2) "
    "ORDER BY outcome_checked_at, decided_at LIMIT ?3";
// Only those whose transaction is their own: one another owns was never
// theirs to land.
constexpr std::string_view kRequestsGivenBack =
    "SELECT id, action, tx_signature, tx_blockhash, tx_wallet_id, tx_from_slot, tx_last_valid_height, tx_genesis, "
    "tx_endpoint, " ZAZU_OWNED_ELSEWHERE "FROM requests INDEXED BY idx_requests_given_back WHERE given_back_at IS NOT NULL "
    "AND outcome = 'failed' AND tx_signature IS NOT NULL AND decided_at > ?1 "
    "AND (outcome_checked_at IS NULL OR outcome_checked_at < ?2) AND NOT owned_elsewhere "
    "ORDER BY outcome_checked_at, decided_at LIMIT ?3";
// A null note keeps the reason already stored; the outcome itself is not touched.
constexpr std::string_view kMarkOutcomeLookedAt =
    "UPDATE requests SET outcome_checked_at = ?, outcome_reason = COALESCE(?, outcome_reason) WHERE id = ?";
// Sets the seven transaction columns together. kRecordNotSent clears the same seven, so a column
// added to one belongs in the other.
constexpr std::string_view kRecordSigned =
    "UPDATE requests SET tx_signature = ?, tx_blockhash = ?, tx_wallet_id = ?, tx_from_slot = ?, "
    "tx_last_valid_height = ?, tx_genesis = ?, tx_endpoint = ? WHERE id = ?";
// The signature must match and no outcome may stand: a late call about signature A cannot wipe
// signature B recorded since, nor the transaction of a settled request.
constexpr std::string_view kRecordNotSent =
    "UPDATE requests SET tx_signature = NULL, tx_blockhash = NULL, tx_wallet_id = NULL, tx_from_slot = NULL, "
    "tx_last_valid_height = NULL, tx_genesis = NULL, tx_endpoint = NULL "
    "WHERE id = ? AND tx_signature = ? AND outcome IS NULL";
// Approved, yet with no outcome written. Rows without a signature are included, so the reader must
// expect the transaction columns to be null.
constexpr std::string_view kInterruptedRequests =
    "SELECT id, action, tx_signature, tx_blockhash, tx_wallet_id, tx_from_slot, tx_last_valid_height, tx_genesis, "
    "tx_endpoint, " ZAZU_OWNED_ELSEWHERE "FROM requests "
    "WHERE status = 'approved' AND outcome IS NULL";
#undef ZAZU_OWNED_ELSEWHERE
// IS NOT rather than <>: with a NULL dapp_answer, <> yields NULL and the row would be skipped,
// while IS NOT is true and the first answer gets written. Once 'told', the row no longer matches,
// so a later 'not_told' cannot replace it.
constexpr std::string_view kRecordDappAnswer =
    "UPDATE requests SET dapp_answer = ?1 WHERE id = ?2 AND dapp_answer IS NOT 'told'";
// Moves on only a row that has an answer under way: one whose dapp_answer is NULL stays NULL.
constexpr std::string_view kDappTold =
    "UPDATE requests SET dapp_answer = 'told' WHERE id = ? AND dapp_answer IN ('waiting', 'not_told')";
constexpr std::string_view kUpdateStatus = "UPDATE requests SET status = ?, decided_at = ? WHERE id = ?";
// A conflict is not an error but a statement that changes no row, which is how take_request_id
// tells a used id from a new one.
constexpr std::string_view kUseRequestId = "INSERT INTO request_ids (id) VALUES (?) ON CONFLICT(id) DO NOTHING";
constexpr std::string_view kRequestIdUsed = "SELECT 1 FROM request_ids WHERE id = ?";
constexpr std::string_view kInsertRequest =
    "INSERT INTO requests (id, action, description, status, received_at, wallet_name, amount, token, recipient, "
    "to_token) VALUES (?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING";
constexpr std::string_view kDeleteRequest = "DELETE FROM requests WHERE id = ?";
// Goes back to pending only while nothing has been signed and no outcome stands. Each success
// raises the revision by one, so an approval given to the earlier description can be told from one
// given to the new.
constexpr std::string_view kAskAgain =
    "UPDATE requests SET status = 'pending', decided_at = NULL, description = ?, revision = revision + 1 "
    "WHERE id = ? AND status = 'approved' AND outcome IS NULL AND tx_signature IS NULL";
// RETURNING hands back exactly the ids this statement changed; a separate SELECT could see a
// different set of pending rows.
constexpr std::string_view kDenyAllPending =
    "UPDATE requests SET status = 'denied', decided_at = ?, outcome = 'closed', outcome_reason = ? "
    "WHERE status = 'pending' RETURNING id";

// An empty HOME counts as unset and the password database is asked instead. getpwuid_r returns 0
// with found null when the user has no entry, so both are checked. pw_dir points into buf, hence
// the copy into a string before returning.
std::optional<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// stat follows symbolic links, so a link to a directory counts as one.
bool is_dir(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing ancestor, owner-only. An existing directory
// is accepted as it is; anything else in the way is the error of its mkdir.
std::expected<void, DbError> create_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  // The deepest directory is tried first, and ancestors are made only on ENOENT. With only /a
  // present, /a/b/c fails, the recursion makes /a/b, and the second mkdir makes /a/b/c.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  // Copied at once, since the calls that follow may overwrite errno.
  int err = errno;
  if (err == ENOENT) {
    const auto parent = dir.parent_path();
    // The recursion ends at a path with no parent, or at the root, whose parent is itself.
    if (!parent.empty() && parent != dir) {
      if (auto r = create_dirs(parent); !r) return r;
      if (::mkdir(dir.c_str(), 0700) == 0) return {};
      err = errno;
    }
  }
  // Asked after mkdir has failed, not before trying it: a directory another process made in the
  // meantime then counts as success instead of an EEXIST error.
  if (is_dir(dir)) return {};
  return std::unexpected(DbError::create_dir(std::system_category().message(err)));
}

}  // namespace

// These words are the stored form of the outcome and also stand as literals in the SQL above
// ('expired', 'failed', 'unknown', 'closed'). Changing one here alone would leave those conditions
// matching nothing and existing rows undecodable. A value outside the enum gives an empty text.
std::string_view to_string(RequestOutcome o) {
  switch (o) {
    case RequestOutcome::Success: return "success";
    case RequestOutcome::Failed: return "failed";
    case RequestOutcome::Unknown: return "unknown";
    case RequestOutcome::Expired: return "expired";
    case RequestOutcome::NotDelivered: return "not_delivered";
    case RequestOutcome::Closed: return "closed";
    case RequestOutcome::NotRecorded: return "not_recorded";
  }
  return {};
}

// Goes through to_string, so the two directions cannot disagree. The list is kept by hand: an
// outcome missing from it could be written but would fail to decode in to_stored_request.
std::optional<RequestOutcome> request_outcome_from_text(std::string_view text) {
  for (auto o : {RequestOutcome::Success, RequestOutcome::Failed, RequestOutcome::Unknown, RequestOutcome::Expired,
                 RequestOutcome::NotDelivered, RequestOutcome::Closed, RequestOutcome::NotRecorded})
    if (text == to_string(o)) return o;
  return std::nullopt;
}

// As with outcomes, the words are repeated as literals in kRecordDappAnswer and kDappTold and have
// to stay equal to them.
std::string_view to_string(DappAnswer a) {
  switch (a) {
    case DappAnswer::Waiting: return "waiting";
    case DappAnswer::Told: return "told";
    case DappAnswer::NotTold: return "not_told";
  }
  return {};
}

std::optional<DappAnswer> dapp_answer_from_text(std::string_view text) {
  for (auto a : {DappAnswer::Waiting, DappAnswer::Told, DappAnswer::NotTold})
    if (text == to_string(a)) return a;
  return std::nullopt;
}

// Takes the row by value so its texts can be moved out. The first column that does not parse ends
// the conversion with a decode error naming the column; no partly filled request is returned.
std::expected<StoredRequest, DbError> to_stored_request(RequestRow row) {
  StoredRequest r;
  const auto status = zazu_wallet::request_status_from_text(row.status);
  if (!status) return std::unexpected(DbError::decode("invalid status: " + row.status));
  r.status = *status;
  auto received = parse_rfc3339(row.received_at);
  if (!received) return std::unexpected(DbError::decode("invalid received_at: " + received.error()));
  r.received_at = *received;
  if (row.decided_at) {
    auto decided = parse_rfc3339(*row.decided_at);
    if (!decided) return std::unexpected(DbError::decode("invalid decided_at: " + decided.error()));
    r.decided_at = *decided;
  }
  if (row.outcome) {
    const auto outcome = request_outcome_from_text(*row.outcome);
    if (!outcome) return std::unexpected(DbError::decode("invalid outcome: " + *row.outcome));
    r.outcome = *outcome;
    // Taken only along with an outcome: a reason stored while outcome is NULL does not reach the
    // caller.
    r.outcome_reason = std::move(row.outcome_reason);
  }
  if (row.dapp_answer) {
    const auto answer = dapp_answer_from_text(*row.dapp_answer);
    if (!answer) return std::unexpected(DbError::decode("invalid dapp_answer: " + *row.dapp_answer));
    r.dapp_answer = *answer;
  }
  r.id = std::move(row.id);
  r.action = std::move(row.action);
  r.description = std::move(row.description);
  r.tx_signature = std::move(row.tx_signature);
  r.tx_wallet_id = std::move(row.tx_wallet_id);
  r.tx_genesis = std::move(row.tx_genesis);
  r.tx_endpoint = std::move(row.tx_endpoint);
  r.facts = std::move(row.facts);
  r.revision = static_cast<std::uint64_t>(row.revision);
  return r;
}

std::expected<StoredRequest, zazu_json::Error> read_stored_request(std::string_view json) {
  return zazu_json::read<StoredRequest>(json);
}

std::string write_stored_request(const StoredRequest& r) { return zazu_json::write(r); }

namespace detail {
// Gets the environment's values as arguments, so the result depends on nothing else. Outside Apple
// systems a relative XDG value is passed over: "data" with home /home/u gives
// /home/u/.local/share, while "/data" gives /data.
std::optional<std::filesystem::path> platform_data_dir(const char* xdg_data_home, const char* home) {
#ifdef __APPLE__
  (void)xdg_data_home;
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / "Library/Application Support";
#else
  if (xdg_data_home && *xdg_data_home && xdg_data_home[0] == '/') return std::filesystem::path(xdg_data_home);
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".local/share";
#endif
}
}  // namespace detail

// True when the id was new, false when it was in the table already. changes() speaks of the last
// statement on this connection, so nothing may run between the insert and the check. The insert
// belongs to the caller's transaction and goes if that one rolls back.
std::expected<bool, DbError> take_request_id(Connection& c, std::string_view id) {
  if (auto r = run_sql(c, kUseRequestId, id); !r) return std::unexpected(std::move(r.error()));
  return c.changes() == 1;
}

namespace detail {

// The request ids this process took and has not stored yet: held by the
// requests that run with them, then stored by a thread of their own, made
// before the first id is held (start_writer), never when a hold goes. The
// held ids are kept in shards, each under a lock of its own, so requests on
// many threads seldom wait for one another (or for the thread that stores).
struct IdClaims {
  explicit IdClaims(Pool p) : pool(std::move(p)) {}
  // What is left is stored before the last handle goes.
  ~IdClaims() {
    {
      // Set under the lock so the thread cannot test its condition, miss the change and then sleep
      // through the notify.
      std::lock_guard lk(m);
      stopping = true;
    }
    wake.notify_all();
    if (writer.joinable()) writer.join();
  }

  // False when the id is held already.
  bool reserve(std::string_view id) {
    // The copy is made before the lock is taken, which keeps the allocation out of the locked
    // part. The shard is picked before kept is moved away.
    std::string kept(id);
    Shard& s = shard_of(kept);
    std::lock_guard lk(s.m);
    return s.held.insert(std::move(kept)).second;
  }
  // Releasing an id that is not held does nothing.
  void release(std::string_view id) {
    Shard& s = shard_of(id);
    std::lock_guard lk(s.m);
    if (auto it = s.held.find(id); it != s.held.end()) s.held.erase(it);
  }
  // Makes the storing thread unless it runs: the text of the system's
  // refusal when it gives none.
  std::optional<std::string> start_writer() {
    // The lock makes concurrent calls start a single thread. Once started, writer stays joinable
    // until the destructor joins it, so later calls return at once.
    std::lock_guard lk(m);
    if (writer.joinable()) return std::nullopt;
    try {
      writer = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return e.code().message();
    }
    return std::nullopt;
  }

  // Queues a held id to be stored by the thread (it runs: an id is held
  // only once it does); the id stays held until it is stored. The thread is
  // woken only when it waits for work (not while it lets more gather).
  void store(std::string id) {
    // idle is read under the lock and the notify sent after it. While the thread lingers or pauses
    // after a failure, idle is false and the id simply joins the next batch.
    bool wake_it = false;
    {
      std::lock_guard lk(m);
      to_store.push_back(std::move(id));
      wake_it = idle;
    }
    if (wake_it) wake.notify_one();
  }

  // Stores what is queued in one routine commit, then waits a moment for
  // more: at most one commit per kLinger, whatever the rate of requests.
  // Each commit makes every reader connection drop the pages it kept, so
  // under a steady stream of requests the commits are kept few.
  void run() {
    std::unique_lock lk(m);
    for (;;) {
      idle = true;
      // Both conditions are tested under m, so an id queued before the wait begins is seen without
      // any notify.
      wake.wait(lk, [&] { return stopping || !to_store.empty(); });
      idle = false;
      // Reached with an empty queue only when stopping, so ids queued before the stop still get
      // their commit.
      if (to_store.empty()) return;
      std::vector<std::string> batch;
      // The whole queue is taken and the lock dropped for the commit, so store() does not wait for
      // the disk.
      batch.swap(to_store);
      lk.unlock();
      const bool stored = commit(batch).has_value();
      // Released only after the commit: until then the id is found in held, afterwards in
      // request_ids. Releasing first would leave a gap in which hold_request_id finds it in
      // neither and gives it out twice.
      if (stored)
        for (const auto& id : batch) release(id);
      lk.lock();
      if (!stored) {
        // Held still; tried again after a pause (the last attempt at the end).
        to_store.insert(to_store.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        // When stopping, a failed commit is not tried again, so the join in the destructor cannot
        // wait forever on a database that keeps refusing. A stop that arrives during the pause
        // below still gets one more attempt.
        if (stopping) return;
        wake.wait_for(lk, kRetry, [&] { return stopping; });
        continue;
      }
      // With an id coming every 10 ms, about ten gather during these 100 ms and share one commit.
      // A stop cuts the wait short, and the loop then drains what has gathered.
      if (!stopping) wake.wait_for(lk, kLinger, [&] { return stopping; });
    }
  }

  // One transaction for the batch: an error on any id returns before the commit, and run() queues
  // them all again. An id already in the table is no error, as only the failure of take_request_id
  // is looked at; insert_claimed_request may have stored it before.
  std::expected<void, DbError> commit(const std::vector<std::string>& ids) const {
    auto tx = Transaction::begin_immediate(pool);
    if (!tx) return std::unexpected(std::move(tx.error()));
    for (const auto& id : ids)
      if (auto r = take_request_id(tx->conn(), id); !r) return std::unexpected(std::move(r.error()));
    return tx->commit();
  }

  static constexpr auto kLinger = std::chrono::milliseconds(100);
  static constexpr auto kRetry = std::chrono::milliseconds(200);

  // Being transparent, together with equal_to<>, it lets release() look up a string_view without
  // building a string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    std::mutex m;
    std::unordered_set<std::string, Hash, std::equal_to<>> held;
  };
  static constexpr std::size_t kShards = 16;
  // The shard follows from the id alone, so reserve and release of one id meet at the same set and
  // lock.
  Shard& shard_of(std::string_view id) { return shards[Hash{}(id) % kShards]; }

  Pool pool;
  std::array<Shard, kShards> shards;
  // The queue of ids to store and the storing thread's state.
  std::mutex m;
  // Serves three waits of the storing thread: for work, for the linger and for the retry pause.
  // The last two end early only for stopping.
  std::condition_variable wake;
  std::vector<std::string> to_store;
  bool stopping = false;
  bool idle = false;  // the thread waits for work
  std::thread writer;
};

}  // namespace detail

// A given data_dir holds the file directly, while the platform's directory gets a folder of its
// own: /srv/z leads to /srv/z/zazu.db, and home /home/u on Linux without XDG_DATA_HOME to
// /home/u/.local/share/zazu/zazu.db.
std::expected<std::filesystem::path, DbError> RequestDb::default_db_path(
    const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir) return *data_dir / "zazu.db";
  const auto home = home_dir();
  const auto base = detail::platform_data_dir(std::getenv("XDG_DATA_HOME"), home ? home->c_str() : nullptr);
  if (!base) return std::unexpected(DbError::no_data_dir());
  return *base / "zazu" / "zazu.db";
}

std::expected<RequestDb, DbError> RequestDb::open_default(const std::optional<std::filesystem::path>& data_dir,
                                                          PoolOptions options, const StepObserver& observe) {
  auto path = default_db_path(data_dir);
  if (!path) return std::unexpected(std::move(path.error()));
  return open(*path, options, observe);
}

std::expected<RequestDb, DbError> RequestDb::open(const std::filesystem::path& path, PoolOptions options,
                                                  const StepObserver& observe) {
  // A bare file name has no parent, and nothing is created for it.
  if (const auto parent = path.parent_path(); !parent.empty()) {
    if (auto r = create_dirs(parent); !r) return std::unexpected(std::move(r.error()));
  }
  auto pool = Pool::open(path.string(), options);
  if (!pool) return std::unexpected(std::move(pool.error()));
  RequestDb db(std::move(*pool));
  // The handle is given out only after the migration succeeded, so callers of open() can count on
  // the current schema.
  if (auto r = db.migrate(observe); !r) return std::unexpected(std::move(r.error()));
  return db;
}

// Neither creates nor migrates: the caller gets the schema as it stands in the file. The check
// comes before the pool is opened, and a missing path, a directory or a failed stat all give the
// same "unable to open" error.
std::expected<RequestDb, DbError> RequestDb::open_as_is(const std::filesystem::path& path, PoolOptions options) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return std::unexpected(DbError::database(AccessError::sqlite(SQLITE_CANTOPEN, "unable to open database file")));
  auto pool = Pool::open(path.string(), options);
  if (!pool) return std::unexpected(std::move(pool.error()));
  return RequestDb(std::move(*pool));
}

std::expected<void, DbError> RequestDb::migrate(const StepObserver& observe) const {
  return requests::migrate(pool_, observe);
}

namespace {
// Fills RequestRow by position while fetching by name, so the order here must follow the struct's
// members. Columns that may be NULL go through opt_text.
RequestRow read_request_row(RowReader& r) {
  return RequestRow{r.text("id"),          r.text("action"),         r.text("description"),
                    r.text("status"),      r.text("received_at"),    r.opt_text("decided_at"),
                    r.opt_text("tx_signature"), r.opt_text("outcome"),
                    r.opt_text("outcome_reason"), r.opt_text("tx_wallet_id"),
                    r.opt_text("tx_genesis"),  r.opt_text("tx_endpoint"),
                    RequestFacts{r.opt_text("wallet_name"), r.opt_text("amount"), r.opt_text("token"),
                                 r.opt_text("recipient"), r.opt_text("to_token")},
                    r.int64("revision"),
                    r.opt_text("dapp_answer")};
}
}  // namespace

std::expected<Listed<StoredRequest>, DbError> RequestDb::list_requests() const {
  auto rows = read_each<RequestRow>(pool_, kListRequests, no_params, [](RowReader& r) { return read_request_row(r); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return convert_each<StoredRequest>(std::move(*rows), to_stored_request, [](const RequestRow& r) { return r.id; });
}

// Three results are kept apart: an error, no such row (nullopt) and the request. A row that exists
// but does not decode is an error, not an absence.
std::expected<std::optional<StoredRequest>, DbError> RequestDb::find_request(std::string_view id) const {
  auto rows = read_all<RequestRow>(pool_, kRequestById, [&](Statement& st) { st.bind(id); },
                                   [](RowReader& r) { return read_request_row(r); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::nullopt;
  auto r = to_stored_request(std::move(rows->front()));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

// Sets the status whatever it was before and stamps decided_at along with it. The number of rows
// changed is not looked at, so an unknown id is not reported.
std::expected<void, DbError> RequestDb::update_status(std::string_view id, zazu_wallet::RequestStatus status) const {
  const std::string now = format_rfc3339(utc_now());
  return pool_.with_durable([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kUpdateStatus);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(zazu_wallet::to_string(status)).bind(now).bind(id);
    return st->run();
  });
}

// False means the id is taken: held in memory, used before, or already a row in requests. The id
// and the row go into one transaction, so neither is stored without the other.
std::expected<bool, DbError> RequestDb::insert_request(std::string_view id, std::string_view action,
                                                       std::string_view description, const RequestFacts& facts) const {
  const std::string now = format_rfc3339(utc_now());
  // Held by a request under a key (not stored yet): used.
  if (!claims_->reserve(id)) return false;
  // Frees the id on every way out. It is declared before the transaction and so destroyed after
  // it: the id stays held until the commit or rollback is over, and no other thread can slip in
  // between.
  struct Release {
    detail::IdClaims& claims;
    std::string_view id;
    ~Release() { claims.release(id); }
  } release{*claims_, id};
  auto tx = Transaction::begin_immediate(pool_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  if (auto r = take_request_id(c, id); !r || !*r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return false;  // used before; the transaction rolls back
  }
  if (auto r = run_sql(c, kInsertRequest, id, action, description, now, facts.wallet, facts.amount, facts.token,
                      facts.recipient, facts.to_token);
      !r)
    return std::unexpected(std::move(r.error()));
  // A row with this id exists already. Returning without a commit also undoes the entry made in
  // request_ids just before.
  if (c.changes() != 1) return false;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return true;
}

// Writes a first outcome only: with no outcome to start from, a row that already has one is left
// alone and the result is false.
std::expected<bool, DbError> RequestDb::record_outcome(std::string_view id, RequestOutcome outcome,
                                                       const std::optional<std::string>& reason,
                                                       const std::optional<std::string>& signature) const {
  return settle_outcome(id, std::nullopt, outcome, reason, signature);
}

std::expected<bool, DbError> write_dapp_answer(Connection& c, std::string_view id, DappAnswer answer) {
  if (auto r = run_sql(c, kRecordDappAnswer, to_string(answer), id); !r) return std::unexpected(std::move(r.error()));
  return c.changes() == 1;
}

std::expected<void, DbError> write_dapp_told(Connection& c, std::string_view id) { return run_sql(c, kDappTold, id); }

// Runs through with(), not with_durable() as the decisions and outcomes do.
std::expected<bool, DbError> RequestDb::record_dapp_answer(std::string_view id, DappAnswer answer) const {
  return pool_.with([&](Connection& c) { return write_dapp_answer(c, id, answer); });
}

// False when the request is no longer approved, has an outcome or holds a signature. A request
// whose signature record_not_sent has cleared qualifies again.
std::expected<bool, DbError> RequestDb::ask_again(std::string_view id, std::string_view description) const {
  return pool_.with_durable([&](Connection& c) -> std::expected<bool, DbError> {
    if (auto r = run_sql(c, kAskAgain, description, id); !r) return std::unexpected(std::move(r.error()));
    return c.changes() == 1;
  });
}

// The row's update is handed to record_owned as a callback, along with the signature and its
// owner, this request. That ownership is what owned_elsewhere is read against: an owner of kind
// 'request' with the same id does not count as another.
std::expected<SignatureRecord, DbError> RequestDb::record_signed(std::string_view id, std::string_view signature,
                                                                 std::string_view blockhash, std::string_view wallet_id,
                                                                 const std::optional<zazu_wallet::LandingWindow>& window,
                                                                 std::string_view genesis,
                                                                 std::string_view endpoint) const {
  const WindowColumns w = window_columns(window);
  return record_owned(pool_, signature, SignatureOwner::Request, id, [&](Connection& c) {
    return run_sql(c, kRecordSigned, signature, blockhash, wallet_id, w.from_slot, w.last_valid_height,
                   text_or_null(genesis), text_or_null(endpoint), id);
  });
}

// The signature must be the one that was not sent; the caller learns from false that the row holds
// another, or none, or is settled.
std::expected<bool, DbError> RequestDb::record_not_sent(std::string_view id, std::string_view signature) const {
  return pool_.with_durable([&](Connection& c) -> std::expected<bool, DbError> {
    if (auto r = run_sql(c, kRecordNotSent, id, signature); !r) return std::unexpected(std::move(r.error()));
    return c.changes() == 1;
  });
}

// No row in requests changes. The signature is claimed for a send, an owner of another kind than
// 'request'.
std::expected<bool, DbError> RequestDb::record_send(std::string_view signature, std::string_view send_id) const {
  return pool_.with_durable([&](Connection& c) { return claim_signature(c, signature, SignatureOwner::Send, send_id); });
}

namespace {
// Shared by the three reads of requests to settle, so each of them must select all the columns
// named here, owned_elsewhere included. given_back starts false, and requests_given_back sets it
// afterwards.
InterruptedRequest interrupted_of(RowReader& r) {
  return InterruptedRequest{r.text("id"),
                            r.text("action"),
                            r.opt_text("tx_signature"),
                            r.opt_text("tx_blockhash"),
                            r.opt_text("tx_wallet_id"),
                            landing_window_columns(r.opt_int64("tx_from_slot"), r.opt_int64("tx_last_valid_height")),
                            r.opt_text("tx_genesis"),
                            r.opt_text("tx_endpoint"),
                            false,
                            r.int64("owned_elsewhere") != 0};
}
}  // namespace

std::expected<std::vector<InterruptedRequest>, DbError> RequestDb::interrupted_requests() const {
  return read_all<InterruptedRequest>(pool_, kInterruptedRequests, no_params, interrupted_of);
}

// True only if the row still stood at `from`. From Unknown to Failed with a signature,
// given_back_at becomes now and the watch begins; from Failed to Success it becomes NULL and the
// watch ends. A null signature keeps the stored one. SQLite evaluates the right-hand sides on the
// old row, which is why the watch looks at the new signature itself and not just the column.
std::expected<bool, DbError> write_outcome(Connection& c, std::string_view id, std::optional<RequestOutcome> from,
                                           RequestOutcome outcome, const std::optional<std::string>& reason,
                                           const std::optional<std::string>& signature) {
  // A missing `from` is bound as NULL, which the statement reads as "no outcome yet" rather than
  // as a word to compare.
  const std::optional<std::string> from_text = from ? std::optional<std::string>(to_string(*from)) : std::nullopt;
  const std::string now = format_rfc3339(utc_now());
  if (auto r = run_sql(c, kWriteOutcome, to_string(outcome), reason, signature, now, id, from_text); !r)
    return std::unexpected(std::move(r.error()));
  return c.changes() == 1;
}

std::expected<bool, DbError> RequestDb::settle_outcome(std::string_view id, std::optional<RequestOutcome> from,
                                                       RequestOutcome outcome, const std::optional<std::string>& reason,
                                                       const std::optional<std::string>& signature) const {
  return pool_.with_durable([&](Connection& c) { return write_outcome(c, id, from, outcome, reason, signature); });
}

// The limits are formatted like the stored times because the query compares them as text. Both are
// strict: a request decided or looked at exactly at its limit is left out.
std::expected<std::vector<InterruptedRequest>, DbError> RequestDb::requests_to_settle_again(UtcTime decided_after,
                                                                                           UtcTime looked_before,
                                                                                           std::size_t at_most) const {
  const std::string after = format_rfc3339(decided_after), before = format_rfc3339(looked_before);
  return read_all<InterruptedRequest>(
      pool_, kRequestsToSettleAgain,
      [&](Statement& st) { st.bind(after).bind(before).bind(integer_column(at_most)); }, interrupted_of);
}

std::expected<std::vector<InterruptedRequest>, DbError> RequestDb::requests_given_back(UtcTime decided_after,
                                                                                     UtcTime looked_before,
                                                                                     std::size_t at_most) const {
  const std::string after = format_rfc3339(decided_after), before = format_rfc3339(looked_before);
  auto found = read_all<InterruptedRequest>(
      pool_, kRequestsGivenBack,
      [&](Statement& st) { st.bind(after).bind(before).bind(integer_column(at_most)); }, interrupted_of);
  if (found)
    for (auto& r : *found) r.given_back = true;
  return found;
}

// Moves the request behind the others in the next read, and out of it until looked_before passes
// this time. Writing an outcome resets the mark to NULL, so a request newly watched is looked at
// first.
std::expected<void, DbError> RequestDb::mark_outcome_looked_at(std::string_view id, UtcTime now,
                                                               const std::optional<std::string>& note) const {
  return run_sql(pool_, kMarkOutcomeLookedAt, format_rfc3339(now), note, id);
}

// The claims get a Pool value of their own, so the storing thread commits without reaching back
// into this object.
RequestDb::RequestDb(Pool p) : pool_(p), claims_(std::make_shared<detail::IdClaims>(std::move(p))) {}

// Only queues the id, so the end of a hold does not wait for the disk. The id stays reserved until
// its commit, and a hold without claims has nothing to store.
RequestDb::IdHold::~IdHold() {
  if (claims_) claims_->store(std::move(id_));
}

std::expected<void, DbError> RequestDb::start_id_writer() const {
  if (auto refused = claims_->start_writer()) return std::unexpected(DbError::no_thread(std::move(*refused)));
  return {};
}

// Gives a hold when the id is free, nullopt when it is held or used, and an error when the thread
// cannot start or the table cannot be read.
std::expected<std::optional<RequestDb::IdHold>, DbError> RequestDb::hold_request_id(std::string_view id) const {
  // The thread that stores the id when the hold goes runs before it is held.
  if (auto w = start_id_writer(); !w) return std::unexpected(std::move(w.error()));
  // Reserved before the table is read. The other way round, another thread could store and release
  // the same id between the read and the reserve, and both would get it.
  if (!claims_->reserve(id)) return std::nullopt;
  auto used = pool_.read([&](Connection& c) -> std::expected<bool, DbError> {
    auto st = c.prepare(kRequestIdUsed);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(id);
    return st->step();
  });
  if (!used || *used) {
    // No hold will be made, so the reservation is undone here directly; nothing is queued for
    // storing.
    claims_->release(id);
    if (!used) return std::unexpected(std::move(used.error()));
    return std::nullopt;
  }
  return IdHold(claims_, std::string(id));
}

// For an id the caller holds already. insert_request would refuse it, since its own reserve fails
// on a held id. Here only an existing row in requests gives false, and that path leaves without a
// commit.
std::expected<bool, DbError> RequestDb::insert_claimed_request(std::string_view id, std::string_view action,
                                                               std::string_view description,
                                                               const RequestFacts& facts) const {
  const std::string now = format_rfc3339(utc_now());
  auto tx = Transaction::begin_immediate(pool_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  // Claimed, so the id is among the used ones already; a first use here
  // keeps the table whole all the same.
  if (auto r = run_sql(c, kUseRequestId, id); !r) return std::unexpected(std::move(r.error()));
  if (auto r = run_sql(c, kInsertRequest, id, action, description, now, facts.wallet, facts.amount, facts.token,
                      facts.recipient, facts.to_token);
      !r)
    return std::unexpected(std::move(r.error()));
  if (c.changes() != 1) return false;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return true;
}

// The statement removes the row from requests alone and does not free the id in request_ids, so
// insert_request still refuses it.
std::expected<void, DbError> RequestDb::delete_request(std::string_view id) const {
  return run_sql(pool_, kDeleteRequest, id);
}

std::expected<std::vector<std::string>, DbError> RequestDb::deny_all_pending(std::string_view reason) const {
  // Taken once, so the requests closed together carry the same decided_at.
  const std::string now = format_rfc3339(utc_now());
  // A decision: on the writer, synced like every other decision.
  auto read_id = [](RowReader& r) { return r.text("id"); };
  return pool_.with_durable([&](Connection& c) -> std::expected<std::vector<std::string>, DbError> {
    std::vector<std::string> ids;
    // The update's rows arrive through RETURNING, one id at a time. An id that cannot be read
    // stops the walk, and the caller gets the error instead of a partial list.
    auto walked = for_each_row(
        c, kDenyAllPending, [&](Statement& st) { st.bind(now).bind(reason); },
        [&](const Statement& st) -> std::expected<void, DbError> {
          auto id = detail::read_row<std::string>(st, read_id);
          if (!id) return std::unexpected(std::move(id.error()));
          ids.push_back(std::move(*id));
          return {};
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return ids;
  });
}

}  // namespace zazu_db

std::string zazu_json::Codec<zazu_db::StoredRequest>::expected() { return "struct StoredRequest"; }

// out is replaced only after the whole record was read, so a failure leaves it as it was. The
// three members after outcome_reason are set empty because the JSON has no field for them, and
// those after these take their defaults.
bool zazu_json::Codec<zazu_db::StoredRequest>::read(const Reader& r, std::uint32_t& i, zazu_db::StoredRequest& out) {
  zazu_db::StoredRequestJson j;
  if (!Codec<zazu_db::StoredRequestJson>::read(r, i, j)) return false;
  out = {std::move(j.id),         std::move(j.action), std::move(j.description), j.status, j.received_at.time,
         j.decided_at ? std::optional<zazu_db::UtcTime>(j.decided_at->time) : std::nullopt,
         std::move(j.tx_signature), j.outcome, std::move(j.outcome_reason), std::nullopt,
         std::nullopt, std::nullopt};
  return true;
}

void zazu_json::Codec<zazu_db::StoredRequest>::write(std::string& out, const zazu_db::StoredRequest& v) {
  // Filled by position, so the order must follow StoredRequestJson's members. The times are
  // wrapped in JsonTime here and unwrapped in read().
  zazu_db::StoredRequestJson j{v.id, v.action, v.description, v.status, {v.received_at},
                               v.decided_at ? std::optional<zazu_db::JsonTime>(zazu_db::JsonTime{*v.decided_at}) : std::nullopt,
                               v.tx_signature, v.outcome, v.outcome_reason};
  write_record(out, j);
}
