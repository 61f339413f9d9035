// Spending under a key as one operation, over a real database file with a
// scripted build and send: what is charged, given back or kept for each way
// a spend can end, and how the uses an earlier run left in flight are
// settled.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../db/migrated_db.hpp"
#include "base/random.hpp"
#include "base/time.hpp"
#include "service/interrupted.hpp"
#include "service/key_spend.hpp"
#include "service/texts.hpp"

namespace {

namespace core = zazu_core::slk;
namespace ks = zazu_service::key_spend;
using zazu_db_test::MigratedDb;

constexpr const char* kKey = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kWallet = "22222222-2222-4222-8222-222222222222";
constexpr std::uint64_t kFee = 5'000;  // lamports

// Active for a day; SOL: 1 per transaction, 2 in total.
core::Slk key() {
  core::Slk k;
  k.id = kKey;
  k.token = "slk_spend";
  k.name = "spend";
  k.wallet_ids = {kWallet};
  k.permissions.can_send = true;
  k.constraints.max_amount_per_tx = "1";
  k.constraints.total_amount = "2";
  k.amount_used = "0";
  k.valid_from = zazu_base::utc_now();
  k.valid_until = {k.valid_from.seconds + 86400, 0};
  k.created_at = k.valid_from;
  return k;
}

ks::Spend send_of(const std::string& amount) {
  ks::Spend s;
  s.key_id = kKey;
  s.use = core::KeyUse{"wallet_send", core::Permission::Send, std::string(kWallet),
                       core::Movement{std::nullopt, core::parse_amount(amount), amount}, std::string("Recipient"),
                       {}, std::nullopt, std::nullopt};
  s.usage.id = zazu_base::uuid_v4();
  s.usage.slk_id = kKey;
  s.usage.timestamp = zazu_base::utc_now();
  s.usage.operation = "wallet_send";
  s.usage.wallet_id = kWallet;
  s.usage.network = "solana";
  s.usage.amount = amount;
  return s;
}

zazu_service::Error chain_error(std::string text, bool may_still_land) {
  return zazu_service::Error{zazu_service::ErrorKind::Chain, std::move(text), {}, may_still_land};
}

// How the scripted build and send behave.
enum class Script { Lands, BuildFails, FailsBeforeLanding, FoundNowhere, FailsOnChain, FateUnknown };

constexpr std::uint64_t kRent = 2'039'280;  // a token account's

// What the scripted chain says a landed transaction cost: its fee, and what
// left the wallet's own account (the fee among it).
struct ChainSays {
  std::uint64_t fee, paid;
};

struct Case {
  const char* name;
  std::string amount;
  Script script;
  // What the spend ends in: "landed", "failed", "unknown" or the code of the refusal.
  std::string ends;
  bool builds, sends;     // whether the build and the send were reached
  std::string used;       // the key's used amount after it
  std::string outcome;    // the usage history's outcome ("" when no use was recorded)
  std::uint64_t measured = kFee;  // what the build measured beyond the amount
  std::optional<ChainSays> chain = std::nullopt;  // none: the chain cannot say
};

}  // namespace

