// Charging short-lived keys: the check and the charge in one transaction,
// settlement and refunds, key creation as one transaction, and the request
// and contact statements the agent side uses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/random.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "db/slk.hpp"
#include "migrated_db.hpp"

using namespace zazu_db;
using zazu_db_test::MigratedDb;
namespace core = zazu_core::slk;
using zazu_db_test::shell;
using zazu_db_test::TempDir;

namespace {

constexpr const char* kKey = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kWallet = "11111111-1111-4111-8111-111111111111";
constexpr const char* kMint = "MintA111111111111111111111111111111111111111";

core::UtcTime now() { return zazu_base::utc_now(); }

// Active for a day; SOL: 1 per transaction, 2 in total; token kMint: 10 per
// transaction, 15 in total.
core::Slk key() {
  core::Slk k;
  k.id = kKey;
  k.token = "slk_charge";
  k.name = "budget";
  k.wallet_ids = {kWallet};
  k.permissions.can_send = true;
  k.permissions.can_send_tokens = true;
  k.constraints.max_amount_per_tx = "1";
  k.constraints.total_amount = "2";
  k.constraints.token_constraints[kMint] = core::TokenConstraints{.max_amount_per_tx = "10", .total_budget = "15", .amount_used = "0"};
  k.amount_used = "0";
  static const core::UtcTime start = now();
  k.valid_from = start;
  k.valid_until = {k.valid_from.seconds + 86400, 0};
  k.created_at = k.valid_from;
  return k;
}

core::Movement sol(const std::string& text) { return {std::nullopt, core::parse_amount(text), text}; }
core::Movement token(const std::string& text) { return {std::string(kMint), core::parse_amount(text), text}; }

core::KeyUse send_use(core::Movement m) {
  const bool is_token = m.mint.has_value();
  return core::KeyUse{is_token ? "wallet_token_send" : "wallet_send",
                      is_token ? core::Permission::SendTokens : core::Permission::Send,
                      std::string(kWallet),
                      std::move(m),
                      std::string("Recipient"),
                      {},
                      std::nullopt,
                      std::nullopt};
}

core::SlkUsage usage_for(const core::KeyUse& use) {
  core::SlkUsage u;
  u.id = zazu_base::uuid_v4();
  u.slk_id = kKey;
  u.timestamp = now();
  u.operation = use.operation;
  u.wallet_id = kWallet;
  u.network = "solana";
  if (use.movement) u.amount = use.movement->amount_text;
  u.recipient = use.recipient;
  return u;
}

// The refusal's code, or "ok"; a storage failure fails the test.
std::string charge(const SlkDb& slks, const core::KeyUse& use, std::string* usage_id = nullptr) {
  auto u = usage_for(use);
  auto r = slks.check_and_charge(kKey, use, u, now());
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  if (!r) return "db error";
  if (*r) return std::string((*r)->code());
  if (usage_id) *usage_id = u.id;
  return "ok";
}

}  // namespace

TEST(SlkCharge, ChargesUntilTheBudgetIsSpentAndRecordsEachUse) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) got.push_back(charge(d.slks, send_use(sol("0.5"))));
  EXPECT_EQ(got, (std::vector<std::string>{"ok", "ok", "ok", "ok", "AMOUNT_EXCEEDS_BUDGET", "AMOUNT_EXCEEDS_BUDGET"}));
  EXPECT_EQ(charge(d.slks, send_use(sol("1.5"))), "AMOUNT_EXCEEDS_PER_TX");
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "2\n");
  EXPECT_EQ(d.sql("SELECT count(*), sum(success), min(amount), min(operation) FROM slk_usage;"),
            "4|0|0.5|wallet_send\n");
  auto history = d.slks.get_usage_history(kKey);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->items.size(), 4u);
}

