// The relay as the wallet finds it when it comes back, or when it is handed
// more than it takes at once, with the official sign client as the dapp: a
// backlog the relay hands over before its result of a subscription or of a
// publication stops no dapp (every request reaches the human, an answer the
// relay took is recorded as handed over) and what the daemon holds of it
// stays bounded by bytes; a request larger than the wallet reads is said at
// the daemon's default log filter, listed, and refused to its dapp; a dapp
// still waiting when the daemon stops is told that nobody decided, and one
// the daemon could not tell before it was killed (its request waiting for
// the human, or its approved send not yet settled) is told at the next
// start, once, also when the relay cannot be reached as that start begins
// (the daemon tries again until it can); an answer the relay took just
// before a kill is given again as it was, never as another; a relay that
// drops the wallet while answers are handed to it ends nothing: each answer
// is given once the connection is back (or, after a stop, at the next
// start), while the human's decision is answered at once with what ran,
// and an approval of a proposal it drops fails plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../db/fixture.hpp"
#include "daemon_harness.hpp"
#include "older_file.hpp"
#include "solana/base58.hpp"
#include "wc/crypto.hpp"
#include "wc_dapp.hpp"
#include "wc_fixture.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string base58_of(const std::string& t) {
  return zazu_solana::base58_encode(std::vector<std::uint8_t>(t.begin(), t.end()));
}

}  // namespace

struct WcRelayTest : WcTest {
  // Drops each of the daemon's relay connections without a close frame.
  void drop_daemon() {
    for (auto& e : relay->log())
      if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos)
        relay->destroy(e["conn"].get<int>());
  }
  // How many publications on `topic` the relay has seen.
  int published_on(const std::string& topic) {
    int n = 0;
    for (auto& f : relay->frames())
      if (f.value("method", "") == "irn_publish" && f["params"].value("topic", "") == topic) ++n;
    return n;
  }
  // The ids of the dapp's message signing requests whose message begins with `text`.
  std::vector<std::string> listed_as(const std::string& text) {
    std::vector<std::string> ids;
    for (auto& r : ok("ListRequests"))
      if (r["action"] == "wc_sign_message" && r["description"].get<std::string>().find("\"" + text) != std::string::npos)
        ids.push_back(r["id"]);
    return ids;
  }
  // How many deliveries the daemon has acknowledged (on all its connections).
  int acknowledged() {
    std::set<int> mine;
    int n = 0;
    for (auto& e : relay->log()) {
      if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos)
        mine.insert(e["conn"].get<int>());
      if (e["kind"] != "text" || !mine.contains(e["conn"].get<int>())) continue;
      const json f = json::parse(e["data"].get<std::string>());
      if (!f.contains("method") && f.value("result", json()) == true) ++n;
    }
    return n;
  }
  // The daemon's relay connections so far (across its runs).
  std::set<int> daemon_connections() {
    std::set<int> mine;
    for (auto& e : relay->log())
      if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos)
        mine.insert(e["conn"].get<int>());
    return mine;
  }
  // How many answers to dapp requests the daemon has published on `topic`,
  // across its runs.
  int answers_on(const std::string& topic) {
    const std::set<int> mine = daemon_connections();
    int n = 0;
    for (auto& e : relay->log()) {
      if (e["kind"] != "text" || !mine.contains(e["conn"].get<int>())) continue;
      const json f = json::parse(e["data"].get<std::string>());
      if (f.value("method", "") == "irn_publish" && f["params"].value("topic", "") == topic &&
          f["params"].value("tag", 0) == 1109)
        ++n;
    }
    return n;
  }
  // How many of the daemon's relay connections the relay refused.
  int daemon_refused() {
    int n = 0;
    for (auto& e : relay->log())
      if (e["kind"] == "refused" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos) ++n;
    return n;
  }
  // A signing request of the dapp, denied: its answer is published before
  // this returns.
  void ask_and_deny(const Dapp& dapp, const std::string& address, const std::string& text) {
    auto asking = dapp.request("solana_signMessage", {{"message", base58_of(text)}, {"pubkey", address}}, 60000);
    const json held = wait_request("wc_sign_message");
    ok("DenyRequest", {{"request_id", held["request_id"]}});
    EXPECT_EQ(asking.get()["error"]["code"], 5000);
  }
  // The most memory the daemon has held at once so far, in MiB.
  double peak_mib() { return static_cast<double>(proc_status_bytes(daemon->pid(), "VmHWM")) / (1024.0 * 1024.0); }
};

// The wallet comes back to a relay that hands over what waited for it
// before its result of each subscription: 1,000 messages of junk left on
// the session's topic and then the dapp's request, or 300 signing requests.
// The daemon subscribes all the same, every request reaches the human once,
// and each is answered to its dapp.
TEST_F(WcRelayTest, ABacklogBeforeTheResultOfASubscriptionStopsNoDapp) {
  relay->track_acks();
  relay->backlog_first();
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  struct Case {
    const char* name;
    int junk;
    int asked;
  };
  const Case cases[] = {
      {"1,000 messages of junk, then a request", 1000, 1},
      {"300 signing requests", 0, 300},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wallet is away while the backlog builds up.
    relay->refuse_every_upgrade();
    drop_daemon();
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == false; }));
    relay->publish_junk(topic, c.junk, 300, "ua=wc-2/cpp");
    const std::string prefix = "backlog " + std::to_string(++round) + " #";
    json params = json::array();
    for (int i = 0; i < c.asked; ++i)
      params.push_back({{"message", base58_of(prefix + std::to_string(i))}, {"pubkey", address}});
    const int before = published_on(topic);
    auto asking = std::async(std::launch::async, [&dapp, params] {
      return dapp.call("/requests", {{"method", "solana_signMessage"}, {"params", params}, {"timeoutMs", 240000}}, 250s);
    });
    ASSERT_TRUE(eventually([&] { return published_on(topic) >= before + c.asked; }, 60s));
    relay->refuse_every_upgrade(false);

    std::vector<std::string> ids;
    ASSERT_TRUE(eventually([&] { return (ids = listed_as(prefix)).size() >= static_cast<std::size_t>(c.asked); }, 150s))
        << ids.size() << " of " << c.asked << " listed; status " << ok("WcStatus").dump();
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s)) << ok("WcStatus").dump();
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(c.asked));
    for (const auto& id : ids) ok("WcRejectRequest", {{"request_id", id}});
    const json answers = asking.get()["answers"];
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(c.asked));
    for (const auto& a : answers) EXPECT_EQ(a["error"]["code"], 5000) << a.dump();
    EXPECT_EQ(listed_as(prefix).size(), static_cast<std::size_t>(c.asked));
    // No relay call of the wallet waited out its time behind the backlog.
    EXPECT_EQ(daemon->log().find("Relay timeout"), std::string::npos);
  }
}

