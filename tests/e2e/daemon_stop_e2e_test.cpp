// A stop answers what it let run, end to end: the real daemon against the
// local Solana runtime, stopped by a signal while sends wait on the chain.
// From the stop on nothing more is handed to the network: a send still
// waiting for a newer blockhash is answered not sent and given back. A send
// handed over before it is answered with its outcome when the chain tells
// within the stop's grace, else as not confirmed: charged, and settled by
// the next start. Every agent and front end is answered before its
// connection closes, and the stop ends within a bound whatever the endpoint
// does. A request id asked again after the restart is told what became of
// its first run.
#include <gtest/gtest.h>

#include <future>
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
constexpr std::uint64_t kFunded = 20'000'000'000ull;
// The stop's grace (5 s) and the time its answers may take after it, with
// room for a loaded machine: a stop never takes longer.
constexpr auto kStopBound = 25s;

std::string recipient(int i) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(i);
  seed[1] = static_cast<std::uint8_t>(i >> 8);
  seed[31] = 0x5e;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

json send_request(const std::string& id, const std::string& to) {
  return {{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "alpha"}, {"recipient", to}, {"amount", "0.01"}};
}

// An answer, or none when the connection closed without one.
std::optional<json> answer_of(std::future<json>& f) {
  try {
    return f.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool says(const json& answer, const std::string& text) { return answer.dump().find(text) != std::string::npos; }

// A daemon with one funded, unlocked wallet on the local runtime; an equal
// send waits a minute at most for a newer blockhash (the runtime hands out
// one until the test asks for another).
struct StopTest : DaemonTest {
  zazu_peers::RpcServer rpc;
  json alpha;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    env.extra = {{"ZAZU_NEWER_BLOCKHASH_WAIT_MS", "60000"}, {"ZAZU_SETTLE_AGAIN_MS", "500"}};
    start(true);
    alpha = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(alpha["address"], kFunded);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  }
  json key() {
    return ok("SlkCreate", key_params({{"wallet_ids", json::array({alpha["id"]})},
                                       {"can_send", true},
                                       {"can_balance", true},
                                       {"total_amount", "5"}}));
  }
  json agent(const json& line) { return agent_exchange(daemon->agent_socket(), line); }
  // What the key counts as used, in lamports.
  std::uint64_t used(const json& k) {
    const auto info = agent(with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid("info-" + std::to_string(++n))},
                                                  {"token", k["token"]}}));
    const auto amount = zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>());
    return static_cast<std::uint64_t>(amount / zazu_core::slk::from_base_units(1, 9));
  }
  std::uint64_t lost() { return kFunded - rpc.balance(alpha["address"]); }
  int requests_of(const std::string& method) {
    int count = 0;
    for (const auto& r : rpc.requests()) count += r["method"] == method;
    return count;
  }
  template <class Done>
  bool wait_for(Done done, std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Stops the daemon with `sig`; how long the stop took. The daemon ends by
  // its own stop (status 0), never by the signal.
  std::chrono::milliseconds stop_with(int sig) {
    const auto began = std::chrono::steady_clock::now();
    daemon->signal(sig);
    EXPECT_EQ(daemon->wait_exit(120s), 0) << daemon->log();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  }
  // The same while the endpoint hands out a newer blockhash a little into
  // the stop (what the sends waiting for one wait for).
  std::chrono::milliseconds stop_as_a_newer_blockhash_comes(int sig) {
    auto newer = std::async(std::launch::async, [this] {
      std::this_thread::sleep_for(2s);
      rpc.call("zazuTest_expireBlockhash");
    });
    const auto took = stop_with(sig);
    newer.get();
    return took;
  }
  void restart() {
    start(true);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  }
};

}  // namespace

