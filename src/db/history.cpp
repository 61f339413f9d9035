/*
 * Stores contacts, transaction history with its known gaps, and sessions with the requests seen on
 * them. Lone statements go straight through the pool, while changes that must land together share
 * an immediate transaction whose commit is the last step, so an error return on the way leaves
 * before it. History is ordered by slot and then signature, and a gap is described by marks in
 * that order. A seen request is first marked, then linked to its listed row, given an answer and
 * marked answered; the later steps are updates that need the row mark_seen inserted.
 */
#include "db/history.hpp"

#include <algorithm>

#include "db/requests.hpp"
#include "db/rows.hpp"

namespace zazu_db {
namespace {

constexpr std::string_view kListContacts =
    "SELECT id, name, address, network, memo, created_at FROM address_book ORDER BY name ASC";
constexpr std::string_view kAddContact =
    "INSERT INTO address_book (name, address, network, memo, created_at) VALUES (?, ?, ?, ?, ?) RETURNING id";
constexpr std::string_view kUpdateContact =
    "UPDATE address_book SET name = ?, address = ?, network = ?, memo = ? WHERE id = ?";
constexpr std::string_view kDeleteContact = "DELETE FROM address_book WHERE id = ?";
// The signature breaks ties between rows of one slot. Without it their order would be open, and
// pages cut by LIMIT and OFFSET could repeat or miss a row. The newest, oldest and counting
// queries use the same order.
constexpr std::string_view kHistoryPage =
    "SELECT signature, wallet_address, slot, timestamp, success, direction, amount, counterparty, token_mint, "
    "token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, output_amount, swap_platform, "
    "price_impact, decimals, network FROM transaction_history WHERE wallet_address = ? AND network = ? "
    "ORDER BY slot DESC, signature DESC LIMIT ? OFFSET ?";
constexpr std::string_view kNewestRow =
    "SELECT signature, slot FROM transaction_history WHERE wallet_address = ? AND network = ? "
    "ORDER BY slot DESC, signature DESC LIMIT 1";
constexpr std::string_view kOldestRow =
    "SELECT signature, slot FROM transaction_history WHERE wallet_address = ? AND network = ? "
    "ORDER BY slot ASC, signature ASC LIMIT 1";
// The 20 columns are matched to values by position alone, so a column added or moved here needs
// the same change in the bind chain of history_store_row.
constexpr std::string_view kStoreHistoryRow =
    "INSERT OR REPLACE INTO transaction_history (signature, wallet_address, slot, timestamp, success, direction, "
    "amount, counterparty, token_mint, token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, "
    "output_amount, swap_platform, price_impact, decimals, network) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?)";
constexpr std::string_view kGaps =
    "SELECT newer_signature, newer_slot, older_signature, older_slot FROM history_gaps "
    "WHERE wallet_address = ? AND network = ? ORDER BY newer_slot DESC, newer_signature DESC";
// Counts the rows from the newest down to and including the mark. For a mark at slot 100 with
// signature B, the rows (101, A), (100, C) and (100, B) count and (100, A) does not, which gives
// 3. The numbered parameters let the slot be bound once and used twice.
constexpr std::string_view kRowsThrough =
    "SELECT COUNT(*) AS n FROM transaction_history WHERE wallet_address = ?1 AND network = ?2 "
    "AND (slot > ?3 OR (slot = ?3 AND signature >= ?4))";
constexpr std::string_view kDeleteGap =
    "DELETE FROM history_gaps WHERE wallet_address = ? AND network = ? AND newer_signature = ?";
constexpr std::string_view kStoreGap =
    "INSERT OR REPLACE INTO history_gaps (wallet_address, network, newer_signature, newer_slot, older_signature, "
    "older_slot) VALUES (?, ?, ?, ?, ?, ?)";
// A row that would collide with one already held under the target network is skipped by OR IGNORE
// and stays unassigned, where assign_network then deletes it.
constexpr std::string_view kAssignNetwork =
    "UPDATE OR IGNORE transaction_history SET network = ? WHERE wallet_address = ? AND network = ''";
constexpr std::string_view kUnassignedAddresses =
    "SELECT DISTINCT wallet_address FROM transaction_history WHERE network = ''";
constexpr std::string_view kUnassignedRows = "SELECT COUNT(*) AS n FROM transaction_history WHERE network = ''";
constexpr std::string_view kDropUnassigned =
    "DELETE FROM transaction_history WHERE wallet_address = ? AND network = ''";
// The bound is inclusive and the one in kActiveSessions is strict, so for the same time a session
// is either pruned or listed: with expiry 500 and now 500 it is pruned.
constexpr std::string_view kPruneSessions = "DELETE FROM wc_sessions WHERE expiry <= ?";
constexpr std::string_view kActiveSessions =
    "SELECT topic, pairing_topic, sym_key, peer_name, peer_url, peer_description, peer_icons, namespaces, "
    "self_public_key, peer_public_key, wallet_id, wallet_address, expiry, created_at FROM wc_sessions "
    "WHERE expiry > ? ORDER BY created_at DESC";
constexpr std::string_view kSaveSession =
    "INSERT OR REPLACE INTO wc_sessions (topic, pairing_topic, sym_key, peer_name, peer_url, peer_description, "
    "peer_icons, namespaces, self_public_key, peer_public_key, wallet_id, wallet_address, expiry, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kDeleteSession = "DELETE FROM wc_sessions WHERE topic = ?";
constexpr std::string_view kDeleteSeen = "DELETE FROM wc_seen_requests WHERE topic = ?";
constexpr std::string_view kPruneSeen =
    "DELETE FROM wc_seen_requests WHERE topic NOT IN (SELECT topic FROM wc_sessions)";
// A repeated request leaves the earlier row alone, including its first seen_at and an awaiting
// flag that may have been cleared since. A plain replace would make an answered request wait
// again.
constexpr std::string_view kMarkSeen =
    "INSERT OR IGNORE INTO wc_seen_requests (topic, request_id, seen_at, awaiting) VALUES (?, ?, ?, 1)";
constexpr std::string_view kLinkSeen = "UPDATE wc_seen_requests SET listed_as = ? WHERE topic = ? AND request_id = ?";
// The awaiting condition lets only the first call for a request match; a repeated one gets no row
// back and so has no listed row to update.
constexpr std::string_view kMarkAnswered =
    "UPDATE wc_seen_requests SET awaiting = 0 WHERE topic = ? AND request_id = ? AND awaiting = 1 RETURNING listed_as";
// The rows of requests answered with the answer kept for them; the seen
// requests marked answered with none kept whose row says its dapp waits.
constexpr std::string_view kToldWhenAnswered =
    "UPDATE requests SET dapp_answer = ?1 WHERE id IN (SELECT listed_as FROM wc_seen_requests "
    "WHERE awaiting = 0 AND answer IS NOT NULL AND listed_as IS NOT NULL) AND dapp_answer IN (?2, ?3)";
constexpr std::string_view kAwaitedAgain =
    "UPDATE wc_seen_requests SET awaiting = 1 WHERE awaiting = 0 AND answer IS NULL AND listed_as IS NOT NULL "
    "AND EXISTS (SELECT 1 FROM requests q WHERE q.id = wc_seen_requests.listed_as AND q.dapp_answer = ?1)";
// Written only where none was kept: one kept before is read, and the
// statement changes nothing (no page to write, nothing to sync).
constexpr std::string_view kKeepAnswer =
    "UPDATE wc_seen_requests SET answer = ? WHERE topic = ? AND request_id = ? AND awaiting = 1 AND answer IS NULL "
    "RETURNING answer";
constexpr std::string_view kKeptAnswer =
    "SELECT answer FROM wc_seen_requests WHERE topic = ? AND request_id = ? AND awaiting = 1";
// The inner join leaves out requests whose session is gone, since there is nobody left to answer.
// Ids settle ties in seen_at; they compare as signed numbers, so an id with its top bit set sorts
// first.
constexpr std::string_view kAwaitingAnswers =
    "SELECT r.topic AS topic, r.request_id AS request_id, r.listed_as AS listed_as, r.answer AS answer "
    "FROM wc_seen_requests r "
    "JOIN wc_sessions s ON s.topic = r.topic WHERE r.awaiting = 1 ORDER BY r.seen_at, r.request_id";
constexpr std::string_view kRelayIdentity = "SELECT seed FROM wc_relay_identity WHERE id = 1";
constexpr std::string_view kSaveRelayIdentity = "INSERT OR REPLACE INTO wc_relay_identity (id, seed) VALUES (1, ?)";

}  // namespace

std::expected<std::vector<AddressBookRow>, DbError> AddressBookDb::list_all() const {
  return read_all<AddressBookRow>(pool_, kListContacts, no_params, [](RowReader& r) {
    return AddressBookRow{r.int64("id"),         r.text("name"),        r.text("address"),
                          r.text("network"),     r.opt_text("memo"),    r.int64("created_at")};
  });
}

std::expected<std::int64_t, DbError> AddressBookDb::add(std::string_view name, std::string_view address,
                                                        std::string_view network,
                                                        const std::optional<std::string>& memo,
                                                        std::int64_t created_at) const {
  return pool_.with([&](Connection& c) -> std::expected<std::int64_t, DbError> {
    auto st = c.prepare(kAddContact);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(name).bind(address).bind(network).bind(memo).bind(created_at);
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    RowReader r(*st);
    const std::int64_t id = r.int64("id");
    if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    // The id is read while the statement stands on its returned row. Outside a transaction SQLite
    // commits an insert when its statement finishes, so it is finished here and a failure at that
    // point is reported instead of the id.
    if (auto done = st->run(); !done) return std::unexpected(std::move(done.error()));
    return id;
  });
}

std::expected<bool, DbError> AddressBookDb::update(std::int64_t id, std::string_view name, std::string_view address,
                                                   std::string_view network,
                                                   const std::optional<std::string>& memo) const {
  return pool_.with([&](Connection& c) -> std::expected<bool, DbError> {
    if (auto r = run_sql(c, kUpdateContact, name, address, network, memo, id); !r) return std::unexpected(std::move(r.error()));
    // The change count belongs to the connection and its latest statement, so it is read inside
    // the same lambda, before another caller can use the connection. SQLite counts matched rows
    // even if the new values equal the old ones: false means that no contact has this id.
    return c.changes() == 1;
  });
}

std::expected<bool, DbError> AddressBookDb::remove(std::int64_t id) const {
  return pool_.with([&](Connection& c) -> std::expected<bool, DbError> {
    if (auto r = run_sql(c, kDeleteContact, id); !r) return std::unexpected(std::move(r.error()));
    return c.changes() == 1;
  });
}

namespace {

// Uses the caller's connection and does not commit, so that store_read can write a whole batch in
// one transaction. Storing a row that is already held replaces it in full, including columns that
// are now empty.
std::expected<void, DbError> history_store_row(Connection& c, const TransactionRow& row) {
  auto st = c.prepare(kStoreHistoryRow);
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(row.signature).bind(row.wallet_address).bind(row.slot).bind(row.timestamp)
      .bind(static_cast<std::int64_t>(row.success ? 1 : 0)).bind(row.direction).bind(row.amount)
      .bind(row.counterparty).bind(row.token_mint).bind(row.token_symbol).bind(row.memo).bind(row.fetched_at)
      .bind(row.input_mint).bind(row.output_mint).bind(row.input_amount).bind(row.output_amount)
      .bind(row.swap_platform).bind(row.price_impact).bind(row.decimals).bind(row.network);
  return st->run();
}

// A gap without an older end is stored with NULL in both older columns, and gaps() turns that back
// into an empty optional. The two ends are written as a pair, never one without the other.
std::expected<void, DbError> history_store_gap(Connection& c, std::string_view address, std::string_view network,
                                       const HistoryGap& gap) {
  std::optional<std::string> older_signature;
  std::optional<std::int64_t> older_slot;
  if (gap.older) {
    older_signature = gap.older->signature;
    older_slot = gap.older->slot;
  }
  return run_sql(c, kStoreGap, address, network, gap.newer.signature, gap.newer.slot, older_signature, older_slot);
}

// The one row of a (signature, slot) query, if any.
std::expected<std::optional<HistoryMark>, DbError> history_mark_of(Connection& c, std::string_view sql,
                                                                   std::string_view address, std::string_view network) {
  // Stays empty when the query finds no row, which is no error. Both queries passed to this
  // function end in LIMIT 1, so it is assigned at most once.
  std::optional<HistoryMark> out;
  auto walked = for_each_row(
      c, sql, [&](Statement& st) { st.bind(address).bind(network); },
      [&](const Statement& st) -> std::expected<void, DbError> {
        RowReader r(st);
        HistoryMark m{r.text("signature"), r.int64("slot")};
        if (auto e = r.take_error()) return std::unexpected(std::move(*e));
        out = std::move(m);
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

}  // namespace

std::expected<std::vector<TransactionRow>, DbError> TransactionDb::get_by_address(std::string_view wallet_address,
                                                                                  std::string_view network,
                                                                                  std::uint32_t limit,
                                                                                  std::uint32_t offset) const {
  return read_all<TransactionRow>(
      pool_, kHistoryPage,
      [&](Statement& st) {
        // Widening from 32 unsigned bits keeps both numbers from turning negative; SQLite reads a
        // negative LIMIT as no limit at all.
        st.bind(wallet_address).bind(network).bind(static_cast<std::int64_t>(limit));
        st.bind(static_cast<std::int64_t>(offset));
      },
      [](RowReader& r) {
        // Columns are looked up by name, but the braces fill the row by position, so this order
        // has to follow the members of TransactionRow and not the SELECT list.
        return TransactionRow{
            r.text("signature"),         r.text("wallet_address"),    r.int64("slot"),
            r.opt_int64("timestamp"),    r.int64("success") != 0,     r.text("direction"),
            r.opt_int64("amount"),       r.opt_text("counterparty"),  r.opt_text("token_mint"),
            r.opt_text("token_symbol"),  r.opt_text("memo"),          r.int64("fetched_at"),
            r.opt_text("input_mint"),    r.opt_text("output_mint"),   r.opt_int64("input_amount"),
            r.opt_int64("output_amount"), r.opt_text("swap_platform"), r.opt_text("price_impact"),
            r.opt_int64("decimals"),     r.text("network")};
      });
}

std::expected<std::optional<HistoryMark>, DbError> TransactionDb::newest(std::string_view wallet_address,
                                                                         std::string_view network) const {
  return pool_.read([&](Connection& c) { return history_mark_of(c, kNewestRow, wallet_address, network); });
}

std::expected<std::vector<HistoryGap>, DbError> TransactionDb::gaps(std::string_view wallet_address,
                                                                    std::string_view network) const {
  return read_all<HistoryGap>(
      pool_, kGaps, [&](Statement& st) { st.bind(wallet_address).bind(network); },
      [](RowReader& r) {
        HistoryGap g{HistoryMark{r.text("newer_signature"), r.int64("newer_slot")}, std::nullopt};
        auto older = r.opt_text("older_signature");
        auto older_slot = r.opt_int64("older_slot");
        // Both columns must be present for the gap to have an older end. With either one NULL the
        // gap is open: it reaches from its newer mark down to the beginning of the history.
        if (older && older_slot) g.older = HistoryMark{std::move(*older), *older_slot};
        return g;
      });
}

std::expected<std::uint64_t, DbError> TransactionDb::rows_through(std::string_view wallet_address,
                                                                  std::string_view network,
                                                                  const HistoryMark& newer) const {
  auto n = read_all<std::int64_t>(
      pool_, kRowsThrough,
      [&](Statement& st) { st.bind(wallet_address).bind(network).bind(newer.slot).bind(newer.signature); },
      [](RowReader& r) { return r.int64("n"); });
  if (!n) return std::unexpected(std::move(n.error()));
  // COUNT(*) returns one row even when nothing matches, so the empty case and the lower bound of 0
  // merely guard the access and the cast to unsigned.
  return n->empty() ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(0, n->front()));
}

// Applies one read from the chain as a unit: its rows, the gap it filled and the gap it left. Were
// they committed separately, an interruption could remove a gap whose rows were never stored, and
// the missing stretch would no longer be known.
std::expected<void, DbError> TransactionDb::store_read(std::string_view wallet_address, std::string_view network,
                                                       const HistoryRead& read) const {
  auto tx = Transaction::begin_immediate(pool_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Each row is copied because its wallet and network are overwritten with the arguments; whatever
  // the caller put in those two fields is not stored.
  for (auto row : read.rows) {
    row.wallet_address = std::string(wallet_address);
    row.network = std::string(network);
    if (auto r = history_store_row(tx->conn(), row); !r) return r;
  }
  // The filled gap is deleted before the remaining one is stored. If both have the same newer
  // signature, the reverse order would delete the gap just written.
  if (read.filled)
    if (auto r = run_sql(tx->conn(), kDeleteGap, wallet_address, network, *read.filled); !r) return r;
  if (read.left)
    if (auto r = history_store_gap(tx->conn(), wallet_address, network, *read.left); !r) return r;
  return tx->commit();
}

std::expected<std::vector<std::string>, DbError> TransactionDb::unassigned_addresses() const {
  return read_all<std::string>(pool_, kUnassignedAddresses, no_params,
                               [](RowReader& r) { return r.text("wallet_address"); });
}

std::expected<std::uint64_t, DbError> TransactionDb::unassigned_rows() const {
  auto n = read_all<std::int64_t>(pool_, kUnassignedRows, no_params, [](RowReader& r) { return r.int64("n"); });
  if (!n) return std::unexpected(std::move(n.error()));
  return n->empty() ? 0 : static_cast<std::uint64_t>(n->front());
}

// Moves a wallet's unassigned rows to a network and returns how many moved. With 5 unassigned rows
// of which the network already holds 2, the update moves 3, the delete drops the other 2, and the
// result is 3. An open gap is recorded below the oldest of the 5, all in one transaction.
std::expected<std::uint64_t, DbError> TransactionDb::assign_network(std::string_view wallet_address,
                                                                    std::string_view network) const {
  auto tx = Transaction::begin_immediate(pool_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Has to be read before the update: afterwards the rows are no longer unassigned and this query
  // would find nothing.
  auto oldest = history_mark_of(tx->conn(), kOldestRow, wallet_address, "");
  if (!oldest) return std::unexpected(std::move(oldest.error()));
  // With nothing to assign the transaction is left without a commit, as nothing was written, and
  // no gap is recorded.
  if (!*oldest) return 0;
  if (auto r = run_sql(tx->conn(), kAssignNetwork, network, wallet_address); !r)
    return std::unexpected(std::move(r.error()));
  // Saved at once, because the delete that follows replaces the connection's change count with its
  // own.
  const auto moved = static_cast<std::uint64_t>(tx->conn().changes());
  // Copies the network held already are dropped, not kept twice.
  if (auto r = run_sql(tx->conn(), kDropUnassigned, wallet_address); !r) return std::unexpected(std::move(r.error()));
  // Whatever the chain holds before the oldest of them was never read for
  // certain: a page that reaches it reads it from the chain.
  const HistoryGap below{std::move(**oldest), std::nullopt};
  if (auto r = history_store_gap(tx->conn(), wallet_address, network, below); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return moved;
}

std::expected<std::uint64_t, DbError> WcSessionDb::prune_expired(std::int64_t now) const {
  return pool_.with([&](Connection& c) -> std::expected<std::uint64_t, DbError> {
    auto st = c.prepare(kPruneSessions);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(now);
    if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
    const auto pruned = static_cast<std::uint64_t>(c.changes());
    // Runs after the sessions are deleted, since it looks for topics that are no longer in the
    // session table. It clears the seen requests of any topic without a session, not just of those
    // pruned in this call; the returned count covers sessions only.
    if (auto r = run_sql(c, kPruneSeen); !r) return std::unexpected(std::move(r.error()));
    return pruned;
  });
}

std::expected<std::vector<WcSessionRow>, DbError> WcSessionDb::list_active(std::int64_t now) const {
  return read_all<WcSessionRow>(pool_, kActiveSessions, [&](Statement& st) { st.bind(now); }, [](RowReader& r) {
    return WcSessionRow{r.text("topic"),           r.text("pairing_topic"),   r.blob("sym_key"),
                        r.text("peer_name"),       r.text("peer_url"),        r.text("peer_description"),
                        r.text("peer_icons"),      r.text("namespaces"),      r.text("self_public_key"),
                        r.text("peer_public_key"), r.text("wallet_id"),       r.text("wallet_address"),
                        r.int64("expiry"),         r.int64("created_at")};
  });
}

std::expected<void, DbError> WcSessionDb::save_session(const WcSessionRow& row) const {
  return pool_.with([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kSaveSession);
    if (!st) return std::unexpected(std::move(st.error()));
    // The key goes in through bind_blob because list_active reads it with blob(). The order of the
    // 14 values follows the column list of kSaveSession.
    st->bind(row.topic).bind(row.pairing_topic).bind_blob(row.sym_key).bind(row.peer_name).bind(row.peer_url)
        .bind(row.peer_description).bind(row.peer_icons).bind(row.namespaces).bind(row.self_public_key)
        .bind(row.peer_public_key).bind(row.wallet_id).bind(row.wallet_address).bind(row.expiry)
        .bind(row.created_at);
    return st->run();
  });
}

std::expected<void, DbError> WcSessionDb::delete_session(std::string_view topic) const {
  return pool_.with([&](Connection& c) -> std::expected<void, DbError> {
    if (auto r = run_sql(c, kDeleteSession, topic); !r) return r;
    // The requests seen on the topic go with the session. If the topic is used again, mark_seen
    // treats an earlier id as new.
    return run_sql(c, kDeleteSeen, topic);
  });
}

std::expected<bool, DbError> WcSessionDb::mark_seen(std::string_view topic, std::uint64_t id, std::int64_t now) const {
  return pool_.with([&](Connection& c) -> std::expected<bool, DbError> {
    // Ids are kept as their 64 bits.
    if (auto r = run_sql(c, kMarkSeen, topic, static_cast<std::int64_t>(id), now); !r) return std::unexpected(std::move(r.error()));
    // True only for the call that inserted the row; an ignored duplicate changes nothing and gives
    // false, which tells the caller that the request was seen before.
    return c.changes() == 1;
  });
}

// The two ids are easy to mix up: the parameter request_id is the listed row's id and goes into
// the column listed_as, while the parameter id is matched against the column request_id. The
// request has to be marked seen first, as an update without a match stores nothing and still
// succeeds.
std::expected<void, DbError> WcSessionDb::link_seen(std::string_view topic, std::uint64_t id,
                                                   std::string_view request_id) const {
  return run_sql(pool_, kLinkSeen, request_id, topic, static_cast<std::int64_t>(id));
}

// The first answer kept for an awaiting request wins, and the caller gets the one that holds.
// After keeping A, a call with B changes nothing and returns A. An empty optional means that no
// awaiting row exists, because the request is unknown or was answered already.
std::expected<std::optional<std::string>, DbError> WcSessionDb::keep_answer(std::string_view topic, std::uint64_t id,
                                                                          std::string_view answer,
                                                                          const WriteIn& along) const {
  auto tx = Transaction::begin_immediate(pool_, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  // The caller's own write runs on this connection ahead of the answer, so both are committed
  // together or not at all. An empty function is skipped.
  if (along)
    if (auto r = along(c); !r) return std::unexpected(std::move(r.error()));
  auto kept = [&]() -> std::expected<std::optional<std::string>, DbError> {
    auto keep = c.prepare(kKeepAnswer);
    if (!keep) return std::unexpected(std::move(keep.error()));
    keep->bind(answer).bind(topic).bind(static_cast<std::int64_t>(id));
    auto more = keep->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) {
      // Finishes the UPDATE after its returned row, as SQLite refuses a COMMIT while a writing
      // statement is still in progress.
      if (auto done = keep->run(); !done) return std::unexpected(std::move(done.error()));
      return std::optional<std::string>(std::string(answer));
    }
    // Reached when the update matched nothing. The immediate transaction holds the write lock, so
    // no other connection can change the row between the update and this read.
    auto read = c.prepare(kKeptAnswer);
    if (!read) return std::unexpected(std::move(read.error()));
    read->bind(topic).bind(static_cast<std::int64_t>(id));
    auto row = read->step();
    if (!row) return std::unexpected(std::move(row.error()));
    std::optional<std::string> earlier;
    if (*row) {
      RowReader r(*read);
      earlier = r.opt_text("answer");
      if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    }
    return earlier;
  }();
  if (!kept) return kept;
  // Also commits when no answer is kept, since only an error returned above; the write done by
  // along is stored in that case too.
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return kept;
}

std::expected<void, DbError> WcSessionDb::mark_answered(std::string_view topic, std::uint64_t id) const {
  auto tx = Transaction::begin_immediate(pool_, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  // The request row it is listed as, when it was awaiting its answer.
  auto listed = [&]() -> std::expected<std::optional<std::string>, DbError> {
    auto mark = c.prepare(kMarkAnswered);
    if (!mark) return std::unexpected(std::move(mark.error()));
    mark->bind(topic).bind(static_cast<std::int64_t>(id));
    auto more = mark->step();
    if (!more) return std::unexpected(std::move(more.error()));
    // An empty optional stands for a request that was not awaiting as well as for one never linked
    // to a listed row. Either way there is no request row to update, and the transaction still
    // commits.
    if (!*more) return std::optional<std::string>();
    RowReader r(*mark);
    auto listed_as = r.opt_text("listed_as");
    if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    if (auto done = mark->run(); !done) return std::unexpected(std::move(done.error()));
    return listed_as;
  }();
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (const auto& listed_as = *listed)
    if (auto r = write_dapp_told(c, *listed_as); !r) return r;
  return tx->commit();
}

std::expected<std::vector<WcAwaitedAnswer>, DbError> WcSessionDb::awaiting_answers() const {
  return read_all<WcAwaitedAnswer>(pool_, kAwaitingAnswers, no_params, [](RowReader& r) {
    // The id was stored as its 64 bits, so the cast restores it: 9223372036854775808 is held as
    // -9223372036854775808 and comes back unchanged.
    return WcAwaitedAnswer{r.text("topic"), static_cast<std::uint64_t>(r.int64("request_id")), r.opt_text("listed_as"),
                           r.opt_text("answer")};
  });
}

// Brings the seen requests and their listed rows back into agreement where the two differ. If an
// answer was kept and the request is marked answered, the listed row becomes Told. If it is marked
// answered with no answer kept while its row says Waiting, the request awaits again. Changed
// records no longer match either condition, so a second call straight afterwards reports 0 for
// both counts.
std::expected<WcSessionDb::SettledAnswers, DbError> WcSessionDb::settle_answers() const {
  auto tx = Transaction::begin_immediate(pool_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  SettledAnswers settled;
  if (auto r = run_sql(c, kToldWhenAnswered, to_string(DappAnswer::Told), to_string(DappAnswer::Waiting),
                       to_string(DappAnswer::NotTold));
      !r)
    return std::unexpected(std::move(r.error()));
  settled.told = static_cast<std::uint64_t>(c.changes());
  if (auto r = run_sql(c, kAwaitedAgain, to_string(DappAnswer::Waiting)); !r) return std::unexpected(std::move(r.error()));
  settled.awaited_again = static_cast<std::uint64_t>(c.changes());
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return settled;
}

std::expected<std::optional<std::vector<std::uint8_t>>, DbError> WcSessionDb::relay_identity() const {
  auto rows = read_all<std::vector<std::uint8_t>>(pool_, kRelayIdentity, no_params, [](RowReader& r) { return r.blob("seed"); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  // No stored seed is a successful empty result, separate from a failed read. The query asks for
  // the fixed id 1, so the first row is the whole answer.
  if (rows->empty()) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{std::move(rows->front())};
}

// The row always has id 1, so saving again replaces the earlier seed, which is not kept.
std::expected<void, DbError> WcSessionDb::save_relay_identity(const std::vector<std::uint8_t>& seed) const {
  return pool_.with([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kSaveRelayIdentity);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind_blob(seed);
    return st->run();
  });
}

}  // namespace zazu_db
