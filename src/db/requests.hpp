#pragma once
// The database handle that opens the file and owns the pool, and the table of
// agent requests that waited for a human decision.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/owners.hpp"
#include "db/pool.hpp"
#include "db/rows.hpp"
#include "db/schema.hpp"
#include "db/slk.hpp"
#include "db/time.hpp"
#include "json/json.hpp"
#include "model/model_json.hpp"

namespace zazu_db {

// What a decided request ended in, kept on its row. None while it waits,
// after a plain denial, or while an approved action still runs.
//   Success       the approved action ran (its signature when it sent one)
//   Failed        refused or failed before anything could land (a reason)
//   Unknown       sent, but whether it landed is not known (a reason)
//   Expired       nobody decided within the approval time-out (status denied)
//   NotDelivered  a dapp's request decided after its relay went away
//   Closed        still waiting when the daemon stopped: nobody decided it
//                 (status denied)
//   NotRecorded   approved and stored by an older build, which kept no
//                 outcome: what it ended in was known then and not stored
enum class RequestOutcome { Success, Failed, Unknown, Expired, NotDelivered, Closed, NotRecorded };

// "success", "failed", "unknown", "expired", "not_delivered", "closed",
// "not_recorded": the stored and JSON texts.
std::string_view to_string(RequestOutcome o);
std::optional<RequestOutcome> request_outcome_from_text(std::string_view text);
constexpr auto json_enum(RequestOutcome) {
  return zazu_json::enum_table<RequestOutcome>(
      {"success", "failed", "unknown", "expired", "not_delivered", "closed", "not_recorded"});
}

// Whether the dapp that asked a request was given the answer decided for
// it, kept on its row apart from the outcome (which reads what ran):
//   Waiting  the answer is kept and not yet taken by the relay: it is given
//            once the relay connection is back, or at the next start
//   Told     the relay took the answer (whether the dapp received it, the
//            wallet cannot tell)
//   NotTold  the answer could not be given (its session ended, or the relay
//            refused it)
// None: not a dapp's request, or a row an older build stored, which kept no
// such fact.
enum class DappAnswer { Waiting, Told, NotTold };

// "waiting", "told", "not_told": the stored and JSON texts.
std::string_view to_string(DappAnswer a);
std::optional<DappAnswer> dapp_answer_from_text(std::string_view text);

// The reason an unknown outcome gives, as every screen shows it.
inline constexpr std::string_view kNotConfirmedReason = "not confirmed: check the history";
// What a request an older build stored without its outcome reads, on every
// screen.
inline constexpr std::string_view kNotRecordedText = "outcome not recorded";

// An approved request an earlier run left without an outcome (the daemon
// stopped while it ran): the transaction it signed, when it recorded one
// before sending it, with that transaction's blockhash, the id of the
// wallet that signed it and where it can land.
struct InterruptedRequest {
  std::string id;
  std::string action;
  std::optional<std::string> signature;
  std::optional<std::string> blockhash;
  std::optional<std::string> wallet_id;
  std::optional<zazu_wallet::LandingWindow> window;  // none in rows from before it was kept
  // The network it was sent on (its endpoint's genesis hash) and that
  // endpoint; none in rows from before they were kept.
  std::optional<std::string> genesis;
  std::optional<std::string> endpoint;
  // Its outcome is failed and its transaction given back as never landed
  // (requests_given_back): watched, should the chain show it after all.
  bool given_back = false;
  // Its signature belongs to another request, key use or send (two rows
  // with one signature, written by a build before each transaction had one
  // owner): that transaction is not this request's, and nothing of it is
  // settled as this request's.
  bool owned_elsewhere = false;
};

// What a request carries, as the daemon names it when it stores the
// request: the wallet it acts on, the amount it moves and that amount's
// token (a symbol the daemon knows, else the mint), the recipient, and the
// token a swap buys. Absent: the request carries none (a read, a dapp's
// request), or an older build stored the row without them. Front ends draw a
// request's row from these, never by cutting its description.
struct RequestFacts {
  std::optional<std::string> wallet;
  std::optional<std::string> amount;
  std::optional<std::string> token;
  std::optional<std::string> recipient;
  std::optional<std::string> to_token;
  bool empty() const { return !wallet && !amount && !token && !recipient && !to_token; }
  friend bool operator==(const RequestFacts&, const RequestFacts&) = default;
};

// One `requests` row as read.
struct RequestRow {
  std::string id;
  std::string action;
  std::string description;
  std::string status;
  std::string received_at;
  std::optional<std::string> decided_at;
  std::optional<std::string> tx_signature;
  std::optional<std::string> outcome;
  std::optional<std::string> outcome_reason;
  std::optional<std::string> tx_wallet_id;
  std::optional<std::string> tx_genesis;
  std::optional<std::string> tx_endpoint;
  RequestFacts facts;
  std::int64_t revision = 1;
  std::optional<std::string> dapp_answer;
  friend bool operator==(const RequestRow&, const RequestRow&) = default;
};

struct StoredRequest {
  std::string id;
  std::string action;
  std::string description;
  zazu_wallet::RequestStatus status = zazu_wallet::RequestStatus::Pending;
  UtcTime received_at{};
  std::optional<UtcTime> decided_at;
  std::optional<std::string> tx_signature;
  std::optional<RequestOutcome> outcome;
  std::optional<std::string> outcome_reason;
  // The wallet that signed `tx_signature`, when it was recorded with it, and
  // the network it was sent on (its endpoint's genesis hash) and that
  // endpoint: the explorer link follows that network (the wallet's, in rows
  // from before it was kept). Not in the JSON form.
  std::optional<std::string> tx_wallet_id;
  std::optional<std::string> tx_genesis;
  std::optional<std::string> tx_endpoint;
  // What it carries (none in rows an older build stored). Not in the JSON
  // form.
  RequestFacts facts;
  // Which text of the request this is: 1 as it arrived, one more each time
  // it is asked again (rows an older build stored read 1). An approval binds
  // the revision it showed. Not in the JSON form.
  std::uint64_t revision = 1;
  // Whether its dapp was given its answer (none: not a dapp's request, or
  // an older build stored it). Not in the JSON form.
  std::optional<DappAnswer> dapp_answer;
  friend bool operator==(const StoredRequest&, const StoredRequest&) = default;
};

// The JSON form: {"id","action","description","status","received_at",
// "decided_at","tx_signature"} and, when there is one, "outcome" and
// "outcome_reason"; the two times as RFC 3339 text with offset "+00:00" (any
// offset when read), absent ones as null. Also read from an array of the
// seven values.
std::expected<StoredRequest, zazu_json::Error> read_stored_request(std::string_view json);
std::string write_stored_request(const StoredRequest& r);

// Checks the status, then received_at, then decided_at, then the outcome,
// then whether its dapp was told. A refusal is a decoding error ("invalid
// status: ...", "invalid received_at: ...", "invalid outcome: ...",
// "invalid dapp_answer: ...").
std::expected<StoredRequest, DbError> to_stored_request(RequestRow row);

namespace detail {
struct IdClaims;
}

class RequestDb {
 public:
  // `data_dir`/zazu.db, else the per-user data directory joined with
  // "zazu/zazu.db". Nothing on disk is touched.
  static std::expected<std::filesystem::path, DbError> default_db_path(
      const std::optional<std::filesystem::path>& data_dir);
  static std::expected<RequestDb, DbError> open_default(const std::optional<std::filesystem::path>& data_dir,
                                                        PoolOptions options = {}, const StepObserver& observe = {});
  // Creates the parent directory (owner-only) when missing, opens the pool
  // and runs the request-table steps (`observe` hears of their work).
  static std::expected<RequestDb, DbError> open(const std::filesystem::path& path, PoolOptions options = {},
                                                const StepObserver& observe = {});