// Twenty equal keyed sends: the first lands, the others wait for a newer
// blockhash to be built again over. A stop then sends none of them, however
// soon the endpoint hands one out: each agent is told its send was not sent
// because the daemon stopped, and its key gives it back. After the restart
// the key counts exactly what the wallet paid, and a request id asked again
// is told what became of its first run, never invited to run again.
TEST_F(StopTest, EqualSendsWaitingAtAStopAreAnsweredNotSentAndNothingMoreLeaves) {
  const json k = key();
  const std::string to = recipient(1);
  constexpr int kEqual = 20;
  std::vector<std::future<json>> sends;
  for (int i = 0; i < kEqual; ++i)
    sends.push_back(agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(rid("equal-" + std::to_string(i)), to))));
  // One landed; every other one has found its transaction another's (its
  // simulation, or its owner's claim) and waits.
  ASSERT_TRUE(wait_for([&] { return rpc.balance(to) == kAmount; }));
  ASSERT_TRUE(wait_for([&] { return requests_of("simulateTransaction") >= kEqual; })) << daemon->log();
  ASSERT_TRUE(wait_for([&] {
    for (const auto& r : rpc.requests())
      if (r["method"] == "getLatestBlockhash" && r["params"].is_array() && !r["params"].empty() &&
          r["params"][0].is_object() && r["params"][0].contains("minContextSlot"))
        return true;
    return false;
  }));

  EXPECT_LT(stop_as_a_newer_blockhash_comes(SIGTERM), kStopBound);

  int landed = 0, not_sent = 0;
  std::string landed_id, not_sent_id;
  for (int i = 0; i < kEqual; ++i) {
    const auto a = answer_of(sends[i]);
    ASSERT_TRUE(a) << "send " << i << ": the agent's connection closed without an answer";
    if (a->value("success", false)) {
      ++landed;
      landed_id = rid("equal-" + std::to_string(i));
    } else if (says(*a, "Transaction not sent: the daemon is stopping")) {
      ++not_sent;
      not_sent_id = rid("equal-" + std::to_string(i));
    } else {
      ADD_FAILURE() << "send " << i << ": " << a->dump();
    }
  }
  EXPECT_EQ(landed, 1);
  EXPECT_EQ(not_sent, kEqual - 1);
  EXPECT_EQ(rpc.balance(to), kAmount) << "a send left after the stop began";

  restart();
  EXPECT_EQ(used(k), lost()) << "the key counts other than what the wallet paid";
  const std::string again = "' was already received, and a request id runs only once: ";
  const json first = agent(with_key(k["token"], send_request(landed_id, to)));
  EXPECT_TRUE(says(first, landed_id + again + "it ran, and its transaction landed (signature ")) << first.dump();
  const json second = agent(with_key(k["token"], send_request(not_sent_id, to)));
  EXPECT_TRUE(says(second, not_sent_id + again + "it failed: ")) << second.dump();
  EXPECT_TRUE(says(second, "the daemon is stopping")) << second.dump();
  EXPECT_EQ(rpc.balance(to), kAmount);
}

// The same on the client socket: eight equal sends of the front ends, each
// on its connection, answered before the connections close; one left.
TEST_F(StopTest, FrontEndSendsWaitingAtAStopAreAnsweredNotSent) {
  const std::string to = recipient(2);
  constexpr int kEqual = 8;
  std::vector<std::future<json>> sends;
  for (int i = 0; i < kEqual; ++i)
    sends.push_back(std::async(std::launch::async, [this, to] {
      LineClient front(daemon->socket(), 120s);
      return front.command("send", act("WalletSend", {{"wallet_id", alpha["id"]}, {"recipient", to}, {"amount", "0.01"}}));
    }));
  ASSERT_TRUE(wait_for([&] { return rpc.balance(to) == kAmount; }));
  ASSERT_TRUE(wait_for([&] { return requests_of("simulateTransaction") >= kEqual; })) << daemon->log();
  EXPECT_LT(stop_as_a_newer_blockhash_comes(SIGINT), kStopBound);
  int landed = 0, not_sent = 0;
  for (int i = 0; i < kEqual; ++i) {
    const auto a = answer_of(sends[i]);
    ASSERT_TRUE(a) << "send " << i << ": the front end's connection closed without an answer";
    if ((*a)["status"] == "ok")
      ++landed;
    else if (says(*a, "Transaction not sent: the daemon is stopping"))
      ++not_sent;
    else
      ADD_FAILURE() << "send " << i << ": " << a->dump();
  }
  EXPECT_EQ(landed, 1);
  EXPECT_EQ(not_sent, kEqual - 1);
  EXPECT_EQ(rpc.balance(to), kAmount) << "a send left after the stop began";
}

