#include "db/schema.hpp"

#include <sqlite3.h>

#include <string>

namespace zazu_db {
namespace {

using Result = std::expected<void, DbError>;

// Another process holds the file's write lock (beyond the pool's busy
// wait), or changed the file's tables since a statement of this pool read
// them: a kept `PRAGMA table_info` statement answers SQLITE_SCHEMA once
// another process (the terminal UI beside the daemon) has run a step of its
// own. Either is a step to run again, not a failure: every step reads first
// what it finds done.
bool is_busy(const DbError& e) {
  const auto* cause = e.cause();
  if (!cause || cause->kind != AccessError::Kind::Sqlite) return false;
  const int primary = cause->code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_SCHEMA;
}

void tell(const StepObserver& observe, std::string_view what, std::uint64_t done = 0, std::uint64_t total = 0) {
  if (observe) observe(StepProgress{what, done, total, false});
}

// Runs `f` until it is not refused for the file's write lock, nor told that
// another process changed the tables (is_busy): another process's long step
// (a daemon of another build that holds the file) is waited for (and said
// to be), not taken for a failure; a pool told to stop
// (PoolOptions::interrupt) waits no longer.
template <class F>
auto while_busy(const Pool& pool, const StepObserver& observe, F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (r || !is_busy(r.error()) || pool.interrupted()) return r;
    if (observe) observe(StepProgress{{}, 0, 0, true});
  }
}

Result exec(const Pool& pool, const char* sql, const StepObserver& observe = {}) {
  return while_busy(pool, observe, [&] { return pool.with([&](Connection& c) { return c.execute_batch(sql); }); });
}

// The write lock of the file for a step that changes it, waited for while
// another process holds it.
std::expected<Transaction, DbError> begin_step(const Pool& pool, const StepObserver& observe) {
  return while_busy(pool, observe, [&] { return Transaction::begin_immediate(pool); });
}

// A step that changes the file once: `done(Connection&)` says whether it
// is done, read first without the write lock (a file that needs nothing
// takes no lock), then again holding it; `run(Connection&)` does it, in the
// same transaction, so a step cut off at any point left nothing of itself.
template <class Done, class Run>
Result once(const Pool& pool, const StepObserver& observe, Done&& done, Run&& run) {
  return while_busy(pool, observe, [&]() -> Result {
    auto before = pool.with([&](Connection& c) { return done(c); });
    if (!before) return std::unexpected(std::move(before.error()));
    if (*before) return {};
    auto tx = begin_step(pool, observe);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto again = done(tx->conn());
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again) return {};
    if (auto r = run(tx->conn()); !r) return r;
    return tx->commit();
  });
}

struct ColumnStep {
  const char* column;
  const char* definition;
};

// The network every transaction was sent on, kept with its signature on the
// key uses and the requests: the genesis hash its endpoint answered right
// before it left, and that endpoint's URL. Its outcome is settled only
// through an endpoint that serves that network, and its explorer link
// follows it. Rows from before keep both NULL: their network was not
// recorded (what that means for them is the settling's rule, not the
// file's). And when a send was given back as never landed (`given_back_at`):
// a give-back is never final while the chain can still show the
// transaction, so such a use or request is looked at again for as long as
// unknown outcomes are. Each column is added only when missing, and each
// index only when absent, so the step can run again after an interruption.
constexpr ColumnStep kSentNetworkColumns[] = {
    {"tx_genesis", "TEXT"},
    {"tx_endpoint", "TEXT"},
    {"given_back_at", "TEXT"},
};
constexpr const char* kGivenBackIndexes =
    "CREATE INDEX IF NOT EXISTS idx_slk_usage_given_back ON slk_usage(checked_at, timestamp) "
    "WHERE given_back_at IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS idx_requests_given_back ON requests(outcome_checked_at, decided_at) "
    "WHERE given_back_at IS NOT NULL;";

Result add_column(const Pool& pool, std::string_view table, std::string_view column, std::string_view definition,
                  const StepObserver& observe) {
  return while_busy(pool, observe, [&] { return add_column_if_not_exists(pool, table, column, definition); });
}

template <std::size_t N>
Result column_steps(const Pool& pool, const char* table, const ColumnStep (&steps)[N],
                    const StepObserver& observe = {}) {
  for (const auto& s : steps) {
    if (auto r = add_column(pool, table, s.column, s.definition, observe); !r) return r;
  }
  return {};
}

// Whether `table` has a column named exactly `column`.
std::expected<bool, DbError> has_column(Connection& c, std::string_view table, std::string_view column) {
  // The table name cannot be a parameter of a PRAGMA; the caller checked it.
  const std::string sql = "PRAGMA table_info(" + std::string(table) + ")";
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return false;
    RowReader row(*st);
    const std::string name = row.text("name");
    if (auto e = row.take_error()) return std::unexpected(std::move(*e));
    if (name == column) return true;
  }
}

std::expected<bool, DbError> has_table(Connection& c, std::string_view table) {
  auto st = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(table);
  return st->step();
}