// Deliveries ahead of the relay's result of the wallet's answer: 300 small
// ones, or 400 of 400 KiB. The answer is recorded as handed over (the dapp
// gets it and verifies it), and what the daemon holds of the deliveries
// meanwhile stays bounded: the most memory it held grows by far less than
// 256 of them (100 MiB). Those it passed over unacknowledged the relay hands
// over again on a fresh connection, and each is taken.
TEST_F(WcRelayTest, ABacklogBeforeTheResultOfAPublicationStallsNoAnswer) {
  relay->track_acks();
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  struct Case {
    const char* name;
    int count;
    int bytes;  // random bytes a delivery carries, written in base64
  };
  const Case cases[] = {
      {"300 small deliveries", 300, 200},
      {"400 deliveries of 400 KiB", 400, 300 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = base58_of(std::string("answered behind ") + c.name);
    auto signing = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", address}}, 120000);
    const json held = wait_request("wc_sign_message");
    const int taken = acknowledged();
    relay->script("irn_publish", "serve",
                  {{"topic", topic}, {"deliverFirst", {{"count", c.count}, {"bytes", c.bytes}}}});
    const double before = peak_mib();
    const json approved = ok("WcApproveRequest", {{"request_id", held["request_id"]}, {"password", "pw"}});
    // The relay's word on the answer comes after the backlog: a loaded
    // machine may take longer to deliver it than the decision waits for it,
    // and the decision then says so; the row says told once it comes.
    const std::set<std::string> said = {
        "the answer was handed to the relay for the dapp",
        "the relay has not taken the answer for the dapp yet: it is kept, and the request's row says when the dapp is told"};
    EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
    EXPECT_TRUE(said.contains(approved["outcome"].value("warning", ""))) << approved.dump();
    const json r = row(held["request_id"]);
    EXPECT_EQ(r["outcome"], "success") << r.dump();
    EXPECT_TRUE(eventually([&] { return row(held["request_id"])["dapp_answer"] == "told"; }, 180s))
        << row(held["request_id"]).dump();
    const json answer = signing.get();
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(dapp.call("/verifyMessage",
                        {{"message", message}, {"signature", answer["result"]["signature"]}, {"pubkey", address}})["valid"],
              true);
    const double grew = peak_mib() - before;
    std::printf("%s: the daemon's peak memory grew by %.1f MiB\n", c.name, grew);
    EXPECT_LT(grew, 48.0) << "MiB";
    EXPECT_TRUE(eventually([&] { return acknowledged() >= taken + c.count; }, 180s))
        << acknowledged() - taken << " of " << c.count << " taken";
    EXPECT_EQ(daemon->log().find("Relay timeout"), std::string::npos);
  }
}

// A dapp's signAll of 2,000 transactions (larger than the frames the wallet
// reads): said in the daemon's log at its default filter, listed as refused
// with why, and its dapp told so, with the id its request carried.
TEST_F(WcRelayTest, ARequestLargerThanTheWalletReadsIsSaidListedAndAnswered) {
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  std::erase_if(env.extra, [](const auto& kv) { return kv.first == "SPDLOG_LEVEL"; });
  env.unset = {"SPDLOG_LEVEL"};
  start(true);
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session =
      pair(dapp, w, {{"methods", {"solana_signMessage", "solana_signTransaction", "solana_signAllTransactions"}}});
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string recipient = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 5));
  const std::string tx =
      dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"lamports", 1000}})["transaction"];
  json all = json::array();
  for (int i = 0; i < 2000; ++i) all.push_back(tx);
  const json refused = dapp.request("solana_signAllTransactions", {{"transactions", all}}, 60000).get();
  ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 400);
  EXPECT_EQ(refused["error"]["code"], 5000);
  const std::string message = refused["error"]["message"];
  std::smatch size;
  ASSERT_TRUE(std::regex_match(message, size,
                               std::regex("Refused by the wallet: the request is ([0-9]+) bytes, more than the 524288 "
                                          "the wallet reads")))
      << message;
  EXPECT_GT(std::stoul(size[1]), 700'000u);
  json listed;
  for (auto& r : ok("ListRequests"))
    if (r["action"] == "wc_sign_all_transactions") listed = r;
  ASSERT_TRUE(listed.is_object()) << ok("ListRequests").dump();
  EXPECT_EQ(listed["status"], "Denied") << listed.dump();
  EXPECT_EQ(listed["outcome"], "failed") << listed.dump();
  EXPECT_EQ(listed["outcome_reason"], message.substr(std::string("Refused by the wallet: ").size())) << listed.dump();
  EXPECT_EQ(listed["description"], "DApp request: \"Test Dapp\" (https://dapp.test) asks wallet " + address +
                                       " to sign transactions \u2014 refused: " + listed["outcome_reason"].get<std::string>())
      << listed.dump();
  const std::string log = daemon->log();
  EXPECT_NE(log.find("Relay frame dropped: larger than the limit"), std::string::npos) << log.substr(0, 4000);
  // The session goes on serving.
  auto asking = dapp.request("solana_signMessage", {{"message", base58_of("small again")}, {"pubkey", address}}, 60000);
  const json held = wait_request("wc_sign_message");
  ok("WcRejectRequest", {{"request_id", held["request_id"]}});
  EXPECT_EQ(asking.get()["error"]["code"], 5000);
}

// When the daemon stops, a dapp whose request or proposal still waits is
// told what its row says: nobody decided it.
TEST_F(WcRelayTest, ADappWaitingWhenTheDaemonStopsIsToldNobodyDecided) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  auto waiting = dapp.request("solana_signMessage", {{"message", base58_of("waits")}, {"pubkey", address}}, 30000);
  const json held = wait_request("wc_sign_message");
  Dapp proposing(*ca, relay->url("localhost", ""));
  const std::string uri = proposing.call("/connect")["uri"];
  ok("WcConnect", {{"uri", uri}});
  const json proposal = wait_request("wc_session_proposal");

  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  const std::string closed = "closed when the daemon stopped, before anyone decided";
  const json refused = waiting.get();
  EXPECT_EQ(refused["error"], json({{"code", 5000}, {"message", closed}})) << refused.dump();
  EXPECT_EQ(proposing.call("/approval", {{"timeoutMs", 20000}}), json({{"error", closed}}));
  start(true);
  for (const std::string id : {held["request_id"].get<std::string>(), proposal["request_id"].get<std::string>()}) {
    const json r = row(id);
    EXPECT_EQ(r["outcome"], "closed") << r.dump();
    EXPECT_EQ(r["outcome_reason"], closed) << r.dump();
  }
}

// Killed (SIGKILL) while a dapp's request waits for the human: its row
// says at the next start that nobody decided, and once the relay
// connection is back the dapp is told so too, as a stop by SIGTERM tells
// it, and once (its row then says its dapp was told). A start cut short before the relay let the wallet back
// loses nothing; later starts tell the dapp nothing more.
TEST_F(WcRelayTest, ADappWaitingWhenTheDaemonIsKilledIsToldOnceAtTheNextStart) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string topic = session["topic"];
  auto waiting = dapp.request("solana_signMessage", {{"message", base58_of("killed while it waits")}, {"pubkey", address}},
                              120000);
  const json held = wait_request("wc_sign_message");
  const std::string id = held["request_id"];
  daemon->signal(SIGKILL);
  EXPECT_EQ(daemon->wait_exit(), -1) << "killed by its signal";
  const int told_before = answers_on(topic);

  // The next start is cut short: the relay refuses the wallet, and the
  // daemon is killed again.
  relay->refuse_every_upgrade();
  const int refused = daemon_refused();
  start(true);
  ASSERT_TRUE(eventually([&] { return daemon_refused() > refused; }, std::chrono::seconds(60)));
  const std::string closed = "closed when the daemon stopped, before anyone decided";
  const json r = row(id);
  EXPECT_EQ(r["outcome"], "closed") << r.dump();
  EXPECT_EQ(r["outcome_reason"], closed) << r.dump();
  daemon->signal(SIGKILL);
  EXPECT_EQ(daemon->wait_exit(), -1);
  EXPECT_EQ(answers_on(topic), told_before);

  relay->refuse_every_upgrade(false);
  start(true);
  const json answer = waiting.get();
  EXPECT_EQ(answer["error"], json({{"code", 5000}, {"message", closed}})) << answer.dump();
  // Its row reads as before, and now that its dapp was told.
  json told_row = r;
  told_row["dapp_answer"] = "told";
  EXPECT_TRUE(eventually([&] { return row(id) == told_row; })) << row(id).dump();
  ASSERT_TRUE(eventually([&] { return answers_on(topic) == told_before + 1; })) << answers_on(topic) - told_before;

  // Killed again, and stopped: neither later start tells it again (each
  // serves the session: the dapp's next request is answered).
  for (int stop : {SIGKILL, SIGTERM}) {
    daemon->signal(stop);
    daemon->wait_exit();
    start(true);
    ask_and_deny(dapp, address, "after stop " + std::to_string(stop));
  }
  EXPECT_EQ(answers_on(topic), told_before + 3);
}