TEST(SlkCharge, SettlementRecordsTheOutcomeAndRefundsGiveTheAmountBack) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  std::string landed, failed, unknown;
  ASSERT_EQ(charge(d.slks, send_use(sol("0.75")), &landed), "ok");
  ASSERT_EQ(charge(d.slks, send_use(sol("0.5")), &failed), "ok");
  ASSERT_EQ(charge(d.slks, send_use(sol("0.25")), &unknown), "ok");
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "1.5\n");

  ASSERT_TRUE(d.slks.settle_use(kKey, landed, sol("0.75"), {true, "Sig1", std::nullopt, false}));
  ASSERT_TRUE(d.slks.settle_use(kKey, failed, sol("0.5"), {false, std::nullopt, "Send failed: no funds", true}));
  ASSERT_TRUE(d.slks.settle_use(kKey, unknown, sol("0.25"), {false, std::nullopt, "may still land", false}));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "1\n");
  EXPECT_EQ(d.sql("SELECT amount, success, coalesce(tx_id, '-'), coalesce(error, '-') FROM slk_usage ORDER BY amount;"),
            "0.25|0|-|may still land\n0.5|0|-|Send failed: no funds\n0.75|1|Sig1|-\n");
  // What the refund gave back can be spent again; no more.
  EXPECT_EQ(charge(d.slks, send_use(sol("1"))), "ok");
  EXPECT_EQ(charge(d.slks, send_use(sol("0.000000001"))), "AMOUNT_EXCEEDS_BUDGET");
}

// What a transaction costs beyond its amount (fee, rent paid for others) is
// charged to the SOL limits once it is measured: with SOL sent it counts
// against the per-transaction limit, alone against what is left; a key with
// nothing left cannot make the wallet pay a fee, also for a token send. A
// refused cost ends the use and gives its amount back; a refund gives back
// the cost too.
TEST(SlkCharge, FeesAndRentCountAgainstTheSolLimits) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  const auto fee = core::parse_amount("0.000005");
  // A refunded use gives back its amount and its cost.
  std::string refunded;
  ASSERT_EQ(charge(d.slks, send_use(sol("0.25")), &refunded), "ok");
  auto first = d.slks.charge_cost(kKey, refunded, sol("0.25"), fee);
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.250005\n");
  ASSERT_TRUE(d.slks.settle_use(kKey, refunded, sol("0.25"), {false, std::nullopt, "Send failed: no funds", true}, fee));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0\n");

  struct Case {
    core::Movement movement;
    core::Amount cost;
    std::string want;  // the refusal's text, or "ok"
    std::string used;  // SOL used after it
  };
  const std::vector<Case> cases = {
      {sol("0.5"), fee, "ok", "0.500005"},
      {sol("1"), fee, "Requested 1 (with 0.000005 in fees and rent) exceeds per-tx limit of 1", "0.500005"},
      {token("1"), core::parse_amount("0.00203928"), "ok", "0.50204428"},
      {sol("0.99795072"), fee, "ok", "1.5"},
      {sol("0.5"), fee, "Requested 0.5 (with 0.000005 in fees and rent) exceeds remaining budget of 0.500000000 (total: 2)",
       "1.5"},
      {sol("0.499995"), fee, "ok", "2"},
      {sol("0"), fee, "Requested 0 (with 0.000005 in fees and rent) exceeds remaining budget of 0.000000000 (total: 2)", "2"},
      {token("1"), fee, "Requested 0.000005 in fees and rent exceeds remaining budget of 0.000000000 (total: 2)", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movement.amount_text);
    std::string id;
    ASSERT_EQ(charge(d.slks, send_use(c.movement), &id), "ok");
    auto r = d.slks.charge_cost(kKey, id, c.movement, c.cost);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r ? (*r)->message() : "ok", c.want);
    EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), c.used + "\n");
    if (*r) {
      EXPECT_EQ(d.sql("SELECT success || '|' || error FROM slk_usage WHERE id = '" + id + "';"), "0|" + c.want + "\n");
    }
  }
  // The token amounts of the refused uses were given back.
  auto k = d.slks.get_slk_by_token("slk_charge");
  ASSERT_TRUE(k && *k);
  EXPECT_EQ((*k)->constraints.token_constraints.at(kMint).amount_used, "1");
}

TEST(SlkCharge, TokenUsesCountAgainstTheirOwnBudget) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  EXPECT_EQ(charge(d.slks, send_use(token("10"))), "ok");
  EXPECT_EQ(charge(d.slks, send_use(token("10.5"))), "TOKEN_AMOUNT_EXCEEDS_PER_TX");
  EXPECT_EQ(charge(d.slks, send_use(token("5.000000000001"))), "TOKEN_BUDGET_EXCEEDED");
  EXPECT_EQ(charge(d.slks, send_use(token("5"))), "ok");
  auto k = d.slks.get_slk_by_token("slk_charge");
  ASSERT_TRUE(k && *k);
  EXPECT_EQ((*k)->constraints.token_constraints.at(kMint).amount_used, "15");
  EXPECT_EQ((*k)->amount_used, "0");
}

