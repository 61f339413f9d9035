// The records kept from the daemon's typed list answers: an element whose
// times do not read is left out and reported, the others are kept.
#include <gtest/gtest.h>

#include "base/time.hpp"
#include "tui/handlers/records.hpp"

namespace zazu_tui::handlers {
namespace {

namespace proto = zazu_proto;

// The status is already an enum here, but the times are still text, so they can fail when the
// record is made.
proto::RequestResponse request(std::string id, zazu_wallet::RequestStatus status) {
  proto::RequestResponse r;
  r.id = std::move(id);
  r.action = "wallet_send";
  r.description = "Send 1 SOL";
  r.status = {status};
  r.received_at = "2026-01-02T03:04:05+00:00";
  return r;
}

TEST(Records, Requests) {
  std::vector<proto::RequestResponse> answer = {request("a", zazu_wallet::RequestStatus::Pending),
                                                request("b", zazu_wallet::RequestStatus::Approved),
                                                request("c", zazu_wallet::RequestStatus::Denied)};
  // An hour ahead of UTC, so this is the instant 03:04:05Z that the check on decided_at expects.
  answer[2].decided_at = "2026-01-02T04:04:05+01:00";
  answer[2].tx_signature = "sig";
  answer[2].outcome = "expired";
  answer[2].outcome_reason = "nobody decided";
  auto bad_time = request("d", zazu_wallet::RequestStatus::Approved);
  bad_time.decided_at = "yesterday";
  auto bad_outcome = request("e", zazu_wallet::RequestStatus::Approved);
  // The outcome also arrives as text, and a word outside the known set costs the element just as a
  // bad time does.
  bad_outcome.outcome = "maybe";
  answer.push_back(bad_time);
  answer.push_back(bad_outcome);
  const auto r = requests_of(answer);
  // ASSERT stops the test here on a wrong count, so the indexing below can't run past the end.
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].status, zazu_wallet::RequestStatus::Pending);
  EXPECT_EQ(r.items[1].status, zazu_wallet::RequestStatus::Approved);
  EXPECT_EQ(r.items[2].status, zazu_wallet::RequestStatus::Denied);
  // The input ended in +00:00 and this one ends in Z; both must give the same instant.
  EXPECT_EQ(r.items[0].received_at, *zazu_base::parse_rfc3339("2026-01-02T03:04:05Z"));
  EXPECT_EQ(r.items[2].decided_at, zazu_base::parse_rfc3339("2026-01-02T03:04:05Z").value());
  EXPECT_EQ(r.items[2].tx_signature, "sig");
  EXPECT_EQ(r.items[2].outcome, zazu_db::RequestOutcome::Expired);
  EXPECT_EQ(r.items[2].outcome_reason, "nobody decided");
  ASSERT_EQ(r.problems.size(), 2u);
  // Only the start is compared, up to the field's name, because the rest is the detail of the time
  // error. The outcome message below is compared whole, since it ends in the refused word itself.
  EXPECT_EQ(r.problems[0].rfind("element 3: invalid decided_at: ", 0), 0u) << r.problems[0];
  EXPECT_EQ(r.problems[1], "element 4: invalid outcome: maybe");
  EXPECT_TRUE(requests_of({}).items.empty());
}