// Approved dapp sends signed and sent just before a stop, held by the
// endpoint's send service: after the next start each is settled from the
// chain it was sent on (its row never left without an outcome: unknown
// until the chain tells), and its dapp told what it came to, once: the
// signature of one that landed (while the daemon was away, or after the
// start), an error for one that never can (its blockhash expired). One that
// lands while a stop by SIGTERM waits for it is settled and its dapp told
// before the daemon ends.
TEST_F(WcRelayTest, ADappsSendCutShortByAStopIsSettledAndItsDappToldAtTheNextStart) {
  env.extra.push_back({"ZAZU_SETTLE_AGAIN_MS", "300"});
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  enum class Lands { WhileAway, AfterTheStart, WhileStopping, Never };
  struct Round {
    const char* name;
    int stop;
    Lands lands;
  };
  // The last leaves its send held for good.
  const Round rounds[] = {
      {"killed; it lands while the daemon is away", SIGKILL, Lands::WhileAway},
      {"killed; it lands after the next start", SIGKILL, Lands::AfterTheStart},
      {"stopped by SIGTERM; it lands while the stop waits for it", SIGTERM, Lands::WhileStopping},
      {"killed; it never lands", SIGKILL, Lands::Never},
  };
  int told = answers_on(topic);
  int n = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(60 + n)));
    const std::uint64_t lamports = 1'000'000 + 1000 * n++;
    rpc->call("zazuTest_lag", json::array({{{"holdSends", true}}}));
    const json tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to}, {"lamports", lamports}});
    auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 150000);
    const json held = wait_request("wc_sign_and_send_transaction");
    const std::string id = held["request_id"];
    ASSERT_EQ(cmd("WcApproveRequest", {{"request_id", id}})["status"], "password_required");
    const int held_before = rpc->call("zazuTest_heldSends").get<int>();
    auto approving = std::async(std::launch::async, [&] { return cmd("WcApproveRequest", {{"request_id", id}, {"password", "pw"}}); });
    ASSERT_TRUE(eventually([&] { return rpc->call("zazuTest_heldSends").get<int>() > held_before; }, std::chrono::seconds(60)));
    const std::string log_before = daemon->log();
    daemon->signal(round.stop);
    if (round.lands == Lands::WhileStopping) {
      // Once the stop has begun, the daemon waits for the send (within the
      // stop's grace).
      ASSERT_TRUE(eventually([&] { return daemon->log().size() > log_before.size() &&
                                          daemon->log().find("Shutting down daemon", log_before.size()) != std::string::npos; },
                             std::chrono::seconds(60)))
          << daemon->log().substr(log_before.size());
      EXPECT_EQ(rpc->call("zazuTest_landHeldSends").get<int>(), 1);
      EXPECT_EQ(daemon->wait_exit(), 0);
    } else {
      EXPECT_EQ(daemon->wait_exit(), -1) << "killed by its signal";
    }
    try {
      (void)approving.get();
    } catch (const std::exception&) {
      // the command connection ended with the daemon
    }
    if (round.lands == Lands::WhileStopping) {
      // Told by the stop, which let the send run.
      EXPECT_EQ(answers_on(topic), told + 1) << "the dapp was not told by the stop";
    } else {
      EXPECT_EQ(answers_on(topic), told) << "the dapp was told before the stop";
    }
    if (round.lands == Lands::WhileAway) EXPECT_EQ(rpc->call("zazuTest_landHeldSends").get<int>(), 1);
    start(true);
    // A row with a signature has an outcome from the start on: unknown
    // while the chain cannot tell (one that landed may read success
    // already).
    const json first = row(id);
    ASSERT_TRUE(first["tx_signature"].is_string()) << first.dump();
    if (round.lands == Lands::AfterTheStart || round.lands == Lands::Never)
      EXPECT_EQ(first["outcome"], "unknown") << first.dump();
    else
      EXPECT_TRUE(first.contains("outcome")) << first.dump();
    if (round.lands == Lands::AfterTheStart) EXPECT_EQ(rpc->call("zazuTest_landHeldSends").get<int>(), 1);
    if (round.lands == Lands::Never) {
      rpc->call("zazuTest_lag", json::array({json::object()}));
      rpc->call("zazuTest_expireBlockhash");
    }
    const json answer = sending.get();
    const json settled = row(id);
    EXPECT_EQ(settled["tx_signature"], first["tx_signature"]) << settled.dump();
    if (round.lands != Lands::Never) {
      ASSERT_TRUE(answer.contains("result")) << answer.dump();
      EXPECT_EQ(answer["result"], json({{"signature", first["tx_signature"]}}));
      EXPECT_EQ(settled["outcome"], "success") << settled.dump();
      EXPECT_EQ(rpc->balance(to), lamports);
    } else {
      EXPECT_EQ(answer["error"], json({{"code", 5000},
                                       {"message", "Signing failed: The transaction never landed and its blockhash has expired"}}))
          << answer.dump();
      EXPECT_EQ(settled["outcome"], "failed") << settled.dump();
      EXPECT_EQ(rpc->balance(to), 0u);
    }
    ASSERT_TRUE(eventually([&] { return answers_on(topic) == told + 1; })) << answers_on(topic) - told;
    ++told;
  }
  // A later start tells none of them again.
  daemon->signal(SIGKILL);
  daemon->wait_exit();
  start(true);
  ask_and_deny(dapp, address, "after the sends");
  EXPECT_EQ(answers_on(topic), told + 1);
}

// Kill rounds under a dapp's load: 24 signing requests at once, all listed;
// while the human approves one, denies the next and leaves the third
// waiting, in turn, the daemon is killed (SIGKILL), three times at another
// point. After each restart every request has its answer, one each: a
// valid signature, or a refusal.
TEST_F(WcRelayTest, EveryDappRequestIsAnsweredOnceAcrossKillRounds) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  constexpr int kAsked = 24;
  int answered = 0, signed_ = 0, refused = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
    const std::string prefix = "kill round " + std::to_string(round) + " #";
    json params = json::array();
    for (int i = 0; i < kAsked; ++i)
      params.push_back({{"message", base58_of(prefix + std::to_string(i))}, {"pubkey", address}});
    const int told_before = answers_on(topic);
    auto asking = std::async(std::launch::async, [&dapp, params] {
      return dapp.call("/requests", {{"method", "solana_signMessage"}, {"params", params}, {"timeoutMs", 150000}}, 170s);
    });
    std::vector<std::string> ids;
    ASSERT_TRUE(eventually([&] { return (ids = listed_as(prefix)).size() >= static_cast<std::size_t>(kAsked); }, 120s))
        << ids.size() << " of " << kAsked << " listed";
    std::atomic<int> decided{0};
    std::thread human([&] {
      try {
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (i % 3 == 0) cmd("WcApproveRequest", {{"request_id", ids[i]}});
          if (i % 3 == 1) cmd("DenyRequest", {{"request_id", ids[i]}});
          ++decided;
        }
      } catch (const std::exception&) {
        // the daemon was killed
      }
    });
    const int kill_after = 4 + 5 * round;
    while (decided < kill_after) std::this_thread::sleep_for(1ms);
    daemon->signal(SIGKILL);
    human.join();
    EXPECT_EQ(daemon->wait_exit(), -1) << "killed by its signal";
    start(true);
    const json answers = asking.get()["answers"];
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kAsked));
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const json& a = answers[i];
      if (a.contains("result")) {
        ++answered;
        ++signed_;
        EXPECT_EQ(dapp.call("/verifyMessage", {{"message", params[i]["message"]},
                                                {"signature", a["result"]["signature"]},
                                                {"pubkey", address}})["valid"],
                  true)
            << a.dump();
      } else if (a["error"]["code"] == 5000) {
        ++answered;
        ++refused;
      } else {
        ADD_FAILURE() << "request " << i << ": " << a.dump();
      }
    }
    // One answer each; the one the relay took just before the kill, before
    // the daemon kept it as answered, is given again by the next start.
    EXPECT_TRUE(eventually([&] { return answers_on(topic) >= told_before + kAsked; }))
        << answers_on(topic) - told_before << " answers for " << kAsked << " requests";
    EXPECT_LE(answers_on(topic), told_before + kAsked + 1);
  }
  std::printf("[ figures ] dapp requests answered across 3 kill rounds: %d of %d (%d signed, %d refused)\n", answered,
              3 * kAsked, signed_, refused);
}

// The relay cannot be reached as the daemon starts (a machine starting
// offline, the relay away for a while), after a kill while a dapp's request
// waited, or after a stop (SIGTERM) while the relay was already away: the
// daemon tries again as after a lost connection, its status saying that it
// is reconnecting and why. Once the relay is back the request the stop left
// is answered, once, and the one the dapp sent meanwhile reaches the human.
TEST_F(WcRelayTest, ADappIsServedOnceTheRelayComesBackAfterAStartWithoutIt) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  const std::string closed = "closed when the daemon stopped, before anyone decided";
  struct Round {
    const char* name;
    int stop;
  };
  const Round rounds[] = {
      {"killed while the relay was reachable", SIGKILL},
      {"stopped by SIGTERM while the relay was away", SIGTERM},
  };
  int n = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    const std::string tag = " " + std::to_string(++n);
    auto left = dapp.request("solana_signMessage", {{"message", base58_of("left by a stop" + tag)}, {"pubkey", address}},
                             120000);
    const json held = wait_request("wc_sign_message");
    const int told_before = answers_on(topic);
    if (round.stop == SIGTERM) {
      relay->refuse_every_upgrade();
      drop_daemon();
      ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == false; }));
    }
    daemon->signal(round.stop);
    EXPECT_EQ(daemon->wait_exit(), round.stop == SIGKILL ? -1 : 0) << daemon->log();
    EXPECT_EQ(answers_on(topic), told_before);

    relay->refuse_every_upgrade();
    const int refused = daemon_refused();
    start(true);
    json status;
    ASSERT_TRUE(eventually(
        [&] {
          status = ok("WcStatus");
          return daemon_refused() > refused && status.value("reconnecting", false);
        },
        60s))
        << status.dump();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["connected"], false);
    EXPECT_TRUE(std::regex_match(status["reason"].get<std::string>(),
                                 std::regex("cannot reach the relay: .*; connecting again (in [0-9]+ s|now) "
                                            "\\(attempt [0-9]+\\)")))
        << status.dump();
    // The dapp asks again while the wallet is away.
    const int published = published_on(topic);
    auto meanwhile = dapp.request("solana_signMessage",
                                  {{"message", base58_of("asked meanwhile" + tag)}, {"pubkey", address}}, 120000);
    ASSERT_TRUE(eventually([&] { return published_on(topic) > published; }));

    relay->refuse_every_upgrade(false);
    const json answer = left.get();
    EXPECT_EQ(answer["error"], json({{"code", 5000}, {"message", closed}})) << answer.dump();
    EXPECT_EQ(row(held["request_id"])["outcome_reason"], closed);
    const json asked = wait_request("wc_sign_message");
    EXPECT_NE(asked["description"].get<std::string>().find("\"asked meanwhile" + tag + "\""), std::string::npos)
        << asked.dump();
    ok("WcRejectRequest", {{"request_id", asked["request_id"]}});
    EXPECT_EQ(meanwhile.get()["error"]["code"], 5000);
    EXPECT_EQ(ok("WcStatus"), json({{"connected", true}, {"running", true}, {"sessions", 1}}));
    // The left one told once, and the new one answered.
    ASSERT_TRUE(eventually([&] { return answers_on(topic) == told_before + 2; })) << answers_on(topic) - told_before;
  }
}