  // Opens the file at `path` as it is: no schema step runs, and a missing
  // file is not made (SQLite's "unable to open database file"). For a
  // process that uses the file the daemon makes and keeps up to date (the
  // terminal UI).
  static std::expected<RequestDb, DbError> open_as_is(const std::filesystem::path& path, PoolOptions options = {});

  // The request-table schema steps.
  std::expected<void, DbError> migrate(const StepObserver& observe = {}) const;

  // The shared pool, for the other table handles and run_all_migrations.
  const Pool& pool() const { return pool_; }
  // The key tables, sharing this handle's grant cache (GrantCache): every
  // key a process reads and writes through its RequestDb (and its copies)
  // goes through here.
  SlkDb keys() const { return SlkDb(pool_, grants_); }

  // Every stored request, newest received first.
  std::expected<Listed<StoredRequest>, DbError> list_requests() const;
  // The stored request with `id`; none when no row has it.
  std::expected<std::optional<StoredRequest>, DbError> find_request(std::string_view id) const;
  // Sets the status and the decision time (now) of the row with `id`; a
  // missing row is no error.
  std::expected<void, DbError> update_status(std::string_view id, zazu_wallet::RequestStatus status) const;
  // Stores a new pending request received now. An id is used once: when a
  // request with this id was ever stored (its row deleted since or not), or
  // a request under a key holds it (hold_request_id), nothing changes and
  // the result is false; true when the row was stored. `facts`: what it
  // carries.
  std::expected<bool, DbError> insert_request(std::string_view id, std::string_view action,
                                              std::string_view description, const RequestFacts& facts = {}) const;
  // Puts an approved request that ran nothing (no outcome, no transaction
  // recorded) back to pending, undecided, with `description` and its next
  // revision: its human is asked again. False when no such row has this id.
  std::expected<bool, DbError> ask_again(std::string_view id, std::string_view description) const;
  // Records what the request with `id` ended in, only while it has no
  // outcome yet (settle_outcome from none): the outcome, its reason (none
  // clears it) and, when given, the signature of the transaction it sent
  // (none keeps the stored one). Expired also marks the row denied, decided
  // now. False when no row has this id, or it has an outcome already.
  // Synced.
  std::expected<bool, DbError> record_outcome(std::string_view id, RequestOutcome outcome,
                                              const std::optional<std::string>& reason,
                                              const std::optional<std::string>& signature = std::nullopt) const;
  // Keeps whether the dapp that asked the request with `id` was given its
  // answer (not synced: it survives the process, and the next synced write
  // syncs it). Told is final: a row that reads it keeps it. False when no
  // row has this id, or it reads told already.
  std::expected<bool, DbError> record_dapp_answer(std::string_view id, DappAnswer answer) const;
  // Records the transaction an approved request signed, before it is sent:
  // its signature, its blockhash, the signing wallet's id, where it can land
  // (none: never judged by block height) and the network it goes to (the
  // genesis hash its endpoint answered and that endpoint; empty: not known)
  // (synced, so that after a crash the chain of that network can say what
  // became of it). Recorded only as the request's own transaction, in the
  // same transaction as its claim among the owners (SignatureOwner): a
  // signature another request, key use or send owns is not recorded.
  std::expected<SignatureRecord, DbError> record_signed(std::string_view id, std::string_view signature,
                                                        std::string_view blockhash, std::string_view wallet_id,
                                                        const std::optional<zazu_wallet::LandingWindow>& window,
                                                        std::string_view genesis = {},
                                                        std::string_view endpoint = {}) const;
  // The transaction recorded for the request with `id` (record_signed) was
  // not sent as its own: nothing of it was handed to the endpoint
  // (zazu_wallet::WalletError::not_sent). Its row no longer names it, so
  // nothing of it is awaited, watched or settled as this request's (its
  // signature stays the request's among the owners: no other takes it).
  // Only while the row has no outcome and still names `signature`; false
  // otherwise.
  std::expected<bool, DbError> record_not_sent(std::string_view id, std::string_view signature) const;
  // Records the transaction a send of a front end (the terminal's, the
  // browser's) signed, before it is sent, as the send `send_id`'s own among
  // the owners (synced): false when another request, key use or send owns
  // it already (nothing recorded).
  std::expected<bool, DbError> record_send(std::string_view signature, std::string_view send_id) const;
  // Every approved request without an outcome: at start, the ones an
  // earlier run left running.
  std::expected<std::vector<InterruptedRequest>, DbError> interrupted_requests() const;
  // Records what a request ended in, as record_outcome does, only while its
  // outcome is still `from` (none: no outcome recorded yet): a request
  // settled since, by this run or a concurrent settlement, is left as it is
  // (false). The one writer of outcomes.
  std::expected<bool, DbError> settle_outcome(std::string_view id, std::optional<RequestOutcome> from,
                                              RequestOutcome outcome, const std::optional<std::string>& reason,
                                              const std::optional<std::string>& signature = std::nullopt) const;
  // The approved requests whose outcome is unknown and that recorded a
  // transaction, decided after `decided_after` and not looked at since
  // `looked_before`: at most `at_most`, those never looked at first, then
  // the least recently looked at.
  std::expected<std::vector<InterruptedRequest>, DbError> requests_to_settle_again(UtcTime decided_after,
                                                                                  UtcTime looked_before,
                                                                                  std::size_t at_most) const;
  // The requests whose outcome is failed after they sent a transaction (a
  // failed outcome written where the row holds a transaction is watched: a
  // give-back is never final while the chain can still show it), decided
  // after `decided_after` and not looked at since `looked_before`: at most
  // `at_most`, those never looked at first, then the least recently looked
  // at. Any later outcome written ends the watch.
  std::expected<std::vector<InterruptedRequest>, DbError> requests_given_back(UtcTime decided_after,
                                                                             UtcTime looked_before,
                                                                             std::size_t at_most) const;
  // Notes that the request's outcome was looked at, at `now`, and is still
  // not known; with `note`, that is its reason now (why it is not known).
  std::expected<void, DbError> mark_outcome_looked_at(std::string_view id, UtcTime now,
                                                      const std::optional<std::string>& note = std::nullopt) const;
  // A request id taken by a request under a key for as long as it runs:
  // other requests with it are refused meanwhile (insert_request, and
  // hold_request_id itself), and when the hold goes the id is stored for
  // good. That store is a routine commit made a moment later by a thread of
  // the database's own, for every id left meanwhile: a request needs no
  // disk write, and no wait for the writer, to take its id. A request that
  // moves nothing needs no more (a process killed before the store may
  // leave that id free again); one that moves money takes its id in the
  // synced transaction that charges its key as well
  // (zazu_db::SlkDb::claim_and_charge, with take_request_id).
  class IdHold {
   public:
    IdHold(IdHold&& o) noexcept = default;
    IdHold& operator=(IdHold&&) = delete;
    ~IdHold();

