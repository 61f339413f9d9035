// The write-ahead log, the reader connections, which commits are synced, and
// the indexes every lookup reads, on real files (an older file among them).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "db/slk.hpp"
#include "db/wallet.hpp"
#include "fixture.hpp"

using namespace zazu_db;
using zazu_wallet::RequestStatus;
using namespace std::chrono_literals;
using zazu_db_test::shell;
using zazu_db_test::TempDir;

namespace {

RequestDb open_all(const std::filesystem::path& file, PoolOptions options = {}) {
  auto db = RequestDb::open(file, options);
  EXPECT_TRUE(db) << db.error().text();
  auto r = run_all_migrations(db->pool());
  EXPECT_TRUE(r) << r.error().text();
  return std::move(*db);
}

// ---------------------------------------------------------------- a VFS that counts syncs of the log

struct SyncCount {
  static inline std::atomic<int> log_syncs{0};
  static inline sqlite3_vfs* real = nullptr;
};

struct ShimFile {
  sqlite3_file base;
  bool log;
};
constexpr int kShimHeader = (sizeof(ShimFile) + 15) / 16 * 16;
sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kShimHeader); }

int shim_close(sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); }
int shim_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return inner(f)->pMethods->xRead(inner(f), b, n, o); }
int shim_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return inner(f)->pMethods->xWrite(inner(f), b, n, o);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 n) { return inner(f)->pMethods->xTruncate(inner(f), n); }
int shim_sync(sqlite3_file* f, int flags) {
  if (reinterpret_cast<ShimFile*>(f)->log) ++SyncCount::log_syncs;
  return inner(f)->pMethods->xSync(inner(f), flags);
}
int shim_size(sqlite3_file* f, sqlite3_int64* n) { return inner(f)->pMethods->xFileSize(inner(f), n); }
int shim_lock(sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); }
int shim_unlock(sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); }
int shim_reserved(sqlite3_file* f, int* out) { return inner(f)->pMethods->xCheckReservedLock(inner(f), out); }
int shim_control(sqlite3_file* f, int op, void* arg) { return inner(f)->pMethods->xFileControl(inner(f), op, arg); }
int shim_sector(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int shim_device(sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); }
int shim_shm_map(sqlite3_file* f, int i, int size, int extend, void volatile** p) {
  return inner(f)->pMethods->xShmMap(inner(f), i, size, extend, p);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int shim_shm_unmap(sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); }
int shim_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return inner(f)->pMethods->xFetch(inner(f), o, n, p); }
int shim_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return inner(f)->pMethods->xUnfetch(inner(f), o, p); }

const sqlite3_io_methods kShimMethods = {
    3,           shim_close,     shim_read,       shim_write,       shim_truncate, shim_sync,
    shim_size,   shim_lock,      shim_unlock,     shim_reserved,    shim_control,  shim_sector,
    shim_device, shim_shm_map,   shim_shm_lock,   shim_shm_barrier, shim_shm_unmap, shim_fetch,
    shim_unfetch};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  shim->base.pMethods = nullptr;
  shim->log = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = SyncCount::real->xOpen(SyncCount::real, name, inner(f), flags, out_flags);
  if (inner(f)->pMethods) shim->base.pMethods = &kShimMethods;
  return rc;
}

// Counts the syncs of write-ahead logs while it lives; files opened meanwhile
// go through it.
struct CountingVfs {
  sqlite3_vfs vfs{};
  CountingVfs() {
    SyncCount::real = sqlite3_vfs_find(nullptr);
    vfs = *SyncCount::real;
    vfs.zName = "zazu-counting";
    vfs.szOsFile = kShimHeader + SyncCount::real->szOsFile;
    vfs.xOpen = shim_open;
    sqlite3_vfs_register(&vfs, 1);
  }
  ~CountingVfs() {
    sqlite3_vfs_register(SyncCount::real, 1);
    sqlite3_vfs_unregister(&vfs);
  }
  int syncs_during(const std::function<void()>& f) {
    const int before = SyncCount::log_syncs;
    f();
    return SyncCount::log_syncs - before;
  }
};

// ---------------------------------------------------------------- query plans

// Every line of the plan of `sql` on `c`, joined by "\n".
std::string plan_of(Connection& c, const std::string& sql) {
  std::string out;
  auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(st) << sql;
  if (!st) return out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    out += reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 3));
    out += "\n";
  }
  return out;
}

}  // namespace

