// The WalletConnect actor's loop against the local TLS relay stand-in (Node
// `ws`, a test authority trusted through SSL_CERT_FILE) and a real database
// file: commands go in, events come out, with a dapp on its own relay
// connection that seals and opens its envelopes itself. The relay is
// contacted only once there is something to serve; a lost relay connection,
// and a first one that fails while sessions are stored, is made again by the
// actor itself, and the answers lost with it are given again on the next;
// the end of the commands ends the actor,
// which leaves the relay in order and leaves no reader behind.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "../common/temp_dir.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "service/wc_actor.hpp"
#include "wc/crypto.hpp"
#include "wc/relay.hpp"
#include "wc_dapp.hpp"
#include "ws_relay.hpp"

using namespace zazu_wc;
using namespace zazu_wc::session;
using zazu_service::wc_actor::ActorOptions;
using zazu_service::wc_actor::ActorStatus;
using zazu_service::wc_actor::CommandItem;
using zazu_service::wc_actor::CommandQueue;
using zazu_service::wc_actor::Outcome;
using nlohmann::json;
namespace asio = boost::asio;
namespace wcc = zazu_proto::wc_command;
using namespace asio::experimental::awaitable_operators;

namespace {

const std::string kAddress = "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin";
const std::string kChain = "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1";

// A dapp's request to sign a short message, with its id.
json sign_request(std::uint64_t id) {
  return {{"id", id},
          {"jsonrpc", "2.0"},
          {"method", "wc_sessionRequest"},
          {"params", {{"chainId", kChain}, {"request", {{"method", "solana_signMessage"}, {"params", {{"message", "Cn8eVZg"}}}}}}}};
}

class WcActor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(zazu_peers::peers_dir() + "/node_modules/ws/package.json"))
      GTEST_FAIL() << zazu_peers::kNotInstalled;
    ca = std::make_unique<zazu_test::TestCa>();
    relay_peer = std::make_unique<zazu_peers::WsRelay>(ca.get(), false, true);
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
    auto opened = zazu_db::RequestDb::open(dir / "zazu.db");
    ASSERT_TRUE(opened);
    db.emplace(std::move(*opened));
    ASSERT_TRUE(zazu_db::run_all_migrations(db->pool()));
  }
  void TearDown() override {
    if (commands) commands->close_sender();
    wait_ended();
    ::unsetenv("SSL_CERT_FILE");
  }

  // Starts the actor as the daemon does.
  void start(std::chrono::milliseconds reconnect_first = std::chrono::seconds(1)) {
    commands = std::make_shared<CommandQueue>(rt.io.get_executor(), zazu_service::wc_actor::kCommandCapacity);
    events = std::make_shared<EventQueue>(rt.io.get_executor(), kEventCapacity);
    status = std::make_shared<ActorStatus>();
    ActorOptions o{"0123456789abcdef0123456789abcdef", relay_peer->url("localhost", ""), zazu_db::WcSessionDb(db->pool())};
    o.reconnect_first = reconnect_first;
    asio::co_spawn(rt.io, zazu_service::wc_actor::run_wc_actor(commands, events, std::move(o), status),
                   [](std::exception_ptr e) { EXPECT_FALSE(e) << "the actor ended with an exception"; });
  }
  bool wait_ended(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!status) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status->ended && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status->ended;
  }

  // Sends a command and waits for what it came to.
  Outcome send(zazu_proto::WcCommand c) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    CommandItem item{std::move(c), [promise](Outcome o) { promise->set_value(std::move(o)); }};
    if (!rt.block_on(commands->push(std::move(item)))) return std::unexpected(std::string("closed"));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      throw std::runtime_error("the command got no outcome");
    return future.get();
  }

  // Events until one of type T arrives (the others kept in `seen`).
  template <class T>
  T next() {
    for (;;) {
      auto e = rt.block_on(zazu_peers::pop_within(events.get(), std::chrono::seconds(30)));
      if (!e) throw std::runtime_error("no event");
      if (auto* t = std::get_if<T>(&*e)) return std::move(*t);
      seen.push_back(std::move(*e));
    }
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (auto& e : seen)
      if (auto* l = std::get_if<events::Log>(&e)) out.push_back(l->message);
    return out;
  }

  relay::RelayClient connect_dapp() { return zazu_peers::connect_dapp(rt, *relay_peer); }
  json dapp_next(const crypto::SymKey& key) {
    auto m = rt.block_on(zazu_peers::pop_within(&dapp.messages(), std::chrono::seconds(30)));
    if (!m) throw std::runtime_error("no delivery for the dapp");
    return zazu_peers::open_envelope(key, m->message);
  }
  void dapp_publish(const std::string& topic, const crypto::SymKey& key, const json& msg) {
    ASSERT_TRUE(rt.block_on(dapp.publish(topic, zazu_peers::seal(key, msg), 300, 1)));
  }

  // The relay connections other than the dapp's, with their close codes.
  std::vector<int> actor_closes() {
    std::vector<int> out;
    for (auto& e : relay_peer->log())
      if (e["kind"] == "close" && e["conn"] != dapp_conn) out.push_back(e["code"].get<int>());
    return out;
  }

  // Pairs, proposes, approves and acknowledges: a settled session.
  struct Settled {
    std::string topic;
    crypto::SymKey key;
  };
  Settled settle() {
    crypto::SymKey pkey;
    zazu_base::random_fill(std::span<std::uint8_t>(pkey.data(), pkey.size()));
    const std::string pairing = crypto::derive_topic(pkey);
    auto paired = send(wcc::Pair{"wc:" + pairing + "@2?relay-protocol=irn&symKey=" + zazu_base::hex_encode(pkey.span())});
    EXPECT_EQ(paired, Outcome(pairing));
    EXPECT_EQ(next<events::PairingSubscribed>().topic, pairing);
    EXPECT_TRUE(rt.block_on(dapp.subscribe(pairing)));
    auto kp = crypto::generate_x25519_keypair();
    dapp_publish(pairing, pkey,
                 {{"id", 41},
                  {"jsonrpc", "2.0"},
                  {"method", "wc_sessionPropose"},
                  {"params",
                   {{"id", 41},
                    {"proposer",
                     {{"publicKey", crypto::pubkey_to_hex(kp.public_key)},
                      {"metadata", {{"name", "Actor Dapp"}, {"description", "d"}, {"url", "https://a.test"}, {"icons", json::array()}}}}},
                    {"requiredNamespaces", {{"solana", {{"chains", {kChain}}, {"methods", {"solana_signMessage"}}}}}},
                    {"relays", {{{"protocol", "irn"}}}}}}});
    const auto proposed = next<events::SessionProposed>();
    EXPECT_EQ(proposed.id, 41u);
    EXPECT_EQ(proposed.proposer.name, "Actor Dapp");
    auto approved = send(wcc::ApproveProposal{"wallet-1", kAddress, kChain, 41});
    EXPECT_TRUE(approved);
    const json approval = dapp_next(pkey);
    Settled s;
    s.key = *crypto::derive_session_key(kp.secret, *crypto::pubkey_from_hex(approval["result"]["responderPublicKey"].get<std::string>()));
    s.topic = crypto::derive_topic(s.key);
    EXPECT_EQ(approved, Outcome(s.topic));
    EXPECT_TRUE(rt.block_on(dapp.subscribe(s.topic)));
    const json settlement = dapp_next(s.key);
    EXPECT_EQ(settlement["method"], "wc_sessionSettle");
    dapp_publish(s.topic, s.key, {{"id", settlement["id"]}, {"jsonrpc", "2.0"}, {"result", true}});
    EXPECT_EQ(next<events::SessionSettled>().topic, s.topic);
    // The wallet announces its accounts and its chain.
    EXPECT_EQ(dapp_next(s.key)["params"]["event"]["name"], "accountsChanged");
    EXPECT_EQ(dapp_next(s.key)["params"]["event"]["name"], "chainChanged");
    return s;
  }

  zazu_test::TempDir dir{"zazu-wc-actor"};
  zazu_base::Runtime rt{2};
  std::unique_ptr<zazu_test::TestCa> ca;
  std::unique_ptr<zazu_peers::WsRelay> relay_peer;
  std::optional<zazu_db::RequestDb> db;
  std::shared_ptr<CommandQueue> commands;
  std::shared_ptr<EventQueue> events;
  std::shared_ptr<ActorStatus> status;
  relay::RelayClient dapp;
  int dapp_conn = 0;
  std::vector<WcEvent> seen;
};

}  // namespace

