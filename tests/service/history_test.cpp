// A wallet's history as the service answers it, over a real database file
// and the local Solana runtime, when the database cannot grow (its writer
// held to the pages it has: SQLite's "database or disk is full"): no page is
// answered empty or short while the chain holds it; a page neither store nor
// chain can give is an error that says the disk is full; once there is room
// again every row is stored and listed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../common/temp_dir.hpp"
#include "db/schema.hpp"
#include "http/client.hpp"
#include "peers.hpp"
#include "service/chain.hpp"
#include "service/service.hpp"

namespace {

using json = nlohmann::json;
using zazu_service::ServiceState;

std::vector<std::string> signatures_of(const std::vector<zazu_proto::TransactionEntry>& page, bool& stale) {
  std::vector<std::string> out;
  for (const auto& e : page) {
    const auto& row = std::get<zazu_proto::StoredTransaction>(e);
    if (row.stale) stale = true;
    out.push_back(row.signature);
  }
  return out;
}

// The database's writer may not grow the file beyond `pages` (at least its
// size now: SQLite keeps the larger of the two).
void limit_pages(const zazu_db::TransactionDb& db, std::int64_t pages) {
  auto r = db.pool().with([&](zazu_db::Connection& c) {
    return c.execute_batch(("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
  });
  ASSERT_TRUE(r) << r.error().text();
}

TEST(History, AFullDiskNeverAnswersAPageEmptyOrShort) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::RpcServer rpc;
  zazu_test::TempDir tmp{"zazu-history-test"};
  auto db = zazu_db::RequestDb::open(tmp.path / "zazu.db");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(zazu_db::run_all_migrations(db->pool()).has_value());
  auto s = ServiceState::create(zazu_config::Config{}, std::move(*db), "dev");
  auto w = s.create_wallet("full", "", zazu_wallet::Network::Solana);
  ASSERT_TRUE(w);
  ASSERT_TRUE(s.update_wallet_settings(w->id, std::nullopt, rpc.url(), 0));

  // 51 transactions on the chain, none stored.
  json batch = json::array();
  for (int i = 0; i < 51; ++i)
    batch.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "requestAirdrop"}, {"params", {w->public_address, 1'000'000 + i}}});
  ASSERT_TRUE(zazu_http::post_json(rpc.url(), batch.dump()));
  std::vector<std::string> chain;
  for (const auto& e : rpc.call("getSignaturesForAddress", {w->public_address, {{"limit", 1000}}})) chain.push_back(e["signature"]);
  ASSERT_EQ(chain.size(), 51u);

  const auto records = s.chain_records();
  auto target = s.chain_target(w->id);
  ASSERT_TRUE(target);
  limit_pages(records.history(), 1);
  // Filled to the last free byte: rows of another address, larger ones
  // first, until not even a small one can be stored.
  zazu_db::TransactionRow filler;
  filler.wallet_address = "nobody";
  filler.direction = "Sent";
  int n = 0;
  for (std::size_t size : {4000u, 1000u, 200u, 40u, 1u}) {
    filler.memo = std::string(size, 'x');
    for (;;) {
      filler.signature = "filler" + std::to_string(n++);
      auto stored = records.history().store_read(filler.wallet_address, filler.network, zazu_db::HistoryRead{.rows = {filler}});
      if (stored) continue;
      ASSERT_TRUE(stored.error().disk_full()) << stored.error().text();
      break;
    }
  }

  struct Case {
    std::uint32_t offset;
    std::size_t from, to;  // of the chain's list
  } cases[] = {{0, 0, 20}, {20, 20, 40}, {40, 40, 51}};
  for (const auto& c : cases) {
    auto page = zazu_service::transactions(records, *target, 20, c.offset);
    ASSERT_TRUE(page) << c.offset << ": " << page.error().text;
    bool stale = false;
    EXPECT_EQ(signatures_of(*page, stale), std::vector<std::string>(chain.begin() + c.from, chain.begin() + c.to))
        << "page at " << c.offset;
    EXPECT_FALSE(stale);
  }

  // Neither stored nor read whole from the chain (the chain's list fails
  // once the first read is made): an error that says why.
  rpc.inject_after(1, "getSignaturesForAddress", "close", 10);
  auto failed = zazu_service::transactions(records, *target, 20, 20);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with(
      "Failed to get transactions: the disk is full, so the history read could not be stored ("))
      << failed.error().text;
  EXPECT_NE(failed.error().text.find("The network could not be reached at 127.0.0.1:"), std::string::npos)
      << failed.error().text;
  rpc.call("zazuTest_clearInjections");

  // Room again: every row is stored, and the pages list them from storage.
  limit_pages(records.history(), 1'073'741'823);
  std::vector<std::string> listed;
  for (std::uint32_t offset = 0;; offset += 20) {
    auto page = zazu_service::transactions(records, *target, 20, offset);
    ASSERT_TRUE(page) << page.error().text;
    if (page->empty()) break;
    bool stale = false;
    for (auto& sig : signatures_of(*page, stale)) listed.push_back(sig);
    EXPECT_FALSE(stale);
  }
  EXPECT_EQ(listed, chain);
  auto rows = records.history().get_by_address(w->public_address, target->network, 100, 0);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 51u);
}

}  // namespace