TEST(SlkCharge, AKeyChangedSinceItWasLookedUpIsReadAgain) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  ASSERT_TRUE(d.slks.revoke_slk(kKey, "2025-01-01T00:00:00+00:00"));
  EXPECT_EQ(charge(d.slks, send_use(sol("0.5"))), "TOKEN_REVOKED");
  ASSERT_TRUE(d.slks.delete_slk(kKey));
  EXPECT_EQ(charge(d.slks, send_use(sol("0.5"))), "TOKEN_NOT_FOUND");
  EXPECT_EQ(d.sql("SELECT count(*) FROM slk_usage;"), "0\n");
}

// A key read by its token is kept for the next read, and every change any
// handle sharing the cache makes to it is seen at the next read: a charge,
// a refund, a revocation, the deletion. (A row written past the handles is
// not: only the daemon writes keys.)
TEST(SlkCharge, KeptGrantsFollowEveryChangeOfTheirKey) {
  MigratedDb d;
  const SlkDb reader = d.db.keys();
  const SlkDb writer = d.db.keys();
  ASSERT_TRUE(writer.insert_slk_with_scope(key(), {}));
  const auto grant = [&] {
    auto g = reader.get_grant_by_token("slk_charge");
    EXPECT_TRUE(g) << (g ? "" : g.error().text());
    return g ? *g : std::nullopt;
  };
  ASSERT_TRUE(grant());
  EXPECT_EQ(grant()->key.amount_used, "0");
  // Kept: a row changed past the handles is not read again...
  ASSERT_EQ(d.sql("UPDATE slks SET name = 'renamed by hand';"), "");
  EXPECT_EQ(grant()->key.name, "budget");
  // ...and a change through a handle is.
  std::string usage;
  ASSERT_EQ(charge(writer, send_use(sol("0.5")), &usage), "ok");
  EXPECT_EQ(grant()->key.amount_used, "0.5");
  EXPECT_EQ(grant()->key.name, "renamed by hand");
  ASSERT_TRUE(writer.settle_use(kKey, usage, sol("0.5"), {false, std::nullopt, "never sent", true}));
  EXPECT_EQ(grant()->key.amount_used, "0");
  ASSERT_TRUE(writer.revoke_slk(kKey, "2025-01-01T00:00:00+00:00"));
  EXPECT_TRUE(grant()->key.revoked);
  ASSERT_TRUE(writer.delete_slk(kKey));
  EXPECT_FALSE(grant());
  // A handle without the cache reads the storage every time.
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  ASSERT_TRUE(d.slks.get_grant_by_token("slk_charge").value());
  ASSERT_EQ(d.sql("UPDATE slks SET name = 'again';"), "");
  EXPECT_EQ(d.slks.get_grant_by_token("slk_charge").value()->key.name, "again");
}

TEST(SlkCharge, ConcurrentChargesFromTwoConnectionsNeverPassTheBudget) {
  // Two pools on one file stand for two processes; each charges from several
  // threads at once.
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  auto other = RequestDb::open(d.file);
  ASSERT_TRUE(other);
  SlkDb second(other->pool());
  std::atomic<int> ran{0}, refused{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const SlkDb& slks = i % 2 == 0 ? d.slks : second;
      for (int j = 0; j < 10; ++j) {
        const auto use = send_use(sol("0.1"));
        auto r = slks.check_and_charge(kKey, use, usage_for(use), now());
        if (!r) ++failed;
        else if (*r) ++refused;
        else ++ran;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(refused.load(), 60);
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "2\n");
  EXPECT_EQ(d.sql("SELECT count(*) FROM slk_usage;"), "20\n");
}

TEST(SlkCharge, KeyCreationStoresBothPartsOrNothing) {
  MigratedDb d;
  d.sql("CREATE TRIGGER refuse_scope BEFORE UPDATE OF all_wallets ON slks BEGIN SELECT RAISE(ABORT, 'scope refused'); "
        "END;");
  auto r = d.slks.insert_slk_with_scope(key(), SlkScope{{}, true, false});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("scope refused"), std::string::npos) << r.error().text();
  EXPECT_EQ(d.sql("SELECT count(*) FROM slks;"), "0\n");
  d.sql("DROP TRIGGER refuse_scope;");
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), SlkScope{{}, true, false}));
  auto grant = d.slks.get_grant_by_token("slk_charge");
  ASSERT_TRUE(grant && *grant);
  EXPECT_TRUE((*grant)->all_wallets);
  // Stored without a slippage limit, it reads with the default one.
  auto stored = key();
  stored.constraints.max_slippage_bps = core::kDefaultKeySlippageBps;
  EXPECT_EQ((*grant)->key, stored);
}