// Killed right after the relay took a dapp's answer, before the request was
// kept as answered (the test-only stop point "answered"): the next start
// gives the dapp that same answer again, a valid signature or the refusal,
// never another.
TEST_F(WcRelayTest, AnAnswerGivenAgainAfterAKillIsTheSameAnswer) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  struct Case {
    const char* name;
    bool approve;
  };
  const Case cases[] = {{"a signature", true}, {"a refusal", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
    env.extra.push_back({"ZAZU_TEST_APPROVAL_KILL", "answered"});
    start(true);
    env.extra.pop_back();
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }));
    const std::size_t heard = dapp.call("/responses").size();
    const std::string message = base58_of(std::string("answered at a kill: ") + c.name);
    auto asking = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", address}}, 60000);
    const json held = wait_request("wc_sign_message");
    const int told_before = answers_on(topic);
    try {
      if (c.approve)
        (void)cmd("WcApproveRequest", {{"request_id", held["request_id"]}, {"password", "pw"}});
      else
        (void)cmd("DenyRequest", {{"request_id", held["request_id"]}});
    } catch (const std::exception&) {
      // the daemon stopped itself before it answered
    }
    EXPECT_EQ(daemon->wait_exit(), -1) << "killed at the stop point: " << daemon->log();
    const json first = asking.get();
    EXPECT_EQ(answers_on(topic), told_before + 1);

    start(true);
    ASSERT_TRUE(eventually([&] { return answers_on(topic) == told_before + 2; })) << answers_on(topic) - told_before;
    // What the dapp received for this request from both publications (one
    // publication may reach it twice).
    json mine = json::array(), responses;
    std::set<std::string> envelopes;
    ASSERT_TRUE(eventually([&] {
      responses = dapp.call("/responses");
      std::set<std::uint64_t> older;
      for (std::size_t i = 0; i < heard; ++i) older.insert(responses[i]["id"].get<std::uint64_t>());
      mine = json::array();
      envelopes.clear();
      for (std::size_t i = heard; i < responses.size(); ++i) {
        json r = responses[i];
        if (older.contains(r["id"].get<std::uint64_t>())) continue;
        envelopes.insert(r["envelope"].get<std::string>());
        r.erase("envelope");
        mine.push_back(std::move(r));
      }
      return envelopes.size() >= 2;
    }, 60s)) << responses.dump();
    EXPECT_EQ(envelopes.size(), 2u) << responses.dump();
    for (const auto& r : mine) EXPECT_EQ(r, mine[0]) << "given again, and another: " << mine.dump();
    if (c.approve) {
      ASSERT_TRUE(first.contains("result")) << first.dump();
      EXPECT_EQ(mine[0]["result"], first["result"]);
      EXPECT_EQ(dapp.call("/verifyMessage",
                          {{"message", message}, {"signature", first["result"]["signature"]}, {"pubkey", address}})["valid"],
                true);
    } else {
      EXPECT_EQ(first["error"]["code"], 5000) << first.dump();
      EXPECT_EQ(mine[0]["error"]["code"], 5000);
    }
  }
}


// The relay takes the first of several answers decided at once (an
// approved signing; denials and an approved send behind it) and ends the
// wallet's connection before it says it took it: by a close frame, by
// dropping it, or by dropping it and refusing the wallet for a while. The
// daemon lives on; the decisions wait for the connection to come back, and
// each dapp request then has the answer decided for it (a refusal, a valid
// signature, the send's signature), never another.
TEST_F(WcRelayTest, ARelayThatDropsTheWalletWhileAnswersAreHandedOverEndsNothing) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  struct Case {
    const char* name;
    bool close_frame;  // else the connection is dropped
    bool away;         // the relay refuses the wallet until the decisions wait for it
  };
  const Case cases[] = {
      {"a close frame", true, false},
      {"the connection dropped", false, false},
      {"the connection dropped and the wallet refused for a while", false, true},
  };
  constexpr int kDenied = 4;
  const std::string still_waits = "The WalletConnect relay connection is down and being made again: the dapp cannot be "
                                  "answered now, so nothing was signed; the request still waits";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
    const std::string prefix = std::string("dropped by ") + c.name + " #";
    json params = json::array();
    for (int i = 0; i <= kDenied; ++i) params.push_back({{"message", base58_of(prefix + std::to_string(i))}, {"pubkey", address}});
    auto asking = std::async(std::launch::async, [&dapp, params] {
      return dapp.call("/requests", {{"method", "solana_signMessage"}, {"params", params}, {"timeoutMs", 150000}}, 170s);
    });
    const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(80 + n)));
    const std::uint64_t lamports = 2'000'000 + 1000 * n++;
    const json tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to}, {"lamports", lamports}});
    auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 150000);
    std::vector<std::string> ids;
    std::string send_id;
    ASSERT_TRUE(eventually(
        [&] {
          ids = listed_as(prefix);
          for (auto& r : ok("ListRequests"))
            if (r["action"] == "wc_sign_and_send_transaction" && r["status"] == "Pending") send_id = r["id"];
          return ids.size() == kDenied + 1 && !send_id.empty();
        },
        120s))
        << ids.size() << " listed";
    // In the order asked: the last message is the one approved.
    std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
      return row(a)["description"].get<std::string>() < row(b)["description"].get<std::string>();
    });
    const int told_before = answers_on(topic);
    const int conn = *daemon_connections().rbegin();
    // The relay takes the first answer and says nothing of it.
    relay->script("irn_publish", "drop", {{"topic", topic}});
    // Each decision on a connection of its own; `waiting` counts those of
    // the signing and the denials not answered yet.
    std::vector<std::jthread> humans;
    std::vector<json> decided(kDenied + 2);
    std::atomic<int> waiting{kDenied + 1};
    const auto decide = [&](std::size_t slot, std::string type, std::string id) {
      humans.emplace_back([this, &decided, &waiting, slot, type, id] {
        try {
          zazu_test::LineClient own(daemon->socket(), std::chrono::seconds(170));
          decided[slot] = own.command("d" + id, act(type, {{"request_id", id}}));
        } catch (const std::exception& e) {
          decided[slot] = {{"failed", e.what()}};
        }
        if (slot <= kDenied) --waiting;
      });
    };
    decide(kDenied, "WcApproveRequest", ids[kDenied]);
    ASSERT_TRUE(eventually([&] { return answers_on(topic) > told_before; }, 60s));
    for (std::size_t i = 0; i < kDenied; ++i) decide(i, "DenyRequest", ids[i]);
    decide(kDenied + 1, "WcApproveRequest", send_id);
    // The denials are marked before they are handed over.
    ASSERT_TRUE(eventually(
        [&] {
          for (std::size_t i = 0; i < kDenied; ++i)
            if (row(ids[i])["status"] != "Denied") return false;
          return true;
        },
        60s));
    const int refused = daemon_refused();
    if (c.away) relay->refuse_every_upgrade();
    if (c.close_frame)
      relay->close_conn(conn);
    else
      relay->destroy(conn);
    if (c.away) {
      // Every decision is answered while the relay keeps the wallet away:
      // none waits for it.
      ASSERT_TRUE(eventually([&] { return waiting == 0; }, 60s)) << waiting << " decisions wait for the relay";
      EXPECT_TRUE(daemon_refused() > refused || ok("WcStatus")["connected"] == false);
      EXPECT_FALSE(daemon->exited());
      relay->refuse_every_upgrade(false);
    }
    for (auto& h : humans) h.join();
    ASSERT_FALSE(daemon->exited()) << "the daemon ended: "
                                   << daemon->log().substr(daemon->log().size() > 6000 ? daemon->log().size() - 6000 : 0);
    // Each says what ran; beside it, that the dapp is told later when the
    // relay had not taken its answer when the decision was answered.
    const std::set<std::string> later = {
        "the relay connection is down: the dapp is told once it is back",
        "the relay has not taken the answer for the dapp yet: it is kept, and the request's row says when the dapp is told"};
    for (std::size_t i = 0; i < kDenied; ++i) {
      json data = decided[i]["data"];
      EXPECT_EQ(decided[i]["status"], "ok") << decided[i].dump();
      if (data.contains("warning")) EXPECT_TRUE(later.contains(data["warning"].get<std::string>())) << decided[i].dump();
      data.erase("warning");
      EXPECT_EQ(data, json({{"denied", true}, {"request_id", ids[i]}})) << decided[i].dump();
    }
    EXPECT_EQ(decided[kDenied]["status"], "ok") << decided[kDenied].dump();
    const json signed_outcome = decided[kDenied]["data"]["outcome"];
    EXPECT_EQ(signed_outcome["ok"], true) << decided[kDenied].dump();
    EXPECT_TRUE(signed_outcome.value("warning", "") == "the answer was handed to the relay for the dapp" ||
                later.contains(signed_outcome.value("warning", "")))
        << decided[kDenied].dump();
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s)) << ok("WcStatus").dump();
    // An approval that came once the drop was seen found the relay down and
    // left the send waiting: the human approves it again.
    if (decided[kDenied + 1].value("error", "") == still_waits) decided[kDenied + 1] = cmd("WcApproveRequest", {{"request_id", send_id}});
    EXPECT_EQ(decided[kDenied + 1]["status"], "ok") << decided[kDenied + 1].dump();

    const json answers = asking.get()["answers"];
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kDenied + 1));
    for (int i = 0; i < kDenied; ++i) EXPECT_EQ(answers[i]["error"]["code"], 5000) << answers[i].dump();
    ASSERT_TRUE(answers[kDenied].contains("result")) << answers[kDenied].dump();
    EXPECT_EQ(dapp.call("/verifyMessage", {{"message", params[kDenied]["message"]},
                                            {"signature", answers[kDenied]["result"]["signature"]},
                                            {"pubkey", address}})["valid"],
              true);
    const json sent = sending.get();
    ASSERT_TRUE(sent.contains("result")) << sent.dump();
    EXPECT_EQ(sent["result"]["signature"], row(send_id)["tx_signature"]) << row(send_id).dump();
    EXPECT_EQ(row(send_id)["outcome"], "success") << row(send_id).dump();
    EXPECT_EQ(rpc->balance(to), lamports);
    EXPECT_EQ(row(ids[kDenied])["outcome"], "success") << row(ids[kDenied]).dump();
    for (std::size_t i = 0; i < kDenied; ++i) EXPECT_FALSE(row(ids[i]).contains("outcome")) << row(ids[i]).dump();
    // Each row says its dapp was told, once the relay took its answer.
    for (const auto& id : ids)
      EXPECT_TRUE(eventually([&] { return row(id)["dapp_answer"] == "told"; }, 60s)) << row(id).dump();
    // The first answer went twice: once to the relay that dropped it, once again.
    EXPECT_GE(answers_on(topic) - told_before, kDenied + 3);
  }
  // Each request had one answer, however often it was handed over.
  std::map<std::uint64_t, json> first;
  for (json r : dapp.call("/responses")) {
    r.erase("envelope");
    const auto id = r["id"].get<std::uint64_t>();
    if (auto [at, fresh] = first.emplace(id, r); !fresh) {
      EXPECT_EQ(r, at->second) << "request " << id << " answered twice";
    }
  }
  const std::string log = daemon->log();
  const std::string lost = "the relay connection was lost before the relay took a dapp's answer";
  std::size_t again = 0;
  for (auto at = log.find(lost); at != std::string::npos; at = log.find(lost, at + 1)) ++again;
  std::printf("[ figures ] dapp answers the relay dropped and the daemon gave again: %zu\n", again);
}

