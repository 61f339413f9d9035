// Agent requests in the daemon's own process (in_process_daemon.hpp), with
// the local Solana runtime as the chain: the human's approvals and denials, a
// locked wallet's request, request ids used twice, the wait for a decision,
// and what a short-lived key is charged, refused, given back or keeps, and
// when it hands a request to the human.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../common/key_params.hpp"
#include "../common/request_ids.hpp"
#include "core/slk_check.hpp"
#include "daemon/agent_texts.hpp"
#include "in_process_daemon.hpp"
#include "peers.hpp"
#include "solana/keys.hpp"

namespace {

using zazu_daemon_test::answer_of;
using zazu_daemon_test::InProcessDaemon;
using zazu_daemon_test::json;
using zazu_daemon_test::quick_chain;
using zazu_test::rid;
using zazu_test::with_key;
using namespace std::chrono_literals;
namespace t = vevad::agent_texts;

constexpr std::uint64_t kFee = 5'000;             // lamports, one signature
constexpr std::uint64_t kTenth = 100'000'000;     // 0.1 SOL
constexpr std::uint64_t kFunds = 5'000'000'000;   // what each wallet starts with

// An address of no one's, new for each number.
std::string recipient(int n) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(n);
  seed[1] = static_cast<std::uint8_t>(n >> 8);
  seed[31] = 0x7d;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

json send_request(const std::string& id, const std::string& wallet, const std::string& to, const std::string& amount) {
  return {{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", wallet}, {"recipient", to}, {"amount", amount}};
}


json error_answer(const std::string& id, const std::string& message) {
  return {{"type", "error"}, {"request_id", id}, {"message", message}};
}

// A member of an answer; null when it has none.
json member(const json& j, const std::string& name) { return j.contains(name) ? j[name] : json(); }

// What a request's row says it ended in; none when it keeps nothing.
std::optional<std::string> row_outcome(const json& row) {
  if (!row.contains("outcome")) return std::nullopt;
  return row["outcome"].get<std::string>();
}

// The refusal of a request id that came before, saying what became of the
// first request with it (nothing more when nothing of it was kept).
std::string duplicate(const std::string& id, const std::string& fate = {}) {
  return t::kDuplicatePrefix + id + t::kDuplicateSuffix + (fate.empty() ? "" : ": " + fate);
}
std::string not_waiting(const std::string& id) { return t::kNotWaitingPrefix + id + t::kNotWaitingSuffix; }

// A daemon of the test's own over the local runtime: "main" (stored without
// a password) and "vault" (password "pw", locked) hold 5 SOL each.
struct OnChain : ::testing::Test {
  zazu_peers::RpcServer rpc;
  std::unique_ptr<InProcessDaemon> d;
  json main, vault;

  void start(InProcessDaemon::Options options = {}) {
    if (!options.rpc) options.rpc = quick_chain();
    d = std::make_unique<InProcessDaemon>(options);
    main = wallet("main", nullptr);
    vault = wallet("vault", "pw");
  }
  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  }
  json wallet(const std::string& name, json password) {
    auto w = d->ok("WalletCreate", {{"name", name}, {"password", password}, {"network", "sol"}});
    d->ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(w["address"], kFunds);
    return w;
  }
  json key(const json& changes) { return d->ok("SlkCreate", zazu_test::key_params(changes)); }
  // What the key has used, in lamports.
  std::uint64_t used(const json& k) {
    for (const auto& listed : d->ok("SlkList")) {
      if (listed["id"] != k["id"]) continue;
      const auto text = listed["amount_used"].get<std::string>();
      return static_cast<std::uint64_t>(zazu_core::slk::parse_amount(text) / zazu_core::slk::from_base_units(1, 9));
    }
    ADD_FAILURE() << "no key " << k["id"];
    return 0;
  }
  json usage(const json& k) { return d->ok("SlkUsageHistory", {{"slk_id", k["id"]}}); }
  // Holds sends from now on (each is answered with its signature and never
  // processed), or stops holding them.
  void drop_sends(bool on) { rpc.call("zazuTest_dropSends", json::array({on})); }
  // Waits until the runtime has been sent a transaction.
  bool send_seen() {
    return zazu_daemon_test::wait_until([&] {
      for (const auto& r : rpc.requests())
        if (r["method"] == "sendTransaction") return true;
      return false;
    });
  }
};

// ---------------------------------------------------------------- approve and deny

// The human's decision answers the agent: an approval runs the request and
// the approval's answer shows what the agent got; a denial runs nothing. The
// row keeps the decision and what the run ended in, and a second decision
// finds nothing waiting.
TEST_F(OnChain, EachDecisionAnswersItsAgentAndIsKeptOnItsRow) {
  start();
  enum class Chain { Normal, DropsSends };
  struct Case {
    const char* name;
    std::function<json(const std::string& id, const std::string& to)> request;
    bool approve;
    Chain chain;
    // What the agent is answered, in part (its other members as they come).
    json answer;
    const char* status;                  // the row's
    std::optional<std::string> outcome;  // the row's, when it keeps one
    std::uint64_t received;              // by the recipient
  };
  const auto send = [](const std::string& amount) {
    return [amount](const std::string& id, const std::string& to) { return send_request(id, "main", to, amount); };
  };
  const Case cases[] = {
      {"a read, approved", [](const std::string& id, const std::string&) {
         return json{{"type", "wallet_details"}, {"request_id", id}, {"wallet_name", "main"}};
       }, true, Chain::Normal, {{"type", "wallet_details"}, {"name", "main"}}, "Approved", "success", 0},
      {"a send, approved: it lands", send("0.1"), true, Chain::Normal,
       {{"type", "transaction_result"}, {"success", true}}, "Approved", "success", kTenth},
      {"a send, denied: nothing moves", send("0.1"), false, Chain::Normal,
       {{"type", "error"}, {"message", t::kRequestDenied}}, "Denied", std::nullopt, 0},
      {"a send, approved: the chain refuses it", send("1000"), true, Chain::Normal,
       {{"type", "transaction_result"}, {"success", false}, {"signature", nullptr}}, "Approved", "failed", 0},
      {"a send, approved: sent and never seen", send("0.1"), true, Chain::DropsSends,
       {{"type", "transaction_result"}, {"success", false}, {"signature", nullptr}, {"outcome_unknown", true}},
       "Approved", "unknown", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = rid(std::string("decide-") + c.name);
    const std::string to = recipient(++n);
    drop_sends(c.chain == Chain::DropsSends);
    auto answer = d->ask(c.request(id, to));
    ASSERT_TRUE(d->held(id));
    EXPECT_EQ(d->request_row(id)["status"], "Pending");

    const json decided = d->command(c.approve ? "ApproveRequest" : "DenyRequest", {{"request_id", id}});
    EXPECT_EQ(decided["status"], "ok") << decided.dump();
    const json got = answer_of(answer);
    EXPECT_EQ(got["request_id"], id);
    for (const auto& [k, v] : c.answer.items()) EXPECT_EQ(member(got, k), v) << k << " in " << got.dump();
    if (c.approve) {
      // The front end is shown what the agent got.
      const json outcome = decided["data"]["outcome"];
      EXPECT_EQ(outcome["ok"], got.value("success", true)) << decided.dump() << got.dump();
      EXPECT_EQ(member(outcome, "signature"), member(got, "signature")) << decided.dump() << got.dump();
      if (member(got, "error").is_string()) {
        EXPECT_EQ(outcome["error"], got["error"]);
      }
    } else {
      EXPECT_EQ(decided["data"], json({{"denied", true}, {"request_id", id}}));
    }

    const json row = d->request_row(id);
    EXPECT_EQ(row["status"], c.status) << row.dump();
    EXPECT_EQ(row_outcome(row), c.outcome) << row.dump();
    if (c.outcome == "unknown") {
      // Sent, its fate not known: the row keeps the signature stored before
      // it left (the agent is told none), for the history to be checked.
      EXPECT_TRUE(row["tx_signature"].is_string()) << row.dump();
    } else {
      EXPECT_EQ(row["tx_signature"], member(got, "signature")) << row.dump();
    }
    drop_sends(false);
    EXPECT_EQ(rpc.balance(to), c.received);

    // Decided once: a later decision says what became of it.
    const std::string late = d->error("ApproveRequest", {{"request_id", id}});
    EXPECT_TRUE(late.starts_with(not_waiting(id) + (c.approve ? ": it was already approved" : ": it was already denied")))
        << late;
    EXPECT_EQ(d->error("DenyRequest", {{"request_id", id}}), late);
    EXPECT_EQ(d->request_row(id)["status"], c.status);
  }
}

// A request from a locked wallet: the approval asks for the password and
// runs nothing, the request keeps waiting and stays open to a denial; once
// the wallet is unlocked the approval runs it. (The wallet stays locked until
// the last case unlocks it.)
TEST_F(OnChain, ALockedWalletsRequestWaitsForItsPasswordAndCanStillBeDenied) {
  start();
  struct Case {
    const char* name;
    std::optional<std::string> unlock_with;  // the password typed after the approval asked
    bool unlocks;
    bool approve_after;  // else denied
    bool lands;
  };
  const Case cases[] = {
      {"denied while the password is asked", std::nullopt, false, false, false},
      {"a wrong password, then denied", "wrong", false, false, false},
      {"unlocked, then approved", "pw", true, true, true},
  };
  int n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = rid(std::string("locked-") + c.name);
    const std::string to = recipient(++n);
    auto answer = d->ask(send_request(id, "vault", to, "0.1"));
    ASSERT_TRUE(d->held(id));

    const json asked = d->command("ApproveRequest", {{"request_id", id}});
    EXPECT_EQ(asked["status"], "password_required") << asked.dump();
    EXPECT_EQ(asked["data"], json({{"wallet_id", vault["id"]}}));
    EXPECT_EQ(d->request_row(id)["status"], "Pending");
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout) << "answered before a decision";

    if (c.unlock_with) {
      EXPECT_EQ(d->command("UnlockWallet", {{"wallet_id", vault["id"]}, {"password", *c.unlock_with}})["status"] == "ok",
                c.unlocks);
    }
    if (c.approve_after) {
      const json approved = d->ok("ApproveRequest", {{"request_id", id}});
      EXPECT_EQ(approved["outcome"]["ok"], c.lands) << approved.dump();
      const json got = answer_of(answer);
      EXPECT_EQ(got["success"], c.lands) << got.dump();
      EXPECT_EQ(d->request_row(id)["status"], "Approved");
    } else {
      EXPECT_EQ(d->ok("DenyRequest", {{"request_id", id}}), json({{"denied", true}, {"request_id", id}}));
      EXPECT_EQ(answer_of(answer), error_answer(id, t::kRequestDenied));
      EXPECT_EQ(d->request_row(id)["status"], "Denied");
    }
    EXPECT_EQ(rpc.balance(to), c.lands ? kTenth : 0);
  }
}

// An approved send between own wallets: the daemon reads both balances
// again and announces each, so that every front end follows without asking.
TEST_F(OnChain, AnApprovedSendBetweenOwnWalletsAnnouncesBothBalances) {
  start();
  const std::string id = rid("own-send");
  auto answer = d->ask(send_request(id, "main", vault["address"], "0.1"));
  ASSERT_TRUE(d->held(id));
  EXPECT_EQ(d->command("ApproveRequest", {{"request_id", id}})["status"], "ok");
  EXPECT_EQ(answer_of(answer)["success"], true);
  std::map<std::string, json> announced;
  for (int i = 0; i < 2; ++i) {
    const json e = d->next_event("balance_updated");
    if (e.is_null()) break;
    announced[e["data"]["wallet_id"].get<std::string>()] = e["data"];
  }
  ASSERT_EQ(announced.size(), 2u);
  const json& payer = announced[main["id"].get<std::string>()];
  const json& payee = announced[vault["id"].get<std::string>()];
  EXPECT_EQ(payer["balance_lamports"], rpc.balance(main["address"])) << payer.dump();
  EXPECT_EQ(payee["balance_lamports"], kFunds + kTenth) << payee.dump();
  EXPECT_EQ(payee["balance_sol"], "5.100000000");
  EXPECT_EQ(payee["stale"], false);
  EXPECT_TRUE(payee["as_of"].is_string()) << payee.dump();
}

// A send that lands and fails on chain moved its fee: whichever path sent it
// (an agent's approved request, an agent's request under a key, a front
// end's command), the payer's balance is read again and announced, as the
// chain holds it.
TEST_F(OnChain, ASendThatLandsAndFailsIsAnnouncedOnEveryPath) {
  start();
  // Between its preflight and its run the payer is left with less than it
  // sends.
  constexpr std::uint64_t kLeft = 1'000'000;
  enum class Path { Approved, UnderKey, FrontEnd };
  struct Case {
    const char* name;
    Path path;
  };
  const Case cases[] = {
      {"an agent's request the human approved", Path::Approved},
      {"an agent's request under a key", Path::UnderKey},
      {"a front end's send", Path::FrontEnd},
  };
  int n = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json payer = wallet(std::string("payer-") + std::to_string(n), nullptr);
    const std::string id = rid(std::string("fails-on-chain-") + c.name), to = recipient(++n);
    rpc.call("zazuTest_beforeNextSend", json::array({json::array({{{"address", payer["address"]}, {"lamports", kLeft}}})}));
    if (c.path == Path::FrontEnd) {
      // A front end unlocks a wallet kept without a password itself.
      d->ok("UnlockWallet", {{"wallet_id", payer["id"]}, {"password", ""}});
      const json r = d->command("WalletSend", {{"wallet_id", payer["id"]}, {"recipient", to}, {"amount", "0.1"}});
      EXPECT_EQ(r["status"], "error") << r.dump();
    } else {
      json line = send_request(id, payer["name"], to, "0.1");
      if (c.path == Path::UnderKey)
        line = with_key(key({{"wallet_ids", json::array({payer["id"]})}, {"can_send", true}, {"total_amount", "1"}})["token"],
                        std::move(line));
      auto answer = d->ask(line);
      if (c.path == Path::Approved) {
        ASSERT_TRUE(d->held(id));
        EXPECT_EQ(d->command("ApproveRequest", {{"request_id", id}})["status"], "ok");
      }
      const json got = answer_of(answer);
      EXPECT_EQ(got["success"], false) << got.dump();
      EXPECT_EQ(member(got, "outcome_unknown"), json()) << got.dump();
    }
    EXPECT_EQ(rpc.balance(payer["address"]), kLeft - kFee);
    json announced;
    while (announced.is_null()) {
      const json e = d->next_event("balance_updated");
      if (e.is_null()) break;
      if (e["data"]["wallet_id"] == payer["id"]) announced = e["data"];
    }
    EXPECT_FALSE(announced.is_null()) << "the payer's balance was not announced";
    if (announced.is_null()) continue;
    EXPECT_EQ(announced["balance_lamports"], kLeft - kFee) << announced.dump();
    EXPECT_EQ(announced["stale"], false) << announced.dump();
  }
}