TEST(KeySpend, EachWayASpendEndsIsChargedGivenBackOrKept) {
  constexpr std::uint64_t kHalf = 500'000'000;
  const Case cases[] = {
      {"lands: the amount and the fee stay charged", "0.5", Script::Lands, "landed", true, true, "0.500005", "success"},
      {"lands: charged what the chain says, the fee", "0.5", Script::Lands, "landed", true, true, "0.500005", "success",
       kFee, ChainSays{kFee, kHalf + kFee}},
      {"lands: measured with a rent another transaction paid first, charged without it", "0.5", Script::Lands, "landed",
       true, true, "0.500005", "success", kFee + kRent, ChainSays{kFee, kHalf + kFee}},
      {"lands: charged the rent the chain says it paid", "0.5", Script::Lands, "landed", true, true, "0.50204428",
       "success", kFee, ChainSays{kFee, kHalf + kFee + kRent}},
      {"fails to build (a locked wallet): given back", "0.5", Script::BuildFails, "failed", true, false, "0", "failed"},
      {"fails before it can land: amount and fee given back", "0.5", Script::FailsBeforeLanding, "failed", true, true,
       "0", "failed"},
      {"found nowhere once past its life: given back, held back, answered as not confirmed", "0.5", Script::FoundNowhere,
       "unknown", true, true, "0", "failed"},
      {"lands and fails on chain: the amount given back, the chain's fee charged", "0.5", Script::FailsOnChain, "failed",
       true, true, "0.00701", "failed", kFee + kRent, ChainSays{7'010'000, 7'010'000}},
      {"lands and fails on chain, the chain says nothing: the measured fee charged", "0.5", Script::FailsOnChain,
       "failed", true, true, "0.000005", "failed", kFee + kRent},
      {"fate unknown: kept charged, shown as unknown", "0.5", Script::FateUnknown, "unknown", true, true, "0.500005",
       "unknown"},
      {"refused at the charge: nothing built", "1.5", Script::Lands, "AMOUNT_EXCEEDS_PER_TX", false, false, "0", ""},
      {"refused for its fee: nothing signed, given back", "1", Script::Lands, "AMOUNT_EXCEEDS_PER_TX", true, false, "0",
       "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MigratedDb d;
    ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
    ks::Spend spend = send_of(c.amount);
    spend.request_id = zazu_base::uuid_v4();
    bool built = false, sent = false;
    std::string recorded;
    ks::Build build = [&]() -> zazu_service::Result<ks::Ready> {
      built = true;
      if (c.script == Script::BuildFails) return zazu_service::locked(kWallet);
      auto send = [&](const zazu_wallet::rpc::BeforeSend& before_send) -> zazu_service::Result<std::string> {
        sent = true;
        // The signature is stored before the send: what a crash here leaves behind.
        EXPECT_TRUE(before_send({"Sig" + c.amount, "Hash1", zazu_wallet::LandingWindow{1000, 1150}}));
        recorded = d.sql("SELECT tx_id, blockhash, from_slot, last_valid_height, state FROM slk_usage;");
        if (c.script == Script::FailsBeforeLanding) return std::unexpected(chain_error("Transaction failed: no funds", false));
        if (c.script == Script::FoundNowhere) {
          auto e = chain_error("Send failed: RPC error: Transaction failed: blockhash expired", false);
          e.absent = true;
          return std::unexpected(std::move(e));
        }
        if (c.script == Script::FailsOnChain) {
          auto e = chain_error("Transaction failed: custom program error: 0x1", false);
          e.landed = true;
          return std::unexpected(std::move(e));
        }
        if (c.script == Script::FateUnknown) return std::unexpected(chain_error("not confirmed", true));
        return "Sig" + c.amount;
      };
      auto on_chain = [&](const std::string& signature,
                          std::chrono::steady_clock::time_point) -> std::optional<zazu_wallet::rpc::LandedCost> {
        EXPECT_EQ(signature, "Sig" + c.amount);
        if (!c.chain) return std::nullopt;
        constexpr std::uint64_t kBefore = 5'000'000'000;
        return zazu_wallet::rpc::LandedCost{c.script == Script::FailsOnChain, c.chain->fee, kBefore, kBefore - c.chain->paid};
      };
      return ks::Ready{c.measured, send, kFee, on_chain};
    };
    auto r = ks::spend(d.slks, spend, build);
    ASSERT_TRUE(r) << r.error().text;
    std::string ends;
    if (const auto* refused = std::get_if<ks::Refused>(&*r)) {
      ends = std::string(refused->code());
    } else if (std::holds_alternative<ks::IdUsed>(*r)) {
      ends = "id used";
    } else {
      const auto& e = std::get<ks::Ended>(*r);
      ends = e.signature ? "landed" : e.may_have_landed ? "unknown" : "failed";
      // What the key keeps or holds back of a send that may still land, and
      // until when (a week after the use), its answer says.
      const std::string until = zazu_base::format_display_time(spend.usage.timestamp + std::chrono::hours(24 * 7));
      if (c.script == Script::FateUnknown)
        EXPECT_EQ(e.error, "not confirmed; the key keeps 0.5 SOL and 0.000005 SOL in fees and rent charged until the "
                           "network tells whether it landed; should it never land, they are given back but held back "
                           "until " + until);
      if (c.script == Script::FoundNowhere) {
        EXPECT_EQ(e.error, "Transaction not confirmed: it was found nowhere once its blockhash had expired, but it may "
                           "still land: check the history before sending again (signature Sig0.5); what it took from "
                           "the key (0.5 SOL and 0.000005 SOL in fees and rent) is given back but held back until " +
                               until + ", while the network may still show it");
        auto held = d.slks.held_back(zazu_base::utc_now());
        ASSERT_TRUE(held);
        EXPECT_EQ(held->at(kKey).sol, core::parse_amount("0.500005"));
      }
    }
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(built, c.builds);
    EXPECT_EQ(sent, c.sends);
    if (c.sends) {
      EXPECT_EQ(recorded, "Sig" + c.amount + "|Hash1|1000|1150|in_flight\n");
    }
    EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), c.used + "\n");
    auto history = d.slks.get_usage_history(kKey);
    ASSERT_TRUE(history);
    if (c.outcome.empty()) {
      EXPECT_TRUE(history->items.empty());
    } else {
      ASSERT_EQ(history->items.size(), 1u);
      EXPECT_EQ(history->items[0].outcome, c.outcome);
      EXPECT_EQ(history->items[0].success, c.outcome == "success");
    }
    // Nothing is left in flight for the next start.
    auto in_flight = d.slks.in_flight_uses();
    ASSERT_TRUE(in_flight);
    EXPECT_TRUE(in_flight->empty());
    // Charged or refused by the key, the request's id was taken with the charge.
    EXPECT_EQ(d.sql("SELECT count(*) FROM request_ids WHERE id = '" + spend.request_id + "';"), "1\n");
  }
}

