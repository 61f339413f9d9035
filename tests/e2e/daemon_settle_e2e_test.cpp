// When a sent transaction counts as landed, failed, never landed or unknown,
// end to end: the real daemon against the local Solana runtime standing in
// for a node that lags behind, whose history is short or whose ledger is
// slow, live and after a kill -9. A key is charged what its wallet paid; a
// landed transaction is never given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "../common/request_ids.hpp"
#include "core/slk_check.hpp"
#include "daemon_harness.hpp"
#include "peers.hpp"
#include "solana/keys.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using zazu_test::rid;
using zazu_test::with_key;

constexpr std::uint64_t kAmount = 10'000'000;  // 0.01 SOL, what each send moves
constexpr std::uint64_t kSendCost = 10'005'000;  // with its fee

std::string recipient(int i) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(i);
  seed[1] = static_cast<std::uint8_t>(i >> 8);
  seed[31] = 0x7c;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}


json send_request(const std::string& id, const std::string& to) {
  return {{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "alpha"}, {"recipient", to}, {"amount", "0.01"}};
}

// A daemon with one funded, unlocked wallet on the local runtime.
struct SettleTest : DaemonTest {
  zazu_peers::RpcServer rpc;
  json alpha;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    start(true);
    alpha = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(alpha["address"], 20'000'000'000ull);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  }
  // Stops the daemon (or finds it killed) and starts it again with `extra`
  // in its environment, the wallet unlocked.
  void restart(std::vector<std::pair<std::string, std::string>> extra = {}) {
    if (!daemon->exited()) {
      daemon->signal(SIGTERM);
      ASSERT_EQ(daemon->wait_exit(), 0);
    }
    env.extra = std::move(extra);
    start(true);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  }
  json key(const json& changes) {
    json params = {{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "1"}};
    for (const auto& [k, v] : changes.items()) params[k] = v;
    return ok("SlkCreate", key_params(params));
  }
  json agent(const json& line) { return agent_exchange(daemon->agent_socket(), line); }
  json keyed_send(const json& k, const std::string& id, const std::string& to) {
    return agent(with_key(k["token"], send_request(id, to)));
  }
  // What the key counts as used, in lamports.
  std::uint64_t used(const json& k) {
    const auto info = agent(with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid("info-" + std::to_string(++n))},
                                                  {"token", k["token"]}}));
    const auto amount = zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>());
    return static_cast<std::uint64_t>(amount / zazu_core::slk::from_base_units(1, 9));
  }
  json usage(const json& k) { return ok("SlkUsageHistory", {{"slk_id", k["id"]}}); }
  // The key's usage history once `done` holds for it (waited on up to `limit`).
  template <class Done>
  json usage_when(const json& k, Done done, std::chrono::seconds limit = 90s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      json u = usage(k);
      if (done(u) || std::chrono::steady_clock::now() > until) return u;
      std::this_thread::sleep_for(50ms);
    }
  }
  static int count(const json& uses, const std::string& outcome) {
    int n = 0;
    for (const auto& u : uses) n += u["outcome"] == outcome;
    return n;
  }
  std::uint64_t balance() { return rpc.balance(alpha["address"]); }
  void lag(json cfg) { rpc.call("zazuTest_lag", json::array({std::move(cfg)})); }
  // The endpoint answering as a pruned backend: old statuses forgotten, no
  // ledger entries, the blockhash called invalid, its history beginning far
  // ahead and no signature lists; each send moves the chain 200 blocks on.
  static json pruned_backend() {
    return {{"statuses", "forgotten"},
            {"transactions", "null"},
            {"blockhashValid", false},
            {"firstAvailableBlock", 1'000'000'000},
            {"prunedFor", json::array({"getSignaturesForAddress"})},
            {"heightPerSend", 200}};
  }
  // How many times the endpoint was asked `method` since the log was cleared.
  int asked(const std::string& method) {
    int n = 0;
    for (const auto& r : rpc.requests()) n += r["method"] == method;
    return n;
  }
  // Ends the lag once the daemon has asked for the status `polls` times (or
  // `done` is set), on a thread of its own: the daemon is still waiting for
  // the transaction meanwhile.
  std::thread catch_up_after(int polls, const std::atomic<bool>& done) {
    rpc.call("zazuTest_clearRequests");
    return std::thread([this, polls, &done] {
      const auto until = std::chrono::steady_clock::now() + 120s;
      while (!done && asked("getSignatureStatuses") < polls && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
      lag(json::object());
    });
  }
  json next_request_event() {
    for (;;) {
      auto line = events->read_line();
      if (!line) throw std::runtime_error("event connection closed");
      auto e = json::parse(*line);
      if (e["event"] == "request_received") return e;
    }
  }
  json request_row(const std::string& id) {
    for (auto& r : ok("ListRequests"))
      if (r["id"] == id) return r;
    return nullptr;
  }
};

}  // namespace

// A keyed send through a node that lags behind: its statuses read null, the
// blockhash is unknown to it (isBlockhashValid false), and the rest of the
// chain may be past the transaction's window already. The send landed: it
// is awaited until the node catches up, answered as landed and charged what
// the wallet paid, never given back.
TEST_F(SettleTest, ALandedKeyedSendIsNeverGivenBackThroughANodeBehind) {
  struct Case {
    const char* name;
    json lag;
  };
  const Case cases[] = {
      {"null statuses, the blockhash unknown to the node", {{"statuses", "behind"}, {"blockhashValid", false}}},
      {"and the chain past the transaction's window elsewhere",
       {{"statuses", "behind"}, {"transactions", "null"}, {"blockhashValid", false}, {"heightPerSend", 200}}},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto k = key({});
    const std::string to = recipient(++i);
    const auto before = balance();
    lag(c.lag);
    std::atomic<bool> answered{false};
    auto catch_up = catch_up_after(6, answered);
    const json got = keyed_send(k, rid(std::string("behind-") + c.name), to);
    answered = true;
    catch_up.join();
    EXPECT_EQ(got["type"], "transaction_result") << got.dump();
    EXPECT_EQ(got["success"], true) << got.dump();
    EXPECT_EQ(rpc.balance(to), kAmount);
    EXPECT_EQ(before - balance(), kSendCost);
    EXPECT_EQ(used(k), kSendCost);
    const json u = usage(k);
    ASSERT_EQ(u.size(), 1u) << u.dump();
    EXPECT_EQ(u[0]["outcome"], "success") << u.dump();
  }
}