// The human's choice to let the key see the contacts travels with the key.
TEST(SlkCharge, GrantsCarryTheContactsChoice) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), SlkScope{{}, false, true}));
  auto grant = d.slks.get_grant_by_token("slk_charge");
  ASSERT_TRUE(grant && *grant);
  EXPECT_FALSE((*grant)->all_wallets);
  EXPECT_TRUE((*grant)->all_addresses);
}

TEST(AgentTables, RequestsAreStoredOnceAndDeleted) {
  MigratedDb d;
  auto first = d.db.insert_request("r1", "wallet_list", "List wallets");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto again = d.db.insert_request("r1", "wallet_send", "Send 1 SOL");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(d.sql("SELECT action FROM requests;"), "wallet_list\n");
  ASSERT_TRUE(d.db.delete_request("r1"));
  ASSERT_TRUE(d.db.delete_request("r1"));
  EXPECT_EQ(d.sql("SELECT count(*) FROM requests;"), "0\n");
}

TEST(AgentTables, ContactsAreAddedUpdatedAndRemoved) {
  MigratedDb d;
  AddressBookDb book(d.db.pool());
  auto a = book.add("alice", "AddrA", "solana", std::nullopt, 100);
  auto b = book.add("bob", "AddrB", "solana", std::string("friend"), 101);
  ASSERT_TRUE(a && b);
  EXPECT_LT(*a, *b);
  auto dup = book.add("alice again", "AddrA", "solana", std::nullopt, 102);
  ASSERT_FALSE(dup);
  // The constraint says so by its code, not only in its text.
  EXPECT_TRUE(dup.error().unique_violation()) << dup.error().text();
  EXPECT_TRUE(book.add("alice elsewhere", "AddrA", "devnet", std::nullopt, 103));
  EXPECT_EQ(book.update(*b, "bobby", "AddrB2", "solana", std::nullopt), true);
  // An update onto an address another contact has on that network.
  auto taken = book.update(*b, "bobby", "AddrA", "solana", std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().unique_violation()) << taken.error().text();
  EXPECT_EQ(book.remove(*a), true);
  // Gone already: said so, not done twice.
  EXPECT_EQ(book.remove(*a), false);
  EXPECT_EQ(book.update(9999, "x", "y", "z", std::nullopt), false);
  EXPECT_EQ(d.sql("SELECT name, address, network, coalesce(memo, '-'), created_at FROM address_book ORDER BY id;"),
            "bobby|AddrB2|solana|-|101\nalice elsewhere|AddrA|devnet|-|103\n");
  auto c = book.add("carol", "AddrC", "solana", std::nullopt, 104);
  ASSERT_TRUE(c);
  EXPECT_GT(*c, *b + 1);  // a freed id is never given again
}