// A request whose id any request had before charges nothing: the charge
// that would take the id finds it taken, and nothing is built.
TEST(KeySpend, ARequestIdUsedBeforeChargesNothing) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  ks::Spend spend = send_of("0.5");
  spend.request_id = zazu_base::uuid_v4();
  ASSERT_TRUE(d.db.insert_request(spend.request_id, "wallet_list", "List wallets"));
  bool built = false;
  ks::Build build = [&]() -> zazu_service::Result<ks::Ready> {
    built = true;
    return zazu_service::internal("not reached");
  };
  auto r = ks::spend(d.slks, spend, build);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(std::holds_alternative<ks::IdUsed>(*r));
  EXPECT_FALSE(built);
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0\n");
  EXPECT_EQ(d.sql("SELECT count(*) FROM slk_usage;"), "0\n");
}

// Uses cut short by a crash: one charged and never signed, one with its
// signature stored but its wallet gone (no chain to ask), one that moved
// nothing. The first is given back, the others are kept and shown unknown.
TEST(KeySpend, UsesLeftInFlightAreSettledAtTheNextStart) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  const ks::Spend unsent = send_of("0.25"), signed_one = send_of("0.5");
  ASSERT_TRUE(d.slks.check_and_charge(kKey, unsent.use, unsent.usage, zazu_base::utc_now()));
  ASSERT_TRUE(d.slks.check_and_charge(kKey, signed_one.use, signed_one.usage, zazu_base::utc_now()));
  ASSERT_TRUE(d.slks.charge_cost(kKey, signed_one.usage.id, signed_one.use.movement, core::from_base_units(kFee, 9)));
  ASSERT_TRUE(d.slks.record_signature(signed_one.usage.id, "SigB", "HashB", zazu_wallet::LandingWindow{7, 157}));
  ks::Spend contact = send_of("0");
  contact.use.movement.reset();
  contact.usage.amount.reset();
  contact.use.operation = contact.usage.operation = "address_book_add";
  ASSERT_TRUE(d.slks.check_and_charge(kKey, contact.use, contact.usage, zazu_base::utc_now()));
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.750005\n");

  auto in_flight = d.slks.in_flight_uses();
  ASSERT_TRUE(in_flight);
  ASSERT_EQ(in_flight->size(), 3u);
  // Kept with its signature: where its transaction can land.
  EXPECT_EQ((*in_flight)[0].window, std::nullopt);
  EXPECT_EQ((*in_flight)[1].window, (zazu_wallet::LandingWindow{7, 157}));
  std::vector<ks::Interrupted> uses;
  for (auto& u : *in_flight) uses.push_back({u, std::nullopt});
  const auto done = ks::settle_interrupted(d.slks, uses);
  EXPECT_EQ(done.landed, 0);
  EXPECT_EQ(done.refunded, 1);
  EXPECT_EQ(done.unknown, 2);
  EXPECT_EQ(done.failed_to_store, 0);
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.500005\n");
  EXPECT_EQ(d.sql("SELECT coalesce(amount, '-'), state, success, coalesce(tx_id, '-') FROM slk_usage ORDER BY amount;"),
            "-|unknown|0|-\n0.25|failed|0|-\n0.5|unknown|0|SigB\n");
  auto again = d.slks.in_flight_uses();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

