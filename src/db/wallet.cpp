/*
 * Reads and writes wallets, their encrypted secrets and their last known balances in an SQLite
 * database. Listing and lookup queries go through select_wallets, which tries a quick read by
 * column position and falls back to a read by column name that yields error texts; a bad row is
 * set aside and the others still come back. Inserting and renaming check the name and write inside
 * one immediate transaction. Replacing or deleting a secret is followed by a checkpoint, which has
 * to come after the change has ended. Compile-time checks tie the column list to the code that
 * reads and inserts wallets.
 */
#include "db/wallet.hpp"

#include <algorithm>
#include <array>

#include "db/convert.hpp"
#include "db/row_cells.hpp"
#include "db/rows.hpp"
#include "db/time.hpp"
#include "json/json.hpp"

namespace zazu_db {
namespace {
constexpr std::string_view kInsertSecrets =
    "INSERT INTO wallet_secrets (wallet_id, encrypted_blob, salt, nonce) VALUES (?, ?, ?, ?)";
// The amount, its time and its network change in one statement, so a reader cannot see a new
// amount beside an old time or network.
constexpr std::string_view kUpdateBalance =
    "UPDATE wallets SET balance = ?, balance_read_at = ?, balance_network = ? WHERE id = ?";
constexpr std::string_view kStoredBalanceColumns =
    "SELECT id, balance, balance_read_at, balance_network, money_moved_at FROM wallets";
constexpr std::string_view kMarkMoneyMoved = "UPDATE wallets SET money_moved_at = ? WHERE id = ?";
// Fills in the network only where it is still NULL and a balance is really there: either a read
// time or a nonzero amount. A second call therefore changes nothing, and a wallet with amount 0
// and no read time keeps its NULL.
constexpr std::string_view kAssignBalanceNetwork =
    "UPDATE wallets SET balance_network = ? WHERE id = ? AND balance_network IS NULL "
    "AND (balance_read_at IS NOT NULL OR balance <> 0)";
constexpr std::string_view kUpdatePinned = "UPDATE wallets SET pinned = ? WHERE id = ?";
constexpr std::string_view kGetSecrets =
    "SELECT wallet_id, encrypted_blob, salt, nonce FROM wallet_secrets WHERE wallet_id = ?";
// "SELECT <wallet columns> FROM wallets " + tail, built once per query.
std::string wallet_query(std::string_view tail) {
  return "SELECT " + std::string(kWalletColumns) + " FROM wallets " + std::string(tail);
}
// created_at is text but still sorts by time, because it is written in one UTC form. '+' sorts
// before '.' and before the digits, so "12:00:00+00:00" comes before "12:00:00.250+00:00", and
// ".250+00:00" before ".250500+00:00".
const std::string kListWallets = wallet_query("ORDER BY created_at DESC");
const std::string kWalletById = wallet_query("WHERE id = ?");
// By name, or by id prefix as a range of the key (the exact id is a prefix of
// itself): each term reads its own index.
const std::string kWalletsMatching =
    wallet_query("WHERE name = ?1 OR (id >= ?1 AND id < ?2) ORDER BY created_at DESC");
constexpr std::string_view kDeleteWallet = "DELETE FROM wallets WHERE id = ?";
constexpr std::string_view kRenameWallet = "UPDATE wallets SET name = ? WHERE id = ?";
// Whether a wallet other than ?2 has the name ?1 (the name index).
constexpr std::string_view kNameTakenByOther =
    "SELECT name FROM wallets WHERE name = ?1 COLLATE NOCASE AND id <> ?2 LIMIT 1";
constexpr std::string_view kUpdateSettings =
    "UPDATE wallets SET custom_cluster = ?, custom_rpc_url = ?, auto_refresh_secs = ? WHERE id = ?";
constexpr std::string_view kUpdateProtection =
    "UPDATE wallets SET protection_level = ?, key_file_path = ? WHERE id = ?";
constexpr std::string_view kUpdateSecrets =
    "UPDATE wallet_secrets SET encrypted_blob = ?, salt = ?, nonce = ? WHERE wallet_id = ?";

// The least text above every text that starts with `prefix`, in the byte
// order of the id column: the prefix with its last byte below 0xff raised by
// one. None when every byte is 0xff (no text bounds the range).
std::optional<std::string> prefix_end(std::string_view prefix) {
  // "3f" gives "3g", so the range from "3f" up to but not including "3g" holds exactly the texts
  // that start with "3f". A trailing 0xff cannot be raised and is dropped first: 'a' followed by
  // 0xff gives "b". An empty prefix has no byte to raise and gives none.
  std::string end(prefix);
  while (!end.empty()) {
    // The byte is handled as unsigned because a plain char may be signed, and 0xff would then
    // compare as -1 and be raised instead of dropped.
    auto& last = reinterpret_cast<unsigned char&>(end.back());
    if (last < 0xff) {
      ++last;
      return end;
    }
    end.pop_back();
  }
  return std::nullopt;
}

// The wallet columns one by one, in select order; kWalletColumns is them
// joined by ", ".
constexpr std::array<std::string_view, 14> kWalletColumnNames{
    "id",         "name",    "network",          "public_address",      "private_key_hash",
    "created_at", "balance", "protection_level", "unlock_timeout_secs", "custom_cluster",
    "custom_rpc_url", "auto_refresh_secs", "key_file_path", "pinned"};
// Eats kWalletColumns from the front, name by name, and succeeds only if nothing is left. A name
// that merely begins a longer one passes its own starts_with, but the leftover letters then fail
// the next ", " test or the final empty test.
constexpr bool joined_names_are_the_columns() {
  std::string_view rest = kWalletColumns;
  for (std::size_t i = 0; i < kWalletColumnNames.size(); ++i) {
    if (i > 0) {
      if (!rest.starts_with(", ")) return false;
      rest.remove_prefix(2);
    }
    if (!rest.starts_with(kWalletColumnNames[i])) return false;
    rest.remove_prefix(kWalletColumnNames[i].size());
  }
  return rest.empty();
}
static_assert(joined_names_are_the_columns());

// "INSERT INTO wallets (<the wallet columns>) VALUES (?, ...)", a placeholder a column.
std::string insert_wallet_statement() {
  // The placeholders are counted from the same array that is checked against kWalletColumns, so a
  // new column gets its "?" without an edit here. The binds in insert_wallet_if_name_free still
  // have to follow the same order.
  std::string values;
  for (std::size_t i = 0; i < kWalletColumnNames.size(); ++i) values += i == 0 ? "?" : ", ?";
  return "INSERT INTO wallets (" + std::string(kWalletColumns) + ") VALUES (" + values + ")";
}
const std::string kInsertWallet = insert_wallet_statement();

// A row as it is normally stored (every column of its type, network and
// protection level in their stored names), read by position straight into a
// wallet with no text copied that the wallet does not keep. Anything else is
// nullopt: the row is then read by read_wallet_row and to_wallet, which hold
// the rules and the error texts.
std::optional<zazu_wallet::Wallet> read_stored_wallet(const Statement& st) {
  // The numbers below are positions in kWalletColumnNames, so this may run only on a statement
  // whose columns were compared with that array, as select_wallets does. Reordering the columns
  // means renumbering these reads.
  const RowCells c(st);
  const auto id_text = c.text(0);
  const auto name_text = c.text(1);
  const auto network_text = c.text(2);
  const auto address_text = c.text(3);
  const auto key_hash_text = c.text(4);
  const auto created_text = c.text(5);
  const auto balance_cell = c.int64(6);
  const auto level_text = c.text(7);
  const auto unlock_timeout_cell = c.int64(8);
  const auto cluster_text = c.opt_text(9);
  const auto rpc_url_text = c.opt_text(10);
  const auto auto_refresh_cell = c.int64(11);
  const auto key_file_text = c.opt_text(12);
  const auto pinned_cell = c.int64(13);
  // The nullable columns carry two levels of optional. The outer one, tested here, is empty when
  // the cell is not of the expected type; the inner one is empty for a NULL, which is a normal
  // value and passes.
  if (!id_text || !name_text || !network_text || !address_text || !key_hash_text || !created_text || !balance_cell ||
      !level_text || !unlock_timeout_cell || !cluster_text || !rpc_url_text || !auto_refresh_cell || !key_file_text ||
      !pinned_cell)
    return std::nullopt;
  // The error texts of these parsers are thrown away on purpose: a failure here only sends the row
  // to to_wallet, which parses it again and words the error.
  auto uuid = detail::parse_uuid(*id_text);
  const auto net = zazu_wallet::network_from_json_text(*network_text);
  const auto created = parse_rfc3339(*created_text);
  const auto protection = zazu_wallet::protection_level_from_json_text(*level_text);
  if (!uuid || !net || !created || !protection) return std::nullopt;
  // Copies the text into a string of its own, since the view points into the current row and
  // SQLite may reuse that memory at the next step.
  auto owned = [](const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(std::in_place, *v) : std::nullopt;
  };
  // Every member by its name: a member added to the wallet does not build
  // here until it is read.
  static_assert(zazu_json::member_count<zazu_wallet::Wallet>() == 14, "read_stored_wallet reads every member of Wallet");
  // The unsigned members are stored as signed 64-bit integers and cast back here. The two casts
  // undo each other over the whole range: 2^64 - 1 is stored as -1 and reads back as 2^64 - 1.
  return zazu_wallet::Wallet{.id = std::move(*uuid),
                             .name = std::string(*name_text),
                             .network = *net,
                             .public_address = std::string(*address_text),
                             .private_key_hash = std::string(*key_hash_text),
                             .created_at = *created,
                             .balance = static_cast<std::uint64_t>(*balance_cell),
                             .protection_level = *protection,
                             .unlock_timeout_secs = static_cast<std::uint64_t>(*unlock_timeout_cell),
                             .custom_cluster = owned(*cluster_text),
                             .custom_rpc_url = owned(*rpc_url_text),
                             .auto_refresh_secs = static_cast<std::uint64_t>(*auto_refresh_cell),
                             .key_file_path = owned(*key_file_text),
                             .pinned = *pinned_cell != 0};
}

// Every row of a query that selected the wallet columns, each converted; a
// row that cannot be read or converted is kept apart with its error.
template <class Bind>
std::expected<WalletRows, DbError> select_wallets(const Pool& pool, std::string_view sql, Bind&& bind) {
  // Fails as a whole only when the walk over the rows fails, for example because the statement
  // cannot be run. Trouble inside a single row goes to unreadable, and the row callback still
  // returns success so that the walk goes on. No rows at all gives two empty lists.
  return pool.read([&](Connection& c) -> std::expected<WalletRows, DbError> {
    WalletRows out;
    std::optional<bool> by_position;  // the statement's columns checked at its first row
    auto walked = for_each_row(c, sql, bind, [&](const Statement& st) -> std::expected<void, DbError> {
      // The column names are the same for every row of one statement, so they are compared once
      // and the answer is kept. If they differ, each row takes the path by name.
      if (!by_position) by_position = columns_are(st, kWalletColumnNames);
      if (*by_position) {
        if (auto w = read_stored_wallet(st)) {
          out.items.push_back(std::move(*w));
          return {};
        }
      }
      auto row = read_wallet_row(st);
      if (!row) {
        // The id is left empty here because the row could not be read, so not even its id can be
        // relied on.
        out.unreadable.push_back({{}, std::move(row.error())});
        return {};
      }
      // Copied before the row is moved into to_wallet; afterwards row->id would no longer hold the
      // text needed to label a failed conversion.
      std::string id = row->id;
      auto w = to_wallet(std::move(*row));
      if (!w) {
        out.unreadable.push_back({std::move(id), std::move(w.error())});
        return {};
      }
      out.items.push_back(std::move(*w));
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
  });
}
}  // namespace

std::expected<WalletRow, DbError> read_wallet_row(const Statement& st) {
  // The reader hands back plain values and keeps a failure to itself until take_error is asked.
  // The row may therefore be used only after that check, which comes once all the columns have
  // been read.
  RowReader r(st);
  // Every column into its member by name, as in to_wallet.
  static_assert(zazu_json::member_count<WalletRow>() == 14, "read_wallet_row reads every member of WalletRow");
  WalletRow row{.id = r.text("id"),
                .name = r.text("name"),
                .network = r.text("network"),
                .public_address = r.text("public_address"),
                .private_key_hash = r.text("private_key_hash"),
                .created_at = r.text("created_at"),
                .balance = r.int64("balance"),
                .protection_level = r.text("protection_level"),
                .unlock_timeout_secs = r.int64("unlock_timeout_secs"),
                .custom_cluster = r.opt_text("custom_cluster"),
                .custom_rpc_url = r.opt_text("custom_rpc_url"),
                .auto_refresh_secs = r.int64("auto_refresh_secs"),
                .key_file_path = r.opt_text("key_file_path"),
                .pinned = r.int64("pinned")};
  if (auto e = r.take_error()) return std::unexpected(std::move(*e));
  return row;
}

// Turns the raw texts into typed values, checking id, network, creation time and protection level
// in that order. The first one that fails decides the message, which starts with the name of the
// column. The texts that need no check are moved out of the row, which is why it is taken by
// value.
std::expected<zazu_wallet::Wallet, DbError> to_wallet(WalletRow row) {
  auto uuid = detail::parse_uuid(row.id);
  if (!uuid) return std::unexpected(DbError::decode("invalid uuid: " + uuid.error()));
  auto net = zazu_wallet::network_from_str(row.network);
  if (!net) return std::unexpected(DbError::decode("invalid network: " + net.error().text()));
  auto created = parse_rfc3339(row.created_at);
  if (!created) return std::unexpected(DbError::decode("invalid created_at: " + created.error()));
  auto level = zazu_wallet::protection_level_from_str(row.protection_level);
  if (!level) return std::unexpected(DbError::decode("invalid protection_level: " + level.error().text()));
  // Every member by its name, as in read_stored_wallet.
  static_assert(zazu_json::member_count<zazu_wallet::Wallet>() == 14, "to_wallet sets every member of Wallet");
  return zazu_wallet::Wallet{.id = std::move(*uuid),
                             .name = std::move(row.name),
                             .network = *net,
                             .public_address = std::move(row.public_address),
                             .private_key_hash = std::move(row.private_key_hash),
                             .created_at = *created,
                             .balance = static_cast<std::uint64_t>(row.balance),
                             .protection_level = *level,
                             .unlock_timeout_secs = static_cast<std::uint64_t>(row.unlock_timeout_secs),
                             .custom_cluster = std::move(row.custom_cluster),
                             .custom_rpc_url = std::move(row.custom_rpc_url),
                             .auto_refresh_secs = static_cast<std::uint64_t>(row.auto_refresh_secs),
                             .key_file_path = std::move(row.key_file_path),
                             .pinned = row.pinned != 0};
}

// Only the id is checked; the three blobs are passed on as they are. The result is filled by
// position, so the order id, ciphertext, salt, nonce has to match the members of EncryptedWallet.
std::expected<zazu_wallet::EncryptedWallet, DbError> to_encrypted_wallet(EncryptedWalletRow row) {
  auto id = detail::parse_uuid(row.wallet_id);
  if (!id) return std::unexpected(DbError::decode("invalid wallet_id: " + id.error()));
  return zazu_wallet::EncryptedWallet{std::move(*id), std::move(row.encrypted_blob), std::move(row.salt),
                                      std::move(row.nonce)};
}

namespace {

// The name of a wallet other than `id` named `name` (letter case aside), on
// `c`; none when no other wallet has it.
std::expected<std::optional<std::string>, DbError> name_taken_by_other(Connection& c, std::string_view name,
                                                                       std::string_view id) {
  // Runs on the caller's connection so that the lookup belongs to the caller's transaction. On a
  // different connection the answer could be out of date by the time the name is written.
  auto st = c.prepare(kNameTakenByOther);
  if (!st) return std::unexpected(std::move(st.error()));
  // NOCASE in SQLite folds only the ASCII letters: "Main" collides with "main", while "É" and "é"
  // count as different names. Leaving out the wallet's own id lets a rename change nothing but the
  // letter case.
  st->bind(name).bind(id);
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  RowReader r(*st);
  std::optional<std::string> holder(r.text("name"));
  if (auto e = r.take_error()) return std::unexpected(std::move(*e));
  return holder;
}

}  // namespace

// There are three outcomes: an error, the name of the wallet that already holds this name (nothing
// is written then), or an empty optional when both rows were committed. Callers must look inside
// the optional, because a taken name is not reported as an error.
std::expected<std::optional<std::string>, DbError> WalletDb::insert_wallet_if_name_free(
    const zazu_wallet::Wallet& w, const zazu_wallet::EncryptedWallet& secrets) const {
  // Immediate: the name's check and the insert hold the file's write lock
  // together, so two wallets made at once cannot both take one name.
  auto tx = Transaction::begin_immediate(pool_, Sync::Full);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto taken = name_taken_by_other(tx->conn(), w.name, w.id);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (*taken) return taken;
  {
    auto st = tx->conn().prepare(kInsertWallet);
    if (!st) return std::unexpected(std::move(st.error()));
    // Every member by its name, in kWalletColumns' order.
    static_assert(zazu_json::member_count<zazu_wallet::Wallet>() == 14, "a stored wallet keeps every member of Wallet");
    // Values are bound by position, so this order must be that of kWalletColumns. The assertion
    // above notices a member added or removed, but not two text binds that changed places; those
    // would compile and store each value in the wrong column.
    st->bind(w.id)
        .bind(w.name)
        .bind(zazu_wallet::to_string(w.network))
        .bind(w.public_address)
        .bind(w.private_key_hash)
        .bind(format_rfc3339(w.created_at))
        .bind(static_cast<std::int64_t>(w.balance))
        .bind(zazu_wallet::to_string(w.protection_level))
        .bind(static_cast<std::int64_t>(w.unlock_timeout_secs))
        .bind(w.custom_cluster)
        .bind(w.custom_rpc_url)
        .bind(static_cast<std::int64_t>(w.auto_refresh_secs))
        .bind(w.key_file_path)
        .bind(std::int64_t{w.pinned ? 1 : 0});
    if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
  }
  {
    auto st = tx->conn().prepare(kInsertSecrets);
    if (!st) return std::unexpected(std::move(st.error()));
    // The key comes from secrets and not from w, so the caller has to pass a pair with the same
    // wallet id. Both inserts share one commit, so a stored wallet does not appear without its
    // secret.
    st->bind(secrets.wallet_id).bind_blob(secrets.ciphertext).bind_blob(secrets.salt).bind_blob(secrets.nonce);
    if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return std::nullopt;
}

std::expected<void, DbError> WalletDb::update_balance(std::string_view wallet_id, std::uint64_t balance,
                                                      std::optional<UtcTime> read_at,
                                                      const std::optional<std::string>& network) const {
  // Without a read time the current time is stored, so balance_read_at is set after each update.
  // The network is written as given too: passing none does not keep the earlier one.
  return run_sql(pool_, kUpdateBalance, static_cast<std::int64_t>(balance),
                 format_rfc3339(read_at.value_or(utc_now())), network, wallet_id);
}

namespace {

std::expected<std::optional<UtcTime>, DbError> wallet_stored_time(const std::optional<std::string>& text,
                                                                  const char* column) {
  // NULL means the event was never recorded and is a valid answer, not an error. Text that is
  // present but does not parse is an error that names the column, as in "invalid money_moved_at: "
  // followed by the parser's text.
  if (!text) return std::nullopt;
  auto at = parse_rfc3339(*text);
  if (!at) return std::unexpected(DbError::decode(std::string("invalid ") + column + ": " + at.error()));
  return *at;
}

std::expected<std::vector<StoredBalance>, DbError> read_wallet_balances(const Pool& pool, std::string_view tail,
                                                                        std::optional<std::string_view> id) {
  // The tail is joined on directly, so a nonempty one must begin with a space. It must contain one
  // placeholder exactly when id is given, because the binder below binds only then.
  const std::string sql = std::string(kStoredBalanceColumns) + std::string(tail);
  return read_all<StoredBalance>(
      pool, sql, [&](Statement& st) { if (id) st.bind(*id); },
      [](const Statement& st) -> std::expected<StoredBalance, DbError> {
        RowReader r(st);
        StoredBalance b;
        b.wallet_id = r.text("id");
        // A negative stored amount becomes 0; cast directly, -1 would turn into the largest
        // unsigned number.
        b.lamports = static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.int64("balance")));
        auto read_at = r.opt_text("balance_read_at");
        b.network = r.opt_text("balance_network");
        auto moved_at = r.opt_text("money_moved_at");
        // Checked before the times are parsed, so that a column that could not be read is reported
        // as such and not as a malformed time.
        if (auto e = r.take_error()) return std::unexpected(std::move(*e));
        auto at = wallet_stored_time(read_at, "balance_read_at");
        if (!at) return std::unexpected(std::move(at.error()));
        b.read_at = *at;
        auto moved = wallet_stored_time(moved_at, "money_moved_at");
        if (!moved) return std::unexpected(std::move(moved.error()));
        b.moved_at = *moved;
        return b;
      });
}

}  // namespace

std::expected<std::optional<StoredBalance>, DbError> WalletDb::stored_balance(std::string_view wallet_id) const {
  auto all = read_wallet_balances(pool_, " WHERE id = ?", wallet_id);
  if (!all) return std::unexpected(std::move(all.error()));
  // An unknown wallet gives an empty optional, distinct from a failed read. A wallet whose balance
  // was never read still gives an entry, with read_at empty.
  if (all->empty()) return std::nullopt;
  return std::optional<StoredBalance>(std::move(all->front()));
}

std::expected<std::vector<StoredBalance>, DbError> WalletDb::stored_balances() const {
  return read_wallet_balances(pool_, "", std::nullopt);
}

std::expected<void, DbError> WalletDb::mark_money_moved(std::string_view wallet_id, UtcTime at) const {
  // The stored time is replaced without being compared, so the last call wins even if its time is
  // earlier than the one already there.
  return run_sql(pool_, kMarkMoneyMoved, format_rfc3339(at), wallet_id);
}

std::expected<void, DbError> WalletDb::assign_balance_network(std::string_view wallet_id,
                                                              std::string_view network) const {
  return run_sql(pool_, kAssignBalanceNetwork, network, wallet_id);
}

std::expected<void, DbError> WalletDb::update_wallet_pinned(std::string_view wallet_id, bool pinned) const {
  return run_sql(pool_, kUpdatePinned, std::int64_t{pinned ? 1 : 0}, wallet_id);
}

std::expected<std::optional<zazu_wallet::EncryptedWallet>, DbError> WalletDb::get_encrypted_secrets(
    std::string_view wallet_id) const {
  // Inside the read the row is only copied out. The conversion waits until the read has returned,
  // so the connection is not held for it.
  auto row = pool_.read([&](Connection& c) -> std::expected<std::optional<EncryptedWalletRow>, DbError> {
    auto st = c.prepare(kGetSecrets);
    if (!st) return std::unexpected(std::move(st.error()));
    st->bind(wallet_id);
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::nullopt;
    RowReader r(*st);
    EncryptedWalletRow row{r.text("wallet_id"), r.blob("encrypted_blob"), r.blob("salt"), r.blob("nonce")};
    if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    return row;
  });
  if (!row) return std::unexpected(std::move(row.error()));
  // No secrets row for this id gives an empty optional; a row whose wallet_id is not a valid uuid
  // gives a decode error instead.
  if (!*row) return std::nullopt;
  auto w = to_encrypted_wallet(std::move(**row));
  if (!w) return std::unexpected(std::move(w.error()));
  return std::optional<zazu_wallet::EncryptedWallet>(std::move(*w));
}

std::expected<WalletRows, DbError> WalletDb::list_wallets() const {
  return select_wallets(pool_, kListWallets, no_params);
}

std::expected<WalletRows, DbError> WalletDb::wallet_by_id(std::string_view id) const {
  // A row with this id that cannot be converted comes back in unreadable, so an empty items list
  // alone does not prove that the id is unknown.
  return select_wallets(pool_, kWalletById, [&](Statement& st) { st.bind(id); });
}

std::expected<WalletRows, DbError> WalletDb::wallets_matching(std::string_view reference) const {
  // The result can hold several wallets, since one may match by name while others match by id
  // prefix. It is up to the caller to decide what an ambiguous reference means. end is a local
  // that the binder refers to, which works because the query finishes before this method returns.
  const auto end = prefix_end(reference);
  return select_wallets(pool_, kWalletsMatching, [&](Statement& st) {
    st.bind(reference);
    // Without a bound, an empty blob: every text sorts below every blob.
    if (end) st.bind(*end);
    else st.bind_blob({});
  });
}

namespace {

// After a wallet's secret was replaced or deleted: its old encrypted form is
// zeroed in the database file (secure delete) and in no page image of the
// write-ahead log either, which is emptied. A checkpoint a reader holds up
// leaves that to a later one; the change itself is made.
std::expected<void, DbError> forget_old_secret(const Pool& pool, std::expected<void, DbError> changed) {
  // Runs only after a successful change, since a failed one left no old secret to clear. The
  // checkpoint's own result is dropped: reporting it would make a change that was already
  // committed look as if it had failed.
  if (changed) (void)pool.checkpoint();
  return changed;
}

}  // namespace

std::expected<void, DbError> WalletDb::delete_wallet(std::string_view wallet_id) const {
  // The delete is an argument of forget_old_secret, so it has run to its end before the checkpoint
  // is tried.
  return forget_old_secret(pool_, pool_.with_durable([&](Connection& c) { return run_sql(c, kDeleteWallet, wallet_id); }));
}

std::expected<std::optional<std::string>, DbError> WalletDb::rename_wallet_if_name_free(std::string_view wallet_id,
                                                                                          std::string_view name) const {
  // The write lock is taken before the name is looked up, so no other writer can claim the name
  // between the check and the update. The outcomes are those of insert_wallet_if_name_free: an
  // error, the holder's name, or empty once the rename is committed.
  auto tx = Transaction::begin_immediate(pool_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto taken = name_taken_by_other(tx->conn(), name, wallet_id);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (*taken) return taken;
  if (auto r = run_sql(tx->conn(), kRenameWallet, name, wallet_id); !r) return std::unexpected(std::move(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return std::nullopt;
}

std::expected<void, DbError> WalletDb::update_wallet_settings(std::string_view wallet_id,
                                                              const std::optional<std::string>& custom_cluster,
                                                              const std::optional<std::string>& custom_rpc_url,
                                                              std::uint64_t auto_refresh_secs) const {
  // All three settings are overwritten on each call. To change just one, the caller passes the
  // current values of the other two; an absent cluster or URL does not keep the stored one.
  return run_sql(pool_, kUpdateSettings, custom_cluster, custom_rpc_url, static_cast<std::int64_t>(auto_refresh_secs),
                 wallet_id);
}

std::expected<void, DbError> WalletDb::change_protection(std::string_view wallet_id, zazu_wallet::ProtectionLevel level,
                                                         const std::optional<std::string>& key_file_path,
                                                         const zazu_wallet::EncryptedWallet& secrets) const {
  // The transaction ends (its writer back in the pool) before the checkpoint.
  auto changed = [&]() -> std::expected<void, DbError> {
    // The level, the key file path and the encrypted blob are replaced in one transaction, so a
    // wallet cannot be left with a new level beside a secret encrypted under the old one. No
    // earlier check has to stay true until the write here, unlike the name checks that use
    // begin_immediate.
    auto tx = Transaction::begin(pool_, Sync::Full);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = run_sql(tx->conn(), kUpdateProtection, zazu_wallet::to_string(level), key_file_path, wallet_id); !r)
      return r;
    {
      auto st = tx->conn().prepare(kUpdateSecrets);
      if (!st) return std::unexpected(std::move(st.error()));
      // The wallet id is bound last because it belongs to the WHERE clause; in kInsertSecrets it
      // comes first.
      st->bind_blob(secrets.ciphertext).bind_blob(secrets.salt).bind_blob(secrets.nonce).bind(wallet_id);
      if (auto r = st->run(); !r) return r;
    }
    return tx->commit();
  }();
  // The lambda has returned by now and its transaction object is gone. A failed update or commit
  // arrives here as an error, skips the checkpoint and is passed on unchanged.
  return forget_old_secret(pool_, std::move(changed));
}

}  // namespace zazu_db