// Tells of a step's work on `table` when it has rows to work on: on a new
// file (empty tables) the steps run without a word.
void tell_if_rows(Connection& c, std::string_view table, const StepObserver& observe, std::string_view what) {
  if (!observe) return;
  auto st = c.prepare("SELECT 1 FROM " + std::string(table) + " LIMIT 1");
  if (st && st->step().value_or(false)) tell(observe, what);
}

constexpr const char* kRequests = R"sql(
CREATE TABLE IF NOT EXISTS requests (
    id TEXT PRIMARY KEY,
    action TEXT NOT NULL,
    description TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'denied')),
    received_at TEXT NOT NULL,
    decided_at TEXT,
    tx_signature TEXT
);
CREATE INDEX IF NOT EXISTS idx_requests_status ON requests(status);
CREATE INDEX IF NOT EXISTS idx_requests_received_at ON requests(received_at DESC);
)sql";

// Every request id the daemon ever stored, kept after its request row is
// deleted: an id is never used for a second request.
constexpr const char* kRequestIds = R"sql(
CREATE TABLE IF NOT EXISTS request_ids (id TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT OR IGNORE INTO request_ids (id) SELECT id FROM requests;
)sql";

constexpr const char* kForeignKeys = "PRAGMA foreign_keys = ON";

constexpr const char* kWallets = R"sql(
CREATE TABLE IF NOT EXISTS wallets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    network TEXT NOT NULL,
    public_address TEXT NOT NULL UNIQUE,
    private_key_hash TEXT NOT NULL,
    created_at TEXT NOT NULL,
    balance INTEGER DEFAULT 0,
    protection_level TEXT NOT NULL DEFAULT 'password',
    unlock_timeout_secs INTEGER NOT NULL DEFAULT 300,
    custom_cluster TEXT,
    custom_rpc_url TEXT,
    auto_refresh_secs INTEGER NOT NULL DEFAULT 0,
    key_file_path TEXT,
    pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_wallets_network ON wallets(network);
CREATE INDEX IF NOT EXISTS idx_wallets_address ON wallets(public_address);
)sql";

constexpr ColumnStep kWalletColumnSteps[] = {
    {"protection_level", "TEXT NOT NULL DEFAULT 'password'"},
    {"unlock_timeout_secs", "INTEGER NOT NULL DEFAULT 300"},
    {"custom_cluster", "TEXT"},
    {"custom_rpc_url", "TEXT"},
    {"auto_refresh_secs", "INTEGER NOT NULL DEFAULT 0"},
    {"key_file_path", "TEXT"},
    {"pinned", "INTEGER NOT NULL DEFAULT 0"},
    // When the stored balance was read from the chain (none before this
    // column existed).
    {"balance_read_at", "TEXT"},
    // The network the stored balance was read on (the service's network
    // key): a figure of another network is not this one's. None: never read,
    // or read before networks were kept (the daemon assigns those, at its
    // first start with this column, to the wallet's network of that moment).
    {"balance_network", "TEXT"},
    // When the daemon last sent a transaction the wallet signed: a stored
    // balance read before it may no longer hold.
    {"money_moved_at", "TEXT"},
};

// Lookups by name (and the check that a new name is free, letter case
// aside) and lists by creation time read an index instead of scanning and
// sorting every wallet.
constexpr const char* kWalletIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_wallets_name ON wallets(name);
CREATE INDEX IF NOT EXISTS idx_wallets_name_nocase ON wallets(name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_wallets_created_at ON wallets(created_at DESC);
)sql";

constexpr const char* kWalletSecrets = R"sql(
CREATE TABLE IF NOT EXISTS wallet_secrets (
    wallet_id TEXT PRIMARY KEY REFERENCES wallets(id) ON DELETE CASCADE,
    encrypted_blob BLOB NOT NULL,
    salt BLOB NOT NULL,
    nonce BLOB NOT NULL
);
)sql";

constexpr const char* kSlks = R"sql(
CREATE TABLE IF NOT EXISTS slks (
    id TEXT PRIMARY KEY,
    token TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    wallet_ids TEXT NOT NULL,
    can_balance INTEGER NOT NULL DEFAULT 0,
    can_receive INTEGER NOT NULL DEFAULT 0,
    can_send INTEGER NOT NULL DEFAULT 0,
    can_sign INTEGER NOT NULL DEFAULT 0,
    can_send_tokens INTEGER NOT NULL DEFAULT 0,
    allowed_tokens TEXT NOT NULL DEFAULT '[]',
    denied_tokens TEXT NOT NULL DEFAULT '[]',
    max_amount_per_tx TEXT,
    total_amount TEXT,
    amount_used TEXT NOT NULL DEFAULT '0',
    whitelist TEXT NOT NULL DEFAULT '[]',
    token_constraints TEXT NOT NULL DEFAULT '{}',
    valid_from TEXT NOT NULL,
    valid_until TEXT NOT NULL,
    fallback_to_approval INTEGER NOT NULL DEFAULT 0,
    revoked INTEGER NOT NULL DEFAULT 0,
    revoked_at TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_slks_token ON slks(token);
)sql";