// An older file (rollback journal, without the lookup indexes, holding rows in
// every table the lookups read) keeps every row, gains the indexes, and each
// lookup reads its index instead of scanning or sorting the table.
TEST(Access, OlderFileKeepsItsRowsAndLookupsReadIndexes) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  open_all(file);
  const std::string before_schema = shell(file, "PRAGMA journal_mode = DELETE;"
                                                "DROP INDEX idx_wallets_name; DROP INDEX idx_wallets_created_at;"
                                                "DROP INDEX idx_txh_network_slot;");
  ASSERT_EQ(before_schema, "delete\n");
  ASSERT_EQ(shell(file,
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                  "INSERT INTO wallets (id, name, network, public_address, private_key_hash, created_at) "
                  "SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'w' || (i % 1000), 'solana', 'addr' || i, 'h', "
                  "printf('2025-01-01T00:00:%02d.%06d+00:00', i / 1000, i) FROM n;"
                  "INSERT INTO wallet_secrets SELECT id, x'01', x'02', x'03' FROM wallets;"
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                  "INSERT INTO transaction_history (signature, wallet_address, slot, direction, fetched_at) "
                  "SELECT 'sig' || i, 'addr' || (i % 2), (i * 7919) % 100003, 'in', 0 FROM n;"
                  "INSERT INTO requests (id, action, description, status, received_at) "
                  "VALUES ('r1', 'wallet_send', 'd', 'approved', '2025-01-01T00:00:00+00:00');"),
            "");
  const char* kCounts =
      "SELECT count(*), sum(length(id) + length(name) + length(created_at)) FROM wallets;"
      "SELECT count(*) FROM wallet_secrets;"
      "SELECT count(*), sum(slot) FROM transaction_history;"
      "SELECT id, status FROM requests;";
  const std::string rows_before = shell(file, kCounts);

  auto db = open_all(file, PoolOptions{.readers = 1});
  EXPECT_EQ(shell(file, kCounts), rows_before);
  EXPECT_EQ(shell(file, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE name IN ('idx_wallets_name', 'idx_wallets_created_at', "
                        "'idx_txh_network_slot') ORDER BY name;"),
            "idx_txh_network_slot\nidx_wallets_created_at\nidx_wallets_name\n");

  WalletDb wallets(db.pool());
  TransactionDb history(db.pool());
  auto all = wallets.list_wallets();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->items.size(), 3000u);
  EXPECT_EQ(all->items.front().id, "00000bb7-0000-4000-8000-000000000bb7");  // the newest first
  auto one = wallets.wallet_by_id("000003e8-0000-4000-8000-0000000003e8");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->items.size(), 1u);
  EXPECT_EQ(one->items[0].name, "w0");
  // By name: three wallets share "w5", newest first.
  auto named = wallets.wallets_matching("w5");
  ASSERT_TRUE(named);
  ASSERT_EQ(named->items.size(), 3u);
  EXPECT_EQ(named->items[0].id, "000007d5-0000-4000-8000-0000000007d5");
  // By id prefix: the range holds exactly the ids that begin with the text,
  // in their letter case.
  auto prefixed = wallets.wallets_matching("0000010");
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->items.size(), 16u);
  auto upper = wallets.wallets_matching("000001E");
  ASSERT_TRUE(upper);
  EXPECT_TRUE(upper->items.empty());
  auto exact = wallets.wallets_matching("00000001-0000-4000-8000-000000000001");
  ASSERT_TRUE(exact);
  ASSERT_EQ(exact->items.size(), 1u);
  // A reference whose bytes cannot be raised has no upper bound.
  ASSERT_EQ(shell(file, "UPDATE wallets SET name = CAST(x'ffff' AS TEXT) WHERE id LIKE '00000002-%';"), "");
  auto high = wallets.wallets_matching("\xff\xff");
  ASSERT_TRUE(high);
  ASSERT_EQ(high->items.size(), 1u);
  EXPECT_EQ(high->items[0].id, "00000002-0000-4000-8000-000000000002");

  auto page = history.get_by_address("addr1", "", 50, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 50u);
  for (std::size_t i = 1; i < page->size(); ++i) EXPECT_GE((*page)[i - 1].slot, (*page)[i].slot);
  EXPECT_EQ(shell(file, "SELECT slot FROM transaction_history WHERE wallet_address = 'addr1' ORDER BY slot DESC "
                        "LIMIT 1 OFFSET 10;"),
            std::to_string(page->front().slot) + "\n");
  ASSERT_TRUE(history.newest("addr0", ""));

  // The plans of the statements these reads ran, on the one reader.
  auto reader = db.pool().acquire_reader();
  ASSERT_TRUE(reader);
  int checked = 0;
  for (const auto& sql : reader->conn().statement_texts()) {
    const std::string plan = plan_of(reader->conn(), sql);
    SCOPED_TRACE(sql + "\n" + plan);
    if (sql.starts_with("EXPLAIN")) continue;
    ++checked;
    EXPECT_EQ(plan.find("SCAN transaction_history"), std::string::npos);
    if (sql.find("FROM wallets WHERE id = ?") != std::string::npos && sql.find(" OR ") == std::string::npos) {
      EXPECT_EQ(plan, "SEARCH wallets USING INDEX sqlite_autoindex_wallets_1 (id=?)\n");
    } else if (sql.find("FROM wallets WHERE name") != std::string::npos) {
      EXPECT_NE(plan.find("SEARCH wallets USING INDEX idx_wallets_name (name=?)"), std::string::npos);
      EXPECT_NE(plan.find("SEARCH wallets USING INDEX sqlite_autoindex_wallets_1 (id>? AND id<?)"), std::string::npos);
      EXPECT_EQ(plan.find("SCAN wallets"), std::string::npos);
    } else if (sql.find("FROM wallets ORDER BY created_at DESC") != std::string::npos) {
      EXPECT_EQ(plan, "SCAN wallets USING INDEX idx_wallets_created_at\n");
    } else if (sql.find("FROM transaction_history WHERE wallet_address = ?") != std::string::npos) {
      EXPECT_NE(plan.find("SEARCH transaction_history USING "), std::string::npos);
      EXPECT_NE(plan.find("INDEX idx_txh_network_slot (wallet_address=? AND network=?)\n"), std::string::npos);
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);
    } else if (sql.find("FROM wallet_secrets") == std::string::npos) {
      ADD_FAILURE() << "a statement this test does not know";
    }
  }
  EXPECT_EQ(checked, 5);  // by id, by name or prefix, the list, the page, the newest row
  // The check that a new name is free (letter case aside) reads an index too.
  auto writer = db.pool().acquire();
  ASSERT_TRUE(writer);
  EXPECT_EQ(plan_of(writer->conn(), "SELECT name FROM wallets WHERE name = ?1 COLLATE NOCASE AND id <> ?2 LIMIT 1"),
            "SEARCH wallets USING INDEX idx_wallets_name_nocase (name=?)\n");
}

