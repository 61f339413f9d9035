// Readers of the daemon's list answers: one bad record is left out and
// reported, the others are kept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tui/handlers/readers.hpp"

namespace zazu_tui::handlers {
namespace {

using nlohmann::json;

// Builds the smallest request element the tests need. It leaves out decided_at and tx_signature,
// so a kept element also shows that both may be missing, and it takes the status as raw text so
// that its spelling can vary.
json request(std::string id, std::string status) {
  return json{{"id", id}, {"action", "wallet_send"}, {"description", "Send 1 SOL"}, {"status", status},
              {"received_at", "2026-01-02T03:04:05+00:00"}};
}

TEST(Readers, Requests) {
  // The capitalised and the lower-case spelling of a status are both read, but the all-capitals
  // one at index 2 is refused.
  json data = json::array({request("a", "Pending"), request("b", "pending"), request("c", "PENDING"),
                           request("d", "Denied")});
  // A null time counts as not decided yet, so this element is kept.
  data[3]["decided_at"] = nullptr;
  data[3]["tx_signature"] = "sig";
  json bad_time = request("e", "approved");
  // A time that is present but unreadable costs the whole element; it isn't quietly turned into an
  // empty decided_at.
  bad_time["decided_at"] = "yesterday";
  data.push_back(bad_time);
  const auto r = read_requests(data);
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].status, zazu_db::RequestStatus::Pending);
  EXPECT_EQ(r.items[1].status, zazu_db::RequestStatus::Pending);
  // Kept elements close up: input indexes 0, 1 and 3 become items 0, 1 and 2.
  EXPECT_EQ(r.items[2].id, "d");
  EXPECT_FALSE(r.items[2].decided_at);
  EXPECT_EQ(r.items[2].tx_signature, "sig");
  ASSERT_EQ(r.problems.size(), 2u);
  // Problems are numbered by position in the input, not in items. rfind with start 0 is a prefix
  // test, which leaves the rest of the message free.
  EXPECT_EQ(r.problems[0].rfind("element 2: ", 0), 0u);
  EXPECT_EQ(r.problems[1].rfind("element 4: ", 0), 0u);
  // Not a list at all.
  EXPECT_TRUE(read_requests(json::object()).items.empty());
  // A null answer gives one problem for the whole list, while an empty array is a valid answer
  // with none.
  EXPECT_EQ(read_requests(nullptr).problems.size(), 1u);
  EXPECT_TRUE(read_requests(json::array()).problems.empty());
}

TEST(Readers, KeysWalletsTokensContacts) {
  // can_swap is left out here and must then read as false.
  const json perms = {{"can_balance", true}, {"can_receive", true}, {"can_send", false}, {"can_sign", false}};
  json key = {{"id", "6f1c1e7e-8f7a-4c52-9d7e-0a1b2c3d4e5f"},
              {"token", "slk_abc"},
              {"name", "bot"},
              {"status", "active"},
              {"wallet_ids", json::array()},
              {"permissions", perms},
              {"constraints", {{"whitelist", json::array()}}},
              {"amount_used", "0"},
              {"valid_from", "2026-01-01T00:00:00Z"},
              {"valid_until", "2036-01-01T00:00:00Z"},
              {"created_at", "2026-01-01T00:00:00Z"},
              {"revoked", false}};
  json no_revoked = key;
  // revoked has no default: a key without it is reported, not taken as still valid.
  no_revoked.erase("revoked");
  json null_tokens = key;
  // allowed_tokens may be missing, as in key, but an explicit null is refused.
  null_tokens["permissions"]["allowed_tokens"] = nullptr;
  const auto keys = read_slks(json::array({key, no_revoked, null_tokens}));
  ASSERT_EQ(keys.items.size(), 1u);
  EXPECT_FALSE(keys.items[0].fallback_to_approval);
  EXPECT_FALSE(keys.items[0].permissions.can_swap);
  EXPECT_EQ(keys.problems.size(), 2u);

  json w = {{"id", "6f1c1e7e-8f7a-4c52-9d7e-0a1b2c3d4e5f"},
            {"name", "Main"},
            {"network", "solana"},
            {"address", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"},
            {"balance", 5},
            {"balance_sol", "0.000000005"},
            {"protection_level", "password"},
            {"custom_cluster", nullptr},
            {"custom_rpc_url", nullptr},
            {"auto_refresh_secs", 30},
            {"key_file_path", nullptr},
            {"pinned", true},
            {"created_at", "2026-01-01T00:00:00Z"},
            {"unlock_timeout_secs", 300}};
  json both = w;
  // The address is accepted under one name at a time; giving both is refused even though the
  // values agree.
  both["public_address"] = w["address"];
  json capital = w;
  // Unlike a request's status, the network's capitalised spelling isn't accepted.
  capital["network"] = "Solana";
  const auto wallets = read_wallets(json::array({capital, w, both}));
  ASSERT_EQ(wallets.items.size(), 1u);
  EXPECT_EQ(wallets.items[0].public_address, "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU");
  EXPECT_TRUE(wallets.items[0].pinned);
  EXPECT_EQ(wallets.problems.size(), 2u);

  json t = {{"mint", "M"}, {"token_account", "A"}, {"amount", 7}, {"balance", "0.07"}, {"decimals", 2},
            {"symbol", nullptr}, {"name", nullptr}};
  json big = t;
  // 256 is one more than eight unsigned bits can hold, so the element must be reported, not kept
  // with a wrapped value.
  big["decimals"] = 256;
  const auto tokens = read_token_balances(json::array({t, big}));
  ASSERT_EQ(tokens.items.size(), 1u) << ::testing::PrintToString(tokens.problems);
  EXPECT_EQ(tokens.items[0].amount_ui, "0.07");
  EXPECT_EQ(tokens.problems.size(), 1u);

  json c = {{"id", 3}, {"name", "Bob"}, {"address", "addr"}, {"network", "solana"}, {"memo", nullptr}};
  json no_name = c;
  no_name.erase("name");
  // The bad element comes first, to show that reading goes on after a failure.
  const auto contacts = read_contacts(json::array({no_name, c}));
  ASSERT_EQ(contacts.items.size(), 1u);
  EXPECT_EQ(contacts.items[0].name, "Bob");
  EXPECT_EQ(contacts.problems.size(), 1u);
}

}  // namespace
}  // namespace zazu_tui::handlers
