// Storage handles against the bare SQLite prepared statement doing the same
// work, on one file holding 10,000 keys, 10,000 requests, 5,000 wallets, a
// history of 1,000 rows for one wallet and of 100,000 rows for another.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "base/time.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "db/slk.hpp"
#include "db/wallet.hpp"

namespace {

// Times storage operations on a temporary SQLite file, most of them as a pair: one benchmark goes
// through the storage handles and their pool, the other steps a bare prepared statement on a
// second connection to the same file. All of them share one fixture, which creates, migrates and
// fills the database the first time it is asked for. Each benchmark fetches the fixture and builds
// its handle or statement before the timed loop, so that setup stays out of the figures. The
// request benchmarks leave their new rows behind, so the shared file grows as they run.
constexpr int kKeys = 10'000;
constexpr int kRequests = 10'000;
constexpr int kHistory = 1'000;
constexpr const char* kAddress = "WalletAddress1111111111111111111111111111111";
constexpr int kWallets = 5'000;
constexpr int kLongHistory = 100'000;
constexpr const char* kLongAddress = "WalletAddress2222222222222222222222222222222";

// The id of wallet `i`: a version-4 UUID text.
std::string wallet_id(int i) {
  // The text is 36 characters, so 40 bytes hold it and the terminating zero.
  char out[40];
  // The unsigned product wraps modulo 2^32. Because the multiplier is odd, different `i` give
  // different first groups, so an 8-character prefix belongs to one wallet: 0 gives 00000000, 1
  // gives 9e3779b1, 2 gives 3c6ef362. The last group is `i` itself in hex.
  std::snprintf(out, sizeof out, "%08x-0000-4000-8000-%012x", i * 2654435761u, i);
  return out;
}

// Owns the temporary directory, the database in it and both connections to that database. The
// loops read its rows by recomputing the same names, ids and signatures that `fill` wrote, so a
// change to those patterns must be made on both sides.
struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  // Optional because it can be opened only once the path is known, and because the destructor has
  // to close it before the directory is deleted.
  std::optional<zazu_db::RequestDb> db;
  // The key tokens in insertion order. They are random, so this list is the only way the lookups
  // know what to ask for.
  std::vector<std::string> tokens;
  sqlite3* raw = nullptr;  // a second connection for the bare statements

  Fixture() {
    // `mkdtemp` replaces the trailing X characters in place, so it needs a writable string and not
    // a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zazu-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir / "zazu.db";
    db.emplace(*zazu_db::RequestDb::open(file));
    (void)zazu_db::run_all_migrations(db->pool());
    // The migrations create the tables these inserts need, so they run first. `fill` commits
    // before the second connection opens, which therefore finds the rows in place.
    fill();
    // Without the create flag this opens only a file that already exists. NOMUTEX removes SQLite's
    // lock around the connection, so `raw` must not be used by two threads at once.
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // If the pool holds a lock, a statement here waits up to five seconds instead of returning
    // SQLITE_BUSY at once.
    sqlite3_busy_timeout(raw, 5000);
    // SQLite keeps this setting per connection, so whatever the pool does with its own does not
    // carry over to this one.
    sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  }
  // Both connections go before the files do; deleting first would remove a database that is still
  // open.
  ~Fixture() {
    sqlite3_close_v2(raw);
    db.reset();
    std::filesystem::remove_all(dir);
  }