// Sends whose reads before their hand-over the endpoint does not answer when
// a stop begins (their simulation: a key's and an approved one's, checked
// before they are built; a front end's, right before it would leave): those
// reads are given up, and each send is answered not sent because the daemon
// stops, never as a failed read or one whose outcome the stop cut short,
// to its agent, its front end and the human who approved it. Nothing
// leaves, and after the restart the key counts nothing of them.
TEST_F(StopTest, SendsWhoseReadsTheEndpointHoldsAtAStopAreAnsweredNotSent) {
  const json k = key();
  constexpr int kKeyed = 3;
  // One for the human, approved once it waits.
  const std::string asked = rid("approved");
  auto approved_send = agent_ask(daemon->agent_socket(), send_request(asked, recipient(21)));
  for (;;) {
    const auto line = events->read_line();
    ASSERT_TRUE(line) << "no request_received event for the request";
    const json e = json::parse(*line);
    if (e.value("event", "") == "request_received" && e["data"]["request_id"] == asked) break;
  }
  const int simulated = requests_of("simulateTransaction");
  rpc.inject("simulateTransaction", "timeout", kKeyed + 2, 60'000);
  auto approving = std::async(std::launch::async, [this, asked] {
    LineClient human(daemon->socket(), 120s);
    return human.command("approve", act("ApproveRequest", {{"request_id", asked}}));
  });
  std::vector<std::future<json>> keyed;
  for (int i = 0; i < kKeyed; ++i) {
    const json request = send_request(rid("held-" + std::to_string(i)), recipient(10 + i));
    keyed.push_back(agent_ask(daemon->agent_socket(), with_key(k["token"], request)));
  }
  auto front = std::async(std::launch::async, [this] {
    LineClient c(daemon->socket(), 120s);
    const json send = {{"wallet_id", alpha["id"]}, {"recipient", recipient(20)}, {"amount", "0.01"}};
    return c.command("send", act("WalletSend", send));
  });
  ASSERT_TRUE(wait_for([&] { return requests_of("simulateTransaction") >= simulated + kKeyed + 2; })) << daemon->log();
  EXPECT_LT(stop_with(SIGTERM), kStopBound);
  rpc.call("zazuTest_clearInjections");
  const std::string not_sent =
      "Transaction not sent: the daemon is stopping, and nothing of this transaction was handed to the network";
  for (int i = 0; i < kKeyed; ++i) {
    const auto a = answer_of(keyed[i]);
    ASSERT_TRUE(a) << "send " << i << ": the agent's connection closed without an answer";
    EXPECT_FALSE(a->value("success", true)) << a->dump();
    EXPECT_TRUE(says(*a, not_sent)) << a->dump();
    EXPECT_EQ(rpc.balance(recipient(10 + i)), 0u);
  }
  const auto a = answer_of(front);
  ASSERT_TRUE(a) << "the front end's connection closed without an answer";
  EXPECT_TRUE(says(*a, not_sent)) << a->dump();
  EXPECT_EQ(rpc.balance(recipient(20)), 0u);
  const auto decided = answer_of(approving);
  ASSERT_TRUE(decided) << "the approval's connection closed without an answer";
  EXPECT_EQ((*decided)["data"]["outcome"]["error"], not_sent) << decided->dump();
  const auto agent_told = answer_of(approved_send);
  ASSERT_TRUE(agent_told) << "the agent's connection closed without an answer";
  EXPECT_TRUE(says(*agent_told, not_sent)) << agent_told->dump();
  EXPECT_EQ(rpc.balance(recipient(21)), 0u);
  EXPECT_EQ(requests_of("sendTransaction"), 0);
  restart();
  EXPECT_EQ(used(k), 0u);
  EXPECT_EQ(lost(), 0u);
}

// Keyed sends handed over to an endpoint that holds them unseen (or that
// stops answering): a stop answers every agent within its bound. Those the chain shows landed during
// the stop's grace are answered with their signature; those it never shows
// are answered not confirmed, kept charged, and settled by the next start
// once the chain tells (here: they land after the restart). Either way the
// key ends up counting exactly what the wallet paid.
TEST_F(StopTest, SendsHandedOverAreAnsweredWithinTheStopsBoundAndSettledLater) {
  struct Case {
    const char* name;
    int sig;
    bool land_during_stop;
    bool endpoint_silent;  // from the stop on, its status reads are not answered for a minute
  };
  const Case cases[] = {{"landing during the stop", SIGHUP, true, false},
                        {"never seen before the stop ends", SIGQUIT, false, false},
                        {"the endpoint silent through the stop", SIGTERM, false, true}};
  int round = 0;
  std::uint64_t spent_before = 0;  // what the wallet paid in the rounds before
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (round++ > 0) restart();
    const json k = key();
    constexpr int kSends = 40;
    rpc.call("zazuTest_lag", json::array({{{"holdSends", true}}}));
    std::vector<std::future<json>> sends;
    std::vector<std::string> ids;
    for (int i = 0; i < kSends; ++i) {
      ids.push_back(rid(std::string(c.name) + std::to_string(i)));
      sends.push_back(agent_ask(daemon->agent_socket(), with_key(k["token"], send_request(ids.back(), recipient(100 * round + i)))));
    }
    ASSERT_TRUE(wait_for([&] { return rpc.call("zazuTest_heldSends").get<int>() == kSends; })) << daemon->log();
    std::future<void> land;
    if (c.land_during_stop)
      land = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(1s);
        rpc.call("zazuTest_lag", json::array({json::object()}));
        rpc.call("zazuTest_landHeldSends");
      });
    if (c.endpoint_silent) rpc.inject("getSignatureStatuses", "timeout", 100000, 60'000);
    const auto took = stop_with(c.sig);
    if (land.valid()) land.get();
    if (c.endpoint_silent) rpc.call("zazuTest_clearInjections");
    EXPECT_LT(took, kStopBound);
    int landed = 0, not_confirmed = 0;
    for (int i = 0; i < kSends; ++i) {
      const auto a = answer_of(sends[i]);
      ASSERT_TRUE(a) << "send " << i << ": the agent's connection closed without an answer";
      if (a->value("success", false))
        ++landed;
      else if (says(*a, "the daemon stopped before the network told whether it landed"))
        ++not_confirmed;
      else
        ADD_FAILURE() << "send " << i << ": " << a->dump();
    }
    if (c.land_during_stop) {
      EXPECT_EQ(landed, kSends);
    } else {
      EXPECT_EQ(not_confirmed, kSends);
      // The chain shows them after the restart: the settling passes find
      // them landed.
      rpc.call("zazuTest_lag", json::array({json::object()}));
      EXPECT_EQ(rpc.call("zazuTest_landHeldSends").get<int>(), kSends);
    }
    restart();
    ASSERT_TRUE(wait_for([&] { return used(k) == lost() - spent_before; })) << used(k) << " " << lost() - spent_before;
    // A request id asked again is told what became of the first: not
    // confirmed while it is not settled, landed once it is.
    json again;
    ASSERT_TRUE(wait_for([&] {
      again = agent(with_key(k["token"], send_request(ids[0], recipient(100 * round))));
      if (says(again, "runs only once: its transaction is not confirmed yet: check the history before sending again"))
        return false;
      return true;
    })) << again.dump();
    EXPECT_TRUE(says(again, "' was already received, and a request id runs only once: it ran, and its transaction "
                            "landed (signature "))
        << again.dump();
    spent_before = lost();
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait_exit(), 0);
  }
}

// A clean stop leaves the database whole in its main file: a copy of
// zazu.db alone (the backup a user makes) holds the wallet, and no log of
// writes is left beside it to be needed.
TEST_F(StopTest, ACleanStopLeavesTheDatabaseWholeInItsMainFile) {
  const json k = key();
  stop_with(SIGTERM);
  const fs::path db = env.data_home / "zazu" / "zazu.db";
  std::error_code ec;
  const auto wal = fs::file_size(fs::path(db.string() + "-wal"), ec);
  EXPECT_TRUE(ec || wal == 0) << "the log of writes holds " << wal << " bytes";
  const fs::path copy = tmp.path / "copy.db";
  fs::copy_file(db, copy);
  const std::string look = "sqlite3 '" + copy.string() + "' \"SELECT name FROM wallets; SELECT count(*) FROM slks;\"";
  FILE* p = ::popen(look.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "alpha\n1\n");
}