// A dapp's proposal approved as the relay ends the wallet's connection
// before it takes the approval: the daemon lives on, the approval fails
// with the relay's error, and its row says the dapp was not reached. Once
// connected again, another proposal is approved.
TEST_F(WcRelayTest, AProposalApprovedAsTheRelayDropsTheWalletFailsAndEndsNothing) {
  const json w = wallet();
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string uri = dapp.call("/connect")["uri"];
  const std::string pairing = uri.substr(3, uri.find('@') - 3);
  ok("WcConnect", {{"uri", uri}});
  const json proposal = wait_request("wc_session_proposal");
  relay->script("irn_publish", "close", {{"topic", pairing}});
  const json refused = cmd("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}});
  ASSERT_FALSE(daemon->exited()) << daemon->log().substr(daemon->log().size() > 6000 ? daemon->log().size() - 6000 : 0);
  EXPECT_EQ(refused["status"], "error") << refused.dump();
  EXPECT_NE(refused.value("error", "").find("Relay connection closed"), std::string::npos) << refused.dump();
  const json r = row(proposal["request_id"]);
  EXPECT_EQ(r["outcome"], "not_delivered") << r.dump();
  ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s)) << ok("WcStatus").dump();
  Dapp next(*ca, relay->url("localhost", ""));
  const json session = pair(next, w);
  EXPECT_FALSE(session.contains("error")) << session.dump();
}

// A stop (SIGTERM) while the relay keeps the wallet away: a denial whose
// answer the relay dropped the wallet under, and a send held at the chain
// as the relay goes away, which lands while the stop waits for it. The
// front end that decided is answered with what ran before its connection
// closes (the send's signature, and that the dapp is told by the next start
// at the latest); the daemon ends cleanly, without sitting out the wait for
// the front ends' answers. The next start, the relay back, gives the dapp
// its answer once, and the row says it was told (never "not delivered").
TEST_F(WcRelayTest, AStopWhileAnAnswerWaitsForTheRelayAnswersTheHumanAndTheNextStartGivesIt) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  struct Round {
    const char* name;
    bool send;  // else a message signing, denied
  };
  const Round rounds[] = {
      {"a denial the relay dropped the wallet under", false},
      {"a send that lands while the stop waits for it", true},
  };
  int n = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s));
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
    const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(120 + n)));
    const std::uint64_t lamports = 4'000'000 + 1000 * n++;
    std::future<json> asking;
    if (round.send) {
      rpc->call("zazuTest_lag", json::array({{{"holdSends", true}}}));
      const json tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to}, {"lamports", lamports}});
      asking = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 150000);
    } else {
      asking = dapp.request("solana_signMessage", {{"message", base58_of("denied across a drop")}, {"pubkey", address}},
                           150000);
    }
    const std::string id = wait_request(round.send ? "wc_sign_and_send_transaction" : "wc_sign_message")["request_id"];
    const int told_before = answers_on(topic);
    const int refused = daemon_refused();
    const int held_before = rpc->call("zazuTest_heldSends").get<int>();
    relay->refuse_every_upgrade();
    if (!round.send) relay->script("irn_publish", "destroy", {{"topic", topic}});
    json decided;
    std::jthread human([&] {
      try {
        zazu_test::LineClient own(daemon->socket(), std::chrono::seconds(170));
        decided = own.command("decide", act(round.send ? "WcApproveRequest" : "DenyRequest", {{"request_id", id}}));
      } catch (const std::exception& e) {
        decided = {{"failed", e.what()}};
      }
    });
    if (round.send) {
      ASSERT_TRUE(eventually([&] { return rpc->call("zazuTest_heldSends").get<int>() > held_before; }, 60s));
      drop_daemon();
      ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == false; }, 60s));
    } else {
      ASSERT_TRUE(eventually(
          [&] { return (answers_on(topic) > told_before && daemon_refused() > refused) || daemon->exited(); }, 60s));
    }
    ASSERT_FALSE(daemon->exited()) << "the daemon ended: "
                                   << daemon->log().substr(daemon->log().size() > 6000 ? daemon->log().size() - 6000 : 0);
    const std::size_t log_before = daemon->log().size();
    daemon->signal(SIGTERM);
    if (round.send) {
      // Once the stop has begun, the send lands while it waits.
      ASSERT_TRUE(eventually([&] { return daemon->log().find("Shutting down daemon", log_before) != std::string::npos; }, 60s));
      EXPECT_EQ(rpc->call("zazuTest_landHeldSends").get<int>(), 1);
      rpc->call("zazuTest_lag", json::array({json::object()}));
    }
    const int stopped = daemon->wait_exit();
    human.join();
    const std::string log = daemon->log();
    EXPECT_EQ(stopped, 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    EXPECT_EQ(log.find("Stopping with front-end commands not yet answered"), std::string::npos)
        << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    ASSERT_EQ(decided.value("status", ""), "ok") << decided.dump();
    std::string signature;
    if (round.send) {
      const json outcome = decided["data"]["outcome"];
      EXPECT_EQ(outcome["ok"], true) << decided.dump();
      ASSERT_TRUE(outcome["signature"].is_string()) << decided.dump();
      signature = outcome["signature"];
      EXPECT_EQ(outcome["warning"], "sent; the daemon is stopping: the dapp is told by its next start at the latest")
          << decided.dump();
      EXPECT_EQ(rpc->balance(to), lamports);
    } else {
      EXPECT_EQ(decided["data"], json({{"denied", true},
                                       {"request_id", id},
                                       {"warning", "the relay connection is down: the dapp is told once it is back"}}));
    }

    relay->refuse_every_upgrade(false);
    start(true);
    const json answer = asking.get();
    if (round.send) {
      EXPECT_EQ(answer["result"], json({{"signature", signature}})) << answer.dump();
    } else {
      EXPECT_EQ(answer["error"]["code"], 5000) << answer.dump();
    }
    ASSERT_TRUE(eventually([&] { return row(id)["dapp_answer"] == "told"; }, 60s)) << row(id).dump();
    const json r = row(id);
    if (round.send) {
      EXPECT_EQ(r["status"], "Approved");
      EXPECT_EQ(r["outcome"], "success") << r.dump();
      EXPECT_EQ(r["tx_signature"], signature) << r.dump();
    } else {
      EXPECT_EQ(r["status"], "Denied");
      EXPECT_FALSE(r.contains("outcome")) << r.dump();
    }
    // Given once since it was decided: the one the relay dropped the
    // wallet under (the denial's), and the next start's.
    EXPECT_EQ(answers_on(topic) - told_before, round.send ? 1 : 2);
  }
  // Each request had one answer.
  std::set<std::uint64_t> answered;
  for (json r : dapp.call("/responses")) EXPECT_TRUE(answered.insert(r["id"].get<std::uint64_t>()).second) << r.dump();
}

