/*
 * Keeps spending keys in the slks table and their uses in slk_usage, and holds each key's used
 * amounts in step with what its uses cost. A use is judged and charged in one write transaction
 * that also inserts its row as in flight; charge_cost and record_signature then add the cost and
 * the signature, and settle_use records the outcome and corrects the charge. What a use gave back
 * is still counted against new uses while it is watched, because its transaction may yet land.
 * Rows are read raw and turned into core types afterwards, where an unreadable column is an error.
 * Grants looked up by token may come from a memory cache guarded by a change count, but a charge
 * reads the key from the file again.
 */
#include "db/slk.hpp"

#include <map>

#include "db/convert.hpp"
#include "db/requests.hpp"
#include "db/rows.hpp"
#include "db/time.hpp"
#include "json/json.hpp"

namespace zazu_db {
namespace {

// UUID text inside a JSON column.
struct JsonUuid {
  // When read from JSON this is the text parse_uuid returned, so it has passed that check.
  std::string text;
};

}  // namespace
}  // namespace zazu_db

// Lets json_column read wallet_ids as a vector of JsonUuid: each element is checked while the
// array is parsed, so one malformed id fails the whole column instead of slipping into the key.
template <>
struct zazu_json::Codec<zazu_db::JsonUuid> {
  static constexpr std::string_view kExpected = "a UUID string";
  static std::string expected() { return std::string(kExpected); }
  // Moves `i` past the token only on success. A Fault token goes to the reader's own fault report,
  // so that broken JSON is not described as a value of the wrong type.
  static bool read(const Reader& r, std::uint32_t& i, zazu_db::JsonUuid& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, kExpected);
    auto id = zazu_db::detail::parse_uuid(r.str(t));
    if (!id) return r.fail(t, "UUID parsing failed: " + id.error());
    out.text = std::move(*id);
    ++i;
    return true;
  }
  static void write(std::string& out, const zazu_db::JsonUuid& v) { write_string(out, v.text); }
};