constexpr ColumnStep kSlkColumnSteps[] = {
    {"can_send_tokens", "INTEGER NOT NULL DEFAULT 0"},
    {"allowed_tokens", "TEXT NOT NULL DEFAULT '[]'"},
    {"denied_tokens", "TEXT NOT NULL DEFAULT '[]'"},
    {"token_constraints", "TEXT NOT NULL DEFAULT '{}'"},
    {"all_wallets", "INTEGER NOT NULL DEFAULT 0"},
    {"visible_address_ids", "TEXT NOT NULL DEFAULT '[]'"},
    {"all_addresses", "INTEGER NOT NULL DEFAULT 0"},
    {"can_swap", "INTEGER NOT NULL DEFAULT 0"},
    {"max_slippage_bps", "INTEGER"},
};

constexpr const char* kSlkUsage = R"sql(
CREATE TABLE IF NOT EXISTS slk_usage (
    id TEXT PRIMARY KEY,
    slk_id TEXT NOT NULL REFERENCES slks(id) ON DELETE CASCADE,
    timestamp TEXT NOT NULL,
    operation TEXT NOT NULL,
    wallet_id TEXT NOT NULL,
    network TEXT NOT NULL,
    amount TEXT,
    recipient TEXT,
    tx_id TEXT,
    success INTEGER NOT NULL,
    error TEXT
);
CREATE INDEX IF NOT EXISTS idx_slk_usage_slk_id ON slk_usage(slk_id);
CREATE INDEX IF NOT EXISTS idx_slk_usage_timestamp ON slk_usage(timestamp);
)sql";

// How each use of a key stands, and what to settle it by after a crash:
// `state` is 'in_flight' from the charge until its outcome is recorded, then
// 'success', 'failed', 'refused' (the key's limits refused it once its cost
// was known) or 'unknown' (none: a row from before, whose `success`
// says it all); what was charged (the amount in 10^-12 of the asset, its mint,
// the SOL cost); the blockhash of the signed transaction, stored with its
// signature (`tx_id`) before it is sent.
constexpr ColumnStep kSlkUsageColumnSteps[] = {
    {"state", "TEXT"},          {"charged_mint", "TEXT"}, {"charged_amount", "TEXT"},
    {"charged_cost", "TEXT"},   {"blockhash", "TEXT"},
    // Where the use's transaction can land (zazu_wallet::LandingWindow),
    // kept with its signature.
    {"from_slot", "INTEGER"},   {"last_valid_height", "INTEGER"},
};
constexpr const char* kSlkUsageStateIndex =
    "CREATE INDEX IF NOT EXISTS idx_slk_usage_in_flight ON slk_usage(state) WHERE state = 'in_flight'";

constexpr const char* kDeviceInfo = R"sql(
CREATE TABLE IF NOT EXISTS device_info (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    device_seed INTEGER NOT NULL,
    device_id TEXT NOT NULL
);
)sql";

constexpr const char* kAppConfig = R"sql(
CREATE TABLE IF NOT EXISTS app_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    settings_json TEXT NOT NULL DEFAULT '{}',
    keybindings_json TEXT NOT NULL DEFAULT '{}',
    wallet_config_json TEXT NOT NULL DEFAULT '{}'
);
)sql";

constexpr const char* kTransactionHistory = R"sql(
CREATE TABLE IF NOT EXISTS transaction_history (
    signature TEXT NOT NULL,
    wallet_address TEXT NOT NULL,
    slot INTEGER NOT NULL,
    timestamp INTEGER,
    success INTEGER NOT NULL DEFAULT 1,
    direction TEXT NOT NULL,
    amount INTEGER,
    counterparty TEXT,
    token_mint TEXT,
    token_symbol TEXT,
    memo TEXT,
    fetched_at INTEGER NOT NULL,
    PRIMARY KEY (signature, wallet_address)
);
)sql";

// A file whose history rows are keyed by the signature alone: one row per
// transaction, so a transfer between two of the user's wallets could be kept
// for one of them only. The rows move to a table keyed by (signature,
// wallet address).
constexpr const char* kHistoryRekeyed = "transaction_history_rekeyed";
constexpr const char* kTransactionRekey = R"sql(
DROP TABLE IF EXISTS transaction_history_rekeyed;
CREATE TABLE transaction_history_rekeyed (
    signature TEXT NOT NULL,
    wallet_address TEXT NOT NULL,
    slot INTEGER NOT NULL,
    timestamp INTEGER,
    success INTEGER NOT NULL DEFAULT 1,
    direction TEXT NOT NULL,
    amount INTEGER,
    counterparty TEXT,
    token_mint TEXT,
    token_symbol TEXT,
    memo TEXT,
    fetched_at INTEGER NOT NULL,
    input_mint TEXT,
    output_mint TEXT,
    input_amount INTEGER,
    output_amount INTEGER,
    swap_platform TEXT,
    price_impact TEXT,
    PRIMARY KEY (signature, wallet_address)
);
)sql";
// One batch of the copy: the rows whose rowid is in [?1, ?2].
constexpr std::string_view kTransactionRekeyCopy = R"sql(
INSERT OR IGNORE INTO transaction_history_rekeyed
    SELECT signature, wallet_address, slot, timestamp, success, direction, amount, counterparty, token_mint,
           token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, output_amount, swap_platform,
           price_impact
    FROM transaction_history WHERE rowid BETWEEN ?1 AND ?2
)sql";
constexpr const char* kTransactionRekeyDone = R"sql(
DROP TABLE transaction_history;
ALTER TABLE transaction_history_rekeyed RENAME TO transaction_history;
CREATE INDEX IF NOT EXISTS idx_txh_address ON transaction_history(wallet_address);
)sql";