// The history as the build before the network index covered its address
// indexes left it: keyed by signature, address and network, with the
// address indexes beside the network index, and rows of two wallets on two
// networks, some without one, with a gap.
constexpr const char* kHistoryWithAddressIndexes =
    "CREATE TABLE transaction_history (signature TEXT NOT NULL, wallet_address TEXT NOT NULL, slot INTEGER NOT NULL, "
    "timestamp INTEGER, success INTEGER NOT NULL DEFAULT 1, direction TEXT NOT NULL, amount INTEGER, "
    "counterparty TEXT, token_mint TEXT, token_symbol TEXT, memo TEXT, fetched_at INTEGER NOT NULL, input_mint TEXT, "
    "output_mint TEXT, input_amount INTEGER, output_amount INTEGER, swap_platform TEXT, price_impact TEXT, "
    "decimals INTEGER, network TEXT NOT NULL DEFAULT '', PRIMARY KEY (signature, wallet_address, network));"
    "CREATE INDEX idx_txh_address ON transaction_history(wallet_address);"
    "CREATE INDEX idx_txh_address_slot ON transaction_history(wallet_address, slot DESC);"
    "CREATE INDEX idx_txh_network_slot ON transaction_history(wallet_address, network, slot DESC, signature DESC);"
    "CREATE INDEX idx_txh_unassigned ON transaction_history(wallet_address) WHERE network = '';"
    "CREATE TABLE history_gaps (wallet_address TEXT NOT NULL, network TEXT NOT NULL, newer_signature TEXT NOT NULL, "
    "newer_slot INTEGER NOT NULL, older_signature TEXT, older_slot INTEGER, "
    "PRIMARY KEY (wallet_address, network, newer_signature));"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
    "INSERT INTO transaction_history (signature, wallet_address, slot, direction, fetched_at, network) "
    "SELECT 'sig' || i, 'addr' || (i % 2), i, 'Sent', 0, CASE i % 3 WHEN 0 THEN 'devnet' WHEN 1 THEN 'mainnet' "
    "ELSE '' END FROM n;"
    "INSERT INTO history_gaps VALUES ('addr0', 'devnet', 'sig2400', 2400, 'sig1200', 1200);";