// The relay goes away under a decision and stays away: a dapp's send held
// at the chain while the relay drops the wallet (and refuses it back),
// which lands; a message signing and a denial whose answer the relay drops
// the wallet under. Each decision is answered at once with what ran (the
// send's signature, the signing, the denial) and that the dapp is told once
// the connection is back; each row reads what ran, its dapp not told yet.
// Once the relay lets the wallet back, each dapp gets its answer, once, and
// its row says it was told.
TEST_F(WcRelayTest, ADecisionIsAnsweredWithWhatRanWhileTheRelayStaysAway) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  enum class Decision { Send, Sign, Deny };
  struct Case {
    const char* name;
    Decision decision;
  };
  const Case cases[] = {
      {"a send that lands while the relay is away", Decision::Send},
      {"a message signing whose answer the relay drops the wallet under", Decision::Sign},
      {"a denial whose answer the relay drops the wallet under", Decision::Deny},
  };
  const std::string later = "the relay connection is down: the dapp is told once it is back";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s));
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
    const std::string message = base58_of("asked while the relay stays away " + std::to_string(++n));
    const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(100 + n)));
    const std::uint64_t lamports = 3'000'000 + 1000 * n;
    std::future<json> asking;
    if (c.decision == Decision::Send) {
      rpc->call("zazuTest_lag", json::array({{{"holdSends", true}}}));
      const json tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to}, {"lamports", lamports}});
      asking = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 150000);
    } else {
      asking = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", address}}, 150000);
    }
    const std::string id =
        wait_request(c.decision == Decision::Send ? "wc_sign_and_send_transaction" : "wc_sign_message")["request_id"];
    relay->refuse_every_upgrade();
    json decided;
    if (c.decision == Decision::Send) {
      // Approved while the relay serves; the relay drops the wallet while
      // the send is held at the chain, and then the send lands.
      const int held_before = rpc->call("zazuTest_heldSends").get<int>();
      auto approving = std::async(std::launch::async, [&] {
        zazu_test::LineClient own(daemon->socket(), std::chrono::seconds(170));
        return own.command("approve", act("WcApproveRequest", {{"request_id", id}}));
      });
      ASSERT_TRUE(eventually([&] { return rpc->call("zazuTest_heldSends").get<int>() > held_before; }, 60s));
      drop_daemon();
      ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == false; }, 60s));
      const std::set<int> away = daemon_connections();
      EXPECT_EQ(rpc->call("zazuTest_landHeldSends").get<int>(), 1);
      rpc->call("zazuTest_lag", json::array({json::object()}));
      decided = approving.get();
      EXPECT_EQ(daemon_connections(), away) << "answered only once the relay took the wallet back";
    } else {
      // The relay drops the wallet as it takes the answer.
      relay->script("irn_publish", "destroy", {{"topic", topic}});
      const std::set<int> before = daemon_connections();
      decided = cmd(c.decision == Decision::Sign ? "WcApproveRequest" : "DenyRequest", {{"request_id", id}});
      EXPECT_EQ(daemon_connections(), before) << "answered only once the relay took the wallet back";
    }
    ASSERT_EQ(decided.value("status", ""), "ok") << decided.dump();
    const json r = row(id);
    EXPECT_EQ(r["dapp_answer"], "waiting") << r.dump();
    switch (c.decision) {
      case Decision::Send:
        EXPECT_EQ(decided["data"]["outcome"],
                  json({{"ok", true}, {"signature", r["tx_signature"]}, {"warning", "sent; " + later}}))
            << decided.dump();
        EXPECT_EQ(r["status"], "Approved");
        EXPECT_EQ(r["outcome"], "success") << r.dump();
        EXPECT_EQ(rpc->balance(to), lamports);
        break;
      case Decision::Sign:
        EXPECT_EQ(decided["data"]["outcome"], json({{"ok", true}, {"warning", later}})) << decided.dump();
        EXPECT_EQ(r["status"], "Approved");
        EXPECT_EQ(r["outcome"], "success") << r.dump();
        break;
      case Decision::Deny:
        EXPECT_EQ(decided["data"], json({{"denied", true}, {"request_id", id}, {"warning", later}})) << decided.dump();
        EXPECT_EQ(r["status"], "Denied");
        EXPECT_FALSE(r.contains("outcome")) << r.dump();
        break;
    }

    // The relay lets the wallet back: the dapp gets the answer decided.
    relay->refuse_every_upgrade(false);
    const json answer = asking.get();
    switch (c.decision) {
      case Decision::Send: EXPECT_EQ(answer["result"], json({{"signature", r["tx_signature"]}})) << answer.dump(); break;
      case Decision::Sign:
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_EQ(dapp.call("/verifyMessage",
                            {{"message", message}, {"signature", answer["result"]["signature"]}, {"pubkey", address}})["valid"],
                  true);
        break;
      case Decision::Deny: EXPECT_EQ(answer["error"]["code"], 5000) << answer.dump(); break;
    }
    ASSERT_TRUE(eventually([&] { return row(id)["dapp_answer"] == "told"; }, 60s)) << row(id).dump();
    EXPECT_EQ(row(id).value("outcome", ""), r.value("outcome", ""));
  }
  // Each request had one answer.
  std::set<std::uint64_t> answered;
  for (json r : dapp.call("/responses")) EXPECT_TRUE(answered.insert(r["id"].get<std::uint64_t>()).second) << r.dump();
}

