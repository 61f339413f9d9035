// A stored wallet reaches the daemon's answer member by member, each under
// its own name: members of one type (the three optional texts, the two
// durations) keep their own values from the row to the answer.
#include <gtest/gtest.h>

#include <string>

#include "db/wallet.hpp"
#include "in_process_daemon.hpp"

namespace {

using zazu_daemon_test::InProcessDaemon;
using zazu_daemon_test::json;

TEST(WalletAnswer, EveryStoredMemberIsAnsweredUnderItsOwnName) {
  InProcessDaemon d;
  zazu_wallet::Wallet w;
  w.id = "6f1c1e7e-8f7a-4c52-9d7e-0a1b2c3d4e5f";
  w.name = "distinct name";
  w.network = zazu_wallet::Network::Solana;
  w.public_address = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  w.private_key_hash = std::string(64, 'c');
  w.created_at = *zazu_base::parse_rfc3339("2026-02-03T04:05:06Z");
  w.balance = 7;
  w.protection_level = zazu_wallet::ProtectionLevel::KeyFile;
  w.unlock_timeout_secs = 301;
  w.custom_cluster = "devnet";
  w.custom_rpc_url = "http://127.0.0.1:9/rpc";
  w.auto_refresh_secs = 47;
  w.key_file_path = "/keys/distinct.json";
  w.pinned = true;
  {
    auto db = zazu_db::RequestDb::open(d.dir / "zazu.db");
    ASSERT_TRUE(db) << db.error().text();
    auto stored = zazu_db::WalletDb(db->pool()).insert_wallet_if_name_free(w, {w.id, {1}, {2}, {3}});
    ASSERT_TRUE(stored) << stored.error().text();
    ASSERT_EQ(*stored, std::nullopt);
  }
  json answered;
  for (const auto& a : d.ok("WalletList"))
    if (a["id"] == w.id) answered = a;
  ASSERT_FALSE(answered.is_null());
  EXPECT_EQ(answered["name"], "distinct name");
  EXPECT_EQ(answered["network"], "solana");
  EXPECT_EQ(answered["address"], "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU");
  EXPECT_FALSE(answered.contains("private_key_hash"));
  EXPECT_EQ(answered["created_at"], "2026-02-03T04:05:06+00:00");
  EXPECT_EQ(answered["protection_level"], "keyfile");
  EXPECT_EQ(answered["unlock_timeout_secs"], 301);
  EXPECT_EQ(answered["custom_cluster"], "devnet");
  EXPECT_EQ(answered["custom_rpc_url"], "http://127.0.0.1:9/rpc");
  EXPECT_EQ(answered["auto_refresh_secs"], 47);
  EXPECT_EQ(answered["key_file_path"], "/keys/distinct.json");
  EXPECT_EQ(answered["pinned"], true);
  // The endpoint the answer resolves is the wallet's own.
  EXPECT_EQ(answered["rpc_url"], "http://127.0.0.1:9/rpc") << answered.dump();
}

}  // namespace