// One transaction, one owner: a signature is recorded for the request, key
// use or send of a front end that records it first, in the same transaction
// as its row; any other is refused it and nothing of it is written (its row
// keeps no signature), while the owner may record it again. The file keeps
// the owner across a reopen (a restart). A request whose transaction the
// chain ran as another's no longer names it, and it stays its own. A spend
// is told when its transaction is another's (the wallet engine builds it
// again); one kept and then answered by the chain as run already (sent by
// another) is given back and never watched.
TEST(KeySpend, ATransactionIsRecordedForOneOwnerOnly) {
  using R = zazu_db::SignatureRecord;
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  const ks::Spend first = send_of("0.25"), second = send_of("0.25");
  ASSERT_TRUE(d.slks.check_and_charge(kKey, first.use, first.usage, zazu_base::utc_now()));
  ASSERT_TRUE(d.slks.check_and_charge(kKey, second.use, second.usage, zazu_base::utc_now()));
  ASSERT_TRUE(d.db.insert_request("req-1", "wallet_send", "d"));
  ASSERT_TRUE(d.db.insert_request("req-2", "wallet_send", "d"));
  const zazu_wallet::LandingWindow w{7, 157};
  const auto use = [&](const ks::Spend& s, const char* sig) { return *d.slks.record_signature(s.usage.id, sig, "Hash", w); };
  const auto request = [&](const char* id, const char* sig) { return *d.db.record_signed(id, sig, "Hash", kWallet, w); };
  EXPECT_EQ(use(first, "SigOne"), R::Recorded);
  EXPECT_EQ(use(first, "SigOne"), R::Recorded) << "its owner, again";
  EXPECT_EQ(use(second, "SigOne"), R::OwnedElsewhere);
  EXPECT_EQ(request("req-1", "SigOne"), R::OwnedElsewhere);
  EXPECT_EQ(*d.db.record_send("SigOne", "send-1"), false);
  EXPECT_EQ(request("req-1", "SigTwo"), R::Recorded);
  EXPECT_EQ(use(second, "SigTwo"), R::OwnedElsewhere);
  EXPECT_EQ(*d.db.record_send("SigThree", "send-1"), true);
  EXPECT_EQ(*d.db.record_send("SigThree", "send-1"), true);
  EXPECT_EQ(request("req-2", "SigThree"), R::OwnedElsewhere);
  EXPECT_EQ(request("nobody", "SigFour"), R::NoSuchRow);
  EXPECT_EQ(d.sql("SELECT coalesce(tx_id, '-') FROM slk_usage ORDER BY id = '" + first.usage.id + "' DESC;"),
            "SigOne\n-\n");
  EXPECT_EQ(d.sql("SELECT id, coalesce(tx_signature, '-') FROM requests ORDER BY id;"), "req-1|SigTwo\nreq-2|-\n");
  EXPECT_EQ(d.sql("SELECT signature, kind FROM transaction_owners ORDER BY signature;"),
            "SigOne|use\nSigThree|send\nSigTwo|request\n");
  {
    auto reopened = zazu_db::RequestDb::open(d.file);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened->keys().record_signature(second.usage.id, "SigOne", "Hash", w), R::OwnedElsewhere);
    EXPECT_EQ(*reopened->record_signed("req-2", "SigTwo", "Hash", kWallet, w), R::OwnedElsewhere);
  }
  EXPECT_TRUE(*d.db.record_not_sent("req-1", "SigTwo"));
  EXPECT_FALSE(*d.db.record_not_sent("req-1", "SigTwo")) << "named no more";
  EXPECT_EQ(d.sql("SELECT coalesce(tx_signature, '-'), coalesce(tx_blockhash, '-') FROM requests WHERE id = 'req-1';"),
            "-|-\n");
  EXPECT_EQ(use(second, "SigTwo"), R::OwnedElsewhere) << "still the request's";

  // A spend told its transaction is another's, then kept with another one
  // that the chain answers it has run already.
  ks::Spend spend = send_of("0.5");
  std::optional<bool> taken;
  ks::Build build = [&]() -> zazu_service::Result<ks::Ready> {
    auto send = [&](const zazu_wallet::rpc::BeforeSend& before_send) -> zazu_service::Result<std::string> {
      auto kept = before_send({"SigOne", "Hash", w});
      taken = !kept && kept.error().taken;
      EXPECT_TRUE(before_send({"SigFive", "Hash5", w}));
      auto e = chain_error(std::string(zazu_wallet::rpc::kAlreadySent), false);
      e.not_sent = true;
      return std::unexpected(std::move(e));
    };
    return ks::Ready{kFee, send, kFee, {}};
  };
  auto r = ks::spend(d.slks, spend, build);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(std::holds_alternative<ks::Ended>(*r));
  EXPECT_FALSE(std::get<ks::Ended>(*r).signature);
  EXPECT_FALSE(std::get<ks::Ended>(*r).may_have_landed);
  EXPECT_EQ(taken, true);
  EXPECT_EQ(d.sql("SELECT state, tx_id, given_back_at IS NULL FROM slk_usage WHERE id = '" + spend.usage.id + "';"),
            "failed|SigFive|1\n");
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.5\n") << "the two uses in flight, nothing of the third";
  auto watched = d.slks.uses_given_back(zazu_base::UtcTime{}, zazu_base::utc_now(), 32);
  ASSERT_TRUE(watched);
  EXPECT_TRUE(watched->empty());
}

