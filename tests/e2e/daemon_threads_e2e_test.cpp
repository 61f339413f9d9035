// The daemon under a real limit on threads (RLIMIT_NPROC, as `prlimit
// --nproc` or a container's pid limit sets it): run by a user of its own
// (this test's limited user, tests/common/thread_limit.hpp), with its agents
// connecting as that user. A limit the system sets never ends the daemon:
// a start that cannot have its threads fails at start with a plain error,
// and a job that finds no thread waits for a running one or fails alone,
// saying so.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../common/request_ids.hpp"
#include "../common/thread_limit.hpp"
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
constexpr const char* kNoThread =
    "Not done: the daemon could make no thread for it (the system's limit on processes and threads is reached); "
    "nothing was sent, try again later";

std::string recipient(int i) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(i);
  seed[1] = static_cast<std::uint8_t>(i >> 8);
  seed[31] = 0x7a;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

json send_request(const std::string& id, int to) {
  return {{"type", "wallet_send"},
          {"request_id", id},
          {"wallet_name", "alpha"},
          {"recipient", recipient(to)},
          {"amount", "0.01"}};
}

// What a failed request's answer says.
std::string said(const json& answer) {
  for (const char* member : {"message", "error"})
    if (answer.contains(member) && answer[member].is_string()) return answer[member];
  return {};
}