   private:
    friend class RequestDb;
    IdHold(std::shared_ptr<detail::IdClaims> c, std::string id) : claims_(std::move(c)), id_(std::move(id)) {}
    std::shared_ptr<detail::IdClaims> claims_;
    std::string id_;
  };
  // The hold of `id`; none when a request ever had it or holds it now. Of
  // concurrent holds of one id at most one is given. Fails, holding
  // nothing, when the thread that stores the ids cannot be made.
  std::expected<std::optional<IdHold>, DbError> hold_request_id(std::string_view id) const;
  // Makes the thread that stores the ids held, unless it runs (the first
  // hold makes it otherwise): a process that holds ids for its whole life
  // makes it at its start, so that a limit on threads meets it there.
  std::expected<void, DbError> start_id_writer() const;
  // Stores a new pending request whose id the caller holds
  // (hold_request_id: a key's request that goes to a human after all): true
  // when the row was stored, false when a row with this id exists.
  std::expected<bool, DbError> insert_claimed_request(std::string_view id, std::string_view action,
                                                      std::string_view description,
                                                      const RequestFacts& facts = {}) const;
  // Removes the row with `id`; a missing row is no error. The id stays used.
  std::expected<void, DbError> delete_request(std::string_view id) const;
  // Marks every request still pending as denied, decided now, closed with
  // `reason`: at start, no request of an earlier run can still be waiting.
  // The ids it marked.
  std::expected<std::vector<std::string>, DbError> deny_all_pending(std::string_view reason) const;