TEST(Records, KeysWalletsTokensContacts) {
  proto::SlkResponse key;
  key.id = "6f1c1e7e-8f7a-4c52-9d7e-0a1b2c3d4e5f";
  key.token = "slk_abc";
  key.name = "bot";
  key.permissions.can_balance = true;
  key.permissions.allowed_tokens = {"M"};
  key.constraints.total_amount = "1";
  // The limits for a token are stored under its mint, and the checks below look them up again by
  // the same "M".
  key.constraints.token_constraints["M"] = {.max_amount_per_tx = "5", .amount_used = "2", .recipient_whitelist = {"addr"}};
  key.amount_used = "0.5";
  key.valid_from = "2026-01-01T00:00:00Z";
  key.valid_until = "2036-01-01T00:00:00+00:00";
  key.created_at = "2026-01-01T00:00:00Z";
  // Set without a revoked_at: the flag is carried over by itself and the time stays empty.
  key.revoked = true;
  // Copied once key is complete, so valid_until is the only difference and the only possible cause
  // of the refusal.
  auto bad = key;
  bad.valid_until = "never";
  const auto keys = keys_of({key, bad});
  ASSERT_EQ(keys.items.size(), 1u);
  const auto& k = keys.items[0];
  EXPECT_EQ(k.id, key.id);
  EXPECT_EQ(k.token, "slk_abc");
  EXPECT_TRUE(k.permissions.can_balance);
  EXPECT_FALSE(k.permissions.can_swap);
  EXPECT_EQ(k.permissions.allowed_tokens, std::vector<std::string>{"M"});
  EXPECT_EQ(k.constraints.total_amount, "1");
  EXPECT_EQ(k.constraints.token_constraints.at("M").amount_used, "2");
  EXPECT_EQ(k.constraints.token_constraints.at("M").recipient_whitelist, std::vector<std::string>{"addr"});
  EXPECT_EQ(k.amount_used, "0.5");
  // The answer wrote this time with +00:00; instants are compared, not texts.
  EXPECT_EQ(k.valid_until, *zazu_base::parse_rfc3339("2036-01-01T00:00:00Z"));
  EXPECT_TRUE(k.revoked);
  // Never set on the answer above, so this checks the default.
  EXPECT_FALSE(k.fallback_to_approval);
  EXPECT_FALSE(k.revoked_at);
  ASSERT_EQ(keys.problems.size(), 1u);
  EXPECT_EQ(keys.problems[0].rfind("element 1: invalid valid_until: ", 0), 0u) << keys.problems[0];

  proto::WalletResponse w;
  w.id = "6f1c1e7e-8f7a-4c52-9d7e-0a1b2c3d4e5f";
  w.name = "Main";
  w.address = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  w.balance = 5;
  w.protection_level = zazu_wallet::ProtectionLevel::KeyFile;
  w.custom_cluster = "devnet";
  w.custom_rpc_url = "http://127.0.0.1:9/rpc";
  w.auto_refresh_secs = 30;
  w.key_file_path = "/k";
  w.pinned = true;
  w.created_at = "2026-01-01T00:00:00Z";
  w.unlock_timeout_secs = 300;
  auto undated = w;
  undated.created_at = "";
  // The refused wallet is put first, so the good one moves from input index 1 to item 0 while the
  // problem still says element 0.
  const auto wallets = wallets_of({undated, w});
  ASSERT_EQ(wallets.items.size(), 1u);
  // Each member under its own name (members of one type among them).
  const auto& wallet = wallets.items[0];
  EXPECT_EQ(wallet.id, "6f1c1e7e-8f7a-4c52-9d7e-0a1b2c3d4e5f");
  EXPECT_EQ(wallet.name, "Main");
  EXPECT_EQ(wallet.public_address, "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU");
  // The answer above sets no such value, so the record's field must stay empty.
  EXPECT_EQ(wallet.private_key_hash, "");
  EXPECT_EQ(wallet.custom_rpc_url, "http://127.0.0.1:9/rpc");
  EXPECT_EQ(wallet.auto_refresh_secs, 30u);
  // No network was set on w, so Solana comes from a default.
  EXPECT_EQ(wallet.network, zazu_wallet::Network::Solana);
  EXPECT_EQ(wallet.protection_level, zazu_wallet::ProtectionLevel::KeyFile);
  EXPECT_EQ(wallet.balance, 5u);
  EXPECT_EQ(wallet.custom_cluster, "devnet");
  EXPECT_EQ(wallet.key_file_path, "/k");
  EXPECT_TRUE(wallet.pinned);
  EXPECT_EQ(wallet.unlock_timeout_secs, 300u);
  EXPECT_EQ(wallet.created_at, *zazu_base::parse_rfc3339("2026-01-01T00:00:00Z"));
  ASSERT_EQ(wallets.problems.size(), 1u);
  EXPECT_EQ(wallets.problems[0].rfind("element 0: invalid created_at: ", 0), 0u) << wallets.problems[0];

  // This conversion returns a plain list with no problems beside it: a balance carries no time
  // that could fail to read. Members are given by position, so the symbol "TK" and the missing
  // name would show up if swapped.
  const auto tokens = tokens_of({{"M", "A", 7, "0.07", 2, std::string("TK"), std::nullopt}});
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0], (zazu_wallet::TokenBalance{"M", "A", 7, "0.07", 2, std::string("TK"), std::nullopt}));

  const auto contacts = contacts_of({{3, "Bob", "addr", "solana", std::nullopt}});
  ASSERT_EQ(contacts.size(), 1u);
  // The answer has five members and the row six; the last one isn't in the answer and must come
  // out as 0.
  EXPECT_EQ(contacts[0], (zazu_db::AddressBookRow{3, "Bob", "addr", "solana", std::nullopt, 0}));
}

}  // namespace
}  // namespace zazu_tui::handlers