// A dapp asks three requests: a message signing the human denies, a message
// signing and a sign-and-send the human approves. The daemon is killed
// (SIGKILL) around the decisions: at a point of a decision's writes (the
// test-only stop points: what ran and that its dapp waits written, its
// answer not kept yet; all of it stored, nothing handed to the relay; the
// relay took the answer, not kept as answered yet; kept as answered), or
// 5-30 ms after the three are decided at once on the client socket. After
// the next start each dapp has its answer, one, as its row says (one the
// relay took just before the kill may come twice, the same), and no row
// reads "waiting" once its dapp was told.
TEST_F(WcRelayTest, ADappDecisionCutByAKillIsStoredWholeAndItsDappAnsweredOnceAsItsRowSays) {
  // A send the chain cannot tell about yet is looked at again soon.
  env.extra.push_back({"ZAZU_SETTLE_AGAIN_MS", "300"});
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  enum Asked { Deny, Sign, Send };
  struct Round {
    const char* point;  // the stop point, or none: killed `after` the decisions
    std::optional<Asked> decided;  // with a stop point, the one decision (the others still wait)
    std::chrono::milliseconds after;
  };
  const Round rounds[] = {
      {"recorded", Sign, 0ms}, {"kept", Send, 0ms},  {"answered", Send, 0ms}, {"marked", Deny, 0ms},
      {nullptr, {}, 5ms},      {nullptr, {}, 8ms},   {nullptr, {}, 12ms},     {nullptr, {}, 15ms},
      {nullptr, {}, 19ms},     {nullptr, {}, 22ms},  {nullptr, {}, 26ms},     {nullptr, {}, 30ms},
  };
  // Whether `answer` is what the dapp is told of the request `r` reads:
  // empty when it is, else why not.
  const auto as_its_row = [&](Asked asked, const json& r, const json& answer, const std::string& message) -> std::string {
    const std::string reason = r.value("outcome_reason", "");
    if (r["status"] == "Approved" && r.value("outcome", "") == "success") {
      if (!answer.contains("result")) return "not the signature";
      if (asked == Send) return answer["result"] == json({{"signature", r["tx_signature"]}}) ? "" : "another signature";
      const json valid = dapp.call(
          "/verifyMessage", {{"message", message}, {"signature", answer["result"]["signature"]}, {"pubkey", address}});
      return valid["valid"] == true ? "" : "a signature that does not verify";
    }
    if (r["status"] == "Pending") return "still pending";
    if (!answer.contains("error") || answer["error"].value("code", 0) != 5000) return "not a refusal";
    const std::string said = answer["error"].value("message", "");
    if (reason.empty()) return r["status"] == "Denied" && said == "User rejected the request" ? "" : "another refusal";
    return said.size() >= reason.size() && said.ends_with(reason) ? "" : "a refusal for another reason";
  };
  int n = 0;
  for (const auto& round : rounds) {
    const std::string name = round.point ? std::string("killed at ") + round.point
                                         : "killed " + std::to_string(round.after.count()) + " ms after the decisions";
    SCOPED_TRACE(name);
    const auto began = std::chrono::steady_clock::now();
    if (round.point) {
      daemon->signal(SIGTERM);
      ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
      env.extra.push_back({"ZAZU_TEST_APPROVAL_KILL", round.point});
      start(true);
      env.extra.pop_back();
    }
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s));
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
    // The dapp's request ids grow with time: those of this round are above
    // every id it was answered before (an answer of an earlier round given
    // again may still come).
    std::uint64_t heard = 0;
    for (const json& r : dapp.call("/responses")) heard = std::max(heard, r["id"].get<std::uint64_t>());
    const std::string tag = " #" + std::to_string(++n);
    const std::string messages[] = {base58_of("denied at a kill" + tag), base58_of("signed at a kill" + tag)};
    const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(150 + n)));
    const json tx =
        dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to}, {"lamports", 1'000'000 + 1000 * n}});
    std::future<json> answers[] = {
        dapp.request("solana_signMessage", {{"message", messages[Deny]}, {"pubkey", address}}, 60000),
        dapp.request("solana_signMessage", {{"message", messages[Sign]}, {"pubkey", address}}, 60000),
        dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 60000)};
    std::string ids[3];
    ASSERT_TRUE(eventually(
        [&] {
          for (auto& r : ok("ListRequests")) {
            if (r["status"] != "Pending") continue;
            const std::string d = r["description"];
            if (r["action"] == "wc_sign_and_send_transaction") ids[Send] = r["id"];
            if (d.find("\"denied at a kill" + tag + "\"") != std::string::npos) ids[Deny] = r["id"];
            if (d.find("\"signed at a kill" + tag + "\"") != std::string::npos) ids[Sign] = r["id"];
          }
          return !ids[Deny].empty() && !ids[Sign].empty() && !ids[Send].empty();
        },
        60s));
    // Decided at once, on a connection of their own.
    const auto line = [&](Asked a) {
      return json{{"id", "d" + std::to_string(a)},
                  {"action", act(a == Deny ? "DenyRequest" : "WcApproveRequest", {{"request_id", ids[a]}})}}
                 .dump() +
             "\n";
    };
    LineClient human(daemon->socket());
    if (round.decided) {
      human.send_raw(line(*round.decided));
    } else {
      human.send_raw(line(Deny) + line(Sign) + line(Send));
      std::this_thread::sleep_for(round.after);
      daemon->signal(SIGKILL);
    }
    ASSERT_EQ(daemon->wait_exit(), -1) << "killed: " << daemon->log();
    start(true);
    // A send signed and recorded but killed before the chain had it is
    // unknown until it can no longer land: its blockhash expires.
    json sent;
    ASSERT_TRUE(eventually([&] { return (sent = row(ids[Send])).contains("outcome"); }, 60s)) << sent.dump();
    if (sent["outcome"] == "unknown") rpc->call("zazuTest_expireBlockhash");

    // Each dapp is answered, as its row says.
    json told[3];
    bool all_told = true;
    for (int a : {Deny, Sign, Send}) {
      SCOPED_TRACE("request " + std::to_string(a));
      ASSERT_EQ(answers[a].wait_for(70s), std::future_status::ready);
      told[a] = answers[a].get();
      if (told[a].contains("error") && told[a]["error"]["code"].is_null()) {
        ADD_FAILURE() << "never answered: " << told[a].dump() << "; its row " << row(ids[a]).dump();
        all_told = false;
        continue;
      }
      const json r = row(ids[a]);
      EXPECT_EQ(as_its_row(static_cast<Asked>(a), r, told[a], a == Send ? "" : messages[a]), "")
          << "told " << told[a].dump() << " of the row " << r.dump();
    }
    if (!all_told) continue;
    // One answer each: the same one given twice only when the relay took it
    // just before the kill.
    std::map<std::uint64_t, std::set<std::string>> envelopes;
    json responses;
    // Killed at "answered", the relay took the answer: it comes again.
    const bool repeats = round.point && std::string(round.point) == "answered";
    std::size_t again = 0;
    ASSERT_TRUE(eventually([&] {
      responses = json::array();
      envelopes.clear();
      for (const json& r : dapp.call("/responses")) {
        if (r["id"].get<std::uint64_t>() <= heard) continue;
        responses.push_back(r);
        envelopes[r["id"].get<std::uint64_t>()].insert(r["envelope"].get<std::string>());
      }
      again = 0;
      for (const auto& [id, e] : envelopes) again += e.size() - 1;
      return envelopes.size() >= 3 && (!repeats || again > 0);
    })) << responses.dump();
    EXPECT_EQ(envelopes.size(), 3u) << responses.dump();
    for (json r : responses) {
      r.erase("envelope");
      r.erase("id");
      EXPECT_TRUE(r == told[Deny] || r == told[Sign] || r == told[Send]) << "another answer: " << responses.dump();
    }
    EXPECT_LE(again, round.point && !repeats ? 0u : 1u) << responses.dump();
    // Every row says its dapp was told.
    for (int a : {Deny, Sign, Send})
      EXPECT_TRUE(eventually([&] { return row(ids[a]).value("dapp_answer", "") == "told"; }, 30s)) << row(ids[a]).dump();
    std::printf("[ figures ] %s: %lld ms\n", name.c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
  }
}

// The file a build before left (make_older_dapp_file.py: it wrote what ran,
// that the dapp waits, the answer and the row's word in commits of their
// own, and was killed between them): a denial whose row says its dapp waits
// although the relay took it; a signing whose answer was never kept, which
// that build's next start marked answered without telling its dapp; one
// left so by the kill; one signed and answered. The start settles them from
// the dapp requests' own record: each row reads told, and each dapp that was
// never told is told now, once: the two signings whose signature was lost
// are told so, and their rows say it beside their success. A later start
// tells nobody again.
TEST_F(WcRelayTest, AStartSettlesTheDappAnswersABuildBeforeLeftAsTheirRowsSay) {
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  const fs::path file = place_older_file(env.data_home, 0, kOlderDappFile);
  // As if the file were written today: its session expires in a day.
  const std::int64_t tomorrow = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                                    .count();
  ASSERT_EQ(zazu_db_test::shell(file, "UPDATE wc_sessions SET expiry = " + std::to_string(tomorrow) + ";"), "");
  std::string topic = zazu_db_test::shell(file, "SELECT topic FROM wc_sessions;");
  topic.pop_back();
  const auto key = zazu_wc::crypto::parse_sym_key(zazu_db_test::shell(file, "SELECT hex(sym_key) FROM wc_sessions;").substr(0, 64));
  ASSERT_TRUE(key);
  // The dapp's request ids of the rows, by what their message says.
  std::map<std::string, std::uint64_t> asked;
  std::map<std::string, std::string> listed;
  {
    std::istringstream rows(zazu_db_test::shell(
        file, "SELECT s.request_id, r.id, r.description FROM wc_seen_requests s JOIN requests r ON r.id = s.listed_as;"));
    for (std::string line; std::getline(rows, line);) {
      const auto bar = line.find('|'), bar2 = line.find('|', bar + 1);
      const auto quote = line.rfind(": \"");
      const std::string message = line.substr(quote + 3, line.size() - quote - 4);
      asked[message] = std::stoull(line.substr(0, bar));
      listed[message] = line.substr(bar + 1, bar2 - bar - 1);
    }
  }
  const std::vector<std::string> lost = {"signed, its answer lost", "signed, left at a kill"};
  const std::vector<std::string> told_before = {"signed and answered", "denied, its row left waiting"};
  ASSERT_EQ(asked.size(), 4u);

  start(true);
  ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s));
  // The daemon's answers on the session's topic, opened.
  const auto answers = [&] {
    std::map<std::uint64_t, std::vector<json>> out;
    const std::set<int> mine = daemon_connections();
    for (auto& e : relay->log()) {
      if (e["kind"] != "text" || !mine.contains(e["conn"].get<int>())) continue;
      const json f = json::parse(e["data"].get<std::string>());
      if (f.value("method", "") != "irn_publish" || f["params"].value("topic", "") != topic) continue;
      const json answer = zazu_peers::open_envelope(*key, f["params"]["message"]);
      out[answer["id"].get<std::uint64_t>()].push_back(answer);
    }
    return out;
  };
  const std::string said = "signed, but the daemon stopped before it kept the signature for the dapp: ask again";
  std::map<std::uint64_t, std::vector<json>> given;
  EXPECT_TRUE(eventually([&] { return (given = answers()).size() >= lost.size(); }, 60s)) << given.size();
  for (const auto& m : lost) {
    SCOPED_TRACE(m);
    const auto& to_it = given[asked[m]];
    EXPECT_EQ(to_it.size(), 1u);
    if (!to_it.empty()) {
      EXPECT_EQ(to_it[0]["error"], json({{"code", 5000}, {"message", said}})) << to_it[0].dump();
    }
    EXPECT_TRUE(eventually([&] { return row(listed[m]).value("dapp_answer", "") == "told"; }, 10s)) << row(listed[m]).dump();
    const json r = row(listed[m]);
    EXPECT_EQ(r["status"], "Approved");
    EXPECT_EQ(r["outcome"], "success");
    EXPECT_EQ(r["outcome_reason"], said);
  }
  for (const auto& m : told_before) {
    SCOPED_TRACE(m);
    EXPECT_FALSE(given.contains(asked[m]));
    EXPECT_EQ(row(listed[m]).value("dapp_answer", ""), "told") << row(listed[m]).dump();
  }
  EXPECT_EQ(row(listed["denied, its row left waiting"])["status"], "Denied");
  std::erase_if(given, [](const auto& g) { return g.second.empty(); });
  EXPECT_EQ(given.size(), lost.size());

  // Nothing is left for a later start to settle or give.
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  EXPECT_EQ(zazu_db_test::shell(file, "SELECT count(*) FROM wc_seen_requests WHERE awaiting = 1;"), "0\n");
  start(true);
  ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s));
  const std::string log = daemon->log();
  EXPECT_EQ(log.find("an earlier run left"), std::string::npos) << log;
  EXPECT_EQ(answers(), given);
}