 private:
  explicit RequestDb(Pool p);
  Pool pool_;
  // The ids held and not stored yet; copies share them.
  std::shared_ptr<detail::IdClaims> claims_;
  // The keys read by token; copies share them.
  std::shared_ptr<GrantCache> grants_ = std::make_shared<GrantCache>();
};

// Takes `id` for good inside the caller's write transaction on the writer
// `c`: true when no request ever had it, false (nothing changed) when one
// did.
std::expected<bool, DbError> take_request_id(Connection& c, std::string_view id);

// A request row's part of what is stored together with the dapp answers'
// table (zazu_db::WcSessionDb), each inside the caller's write transaction
// on the writer `c`:
// what the request `id` ended in, as RequestDb::settle_outcome records it
// (true when recorded);
std::expected<bool, DbError> write_outcome(Connection& c, std::string_view id, std::optional<RequestOutcome> from,
                                           RequestOutcome outcome, const std::optional<std::string>& reason,
                                           const std::optional<std::string>& signature = std::nullopt);
// whether its dapp was given its answer, as RequestDb::record_dapp_answer
// keeps it (true when kept);
std::expected<bool, DbError> write_dapp_answer(Connection& c, std::string_view id, DappAnswer answer);
// that its dapp was told (the relay took its answer), where its row says
// that its dapp waits for it, or could not be given it; a row that keeps no
// such word (not a dapp's, or an older build's) is left as it is.
std::expected<void, DbError> write_dapp_told(Connection& c, std::string_view id);

namespace detail {
// The per-user data directory: $XDG_DATA_HOME when absolute, else
// $HOME/.local/share (on macOS $HOME/Library/Application Support); none
// without a home directory.
std::optional<std::filesystem::path> platform_data_dir(const char* xdg_data_home, const char* home);
}  // namespace detail

}  // namespace zazu_db

template <>
struct zazu_json::Codec<zazu_db::StoredRequest> {
  static std::string expected();
  static bool read(const Reader& r, std::uint32_t& i, zazu_db::StoredRequest& out);
  static void write(std::string& out, const zazu_db::StoredRequest& v);
};
