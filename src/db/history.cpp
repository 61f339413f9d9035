#include "db/history.hpp"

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
constexpr std::string_view kHistoryPage =
    "SELECT signature, wallet_address, slot, timestamp, success, direction, amount, counterparty, token_mint, "
    "token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, output_amount, swap_platform, "
    "price_impact, decimals FROM transaction_history WHERE wallet_address = ? ORDER BY slot DESC LIMIT ? OFFSET ?";
constexpr std::string_view kLatestSignature =
    "SELECT signature FROM transaction_history WHERE wallet_address = ? ORDER BY slot DESC LIMIT 1";
constexpr std::string_view kStoreHistoryRow =
    "INSERT OR REPLACE INTO transaction_history (signature, wallet_address, slot, timestamp, success, direction, "
    "amount, counterparty, token_mint, token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, "
    "output_amount, swap_platform, price_impact, decimals) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?)";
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
constexpr std::string_view kMarkSeen =
    "INSERT OR IGNORE INTO wc_seen_requests (topic, request_id, seen_at) VALUES (?, ?, ?)";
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
    if (auto done = st->run(); !done) return std::unexpected(std::move(done.error()));
    return id;
  });
}

std::expected<void, DbError> AddressBookDb::update(std::int64_t id, std::string_view name, std::string_view address,
                                                   std::string_view network,
                                                   const std::optional<std::string>& memo) const {
  return run_sql(pool_, kUpdateContact, name, address, network, memo, id);
}

std::expected<void, DbError> AddressBookDb::remove(std::int64_t id) const {
  return run_sql(pool_, kDeleteContact, id);
}

std::expected<std::vector<TransactionRow>, DbError> TransactionDb::get_by_address(std::string_view wallet_address,
                                                                                  std::uint32_t limit,
                                                                                  std::uint32_t offset) const {
  return read_all<TransactionRow>(
      pool_, kHistoryPage,
      [&](Statement& st) {
        st.bind(wallet_address).bind(static_cast<std::int64_t>(limit)).bind(static_cast<std::int64_t>(offset));
      },
      [](RowReader& r) {
        return TransactionRow{
            r.text("signature"),         r.text("wallet_address"),    r.int64("slot"),
            r.opt_int64("timestamp"),    r.int64("success") != 0,     r.text("direction"),
            r.opt_int64("amount"),       r.opt_text("counterparty"),  r.opt_text("token_mint"),
            r.opt_text("token_symbol"),  r.opt_text("memo"),          r.int64("fetched_at"),
            r.opt_text("input_mint"),    r.opt_text("output_mint"),   r.opt_int64("input_amount"),
            r.opt_int64("output_amount"), r.opt_text("swap_platform"), r.opt_text("price_impact"),
            r.opt_int64("decimals")};
      });
}

std::expected<std::optional<std::string>, DbError> TransactionDb::get_latest_signature(
    std::string_view wallet_address) const {
  auto rows = read_all<std::string>(
      pool_, kLatestSignature, [&](Statement& st) { st.bind(wallet_address); },
      [](RowReader& r) { return r.text("signature"); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::nullopt;
  return std::optional<std::string>(std::move(rows->front()));
}

std::expected<void, DbError> TransactionDb::store(const TransactionRow& row) const {
  return pool_.with([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kStoreHistoryRow);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(row.signature).bind(row.wallet_address).bind(row.slot).bind(row.timestamp)
        .bind(static_cast<std::int64_t>(row.success ? 1 : 0)).bind(row.direction).bind(row.amount)
        .bind(row.counterparty).bind(row.token_mint).bind(row.token_symbol).bind(row.memo).bind(row.fetched_at)
        .bind(row.input_mint).bind(row.output_mint).bind(row.input_amount).bind(row.output_amount)
        .bind(row.swap_platform).bind(row.price_impact).bind(row.decimals);
    return st->run();
  });
}

std::expected<std::uint64_t, DbError> WcSessionDb::prune_expired(std::int64_t now) const {
  return pool_.with([&](Connection& c) -> std::expected<std::uint64_t, DbError> {
    auto st = c.prepare(kPruneSessions);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(now);
    if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
    const auto pruned = static_cast<std::uint64_t>(c.changes());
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
    return run_sql(c, kDeleteSeen, topic);
  });
}

std::expected<bool, DbError> WcSessionDb::mark_seen(std::string_view topic, std::uint64_t id, std::int64_t now) const {
  return pool_.with([&](Connection& c) -> std::expected<bool, DbError> {
    // Ids are kept as their 64 bits.
    if (auto r = run_sql(c, kMarkSeen, topic, static_cast<std::int64_t>(id), now); !r) return std::unexpected(std::move(r.error()));
    return c.changes() == 1;
  });
}

std::expected<std::optional<std::vector<std::uint8_t>>, DbError> WcSessionDb::relay_identity() const {
  auto rows = read_all<std::vector<std::uint8_t>>(pool_, kRelayIdentity, no_params, [](RowReader& r) { return r.blob("seed"); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{std::move(rows->front())};
}

std::expected<void, DbError> WcSessionDb::save_relay_identity(const std::vector<std::uint8_t>& seed) const {
  return pool_.with([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kSaveRelayIdentity);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind_blob(seed);
    return st->run();
  });
}

}  // namespace zazu_db