constexpr ColumnStep kTransactionColumnSteps[] = {
    {"input_mint", "TEXT"},     {"output_mint", "TEXT"},   {"input_amount", "INTEGER"},
    {"output_amount", "INTEGER"}, {"swap_platform", "TEXT"}, {"price_impact", "TEXT"},
};

// Rows stored before their amount's decimals were kept: a SOL transfer's
// (no mint) are 9, and so are those of the mints whose decimals are known
// here; any other token's stay unknown (the row shows its raw amount).
constexpr const char* kTransactionDecimalsFill = R"sql(
UPDATE transaction_history SET decimals = CASE
    WHEN token_mint IS NULL THEN 9
    WHEN token_mint = 'So11111111111111111111111111111111111111112' THEN 9
    WHEN token_mint IN ('EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v', 'Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB',
                        'JUPyiwrYJFskUPiHa7hkeR8VUtAeFoSYbKedZNsDvCN', 'EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm',
                        '4k3Dyjzvzp8eMZWUXbBCjEvwSkkk59S5iCNLY3QrkX6R') THEN 6
    WHEN token_mint = 'DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263' THEN 5
    WHEN token_mint = '7vfCXTUXx5WJV5JADk17DUJ4ksgau7utNKj4b963voxs' THEN 8
  END
  WHERE decimals IS NULL AND amount IS NOT NULL;
)sql";

// History rows kept per network: a row belongs to the network it was read
// on, and the same signature on two networks is two rows. Rows from before
// the column get the empty network: the daemon assigns them, at its first
// start with this column, to their wallet's network of that moment.
constexpr const char* kHistoryNetworked = "transaction_history_networked";
constexpr const char* kTransactionNetworks = R"sql(
DROP TABLE IF EXISTS transaction_history_networked;
CREATE TABLE transaction_history_networked (
    signature TEXT NOT NULL,
    wallet_address TEXT NOT NULL,
    slot INTEGER NOT NULL,
    timestamp INTEGER,
    success INTEGER NOT NULL DEFAULT 1,
    direction TEXT NOT NULL,
    amount INTEGER,
    counterparty TEXT,
    token_mint TEXT,
    token_symbol TEXT,
    memo TEXT,
    fetched_at INTEGER NOT NULL,
    input_mint TEXT,
    output_mint TEXT,
    input_amount INTEGER,
    output_amount INTEGER,
    swap_platform TEXT,
    price_impact TEXT,
    decimals INTEGER,
    network TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (signature, wallet_address, network)
);
)sql";
constexpr std::string_view kTransactionNetworksCopy = R"sql(
INSERT OR IGNORE INTO transaction_history_networked
    SELECT signature, wallet_address, slot, timestamp, success, direction, amount, counterparty, token_mint,
           token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, output_amount, swap_platform,
           price_impact, decimals, ''
    FROM transaction_history WHERE rowid BETWEEN ?1 AND ?2
)sql";
constexpr const char* kTransactionNetworksDone = R"sql(
DROP TABLE transaction_history;
ALTER TABLE transaction_history_networked RENAME TO transaction_history;
)sql";

// A page of one wallet's history on one network, newest slot first (the
// signature orders one slot's rows), read in index order.
constexpr const char* kTransactionNetworkIndex =
    "CREATE INDEX IF NOT EXISTS idx_txh_network_slot ON transaction_history(wallet_address, network, slot DESC, "
    "signature DESC);"
    // The rows still without a network, found at each start without a scan.
    "CREATE INDEX IF NOT EXISTS idx_txh_unassigned ON transaction_history(wallet_address) WHERE network = ''";

// The indexes of the history by wallet address alone, which the network
// index covers (every lookup names the address first): they only cost
// writes. Files made before it have them; running it again does nothing.
constexpr const char* kDropCoveredHistoryIndexes =
    "DROP INDEX IF EXISTS idx_txh_address;"
    "DROP INDEX IF EXISTS idx_txh_address_slot;";

// Where a wallet's stored history on a network may lack transactions the
// chain holds: older than `newer_signature` (a stored row) and newer than
// `older_signature` (a stored row; none: back to the wallet's first). A
// page that reaches one reads it from the chain first.
constexpr const char* kHistoryGaps = R"sql(
CREATE TABLE IF NOT EXISTS history_gaps (
    wallet_address TEXT NOT NULL,
    network TEXT NOT NULL,
    newer_signature TEXT NOT NULL,
    newer_slot INTEGER NOT NULL,
    older_signature TEXT,
    older_slot INTEGER,
    PRIMARY KEY (wallet_address, network, newer_signature)
);
)sql";