// A use is settled only from where it stood (in flight, unknown, landed with
// a measured cost): a second settlement, one after the other or two at once
// from two connections, finds it settled and gives nothing back again. What
// is left to settle again is listed until it is, a look holding it back for
// a while.
TEST(SlkCharge, AUseIsSettledOnceFromWhereItStood) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  using Stands = UseStands;
  const auto settle = [&](const SlkDb& slks, const std::string& id, SlkDb::Settlement s, core::Amount cost = 0) {
    auto r = slks.settle_use(kKey, id, sol("0.5"), s, cost);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r && *r;
  };
  SlkDb::Settlement refund{false, std::nullopt, "never sent", true};
  // One after the other.
  std::string first;
  ASSERT_EQ(charge(d.slks, send_use(sol("0.5")), &first), "ok");
  EXPECT_TRUE(settle(d.slks, first, refund));
  EXPECT_FALSE(settle(d.slks, first, refund));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0\n");
  // Two at once, from two connections of their own.
  for (int round = 0; round < 5; ++round) {
    std::string id;
    ASSERT_EQ(charge(d.slks, send_use(sol("0.5")), &id), "ok");
    auto other = RequestDb::open(d.file);
    ASSERT_TRUE(other);
    const SlkDb a = d.slks, b = other->keys();
    std::atomic<int> won{0};
    std::thread t1([&] { won += settle(a, id, refund); });
    std::thread t2([&] { won += settle(b, id, refund); });
    t1.join();
    t2.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0\n");
  }
  // Unknown, then settled again once: never landed, given back.
  std::string unknown;
  ASSERT_EQ(charge(d.slks, send_use(sol("0.5")), &unknown), "ok");
  ASSERT_TRUE(d.slks.record_signature(unknown, "SigU", "HashU", zazu_wallet::LandingWindow{10, 160}));
  EXPECT_TRUE(settle(d.slks, unknown, {false, std::nullopt, "may still land", false, true}));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.5\n");
  // Landed with a measured cost of 0.003 SOL beside it.
  std::string measured;
  ASSERT_EQ(charge(d.slks, send_use(sol("0.5")), &measured), "ok");
  ASSERT_TRUE(d.slks.record_signature(measured, "SigM", "HashM", std::nullopt));
  ASSERT_TRUE(d.slks.charge_cost(kKey, measured, sol("0.5"), core::parse_amount("0.003")));
  SlkDb::Settlement landed{true, "SigM", std::nullopt, false, false, std::nullopt, true};
  EXPECT_TRUE(settle(d.slks, measured, landed, core::parse_amount("0.003")));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "1.003\n");

  const auto due = [&](core::UtcTime looked_before) {
    auto r = d.slks.uses_to_settle_again({0, 0}, looked_before, 10);
    EXPECT_TRUE(r);
    std::vector<std::pair<std::string, Stands>> out;
    for (auto& u : r.value_or(std::vector<InFlightUse>{})) out.emplace_back(*u.signature, u.stands);
    return out;
  };
  EXPECT_EQ(due(now()), (std::vector<std::pair<std::string, Stands>>{{"SigU", Stands::Unknown}, {"SigM", Stands::Measured}}));
  const core::UtcTime looked = now();
  ASSERT_TRUE(d.slks.mark_looked_at(unknown, looked));
  EXPECT_EQ(due(looked), (std::vector<std::pair<std::string, Stands>>{{"SigM", Stands::Measured}}));

  SlkDb::Settlement never{false, std::nullopt, "never landed", true};
  never.from = Stands::Unknown;
  EXPECT_TRUE(settle(d.slks, unknown, never));
  EXPECT_FALSE(settle(d.slks, unknown, never));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.503\n");
  // The chain says the landed one cost 0.001: 0.002 given back, once.
  SlkDb::Settlement said{true, std::nullopt, std::nullopt, false, false, core::parse_amount("0.001")};
  said.from = Stands::Measured;
  EXPECT_TRUE(settle(d.slks, measured, said, core::parse_amount("0.003")));
  EXPECT_FALSE(settle(d.slks, measured, said, core::parse_amount("0.003")));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.501\n");
  EXPECT_TRUE(due(now()).empty());
  EXPECT_EQ(d.sql("SELECT state, cost_measured, coalesce(charged_cost, '-') FROM slk_usage WHERE tx_id = 'SigM';"),
            "success|0|0.001\n");
}