// ---------------------------------------------------------------- request ids

// A request id is used once, with or without a key, whatever became of the
// first request: a second request with it is refused and changes nothing of
// the first.
TEST(InProcessDaemon, ARequestIdIsUsedOnceWithOrWithoutAKey) {
  InProcessDaemon d;
  const auto k = d.ok("SlkCreate", zazu_test::key_params({{"all_addresses", true}}));
  const auto fallback = d.ok("SlkCreate", zazu_test::key_params({{"fallback_to_approval", true}}));
  const std::string token = k["token"], fallback_token = fallback["token"];
  enum class First { HeldForTheHuman, RanUnderAKey, WentFromTheKeyToTheHuman, DeniedAndDeleted };
  // What the refusal says of the first: a read a key ran keeps no more than
  // its use, and a deleted row nothing.
  struct Case {
    const char* name;
    First first;
    bool second_keyed;
    std::string fate;
  };
  const Case cases[] = {
      {"held for the human, again without a key", First::HeldForTheHuman, false, t::kFirstWaits},
      {"held for the human, again under a key", First::HeldForTheHuman, true, t::kFirstWaits},
      {"ran under a key, again under a key", First::RanUnderAKey, true, ""},
      {"ran under a key, again without a key", First::RanUnderAKey, false, ""},
      {"handed from a key to the human, again under a key", First::WentFromTheKeyToTheHuman, true, t::kFirstWaits},
      {"handed from a key to the human, again without a key", First::WentFromTheKeyToTheHuman, false, t::kFirstWaits},
      {"denied and its row deleted, again without a key", First::DeniedAndDeleted, false, ""},
      {"denied and its row deleted, again under a key", First::DeniedAndDeleted, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = rid(std::string("dup-") + c.name);
    const json list = {{"type", "address_book_list"}, {"request_id", id}};
    std::future<json> first;
    switch (c.first) {
      case First::HeldForTheHuman:
      case First::DeniedAndDeleted: first = d.ask(list); break;
      case First::RanUnderAKey: first = d.ask(with_key(token, list)); break;
      // The key grants nothing: the human decides.
      case First::WentFromTheKeyToTheHuman: first = d.ask(with_key(fallback_token, list)); break;
    }
    const bool held = c.first != First::RanUnderAKey;
    if (held) {
      ASSERT_TRUE(d.held(id));
    } else {
      EXPECT_EQ(answer_of(first)["type"], "address_book_entries");
    }
    if (c.first == First::DeniedAndDeleted) {
      d.ok("DenyRequest", {{"request_id", id}});
      EXPECT_EQ(answer_of(first), error_answer(id, t::kRequestDenied));
      d.ok("DeleteRequest", {{"request_id", id}});
      EXPECT_TRUE(d.request_row(id).is_null());
    }

    EXPECT_EQ(d.agent(c.second_keyed ? with_key(token, list) : list), error_answer(id, duplicate(id, c.fate)));

    if (held && c.first != First::DeniedAndDeleted) {
      // The first still waits, as it was, and its decision answers it.
      EXPECT_EQ(d.request_row(id)["status"], "Pending");
      EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
      d.ok("ApproveRequest", {{"request_id", id}});
      EXPECT_EQ(answer_of(first)["type"], "address_book_entries");
      EXPECT_EQ(d.request_row(id)["status"], "Approved");
    }
  }
  // Nothing the second requests ran was charged to the key.
  EXPECT_EQ(d.ok("SlkUsageHistory", {{"slk_id", k["id"]}}).size(), 2u);

  // Ten reads under the key with one id at once: one runs.
  const std::string id = rid("dup-at-once");
  std::vector<std::future<json>> reads;
  for (int i = 0; i < 10; ++i) reads.push_back(d.ask(with_key(token, {{"type", "address_book_list"}, {"request_id", id}})));
  int ran = 0, refused = 0;
  for (auto& r : reads) {
    const json got = answer_of(r);
    if (got["type"] == "address_book_entries") ++ran;
    else if (got == error_answer(id, duplicate(id))) ++refused;
    else ADD_FAILURE() << got.dump();
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(refused, 9);
}

// A request under a key that moves money takes its id for good in the
// transaction that charges the key, and holds it from its start: however
// it ends (it ran, the key refused it at its charge or before, it failed
// before its charge, it went to the human), a second request with the id is
// refused, under the key or without one, and nothing moves twice.
TEST_F(OnChain, AMoneyRequestsIdIsUsedOnceHoweverItEnds) {
  start();
  // The refusal of the second says what became of the first where it was
  // kept: the key's use that sent it, or its row waiting for the human.
  struct Case {
    const char* name;
    json key;
    std::string wallet;
    std::string first;  // what the first answer is: its type, or "held" for the human
  };
  const Case cases[] = {
      {"it ran", {}, "main", "transaction_result"},
      {"the key refused it at its charge", {{"max_amount_per_tx", "0.05"}}, "main", "slk_validation_error"},
      {"the key refused it before its charge", {{"can_send", false}}, "main", "slk_validation_error"},
      {"it failed before its charge", {}, "nowhere", "error"},
      {"it went to the human", {{"max_amount_per_tx", "0.05"}, {"fallback_to_approval", true}}, "main", "held"},
  };
  int n = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changes = {{"wallet_ids", json::array({main["id"]})}, {"can_send", true}, {"total_amount", "10"}};
    for (const auto& [k, v] : c.key.items()) changes[k] = v;
    const json k = key(changes);
    const std::string id = rid(std::string("money-once-") + c.name);
    const std::string to = recipient(++n);
    auto first = d->ask(with_key(k["token"], send_request(id, c.wallet, to, "0.1")));
    std::string fate;
    if (c.first == "held") {
      ASSERT_TRUE(d->held(id));
      fate = t::kFirstWaits;
    } else {
      const json answer = answer_of(first);
      EXPECT_EQ(answer["type"], c.first);
      if (c.first == "transaction_result")
        fate = t::kFirstLanded + answer.value("signature", std::string()) + ")";
    }
    EXPECT_EQ(d->agent(with_key(k["token"], send_request(id, "main", to, "0.01"))), error_answer(id, duplicate(id, fate)));
    EXPECT_EQ(d->agent(send_request(id, "main", to, "0.01")), error_answer(id, duplicate(id, fate)));
    if (c.first == "held") {
      d->ok("DenyRequest", {{"request_id", id}});
      EXPECT_EQ(answer_of(first), error_answer(id, t::kRequestDenied));
    }
    EXPECT_EQ(rpc.balance(to), c.first == "transaction_result" ? kTenth : 0);
    EXPECT_EQ(used(k), c.first == "transaction_result" ? kTenth + kFee : 0);
  }
}

// ---------------------------------------------------------------- the wait for a decision

// Nobody decides in time: the agent is told, and the row is kept as expired.
// A request a decision has claimed never times out, however long its run
// takes: its agent gets what the run ended in (told "timed out", it would ask
// again and pay twice).
TEST_F(OnChain, AClaimedRequestNeverTimesOut) {
  // Long enough that a loaded machine still decides in time.
  constexpr auto kWait = 4s;
  start({kWait, std::nullopt});
  struct Case {
    const char* name;
    std::optional<bool> decision;  // none: nobody decides
    int chain_delay_ms;            // how long the run's first status read takes (after its send)
    json answer;                   // in part
    const char* status;
    std::optional<std::string> outcome;
  };
  const Case cases[] = {
      {"nobody decides", std::nullopt, 0, {{"type", "error"}, {"message", t::kRequestTimedOut}}, "Denied", "expired"},
      {"approved, its run outlasting the wait", true, 5000, {{"type", "transaction_result"}, {"success", true}}, "Approved",
       "success"},
      {"denied just in time", false, 0, {{"type", "error"}, {"message", t::kRequestDenied}}, "Denied", std::nullopt},
  };
  int n = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = rid(std::string("wait-") + c.name);
    const std::string to = recipient(++n);
    auto answer = d->ask(send_request(id, "main", to, "0.1"));
    ASSERT_TRUE(d->held(id));
    std::future<json> decided;
    if (c.decision) {
      if (c.chain_delay_ms) rpc.inject("getSignatureStatuses", "timeout", 1, c.chain_delay_ms);
      decided = d->command_async(*c.decision ? "ApproveRequest" : "DenyRequest", {{"request_id", id}});
    }
    const json got = answer_of(answer);
    for (const auto& [k, v] : c.answer.items()) EXPECT_EQ(member(got, k), v) << k << " in " << got.dump();
    if (c.decision) {
      EXPECT_EQ(answer_of(decided)["status"], "ok");
    }
    const json row = d->request_row(id);
    EXPECT_EQ(row["status"], c.status) << row.dump();
    EXPECT_EQ(row_outcome(row), c.outcome) << row.dump();
    EXPECT_EQ(rpc.balance(to), c.outcome == "success" ? kTenth : 0);
    EXPECT_TRUE(d->error("ApproveRequest", {{"request_id", id}}).starts_with(not_waiting(id) + ": it "));
  }
}