constexpr const char* kAddressBook = R"sql(
CREATE TABLE IF NOT EXISTS address_book (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    address TEXT NOT NULL,
    network TEXT NOT NULL DEFAULT 'solana',
    memo TEXT,
    created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ab_address_network ON address_book(address, network);
)sql";

constexpr const char* kWcSessions = R"sql(
CREATE TABLE IF NOT EXISTS wc_sessions (
    topic TEXT PRIMARY KEY,
    pairing_topic TEXT NOT NULL,
    sym_key BLOB NOT NULL,
    peer_name TEXT NOT NULL,
    peer_url TEXT NOT NULL DEFAULT '',
    peer_description TEXT NOT NULL DEFAULT '',
    peer_icons TEXT NOT NULL DEFAULT '[]',
    namespaces TEXT NOT NULL DEFAULT '{}',
    self_public_key TEXT NOT NULL,
    peer_public_key TEXT NOT NULL,
    wallet_id TEXT NOT NULL,
    wallet_address TEXT NOT NULL,
    expiry INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
)sql";

// The dapp requests each session has delivered (a redelivered one is not
// asked again) and the wallet's relay identity (one row: its key's seed).
constexpr const char* kWcSeen = R"sql(
CREATE TABLE IF NOT EXISTS wc_seen_requests (
    topic TEXT NOT NULL,
    request_id INTEGER NOT NULL,
    seen_at INTEGER NOT NULL,
    PRIMARY KEY (topic, request_id)
);
CREATE TABLE IF NOT EXISTS wc_relay_identity (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    seed BLOB NOT NULL
);
)sql";

// A seen dapp request awaits its answer (`awaiting`) until the relay took
// one, and names the request row it is listed as (`listed_as`): what an
// earlier run left unanswered (it stopped first) the next one answers, once,
// as its row says. Rows kept by a build before these columns read as
// answered: that build kept nothing a later run could tell them by. The
// answer itself is kept (`answer`, the JSON-RPC response as written) just
// before the relay is handed it: a run stopped before the relay's word is
// kept answers again with that same answer. Rows from before it keep none,
// and are answered as their request's row says.
constexpr ColumnStep kWcSeenAnswerColumns[] = {
    {"awaiting", "INTEGER NOT NULL DEFAULT 0"},
    {"listed_as", "TEXT"},
    {"answer", "TEXT"},
};

// Outcomes looked at again until the chain can tell (the daemon's settling
// again of what was left unknown): a key use whose SOL cost is the measure
// made before it was signed, the chain not having said what it cost
// (`cost_measured`), and when an unknown or measured use, or an approved
// request whose outcome is unknown, was last looked at. Each step can run
// again after an interruption: a column is added only when missing, an index
// only when absent.
constexpr ColumnStep kSettleAgainUsageColumns[] = {
    {"cost_measured", "INTEGER NOT NULL DEFAULT 0"},
    {"checked_at", "TEXT"},
};
constexpr const char* kSettleAgainIndexes =
    "CREATE INDEX IF NOT EXISTS idx_slk_usage_settle_again ON slk_usage(checked_at, timestamp) "
    "WHERE state = 'unknown' OR cost_measured = 1;"
    "CREATE INDEX IF NOT EXISTS idx_requests_settle_again ON requests(outcome_checked_at, decided_at) "
    "WHERE outcome = 'unknown';";

// The request each key use ran (`request_id`; none in rows from before it
// was kept, and for uses whose request took its id beforehand): a request
// that comes again with the same id is told what became of the first.
constexpr const char* kUsageRequestColumn = "request_id";
constexpr const char* kUsageRequestIndex =
    "CREATE INDEX IF NOT EXISTS idx_slk_usage_request ON slk_usage(request_id) WHERE request_id IS NOT NULL";

// The one owner of each transaction the wallet signed to send: a request,
// a key use or a send of a front end (`kind`: 'request', 'use', 'send';
// `owner_id`: its id). Made once, in one transaction with the owners of
// what the file holds. A file from before may hold two rows with one
// signature (two equal transfers built over one blockhash, which the chain
// ran once): the oldest of them owns it, and the others are settled as not
// their own.
constexpr const char* kTransactionOwners = R"sql(
CREATE TABLE transaction_owners (
    signature TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('request', 'use', 'send')),
    owner_id TEXT NOT NULL
) WITHOUT ROWID;
INSERT OR IGNORE INTO transaction_owners (signature, kind, owner_id)
    SELECT signature, kind, owner_id FROM (
        SELECT tx_signature AS signature, 'request' AS kind, id AS owner_id, COALESCE(decided_at, received_at) AS at
            FROM requests WHERE tx_signature IS NOT NULL AND tx_signature <> ''
        UNION ALL
        SELECT tx_id, 'use', id, timestamp FROM slk_usage WHERE tx_id IS NOT NULL AND tx_id <> '')
    ORDER BY at, kind, owner_id;
)sql";

}  // namespace

std::string step_text(const StepProgress& progress) {
  if (progress.waiting) return "waiting for another process to finish its own upgrade steps";
  std::string text(progress.what);
  if (progress.total > 0)
    text += " (" + std::to_string(progress.done) + " of " + std::to_string(progress.total) + " rows)";
  return text;
}