TEST_F(WcActor, CommandsInEventsOutUntilTheCommandsEnd) {
  start();
  // Nothing stored, nothing asked: the relay is not contacted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(relay_peer->entries("open").empty());
  EXPECT_FALSE(status->connected);
  dapp = connect_dapp();
  dapp_conn = 1;

  const Settled s = settle();
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->sessions, 1u);
  const auto l = logs();
  EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& m) { return m.starts_with("WC: relay connected to "); }));
  // The settled session is stored.
  zazu_db::WcSessionDb store(db->pool());
  auto rows = store.list_active(0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).topic, s.topic);
  EXPECT_EQ(rows->at(0).peer_name, "Actor Dapp");

  // A dapp request comes out as an event; the human's refusal goes back.
  dapp_publish(s.topic, s.key, sign_request(77));
  const auto request = next<events::SessionRequest>();
  EXPECT_EQ(request.id, 77u);
  EXPECT_EQ(request.wallet_id, "wallet-1");
  EXPECT_EQ(request.peer.name, "Actor Dapp");
  EXPECT_TRUE(send(wcc::RejectRequest{s.topic, 77}));
  const json refused = dapp_next(s.key);
  EXPECT_EQ(refused["id"], 77);
  EXPECT_EQ(refused["error"]["code"], 5000);
  // A second decision on it finds nothing; the outcome says so.
  auto again = send(wcc::ApproveRequest{s.topic, 77, json("x")});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Protocol error: no pending request: 77");

  // A pairing code that cannot be used fails its command and is reported.
  auto bad = send(wcc::Pair{"wc:abc"});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(next<events::PairingFailed>().error.empty());

  // Disconnecting ends the session on both sides and removes its row.
  EXPECT_TRUE(send(wcc::Disconnect{s.topic}));
  EXPECT_EQ(dapp_next(s.key)["method"], "wc_sessionDelete");
  EXPECT_EQ(next<events::SessionDeleted>().reason, "User disconnected");
  EXPECT_TRUE(store.list_active(0)->empty());
  EXPECT_EQ(status->sessions, 0u);

  // The end of the commands ends the actor: its last word, the end of its
  // events, and a relay connection closed in order (no reader left behind).
  commands->close_sender();
  seen.clear();
  for (;;) {
    auto e = rt.block_on(zazu_peers::pop_within(events.get(), std::chrono::seconds(30)));
    if (!e) break;
    seen.push_back(std::move(*e));
  }
  EXPECT_TRUE(events->ended());
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs().back(), "WC: actor shutting down");
  EXPECT_TRUE(wait_ended());
  EXPECT_FALSE(status->connected);
  relay_peer->wait_log([&](const json&) { return !actor_closes().empty(); });
  EXPECT_EQ(actor_closes(), std::vector<int>{1000});
  // Later commands fail at the sender.
  EXPECT_EQ(send(wcc::Pair{"wc:x"}), Outcome(std::unexpected(std::string("closed"))));
}