// The daemon reaches the relay through a path that can go silent.
struct WcSilentRelayTest : WcRelayTest {
  RelayPath path;
  std::vector<std::pair<std::string, std::string>> more_env() const override {
    return {{"ZAZU_WC_RELAY_URL", path.url()}};
  }
  // The daemon first reaches for the relay once it pairs.
  void SetUp() override {
    WcRelayTest::SetUp();
    path.forward_to(static_cast<std::uint16_t>(std::stoi(relay->port())));
  }
};

// The path to the relay goes silent (a black-holed network: the TCP
// connection stays open, nothing is read or answered): under the open
// connection, with the answers of a denial, a message signing and a send
// approved handed to it and a request still waiting for the human; or as
// the daemon makes the connection again after a loss (taken, never
// answered), with those answers waiting for it. Then a stop (SIGTERM): the
// daemon ends with status 0, without sitting out the relay's request
// time-out; every decision is answered to the human with what ran. The
// next start, the path back, tells each dapp its answer once, and each row
// reads told.
TEST_F(WcSilentRelayTest, AStopWhileTheRelayIsSilentEndsCleanlyAndTheNextStartTellsEveryDapp) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string topic = paired_topic(dapp, w);
  struct Round {
    const char* name;
    bool reconnecting;  // else the open connection goes silent
  };
  const Round rounds[] = {
      {"the open connection goes silent", false},
      {"the connection is lost under the answers, and the one made again is taken and never answered", true},
  };
  const std::string stopping = "the daemon is stopping: the dapp is told by its next start at the latest";
  const std::set<std::string> later = {stopping, "the relay connection is down: the dapp is told once it is back",
                                       "the relay has not taken the answer for the dapp yet: it is kept, and the "
                                       "request's row says when the dapp is told"};
  const std::string closed = "closed when the daemon stopped, before anyone decided";
  int n = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, 60s)) << ok("WcStatus").dump();
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
    const std::string signed_text = base58_of("signed while the relay is silent " + std::to_string(++n));
    const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(140 + n)));
    const std::uint64_t lamports = 5'000'000 + 1000 * n;
    // Asked one after another, each listed before the next is asked.
    auto denied = dapp.request("solana_signMessage", {{"message", base58_of("denied")}, {"pubkey", address}}, 150000);
    const std::string deny_id = wait_request("wc_sign_message")["request_id"];
    auto signing = dapp.request("solana_signMessage", {{"message", signed_text}, {"pubkey", address}}, 150000);
    const std::string sign_id = wait_request("wc_sign_message")["request_id"];
    const json tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to}, {"lamports", lamports}});
    auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 150000);
    const std::string send_id = wait_request("wc_sign_and_send_transaction")["request_id"];
    auto waiting = dapp.request("solana_signMessage", {{"message", base58_of("waits")}, {"pubkey", address}}, 150000);
    const std::string wait_id = wait_request("wc_sign_message")["request_id"];
    const int told_before = answers_on(topic);

    path.silence();
    // The human decides all three at once, each on a connection of its own.
    const std::pair<std::string, std::string> decisions[] = {
        {"DenyRequest", deny_id}, {"WcApproveRequest", sign_id}, {"WcApproveRequest", send_id}};
    json decided[3];
    std::vector<std::jthread> humans;
    for (int i = 0; i < 3; ++i)
      humans.emplace_back([&, i] {
        try {
          zazu_test::LineClient own(daemon->socket(), std::chrono::seconds(120));
          decided[i] = own.command("decide", act(decisions[i].first, {{"request_id", decisions[i].second}}));
        } catch (const std::exception& e) {
          decided[i] = {{"failed", e.what()}};
        }
      });
    // Each answer is kept and handed over (the silent relay takes none).
    for (const auto& d : decisions)
      ASSERT_TRUE(eventually([&] { return row(d.second).value("dapp_answer", "") == "waiting"; }, 60s))
          << row(d.second).dump();
    if (round.reconnecting) {
      // The connection is lost under them; the one made again is held.
      path.silence(true);
      ASSERT_TRUE(eventually([&] { return path.held() > 0; }, 60s)) << ok("WcStatus").dump();
    }
    ASSERT_FALSE(daemon->exited()) << daemon->log();
    const auto stop_began = std::chrono::steady_clock::now();
    daemon->signal(SIGTERM);
    const int stopped = daemon->wait_exit(60s);
    const auto stop_took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop_began);
    humans.clear();
    const std::string log = daemon->log();
    ASSERT_EQ(stopped, 0) << "the stop took " << stop_took.count() << " ms; the daemon's log ends:\n"
                          << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    std::printf("[ figures ] %s: the stop took %lld ms\n", round.name, static_cast<long long>(stop_took.count()));
    // Well within the relay's request time-out, which a stop that waited
    // for the silent relay would sit out.
    EXPECT_LT(stop_took, 30s);
    EXPECT_EQ(log.find("Stopping with front-end commands not yet answered"), std::string::npos);

    // Every decision was answered with what ran, and that the dapp is told later.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(decided[i].value("status", ""), "ok") << decided[i].dump();
    EXPECT_TRUE(later.contains(decided[0]["data"].value("warning", ""))) << decided[0].dump();
    EXPECT_EQ(decided[0]["data"]["denied"], true) << decided[0].dump();
    const json sign_outcome = decided[1]["data"]["outcome"];
    EXPECT_EQ(sign_outcome["ok"], true) << decided[1].dump();
    EXPECT_TRUE(later.contains(sign_outcome.value("warning", ""))) << decided[1].dump();
    const json send_outcome = decided[2]["data"]["outcome"];
    EXPECT_EQ(send_outcome["ok"], true) << decided[2].dump();
    const std::string sent_warning = send_outcome.value("warning", "");
    EXPECT_TRUE(sent_warning.starts_with("sent; ") && later.contains(sent_warning.substr(6))) << decided[2].dump();
    EXPECT_EQ(rpc->balance(to), lamports);
    EXPECT_EQ(answers_on(topic), told_before) << "an answer went through the silent path";

    path.restore();
    start(true);
    // Each dapp gets the answer decided, or that nobody decided.
    EXPECT_EQ(denied.get()["error"]["code"], 5000);
    const json signature = signing.get();
    ASSERT_TRUE(signature.contains("result")) << signature.dump();
    EXPECT_EQ(dapp.call("/verifyMessage", {{"message", signed_text},
                                           {"signature", signature["result"]["signature"]},
                                           {"pubkey", address}})["valid"],
              true);
    EXPECT_EQ(sending.get()["result"], json({{"signature", send_outcome["signature"]}}));
    EXPECT_EQ(waiting.get()["error"], json({{"code", 5000}, {"message", closed}}));
    for (const auto& id : {deny_id, sign_id, send_id, wait_id})
      EXPECT_TRUE(eventually([&] { return row(id).value("dapp_answer", "") == "told"; }, 60s)) << row(id).dump();
    EXPECT_EQ(row(deny_id)["status"], "Denied");
    EXPECT_EQ(row(sign_id)["outcome"], "success");
    EXPECT_EQ(row(send_id)["tx_signature"], send_outcome["signature"]);
    EXPECT_EQ(row(wait_id)["outcome_reason"], closed);
    // Once each.
    EXPECT_EQ(answers_on(topic) - told_before, 4);
  }
  std::set<std::uint64_t> answered;
  for (json r : dapp.call("/responses")) EXPECT_TRUE(answered.insert(r["id"].get<std::uint64_t>()).second) << r.dump();
}