std::expected<bool, DbError> has_table(const Pool& pool, std::string_view table) {
  return pool.read([&](Connection& c) { return has_table(c, table); });
}

bool is_safe_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, DbError> add_column_if_not_exists(const Pool& pool, std::string_view table,
                                                      std::string_view column, std::string_view definition) {
  if (!is_safe_identifier(table) || !is_safe_identifier(column)) {
    return std::unexpected(DbError::parse("invalid identifier in migration: table=" + std::string(table) +
                                          ", column=" + std::string(column)));
  }
  return pool.with([&](Connection& c) -> Result {
    auto has = has_column(c, table, column);
    if (!has) return std::unexpected(std::move(has.error()));
    if (*has) return {};
    const std::string alter =
        "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " + std::string(definition);
    auto r = c.execute_batch(alter.c_str());
    if (r) return r;
    // Another process (a terminal UI of an older build starts beside the
    // daemon) may have added the same column between the check and the
    // ALTER TABLE: that is success. A column of the same name in another letter case
    // stays an error.
    const auto* cause = r.error().cause();
    if (cause && cause->kind == AccessError::Kind::Sqlite && (cause->code & 0xff) == SQLITE_ERROR &&
        cause->message.starts_with("duplicate column name")) {
      auto again = has_column(c, table, column);
      if (again && *again) return {};
    }
    return r;
  });
}

namespace requests {
namespace {

// What an approved (or timed-out, or undelivered) request ended in. A file
// from before the column kept no outcome: each approved request there ended
// in what that build knew and did not store, so it reads "not recorded"
// (never as cut off by a stop: only one this build leaves approved without
// an outcome was). Set with the column, in the same transaction.
constexpr const char* kRequestOutcomes = R"sql(
ALTER TABLE requests ADD COLUMN outcome TEXT;
UPDATE requests SET outcome = 'not_recorded' WHERE status = 'approved';
)sql";

Result add_outcomes(const Pool& pool, const StepObserver& observe) {
  return once(
      pool, observe, [](Connection& c) { return has_column(c, "requests", "outcome"); },
      [&](Connection& c) {
        tell_if_rows(c, "requests", observe, "marking the requests stored without an outcome");
        return c.execute_batch(kRequestOutcomes);
      });
}

}  // namespace

std::expected<void, DbError> migrate(const Pool& pool, const StepObserver& observe) {
  if (auto r = exec(pool, kRequests, observe); !r) return r;
  if (auto r = add_column(pool, "requests", "tx_signature", "TEXT", observe); !r) return r;
  if (auto r = add_outcomes(pool, observe); !r) return r;
  if (auto r = add_column(pool, "requests", "outcome_reason", "TEXT", observe); !r) return r;
  // The transaction an approved request signed is recorded with its
  // blockhash and its wallet before it is sent: a run that stops meanwhile
  // leaves what the next start asks the chain about.
  if (auto r = add_column(pool, "requests", "tx_blockhash", "TEXT", observe); !r) return r;
  if (auto r = add_column(pool, "requests", "tx_wallet_id", "TEXT", observe); !r) return r;
  // And where that transaction can land (zazu_wallet::LandingWindow).
  if (auto r = add_column(pool, "requests", "tx_from_slot", "INTEGER", observe); !r) return r;
  if (auto r = add_column(pool, "requests", "tx_last_valid_height", "INTEGER", observe); !r) return r;
  // And the network it goes to (kSentNetworkColumns, as on the key uses).
  if (auto r = column_steps(pool, "requests", kSentNetworkColumns, observe); !r) return r;
  // What a request carries (zazu_db::RequestFacts), stored with it; rows
  // stored before have none.
  for (const char* column : {"wallet_name", "amount", "token", "recipient", "to_token"})
    if (auto r = add_column(pool, "requests", column, "TEXT", observe); !r) return r;
  // Which text of a request its human is shown: one more each time it is
  // asked again; rows stored before read as first shown.
  if (auto r = add_column(pool, "requests", "revision", "INTEGER NOT NULL DEFAULT 1", observe); !r) return r;
  // Whether a dapp's request had its answer given to its dapp ('waiting',
  // 'told', 'not_told'), kept apart from its outcome; rows stored before
  // keep none, and read as that build knew them.
  if (auto r = add_column(pool, "requests", "dapp_answer", "TEXT", observe); !r) return r;
  // A file from before the table of used ids: the ids of its stored requests
  // are the first used ones (copied once, with the table's creation).
  return once(
      pool, observe, [](Connection& c) { return has_table(c, "request_ids"); },
      [](Connection& c) { return c.execute_batch(kRequestIds); });
}
}  // namespace requests

namespace wallet {
std::expected<void, DbError> migrate(const Pool& pool) {
  if (auto r = exec(pool, kForeignKeys); !r) return r;
  if (auto r = exec(pool, kWallets); !r) return r;
  if (auto r = column_steps(pool, "wallets", kWalletColumnSteps); !r) return r;
  if (auto r = exec(pool, kWalletIndexes); !r) return r;
  return exec(pool, kWalletSecrets);
}
}  // namespace wallet