// Against an endpoint whose history does not reach back (null statuses at
// its current slot, no ledger entry, its first block far ahead, an empty
// signature list for the wallet) while the
// chain moves past each transaction's window at once, every send landed and
// none can be confirmed: each is answered unknown and stays charged, so an
// agent repeating its send cannot spend beyond the key's total.
TEST_F(SettleTest, RepeatedSendsThroughAnEndpointThatCannotTellStayWithinTheKeysTotal) {
  const auto k = key({{"total_amount", "0.05"}});
  lag(pruned_backend());
  const auto before = balance();
  int unknown = 0, refused = 0;
  for (int i = 0; i < 8; ++i) {
    const json got = keyed_send(k, rid("repeat-" + std::to_string(i)), recipient(100 + i));
    if (got["type"] == "transaction_result") {
      EXPECT_EQ(got["success"], false) << got.dump();
      EXPECT_EQ(got.value("outcome_unknown", false), true) << got.dump();
      unknown += got.value("outcome_unknown", false);
    } else {
      EXPECT_EQ(got["type"], "slk_validation_error") << got.dump();
      EXPECT_EQ(got["error"]["code"], "AMOUNT_EXCEEDS_BUDGET") << got.dump();
      ++refused;
    }
  }
  lag(json::object());
  std::printf("[ figures ] sends through an endpoint that cannot tell: %d unknown, %d refused by the key\n", unknown,
              refused);
  EXPECT_EQ(unknown, 4);
  const std::uint64_t paid = before - balance();
  EXPECT_EQ(paid, 4 * kSendCost);
  EXPECT_LE(paid, 50'000'000u) << "spent beyond the key's total";
  EXPECT_EQ(used(k), paid);
  EXPECT_EQ(count(usage(k), "unknown"), 4);
}

// A send cut short by a kill -9 after it landed, settled at the next start
// through a node behind (null statuses, the blockhash unknown to it, the
// chain past the window): its ledger entry (getTransaction) says it landed,
// or, with no ledger entry either, it is awaited until the node catches up.
// Keyed, it is a success charged what the wallet paid; approved, its row
// reads success with the signature of what landed.
TEST_F(SettleTest, ALandedSendCutShortByAKillIsSettledAsLandedThroughANodeBehind) {
  struct Case {
    const char* name;
    bool keyed;
    json lag;
    bool catches_up;
  };
  const Case cases[] = {
      {"keyed, its ledger entry read", true, {{"statuses", "behind"}, {"blockhashValid", false}}, false},
      {"keyed, no ledger entry until the node catches up", true,
       {{"statuses", "behind"}, {"transactions", "null"}, {"blockhashValid", false}}, true},
      {"approved, its ledger entry read", false, {{"statuses", "behind"}, {"blockhashValid", false}}, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = recipient(200 + ++i);
    const std::string id = rid(std::string("killed-") + c.name);
    const json k = key({});
    const auto before = balance();
    if (c.keyed) {
      restart({{"ZAZU_TEST_KEY_SPEND_KILL", "sent"}});
      EXPECT_THROW(keyed_send(k, id, to), std::runtime_error);
    } else {
      restart({{"ZAZU_TEST_APPROVAL_KILL", "ran"}});
      auto answer = agent_ask(daemon->agent_socket(), send_request(id, to));
      EXPECT_EQ(next_request_event()["data"]["request_id"], id);
      EXPECT_THROW(cmd("ApproveRequest", {{"request_id", id}}), std::runtime_error);
      EXPECT_THROW(answer.get(), std::runtime_error);
    }
    EXPECT_EQ(daemon->wait_exit(), -1) << "killed by its signal";
    ASSERT_EQ(rpc.balance(to), kAmount) << "it landed";
    lag(c.lag);
    rpc.call("zazuTest_advanceBlockHeight", json::array({1000}));
    std::atomic<bool> settled{false};
    std::thread catch_up = c.catches_up ? catch_up_after(6, settled) : std::thread();
    restart();
    if (c.keyed) {
      const json u = usage_when(k, [](const json& u) { return count(u, "pending") == 0; });
      ASSERT_EQ(u.size(), 1u) << u.dump();
      EXPECT_EQ(u[0]["outcome"], "success") << u.dump();
      EXPECT_EQ(used(k), kSendCost);
    } else {
      json row;
      const auto until = std::chrono::steady_clock::now() + 90s;
      do {
        row = request_row(id);
        if (row.contains("outcome")) break;
        std::this_thread::sleep_for(50ms);
      } while (std::chrono::steady_clock::now() < until);
      EXPECT_EQ(row["outcome"], "success") << row.dump();
      EXPECT_TRUE(row["tx_signature"].is_string()) << row.dump();
    }
    settled = true;
    if (catch_up.joinable()) catch_up.join();
    lag(json::object());
    EXPECT_EQ(before - balance(), kSendCost);
  }
}

// A keyed send that lands while the endpoint's ledger (getTransaction) is
// slow is answered when it lands, not when the ledger answers: the charge
// measured before it was signed stands meanwhile, and the exact figure is
// settled once the ledger answers, or at the next start when the daemon is
// killed before that.
TEST_F(SettleTest, ALandedKeyedSendIsAnsweredWhenItLandsThoughTheLedgerIsSlow) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed before the ledger answers" : "the ledger answers later");
    const auto k = key({});
    const std::string to = recipient(300 + killed);
    const auto before = balance();
    lag({{"transactions", "hold"}});
    json got;
    const auto took = time_of([&] { got = keyed_send(k, rid(std::string("slow-ledger-") + (killed ? "k" : "l")), to); });
    std::printf("[ figures ] keyed send answered after %lld ms with the ledger held\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(got["type"], "transaction_result") << got.dump();
    EXPECT_EQ(got["success"], true) << got.dump();
    // Answered within the bound of the settlement read, far from the 30 s
    // an HTTP read of the ledger may take.
    EXPECT_LT(took, 15s);
    EXPECT_GE(rpc.call("zazuTest_held").get<int>(), 1);
    EXPECT_EQ(used(k), kSendCost);  // as measured
    EXPECT_EQ(count(usage(k), "pending"), 1) << usage(k).dump();
    if (killed) {
      daemon->signal(SIGKILL);
      EXPECT_EQ(daemon->wait_exit(), -1);
      lag(json::object());
      restart();
    } else {
      lag(json::object());
    }
    const json u = usage_when(k, [](const json& u) { return count(u, "pending") == 0; });
    ASSERT_EQ(u.size(), 1u) << u.dump();
    EXPECT_EQ(u[0]["outcome"], "success") << u.dump();
    EXPECT_EQ(rpc.balance(to), kAmount);
    EXPECT_EQ(used(k), before - balance());
  }
}