template <class Done>
bool wait_for(Done done, std::chrono::seconds limit = 120s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A daemon run by the limited user, in directories of that user's.
struct LimitedDaemonTest : ::testing::Test {
  TempDir tmp;
  zazu_test::LimitedUser user = zazu_test::limited_user();
  DaemonEnv env{tmp.path / "sock", tmp.path / "data", tmp.path / "home"};
  std::unique_ptr<DaemonProcess> daemon;
  std::unique_ptr<LineClient> c;
  int n = 0;

  void SetUp() override {
    fs::create_directories(env.data_home);
    fs::create_directories(env.home);
    zazu_test::give_to(user, tmp.path);
  }
  // Starts the daemon as the user, with at most `tasks` processes and
  // threads of that user (none: no limit).
  void start(std::optional<int> tasks = std::nullopt) {
    c.reset();
    const rlim_t limit = tasks ? static_cast<rlim_t>(*tasks) : RLIM_INFINITY;
    daemon = std::make_unique<DaemonProcess>(env, std::vector<std::string>{}, [u = user, limit] {
      if (!zazu_test::enter_limit(u, limit)) ::_exit(126);
    });
  }
  int connect(const fs::path& socket) const { return zazu_test::connect_as(user, socket); }
  // Whether the daemon serves its client socket (to its user).
  bool serves() {
    LineClient probe(connect(daemon->socket()), 5s);
    if (!probe.connected() || !probe.try_send(R"({"id":"ready","action":{"type":"DaemonStatus"}})"
                                              "\n"))
      return false;
    const auto line = probe.read_line();
    return line && line->find(R"("status":"ok")") != std::string::npos &&
           line->find(R"("upgrading":true)") == std::string::npos;
  }
  // Waits until the daemon serves, or ends: whether it serves.
  bool serving_or_ended() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      if (daemon->exited()) return false;
      if (serves()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  json ok(const std::string& type, json params = nullptr) {
    if (!c) c = std::make_unique<LineClient>(connect(daemon->socket()));
    const json r = c->command("c" + std::to_string(++n), act(type, std::move(params)));
    EXPECT_EQ(r["status"], "ok") << type << " " << r.dump();
    return r["data"];
  }
  // A wallet on `rpc`, funded and unlocked, and a key that sends from it
  // (10 SOL in all).
  struct Keyed {
    json wallet;
    std::string token;
  };
  Keyed keyed_wallet(zazu_peers::RpcServer& rpc) {
    const json alpha = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(alpha["address"], kFunded);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
    const json key = ok("SlkCreate", zazu_test::key_params({{"wallet_ids", json::array({alpha["id"]})},
                                                            {"can_send", true},
                                                            {"can_balance", true},
                                                            {"total_amount", "10"}}));
    return {alpha, key["token"].get<std::string>()};
  }
  // One agent request on a connection of its own, answered later.
  std::future<json> agent_ask(const json& line) {
    const int fd = connect(daemon->agent_socket());
    return std::async(std::launch::async, [fd, text = line.dump() + "\n"] {
      LineClient a(fd, 300s);
      if (!a.connected() || !a.try_send(text)) throw std::runtime_error("cannot reach the agent socket");
      const auto answer = a.read_line();
      if (!answer) throw std::runtime_error("the agent's connection closed without an answer");
      return json::parse(*answer);
    });
  }
};

// Ends the daemon when the test leaves early (a failed check), and with it
// the sends still waiting.
struct KillOnExit {
  DaemonProcess& d;
  ~KillOnExit() {
    if (!d.exited()) d.signal(SIGKILL);
  }
};

}  // namespace

// Started under limits from one task up to a few beyond the threads a
// serving daemon holds: each start either serves (and stops cleanly on
// SIGTERM) or ends at once with a plain error naming the system's refusal,
// leaving no pid file or socket; never a process aborted by a thread it
// could not make, never a start that waits for ever on one.
TEST_F(LimitedDaemonTest, AStartUnderALimitOnThreadsServesOrFailsWithAPlainError) {
  start();
  ASSERT_TRUE(serving_or_ended()) << daemon->log();
  const int serving = zazu_test::threads_of(daemon->pid());
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  int served = 0, refused = 0;
  for (int tasks = 1; tasks <= serving + 2; ++tasks) {
    SCOPED_TRACE("at most " + std::to_string(tasks) + " tasks");
    start(tasks);
    if (serving_or_ended()) {
      ++served;
      daemon->signal(SIGTERM);
      ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
    } else {
      ++refused;
      const int status = daemon->wait_exit(60s);
      ASSERT_NE(status, -2) << "the start neither served nor ended: " << daemon->log();
      ASSERT_NE(status, -1) << "ended by a signal: " << daemon->log();
      EXPECT_TRUE(status == 1 || status == 101) << status << " " << daemon->log();
      EXPECT_NE(daemon->log().find("Resource temporarily unavailable"), std::string::npos) << daemon->log();
      EXPECT_FALSE(fs::exists(daemon->socket())) << daemon->log();
      EXPECT_FALSE(fs::exists(daemon->agent_socket())) << daemon->log();
      EXPECT_FALSE(fs::exists(daemon->pid_file())) << daemon->log();
    }
  }
  EXPECT_GT(refused, 0) << "no limit was low enough to refuse a start";
  EXPECT_GT(served, 0) << "no limit was high enough to serve";
}

// Many keyed sends whose transactions the endpoint holds (as many as the
// agent socket takes, with a place for one more request), under a limit a
// few threads above what the daemon holds before them: the daemon grows its
// threads for sends to the limit, the sends beyond wait their turn, and the
// first agent request to end (a balance read) is answered with the daemon
// alive; once the endpoint lets the sends land, every agent is answered,
// each with its send's outcome (or, should one find no thread at all, the
// plain error saying nothing was sent), and what landed is what succeeded.
TEST_F(LimitedDaemonTest, SendsBeyondTheThreadsTheSystemGivesWaitTheirTurnAndEveryAgentIsAnswered) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::RpcServer rpc;
  start();
  ASSERT_TRUE(serving_or_ended()) << daemon->log();
  const auto [alpha, token] = keyed_wallet(rpc);

  constexpr int kMore = 16;
  const int limit = zazu_test::tasks_of(user.uid) + kMore;
  ASSERT_TRUE(zazu_test::set_limit_of(user, daemon->pid(), static_cast<rlim_t>(limit)));
  rpc.call("zazuTest_lag", json::array({{{"holdSends", true}}}));
  // The agent socket holds 256 connections: the sends take all places but
  // the one of the balance read below.
  constexpr int kSends = 255;
  std::vector<std::future<json>> sends;
  // A failure below ends the daemon, and with it the sends still waiting.
  KillOnExit stop{*daemon};
  for (int i = 0; i < kSends; ++i)
    sends.push_back(agent_ask(with_key(token, send_request(rid("send-" + std::to_string(i)), i))));
  // The daemon holds every thread the system gives; the sends it has
  // threads for are held by the endpoint, the others wait their turn.
  const auto held = [&] { return rpc.call("zazuTest_heldSends").get<int>(); };
  ASSERT_TRUE(wait_for([&] { return daemon->exited() || zazu_test::tasks_of(user.uid) >= limit; }))
      << zazu_test::tasks_of(user.uid) << " of " << limit;
  ASSERT_TRUE(wait_for([&] { return daemon->exited() || held() > 0; }));
  ASSERT_FALSE(daemon->exited()) << daemon->log();

  auto balance = agent_ask(with_key(token, {{"type", "wallet_balance"}, {"request_id", rid("balance")}, {"wallet_name", "alpha"}}));
  json read;
  ASSERT_NO_THROW(read = balance.get()) << daemon->log();
  EXPECT_EQ(read["type"], "wallet_balance") << read.dump();
  ASSERT_FALSE(daemon->exited()) << daemon->log();

  rpc.call("zazuTest_lag", json::array({json::object()}));
  rpc.call("zazuTest_landHeldSends");
  int succeeded = 0, refused = 0, cut_off = 0;
  std::uint64_t landed = 0;
  for (int i = 0; i < kSends; ++i) {
    json a;
    try {
      a = sends[i].get();
    } catch (const std::exception& e) {
      ++cut_off;
      ADD_FAILURE() << "send " << i << ": " << e.what();
      continue;
    }
    if (a.value("success", false)) {
      ++succeeded;
    } else if (said(a).find(kNoThread) != std::string::npos) {
      ++refused;
    } else {
      ADD_FAILURE() << "send " << i << ": " << a.dump();
    }
    landed += rpc.balance(recipient(i));
  }
  EXPECT_EQ(cut_off, 0);
  EXPECT_EQ(succeeded + refused, kSends) << succeeded << " succeeded, " << refused << " found no thread";
  EXPECT_EQ(landed, static_cast<std::uint64_t>(succeeded) * kAmount);
  // A loaded machine may take a while to answer; the daemon must not end.
  EXPECT_TRUE(serving_or_ended()) << daemon->log();
  EXPECT_LE(zazu_test::threads_of(daemon->pid()), limit);
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait_exit(), 0) << daemon->log().substr(0, 4000);
}