// The history's indexes by wallet address alone, which the network index
// covers, go in a schema step that a later start runs again to no effect;
// the rows stay, and every statement on the history and its gaps, reads and
// writes alike, still finds its rows through an index.
TEST(Access, TheHistoryKeepsNoIndexItsNetworkIndexCovers) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  ASSERT_EQ(shell(file, kHistoryWithAddressIndexes), "");
  const char* kRows = "SELECT network, count(*), sum(slot) FROM transaction_history GROUP BY network ORDER BY network;"
                      "SELECT * FROM history_gaps;";
  const std::string rows_before = shell(file, kRows);
  const char* kIndexes =
      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'transaction_history' ORDER BY name;";

  auto db = open_all(file, PoolOptions{.readers = 1});
  EXPECT_EQ(shell(file, kIndexes), "idx_txh_network_slot\nidx_txh_unassigned\nsqlite_autoindex_transaction_history_1\n");
  EXPECT_EQ(shell(file, kRows), rows_before);
  const std::string schema = shell(file, ".schema");
  ASSERT_TRUE(run_all_migrations(db.pool()));
  EXPECT_EQ(shell(file, ".schema"), schema);

  // Every statement of the history, each run once.
  TransactionDb history(db.pool());
  ASSERT_TRUE(history.newest("addr0", "devnet"));
  ASSERT_TRUE(history.get_by_address("addr0", "devnet", 50, 10));
  auto gaps = history.gaps("addr0", "devnet");
  ASSERT_TRUE(gaps);
  ASSERT_EQ(gaps->size(), 1u);
  ASSERT_TRUE(history.rows_through("addr0", "devnet", gaps->front().newer));
  TransactionRow row;
  row.signature = "new";
  row.slot = 5000;
  row.direction = "Received";
  ASSERT_TRUE(history.store_read(
      "addr0", "devnet",
      HistoryRead{.rows = {row}, .filled = "sig2400", .left = HistoryGap{HistoryMark{"new", 5000}, HistoryMark{"sig2994", 2994}}}));
  auto unassigned = history.unassigned_addresses();
  ASSERT_TRUE(unassigned);
  EXPECT_EQ(unassigned->size(), 2u);
  ASSERT_TRUE(history.assign_network("addr1", "devnet"));

  // Their plans, on the reader and on the writer.
  int checked = 0;
  auto each_statement = [&](Connection& c) {
    for (const auto& sql : c.statement_texts()) {
      if (sql.starts_with("EXPLAIN")) continue;
      if (sql.find("transaction_history") == std::string::npos && sql.find("history_gaps") == std::string::npos) continue;
      // The schema steps' own look at the table.
      if (sql.starts_with("PRAGMA") || sql.find("pragma_table_info") != std::string::npos) continue;
      const std::string plan = plan_of(c, sql);
      SCOPED_TRACE(sql + "\n" + plan);
      ++checked;
      for (std::size_t at = 0, end; at < plan.size(); at = end + 1) {
        end = plan.find('\n', at);
        const std::string line = plan.substr(at, end - at);
        if (line.find("transaction_history") == std::string::npos && line.find("history_gaps") == std::string::npos)
          continue;
        EXPECT_NE(line.find(" USING "), std::string::npos) << "a lookup without an index: " << line;
        EXPECT_EQ(line.find("idx_txh_address"), std::string::npos) << line;
      }
      if (sql.find("FROM transaction_history") != std::string::npos) EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);
    }
  };
  {
    auto reader = db.pool().acquire_reader();
    ASSERT_TRUE(reader);
    each_statement(reader->conn());
  }
  {
    auto writer = db.pool().acquire();
    ASSERT_TRUE(writer);
    each_statement(writer->conn());
  }
  // The reader's newest row, page, gaps and rows through a gap; the writer's
  // rows and gaps stored, a gap filled, the oldest row without a network,
  // the rows given one and those dropped, and the addresses without one.
  EXPECT_GE(checked, 9);
}