namespace zazu_db {
namespace {

namespace core = zazu_core::slk;

// Stops before FROM so that the grant queries can append two more columns. read_slk_row asks for
// these columns by name, so a name dropped or changed here has to change there as well.
constexpr std::string_view kSelectColumns =
    "SELECT id, token, name, wallet_ids, can_balance, can_receive, can_send, can_sign, can_send_tokens, "
    "allowed_tokens, denied_tokens, max_amount_per_tx, total_amount, amount_used, whitelist, token_constraints, "
    "valid_from, valid_until, fallback_to_approval, revoked, revoked_at, created_at, can_swap, max_slippage_bps";
const std::string kByToken = std::string(kSelectColumns) + " FROM slks WHERE token = ?";
const std::string kListAll = std::string(kSelectColumns) + " FROM slks ORDER BY created_at DESC";
// The two flags are added only here and in kGrantById, because SlkRow has no member for them;
// read_grant takes them from the same result row with a reader of its own.
const std::string kGrantByToken = std::string(kSelectColumns) + ", all_wallets, all_addresses FROM slks WHERE token = ?";
const std::string kGrantById = std::string(kSelectColumns) + ", all_wallets, all_addresses FROM slks WHERE id = ?";
// Sets both columns to finished values instead of adding to them, so it has to run in the write
// transaction that read the key. With the read outside, a charge made in between would be
// overwritten and lost.
constexpr std::string_view kChargeKey = "UPDATE slks SET amount_used = ?, token_constraints = ? WHERE id = ?";
// The state is a literal between error and charged_mint, so the eleven binds up to error are
// followed directly by those for charged_mint, charged_amount and request_id. charged_cost is not
// set here: charge_cost or settle_use writes it later.
constexpr std::string_view kInsertUsage =
    "INSERT INTO slk_usage (id, slk_id, timestamp, operation, wallet_id, network, amount, recipient, tx_id, "
    "success, error, state, charged_mint, charged_amount, request_id) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'in_flight', ?, ?, ?)";
// The use that ran a request (the newest, should there be more).
constexpr std::string_view kUseOfRequest =
    "SELECT state, success, tx_id, error, given_back_at FROM slk_usage INDEXED BY idx_slk_usage_request "
    "WHERE request_id = ? ORDER BY timestamp DESC LIMIT 1";
// A use's outcome, recorded only while it stands as ?7 says ('in_flight',
// 'unknown', 'measured': landed with a measured cost, or 'given_back': sent
// and given back as never landed). Given back now (?8), it is watched from
// ?9 on; any other settlement ends the watch.
constexpr std::string_view kSettleUsage =
    "UPDATE slk_usage SET success = ?1, tx_id = coalesce(?2, tx_id), "
    "error = CASE ?7 WHEN 'measured' THEN error ELSE ?3 END, state = ?4, cost_measured = ?5, "
    "checked_at = NULL, given_back_at = CASE WHEN ?8 = 1 THEN ?9 END "
    "WHERE id = ?6 AND CASE ?7 WHEN 'in_flight' THEN state = 'in_flight' "
    "WHEN 'unknown' THEN state = 'unknown' "
    "WHEN 'given_back' THEN state = 'failed' AND given_back_at IS NOT NULL AND cost_measured = 0 "
    "ELSE cost_measured = 1 AND state IN ('success', 'failed') END";
// A null note keeps the error already on the row. The new checked_at puts the use behind those
// looked at longer ago in kToSettleAgain and kGivenBack, and out of both until the caller's
// cut-off time passes it.
constexpr std::string_view kMarkLookedAt =
    "UPDATE slk_usage SET checked_at = ?, error = COALESCE(?, error) WHERE id = ?";
// The cost has a column apart from charged_amount because it is always SOL, while the amount may
// be in a token; held_in adds the two to different sums.
constexpr std::string_view kChargeUsageCost = "UPDATE slk_usage SET charged_cost = ? WHERE id = ?";
constexpr std::string_view kRecordSignature =
    "UPDATE slk_usage SET tx_id = ?, blockhash = ?, from_slot = ?, last_valid_height = ?, tx_genesis = ?, "
    "tx_endpoint = ? WHERE id = ?";
constexpr std::string_view kUsageHistory =
    "SELECT id, slk_id, timestamp, operation, wallet_id, network, amount, recipient, tx_id, success, error, state, "
    "charged_mint FROM slk_usage WHERE slk_id = ? ORDER BY timestamp DESC";
// With whether the use's signature is owned by another (a request, a key
// use or a send).
#define ZAZU_SETTLED_USE_COLUMNS                                                                             \
  "SELECT id, slk_id, wallet_id, operation, charged_mint, charged_amount, charged_cost, tx_id, blockhash, " \
  "from_slot, last_valid_height, tx_genesis, tx_endpoint, state, cost_measured, "                           \
  "EXISTS (SELECT 1 FROM transaction_owners o WHERE o.signature = slk_usage.tx_id "                        \
  "AND NOT (o.kind = 'use' AND o.owner_id = slk_usage.id)) AS owned_elsewhere FROM slk_usage "
// Oldest first and with neither an age bound nor a limit, so no in-flight use is left out.
// owned_elsewhere is only reported here, not filtered on, and read_uses hands it to the caller.
constexpr std::string_view kInFlight = ZAZU_SETTLED_USE_COLUMNS "WHERE state = 'in_flight' ORDER BY timestamp";
// Never looked at first (NULL sorts first), then the least recently looked
// at, in the order of the partial index that holds only these rows. A
// landed use whose transaction another owns has no cost of its own to
// settle, and a given-back one no transaction of its own to watch: left out.
constexpr std::string_view kToSettleAgain = ZAZU_SETTLED_USE_COLUMNS
    "INDEXED BY idx_slk_usage_settle_again WHERE (state = 'unknown' OR cost_measured = 1) AND tx_id IS NOT NULL "
    "AND timestamp > ?1 AND (checked_at IS NULL OR checked_at < ?2) AND (state = 'unknown' OR NOT owned_elsewhere) "
    "ORDER BY checked_at, timestamp LIMIT ?3";
// Asks for the same state, given_back_at and cost_measured that kSettleUsage demands for
// 'given_back', so a use found here can be settled from there unless it changed in between.
// INDEXED BY makes SQLite refuse the statement when the index is missing or cannot serve it,
// instead of quietly scanning the table.
constexpr std::string_view kGivenBack = ZAZU_SETTLED_USE_COLUMNS
    "INDEXED BY idx_slk_usage_given_back WHERE given_back_at IS NOT NULL AND state = 'failed' AND cost_measured = 0 "
    "AND tx_id IS NOT NULL AND timestamp > ?1 AND (checked_at IS NULL OR checked_at < ?2) AND NOT owned_elsewhere "
    "ORDER BY checked_at, timestamp LIMIT ?3";
#undef ZAZU_SETTLED_USE_COLUMNS
// What the uses given back as never landed gave back (the amount, and the
// cost kept on their row), while they are watched: of every key, or of ?2.
// What every key holds back (the week's uses, by their time), and what one
// key does (its own uses, by its id: read at each of its charges). A use
// whose signature another owns (two rows with one signature, written by a
// build before each transaction had one owner) never had a transaction of
// its own: it holds nothing back, as it is not watched.
#define ZAZU_HELD_BACK                                                                                            \
  "SELECT slk_id, charged_mint, charged_amount, charged_cost FROM slk_usage WHERE given_back_at IS NOT NULL " \
  "AND state = 'failed' AND cost_measured = 0 AND tx_id IS NOT NULL AND timestamp > ?1 "                     \
  "AND NOT EXISTS (SELECT 1 FROM transaction_owners o WHERE o.signature = slk_usage.tx_id "                  \
  "AND NOT (o.kind = 'use' AND o.owner_id = slk_usage.id))"
// Unlike kGivenBack this does not look at checked_at: a use goes on being held back whether or not
// it was looked at a moment ago.
constexpr std::string_view kHeldBack = ZAZU_HELD_BACK;
// Takes the key as a second parameter, which kHeldBack does not have; held_in picks the statement
// and the number of binds by the same test on slk_id.
constexpr std::string_view kHeldBackOfKey = ZAZU_HELD_BACK " AND slk_id = ?2";
#undef ZAZU_HELD_BACK

// Each text has to match an arm of the CASE on ?7 in kSettleUsage. A text without an arm there
// would fall to its ELSE and be treated as 'measured', so a new UseStands value needs both
// changes.
std::string_view stands_text(UseStands s) {
  switch (s) {
    case UseStands::InFlight: return "in_flight";
    case UseStands::Unknown: return "unknown";
    case UseStands::Measured: return "measured";
    case UseStands::GivenBack: return "given_back";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point at a missing case.
  return "in_flight";
}

// Records a use's outcome on its row, from where it stands only: false when
// it no longer stands there (nothing written).
std::expected<bool, DbError> settle_row(Connection& c, std::string_view usage_id, bool success,
                                        const std::optional<std::string>& tx_id, const std::optional<std::string>& error,
                                        std::string_view state, bool measured, UseStands from, bool watched = false) {
  auto st = c.prepare(kSettleUsage);
  if (!st) return std::unexpected(std::move(st.error()));
  // The binds go by parameter number, not by where the parameters stand in the SQL: these seven
  // are ?1 to ?7, and the two below are ?8 and ?9. The time is bound every time but reaches the
  // row only when `watched` is set; otherwise given_back_at becomes NULL.
  st->bind(std::int64_t{success}).bind(tx_id).bind(error).bind(state).bind(std::int64_t{measured}).bind(usage_id).bind(
      stands_text(from));
  st->bind(std::int64_t{watched}).bind(format_rfc3339(utc_now()));
  if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
  // The id and the expected state are both in the WHERE clause, so no changed row means that the
  // use is gone or that something else settled it first. The callers rely on this to move a key's
  // amounts only once per outcome.
  return c.changes() == 1;
}

// The stored state of a settled use.
std::string_view state_of(const SlkDb::Settlement& s) {
  // Success wins over `unknown` should both be set. A use given back is stored as 'failed' too,
  // and only given_back_at tells it apart; 'refused' does not come from here, as charge_cost
  // writes it itself.
  if (s.success) return "success";
  return s.unknown ? "unknown" : "failed";
}
// insert_slk_with_scope binds by position in this column order, so a column added or moved here
// has to be added or moved in that chain. The scope columns are left to kUpdateScope, run in the
// same transaction.
constexpr std::string_view kInsertSlk =
    "INSERT INTO slks ( id, token, name, wallet_ids, can_balance, can_receive, can_send, can_sign, "
    "can_send_tokens, allowed_tokens, denied_tokens, max_amount_per_tx, total_amount, amount_used, whitelist, "
    "token_constraints, valid_from, valid_until, fallback_to_approval, revoked, revoked_at, created_at, can_swap, "
    "max_slippage_bps ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The key's columns name each of its permission flags.
static_assert(core::names_every_permission(kSelectColumns.data(), kSelectColumns.size()));
static_assert(core::names_every_permission(kInsertSlk.data(), kInsertSlk.size()));
constexpr std::string_view kUpdateScope =
    "UPDATE slks SET all_wallets = ?, visible_address_ids = ?, all_addresses = ? WHERE id = ?";
constexpr std::string_view kDeleteSlk = "DELETE FROM slks WHERE id = ?";
constexpr std::string_view kRevokeSlk = "UPDATE slks SET revoked = 1, revoked_at = ? WHERE id = ?";

// `what` goes into the error so that it tells which of a row's times is unreadable, as in "invalid
// valid_until: " followed by the parser's reason.
std::expected<core::UtcTime, DbError> time_column(const std::string& text, std::string_view what) {
  auto t = parse_rfc3339(text);
  if (!t) return std::unexpected(DbError::parse("invalid " + std::string(what) + ": " + t.error()));
  return *t;
}

// Text that does not parse is an error and not an empty T, so a damaged list of tokens or
// recipients cannot pass for one that was stored empty.
template <class T>
std::expected<T, DbError> json_column(const std::string& text, std::string_view column) {
  auto v = zazu_json::read<T>(text);
  if (!v) return std::unexpected(DbError::parse("invalid " + std::string(column) + " JSON: " + v.error().text()));
  return std::move(*v);
}

// Only copies columns and interprets nothing. The JSON and the times are left to to_slk, so that
// parsing can happen once the connection is free and a row that fails there can still be named by
// its raw id.
std::expected<SlkRow, DbError> read_slk_row(const Statement& st) {
  RowReader r(st);
  // Every column into its member by name.
  static_assert(zazu_json::member_count<SlkRow>() == 24, "read_slk_row reads every member of SlkRow");
  SlkRow row{.id = r.text("id"),
             .token = r.text("token"),
             .name = r.text("name"),
             .wallet_ids = r.text("wallet_ids"),
             .can_balance = r.int64("can_balance"),
             .can_receive = r.int64("can_receive"),
             .can_send = r.int64("can_send"),
             .can_sign = r.int64("can_sign"),
             .can_send_tokens = r.int64("can_send_tokens"),
             .allowed_tokens = r.text("allowed_tokens"),
             .denied_tokens = r.text("denied_tokens"),
             .max_amount_per_tx = r.opt_text("max_amount_per_tx"),
             .total_amount = r.opt_text("total_amount"),
             .amount_used = r.text("amount_used"),
             .whitelist = r.text("whitelist"),
             .token_constraints = r.text("token_constraints"),
             .valid_from = r.text("valid_from"),
             .valid_until = r.text("valid_until"),
             .fallback_to_approval = r.int64("fallback_to_approval"),
             .revoked = r.int64("revoked"),
             .revoked_at = r.opt_text("revoked_at"),
             .created_at = r.text("created_at"),
             .can_swap = r.int64("can_swap"),
             .max_slippage_bps = r.opt_int64("max_slippage_bps")};
  // The reads above hand back a value even when a column fails, and the reader keeps the error, so
  // the row must not be used before this check.
  if (auto e = r.take_error()) return std::unexpected(std::move(*e));
  return row;
}

template <class T>
std::string write_json(const T& v) {
  return zazu_json::write(v);
}

std::int64_t flag(bool b) { return b ? 1 : 0; }

// The per-mint limits as one JSON object, mints in sorted order, so that the
// same key always writes the same text (each in its record's declared order).
std::string token_constraints_json(const core::Slk& k) { return write_json(k.constraints.token_constraints); }

// One key with its all-wallets and all-contacts flags, by `sql` with one
// bound text.
std::expected<std::optional<core::KeyGrant>, DbError> read_grant(Connection& c, std::string_view sql,
                                                                 std::string_view key) {
  // Filled inside the block and converted after it, so that the statement is destroyed before
  // to_slk parses the row and before a caller goes on to write on the same connection.
  std::optional<SlkRow> row;
  bool all_wallets = false;
  bool all_addresses = false;
  {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(key);
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    // An absent key is not a database error. get_grant_by_token passes the empty result on, while
    // the charging methods turn it into a TokenNotFound refusal.
    if (!*more) return std::nullopt;
    auto r = read_slk_row(*st);
    if (!r) return std::unexpected(std::move(r.error()));
    // A second reader over the row the statement still stands on. `sql` therefore has to be one of
    // the two grant queries, the only ones that select these columns.
    RowReader flags(*st);
    all_wallets = flags.int64("all_wallets") != 0;
    all_addresses = flags.int64("all_addresses") != 0;
    if (auto e = flags.take_error()) return std::unexpected(std::move(*e));
    row = std::move(*r);
  }
  auto k = to_slk(std::move(*row));
  if (!k) return std::unexpected(std::move(k.error()));
  return core::KeyGrant{std::move(*k), all_wallets, all_addresses};
}

// What the keys hold back at `now` (SlkDb::held_back), read on `c`.
std::expected<std::map<std::string, core::Held>, DbError> held_in(Connection& c, core::UtcTime now,
                                                                 std::string_view slk_id) {
  // An empty `slk_id` means every key, with one entry for each key that holds something back;
  // otherwise the map has at most the entry of that key.
  std::map<std::string, core::Held> out;
  // The bound is on when the use was made. A use older than kWatchedFor stops being held back
  // simply because it is no longer selected: nothing is written to its row when that happens.
  const std::string after = format_rfc3339(now - kWatchedFor);
  auto walked = for_each_row(
      c, slk_id.empty() ? kHeldBack : kHeldBackOfKey,
      [&](Statement& st) {
        st.bind(after);
        if (!slk_id.empty()) st.bind(slk_id);
      },
      [&](const Statement& st) -> std::expected<void, DbError> {
        RowReader r(st);
        const std::string id = r.text("slk_id");
        const auto mint = r.opt_text("charged_mint");
        const auto amount = r.opt_text("charged_amount");
        const auto cost = r.opt_text("charged_cost");
        if (auto e = r.take_error()) return std::unexpected(std::move(*e));
        core::Held& held = out[id];
        // Both kept as decimal text in whole units of the asset (amount_text).
        if (amount) {
          // A movement without a mint is one in SOL, so it joins the same sum as the costs.
          if (mint) held.tokens[*mint] += core::parse_amount(*amount);
          else held.sol += core::parse_amount(*amount);
        }
        // The cost is SOL whatever was moved. A row with mint M, amount 500 and cost 5000 adds 500
        // to tokens[M] and 5000 to sol.
        if (cost) held.sol += core::parse_amount(*cost);
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // The lookup above creates an entry for every row read, even one with neither amount nor cost.
  // Dropping the empty ones leaves only keys that really hold something back.
  std::erase_if(out, [](const auto& kept) { return kept.second.empty(); });
  return out;
}

// The key as a new use of it is judged: what it holds back at `now` counted
// as used.
std::expected<core::KeyGrant, DbError> judged_with_held(Connection& c, core::KeyGrant grant, core::UtcTime now) {
  // A copy, so that the lookup does not depend on grant.key, which is moved from below.
  const std::string id = static_cast<const std::string&>(grant.key.id);
  auto held = held_in(c, now, id);
  if (!held) return std::unexpected(std::move(held.error()));
  // The adjusted key is for judging only. Passing it to store_used would write the held amounts
  // into the row as spent, and they would stay there after the watch ends; callers therefore
  // compute what they store from the grant as it was read.
  if (auto it = held->find(id); it != held->end()) grant.key = core::counting_held(std::move(grant.key), it->second);
  return grant;
}

// Writes the key's used amounts (SOL and per token).
std::expected<void, DbError> store_used(Connection& c, const core::Slk& k) {
  // Rewrites the whole token_constraints object, limits included, because the used amount of each
  // token is kept inside it. `k` must come from a read in this same transaction, or a limit
  // changed meanwhile would be put back.
  auto st = c.prepare(kChargeKey);
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(k.amount_used).bind(token_constraints_json(k)).bind(k.id);
  return st->run();
}

}  // namespace

// Parses everything first and moves the plain texts out of the row only after that. One unreadable
// column fails the whole key, so a key is not returned with one of its lists or limits silently
// missing.
std::expected<core::Slk, DbError> to_slk(SlkRow row) {
  core::Slk k;
  auto id = detail::parse_uuid(row.id);
  if (!id) return std::unexpected(DbError::parse("invalid uuid: " + id.error()));
  auto wallet_ids = json_column<std::vector<JsonUuid>>(row.wallet_ids, "wallet_ids");
  if (!wallet_ids) return std::unexpected(std::move(wallet_ids.error()));
  auto whitelist = json_column<std::vector<std::string>>(row.whitelist, "whitelist");
  if (!whitelist) return std::unexpected(std::move(whitelist.error()));
  auto allowed = json_column<std::vector<std::string>>(row.allowed_tokens, "allowed_tokens");
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  auto denied = json_column<std::vector<std::string>>(row.denied_tokens, "denied_tokens");
  if (!denied) return std::unexpected(std::move(denied.error()));
  // Every member may be missing; also the array of the four values, of which
  // the first two must be present.
  auto constraints = json_column<std::map<std::string, core::TokenConstraints>>(row.token_constraints, "token_constraints");
  if (!constraints) return std::unexpected(std::move(constraints.error()));
  auto valid_from = time_column(row.valid_from, "valid_from");
  if (!valid_from) return std::unexpected(std::move(valid_from.error()));
  auto valid_until = time_column(row.valid_until, "valid_until");
  if (!valid_until) return std::unexpected(std::move(valid_until.error()));
  auto created_at = time_column(row.created_at, "created_at");
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  // Empty when the column is null. Whether the key is revoked comes from its own flag and is not
  // derived from this time.
  std::optional<core::UtcTime> revoked_at;
  if (row.revoked_at) {
    auto t = time_column(*row.revoked_at, "revoked_at");
    if (!t) return std::unexpected(std::move(t.error()));
    revoked_at = *t;
  }

  k.id = std::move(*id);
  k.token = std::move(row.token);
  k.name = std::move(row.name);
  k.wallet_ids.reserve(wallet_ids->size());
  for (auto& w : *wallet_ids) k.wallet_ids.push_back(std::move(w.text));
  k.permissions.can_balance = row.can_balance != 0;
  k.permissions.can_receive = row.can_receive != 0;
  k.permissions.can_send = row.can_send != 0;
  k.permissions.can_sign = row.can_sign != 0;
  k.permissions.can_send_tokens = row.can_send_tokens != 0;
  k.permissions.allowed_tokens = std::move(*allowed);
  k.permissions.denied_tokens = std::move(*denied);
  k.permissions.can_swap = row.can_swap != 0;
  k.constraints.max_amount_per_tx = std::move(row.max_amount_per_tx);
  k.constraints.total_amount = std::move(row.total_amount);
  k.constraints.whitelist = std::move(*whitelist);
  k.constraints.token_constraints = std::move(*constraints);
  // A key stored before every key had a slippage limit has the default one.
  k.constraints.max_slippage_bps =
      row.max_slippage_bps ? static_cast<std::uint16_t>(static_cast<std::uint64_t>(*row.max_slippage_bps))
                           : core::kDefaultKeySlippageBps;
  k.amount_used = std::move(row.amount_used);
  k.valid_from = *valid_from;
  k.valid_until = *valid_until;
  k.fallback_to_approval = row.fallback_to_approval != 0;
  k.revoked = row.revoked != 0;
  k.revoked_at = revoked_at;
  k.created_at = *created_at;
  return k;
}

std::expected<core::SlkUsage, DbError> to_slk_usage(SlkUsageRow row) {
  auto id = detail::parse_uuid(row.id);
  if (!id) return std::unexpected(DbError::parse("invalid uuid: " + id.error()));
  auto slk_id = detail::parse_uuid(row.slk_id);
  if (!slk_id) return std::unexpected(DbError::parse("invalid slk_id: " + slk_id.error()));
  auto wallet_id = detail::parse_uuid(row.wallet_id);
  if (!wallet_id) return std::unexpected(DbError::parse("invalid wallet_id: " + wallet_id.error()));
  auto ts = time_column(row.timestamp, "timestamp");
  if (!ts) return std::unexpected(std::move(ts.error()));
  // Rows from before the state was kept say it with their flag.
  std::string outcome = row.success != 0 ? std::string(core::kUseSucceeded) : std::string(core::kUseFailed);
  // Only a state that the success flag cannot express replaces the outcome chosen above.
  // 'success', 'failed' and a null state keep what the flag says, so a use given back and still
  // watched reads as failed here.
  if (row.state == "in_flight") outcome = core::kUsePending;
  else if (row.state == "unknown") outcome = core::kUseUnknown;
  else if (row.state == "refused") outcome = core::kUseRefused;
  // Every member by its name: a member added to the usage record does not
  // build here until it is read.
  static_assert(zazu_json::member_count<core::SlkUsage>() == 13, "to_slk_usage sets every member of SlkUsage");
  return core::SlkUsage{.id = std::move(*id),
                        .slk_id = std::move(*slk_id),
                        .timestamp = *ts,
                        .operation = std::move(row.operation),
                        .wallet_id = std::move(*wallet_id),
                        .network = std::move(row.network),
                        .amount = std::move(row.amount),
                        .recipient = std::move(row.recipient),
                        .tx_id = std::move(row.tx_id),
                        .success = row.success != 0,
                        .error = std::move(row.error),
                        .outcome = std::move(outcome),
                        .mint = std::move(row.charged_mint)};
}

std::expected<std::optional<core::Slk>, DbError> SlkDb::get_slk_by_token(std::string_view token) const {
  // The connection is held for the read alone; the JSON and the times are parsed after the call
  // returns. This lookup goes to the file each time and does not consult the grant cache.
  auto row = pool_.read([&](Connection& c) -> std::expected<std::optional<SlkRow>, DbError> {
    auto st = c.prepare(kByToken);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(token);
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::nullopt;
    auto r = read_slk_row(*st);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<SlkRow>(std::move(*r));
  });
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto k = to_slk(std::move(**row));
  if (!k) return std::unexpected(std::move(k.error()));
  return std::optional<core::Slk>(std::move(*k));
}

std::expected<Listed<core::Slk>, DbError> SlkDb::list_slks() const {
  // The rows come raw and newest first, and are converted in a second pass outside the query, with
  // the id of the raw row at hand for one that does not convert.
  auto rows = read_each<SlkRow>(pool_, kListAll, no_params, read_slk_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return convert_each<core::Slk>(std::move(*rows), to_slk, [](const SlkRow& r) { return r.id; });
}

std::expected<Listed<core::SlkUsage>, DbError> SlkDb::get_usage_history(std::string_view slk_id) const {
  // The key itself is not looked up: its uses are selected by slk_id alone, so this does not tell
  // a key without uses from one that does not exist.
  auto rows = read_each<SlkUsageRow>(
      pool_, kUsageHistory, [&](Statement& st) { st.bind(slk_id); },
      [](const Statement& st) -> std::expected<SlkUsageRow, DbError> {
        RowReader r(st);
        static_assert(zazu_json::member_count<SlkUsageRow>() == 13, "the usage history reads every member of SlkUsageRow");
        SlkUsageRow row{.id = r.text("id"),
                        .slk_id = r.text("slk_id"),
                        .timestamp = r.text("timestamp"),
                        .operation = r.text("operation"),
                        .wallet_id = r.text("wallet_id"),
                        .network = r.text("network"),
                        .amount = r.opt_text("amount"),
                        .recipient = r.opt_text("recipient"),
                        .tx_id = r.opt_text("tx_id"),
                        .success = r.int64("success"),
                        .error = r.opt_text("error"),
                        .state = r.opt_text("state"),
                        .charged_mint = r.opt_text("charged_mint")};
        if (auto e = r.take_error()) return std::unexpected(std::move(*e));
        return row;
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return convert_each<core::SlkUsage>(std::move(*rows), to_slk_usage, [](const SlkUsageRow& r) { return r.id; });
}

// The result shares ownership of the grant, so it stays valid for the caller even if clear empties
// the map right afterwards.
std::shared_ptr<const core::KeyGrant> GrantCache::find(const std::string& token, std::uint64_t& mark) const {
  std::lock_guard lock(m_);
  // Taken under the same lock as the lookup, on a hit and on a miss. After a miss the caller reads
  // the file and hands this number to keep, which can then tell whether anything changed since.
  mark = changes_;
  auto it = kept_.find(token);
  if (it == kept_.end()) return nullptr;
  return it->second;
}

void GrantCache::keep(std::string token, const core::KeyGrant& grant, std::uint64_t mark) {
  // The copy is made before the lock is taken, so other threads do not wait for it.
  auto kept = std::make_shared<const core::KeyGrant>(grant);
  std::lock_guard lock(m_);
  // Drops a grant read before a change. If find gave mark 7 and a clear during the file read
  // raised the count to 8, the grant may be the old one and is not kept; the next lookup reads it
  // again.
  if (mark != changes_) return;
  // The bound is kept by emptying the whole map, not by choosing an entry to drop. Nothing is lost
  // but time, as each of those tokens is read from the file once more.
  if (kept_.size() >= kMaxKept) kept_.clear();
  kept_.insert_or_assign(std::move(token), std::move(kept));
}

// Raising the count matters as much as emptying the map: without it, a reader that fetched the old
// row before the change could put it back afterwards, and it would stay.
void GrantCache::clear() {
  std::lock_guard lock(m_);
  ++changes_;
  kept_.clear();
}

std::expected<std::optional<core::KeyGrant>, DbError> SlkDb::get_grant_by_token(std::string_view token) const {
  std::uint64_t mark = 0;
  std::string key;
  // Without a cache each call reads the file, and `key` and `mark` are not used.
  if (grants_) {
    key.assign(token);
    // Hands out a copy, so the caller may change its grant without touching the kept one.
    if (auto kept = grants_->find(key, mark)) return std::optional<core::KeyGrant>(*kept);
  }
  auto read = pool_.read([&](Connection& c) { return read_grant(c, kGrantByToken, token); });
  // Only a key that was found is kept. An unknown token is looked up in the file each time, so a
  // key created later is seen, and made-up tokens do not fill the cache.
  if (grants_ && read && *read) grants_->keep(std::move(key), **read, mark);
  return read;
}

std::expected<void, DbError> SlkDb::insert_slk_with_scope(const core::Slk& k, const SlkScope& scope) const {
  // Declared ahead of the write here and in the other methods that change slks. Locals are
  // destroyed in reverse order, so it ends only after the transaction has been committed or rolled
  // back, on every return path.
  const KeyChange change{*this};
  // The JSON texts are made before the transaction begins, so that writing them out does not
  // lengthen the time the write lock is held.
  const std::string wallet_ids = write_json(k.wallet_ids);
  const std::string allowed = write_json(k.permissions.allowed_tokens);
  const std::string denied = write_json(k.permissions.denied_tokens);
  const std::string whitelist = write_json(k.constraints.whitelist);
  const std::string token_constraints = token_constraints_json(k);
  const std::string visible = write_json(scope.visible_address_ids);
  // The insert and the scope update share one transaction, so no reader finds a key whose scope
  // columns are not yet set, and a failure in the second leaves no key behind.
  auto tx = Transaction::begin_immediate(pool_, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  {
    auto st = tx->conn().prepare(kInsertSlk);
    if (!st) return std::unexpected(std::move(st.error()));
    // Bound by position in the column order of kInsertSlk. Many neighbours have the same type, so
    // two swapped lines would still compile and would store one permission as another.
    st->bind(k.id)
        .bind(k.token)
        .bind(k.name)
        .bind(wallet_ids)
        .bind(flag(k.permissions.can_balance))
        .bind(flag(k.permissions.can_receive))
        .bind(flag(k.permissions.can_send))
        .bind(flag(k.permissions.can_sign))
        .bind(flag(k.permissions.can_send_tokens))
        .bind(allowed)
        .bind(denied)
        .bind(k.constraints.max_amount_per_tx)
        .bind(k.constraints.total_amount)
        .bind(k.amount_used)
        .bind(whitelist)
        .bind(token_constraints)
        .bind(format_rfc3339(k.valid_from))
        .bind(format_rfc3339(k.valid_until))
        .bind(flag(k.fallback_to_approval))
        .bind(flag(k.revoked))
        .bind(k.revoked_at ? std::optional<std::string>(format_rfc3339(*k.revoked_at)) : std::nullopt)
        .bind(format_rfc3339(k.created_at))
        .bind(flag(k.permissions.can_swap))
        .bind(k.constraints.max_slippage_bps ? std::optional<std::int64_t>(*k.constraints.max_slippage_bps)
                                             : std::nullopt);
    if (auto r = st->run(); !r) return r;
  }
  {
    // Matches the row inserted just above by its id, which is still uncommitted but visible on
    // this connection.
    auto st = tx->conn().prepare(kUpdateScope);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(flag(scope.all_wallets)).bind(visible).bind(flag(scope.all_addresses)).bind(k.id);
    if (auto r = st->run(); !r) return r;
  }
  return tx->commit();
}

namespace {

// The check and the charge of one use inside the caller's write
// transaction: the refusal (nothing written) or none (charged, its usage
// stored, with the id of the request it runs when there is one).
std::expected<std::optional<core::SlkValidationError>, DbError> charge_in(Connection& c, std::string_view slk_id,
                                                                         const core::KeyUse& use, const core::SlkUsage& usage,
                                                                         core::UtcTime now,
                                                                         std::string_view request_id = {}) {
  using Result = std::optional<core::SlkValidationError>;
  // Reads the key inside the transaction and not from the cache, so each use sees the charges made
  // before it. With 6 used and two uses of 3 arriving together, the second is judged against 9 and
  // not 6.
  auto grant = read_grant(c, kGrantById, slk_id);
  if (!grant) return std::unexpected(std::move(grant.error()));
  if (!*grant) return Result(core::SlkValidationError{core::TokenNotFound{}});
  // What the key holds back counts against what a use moves only: a use
  // that moves nothing is judged without reading it.
  auto judged = use.movement ? judged_with_held(c, **grant, now) : std::expected<core::KeyGrant, DbError>(**grant);
  if (!judged) return std::unexpected(std::move(judged.error()));
  // Judged with the held amounts, but charged below without them. With 4 used, 3 held back and a
  // use of 2, the check sees 7 used while the row is set to 6.
  if (auto refusal = core::check_use(*judged, use, now)) return Result(std::move(*refusal));
  if (use.movement) {
    if (auto r = store_used(c, core::charged((*grant)->key, *use.movement)); !r) return std::unexpected(r.error());
  }
  // A use that moves nothing gets here as well: its row is written with no charged mint or amount,
  // and the key's used amounts stay untouched.
  auto st = c.prepare(kInsertUsage);
  if (!st) return std::unexpected(std::move(st.error()));
  // Every member of the use by its name: a member added to the usage record
  // does not build here until it is stored. A new use is in flight (its
  // outcome is kept as its state) and its mint is the charged one.
  static_assert(zazu_json::member_count<core::SlkUsage>() == 13, "a key's use is stored with every member of SlkUsage");
  // The binds follow kInsertUsage by position. usage.amount is the text kept for the history,
  // while the charged amount comes from the movement, which is what held_in and read_uses later
  // parse.
  st->bind(usage.id)
      .bind(usage.slk_id)
      .bind(format_rfc3339(usage.timestamp))
      .bind(usage.operation)
      .bind(usage.wallet_id)
      .bind(usage.network)
      .bind(usage.amount)
      .bind(usage.recipient)
      .bind(usage.tx_id)
      .bind(flag(usage.success))
      .bind(usage.error)
      .bind(use.movement ? use.movement->mint : std::optional<std::string>())
      .bind(use.movement ? std::optional<std::string>(core::amount_text(use.movement->amount)) : std::nullopt)
      .bind(request_id.empty() ? std::optional<std::string>() : std::optional<std::string>(request_id));
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // Empty means charged. The caller still has to commit: until then neither the charge nor the row
  // stands.
  return Result();
}

}  // namespace

std::expected<std::optional<core::SlkValidationError>, DbError> SlkDb::check_and_charge(std::string_view slk_id,
                                                                                        const core::KeyUse& use,
                                                                                        const core::SlkUsage& usage,
                                                                                        core::UtcTime now) const {
  const KeyChange change{*this};
  // The write lock is taken before the key is read, so no other writer can change the key between
  // the check and the charge.
  auto tx = Transaction::begin_immediate(pool_, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto charged = charge_in(tx->conn(), slk_id, use, usage, now);
  if (!charged || *charged) return charged;  // a refusal writes nothing: rolled back
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return charged;
}

std::expected<SlkDb::Charge, DbError> SlkDb::claim_and_charge(std::string_view request_id, std::string_view slk_id,
                                                              const core::KeyUse& use, const core::SlkUsage& usage,
                                                              core::UtcTime now) const {
  const KeyChange change{*this};
  auto tx = Transaction::begin_immediate(pool_, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // The id is taken in the same transaction as the charge, so a stop in between cannot leave a
  // charge whose request could run again, nor an id taken for a charge that failed with an error.
  auto taken = take_request_id(tx->conn(), request_id);
  if (!taken) return std::unexpected(std::move(taken.error()));
  // Somebody took this request before: nothing is judged or written. The empty refusal does not
  // mean charged here, so the caller has to look at the second member first.
  if (!*taken) return Charge{std::nullopt, true};
  // Passes the request id on so that it is stored with the use, which is how use_of_request finds
  // the row again.
  auto charged = charge_in(tx->conn(), slk_id, use, usage, now, request_id);
  // A database error leaves without a commit, which releases the id as well, so the request can be
  // tried again.
  if (!charged) return std::unexpected(std::move(charged.error()));
  // Refused or charged, the id is taken.
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return Charge{std::move(*charged), false};
}

std::expected<std::optional<core::SlkValidationError>, DbError> SlkDb::charge_cost(
    std::string_view slk_id, std::string_view usage_id, const std::optional<core::Movement>& movement, core::Amount cost) const {
  using Result = std::optional<core::SlkValidationError>;
  // Nothing to charge, so no transaction is opened and the key is not read: a key that is gone
  // goes unnoticed here.
  if (cost == 0) return Result();
  const KeyChange change{*this};
  auto tx = Transaction::begin_immediate(pool_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  auto grant = read_grant(c, kGrantById, slk_id);
  if (!grant) return std::unexpected(std::move(grant.error()));
  Result refusal;
  if (!*grant) {
    // The key was deleted after the use was charged. The use is still ended below as refused, but
    // there is no key row left to give its movement back to.
    refusal = core::SlkValidationError{core::TokenNotFound{}};
  } else {
    auto judged = judged_with_held(c, **grant, utc_now());
    if (!judged) return std::unexpected(std::move(judged.error()));
    // The use's own movement is already part of the used amounts read here, because charge_in
    // stored it; it is handed over next to the cost for the check to take into account.
    refusal = core::check_cost(judged->key, movement, cost);
  }
  if (!refusal) {
    // The key's total and the cost on the use's row change together. settle_use later corrects the
    // total by the difference from this cost, so the caller has to pass the same figure there as
    // sol_cost.
    if (auto r = store_used(c, core::charged_sol((*grant)->key, cost)); !r) return std::unexpected(r.error());
    if (auto r = run_sql(c, kChargeUsageCost, core::amount_text(cost), usage_id); !r)
      return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return Result();
  }
  // Refused: the use ends here, its movement given back (once: a use no
  // longer in flight is left as it is).
  auto ended = settle_row(c, usage_id, false, std::nullopt, refusal->message(), "refused", false, UseStands::InFlight);
  if (!ended) return std::unexpected(std::move(ended.error()));
  // Gives the movement back only if this call is the one that ended the use; without *ended a
  // second refusal would refund it twice. The cost needs no refund, as a refused cost was never
  // added.
  if (*grant && movement && *ended) {
    if (auto r = store_used(c, core::refunded((*grant)->key, *movement)); !r) return std::unexpected(r.error());
  }
  // Unlike a refusal in check_and_charge this one is committed, because it ends a use that was
  // already charged.
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return refusal;
}

std::expected<bool, DbError> SlkDb::settle_use(std::string_view slk_id, std::string_view usage_id,
                                               const std::optional<core::Movement>& movement,
                                               const Settlement& outcome, core::Amount sol_cost) const {
  const KeyChange change{*this};
  auto tx = Transaction::begin_immediate(pool_, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Connection& c = tx->conn();
  // Only a use that gives something back can be watched; `watched` without a refund has no effect.
  const bool watched = outcome.watched && outcome.refund;
  // The row is settled before the key is touched, and its expected state is the guard: when
  // another call was first, this one stops below without moving any amount.
  auto settled_now = settle_row(c, usage_id, outcome.success, outcome.tx_id, outcome.error, state_of(outcome),
                                outcome.measured, outcome.from, watched);
  if (!settled_now) return std::unexpected(std::move(settled_now.error()));
  if (!*settled_now) return false;  // settled before: nothing is written
  // What the key counts for the use beyond its movement until now: nothing
  // for one given back before (what it gave back is held back, not used).
  const core::Amount counted = outcome.from == UseStands::GivenBack ? 0 : sol_cost;
  // What the use came to beyond its movement: as the chain tells it, else
  // nothing when it is given back, else what was counted.
  const core::Amount settled = outcome.cost ? *outcome.cost : outcome.refund ? 0 : counted;
  // Its row keeps what it came to; given back and watched, what it gave back
  // (held back while it is watched).
  const core::Amount kept = watched ? counted : settled;
  // With sol_cost 5000, a landed use measured at 7000 sets its row to 7000 and charges the key
  // 2000 more. One given back and watched keeps 5000 on its row while the key gets 5000 back. If
  // that one lands after all at 5000, counted is 0, so the key is charged the full 5000 again.
  if (kept != sol_cost) {
    if (auto r = run_sql(c, kChargeUsageCost, core::amount_text(kept), usage_id); !r) return std::unexpected(r.error());
  }
  // Given back before and landed after all: what it moved is charged again,
  // whatever the key's limits now say (it left the wallet). It was held back
  // meanwhile, so the key's limits still hold.
  const bool charged_again = outcome.from == UseStands::GivenBack && outcome.success && movement;
  // When nothing is given back or charged again and the cost stays as counted, the key's totals
  // are already right and the key is not read at all.
  if ((outcome.refund && movement) || charged_again || settled != counted) {
    auto grant = read_grant(c, kGrantById, slk_id);
    if (!grant) return std::unexpected(std::move(grant.error()));
    // A deleted key has no totals to correct, but the outcome on the use's row is committed all
    // the same.
    if (*grant) {
      // The corrections are applied one after another to a single copy and stored once. It starts
      // from the key as read, without the held amounts, which must not reach the row.
      core::Slk key = (*grant)->key;
      if (outcome.refund && movement) key = core::refunded(std::move(key), *movement);
      if (charged_again) key = core::charged(std::move(key), *movement);
      // At most one of these two lines applies, and each subtracts the smaller from the larger, so
      // the difference cannot fall below zero.
      if (settled < counted) key = core::refunded_sol(std::move(key), counted - settled);
      if (settled > counted) key = core::charged_sol(std::move(key), settled - counted);
      if (auto r = store_used(c, key); !r) return std::unexpected(r.error());
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return true;
}

std::expected<SignatureRecord, DbError> SlkDb::record_signature(std::string_view usage_id, std::string_view signature,
                                                                std::string_view blockhash,
                                                                const std::optional<zazu_wallet::LandingWindow>& window,
                                                                std::string_view genesis,
                                                                std::string_view endpoint) const {
  const WindowColumns w = window_columns(window);
  // The owner has to be the usage id: the queries above tell a use's own signature from another's
  // by comparing owner_id with slk_usage.id. The callback writes the use's row on the connection
  // it is handed.
  return record_owned(pool_, signature, SignatureOwner::Use, usage_id, [&](Connection& c) {
    return run_sql(c, kRecordSignature, signature, blockhash, w.from_slot, w.last_valid_height, text_or_null(genesis),
                   text_or_null(endpoint), usage_id);
  });
}

namespace {

// The uses `sql` selects (its columns those of kInFlight), `bind` binding its
// parameters.
template <class Bind>
std::expected<std::vector<InFlightUse>, DbError> read_uses(const Pool& pool, std::string_view sql, Bind&& bind) {
  // Collected in the order the query gives, which for the two limited queries puts the uses never
  // looked at first.
  std::vector<InFlightUse> out;
  auto walked = pool.read([&](Connection& c) {
    return for_each_row(c, sql, bind, [&](const Statement& st) -> std::expected<void, DbError> {
      RowReader r(st);
      InFlightUse u;
      u.usage_id = r.text("id");
      u.slk_id = r.text("slk_id");
      u.wallet_id = r.text("wallet_id");
      u.operation = r.text("operation");
      const auto mint = r.opt_text("charged_mint");
      const auto amount = r.opt_text("charged_amount");
      const auto cost = r.opt_text("charged_cost");
      u.signature = r.opt_text("tx_id");
      u.blockhash = r.opt_text("blockhash");
      u.window = landing_window_columns(r.opt_int64("from_slot"), r.opt_int64("last_valid_height"));
      u.genesis = r.opt_text("tx_genesis");
      u.endpoint = r.opt_text("tx_endpoint");
      // Any other state is selected only with a measured cost.
      const auto state = r.opt_text("state");
      // Tells apart two kinds of 'failed' row: with a measured cost it landed and failed, without
      // one it was given back as never landed.
      const bool measured = r.int64("cost_measured") != 0;
      u.owned_elsewhere = r.int64("owned_elsewhere") != 0;
      if (auto e = r.take_error()) return std::unexpected(std::move(*e));
      // The order matters: the state decides for 'in_flight' and 'unknown' before the measured
      // flag is looked at. The result is what settle_use later expects as `from`, so a wrong one
      // here would match no row there.
      u.stands = state == "in_flight" ? UseStands::InFlight
                 : state == "unknown" ? UseStands::Unknown
                 : measured           ? UseStands::Measured
                                      : UseStands::GivenBack;
      // Among the selected rows only a landed one with a measured cost can have this state.
      u.succeeded = state == "success";
      // Both kept as decimal text in whole units of the asset (amount_text).
      if (amount) u.movement = core::Movement{mint, core::parse_amount(*amount), *amount};
      // A row without a cost leaves u.cost at its initial value.
      if (cost) u.cost = core::parse_amount(*cost);
      out.push_back(std::move(u));
      return {};
    });
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

}  // namespace

std::expected<std::optional<SlkDb::UseOfRequest>, DbError> SlkDb::use_of_request(std::string_view request_id) const {
  auto rows = read_all<UseOfRequest>(pool_, kUseOfRequest, [&](Statement& st) { st.bind(request_id); },
                                     [](RowReader& r) {
                                       UseOfRequest u;
                                       // A null state becomes an empty text, so the caller has to
                                       // go by `success` for such a row.
                                       u.state = r.opt_text("state").value_or("");
                                       u.success = r.int64("success") != 0;
                                       u.tx_id = r.opt_text("tx_id");
                                       u.error = r.opt_text("error");
                                       // Set while a use given back is still watched; its state
                                       // reads 'failed' all the same, so this is what says that
                                       // the failure may not be final.
                                       u.given_back = r.opt_text("given_back_at").has_value();
                                       return u;
                                     });
  if (!rows) return std::unexpected(std::move(rows.error()));
  // No row means that no use was charged for this request. That includes one refused in
  // claim_and_charge, which commits the taken id but writes no use.
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

std::expected<std::vector<InFlightUse>, DbError> SlkDb::in_flight_uses() const {
  return read_uses(pool_, kInFlight, no_params);
}

std::expected<std::vector<InFlightUse>, DbError> SlkDb::uses_to_settle_again(core::UtcTime used_after,
                                                                             core::UtcTime looked_before,
                                                                             std::size_t at_most) const {
  // The texts live in this function because the binder captures them by reference and runs during
  // the read. A caller working through the list has to mark each use with mark_looked_at, or the
  // same ones come first again next time.
  const std::string after = format_rfc3339(used_after), before = format_rfc3339(looked_before);
  return read_uses(pool_, kToSettleAgain, [&](Statement& st) {
    st.bind(after).bind(before).bind(integer_column(at_most));
  });
}

std::expected<std::vector<InFlightUse>, DbError> SlkDb::uses_given_back(core::UtcTime used_after,
                                                                        core::UtcTime looked_before,
                                                                        std::size_t at_most) const {
  // The age bound is the caller's, while held_in reckons its own from kWatchedFor. Were this one
  // later than that, some uses would go on being held back without being looked at again.
  const std::string after = format_rfc3339(used_after), before = format_rfc3339(looked_before);
  return read_uses(pool_, kGivenBack, [&](Statement& st) { st.bind(after).bind(before).bind(integer_column(at_most)); });
}

std::expected<std::map<std::string, core::Held>, DbError> SlkDb::held_back(core::UtcTime now,
                                                                           std::string_view slk_id) const {
  // A view for the moment of the read only: a charge does not rely on it but works out the held
  // amounts again inside its own transaction.
  return pool_.read([&](Connection& c) { return held_in(c, now, slk_id); });
}

std::expected<void, DbError> SlkDb::mark_looked_at(std::string_view usage_id, core::UtcTime now,
                                                   const std::optional<std::string>& note) const {
  // Touches slk_usage alone, so it needs no KeyChange: the kept grants hold nothing from that
  // table.
  return run_sql(pool_, kMarkLookedAt, format_rfc3339(now), note, usage_id);
}

std::expected<void, DbError> SlkDb::delete_slk(std::string_view slk_id) const {
  const KeyChange change{*this};
  // An id that matches no key deletes nothing and is not reported as an error.
  return pool_.with_durable([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kDeleteSlk);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(slk_id);
    return st->run();
  });
}

std::expected<void, DbError> SlkDb::revoke_slk(std::string_view slk_id, std::string_view revoked_at) const {
  const KeyChange change{*this};
  return pool_.with_durable([&](Connection& c) -> std::expected<void, DbError> {
    auto st = c.prepare(kRevokeSlk);
    if (!st) return std::unexpected(std::move(st.error()));
    // The time comes first, as in the statement; both are plain texts, so swapping them would
    // compile and match no key. The time is stored as given, and to_slk parses it on every later
    // read, so it must be one parse_rfc3339 accepts or the key can no longer be read.
    st->bind(revoked_at).bind(slk_id);
    return st->run();
  });
}

}  // namespace zazu_db