// ---------------------------------------------------------------- a key's spend

// Under a key a send is charged before anything is signed: its amount, then
// what the built transaction costs (its fee). Refused at either step, nothing
// is signed. Once charged, what it ends in decides: landed, it stays charged;
// failed before it could land, it is given back; sent and its fate unknown,
// it stays charged and reads unknown.
TEST_F(OnChain, AKeysSpendIsChargedRefusedGivenBackOrKept) {
  // A send's answer is lost when it takes longer than a second: the runtime
  // is told to answer (and only then to carry it out) later.
  auto chain = quick_chain();
  chain.http.total_timeout = 1s;
  constexpr int kLate = 1500;  // ms
  start({zazu_service::pending::kDefaultWait, chain});
  enum class Chain { Normal, DropsSends, AnswerLostLands, AnswerLostNeverSeen, AnswerLostExpires, FailsOnChain };
  // A send that fails on chain: between its preflight and its run the wallet
  // is left with its fee and its rent-exempt minimum, not the amount.
  constexpr std::uint64_t kLeft = 1'000'000;
  struct Case {
    const char* name;
    json key;  // over a key that may send from both wallets, 10 SOL in all
    std::string wallet, amount;
    Chain chain;
    std::string ends;     // "landed", "failed", "unknown" or the refusal's code
    std::uint64_t used;   // lamports the key has used after it
    std::string outcome;  // of its use in the key's history; "" when none is kept
  };
  const Case cases[] = {
      {"within its limits: lands", {}, "main", "0.1", Chain::Normal, "landed", kTenth + kFee, "success"},
      {"over the limit per transaction", {{"max_amount_per_tx", "0.05"}}, "main", "0.1", Chain::Normal,
       "AMOUNT_EXCEEDS_PER_TX", 0, ""},
      {"over the budget", {{"total_amount", "0.05"}}, "main", "0.1", Chain::Normal, "AMOUNT_EXCEEDS_BUDGET", 0, ""},
      {"the amount fits the budget, its fee does not: given back", {{"total_amount", "0.1"}}, "main", "0.1",
       Chain::Normal, "AMOUNT_EXCEEDS_BUDGET", 0, "refused"},
      {"the chain refuses it: given back", {}, "main", "9", Chain::Normal, "failed", 0, "failed"},
      {"it lands and fails on chain: the amount given back, its fee charged", {}, "main", "0.1", Chain::FailsOnChain,
       "failed", kFee, "failed"},
      {"its wallet is locked: given back", {}, "vault", "0.1", Chain::Normal, "failed", 0, "failed"},
      {"sent and never seen: kept", {}, "main", "0.1", Chain::DropsSends, "unknown", kTenth + kFee, "unknown"},
      {"the send's answer lost, and it lands", {}, "main", "0.1", Chain::AnswerLostLands, "landed", kTenth + kFee,
       "success"},
      {"the send's answer lost, and it is never seen: kept", {}, "main", "0.1", Chain::AnswerLostNeverSeen, "unknown",
       kTenth + kFee, "unknown"},
      {"the send's answer lost, and it can no longer land: given back, told it is not confirmed", {}, "main", "0.1",
       Chain::AnswerLostExpires, "failed", 0, "failed"},
  };
  int n = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changes = {{"wallet_ids", json::array({main["id"], vault["id"]})}, {"can_send", true}, {"total_amount", "10"}};
    for (const auto& [k, v] : c.key.items()) changes[k] = v;
    const json k = key(changes);
    const std::string id = rid(std::string("spend-") + c.name);
    const std::string to = recipient(++n);
    const auto before = rpc.balance(main["address"]);
    rpc.call("zazuTest_clearRequests");
    drop_sends(c.chain == Chain::DropsSends);
    const bool answer_lost =
        c.chain == Chain::AnswerLostLands || c.chain == Chain::AnswerLostNeverSeen || c.chain == Chain::AnswerLostExpires;
    if (answer_lost) rpc.inject("sendTransaction", "timeout", 1, kLate);
    if (c.chain == Chain::FailsOnChain)
      rpc.call("zazuTest_beforeNextSend", json::array({json::array({{{"address", main["address"]}, {"lamports", kLeft}}})}));

    const auto late_done = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLate) + 200ms;
    auto answer = d->ask(with_key(k["token"], send_request(id, c.wallet, to, c.amount)));
    // Before the late send is carried out: it is held, or can no longer land.
    if (answer_lost) {
      ASSERT_TRUE(send_seen());
    }
    if (c.chain == Chain::AnswerLostNeverSeen) drop_sends(true);
    if (c.chain == Chain::AnswerLostExpires) rpc.call("zazuTest_expireBlockhash");
    const json got = answer_of(answer);
    // What the chain holds is read once the late send has been carried out.
    if (answer_lost) std::this_thread::sleep_until(late_done);
    drop_sends(false);
    if (c.ends == "landed" || c.ends == "failed" || c.ends == "unknown") {
      EXPECT_EQ(got["type"], "transaction_result") << got.dump();
      EXPECT_EQ(got["success"], c.ends == "landed") << got.dump();
      // Given back because every read found it nowhere, which reads can get
      // wrong: the agent is told it is not confirmed.
      EXPECT_EQ(got.value("outcome_unknown", false), c.ends == "unknown" || c.chain == Chain::AnswerLostExpires)
          << got.dump();
    } else {
      EXPECT_EQ(got["type"], "slk_validation_error") << got.dump();
      EXPECT_EQ(got["error"]["code"], c.ends) << got.dump();
    }
    EXPECT_EQ(used(k), c.used);
    const json uses = usage(k);
    if (c.outcome.empty()) {
      EXPECT_EQ(uses, json::array());
    } else {
      ASSERT_EQ(uses.size(), 1u) << uses.dump();
      EXPECT_EQ(uses[0]["outcome"], c.outcome) << uses.dump();
      EXPECT_EQ(uses[0]["success"], c.outcome == "success");
    }
    EXPECT_EQ(rpc.balance(to), c.ends == "landed" ? kTenth : 0);
    if (c.chain == Chain::FailsOnChain) {
      // What the wallet paid is what the key was charged.
      EXPECT_EQ(kLeft - rpc.balance(main["address"]), c.used);
      rpc.airdrop(main["address"], before);  // (an airdrop of an amount given before would be the same transaction)
    } else if (c.wallet == "main") {
      EXPECT_EQ(before - rpc.balance(main["address"]), c.ends == "landed" ? kTenth + kFee : 0);
    }
    // A request under a key keeps no row, whatever it ended in.
    EXPECT_TRUE(d->request_row(id).is_null());
  }
}

