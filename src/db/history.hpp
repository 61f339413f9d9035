#pragma once
// Contacts, the cached transaction history and stored dapp sessions.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "json/json.hpp"

namespace zazu_db {

// One contact.
struct AddressBookRow {
  std::int64_t id = 0;
  std::string name;
  std::string address;
  std::string network;  // "solana" by default
  std::optional<std::string> memo;
  std::int64_t created_at = 0;  // Unix seconds
  friend bool operator==(const AddressBookRow&, const AddressBookRow&) = default;

  // JSON: the six fields by name; memo may be missing or null, a missing
  // created_at reads as 0.
  static constexpr auto json_table() {
    using T = AddressBookRow;
    using zazu_json::field;
    return zazu_json::table<T>("AddressBookRow", field("id", &T::id), field("name", &T::name),
                               field("address", &T::address), field("network", &T::network),
                               field("memo", &T::memo), field("created_at", &T::created_at, zazu_json::kDefault));
  }
};

class AddressBookDb {
 public:
  explicit AddressBookDb(Pool pool) : pool_(std::move(pool)) {}
  // Every contact, by name in byte order.
  std::expected<std::vector<AddressBookRow>, DbError> list_all() const;
  // Stores a contact (created at `created_at`, Unix seconds) and returns the
  // id the database gave it; a second contact with the same address and
  // network fails with the constraint's error (DbError::unique_violation).
  std::expected<std::int64_t, DbError> add(std::string_view name, std::string_view address, std::string_view network,
                                           const std::optional<std::string>& memo, std::int64_t created_at) const;
  // Replaces the four fields of contact `id` (an address another contact
  // has on that network fails as `add` does); false when there is no such
  // contact.
  std::expected<bool, DbError> update(std::int64_t id, std::string_view name, std::string_view address,
                                      std::string_view network, const std::optional<std::string>& memo) const;
  // False when there was no such contact.
  std::expected<bool, DbError> remove(std::int64_t id) const;

 private:
  Pool pool_;
};

// One cached history entry.
struct TransactionRow {
  std::string signature;
  std::string wallet_address;
  std::int64_t slot = 0;
  std::optional<std::int64_t> timestamp;  // Unix seconds
  bool success = true;
  std::string direction;
  std::optional<std::int64_t> amount;  // base units
  std::optional<std::string> counterparty;
  std::optional<std::string> token_mint;
  std::optional<std::string> token_symbol;
  std::optional<std::string> memo;
  std::int64_t fetched_at = 0;  // Unix seconds
  std::optional<std::string> input_mint;
  std::optional<std::string> output_mint;
  std::optional<std::int64_t> input_amount;
  std::optional<std::int64_t> output_amount;
  std::optional<std::string> swap_platform;
  std::optional<std::string> price_impact;
  // The decimals of `amount`'s asset (9 for SOL); unknown for rows stored
  // before they were kept, unless the asset told them.
  std::optional<std::int64_t> decimals;
  // The network the row was read on (the service's network key); empty for
  // a row stored before networks were kept and not yet given one.
  std::string network;
  friend bool operator==(const TransactionRow&, const TransactionRow&) = default;
};

// A stored row's place in a history: its signature and slot.
struct HistoryMark {
  std::string signature;
  std::int64_t slot = 0;
  friend bool operator==(const HistoryMark&, const HistoryMark&) = default;
};

// Where a stored history may lack transactions the chain holds: those older
// than the stored row `newer` and newer than the stored row `older` (none:
// back to the wallet's first transaction).
struct HistoryGap {
  HistoryMark newer;
  std::optional<HistoryMark> older;
  friend bool operator==(const HistoryGap&, const HistoryGap&) = default;
};

// What one read of the chain adds to a history: its rows, the gap it read
// from (none for the newest transactions), and the gap it leaves (none when
// it read all it was after).
struct HistoryRead {
  std::vector<TransactionRow> rows;
  std::optional<std::string> filled;  // the `newer` signature of the gap read
  std::optional<HistoryGap> left;
  friend bool operator==(const HistoryRead&, const HistoryRead&) = default;
};

// A wallet's history is kept per network: every operation names both.
// Rows are ordered newest slot first, then by signature (descending).
class TransactionDb {
 public:
  explicit TransactionDb(Pool pool) : pool_(std::move(pool)) {}
  // One page of a wallet's history on a network.
  std::expected<std::vector<TransactionRow>, DbError> get_by_address(std::string_view wallet_address,
                                                                     std::string_view network, std::uint32_t limit,
                                                                     std::uint32_t offset) const;
  // The wallet's newest stored row on the network, if any.
  std::expected<std::optional<HistoryMark>, DbError> newest(std::string_view wallet_address,
                                                            std::string_view network) const;
  // The gaps of the wallet's history on the network, newest first.
  std::expected<std::vector<HistoryGap>, DbError> gaps(std::string_view wallet_address, std::string_view network) const;
  // How many stored rows come before a gap: `newer` and the rows above it.
  std::expected<std::uint64_t, DbError> rows_through(std::string_view wallet_address, std::string_view network,
                                                     const HistoryMark& newer) const;
  // Stores a read's rows (each under `network`) and its gaps in one
  // transaction: the gap it filled goes, the gap it leaves is kept.
  std::expected<void, DbError> store_read(std::string_view wallet_address, std::string_view network,
                                          const HistoryRead& read) const;
  // Gives the wallet's rows without a network (stored before networks were
  // kept) to `network`, and marks that anything older than the oldest of
  // them is not known to be stored; how many it gave. A row the network
  // holds already stays as it is.
  std::expected<std::uint64_t, DbError> assign_network(std::string_view wallet_address, std::string_view network) const;
  // The addresses that have rows without a network, and how many rows.
  std::expected<std::vector<std::string>, DbError> unassigned_addresses() const;
  std::expected<std::uint64_t, DbError> unassigned_rows() const;
  // The pool, for the plain statements callers run on the same connection.
  const Pool& pool() const { return pool_; }