// Rows a build from before each transaction had one owner wrote: two key
// uses and two approved requests left running, each pair with one signature
// (two equal transfers over one blockhash, which the chain ran once), and a
// use and a request given back after they were sent with those signatures.
// The step makes the table of owners on that file without failing: each
// signature is the oldest row's that holds it. At start the others are
// settled as not their own without asking the chain (the use given back what
// it was charged, the request failed), and the pass never watches a use or
// request given back for a transaction another owns.
TEST(KeySpend, RowsWithOneSignatureFromAnOlderBuildAreTheOldestOnes) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  std::vector<ks::Spend> uses;
  for (int i = 0; i < 3; ++i) {
    uses.push_back(send_of("0.25"));
    ASSERT_TRUE(d.slks.check_and_charge(kKey, uses.back().use, uses.back().usage, zazu_base::utc_now()));
    ASSERT_TRUE(d.slks.charge_cost(kKey, uses.back().usage.id, uses.back().use.movement, core::from_base_units(kFee, 9)));
    d.sql("UPDATE slk_usage SET tx_id = 'SigUse', blockhash = 'Hash', from_slot = 7, last_valid_height = 157, "
          "timestamp = '2030-01-01T00:00:0" + std::to_string(i) + "+00:00' WHERE id = '" + uses.back().usage.id + "';");
  }
  zazu_db::SlkDb::Settlement given_back;
  given_back.refund = true;
  given_back.watched = true;
  given_back.error = "never landed";
  ASSERT_TRUE(*d.slks.settle_use(kKey, uses[2].usage.id, uses[2].use.movement, given_back, core::from_base_units(kFee, 9)));
  for (int i = 0; i < 3; ++i) {
    const std::string id = "req-" + std::to_string(i);
    ASSERT_TRUE(d.db.insert_request(id, "wallet_send", "d"));
    ASSERT_TRUE(d.db.update_status(id, zazu_wallet::RequestStatus::Approved));
    d.sql("UPDATE requests SET tx_signature = 'SigRequest', tx_blockhash = 'Hash', tx_wallet_id = 'wallet-1', "
          "decided_at = '2030-01-01T00:00:1" + std::to_string(i) + "+00:00' WHERE id = '" + id + "';");
  }
  ASSERT_TRUE(*d.db.record_outcome("req-2", zazu_db::RequestOutcome::Failed, std::string("never landed")));
  // The file as that build left it: no table of owners.
  d.sql("DROP TABLE transaction_owners;");
  ASSERT_TRUE(zazu_db::run_all_migrations(d.db.pool()));
  EXPECT_EQ(d.sql("SELECT signature, kind, owner_id FROM transaction_owners ORDER BY signature;"),
            "SigRequest|request|req-0\nSigUse|use|" + uses[0].usage.id + "\n");
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.50001\n");

  auto in_flight = d.slks.in_flight_uses();
  ASSERT_TRUE(in_flight);
  ASSERT_EQ(in_flight->size(), 2u);
  std::vector<ks::Interrupted> left;
  for (auto& u : *in_flight) {
    EXPECT_EQ(u.owned_elsewhere, u.usage_id == uses[1].usage.id) << u.usage_id;
    left.push_back({u, std::nullopt});
  }
  const auto settled = ks::settle_interrupted(d.slks, left);
  EXPECT_EQ(settled.refunded, 1);
  EXPECT_EQ(settled.unknown, 1);  // the owner's: its wallet is gone, no chain to ask
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.250005\n");
  EXPECT_EQ(d.sql("SELECT state, coalesce(error, '-') FROM slk_usage WHERE id = '" + uses[1].usage.id + "';"),
            std::string("failed|") + zazu_service::texts::kAnotherOwnsIt + "\n");

  auto interrupted = d.db.interrupted_requests();
  ASSERT_TRUE(interrupted);
  ASSERT_EQ(interrupted->size(), 2u);
  std::vector<zazu_service::ServiceState::InterruptedRequest> requests;
  for (auto& r : *interrupted) {
    EXPECT_EQ(r.owned_elsewhere, r.id == "req-1") << r.id;
    requests.push_back({r, std::nullopt});
  }
  const auto done = zazu_service::interrupted::settle_requests(d.db, requests, [](std::string_view) { return true; });
  EXPECT_EQ(done.failed, 1);
  EXPECT_EQ(done.unknown, 1);
  EXPECT_EQ(d.sql("SELECT id, outcome, outcome_reason FROM requests WHERE id = 'req-1';"),
            std::string("req-1|failed|") + zazu_service::texts::kAnotherOwnsIt + "\n");

  // Never watched as given back: not their transaction.
  const auto long_ago = zazu_base::UtcTime{}, later = zazu_base::UtcTime{zazu_base::utc_now().seconds + 60, 0};
  auto watched_uses = d.slks.uses_given_back(long_ago, later, 32);
  ASSERT_TRUE(watched_uses);
  EXPECT_TRUE(watched_uses->empty());
  auto watched_requests = d.db.requests_given_back(long_ago, later, 32);
  ASSERT_TRUE(watched_requests);
  EXPECT_TRUE(watched_requests->empty());
  EXPECT_EQ(d.sql("SELECT count(*) FROM requests WHERE given_back_at IS NOT NULL;"), "2\n") << "failed with a transaction";
}