// Reads run on reader connections: they neither wait for an open write
// transaction nor see it before it commits, and two reads run at once. A
// reader refuses to write.
TEST(Access, ReadsDoNotQueueBehindTheWriterOrEachOther) {
  TempDir dir;
  const auto file = dir / "zazu.db";
  auto db = open_all(file, PoolOptions{.acquire_timeout = 1000ms, .readers = 2});
  EXPECT_EQ(shell(file, "PRAGMA journal_mode;"), "wal\n");
  auto sync = db.pool().with([](Connection& c) -> std::expected<int, DbError> {
    auto st = c.prepare("PRAGMA synchronous");
    if (!st) return std::unexpected(st.error());
    (void)st->step();
    return sqlite3_column_int(st->raw(), 0);
  });
  ASSERT_TRUE(sync);
  EXPECT_EQ(*sync, 1);  // NORMAL

  ASSERT_TRUE(db.insert_request("r1", "wallet_send", "first"));
  auto tx = Transaction::begin_immediate(db.pool());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->conn().execute_batch(
      "INSERT INTO requests (id, action, description, status, received_at) "
      "VALUES ('r2', 'wallet_send', 'second', 'pending', '2030-01-01T00:00:00+00:00')"));
  // The writer is held here: a read that needed it would time out.
  const auto t0 = std::chrono::steady_clock::now();
  auto during = db.list_requests();
  ASSERT_TRUE(during) << during.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // not the writer's 5 s wait
  ASSERT_EQ(during->items.size(), 1u);
  EXPECT_EQ(during->items[0].id, "r1");

  auto a = db.pool().acquire_reader();
  auto b = db.pool().acquire_reader();
  ASSERT_TRUE(a && b);
  EXPECT_NE(&a->conn(), &b->conn());
  EXPECT_EQ(db.pool().open_readers(), 2u);
  auto refused = a->conn().execute_batch("DELETE FROM requests");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("readonly"), std::string::npos) << refused.error().text();

  // With both readers taken, a third read waits for one of them.
  std::atomic<bool> done{false};
  std::jthread third([&] {
    auto rows = db.list_requests();
    EXPECT_TRUE(rows);
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  { auto release = std::move(*a); }
  third.join();
  EXPECT_TRUE(done);

  ASSERT_TRUE(tx->commit());
  auto after = db.list_requests();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->items.size(), 2u);
}

// Routine rows (a pending request) are appended to the log without a sync; a
// decision, a key's charge and its revocation sync the log before they
// return, and the writer goes back to routine commits afterwards.
TEST(Access, DecisionsAndChargesAreSyncedRoutineRowsAreNot) {
  CountingVfs vfs;
  TempDir dir;
  auto db = open_all(dir / "zazu.db");
  SlkDb keys(db.pool());
  namespace core = zazu_core::slk;
  core::Slk k;
  k.id = "aaaaaaaa-0000-4000-8000-000000000001";
  k.token = "slk_sync";
  k.name = "k";
  k.wallet_ids = {"11111111-1111-4111-8111-111111111111"};
  k.permissions.can_send = true;
  k.constraints.total_amount = "2";
  k.amount_used = "0";
  k.valid_from = zazu_base::utc_now();
  k.valid_until = {k.valid_from.seconds + 3600, 0};
  k.created_at = k.valid_from;
  ASSERT_TRUE(keys.insert_slk_with_scope(k, SlkScope{}));

  EXPECT_EQ(vfs.syncs_during([&] { ASSERT_TRUE(db.insert_request("r1", "wallet_send", "d")); }), 0);
  EXPECT_EQ(vfs.syncs_during([&] { ASSERT_TRUE(db.insert_request("r2", "wallet_send", "d")); }), 0);
  EXPECT_GE(vfs.syncs_during([&] { ASSERT_TRUE(db.update_status("r1", RequestStatus::Approved)); }), 1);
  EXPECT_EQ(vfs.syncs_during([&] { ASSERT_TRUE(db.insert_request("r3", "wallet_send", "d")); }), 0);

  core::KeyUse use{"wallet_send", core::Permission::Send, k.wallet_ids[0],
                   core::Movement{std::nullopt, core::parse_amount("1"), "1"}, std::string("Recipient"), {},
                   std::nullopt, std::nullopt};
  core::SlkUsage usage;
  usage.id = "bbbbbbbb-0000-4000-8000-000000000001";
  usage.slk_id = k.id;
  usage.timestamp = zazu_base::utc_now();
  usage.operation = "wallet_send";
  usage.wallet_id = k.wallet_ids[0];
  usage.network = "devnet";
  usage.amount = "1";
  usage.success = true;
  EXPECT_GE(vfs.syncs_during([&] {
    auto charged = keys.check_and_charge(k.id, use, usage, zazu_base::utc_now());
    ASSERT_TRUE(charged) << charged.error().text();
    EXPECT_FALSE(*charged);
  }), 1);
  EXPECT_EQ(vfs.syncs_during([&] { ASSERT_TRUE(db.delete_request("r3")); }), 0);
  EXPECT_GE(vfs.syncs_during([&] { ASSERT_TRUE(keys.revoke_slk(k.id, "2030-01-01T00:00:00+00:00")); }), 1);
  EXPECT_EQ(vfs.syncs_during([&] { ASSERT_TRUE(db.insert_request("r4", "wallet_send", "d")); }), 0);
  EXPECT_EQ(shell(dir / "zazu.db", "SELECT amount_used, revoked FROM slks; SELECT count(*) FROM requests;"),
            "1|1\n3\n");
}