// Twelve quick kills leave key uses of every kind in flight: signed and
// never sent (their blockhash still valid, so the chain cannot tell yet),
// landed, and charged but never signed. At the next start the unsigned ones
// are given back at once and the landed ones settled, side by side, while
// the undecided ones still wait; once the chain moves past their window they
// are given back too, together.
TEST_F(SettleTest, UsesInFlightAfterKillsAreSettledSideBySideAndUnsentOnesAtOnce) {
  const auto k = key({});
  const char* rounds[] = {"recorded", "recorded", "recorded", "recorded", "recorded", "recorded",
                          "sent",     "sent",     "sent",     "charged",  "charged",  "charged"};
  int i = 0;
  for (const char* point : rounds) {
    SCOPED_TRACE(point);
    restart({{"ZAZU_TEST_KEY_SPEND_KILL", point}});
    EXPECT_THROW(keyed_send(k, rid("pile-" + std::to_string(i)), recipient(400 + i)), std::runtime_error);
    ++i;
    EXPECT_EQ(daemon->wait_exit(), -1) << "killed by its signal";
  }
  // What the kills left in flight, read from the database file.
  const auto db = env.data_home / "zazu" / "zazu.db";
  const std::string look = "sqlite3 '" + db.string() + "' \"SELECT count(*) FROM slk_usage WHERE state = 'in_flight'\"";
  int left = -1;
  if (FILE* p = ::popen(look.c_str(), "r")) {
    if (std::fscanf(p, "%d", &left) != 1) left = -1;
    ::pclose(p);
  }
  std::printf("[ figures ] key uses left in flight after 12 kills: %d\n", left);
  EXPECT_GE(left, 6);

  const auto started = std::chrono::steady_clock::now();
  restart();
  // Decided: the landed ones and the never signed ones; the others wait for
  // the chain.
  const json decided = usage_when(k, [](const json& u) { return count(u, "pending") == 6; });
  const auto took = std::chrono::steady_clock::now() - started;
  std::printf("[ figures ] unsent and landed uses settled %lld ms after the start\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(count(decided, "pending"), 6) << decided.dump();
  EXPECT_EQ(count(decided, "success"), 3) << decided.dump();
  EXPECT_EQ(count(decided, "failed"), 3) << decided.dump();
  EXPECT_LT(took, 60s);
  EXPECT_EQ(used(k), 9 * kSendCost);  // the landed ones and the six still undecided

  // The chain moves past their window: all six are given back, side by side.
  rpc.call("zazuTest_expireBlockhash", json::array());
  const auto moved = std::chrono::steady_clock::now();
  const json settled = usage_when(k, [](const json& u) { return count(u, "pending") == 0; });
  std::printf("[ figures ] six undecided uses settled %lld ms after the chain moved past them\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved).count()));
  EXPECT_EQ(count(settled, "success"), 3) << settled.dump();
  EXPECT_EQ(count(settled, "failed"), 9) << settled.dump();
  EXPECT_EQ(used(k), 3 * kSendCost);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(rpc.balance(recipient(400 + r)), r >= 6 && r < 9 ? kAmount : 0u) << r;
}

// A load-balanced endpoint whose "processed" reads of the newest blockhash
// come from a backend 30 blocks behind, and whose send service holds a
// transaction and lands it late: after the chain passed the window that
// stale read gives, inside the life of the blockhash the transaction
// carries. It landed: the answer, the key's use, the request's row and the
// history say so, live, after a kill -9 (settled at the next start), and for
// a request the human approved on the client socket. Nothing is given back.
TEST_F(SettleTest, ASendLandedLateInsideItsBlockhashsLifeIsNeverCalledExpired) {
  enum class Path { KeyedLive, KeyedKilled, Approved };
  struct Case {
    const char* name;
    Path path;
  };
  const Case cases[] = {
      {"keyed, answered live", Path::KeyedLive},
      {"keyed, the daemon killed while the send is held", Path::KeyedKilled},
      {"approved on the client socket", Path::Approved},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json k = key({});
    const std::string to = recipient(500 + ++i);
    const std::string id = rid(std::string("late-") + c.name);
    const auto before = balance();
    lag({{"staleWindow", 30}, {"holdSends", true}});
    // Once the send is held, the chain moves past the stale window (135
    // blocks on: 30 short of its blockhash's 150), and after the daemon has
    // seen that height a few times the held send lands.
    const auto held = [&] {
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (rpc.call("zazuTest_heldSends").get<int>() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
      return rpc.call("zazuTest_heldSends").get<int>() >= 1;
    };
    std::atomic<bool> done{false};
    const auto land_late = [&] {
      rpc.call("zazuTest_clearRequests");
      rpc.call("zazuTest_advanceBlockHeight", json::array({135}));
      const auto until = std::chrono::steady_clock::now() + 120s;
      while (!done && asked("getEpochInfo") < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
      EXPECT_EQ(rpc.call("zazuTest_landHeldSends").get<int>(), 1);
      lag(json::object());
    };
    json got;
    if (c.path == Path::KeyedLive) {
      std::thread helper([&] {
        if (held()) land_late();
      });
      got = keyed_send(k, id, to);
      done = true;
      helper.join();
      EXPECT_EQ(got["type"], "transaction_result") << got.dump();
      EXPECT_EQ(got["success"], true) << got.dump();
    } else if (c.path == Path::KeyedKilled) {
      auto answer = agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(id, to)));
      ASSERT_TRUE(held());
      daemon->signal(SIGKILL);
      EXPECT_EQ(daemon->wait_exit(), -1);
      EXPECT_THROW(answer.get(), std::runtime_error);
      std::thread helper(land_late);
      restart();
      usage_when(k, [](const json& u) { return count(u, "pending") == 0; });
      done = true;
      helper.join();
    } else {
      auto answer = agent_ask(daemon->agent_socket(), send_request(id, to));
      EXPECT_EQ(next_request_event()["data"]["request_id"], id);
      std::thread helper([&] {
        if (held()) land_late();
      });
      const json approved = ok("ApproveRequest", {{"request_id", id}});
      done = true;
      helper.join();
      EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
      got = answer.get();
      EXPECT_EQ(got["success"], true) << got.dump();
      const json row = request_row(id);
      EXPECT_EQ(row["outcome"], "success") << row.dump();
      EXPECT_EQ(row["tx_signature"], approved["outcome"]["signature"]) << row.dump();
    }
    ASSERT_EQ(rpc.balance(to), kAmount) << "it landed";
    EXPECT_EQ(before - balance(), kSendCost);
    if (c.path != Path::Approved) {
      const json u = usage_when(k, [](const json& u) { return count(u, "pending") == 0; });
      ASSERT_EQ(u.size(), 1u) << u.dump();
      EXPECT_EQ(u[0]["outcome"], "success") << u.dump();
      EXPECT_EQ(used(k), kSendCost) << "charged what left the wallet";
    }
  }
}

// An outcome the chain could not tell when it was recorded (an endpoint
// whose history does not reach back and whose signature lists are empty,
// the chain already past the window) is
// looked at again while the daemon runs and after a restart, and settled
// exactly once the chain can tell: a send that never landed is given back
// (the key's use and the request's row "failed"), one that landed is a
// success charged what the chain says it cost. The key's figures, its page
// and the request's row show the change.
TEST_F(SettleTest, AnOutcomeLeftUnknownIsSettledOnceTheChainCanTell) {
  restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
  struct Case {
    const char* name;
    bool keyed;
    bool lands;
    bool restarted;  // the daemon restarted before the chain can tell
  };
  const Case cases[] = {
      {"keyed, never landed, the daemon running", true, false, false},
      {"keyed, never landed, after a restart", true, false, true},
      {"keyed, landed", true, true, false},
      {"approved, never landed", false, false, false},
      {"approved, landed, after a restart", false, true, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json k = key({});
    const std::string to = recipient(600 + ++i);
    const std::string id = rid(std::string("unknown-") + c.name);
    const auto before = balance();
    lag(pruned_backend());
    rpc.call("zazuTest_dropSends", json::array({!c.lands}));
    if (c.keyed) {
      const json got = keyed_send(k, id, to);
      EXPECT_EQ(got.value("outcome_unknown", false), true) << got.dump();
      EXPECT_EQ(count(usage(k), "unknown"), 1) << usage(k).dump();
      EXPECT_EQ(used(k), kSendCost) << "kept charged while it is not known";
    } else {
      auto answer = agent_ask(daemon->agent_socket(), send_request(id, to));
      EXPECT_EQ(next_request_event()["data"]["request_id"], id);
      const json approved = ok("ApproveRequest", {{"request_id", id}});
      EXPECT_EQ(approved["outcome"].value("outcome_unknown", false), true) << approved.dump();
      EXPECT_EQ(answer.get().value("outcome_unknown", false), true);
      EXPECT_EQ(request_row(id)["outcome"], "unknown");
    }
    if (c.restarted) restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
    // The endpoint can tell now.
    lag(json::object());
    rpc.call("zazuTest_dropSends", json::array({false}));
    const std::string settled = c.lands ? "success" : "failed";
    if (c.keyed) {
      const json u = usage_when(k, [](const json& u) { return count(u, "unknown") == 0; }, 60s);
      ASSERT_EQ(u.size(), 1u) << u.dump();
      EXPECT_EQ(u[0]["outcome"], settled) << u.dump();
      EXPECT_EQ(used(k), c.lands ? kSendCost : 0u);
    } else {
      json row;
      const auto until = std::chrono::steady_clock::now() + 60s;
      do {
        row = request_row(id);
        if (row["outcome"] != "unknown") break;
        std::this_thread::sleep_for(50ms);
      } while (std::chrono::steady_clock::now() < until);
      EXPECT_EQ(row["outcome"], settled) << row.dump();
      if (c.lands) EXPECT_TRUE(row["tx_signature"].is_string()) << row.dump();
      else EXPECT_EQ(row["outcome_reason"], "The transaction never landed and its blockhash has expired") << row.dump();
    }
    EXPECT_EQ(rpc.balance(to), c.lands ? kAmount : 0u);
    EXPECT_EQ(before - balance(), c.lands ? kSendCost : 0u);
  }
}

// An outcome is settled only on the network it was sent on. A keyed send and
// an approved send land on the wallet's network (devnet) while its endpoint
// cannot tell; then the wallet is moved to an endpoint of another network
// (mainnet): another runtime, named so in the wallet's settings; the same
// URL answering mainnet's genesis hash from then on; or, for a wallet on the
// named cluster devnet reached through that cluster's endpoint override, the
// named cluster mainnet, whose override is the other runtime. There the chain is past
// their windows and holds nothing of them. Neither is given back: both stay
// unknown, saying on which network they were sent, the key stays charged
// and the request's explorer link stays on devnet. Back on devnet, both are
// settled as landed.
TEST_F(SettleTest, AnOutcomeIsSettledOnlyOnTheNetworkItWasSentOn) {
  restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
  zazu_peers::RpcServer mainnet{zazu_peers::kMainnetGenesis};
  mainnet.call("zazuTest_advanceBlockHeight", json::array({5000}));
  enum class Move { OwnEndpoint, SameUrl, NamedCluster };
  struct Case {
    const char* name;
    Move move;
  };
  const Case cases[] = {{"moved to a mainnet endpoint", Move::OwnEndpoint},
                        {"the same endpoint now serving mainnet", Move::SameUrl},
                        {"the named cluster devnet moved to mainnet, both through overrides", Move::NamedCluster}};
  const json hidden = {{"statuses", "forgotten"},
                       {"transactions", "null"},
                       {"blockhashValid", false},
                       {"prunedFor", json::array({"getSignaturesForAddress"})},
                       {"heightPerSend", 200}};
  const std::string elsewhere = "sent on devnet; the endpoint now serves mainnet";
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json k = key({});
    const std::string keyed_id = rid(std::string("elsewhere-keyed-") + c.name);
    const std::string approved_id = rid(std::string("elsewhere-approved-") + c.name);
    const std::string to = recipient(700 + ++i), to2 = recipient(750 + i);
    if (c.move == Move::NamedCluster) {
      ok("UpdateRpcOverrides", {{"devnet_rpc_url", rpc.url()}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", mainnet.url()}});
      ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"cluster", "devnet"}, {"custom_rpc_url", nullptr}});
      ASSERT_EQ(ok("WalletDetails", {{"wallet_id", alpha["id"]}})["rpc_url"], rpc.url());
    }
    const auto before = balance();
    json lagging = hidden;
    lagging["firstAvailableBlock"] = 1'000'000'000;
    lag(lagging);
    const json got = keyed_send(k, keyed_id, to);
    EXPECT_EQ(got.value("outcome_unknown", false), true) << got.dump();
    auto answer = agent_ask(daemon->agent_socket(), send_request(approved_id, to2));
    EXPECT_EQ(next_request_event()["data"]["request_id"], approved_id);
    const json approved = ok("ApproveRequest", {{"request_id", approved_id}});
    EXPECT_EQ(approved["outcome"].value("outcome_unknown", false), true) << approved.dump();
    answer.get();
    ASSERT_EQ(rpc.balance(to), kAmount) << "both landed on devnet";
    ASSERT_EQ(rpc.balance(to2), kAmount);

    // Moved: the history of the endpoint now reaches back, and holds nothing.
    if (c.move == Move::SameUrl) {
      json moved = hidden;
      moved["firstAvailableBlock"] = 0;
      lag(moved);
      rpc.call("zazuTest_setGenesis", json::array({zazu_peers::kMainnetGenesis}));
    } else if (c.move == Move::NamedCluster) {
      ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"cluster", "mainnet"}, {"custom_rpc_url", nullptr}});
      ASSERT_EQ(ok("WalletDetails", {{"wallet_id", alpha["id"]}})["rpc_url"], mainnet.url());
    } else {
      ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"cluster", "mainnet"}, {"custom_rpc_url", mainnet.url()}});
    }
    const auto said = [&](const json& text) {
      return text.is_string() && text.get<std::string>().find(elsewhere) != std::string::npos;
    };
    json row;
    json use;
    const auto until = std::chrono::steady_clock::now() + 60s;
    do {
      row = request_row(approved_id);
      const json u = usage(k);
      use = u.empty() ? json() : u[0];
      const bool row_said = row["outcome"] != "unknown" || said(row["outcome_reason"]);
      const bool use_said = use["outcome"] != "unknown" || said(use["error"]);
      if (row_said && use_said) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(row["outcome"], "unknown") << row.dump();
    EXPECT_EQ(row["outcome_reason"], "not confirmed: check the history (" + elsewhere + ")") << row.dump();
    EXPECT_EQ(row["explorer_url"], "https://explorer.solana.com/tx/" + row["tx_signature"].get<std::string>() +
                                       "?cluster=devnet")
        << row.dump();
    EXPECT_EQ(use["outcome"], "unknown") << use.dump();
    EXPECT_TRUE(said(use["error"])) << use.dump();
    EXPECT_EQ(used(k), kSendCost) << "a landed send is never given back";

    // Back on devnet, the chain tells.
    if (c.move == Move::SameUrl) {
      rpc.call("zazuTest_setGenesis", json::array({zazu_peers::kDevnetGenesis}));
    } else if (c.move == Move::NamedCluster) {
      ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"cluster", "devnet"}, {"custom_rpc_url", nullptr}});
    } else {
      ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"cluster", "devnet"}, {"custom_rpc_url", rpc.url()}});
    }
    lag(json::object());
    const json u = usage_when(k, [](const json& u) { return count(u, "unknown") == 0; }, 60s);
    ASSERT_EQ(u.size(), 1u) << u.dump();
    EXPECT_EQ(u[0]["outcome"], "success") << u.dump();
    EXPECT_EQ(used(k), kSendCost);
    const auto settled_by = std::chrono::steady_clock::now() + 60s;
    while (request_row(approved_id)["outcome"] == "unknown" && std::chrono::steady_clock::now() < settled_by)
      std::this_thread::sleep_for(50ms);
    row = request_row(approved_id);
    EXPECT_EQ(row["outcome"], "success") << row.dump();
    EXPECT_EQ(before - balance(), 2 * kSendCost);
  }
}