// A landed spend whose cost the chain is slow to say is answered at once
// (within kCostReadBound), with what it was charged, and stays in flight
// until the chain says it: then it is recorded, charged exactly that.
TEST(KeySpend, ALandedSpendIsAnsweredBeforeTheChainSaysWhatItCost) {
  MigratedDb d;
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key(), {}));
  ks::Spend spend = send_of("0.5");
  spend.request_id = zazu_base::uuid_v4();
  std::vector<std::chrono::steady_clock::time_point> deadlines;
  bool slow = true;
  ks::Build build = [&]() -> zazu_service::Result<ks::Ready> {
    auto send = [&](const zazu_wallet::rpc::BeforeSend& before_send) -> zazu_service::Result<std::string> {
      EXPECT_TRUE(before_send({"SigSlow", "Hash1", zazu_wallet::LandingWindow{1000, 1150}}));
      return std::string("SigSlow");
    };
    auto on_chain = [&](const std::string&, std::chrono::steady_clock::time_point deadline)
        -> std::optional<zazu_wallet::rpc::LandedCost> {
      deadlines.push_back(deadline);
      if (slow) return std::nullopt;  // no answer by the deadline
      constexpr std::uint64_t kBefore = 5'000'000'000, kHalf = 500'000'000;
      return zazu_wallet::rpc::LandedCost{false, kFee, kBefore, kBefore - kHalf - kFee - kRent};
    };
    return ks::Ready{kFee, send, kFee, on_chain};
  };
  std::vector<std::function<void()>> jobs;
  ks::Later later = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  const auto asked = std::chrono::steady_clock::now();
  auto r = ks::spend(d.slks, spend, build, later);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(std::holds_alternative<ks::Ended>(*r));
  EXPECT_EQ(std::get<ks::Ended>(*r).signature, "SigSlow");
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_LE(deadlines[0], std::chrono::steady_clock::now() + ks::kCostReadBound);
  EXPECT_GE(deadlines[0], asked + ks::kCostReadBound);
  // Answered with what was charged; in flight until the chain says it.
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.500005\n");
  EXPECT_EQ(d.sql("SELECT state, tx_id FROM slk_usage;"), "in_flight|SigSlow\n");
  ASSERT_EQ(jobs.size(), 1u);
  slow = false;
  jobs[0]();
  // Asked again without a bound, and recorded with the rent it paid.
  ASSERT_EQ(deadlines.size(), 2u);
  EXPECT_EQ(deadlines[1], std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(d.sql("SELECT state, tx_id, success FROM slk_usage;"), "success|SigSlow|1\n");
  EXPECT_EQ(d.sql("SELECT amount_used FROM slks;"), "0.50204428\n");
}