// ---------------------------------------------------------------- from a key to the human

// A key made to fall back to approval hands the human what it refuses (at
// its charge or at its cost); the human's decision then stands as for any
// request, and nothing stays charged to the key. What it does not refuse
// (it runs, or fails on the chain) never reaches the human.
TEST_F(OnChain, AKeyThatRefusesHandsTheRequestToTheHuman) {
  start();
  struct Case {
    const char* name;
    json key;
    std::string wallet, amount;
    std::optional<bool> decision;  // the human's; none: the request never reaches one
    std::string ends;              // "landed", "failed", "denied" or the refusal's code
    std::uint64_t used;            // lamports the key has used after it
  };
  const Case cases[] = {
      {"over its limit, approved", {{"max_amount_per_tx", "0.05"}}, "main", "0.1", true, "landed", 0},
      {"over its limit, denied", {{"max_amount_per_tx", "0.05"}}, "main", "0.1", false, "denied", 0},
      {"the fee over its budget, approved", {{"total_amount", "0.1"}}, "main", "0.1", true, "landed", 0},
      {"without the permission, approved", {{"can_send", false}}, "main", "0.1", true, "landed", 0},
      {"within its limits: runs under the key", {}, "main", "0.1", std::nullopt, "landed", kTenth + kFee},
      {"its wallet locked: fails under the key", {}, "vault", "0.1", std::nullopt, "failed", 0},
      {"no fallback: refused", {{"max_amount_per_tx", "0.05"}, {"fallback_to_approval", false}}, "main", "0.1",
       std::nullopt, "AMOUNT_EXCEEDS_PER_TX", 0},
  };
  int n = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changes = {{"wallet_ids", json::array({main["id"], vault["id"]})}, {"can_send", true}, {"total_amount", "10"},
                    {"fallback_to_approval", true}};
    for (const auto& [k, v] : c.key.items()) changes[k] = v;
    const json k = key(changes);
    const std::string id = rid(std::string("fallback-") + c.name);
    const std::string to = recipient(++n);
    auto answer = d->ask(with_key(k["token"], send_request(id, c.wallet, to, c.amount)));
    if (c.decision) {
      const json shown = d->next_event("request_received", id);
      // With what else leaves the wallet: the fee of its one signature.
      EXPECT_EQ(shown["data"]["description"], "Send " + c.amount + " SOL from '" + c.wallet + "' on devnet to " + to +
                                                  "; also leaves the wallet: the network fee of 0.000005 SOL");
      EXPECT_EQ(d->request_row(id)["status"], "Pending");
      d->ok(*c.decision ? "ApproveRequest" : "DenyRequest", {{"request_id", id}});
    }
    const json got = answer_of(answer);
    if (c.ends == "denied") {
      EXPECT_EQ(got, error_answer(id, t::kRequestDenied));
    } else if (c.ends == "landed" || c.ends == "failed") {
      EXPECT_EQ(got["type"], "transaction_result") << got.dump();
      EXPECT_EQ(got["success"], c.ends == "landed") << got.dump();
    } else {
      EXPECT_EQ(got["type"], "slk_validation_error") << got.dump();
      EXPECT_EQ(got["error"]["code"], c.ends) << got.dump();
    }
    const json row = d->request_row(id);
    if (c.decision) {
      EXPECT_EQ(row["status"], *c.decision ? "Approved" : "Denied") << row.dump();
    } else {
      EXPECT_TRUE(row.is_null()) << row.dump();
    }
    EXPECT_EQ(used(k), c.used);
    EXPECT_EQ(rpc.balance(to), c.ends == "landed" ? kTenth : 0);
  }
}

}  // namespace