// Absence on one endpoint is never proof. A keyed send and an approved send
// land while the endpoint cannot tell; then the endpoint answers as a
// load-balanced one whose pruned backend claims history from block 0: no
// status, no ledger entry, first available block 0, the chain past their
// windows and their blockhash no longer valid. The wallet's own signature
// list, from the archival backend, still holds them: both are settled as
// landed, the key charged what left the wallet, never given back.
TEST_F(SettleTest, AnEndpointMixingPrunedAndArchivalAnswersNeverProvesASendAbsent) {
  restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
  const json k = key({});
  const std::string keyed_id = rid("mixed-keyed"), approved_id = rid("mixed-approved");
  const std::string to = recipient(801), to2 = recipient(802);
  const auto before = balance();
  json hidden = pruned_backend();
  lag(hidden);
  const json got = keyed_send(k, keyed_id, to);
  EXPECT_EQ(got.value("outcome_unknown", false), true) << got.dump();
  auto answer = agent_ask(daemon->agent_socket(), send_request(approved_id, to2));
  EXPECT_EQ(next_request_event()["data"]["request_id"], approved_id);
  const json approved = ok("ApproveRequest", {{"request_id", approved_id}});
  EXPECT_EQ(approved["outcome"].value("outcome_unknown", false), true) << approved.dump();
  answer.get();
  ASSERT_EQ(rpc.balance(to), kAmount);
  ASSERT_EQ(rpc.balance(to2), kAmount);

  lag({{"blockhashValid", false},
       {"prunedFor", json::array({"getSignatureStatuses", "getTransaction", "getFirstAvailableBlock"})}});
  const json u = usage_when(k, [](const json& u) { return count(u, "unknown") == 0; }, 60s);
  ASSERT_EQ(u.size(), 1u) << u.dump();
  EXPECT_EQ(u[0]["outcome"], "success") << u.dump();
  EXPECT_EQ(used(k), kSendCost) << "charged what left the wallet";
  json row;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while ((row = request_row(approved_id))["outcome"] == "unknown" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(row["outcome"], "success") << row.dump();
  EXPECT_EQ(before - balance(), 2 * kSendCost);
}

// A give-back is never final while the chain can still show the
// transaction. A keyed send and an approved send are held by the endpoint's
// send service while the chain moves past their windows: every read agrees
// they are absent, so they are given back (the key's use and the request
// "failed"). Then they land after all: while the pass still watches them,
// the key is charged again what left the wallet and the request reads
// success.
TEST_F(SettleTest, ASendGivenBackThatLandsAfterAllIsChargedAgain) {
  restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
  const json k = key({});
  const std::string keyed_id = rid("late-after-give-back-keyed"), approved_id = rid("late-after-give-back-approved");
  const std::string to = recipient(901), to2 = recipient(902);
  const auto before = balance();
  lag({{"holdSends", true}, {"heightPerSend", 200}});
  const json got = keyed_send(k, keyed_id, to);
  EXPECT_EQ(got["success"], false) << got.dump();
  // Given back, but reads can be wrong: the agent is told it may still land.
  EXPECT_TRUE(got.value("outcome_unknown", false)) << got.dump();
  EXPECT_EQ(used(k), 0u) << "given back";
  auto answer = agent_ask(daemon->agent_socket(), send_request(approved_id, to2));
  EXPECT_EQ(next_request_event()["data"]["request_id"], approved_id);
  const json approved = ok("ApproveRequest", {{"request_id", approved_id}});
  EXPECT_EQ(approved["outcome"]["ok"], false) << approved.dump();
  // Found nowhere by every read, approved as by a key: its agent is told it
  // is not confirmed and may still land, never that it failed.
  const json told = answer.get();
  EXPECT_EQ(told["success"], false) << told.dump();
  EXPECT_TRUE(told.value("outcome_unknown", false)) << told.dump();
  EXPECT_TRUE(told.value("error", "").starts_with("Transaction not confirmed: it was found nowhere")) << told.dump();
  EXPECT_NE(request_row(approved_id)["outcome"], "success");

  EXPECT_EQ(rpc.call("zazuTest_landHeldSends").get<int>(), 2);
  lag(json::object());
  ASSERT_EQ(rpc.balance(to), kAmount) << "both landed after all";
  ASSERT_EQ(rpc.balance(to2), kAmount);
  const json u = usage_when(k, [](const json& u) { return count(u, "success") == 1; }, 60s);
  ASSERT_EQ(u.size(), 1u) << u.dump();
  EXPECT_EQ(u[0]["outcome"], "success") << u.dump();
  EXPECT_EQ(used(k), kSendCost) << "charged again what left the wallet";
  json row;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while ((row = request_row(approved_id))["outcome"] != "success" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(row["outcome"], "success") << row.dump();
  EXPECT_TRUE(row["tx_signature"].is_string()) << row.dump();
  EXPECT_EQ(before - balance(), 2 * kSendCost);
}

// One transaction, one owner. Two equal sends from one wallet built over one
// blockhash are one transaction, which the chain runs once: each request
// gets a transaction of its own instead (the second built over a newer
// blockhash once the endpoint hands one out), so each payment moves once,
// and a request is never charged or settled for another's transaction. The
// chain keeps a queue of blockhashes, as a cluster does (each block has its
// own, and one handed out stays valid for its life). Approved by the human
// and under a key, while the endpoint's send service holds the first (the
// chain moves on, one block, once the second waits for a newer blockhash);
// from the client socket (the terminal's and the browser's send); and five
// rounds of two keyed sends at once, no hold, with the pass that looks
// again at given-back uses run after them.
TEST_F(SettleTest, TwoEqualSendsAreTwoTransactionsEachPaidOnce) {
  restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
  rpc.call("zazuTest_blockhashQueue", json::array({true}));
  enum class Path { Approved, Keyed, ClientSocket };
  struct Case {
    const char* name;
    Path path;
    bool held;   // the send service holds the first until both are sent
    int rounds;  // pairs sent one after another
  };
  const Case cases[] = {
      {"approved, the first held", Path::Approved, true, 1},
      {"keyed, the first held", Path::Keyed, true, 1},
      {"from the client socket, the first held", Path::ClientSocket, true, 1},
      {"keyed, two at once, five rounds", Path::Keyed, false, 5},
  };
  // A command on a connection of its own, answered once its send settled.
  const auto command = [&](const std::string& type, json params) {
    return std::async(std::launch::async, [this, type, params = std::move(params)] {
      LineClient line(daemon->socket(), 120s);
      return line.command("c", act(type, params));
    });
  };
  const auto held_sends = [&] { return rpc.call("zazuTest_heldSends").get<int>(); };
  // Whether a send waits for a newer blockhash: it asks for one from a node
  // past the slot of the one it built over.
  const auto waits_for_newer = [&] {
    for (const auto& r : rpc.requests())
      if (r["method"] == "getLatestBlockhash" && r["params"].is_array() && !r["params"].empty() &&
          r["params"][0].contains("minContextSlot"))
        return true;
    return false;
  };
  // Held: the first is held; once the second is held as well, or waits for a
  // newer blockhash (then the chain moves on one block and it is built
  // again), both land.
  const auto land_both = [&] {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (held_sends() < 2 && !waits_for_newer() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    const bool waited = held_sends() < 2;
    std::printf("[ figures ] the second send %s\n",
                waited ? "waited for a newer blockhash" : "was sent over the first's blockhash");
    if (waited) {
      rpc.call("zazuTest_advanceBlockHeight", json::array({1}));
      while (held_sends() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(held_sends(), 2) << "each sent a transaction";
    rpc.call("zazuTest_landHeldSends");
    lag(json::object());
  };
  const auto signature_of = [](const json& j) {
    return j.contains("signature") && j["signature"].is_string() ? j["signature"].get<std::string>() : std::string();
  };
  const auto first_held = [&] {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (held_sends() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(held_sends(), 1);
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json k = key({});
    const auto before = balance();
    std::uint64_t received = 0;
    int rebuilt = 0;  // rounds in which a send was built again over a newer blockhash
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string to = recipient(1000 + ++i);
      const std::string a = rid("owner-a-" + std::to_string(i)), b = rid("owner-b-" + std::to_string(i));
      rpc.call("zazuTest_clearRequests");
      if (c.held) lag({{"holdSends", true}});
      std::vector<std::string> signatures;
      if (c.path == Path::Approved) {
        auto asked_a = agent_ask(daemon->agent_socket(), send_request(a, to));
        EXPECT_EQ(next_request_event()["data"]["request_id"], a);
        auto asked_b = agent_ask(daemon->agent_socket(), send_request(b, to));
        EXPECT_EQ(next_request_event()["data"]["request_id"], b);
        auto approved_a = command("ApproveRequest", {{"request_id", a}});
        first_held();
        auto approved_b = command("ApproveRequest", {{"request_id", b}});
        land_both();
        for (auto* approved : {&approved_a, &approved_b}) {
          const json r = approved->get();
          EXPECT_EQ(r["data"]["outcome"]["ok"], true) << r.dump();
        }
        for (auto* asked : {&asked_a, &asked_b}) {
          const json got = asked->get();
          EXPECT_EQ(got["success"], true) << got.dump();
          signatures.push_back(signature_of(got));
        }
        for (const auto& id : {a, b}) {
          const json row = request_row(id);
          EXPECT_EQ(row["outcome"], "success") << row.dump();
        }
      } else if (c.path == Path::Keyed) {
        auto sent_a = agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(a, to)));
        if (c.held) first_held();
        auto sent_b = agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(b, to)));
        if (c.held) land_both();
        for (auto* sent : {&sent_a, &sent_b}) {
          const json got = sent->get();
          EXPECT_EQ(got["success"], true) << got.dump();
          signatures.push_back(signature_of(got));
        }
      } else {
        const json send = {{"wallet_id", alpha["id"]}, {"recipient", to}, {"amount", "0.01"}};
        auto sent_a = command("WalletSend", send);
        first_held();
        auto sent_b = command("WalletSend", send);
        land_both();
        for (auto* sent : {&sent_a, &sent_b}) {
          const json r = sent->get();
          EXPECT_EQ(r["status"], "ok") << r.dump();
          signatures.push_back(signature_of(r["data"]));
        }
      }
      EXPECT_NE(signatures[0], signatures[1]) << "a transaction of its own each";
      EXPECT_EQ(rpc.balance(to), 2 * kAmount) << "each payment moved once";
      received += rpc.balance(to);
      rebuilt += waits_for_newer();
    }
    std::printf("[ figures ] %s: %d of %d rounds built a send again over a newer blockhash\n", c.name, rebuilt,
                c.rounds);
    EXPECT_EQ(before - balance(), received / kAmount * kSendCost);
    if (c.path != Path::Keyed) continue;
    // The pass has looked at every use given back after it was sent (none
    // should be: each landed as its own).
    const auto db = env.data_home / "zazu" / "zazu.db";
    const std::string look = "sqlite3 '" + db.string() +
                             "' \"SELECT count(*) FROM slk_usage WHERE given_back_at IS NOT NULL AND checked_at IS NULL\"";
    const auto unlooked = [&] {
      int n = -1;
      if (FILE* p = ::popen(look.c_str(), "r")) {
        if (std::fscanf(p, "%d", &n) != 1) n = -1;
        ::pclose(p);
      }
      return n;
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (unlooked() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(unlooked(), 0);
    const json u = usage(k);
    EXPECT_EQ(count(u, "success"), 2 * c.rounds) << u.dump();
    EXPECT_EQ(used(k), before - balance()) << "charged what left the wallet, once";
  }
}

// A key's limits hold even when an endpoint's reads wrongly agree that a
// landed send never landed. Key total 0.05 SOL; a keyed 0.04 send lands
// while the endpoint cannot tell (or its send service holds it and delivers
// it late); every read then finds it nowhere (a pruned backend claiming
// history from block 0, the chain far past its window) and it is given back.
// What it gave back stays out of the key's budget while the chain may still
// show it, and the key's details say so: a second 0.04 send is refused.
// Once the endpoint answers truly, the first is charged again, within the
// key's total. The agent whose send was given back live is told it is not
// confirmed and may still land, in plain words.
TEST_F(SettleTest, AKeysLimitsHoldWhenAnEndpointsReadsWronglyFindALandedSendNowhere) {
  restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
  constexpr std::uint64_t kSent = 40'000'000, kCost = kSent + 5'000, kTotal = 50'000'000;
  const json pruned = {{"blockhashValid", false},
                       {"prunedFor", json::array({"getSignatureStatuses", "getTransaction", "getSignaturesForAddress",
                                                  "getFirstAvailableBlock"})}};
  enum class Way { PrunedAfterUnknown, HeldAndDeliveredLate };
  struct Case {
    const char* name;
    Way way;
  };
  const Case cases[] = {{"a pruned endpoint after the outcome was left unknown", Way::PrunedAfterUnknown},
                        {"a send service that delivers late", Way::HeldAndDeliveredLate}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json k = key({{"total_amount", "0.05"}});
    const std::string to = recipient(1000 + 2 * i), to2 = recipient(1001 + 2 * i);
    ++i;
    const auto before = balance();
    const auto send = [&](const std::string& id, const std::string& recipient_address) {
      json r = send_request(id, recipient_address);
      r["amount"] = "0.04";
      return agent(with_key(k["token"], r));
    };
    if (c.way == Way::PrunedAfterUnknown) {
      lag(pruned_backend());
      const json got = send(rid(std::string("held-first-") + c.name), to);
      EXPECT_EQ(got.value("outcome_unknown", false), true) << got.dump();
      ASSERT_EQ(rpc.balance(to), kSent) << "it landed";
      rpc.call("zazuTest_advanceBlockHeight", json::array({300}));
      lag(pruned);
    } else {
      lag({{"holdSends", true}, {"heightPerSend", 200}});
      const json got = send(rid(std::string("held-first-") + c.name), to);
      EXPECT_EQ(got["success"], false) << got.dump();
      const std::string said = got.value("error", "");
      std::printf("[ figures ] the agent was told: %s\n", said.c_str());
      EXPECT_EQ(got.value("outcome_unknown", false), true) << got.dump();
      EXPECT_TRUE(said.starts_with("Transaction not confirmed: ")) << said;
      EXPECT_NE(said.find("it may still land"), std::string::npos) << said;
      EXPECT_EQ(said.find("Send failed"), std::string::npos) << said;
      EXPECT_EQ(said.find("RPC error"), std::string::npos) << said;
    }
    // Given back, and held back: the key's details say so.
    const json given = usage_when(k, [](const json& u) { return count(u, "failed") == 1; }, 60s);
    ASSERT_EQ(count(given, "failed"), 1) << given.dump();
    EXPECT_EQ(used(k), 0u) << "given back";
    const json details = ok("SlkDetails", {{"slk_id", k["id"]}});
    EXPECT_EQ(details.value("amount_held", ""), "0.040005") << details.dump();
    bool listed = false;
    for (const auto& row : ok("SlkList"))
      if (row["id"] == k["id"]) listed = row.value("amount_held", "") == "0.040005";
    EXPECT_TRUE(listed);
    const json info = agent(with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid(std::string("held-info-") + c.name)},
                                                  {"token", k["token"]}}));
    EXPECT_EQ(info["info"].value("amount_held", ""), "0.040005") << info.dump();
    EXPECT_EQ(info["info"].value("remaining_budget", ""), "0.009995000") << info.dump();

    // A second send on the budget given back: refused.
    const json second = send(rid(std::string("held-second-") + c.name), to2);
    std::printf("[ figures ] the second 0.04 send: %s\n", second.dump().c_str());
    EXPECT_EQ(second["type"], "slk_validation_error") << second.dump();
    EXPECT_EQ(second["error"].is_object() ? second["error"].value("code", "") : "", "AMOUNT_EXCEEDS_BUDGET")
        << second.dump();

    // The endpoint answers truly (the held send delivered): the first is
    // charged again, within the key's total.
    if (c.way == Way::HeldAndDeliveredLate) EXPECT_GE(rpc.call("zazuTest_landHeldSends").get<int>(), 1);
    lag(json::object());
    const json u = usage_when(k, [](const json& u) { return count(u, "failed") == 0 && count(u, "pending") == 0; }, 60s);
    EXPECT_EQ(count(u, "failed"), 0) << u.dump();
    const std::uint64_t paid = before - balance();
    std::printf("[ figures ] %s: the key counts %llu lamports used, the wallet paid %llu, of %llu\n", c.name,
                static_cast<unsigned long long>(used(k)), static_cast<unsigned long long>(paid),
                static_cast<unsigned long long>(kTotal));
    EXPECT_EQ(rpc.balance(to), kSent);
    EXPECT_EQ(rpc.balance(to2), 0u);
    EXPECT_EQ(paid, kCost);
    EXPECT_EQ(used(k), kCost) << "charged again what left the wallet";
    EXPECT_LE(used(k), kTotal) << "past the key's total";
    EXPECT_FALSE(ok("SlkDetails", {{"slk_id", k["id"]}}).contains("amount_held")) << "held no longer";
  }
}