 private:
  Pool pool_;
};

// One stored dapp session; the texts and the key are carried as stored.
struct WcSessionRow {
  std::string topic;
  std::string pairing_topic;
  std::vector<std::uint8_t> sym_key;
  std::string peer_name;
  std::string peer_url;
  std::string peer_description;
  std::string peer_icons;  // JSON text
  std::string namespaces;  // JSON text
  std::string self_public_key;
  std::string peer_public_key;
  std::string wallet_id;
  std::string wallet_address;
  std::int64_t expiry = 0;      // Unix seconds
  std::int64_t created_at = 0;  // Unix seconds
  friend bool operator==(const WcSessionRow&, const WcSessionRow&) = default;
};

// A dapp request seen and not answered yet: its session topic, the dapp's
// JSON-RPC id, the request row it is listed as (none when it was not
// listed) and the answer kept for it as it was about to be handed to the
// relay (the JSON-RPC response as written; none before that).
struct WcAwaitedAnswer {
  std::string topic;
  std::uint64_t id = 0;
  std::optional<std::string> request_id;
  std::optional<std::string> answer;
  friend bool operator==(const WcAwaitedAnswer&, const WcAwaitedAnswer&) = default;
};

class WcSessionDb {
 public:
  explicit WcSessionDb(Pool pool) : pool_(std::move(pool)) {}
  // Deletes the sessions whose expiry is at or before `now` (Unix seconds);
  // returns how many went.
  std::expected<std::uint64_t, DbError> prune_expired(std::int64_t now) const;
  // The sessions that expire after `now`, newest created first.
  std::expected<std::vector<WcSessionRow>, DbError> list_active(std::int64_t now) const;
  // Inserts the session or replaces the one with the same topic.
  std::expected<void, DbError> save_session(const WcSessionRow& row) const;
  // A topic without a row is no error. The session's seen requests go too.
  std::expected<void, DbError> delete_session(std::string_view topic) const;
  // Keeps a dapp request's (session topic, id) as seen; true when it was not
  // seen before. Kept while its session is kept, awaiting its answer until
  // mark_answered.
  std::expected<bool, DbError> mark_seen(std::string_view topic, std::uint64_t id, std::int64_t now) const;
  // The request row a seen dapp request is listed as (its id among the
  // requests); a request not seen is no error.
  std::expected<void, DbError> link_seen(std::string_view topic, std::uint64_t id, std::string_view request_id) const;
  // A dapp request is about to be answered with `answer`: kept on its row
  // (synced) unless an answer was kept for it before, so that an answer
  // given again after a stop is this same one. The answer kept for it (that
  // one or `answer`); none when the request is not kept as awaiting its
  // answer (not seen, or answered already). `along`, when given, is written
  // first in the same synced transaction (the request row's part of the
  // decision: what ran, and that its dapp waits): all of it is stored, or
  // none of it.
  std::expected<std::optional<std::string>, DbError> keep_answer(std::string_view topic, std::uint64_t id,
                                                                 std::string_view answer,
                                                                 const WriteIn& along = {}) const;
  // The relay took the dapp request's answer: it awaits none any more, and
  // the request row it is listed as says that its dapp was told
  // (write_dapp_told), in one synced transaction (so that no later run
  // tells the dapp again, and no row says it waits once it was told).
  std::expected<void, DbError> mark_answered(std::string_view topic, std::uint64_t id) const;
  // The dapp requests of the stored sessions that await their answer.
  std::expected<std::vector<WcAwaitedAnswer>, DbError> awaiting_answers() const;
  // What a start settles of the dapps' answers before it reads those that
  // await theirs (one transaction), from the dapp requests' own record: a
  // request row that says its dapp waits, or could not be told, while the
  // relay took the answer kept for it reads told (a build before wrote the
  // row's word apart, after the relay took it); a request kept as answered
  // with no answer kept for it, while its row says its dapp waits, awaits
  // its answer again (a build before marked it so at start without telling
  // its dapp anything). How many of each.
  struct SettledAnswers {
    std::uint64_t told = 0;
    std::uint64_t awaited_again = 0;
  };
  std::expected<SettledAnswers, DbError> settle_answers() const;
  // The wallet's relay identity (the 32-byte secret seed of its signing
  // key), none before the first is kept; the caller wipes it.
  std::expected<std::optional<std::vector<std::uint8_t>>, DbError> relay_identity() const;
  std::expected<void, DbError> save_relay_identity(const std::vector<std::uint8_t>& seed) const;

 private:
  Pool pool_;
};

}  // namespace zazu_db