// What a use gave back because every read found its transaction nowhere
// stays out of the key's budgets while the use is watched (a week after
// it): SOL (its amount and cost) and a token's amount, checked at the charge
// and at the cost, and said by held_back. Charged again when the chain shows
// it after all, it moves from held back to used, so the key never passes
// its limits; a week on, it is no longer held.
TEST(SlkCharge, WhatAUseGaveBackOnAbsenceIsHeldBackWhileItIsWatched) {
  MigratedDb d;
  core::Slk k = key();
  k.valid_until = {k.valid_from.seconds + 10 * 86400, 0};
  ASSERT_TRUE(d.slks.insert_slk_with_scope(k, {}));
  const auto cost = core::parse_amount("0.25");
  const auto given_back_on_absence = [&](const core::Movement& m, core::Amount c, const std::string& signature) {
    std::string id;
    EXPECT_EQ(charge(d.slks, send_use(m), &id), "ok");
    auto costed = d.slks.charge_cost(kKey, id, m, c);
    EXPECT_TRUE(costed && !*costed);
    EXPECT_TRUE(d.slks.record_signature(id, signature, "Hash" + signature, zazu_wallet::LandingWindow{10, 160}));
    SlkDb::Settlement absent{false, std::nullopt, "found nowhere", true};
    absent.watched = true;
    auto r = d.slks.settle_use(kKey, id, m, absent, c);
    EXPECT_TRUE(r && *r);
    return id;
  };
  const auto held = [&](core::UtcTime at) {
    auto r = d.slks.held_back(at);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? (*r)[kKey] : core::Held{};
  };

  given_back_on_absence(sol("0.75"), cost, "SigA");
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0\n") << "given back";
  EXPECT_EQ(held(now()), (core::Held{core::parse_amount("1"), {}}));
  EXPECT_EQ(charge(d.slks, send_use(sol("1.000000000001"))), "AMOUNT_EXCEEDS_PER_TX");
  EXPECT_EQ(charge(d.slks, send_use(sol("0.75"))), "ok");
  std::string spent;
  EXPECT_EQ(charge(d.slks, send_use(sol("0.25")), &spent), "ok");
  // Nothing left beside what is held back: no fee either.
  auto fee = d.slks.charge_cost(kKey, spent, sol("0.25"), core::parse_amount("0.000005"));
  ASSERT_TRUE(fee && *fee);
  EXPECT_EQ((*fee)->code(), "AMOUNT_EXCEEDS_BUDGET");
  EXPECT_EQ(charge(d.slks, send_use(sol("0.25"))), "ok");
  EXPECT_EQ(charge(d.slks, send_use(sol("0.000000001"))), "AMOUNT_EXCEEDS_BUDGET");
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "1\n");

  // A token's amount is held back from its own budget.
  given_back_on_absence(token("10"), 0, "SigT");
  EXPECT_EQ(held(now()), (core::Held{core::parse_amount("1"), {{kMint, core::parse_amount("10")}}}));
  EXPECT_EQ(charge(d.slks, send_use(token("5.000000000001"))), "TOKEN_BUDGET_EXCEEDED");
  EXPECT_EQ(charge(d.slks, send_use(token("5"))), "ok");

  // The chain shows the SOL one after all: charged again, 0.25 its cost as
  // the chain says, and the key at its total, not past it.
  auto watched = d.slks.uses_given_back({0, 0}, now(), 10);
  ASSERT_TRUE(watched);
  ASSERT_EQ(watched->size(), 2u);
  const InFlightUse& first = watched->at(0).signature == "SigA" ? watched->at(0) : watched->at(1);
  EXPECT_EQ(first.stands, UseStands::GivenBack);
  EXPECT_EQ(first.cost, cost) << "what it gave back, kept on its row";
  SlkDb::Settlement landed{true, "SigA", std::nullopt, false, false, cost};
  landed.from = UseStands::GivenBack;
  auto again = d.slks.settle_use(kKey, first.usage_id, first.movement, landed, first.cost);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "2\n") << "charged again, at the total";
  EXPECT_EQ(held(now()), (core::Held{0, {{kMint, core::parse_amount("10")}}}));
  EXPECT_EQ(d.sql("SELECT state, coalesce(charged_cost, '-') FROM slk_usage WHERE tx_id = 'SigA';"), "success|0.25\n");

  // A week on, the token's give-back is watched no more: no longer held.
  const core::UtcTime later = now() + kWatchedFor + std::chrono::hours(1);
  EXPECT_TRUE(held(later).empty());
  auto u = usage_for(send_use(token("10")));
  auto r = d.slks.check_and_charge(kKey, send_use(token("10")), u, later);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r) << (*r)->message();
}