// A lost relay connection is made again by the actor itself, after a pause
// that doubles with each failed attempt, while its status says so. What it
// held stays: a request that waited is answered after, and what the dapp
// sent in the gap arrives once connected.
TEST_F(WcActor, ALostRelayConnectionIsMadeAgainWithAGrowingPause) {
  start(std::chrono::milliseconds(300));
  dapp = connect_dapp();
  dapp_conn = 1;
  const Settled s = settle();
  dapp_publish(s.topic, s.key, sign_request(77));
  EXPECT_EQ(next<events::SessionRequest>().id, 77u);

  // The relay drops the actor's connection and refuses its next two tries.
  relay_peer->refuse_upgrades(2);
  int lost = 0;
  for (auto& e : relay_peer->log())
    if (e["kind"] == "open" && e["conn"] != dapp_conn) lost = e["conn"].get<int>();
  ASSERT_GT(lost, 0);
  relay_peer->destroy(lost);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!status->reconnecting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto again = status->reconnecting();
  ASSERT_TRUE(again);
  EXPECT_FALSE(status->connected);
  EXPECT_FALSE(status->ended);
  EXPECT_EQ(again->why, "relay connection lost");
  EXPECT_EQ(again->attempt, 1u);
  EXPECT_TRUE(std::regex_match(zazu_service::wc_actor::reconnecting_text(*again, std::chrono::steady_clock::now()),
                               std::regex("relay connection lost; connecting again (in 1 s|now) \\(attempt 1\\)")));

  // The dapp asks in the gap: it arrives once the connection is made again.
  dapp_publish(s.topic, s.key, sign_request(78));
  EXPECT_EQ(next<events::SessionRequest>().id, 78u);
  EXPECT_TRUE(status->connected);
  EXPECT_FALSE(status->reconnecting());
  const auto l = logs();
  EXPECT_NE(std::find(l.begin(), l.end(), "WC: relay connected again"), l.end());
  // Dropped, refused twice, connected: each pause longer than the one before.
  std::vector<long> at;
  for (auto& e : relay_peer->log())
    if ((e["kind"] == "close" && e["conn"] == lost) || e["kind"] == "refused" ||
        (e["kind"] == "open" && e["conn"].get<int>() > lost))
      at.push_back(e["t"].get<long>());
  ASSERT_EQ(at.size(), 4u) << relay_peer->log().dump();
  EXPECT_LT(at[1] - at[0], at[2] - at[1]);
  EXPECT_LT(at[2] - at[1], at[3] - at[2]);

  // The request that waited over the gap is answered on the new connection.
  EXPECT_TRUE(send(wcc::RejectRequest{s.topic, 77}));
  EXPECT_EQ(dapp_next(s.key)["id"], 77);
  EXPECT_TRUE(send(wcc::RejectRequest{s.topic, 78}));
  EXPECT_EQ(dapp_next(s.key)["id"], 78);
  // The session stays stored throughout.
  auto rows = zazu_db::WcSessionDb(db->pool()).list_active(0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
}

// A command while the connection is down tries at once rather than after
// the pause; when the relay cannot be reached either, the command fails
// with the relay's error and the actor keeps trying. A command sent the
// moment that answer is given (from the answer itself, the quickest a
// sender can be) has an attempt of its own.
TEST_F(WcActor, ACommandInTheGapTriesAtOnce) {
  start(std::chrono::seconds(30));
  dapp = connect_dapp();
  dapp_conn = 1;
  const Settled s = settle();
  relay_peer->refuse_upgrades(1);
  for (auto& e : relay_peer->log())
    if (e["kind"] == "open" && e["conn"] != dapp_conn) relay_peer->destroy(e["conn"].get<int>());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!status->reconnecting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(status->reconnecting());
  // Refused: the command fails, and the next pause is the longer one.
  crypto::SymKey pkey;
  zazu_base::random_fill(std::span<std::uint8_t>(pkey.data(), pkey.size()));
  const std::string uri = "wc:" + crypto::derive_topic(pkey) + "@2?relay-protocol=irn&symKey=" + zazu_base::hex_encode(pkey.span());
  const auto started = std::chrono::steady_clock::now();
  auto paired = std::make_shared<std::promise<Outcome>>();
  auto disconnected = std::make_shared<std::promise<Outcome>>();
  struct Seen {
    bool connected = true;
    std::optional<zazu_service::wc_actor::Reconnecting> reconnecting;
  };
  auto seen_then = std::make_shared<Seen>();
  CommandItem pair{wcc::Pair{uri}, [this, paired, disconnected, seen_then, topic = s.topic](Outcome o) {
                     seen_then->connected = status->connected;
                     seen_then->reconnecting = status->reconnecting();
                     // The next command, sent as this answer is given.
                     CommandItem next{wcc::Disconnect{topic}, [disconnected](Outcome d) { disconnected->set_value(std::move(d)); }};
                     EXPECT_TRUE(commands->try_push(std::move(next)));
                     paired->set_value(std::move(o));
                   }};
  ASSERT_TRUE(rt.block_on(commands->push(std::move(pair))));
  auto pair_done = paired->get_future();
  ASSERT_EQ(pair_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(pair_done.get());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(seen_then->connected);
  ASSERT_TRUE(seen_then->reconnecting);
  EXPECT_EQ(seen_then->reconnecting->attempt, 2u);
  EXPECT_TRUE(seen_then->reconnecting->why.starts_with("cannot reach the relay: ")) << seen_then->reconnecting->why;
  // The next command connects at once and is carried out.
  auto disconnect_done = disconnected->get_future();
  ASSERT_EQ(disconnect_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto outcome = disconnect_done.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(dapp_next(s.key)["method"], "wc_sessionDelete");
}

// The relay drops the actor's connection as it takes the first of several
// answers queued at once (a signature, a refusal, a refusal with a reason
// of the wallet's own), and refuses it a while: none is lost. Each command
// is told at once that its answer waits for the next connection, while the
// relay still refuses it; each answer is given again on the connection made
// next, in the order decided, and its command is told that the relay took
// it only then.
TEST_F(WcActor, AnswersTheConnectionIsLostUnderAreGivenAgainOnTheNextOne) {
  start(std::chrono::milliseconds(300));
  dapp = connect_dapp();
  dapp_conn = 1;
  const Settled s = settle();
  for (std::uint64_t id : {81, 82, 83}) {
    dapp_publish(s.topic, s.key, sign_request(id));
    EXPECT_EQ(next<events::SessionRequest>().id, id);
  }
  relay_peer->refuse_every_upgrade();
  relay_peer->script("irn_publish", "destroy", {{"topic", s.topic}});
  const zazu_proto::WcCommand decided[] = {
      wcc::ApproveRequest{s.topic, 81, {{"signature", "sig-81"}}},
      wcc::RejectRequest{s.topic, 82},
      wcc::FailRequest{s.topic, 83, 5000, "Refused by the wallet: the check failed"},
  };
  struct Told {
    std::promise<void> waits;
    std::promise<Outcome> outcome;
    bool connected = false;  // the actor's status as it was told
  };
  std::vector<std::shared_ptr<Told>> told;
  std::vector<std::future<void>> waiting;
  std::vector<std::future<Outcome>> outcomes;
  for (const auto& c : decided) {
    auto t = told.emplace_back(std::make_shared<Told>());
    waiting.push_back(t->waits.get_future());
    outcomes.push_back(t->outcome.get_future());
    CommandItem item{c,
                     [this, t](Outcome o) {
                       t->connected = status->connected;
                       t->outcome.set_value(std::move(o));
                     },
                     [t] { t->waits.set_value(); }};
    ASSERT_TRUE(commands->try_push(std::move(item)));
  }
  // Each waits, and says so, while the relay keeps the actor away.
  for (auto& w : waiting) ASSERT_EQ(w.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  for (auto& o : outcomes) EXPECT_EQ(o.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  relay_peer->refuse_every_upgrade(false);
  for (std::size_t i = 0; i < told.size(); ++i) {
    ASSERT_EQ(outcomes[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Outcome o = outcomes[i].get();
    EXPECT_TRUE(o) << o.error();
    EXPECT_TRUE(told[i]->connected);
  }
  // The dapp gets each once, in order, from the connection made again.
  const json signed_ = dapp_next(s.key);
  EXPECT_EQ(signed_["id"], 81);
  EXPECT_EQ(signed_["result"], json({{"signature", "sig-81"}}));
  const json rejected = dapp_next(s.key);
  EXPECT_EQ(rejected["id"], 82);
  EXPECT_EQ(rejected["error"]["code"], 5000);
  const json refused = dapp_next(s.key);
  EXPECT_EQ(refused["id"], 83);
  EXPECT_EQ(refused["error"], json({{"code", 5000}, {"message", "Refused by the wallet: the check failed"}}));
  EXPECT_EQ(actor_closes().size(), 1u) << "one connection lost, one made again";
  // Kept as answered: a later run gives none of them again.
  auto left = zazu_db::WcSessionDb(db->pool()).awaiting_answers();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(WcActor, StoredSessionsAreServedFromTheStart) {
  // A first run settles a session and ends.
  start();
  dapp = connect_dapp();
  dapp_conn = 1;
  const Settled s = settle();
  commands->close_sender();
  ASSERT_TRUE(wait_ended());
  // A second run restores it before any command and answers its requests.
  start();
  const auto restored = next<events::SessionSettled>();
  EXPECT_EQ(restored.topic, s.topic);
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->sessions, 1u);
  dapp_publish(s.topic, s.key,
               {{"id", 5},
                {"jsonrpc", "2.0"},
                {"method", "wc_sessionRequest"},
                {"params", {{"chainId", kChain}, {"request", {{"method", "solana_getAccounts"}, {"params", json::array()}}}}}});
  const json accounts = dapp_next(s.key);
  EXPECT_EQ(accounts["result"], json::parse(R"([{"address":")" + kChain + ":" + kAddress + R"(","pubkey":")" + kAddress + R"("}])"));
}

// Sessions stored by an earlier run when the relay cannot be reached as the
// actor starts (its first connection refused, or lost while the sessions
// are restored): the actor tries again as after a lost connection, its
// status saying so and why, and once connected each session is restored,
// still stored, and served.
TEST_F(WcActor, StoredSessionsWaitForTheRelayWhenItCannotBeReachedAtTheStart) {
  start();
  dapp = connect_dapp();
  dapp_conn = 1;
  const Settled s = settle();
  commands->close_sender();
  ASSERT_TRUE(wait_ended());
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"its first connection refused twice", [&] { relay_peer->refuse_upgrades(2); }},
      {"its connection dropped at the first subscription", [&] { relay_peer->script("irn_subscribe", "destroy"); }},
  };
  std::uint64_t id = 90;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    seen.clear();
    start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!status->reconnecting() && !status->connected && !status->ended && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto again = status->reconnecting();
    ASSERT_TRUE(again) << "connected: " << status->connected << ", ended: " << status->ended;
    EXPECT_FALSE(status->ended);
    EXPECT_EQ(again->attempt, 2u);
    EXPECT_TRUE(again->why.starts_with("cannot reach the relay: ")) << again->why;
    EXPECT_TRUE(std::regex_match(zazu_service::wc_actor::reconnecting_text(*again, std::chrono::steady_clock::now()),
                                 std::regex("cannot reach the relay: .*; connecting again (in [0-9]+ s|now) \\(attempt [0-9]+\\)")));

    EXPECT_EQ(next<events::SessionSettled>().topic, s.topic);
    const auto connected_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!status->connected && std::chrono::steady_clock::now() < connected_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(status->connected);
    EXPECT_FALSE(status->reconnecting());
    EXPECT_EQ(status->sessions, 1u);
    auto rows = zazu_db::WcSessionDb(db->pool()).list_active(0);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
    dapp_publish(s.topic, s.key, sign_request(id));
    EXPECT_EQ(next<events::SessionRequest>().id, id);
    EXPECT_TRUE(send(wcc::RejectRequest{s.topic, id}));
    EXPECT_EQ(dapp_next(s.key)["id"], id);
    commands->close_sender();
    ASSERT_TRUE(wait_ended());
    ++id;
  }
}