// An amount is read once into base units; what a key is charged is counted
// from that same value (the one the transaction is built with), whatever
// form the text had, and a native-mint input counts as SOL.
TEST(KeySpend, AKeyIsChargedTheAmountThatIsSigned) {
  const std::string usdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  struct Row {
    const char* name;
    zazu_service::BaseAmount amount;
    std::optional<std::string> counted_mint;
    const char* counted;  // the key's count, as a decimal
  };
  const Row rows[] = {
      {"SOL", {std::nullopt, 500'000'000, 9, "0.5"}, std::nullopt, "0.5"},
      {"SOL written with an exponent", {std::nullopt, 1'000'000, 9, "1e-3"}, std::nullopt, "0.001"},
      {"the native mint is SOL", {std::string(core::kNativeMint), 2'500'000'000, 9, "2.5"}, std::nullopt, "2.5"},
      {"a token in its own decimals", {usdc, 1'234'567, 6, "1.234567"}, usdc, "1.234567"},
      {"a token of no decimals", {usdc, 42, 0, "42"}, usdc, "42"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto m = ks::movement_of(r.amount);
    EXPECT_EQ(m.mint, r.counted_mint);
    EXPECT_EQ(m.amount, core::parse_amount(r.counted));
    EXPECT_EQ(m.amount, core::from_base_units(r.amount.raw, r.amount.decimals));
    EXPECT_EQ(m.amount_text, r.amount.text);
  }

  // SOL is read without the chain, with the converter's own refusals.
  const auto sol = zazu_service::sol_amount("1e-3");
  ASSERT_TRUE(sol);
  EXPECT_EQ(sol->raw, 1'000'000u);
  EXPECT_EQ(sol->text, "1e-3");
  const auto refused = zazu_service::sol_amount("0.0000000001");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, zazu_service::ErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().text, "Invalid amount: 0.0000000001 (SOL has 9 decimal places)");
}

// A swap from SOL reads its amount as SOL, as a send does, before any chain
// is asked: the same refusal wherever it comes from.
TEST(AmountRead, ASwapFromSolReadsItsAmountAsSol) {
  const zazu_service::ServiceState::Endpoint nowhere{"http://127.0.0.1:9", "unused"};
  const std::string native(core::kNativeMint);
  const auto read = zazu_service::swap_amount(nowhere, native, "2.5");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->raw, 2'500'000'000u);
  EXPECT_EQ(read->decimals, 9);
  EXPECT_EQ(read->mint, native);
  const auto refused = zazu_service::swap_amount(nowhere, native, "0.0000000001");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, zazu_service::sol_amount("0.0000000001").error().text);
}