// Keyed sends beyond the threads the system gives, those handed over held
// by the endpoint, when a stop begins: every agent is answered before its
// connection closes. A send still waiting for a thread was never handed
// over, and never is: it is answered not sent because the daemon stops
// (never as one whose outcome the stop cut short), nothing of it reaches
// its recipient (the endpoint lands all it was handed once the daemon has
// ended), its key keeps nothing of it, and its id asked again after the
// restart does not run again. One handed over is answered as not confirmed;
// it lands after the stop, and the next start charges it: the key counts
// exactly what the wallet paid.
TEST_F(LimitedDaemonTest, SendsWaitingForAThreadWhenAStopBeginsAreAnsweredNotSentAndNeverLeave) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::RpcServer rpc;
  env.extra = {{"ZAZU_SETTLE_AGAIN_MS", "500"}};
  start();
  ASSERT_TRUE(serving_or_ended()) << daemon->log();
  const auto [alpha, token] = keyed_wallet(rpc);
  int asked = 0;
  const auto ask = [&](const json& request) {
    auto answer = agent_ask(with_key(token, request));
    return answer.get();
  };
  // What the key counts as used, in lamports.
  const auto used = [&] {
    const json info =
        ask({{"type", "get_slk_info"}, {"request_id", rid("info-" + std::to_string(++asked))}, {"token", token}});
    const auto amount = zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>());
    return static_cast<std::uint64_t>(amount / zazu_core::slk::from_base_units(1, 9));
  };

  // Few threads for sends: most of them wait for one.
  constexpr int kMore = 8;
  const int limit = zazu_test::tasks_of(user.uid) + kMore;
  ASSERT_TRUE(zazu_test::set_limit_of(user, daemon->pid(), static_cast<rlim_t>(limit)));
  rpc.call("zazuTest_lag", json::array({{{"holdSends", true}}}));
  constexpr int kSends = 40;
  std::vector<std::string> ids;
  std::vector<std::future<json>> sends;
  KillOnExit stop{*daemon};
  for (int i = 0; i < kSends; ++i) {
    ids.push_back(rid("waiting-" + std::to_string(i)));
    sends.push_back(agent_ask(with_key(token, send_request(ids.back(), 300 + i))));
  }
  // Every request is read, the threads the system gives are taken, and the
  // endpoint holds what those sends handed over.
  const auto held = [&] { return rpc.call("zazuTest_heldSends").get<int>(); };
  ASSERT_TRUE(wait_for([&] {
    if (daemon->exited()) return true;
    const std::string log = daemon->log();
    for (const auto& id : ids)
      if (log.find(id) == std::string::npos) return false;
    return true;
  }));
  ASSERT_TRUE(wait_for([&] { return daemon->exited() || zazu_test::tasks_of(user.uid) >= limit; }))
      << zazu_test::tasks_of(user.uid) << " of " << limit;
  ASSERT_TRUE(wait_for([&] { return daemon->exited() || held() > 0; }));
  ASSERT_FALSE(daemon->exited()) << daemon->log();

  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(120s), 0) << daemon->log();
  // From here on the endpoint lands what it is sent: a send that left after
  // the stop began would reach its recipient.
  rpc.call("zazuTest_lag", json::array({json::object()}));
  const int handed_over = rpc.call("zazuTest_landHeldSends").get<int>();
  int not_confirmed = 0, not_sent = 0;
  std::vector<bool> left(kSends, false);
  for (int i = 0; i < kSends; ++i) {
    json a;
    try {
      a = sends[i].get();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "send " << i << ": " << e.what();
      continue;
    }
    const std::string text = said(a);
    if (text.starts_with("Transaction not confirmed (status unknown: the daemon stopped before the network told whether "
                         "it landed)")) {
      ++not_confirmed;
      left[i] = true;
    } else if (text.starts_with("Transaction not sent: the daemon is stopping, and nothing of this transaction was "
                                "handed to the network")) {
      ++not_sent;
    } else {
      ADD_FAILURE() << "send " << i << ": " << a.dump();
    }
  }
  EXPECT_EQ(not_confirmed, handed_over);
  EXPECT_GE(not_sent, kSends - kMore) << "the sends beyond the threads were not all answered not sent";
  for (int i = 0; i < kSends; ++i)
    EXPECT_EQ(rpc.balance(recipient(300 + i)), left[i] ? kAmount : 0) << "send " << i;

  start();
  ASSERT_TRUE(serving_or_ended()) << daemon->log();
  const auto lost = [&] { return kFunded - rpc.balance(alpha["address"]); };
  std::uint64_t counted = 0;
  EXPECT_TRUE(wait_for([&] { return (counted = used()) == lost(); })) << counted << " counted, " << lost() << " paid";
  for (int i = 0; i < kSends; ++i) {
    if (left[i]) continue;
    const json again = ask(send_request(ids[i], 300 + i));
    EXPECT_NE(said(again).find(ids[i] + "' was already received, and a request id runs only once"), std::string::npos)
        << again.dump();
    EXPECT_EQ(rpc.balance(recipient(300 + i)), 0u) << "a send answered not sent ran after all";
    break;
  }
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait_exit(), 0) << daemon->log().substr(0, 4000);
}
