// Waits on the chain hold nothing other work needs, end to end: the real
// daemon against the local Solana runtime. Sends that wait for a newer
// blockhash (an endpoint that hands out one), however many, leave reads,
// approvals and unrelated sends answered at once; a node that refuses the
// slot a newer blockhash is asked from leaves no send waiting once the chain
// has moved on.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../common/request_ids.hpp"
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

std::string recipient(int i) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(i);
  seed[31] = 0x3d;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}


json send_request(const std::string& id, const std::string& to) {
  return {{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "alpha"}, {"recipient", to}, {"amount", "0.01"}};
}

bool ready(const std::future<json>& f) { return f.wait_for(0s) == std::future_status::ready; }

// A daemon with one funded, unlocked wallet on the local runtime, an equal
// send waiting `wait_ms` at most for a newer blockhash.
struct WaitsTest : DaemonTest {
  zazu_peers::RpcServer rpc;
  json alpha;

  void start_with(const std::string& wait_ms) {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    env.extra = {{"ZAZU_NEWER_BLOCKHASH_WAIT_MS", wait_ms}};
    start(true);
    alpha = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(alpha["address"], 20'000'000'000ull);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  }
  json key() {
    return ok("SlkCreate", key_params({{"wallet_ids", json::array({alpha["id"]})},
                                       {"can_send", true},
                                       {"can_balance", true},
                                       {"total_amount", "1"}}));
  }
  // Whether the endpoint was asked for a blockhash from a node past a slot:
  // a send waits for a newer blockhash.
  bool asked_past_a_slot() {
    for (const auto& r : rpc.requests())
      if (r["method"] == "getLatestBlockhash" && r["params"].is_array() && !r["params"].empty() &&
          r["params"][0].is_object() && r["params"][0].contains("minContextSlot"))
        return true;
    return false;
  }
  template <class Done>
  bool wait_for(Done done, std::chrono::seconds limit = 90s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  json next_request_event() {
    for (;;) {
      auto line = events->read_line();
      if (!line) throw std::runtime_error("event connection closed");
      auto e = json::parse(*line);
      if (e["event"] == "request_received") return e;
    }
  }
};

}  // namespace

// With the endpoint handing out one blockhash (a halted cluster, a caching
// endpoint), more equal keyed sends than the daemon has threads for chain
// reads wait for a newer one: while every one of them still waits, a client
// balance read, an agent balance read, an unrelated keyed send and an
// approved agent send are all answered. (Judged by order: each is answered
// before any of those waits has ended.)
TEST_F(WaitsTest, EqualSendsWaitingForANewerBlockhashHoldNothingElse) {
  start_with("60000");
  const json k = key();
  const std::string to = recipient(1);
  constexpr int kEqual = 17;
  std::vector<std::future<json>> equal;
  // The waits are ended by the daemon's end, whatever the outcome below.
  struct Stop {
    explicit Stop(WaitsTest& t) : t(t) {}
    ~Stop() { t.daemon->signal(SIGKILL); }
    WaitsTest& t;
  };
  std::optional<Stop> stop(std::in_place, *this);
  for (int i = 0; i < kEqual; ++i)
    equal.push_back(agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(rid("equal-" + std::to_string(i)), to))));
  // One of them is the transaction that lands; the others are the same
  // transaction, another's: each waits for a newer blockhash.
  const auto answered = [&] {
    int n = 0;
    for (const auto& f : equal) n += ready(f);
    return n;
  };
  ASSERT_TRUE(wait_for([&] { return answered() >= 1; }));
  ASSERT_TRUE(wait_for([&] { return asked_past_a_slot(); }));
  EXPECT_EQ(rpc.balance(to), kAmount);
  const auto still_waiting = [&] { return answered() == 1; };

  const json balance = ok("WalletBalance", {{"wallet_id", alpha["id"]}});
  EXPECT_TRUE(still_waiting()) << "a client balance read waited for a wait on the chain";
  EXPECT_EQ(balance["stale"], false) << balance.dump();

