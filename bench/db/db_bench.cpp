// Storage handles against the bare SQLite prepared statement doing the same
// work, on one file holding 10,000 keys, 10,000 requests and a history of
// 1,000 rows for one wallet.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "base/time.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "db/slk.hpp"

namespace {

constexpr int kKeys = 10'000;
constexpr int kRequests = 10'000;
constexpr int kHistory = 1'000;
constexpr const char* kAddress = "WalletAddress1111111111111111111111111111111";

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::optional<zazu_db::RequestDb> db;
  std::vector<std::string> tokens;
  sqlite3* raw = nullptr;  // a second connection for the bare statements

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zazu-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir / "zazu.db";
    db.emplace(*zazu_db::RequestDb::open(file));
    (void)zazu_db::run_all_migrations(db->pool());
    fill();
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    sqlite3_close_v2(raw);
    db.reset();
    std::filesystem::remove_all(dir);
  }

  void fill() {
    auto tx = zazu_db::Transaction::begin(db->pool());
    auto& c = tx->conn();
    const std::string now = zazu_base::format_rfc3339_offset(zazu_base::utc_now());
    const char* key_sql =
        "INSERT INTO slks (id, token, name, wallet_ids, can_balance, can_send, allowed_tokens, whitelist, "
        "token_constraints, max_amount_per_tx, total_amount, valid_from, valid_until, created_at, can_swap, "
        "max_slippage_bps) VALUES (?, ?, ?, ?, 1, 1, ?, ?, ?, '0.5', '10', ?, ?, ?, 1, 50)";
    for (int i = 0; i < kKeys; ++i) {
      std::string token = "slk_" + zazu_base::uuid_v4();
      tokens.push_back(token);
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
    for (int i = 0; i < kRequests; ++i) {
      auto st = c.prepare(request_sql);
      st->bind(zazu_base::uuid_v4()).bind(now);
      (void)st->run();
    }
    {
      const char* sql =
          "INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, success, direction, amount, "
          "counterparty, fetched_at) VALUES (?, ?, ?, 1700000000, 1, 'sent', 1000000, 'Counterparty1111', 1700000000)";
      for (int i = 0; i < kHistory; ++i) {
        auto st = c.prepare(sql);
        st->bind("sig" + std::to_string(i) + std::string(80, 'x')).bind(kAddress).bind(std::int64_t{100'000 + i});
        (void)st->run();
      }
    }
    (void)tx->commit();
  }
};

Fixture& fx() {
  static Fixture f;
  return f;
}

// ---------------------------------------------------------------- key lookup by token

void BM_SlkByToken_Handle(benchmark::State& state) {
  auto& f = fx();
  zazu_db::SlkDb slks(f.db->pool());
  std::size_t i = 0;
  for (auto _ : state) {
    auto k = slks.get_slk_by_token(f.tokens[i++ % f.tokens.size()]);
    if (!k || !*k) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(k);
  }
}

void BM_SlkByToken_Bare(benchmark::State& state) {
  auto& f = fx();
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
    sqlite3_bind_text(st, 1, token.data(), static_cast<int>(token.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("lookup failed");
    // Copy every column out, as a caller must before the statement is reset.
    std::string texts[24];
    std::int64_t ints[24];
    for (int c = 0; c < 24; ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
        ints[c] = sqlite3_column_int64(st, c);
      } else if (const auto* p = sqlite3_column_text(st, c)) {
        texts[c].assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      }
    }
    benchmark::DoNotOptimize(texts);
    benchmark::DoNotOptimize(ints);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// ---------------------------------------------------------------- insert and decide a request

void BM_RequestInsertDecide_Handle(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) {
    const std::string id = zazu_base::uuid_v4();
    if (!f.db->insert_request(id, "wallet_send", "Send 0.1 SOL to Recipient")) state.SkipWithError("insert");
    if (!f.db->update_status(id, zazu_db::RequestStatus::Approved)) state.SkipWithError("update");
  }
}

void BM_RequestInsertDecide_Bare(benchmark::State& state) {
  auto& f = fx();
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
    if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError("insert");
    sqlite3_reset(ins);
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
    auto rows = tx.get_by_address(kAddress, 100, 0);
    if (!rows || rows->size() != 100) state.SkipWithError("history");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_History100_Bare(benchmark::State& state) {
  auto& f = fx();
  sqlite3_stmt* st = nullptr;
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

}  // namespace

BENCHMARK(BM_SlkByToken_Handle);
BENCHMARK(BM_SlkByToken_Bare);
BENCHMARK(BM_RequestInsertDecide_Handle)->Iterations(200);
BENCHMARK(BM_RequestInsertDecide_Bare)->Iterations(200);
BENCHMARK(BM_History100_Handle);
BENCHMARK(BM_History100_Bare);