  // Writes about 126,000 rows in one transaction. With a commit for each insert, SQLite would have
  // to sync the file each time and the setup would take far longer.
  void fill() {
    auto tx = zazu_db::Transaction::begin(db->pool());
    auto& c = tx->conn();
    // Formatted once, so the keys and requests written here carry the same time.
    const std::string now = zazu_base::format_rfc3339_offset(zazu_base::utc_now());
    const char* key_sql =
        "INSERT INTO slks (id, token, name, wallet_ids, can_balance, can_send, allowed_tokens, whitelist, "
        "token_constraints, max_amount_per_tx, total_amount, valid_from, valid_until, created_at, can_swap, "
        "max_slippage_bps) VALUES (?, ?, ?, ?, 1, 1, ?, ?, ?, '0.5', '10', ?, ?, ?, 1, 50)";
    for (int i = 0; i < kKeys; ++i) {
      std::string token = "slk_" + zazu_base::uuid_v4();
      tokens.push_back(token);
      // The ten binds follow the ten placeholders from left to right. Values written into the SQL
      // text, such as '0.5' and '10', take no bind, so turning one into a placeholder shifts the
      // binds after it.
      auto st = c.prepare(key_sql);
      st->bind(zazu_base::uuid_v4())
          .bind(token)
          .bind("key " + std::to_string(i))
          .bind("[\"" + zazu_base::uuid_v4() + "\"]")
          .bind("[\"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v\"]")
          .bind("[\"Recipient111111111111111111111111111111111\"]")
          .bind("{\"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v\":{\"max_amount_per_tx\":\"100\","
                "\"total_budget\":\"1000\",\"amount_used\":\"0\",\"recipient_whitelist\":[]}}")
          .bind(now)
          .bind("2099-01-01T00:00:00+00:00")
          .bind(now);
      (void)st->run();
    }
    const char* request_sql =
        "INSERT INTO requests (id, action, description, status, received_at) VALUES (?, 'wallet_send', "
        "'Send 0.1 SOL to Recipient', 'approved', ?)";
    // These rows are never looked up; they make the request benchmarks insert into and update a
    // table that is already populated.
    for (int i = 0; i < kRequests; ++i) {
      auto st = c.prepare(request_sql);
      st->bind(zazu_base::uuid_v4()).bind(now);
      (void)st->run();
    }
    {
      // Both histories use this text. Only the signature, the address and the slot differ between
      // rows.
      const char* sql =
          "INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, success, direction, amount, "
          "counterparty, fetched_at) VALUES (?, ?, ?, 1700000000, 1, 'sent', 1000000, 'Counterparty1111', 1700000000)";
      for (int i = 0; i < kHistory; ++i) {
        auto st = c.prepare(sql);
        // Slots rise with `i`, from 100,000 to 100,999, so the newest row of this wallet is also
        // the last one inserted.
        st->bind("sig" + std::to_string(i) + std::string(80, 'x')).bind(kAddress).bind(std::int64_t{100'000 + i});
        (void)st->run();
      }
      // Slots out of order, as fetched pages interleave.
      for (int i = 0; i < kLongHistory; ++i) {
        auto st = c.prepare(sql);
        // The slot climbs by 7919 and wraps at 1,000,003: `i` = 126 gives 997,794 and `i` = 127
        // gives 5,710. The two numbers share no factor and `i` stays below the modulus, so no slot
        // repeats and the descending order has no ties.
        st->bind("long" + std::to_string(i) + std::string(80, 'x'))
            .bind(kLongAddress)
            .bind(std::int64_t{(i * 7919LL) % 1'000'003});
        (void)st->run();
      }
    }
    {
      const char* sql =
          "INSERT INTO wallets (id, name, network, public_address, private_key_hash, created_at) "
          "VALUES (?, ?, 'solana', ?, 'hash', ?)";
      for (int i = 0; i < kWallets; ++i) {
        char created[64];
        // Spreads the wallets one second apart and puts `i` in the fraction as well, so creation
        // times are distinct and sort in insertion order. For example, 4,999 becomes
        // 01:23:19.004999.
        std::snprintf(created, sizeof created, "2025-01-01T%02d:%02d:%02d.%06d+00:00", i / 3600 % 24, i / 60 % 60,
                      i % 60, i);
        auto st = c.prepare(sql);
        st->bind(wallet_id(i)).bind("wallet " + std::to_string(i)).bind("Address" + std::to_string(i)).bind(created);
        (void)st->run();
      }
    }
    (void)tx->commit();
  }
};

Fixture& fx() {
  // Built on the first call, by whichever benchmark runs first, and destroyed at normal program
  // exit, which is when the temporary directory is removed.
  static Fixture f;
  return f;
}

// ---------------------------------------------------------------- key lookup by token

void BM_SlkByToken_Handle(benchmark::State& state) {
  auto& f = fx();
  zazu_db::SlkDb slks(f.db->pool());
  std::size_t i = 0;
  for (auto _ : state) {
    // Walks the tokens in order and starts again after the last, so a long run touches all 10,000
    // keys and not one cached row.
    auto k = slks.get_slk_by_token(f.tokens[i++ % f.tokens.size()]);
    // The result is tested twice: once for the call itself and once for whether it holds a key.
    if (!k || !*k) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(k);
  }
}

void BM_SlkByToken_Bare(benchmark::State& state) {
  auto& f = fx();
  // Prepared once and reused by each pass, so the loop pays for bind, step, copy and reset but not
  // for parsing the SQL.
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(f.raw,
                     "SELECT id, token, name, wallet_ids, can_balance, can_receive, can_send, can_sign, "
                     "can_send_tokens, allowed_tokens, denied_tokens, max_amount_per_tx, total_amount, amount_used, "
                     "whitelist, token_constraints, valid_from, valid_until, fallback_to_approval, revoked, "
                     "revoked_at, created_at, can_swap, max_slippage_bps FROM slks WHERE token = ?",
                     -1, &st, nullptr);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& token = f.tokens[i++ % f.tokens.size()];
    // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds here because the
    // token lives in the fixture, whose list no longer changes after `fill`.
    sqlite3_bind_text(st, 1, token.data(), static_cast<int>(token.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("lookup failed");
    // Copy every column out, as a caller must before the statement is reset.
    std::string texts[24];
    std::int64_t ints[24];
    // 24 is the number of columns in the SELECT; it must change together with the list and the two
    // arrays.
    for (int c = 0; c < 24; ++c) {
      // The type is read before any conversion. Integers go to one array; other values are taken
      // as text, and a NULL gives a null pointer, which leaves its string empty.
      if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
        ints[c] = sqlite3_column_int64(st, c);
      } else if (const auto* p = sqlite3_column_text(st, c)) {
        texts[c].assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      }
    }
    benchmark::DoNotOptimize(texts);
    benchmark::DoNotOptimize(ints);
    // Ends the read and makes the statement ready for new binds; binding to a statement that is
    // still on a row fails with SQLITE_MISUSE.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// ---------------------------------------------------------------- insert and decide a request

void BM_RequestInsertDecide_Handle(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) {
    // A fresh id for each pass means each insert adds a row and each update has exactly that row
    // to change.
    const std::string id = zazu_base::uuid_v4();
    if (!f.db->insert_request(id, "wallet_send", "Send 0.1 SOL to Recipient")) state.SkipWithError("insert");
    if (!f.db->update_status(id, zazu_wallet::RequestStatus::Approved)) state.SkipWithError("update");
  }
}

void BM_RequestInsertDecide_Bare(benchmark::State& state) {
  auto& f = fx();
  // No explicit transaction is opened on `raw`, so each of the two statements commits by itself
  // and one pass costs two commits.
  sqlite3_stmt *ins = nullptr, *upd = nullptr;
  sqlite3_prepare_v2(f.raw,
                     "INSERT INTO requests (id, action, description, status, received_at) VALUES (?, ?, ?, "
                     "'pending', ?) ON CONFLICT(id) DO NOTHING",
                     -1, &ins, nullptr);
  sqlite3_prepare_v2(f.raw, "UPDATE requests SET status = ?, decided_at = ? WHERE id = ?", -1, &upd, nullptr);
  for (auto _ : state) {
    const std::string id = zazu_base::uuid_v4();
    const std::string received = zazu_base::format_rfc3339_offset(zazu_base::utc_now());
    sqlite3_bind_text(ins, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, "wallet_send", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, "Send 0.1 SOL to Recipient", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, received.data(), static_cast<int>(received.size()), SQLITE_STATIC);
    // A conflicting id would also end in SQLITE_DONE, because of DO NOTHING. The new random id is
    // what makes this a real insert.
    if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError("insert");
    sqlite3_reset(ins);
    // The clock is read and formatted a second time, so that the decision carries its own time,
    // and this cost belongs to the pass.
    const std::string decided = zazu_base::format_rfc3339_offset(zazu_base::utc_now());
    sqlite3_bind_text(upd, 1, "approved", -1, SQLITE_STATIC);
    sqlite3_bind_text(upd, 2, decided.data(), static_cast<int>(decided.size()), SQLITE_STATIC);
    sqlite3_bind_text(upd, 3, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    if (sqlite3_step(upd) != SQLITE_DONE) state.SkipWithError("update");
    sqlite3_reset(upd);
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(upd);
}

// ---------------------------------------------------------------- 100 history rows

void BM_History100_Handle(benchmark::State& state) {
  auto& f = fx();
  zazu_db::TransactionDb tx(f.db->pool());
  for (auto _ : state) {
    auto rows = tx.get_by_address(kAddress, "", 100, 0);
    if (!rows || rows->size() != 100) state.SkipWithError("history");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_History100_Bare(benchmark::State& state) {
  auto& f = fx();
  sqlite3_stmt* st = nullptr;
  // With slots up to 100,999, the first 100 rows in descending order are those from 100,999 down
  // to 100,900.
  sqlite3_prepare_v2(f.raw,
                     "SELECT signature, wallet_address, slot, timestamp, success, direction, amount, counterparty, "
                     "token_mint, token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, "
                     "output_amount, swap_platform, price_impact FROM transaction_history WHERE wallet_address = ? "
                     "ORDER BY slot DESC LIMIT ? OFFSET ?",
                     -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, kAddress, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, 100);
    sqlite3_bind_int64(st, 3, 0);
    std::vector<zazu_db::TransactionRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // For columns that are never NULL in these rows (0, 1 and 5). A string cannot be built from
      // the null pointer that a NULL column gives, so other text columns go through `opt_text`.
      auto text = [&](int c) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      };
      auto opt_text = [&](int c) -> std::optional<std::string> {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) return std::nullopt;
        return text(c);
      };
      auto opt_int = [&](int c) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(st, c);
      };
      // The row is filled by position: the values must follow both the SELECT list, columns 0 to
      // 17, and the member order of the row type.
      rows.push_back({text(0), text(1), sqlite3_column_int64(st, 2), opt_int(3), sqlite3_column_int64(st, 4) != 0,
                      text(5), opt_int(6), opt_text(7), opt_text(8), opt_text(9), opt_text(10),
                      sqlite3_column_int64(st, 11), opt_text(12), opt_text(13), opt_int(14), opt_int(15),
                      opt_text(16), opt_text(17)});
    }
    if (rows.size() != 100) state.SkipWithError("history");
    benchmark::DoNotOptimize(rows);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// ---------------------------------------------------------------- a page of a 100,000-row history

void BM_HistoryPageOf100k_Handle(benchmark::State& state) {
  auto& f = fx();
  zazu_db::TransactionDb tx(f.db->pool());
  for (auto _ : state) {
    // Skips 40 rows and takes 20, the third page of that size.
    auto rows = tx.get_by_address(kLongAddress, "", 20, 40);
    if (!rows || rows->size() != 20) state.SkipWithError("history");
    benchmark::DoNotOptimize(rows);
  }
}

// The floor: the key lookup of 20 rows by their signatures (no sort, no
// order to find), read the same way.
void BM_HistoryPageOf100k_Bare(benchmark::State& state) {
  auto& f = fx();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(f.raw,
                     "SELECT signature, wallet_address, slot, timestamp, success, direction, amount, counterparty, "
                     "token_mint, token_symbol, memo, fetched_at, input_mint, output_mint, input_amount, "
                     "output_amount, swap_platform, price_impact FROM transaction_history WHERE signature = ?",
                     -1, &st, nullptr);
  std::vector<std::string> sigs;
  // Rebuilds signatures exactly as `fill` wrote them. The rows picked are 0, 101, 202 and so on to
  // 1,919, all inside the long history.
  for (int i = 0; i < 20; ++i) sigs.push_back("long" + std::to_string(i * 101) + std::string(80, 'x'));
  for (auto _ : state) {
    std::vector<std::string> got;
    for (const auto& s : sigs) {
      sqlite3_bind_text(st, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      // Fields of all 20 rows go into one flat list and NULL columns are left out, so a position
      // in `got` does not tell the column.
      if (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < 18; ++c)
          if (const auto* p = sqlite3_column_text(st, c)) got.emplace_back(reinterpret_cast<const char*>(p));
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(got);
  }
  sqlite3_finalize(st);
}

// ---------------------------------------------------------------- one wallet of 5,000

void BM_WalletById_Handle(benchmark::State& state) {
  auto& f = fx();
  zazu_db::WalletDb wallets(f.db->pool());
  int i = 0;
  for (auto _ : state) {
    auto w = wallets.wallet_by_id(wallet_id(i++ % kWallets));
    if (!w || w->items.size() != 1) state.SkipWithError("by id");
    benchmark::DoNotOptimize(w);
  }
}

// A reference as an agent gives it: a name, an 8-character id prefix, a whole id.
void BM_WalletByReference_Handle(benchmark::State& state) {
  auto& f = fx();
  zazu_db::WalletDb wallets(f.db->pool());
  int i = 0;
  for (auto _ : state) {
    const int n = i++ % kWallets;
    // The benchmark argument picks the form. For `n` = 1 they are "wallet 1", "9e3779b1" and the
    // whole id. Building the text is part of the timed work.
    const std::string ref = state.range(0) == 0   ? "wallet " + std::to_string(n)
                            : state.range(0) == 1 ? wallet_id(n).substr(0, 8)
                                                  : wallet_id(n);
    auto w = wallets.wallets_matching(ref);
    // At least one match is enough here, while the lookup by id insists on exactly one.
    if (!w || w->items.empty()) state.SkipWithError("by reference");
    benchmark::DoNotOptimize(w);
  }
}

// The floor: the key lookup of one wallet row, every column copied out.
void BM_WalletById_Bare(benchmark::State& state) {
  auto& f = fx();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(f.raw,
                     "SELECT id, name, network, public_address, private_key_hash, created_at, balance, "
                     "protection_level, unlock_timeout_secs, custom_cluster, custom_rpc_url, auto_refresh_secs, "
                     "key_file_path, pinned FROM wallets WHERE id = ?",
                     -1, &st, nullptr);
  int i = 0;
  for (auto _ : state) {
    // Must stay alive until the statement has been stepped, since it is bound without a copy.
    const std::string id = wallet_id(i++ % kWallets);
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("by id");
    std::string texts[14];
    // Reads all 14 selected columns as text, so SQLite also converts the integer ones. NULL
    // columns leave their string empty.
    for (int c = 0; c < 14; ++c)
      if (const auto* p = sqlite3_column_text(st, c)) texts[c] = reinterpret_cast<const char*>(p);
    benchmark::DoNotOptimize(texts);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

}  // namespace

BENCHMARK(BM_HistoryPageOf100k_Handle);
BENCHMARK(BM_HistoryPageOf100k_Bare);
BENCHMARK(BM_WalletById_Handle);
// One run for each form of reference: 0 for the name, 1 for the prefix, 2 for the whole id.
BENCHMARK(BM_WalletByReference_Handle)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_WalletById_Bare);
BENCHMARK(BM_SlkByToken_Handle);
BENCHMARK(BM_SlkByToken_Bare);
// The count is fixed so that this benchmark and its bare partner add the same number of rows,
// instead of the library choosing a count from their speed.
BENCHMARK(BM_RequestInsertDecide_Handle)->Iterations(200);
BENCHMARK(BM_RequestInsertDecide_Bare)->Iterations(200);
BENCHMARK(BM_History100_Handle);
BENCHMARK(BM_History100_Bare);