  const json agent_balance = agent_exchange(
      daemon->agent_socket(),
      with_key(k["token"], {{"type", "wallet_balance"}, {"request_id", rid("balance")}, {"wallet_name", "alpha"}}));
  EXPECT_TRUE(still_waiting()) << "an agent balance read waited for a wait on the chain";
  EXPECT_EQ(agent_balance["type"], "wallet_balance") << agent_balance.dump();

  const std::string other = recipient(2);
  const json unrelated = agent_exchange(daemon->agent_socket(), with_key(k["token"], send_request(rid("unrelated"), other)));
  EXPECT_TRUE(still_waiting()) << "an unrelated keyed send waited for a wait on the chain";
  EXPECT_EQ(unrelated["success"], true) << unrelated.dump();
  EXPECT_EQ(rpc.balance(other), kAmount);

  const std::string approved_to = recipient(3);
  auto asked = agent_ask(daemon->agent_socket(), send_request(rid("approved"), approved_to));
  EXPECT_EQ(next_request_event()["data"]["request_id"], rid("approved"));
  EXPECT_TRUE(still_waiting()) << "a request waited for a wait on the chain before it reached the human";
  const json decided = ok("ApproveRequest", {{"request_id", rid("approved")}});
  EXPECT_EQ(decided["outcome"]["ok"], true) << decided.dump();
  const json approved = asked.get();
  EXPECT_TRUE(still_waiting()) << "an approved send waited for a wait on the chain";
  EXPECT_EQ(approved["success"], true) << approved.dump();
  EXPECT_EQ(rpc.balance(approved_to), kAmount);

  stop.reset();
  for (auto& f : equal) {
    try {
      (void)f.get();
    } catch (const std::exception&) {
      // Cut short with the daemon.
    }
  }
}

// A load-balanced endpoint whose node refuses the slot a newer blockhash is
// asked from (-32016, however far the chain has moved on): an equal send is
// asked again without it and takes the newer blockhash once there is one,
// rather than waiting its whole bound and going unsent.
TEST_F(WaitsTest, AnEqualSendTakesANewerBlockhashWhenTheNodeRefusesTheSlot) {
  start_with("20000");
  rpc.call("zazuTest_blockhashQueue", json::array({true}));
  rpc.call("zazuTest_minContextSlotBehind", json::array({true}));
  const json k = key();
  const std::string to = recipient(4);
  const auto held = [&] { return rpc.call("zazuTest_heldSends").get<int>(); };
  rpc.call("zazuTest_clearRequests");
  rpc.call("zazuTest_lag", json::array({{{"holdSends", true}}}));
  // The first is held by the send service: the second is built over the
  // same blockhash, finds its transaction the first's, and waits.
  auto first = agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(rid("refused-a"), to)));
  ASSERT_TRUE(wait_for([&] { return held() == 1; }));
  auto second = agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(rid("refused-b"), to)));
  ASSERT_TRUE(wait_for([&] { return asked_past_a_slot() || ready(second); }));
  // The chain moves on: a new block, a newer blockhash.
  rpc.call("zazuTest_advanceBlockHeight", json::array({1}));
  ASSERT_TRUE(wait_for([&] { return held() == 2 || ready(second); }));
  EXPECT_EQ(held(), 2) << "the second was sent over the newer blockhash";
  rpc.call("zazuTest_landHeldSends");
  rpc.call("zazuTest_lag", json::array({json::object()}));
  const json a = first.get(), b = second.get();
  EXPECT_EQ(a["success"], true) << a.dump();
  EXPECT_EQ(b["success"], true) << b.dump();
  EXPECT_NE(a.value("signature", ""), b.value("signature", "")) << "a transaction of its own each";
  EXPECT_EQ(rpc.balance(to), 2 * kAmount);
}