namespace slk {
std::expected<void, DbError> migrate(const Pool& pool) {
  if (auto r = exec(pool, kForeignKeys); !r) return r;
  if (auto r = exec(pool, kSlks); !r) return r;
  if (auto r = column_steps(pool, "slks", kSlkColumnSteps); !r) return r;
  if (auto r = exec(pool, kSlkUsage); !r) return r;
  if (auto r = column_steps(pool, "slk_usage", kSlkUsageColumnSteps); !r) return r;
  return exec(pool, kSlkUsageStateIndex);
}
}  // namespace slk

namespace device {
std::expected<void, DbError> migrate(const Pool& pool) { return exec(pool, kDeviceInfo); }
}  // namespace device

namespace config {
std::expected<void, DbError> migrate(const Pool& pool) { return exec(pool, kAppConfig); }
}  // namespace config

namespace transaction {
// A copy of the history table that an interrupted run left behind (one
// made outside a transaction, or whose transaction was never rolled back):
// cut short while the table it copies is still there, so it goes (the step
// copies again); whole once that table is gone (it was dropped only after
// the copy), so it takes the table's place. Done before anything creates a
// missing history table: no row is left behind in a copy.
Result recover_history_copies(const Pool& pool, const StepObserver& observe) {
  for (const char* copy : {kHistoryRekeyed, kHistoryNetworked}) {
    auto r = once(
        pool, observe, [&](Connection& c) -> std::expected<bool, DbError> {
          auto left = has_table(c, copy);
          if (!left) return std::unexpected(std::move(left.error()));
          return !*left;
        },
        [&](Connection& c) -> Result {
          tell(observe, "clearing what an interrupted upgrade of the history left");
          auto source = has_table(c, "transaction_history");
          if (!source) return std::unexpected(std::move(source.error()));
          const std::string sql = *source ? "DROP TABLE " + std::string(copy)
                                          : "ALTER TABLE " + std::string(copy) + " RENAME TO transaction_history";
          return c.execute_batch(sql.c_str());
        });
    if (!r) return r;
  }
  return {};
}

// Copies every row of the history table into the table `copy_batch` fills
// (one batch: the rows whose rowid is in [?1, ?2]), a batch at a time,
// telling how far it has come.
Result copy_history(Connection& c, std::string_view copy_batch, std::string_view what, const StepObserver& observe) {
  constexpr std::int64_t kBatch = 20'000;
  auto st = c.prepare("SELECT COUNT(*) AS n, MIN(rowid) AS lo, MAX(rowid) AS hi FROM transaction_history");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  RowReader reader(*st);
  const auto total = static_cast<std::uint64_t>(reader.int64("n"));
  const auto lo = reader.opt_int64("lo"), hi = reader.opt_int64("hi");
  if (auto e = reader.take_error()) return std::unexpected(std::move(*e));
  if (auto end = st->step(); !end) return std::unexpected(std::move(end.error()));
  // An empty table (a new file) is copied without a word.
  if (!lo || !hi) return {};
  std::uint64_t done = 0;
  tell(observe, what, done, total);
  for (std::int64_t from = *lo; from <= *hi; from += kBatch) {
    const std::int64_t to = *hi - from < kBatch ? *hi : from + kBatch - 1;
    auto batch = c.prepare(copy_batch);
    if (!batch) return std::unexpected(std::move(batch.error()));
    batch->bind(from).bind(to);
    if (auto r = batch->run(); !r) return r;
    done += static_cast<std::uint64_t>(c.changes());
    tell(observe, what, done, total);
  }
  return {};
}

std::expected<bool, DbError> keyed_by_more_than_the_signature(Connection& c) {
  auto st = c.prepare("SELECT COUNT(*) AS keys FROM pragma_table_info('transaction_history') WHERE pk > 0");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return true;
  RowReader reader(*st);
  const auto keys = reader.int64("keys");
  if (auto e = reader.take_error()) return std::unexpected(std::move(*e));
  if (auto end = st->step(); !end) return std::unexpected(std::move(end.error()));
  return keys != 1;
}

// Moves rows keyed by the signature alone to the (signature, wallet address)
// key; checked and done inside one write transaction, so that two processes
// starting together do it once.
Result rekey_history(const Pool& pool, const StepObserver& observe) {
  return once(pool, observe, keyed_by_more_than_the_signature, [&](Connection& c) -> Result {
    if (auto r = c.execute_batch(kTransactionRekey); !r) return r;
    if (auto r = copy_history(c, kTransactionRekeyCopy, "copying the history rows to their new key", observe); !r)
      return r;
    tell_if_rows(c, "transaction_history_rekeyed", observe, "indexing the history rows");
    return c.execute_batch(kTransactionRekeyDone);
  });
}

// The decimals of stored amounts: the column and what can be known of the
// rows before it, in one transaction. Rows stored without decimals later
// (by a build that did not know the column) are filled at each start.
Result add_history_decimals(const Pool& pool, const StepObserver& observe) {
  if (auto r = once(
          pool, observe, [](Connection& c) { return has_column(c, "transaction_history", "decimals"); },
          [&](Connection& c) -> Result {
            tell_if_rows(c, "transaction_history", observe, "adding the decimals of the stored history amounts");
            if (auto r = c.execute_batch("ALTER TABLE transaction_history ADD COLUMN decimals INTEGER"); !r) return r;
            return c.execute_batch(kTransactionDecimalsFill);
          });
      !r)
    return r;
  return exec(pool, kTransactionDecimalsFill, observe);
}

// Moves the rows to the table keyed by (signature, wallet address,
// network), once, inside one write transaction, its indexes made with it.
Result key_history_by_network(const Pool& pool, const StepObserver& observe) {
  return once(
      pool, observe, [](Connection& c) { return has_column(c, "transaction_history", "network"); },
      [&](Connection& c) -> Result {
        if (auto r = c.execute_batch(kTransactionNetworks); !r) return r;
        if (auto r = copy_history(c, kTransactionNetworksCopy,
                                  "copying the history rows to the table kept per network", observe);
            !r)
          return r;
        tell_if_rows(c, "transaction_history_networked", observe, "indexing the history rows");
        if (auto r = c.execute_batch(kTransactionNetworksDone); !r) return r;
        return c.execute_batch(kTransactionNetworkIndex);
      });
}

std::expected<void, DbError> migrate(const Pool& pool, const StepObserver& observe) {
  if (auto r = recover_history_copies(pool, observe); !r) return r;
  if (auto r = exec(pool, kTransactionHistory, observe); !r) return r;
  if (auto r = column_steps(pool, "transaction_history", kTransactionColumnSteps, observe); !r) return r;
  if (auto r = rekey_history(pool, observe); !r) return r;
  // After the rekey, which copies the columns above into the table it makes.
  if (auto r = add_history_decimals(pool, observe); !r) return r;
  if (auto r = key_history_by_network(pool, observe); !r) return r;
  if (auto r = exec(pool, kTransactionNetworkIndex, observe); !r) return r;
  // Once the network index is there.
  if (auto r = exec(pool, kDropCoveredHistoryIndexes, observe); !r) return r;
  return exec(pool, kHistoryGaps, observe);
}
}  // namespace transaction