// A keyed send the endpoint refused outright with a JSON-RPC error ("Node is
// unhealthy"; nothing of it ran) was handed over all the same: an endpoint
// may pass a send on before it answers, so it may still land. Its agent is
// told it is not confirmed, in plain words, and what the key keeps of it
// until when: the amount and its fee stay charged while the chain cannot
// tell (a second 0.04 send under the 0.05 SOL total is refused); once the
// chain is past its blockhash's life and every read finds it nowhere, the
// key gives them back but holds them back, and its figures add up: nothing
// used, 0.040005 held, what is left spendable.
TEST_F(SettleTest, AKeyedSendRefusedOutrightIsNotConfirmedAndTheKeySaysWhatItKeeps) {
  restart({{"ZAZU_SETTLE_AGAIN_MS", "200"}});
  constexpr std::uint64_t kCost = 40'005'000;
  const json k = key({{"total_amount", "0.05"}});
  const std::string to = recipient(1100), to2 = recipient(1101);
  const auto before = balance();
  const auto send = [&](const std::string& id, const std::string& address) {
    json r = send_request(id, address);
    r["amount"] = "0.04";
    return agent(with_key(k["token"], r));
  };
  rpc.call("zazuTest_inject", json::array({{{"method", "sendTransaction"},
                                            {"kind", "rpcError"},
                                            {"code", -32005},
                                            {"message", "Node is unhealthy"}}}));
  const json got = send(rid("refused-outright"), to);
  const std::string said = got.value("error", "");
  std::printf("[ figures ] the agent was told: %s\n", said.c_str());
  EXPECT_EQ(got["success"], false) << got.dump();
  EXPECT_EQ(got.value("outcome_unknown", false), true) << got.dump();
  EXPECT_TRUE(said.starts_with("Transaction not confirmed: the endpoint answered its send with an error (RPC response "
                               "error -32005: Node is unhealthy), but it was handed over and may still land: check "
                               "the history before sending again (signature "))
      << said;
  EXPECT_NE(said.find("); the key keeps 0.04 SOL and 0.000005 SOL in fees and rent charged until the network tells "
                      "whether it landed; should it never land, they are given back but held back until "),
            std::string::npos)
      << said;
  EXPECT_TRUE(said.ends_with(" UTC")) << said;
  EXPECT_EQ(said.find("Send failed"), std::string::npos) << said;
  EXPECT_EQ(used(k), kCost) << "kept charged while it is not known";
  EXPECT_EQ(send(rid("refused-outright-second"), to2)["type"], "slk_validation_error");

  // The chain moves past the life of its blockhash: found nowhere by every
  // read, it is given back and held back.
  rpc.call("zazuTest_advanceBlockHeight", json::array({300}));
  const json u = usage_when(k, [](const json& u) { return count(u, "unknown") == 0; }, 60s);
  ASSERT_EQ(count(u, "failed"), 1) << u.dump();
  EXPECT_EQ(used(k), 0u) << "given back";
  EXPECT_EQ(ok("SlkDetails", {{"slk_id", k["id"]}}).value("amount_held", ""), "0.040005");
  const json info = agent(with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid("refused-outright-info")},
                                                {"token", k["token"]}}));
  EXPECT_EQ(info["info"].value("remaining_budget", ""), "0.009995000") << info.dump();
  EXPECT_EQ(send(rid("refused-outright-third"), to2)["type"], "slk_validation_error");
  EXPECT_EQ(rpc.balance(to), 0u);
  EXPECT_EQ(before - balance(), 0u) << "nothing of it ran";
}