namespace address_book {
std::expected<void, DbError> migrate(const Pool& pool) { return exec(pool, kAddressBook); }
}  // namespace address_book

namespace wc_sessions {
std::expected<void, DbError> migrate(const Pool& pool) {
  if (auto r = exec(pool, kWcSessions); !r) return r;
  if (auto r = exec(pool, kWcSeen); !r) return r;
  return column_steps(pool, "wc_seen_requests", kWcSeenAnswerColumns);
}
}  // namespace wc_sessions

namespace settle_again {
std::expected<void, DbError> migrate(const Pool& pool) {
  if (auto r = column_steps(pool, "slk_usage", kSettleAgainUsageColumns); !r) return r;
  if (auto r = add_column_if_not_exists(pool, "requests", "outcome_checked_at", "TEXT"); !r) return r;
  return exec(pool, kSettleAgainIndexes);
}
}  // namespace settle_again

namespace sent_network {
// The key uses' half (the requests' runs with the request-table steps).
std::expected<void, DbError> migrate(const Pool& pool) {
  if (auto r = column_steps(pool, "slk_usage", kSentNetworkColumns); !r) return r;
  return exec(pool, kGivenBackIndexes);
}
}  // namespace sent_network

namespace usage_requests {
std::expected<void, DbError> migrate(const Pool& pool) {
  if (auto r = add_column_if_not_exists(pool, "slk_usage", kUsageRequestColumn, "TEXT"); !r) return r;
  return exec(pool, kUsageRequestIndex);
}
}  // namespace usage_requests

namespace owners {
std::expected<void, DbError> migrate(const Pool& pool, const StepObserver& observe) {
  return once(
      pool, observe, [](Connection& c) { return has_table(c, "transaction_owners"); },
      [&](Connection& c) {
        tell_if_rows(c, "requests", observe, "recording the one owner of each transaction sent");
        return c.execute_batch(kTransactionOwners);
      });
}
}  // namespace owners

std::expected<void, DbError> run_all_migrations(const Pool& pool, const StepObserver& observe) {
  using Step = std::expected<void, DbError> (*)(const Pool&);
  constexpr Step groups[] = {wallet::migrate,       slk::migrate,    settle_again::migrate, sent_network::migrate,
                             usage_requests::migrate, device::migrate, config::migrate};
  if (auto r = requests::migrate(pool, observe); !r) return r;
  // Each waits for the file's write lock, should another process hold it.
  for (Step g : groups) {
    if (auto r = while_busy(pool, observe, [&] { return g(pool); }); !r) return r;
  }
  if (auto r = owners::migrate(pool, observe); !r) return r;
  if (auto r = transaction::migrate(pool, observe); !r) return r;
  for (Step g : {address_book::migrate, wc_sessions::migrate}) {
    if (auto r = while_busy(pool, observe, [&] { return g(pool); }); !r) return r;
  }
  return {};
}

}  // namespace zazu_db
