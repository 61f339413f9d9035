// The session manager against the local TLS relay stand-in (Node `ws`, a test
// authority trusted through SSL_CERT_FILE), with a dapp on a second relay
// connection that seals and opens its envelopes itself: pairing, proposals
// (with and without a Solana namespace, repeated ids), approval and the
// settlement's answer (only from the session's own topic), dapp requests and
// the human's answers, extension, refusal of a settlement, expiry, and the
// stored form of sessions with their restore from a real database file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <thread>

#include "../common/temp_dir.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "db/requests.hpp"
#include "db/schema.hpp"
#include "proto/wc_methods.hpp"
#include "wc/crypto.hpp"
#include "wc/relay.hpp"
#include "wc/session.hpp"
#include "wc/storage.hpp"
#include "wc_dapp.hpp"
#include "ws_relay.hpp"

using namespace zazu_wc;
using namespace zazu_wc::session;
using nlohmann::json;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

json proposal(std::uint64_t id, const std::string& public_key, json required, json optional = json::object()) {
  return {{"id", id},
          {"jsonrpc", "2.0"},
          {"method", "wc_sessionPropose"},
          {"params",
           {{"id", id},
            {"proposer",
             {{"publicKey", public_key},
              {"metadata", {{"name", "Test Dapp"}, {"description", "d"}, {"url", "https://dapp.test"}, {"icons", json::array()}}}}},
            {"requiredNamespaces", std::move(required)},
            {"optionalNamespaces", std::move(optional)},
            {"relays", {{{"protocol", "irn"}}}}}}};
}

json solana_ns() {
  return {{"solana", {{"chains", {"solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1"}}, {"methods", {"solana_signMessage"}}, {"events", json::array()}}}};
}

const std::string kAddress = "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin";
const std::string kChain = "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1";

class WcSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(zazu_peers::peers_dir() + "/node_modules/ws/package.json"))
      GTEST_FAIL() << zazu_peers::kNotInstalled;
    ca = std::make_unique<zazu_test::TestCa>();
    relay_peer = std::make_unique<zazu_peers::WsRelay>(ca.get(), false, true);
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
    auto [m, q] = SessionManager::create(rt.io.get_executor(), connect(), {"Wallet", "w", "https://w.test", {}});
    manager = std::move(m);
    events = std::move(q);
    dapp = connect();
  }
  void TearDown() override {
    manager.reset();
    ::unsetenv("SSL_CERT_FILE");
  }

  relay::RelayClient connect() { return zazu_peers::connect_dapp(rt, *relay_peer); }

  template <class A>
  auto run(A&& a) {
    return rt.block_on(std::forward<A>(a));
  }

  // The next delivery to the wallet, handled by the manager.
  std::expected<void, WcError> pump() {
    auto m = run(zazu_peers::pop_within(&manager->relay().messages(), std::chrono::seconds(30)));
    if (!m) throw std::runtime_error("no delivery for the wallet");
    return run(manager->handle_relay_message(*m));
  }
  // The next message the dapp receives, opened with `key`.
  json dapp_next(const crypto::SymKey& key) {
    auto m = run(zazu_peers::pop_within(&dapp.messages(), std::chrono::seconds(30)));
    if (!m) throw std::runtime_error("no delivery for the dapp");
    last_dapp_tag = m->tag;
    return zazu_peers::open_envelope(key, m->message);
  }
  bool dapp_quiet() { return !run(zazu_peers::pop_within(&dapp.messages(), std::chrono::milliseconds(200))); }
  void dapp_publish(const std::string& topic, const crypto::SymKey& key, const json& msg) {
    ASSERT_TRUE(run(dapp.publish(topic, zazu_peers::seal(key, msg), 300, 1)));
  }
  std::vector<WcEvent> take_events() {
    std::vector<WcEvent> out;
    while (auto e = events->try_pop()) out.push_back(std::move(*e));
    return out;
  }
  template <class T>
  std::vector<T> events_of() {
    std::vector<T> out;
    for (auto& e : take_events())
      if (auto* t = std::get_if<T>(&e)) out.push_back(std::move(*t));
    return out;
  }

  // Pairs the wallet with a fresh dapp pairing; returns the pairing key.
  crypto::SymKey paired() {
    crypto::SymKey key;
    zazu_base::random_fill(std::span<std::uint8_t>(key.data(), key.size()));
    pairing_topic = crypto::derive_topic(key);
    const std::string uri = "wc:" + pairing_topic + "@2?relay-protocol=irn&symKey=" +
                            zazu_base::hex_encode(key.span()) + "&expiryTimestamp=" +
                            std::to_string(now_unix() + 300);
    auto t = run(manager->pair(uri));
    EXPECT_TRUE(t) << (t ? "" : t.error().text());
    EXPECT_EQ(*t, pairing_topic);
    EXPECT_TRUE(run(dapp.subscribe(pairing_topic)));
    return key;
  }

  // A settled session: proposal, approval, the dapp's acknowledgement.
  struct Settled {
    std::string topic;
    crypto::SymKey key;
    std::uint64_t settle_id = 0;
  };
  Settled settle(bool acknowledge = true) {
    const auto pkey = paired();
    auto kp = crypto::generate_x25519_keypair();
    dapp_publish(pairing_topic, pkey, proposal(77, crypto::pubkey_to_hex(kp.public_key), json::object(), solana_ns()));
    EXPECT_TRUE(pump());
    take_events();
    auto topic = run(manager->approve_proposal(77, "wallet-1", kAddress, kChain));
    EXPECT_TRUE(topic) << (topic ? "" : topic.error().text());
    const json approval = dapp_next(pkey);
    auto responder = crypto::pubkey_from_hex(approval["result"]["responderPublicKey"].get<std::string>());
    Settled s;
    s.key = *crypto::derive_session_key(kp.secret, *responder);
    s.topic = crypto::derive_topic(s.key);
    EXPECT_EQ(s.topic, *topic);
    EXPECT_TRUE(run(dapp.subscribe(s.topic)));
    const json settle = dapp_next(s.key);
    EXPECT_EQ(settle["method"], "wc_sessionSettle");
    s.settle_id = settle["id"].get<std::uint64_t>();
    if (acknowledge) {
      dapp_publish(s.topic, s.key, {{"id", s.settle_id}, {"jsonrpc", "2.0"}, {"result", true}});
      EXPECT_TRUE(pump());
      // The wallet announces its accounts and chain.
      EXPECT_EQ(dapp_next(s.key)["params"]["event"]["name"], "accountsChanged");
      EXPECT_EQ(dapp_next(s.key)["params"]["event"]["name"], "chainChanged");
      take_events();
    }
    return s;
  }

  zazu_base::Runtime rt{2};
  std::unique_ptr<zazu_test::TestCa> ca;
  std::unique_ptr<zazu_peers::WsRelay> relay_peer;
  std::unique_ptr<SessionManager> manager;
  std::shared_ptr<EventQueue> events;
  relay::RelayClient dapp;
  std::string pairing_topic;
  std::uint32_t last_dapp_tag = 0;
};

}  // namespace

// One table says which methods a session advertises and serves, which the
// wallet answers by itself and which wait for the human under which action,
// and which of those send.
TEST(WcMethods, OneTableIsAdvertisedServedAndListed) {
  namespace wm = zazu_proto::wc_methods;
  const auto granted = granted_namespaces("solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1", "addr");
  EXPECT_EQ(granted.at("solana").methods,
            (std::vector<std::string>{"solana_getAccounts", "solana_signMessage", "solana_signTransaction",
                                      "solana_signAllTransactions", "solana_signAndSendTransaction"}));
  for (const auto& m : granted.at("solana").methods) EXPECT_NE(wm::find(m), nullptr) << m;
  for (const char* m : {"solana_signIn", "SOLANA_SIGNMESSAGE", "solana_signMessage ", "", "eth_sign"})
    EXPECT_EQ(wm::find(m), nullptr) << m;
  struct Case {
    std::string_view action;
    const wm::MethodRow* row;
    bool sends;
  };
  const Case cases[] = {
      {"wc_sign_message", &wm::row_of(wm::Method::SignMessage), false},
      {"wc_sign_transaction", &wm::row_of(wm::Method::SignTransaction), false},
      {"wc_sign_all_transactions", &wm::row_of(wm::Method::SignAllTransactions), false},
      {"wc_sign_and_send_transaction", &wm::row_of(wm::Method::SignAndSendTransaction), true},
      {"wc_request", nullptr, false},
      {"wc_session_proposal", nullptr, false},
      {"wallet_send", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wm::find_action(c.action), c.row) << c.action;
    EXPECT_EQ(wm::sends(c.action), c.sends) << c.action;
  }
  EXPECT_EQ(wm::find("solana_getAccounts")->handling, wm::Handling::AnsweredAtOnce);
  EXPECT_EQ(wm::find("solana_signAllTransactions")->phrase, "sign transactions");
  EXPECT_EQ(wm::find("solana_signIn"), nullptr);
}

TEST_F(WcSessions, ExpiredOrMalformedPairingUriSubscribesNothing) {
  crypto::SymKey key;
  const std::string base = "wc:" + crypto::derive_topic(key) + "@2?relay-protocol=irn&symKey=" +
                           zazu_base::hex_encode(key.span());
  auto expired = run(manager->pair(base + "&expiryTimestamp=" + std::to_string(now_unix() - 1)));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text(),
            "Protocol error: Login code expired - please refresh the DApp page and copy a new connection code");
  EXPECT_FALSE(run(manager->pair("wc:abc")));
  EXPECT_EQ(manager->pairing_count(), 0u);
  for (const auto& f : relay_peer->frames()) EXPECT_NE(f["method"], "irn_subscribe") << f.dump();
}

TEST_F(WcSessions, ProposalWithoutSolanaIsRefusedWithItsCode) {
  const auto key = paired();
  dapp_publish(pairing_topic, key,
               proposal(5, std::string(64, 'a'), {{"eip155", {{"chains", {"eip155:1"}}, {"methods", {"eth_sign"}}}}}));
  ASSERT_TRUE(pump());
  const json answer = dapp_next(key);
  EXPECT_EQ(answer, json::parse(R"({"id":5,"jsonrpc":"2.0","error":{"code":5001,"message":"ZAZU only supports Solana — this DApp requires unsupported chains"}})"));
  EXPECT_EQ(last_dapp_tag, kTagProposeResponse);
  auto failed = events_of<events::PairingFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, "Test Dapp requires eip155 (not Solana) — not supported");
  EXPECT_FALSE(manager->has_pending_proposal(5));
}

TEST_F(WcSessions, DappTextReachesEventsAndSessionsOnlyInItsSafeForm) {
  const std::string rlo = "\u202E", mark = "\uFFFD";
  const auto key = paired();
  auto kp = crypto::generate_x25519_keypair();
  json p = proposal(21, crypto::pubkey_to_hex(kp.public_key), json::object(),
                    {{"solana", {{"chains", {"solana:x" + rlo}}, {"methods", {"solana_signMessage\u200B"}}}}});
  p["params"]["proposer"]["metadata"] = {{"name", "Good" + rlo + "liveD\n" + std::string(200, 'n')},
                                         {"description", "\x1b[2J"},
                                         {"url", "https://dapp.test/" + rlo},
                                         {"icons", {"https://dapp.test/\u2066i"}}};
  dapp_publish(pairing_topic, key, p);
  ASSERT_TRUE(pump());
  auto proposed = events_of<events::SessionProposed>();
  ASSERT_EQ(proposed.size(), 1u);
  const auto& meta = proposed[0].proposer;
  EXPECT_EQ(meta.name.substr(0, 15), "Good" + mark + "liveD" + mark);
  EXPECT_EQ(zazu_base::count_chars(meta.name), 100u);
  EXPECT_EQ(meta.description, mark + "[2J");
  EXPECT_EQ(meta.url, "https://dapp.test/" + mark);
  EXPECT_EQ(meta.icons, std::vector<std::string>{"https://dapp.test/" + mark + "i"});
  EXPECT_EQ(proposed[0].optional_methods, std::vector<std::string>{"solana_signMessage" + mark});
  // The settled session (stored, listed, shown) keeps the safe form.
  auto topic = run(manager->approve_proposal(21, "wallet-1", kAddress, kChain));
  ASSERT_TRUE(topic);
  EXPECT_EQ(manager->get_session(*topic)->peer, meta);

  // A refusal that quotes the dapp's namespaces, and a log line quoting its method.
  dapp_publish(pairing_topic, key,
               proposal(22, std::string(64, 'a'), {{"eip155" + rlo, {{"chains", json::array()}, {"methods", json::array()}}}}));
  ASSERT_TRUE(pump());
  (void)dapp_next(key);  // the approval
  (void)dapp_next(key);  // the refusal
  dapp_publish(pairing_topic, key, {{"id", 23}, {"jsonrpc", "2.0"}, {"method", "wc_x" + rlo}, {"params", json::object()}});
  ASSERT_TRUE(pump());
  std::vector<std::string> texts;
  for (auto& e : take_events()) {
    if (auto* f = std::get_if<events::PairingFailed>(&e)) texts.push_back(f->error);
    if (auto* l = std::get_if<events::Log>(&e)) texts.push_back(l->message);
  }
  ASSERT_FALSE(texts.empty());
  bool refusal = false, method = false;
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(rlo), std::string::npos) << t;
    refusal = refusal || t.find("requires eip155" + mark) != std::string::npos;
    method = method || t.find("wc_x" + mark) != std::string::npos;
  }
  EXPECT_TRUE(refusal);
  EXPECT_TRUE(method);
}

// A proposal is offered once by its id: one delivered again, even with
// other contents, is passed over (the human decides what was shown), and
// so is one delivered again after it was decided.
TEST_F(WcSessions, ProposalsAreOfferedOnceById) {
  const auto key = paired();
  // A namespace named by its chain counts as Solana; another beside it does not matter.
  dapp_publish(pairing_topic, key,
               proposal(9, std::string(64, 'b'), {{"solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp", {{"methods", json::array()}}},
                                                  {"eip155", {{"methods", json::array()}}}}));
  ASSERT_TRUE(pump());
  auto first = events_of<events::SessionProposed>();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].required_methods.empty());
  EXPECT_EQ(first[0].proposer_public_key, std::string(64, 'b'));
  dapp_publish(pairing_topic, key, proposal(9, std::string(64, 'c'), solana_ns()));
  ASSERT_TRUE(pump());
  bool passed_over = false;
  for (auto& e : take_events()) {
    EXPECT_FALSE(std::holds_alternative<events::SessionProposed>(e));
    if (auto* l = std::get_if<events::Log>(&e); l && l->message.ends_with("proposal 9 was seen before \u2014 ignored"))
      passed_over = true;
  }
  EXPECT_TRUE(passed_over);
  // Refusing it answers the dapp; a second decision finds nothing.
  ASSERT_TRUE(run(manager->reject_proposal(9)));
  EXPECT_EQ(dapp_next(key)["error"]["code"], 5000);
  auto again = run(manager->approve_proposal(9, "w", kAddress, kChain));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Protocol error: no pending proposal: 9");
  EXPECT_TRUE(dapp_quiet());
  // Delivered again once decided: not offered again.
  dapp_publish(pairing_topic, key, proposal(9, std::string(64, 'b'), solana_ns()));
  ASSERT_TRUE(pump());
  EXPECT_TRUE(events_of<events::SessionProposed>().empty());
  EXPECT_FALSE(manager->has_pending_proposal(9));
}

TEST_F(WcSessions, SettlementIsAnsweredOnlyFromItsOwnTopic) {
  const Settled s = settle(false);
  // The settlement's id comes from the clock's milliseconds and a random
  // part, within 2^53 - 1 so that a dapp reading numbers as doubles reads it
  // exactly.
  EXPECT_GT(s.settle_id, now_unix() * 1000);
  EXPECT_LE(s.settle_id, (std::uint64_t{1} << 53) - 1);
  // Another dapp's topic cannot acknowledge it.
  const auto other = settle(false);
  dapp_publish(other.topic, other.key, {{"id", s.settle_id}, {"jsonrpc", "2.0"}, {"result", true}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(manager->pending_settlement_topic(s.settle_id), s.topic);
  EXPECT_EQ(manager->get_session(s.topic)->settlement, Settlement::AwaitingAck);
  // The answer echoes the id as text with a trailing "n", as the official
  // client writes integers it holds as big integers: the same id.
  dapp_publish(s.topic, s.key, {{"id", std::to_string(s.settle_id) + "n"}, {"jsonrpc", "2.0"}, {"result", true}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(manager->get_session(s.topic)->settlement, Settlement::Acknowledged);
  EXPECT_EQ(events_of<events::SessionSettled>().size(), 1u);
  const json accounts = dapp_next(s.key);
  EXPECT_EQ(accounts["params"], json::parse(R"({"chainId":")" + kChain +
                                            R"(","event":{"data":[")" + kChain + ":" + kAddress +
                                            R"("],"name":"accountsChanged"}})"));
  EXPECT_EQ(last_dapp_tag, kTagEventRequest);
}

TEST_F(WcSessions, RefusedSettlementForgetsTheSessionAndItsTopic) {
  const Settled s = settle(false);
  relay_peer->clear();
  dapp_publish(s.topic, s.key,
               {{"id", s.settle_id}, {"jsonrpc", "2.0"}, {"error", {{"code", 5000}, {"message", "no"}}}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(manager->get_session(s.topic), nullptr);
  auto deleted = events_of<events::SessionDeleted>();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].topic, s.topic);
  bool unsubscribed = false;
  for (const auto& f : relay_peer->frames())
    if (f["method"] == "irn_unsubscribe" && f["params"]["topic"] == s.topic) unsubscribed = true;
  EXPECT_TRUE(unsubscribed);
}

TEST_F(WcSessions, DappRequestsAreAnsweredOrHeldForTheHuman) {
  const Settled s = settle();
  auto request = [&](std::uint64_t id, const std::string& method, json params = json::object()) {
    dapp_publish(s.topic, s.key,
                 {{"id", id}, {"jsonrpc", "2.0"}, {"method", "wc_sessionRequest"},
                  {"params", {{"chainId", kChain}, {"request", {{"method", method}, {"params", params}}}}}});
    return pump();
  };
  ASSERT_TRUE(request(1, "solana_getAccounts"));
  EXPECT_EQ(dapp_next(s.key)["result"],
            json::parse(R"([{"address":")" + kChain + ":" + kAddress + R"(","pubkey":")" + kAddress + R"("}])"));
  ASSERT_TRUE(request(2, "solana_requestAccounts"));
  EXPECT_EQ(dapp_next(s.key)["error"],
            json::parse(R"({"code":-32601,"message":"unsupported method: solana_requestAccounts"})"));
  ASSERT_TRUE(request(3, "solana_signTransaction", {{"transaction", "AQ=="}}));
  auto held = events_of<events::SessionRequest>();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].method, "solana_signTransaction");
  EXPECT_EQ(held[0].params, json::parse(R"({"transaction":"AQ=="})"));
  EXPECT_TRUE(manager->has_pending_request(s.topic, 3));
  // The answer names the session too: the same id on another topic is not it.
  auto wrong = run(manager->approve_request(std::string(64, 'f'), 3, json{{"signature", "x"}}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "Protocol error: no pending request: 3");
  ASSERT_TRUE(run(manager->approve_request(s.topic, 3, json{{"signature", "x"}})));
  EXPECT_EQ(dapp_next(s.key), json::parse(R"({"id":3,"jsonrpc":"2.0","result":{"signature":"x"}})"));
  EXPECT_EQ(last_dapp_tag, kTagRequestResponse);
  ASSERT_TRUE(request(4, "solana_signMessage", {{"message", "abc"}}));
  ASSERT_TRUE(run(manager->reject_request(s.topic, 4)));
  EXPECT_EQ(dapp_next(s.key)["error"]["code"], 5000);
  // A request delivered again is not asked again, nor answered again.
  (void)take_events();
  ASSERT_TRUE(request(3, "solana_signTransaction", {{"transaction", "AQ=="}}));
  EXPECT_TRUE(events_of<events::SessionRequest>().empty());
  EXPECT_TRUE(dapp_quiet());
  // One answered at once is answered again (its answer may have been lost
  // with the connection it went on).
  ASSERT_TRUE(request(1, "solana_getAccounts"));
  EXPECT_EQ(dapp_next(s.key)["id"], 1);
  // A chain the session does not hold: refused before anyone is asked.
  dapp_publish(s.topic, s.key,
               {{"id", 8}, {"jsonrpc", "2.0"}, {"method", "wc_sessionRequest"},
                {"params", {{"chainId", "eip155:1"}, {"request", {{"method", "solana_signMessage"}, {"params", {{"message", "abc"}}}}}}}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(dapp_next(s.key)["error"], json::parse(R"({"code":5100,"message":"Unsupported chains."})"));
  EXPECT_TRUE(events_of<events::SessionRequest>().empty());
  EXPECT_FALSE(manager->has_pending_request(s.topic, 8));
  // Ping and an unknown method.
  dapp_publish(s.topic, s.key, {{"id", 5}, {"jsonrpc", "2.0"}, {"method", "wc_sessionPing"}, {"params", json::object()}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(dapp_next(s.key)["result"], true);
  dapp_publish(s.topic, s.key, {{"id", 6}, {"jsonrpc", "2.0"}, {"method", "wc_sessionEvent"}, {"params", json::object()}});
  ASSERT_TRUE(pump());
  EXPECT_TRUE(dapp_quiet());
  // A request without params is not read.
  dapp_publish(s.topic, s.key, {{"id", 7}, {"jsonrpc", "2.0"}, {"method", "wc_sessionPing"}});
  auto bad = pump();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, WcError::Kind::Json);
}

// A request larger than the wallet reads is held, by what the beginning of
// its envelope shows, as one to be refused (its size in the event, its
// params unread), and the wallet's refusal reaches its dapp; delivered
// again, it is not held again. A large message that shows no request, or
// that is not on a session's topic, is only reported.
TEST_F(WcSessions, ARequestLargerThanTheWalletReadsIsHeldToBeRefused) {
  const Settled s = settle();
  const json huge = {{"transactions", json::array({std::string(600 * 1024, 'A')})}};
  const json request = {{"id", 41},
                        {"jsonrpc", "2.0"},
                        {"method", "wc_sessionRequest"},
                        {"params", {{"request", {{"method", "solana_signAllTransactions"}, {"params", huge}}}}}};
  dapp_publish(s.topic, s.key, request);
  ASSERT_TRUE(pump());
  auto held = events_of<events::SessionRequest>();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, 41u);
  EXPECT_EQ(held[0].topic, s.topic);
  EXPECT_EQ(held[0].method, "solana_signAllTransactions");
  EXPECT_TRUE(held[0].params.is_null());
  EXPECT_EQ(held[0].wallet_address, kAddress);
  EXPECT_GT(held[0].too_large, relay::kMaxFrameBytes);
  EXPECT_TRUE(manager->has_pending_request(s.topic, 41));
  ASSERT_TRUE(run(manager->fail_request(s.topic, 41, 5000, "too large")));
  EXPECT_EQ(dapp_next(s.key), json::parse(R"({"error":{"code":5000,"message":"too large"},"id":41,"jsonrpc":"2.0"})"));
  dapp_publish(s.topic, s.key, request);
  ASSERT_TRUE(pump());
  EXPECT_TRUE(events_of<events::SessionRequest>().empty());
  EXPECT_TRUE(dapp_quiet());

  dapp_publish(s.topic, s.key, {{"id", 42}, {"jsonrpc", "2.0"}, {"result", huge}});
  auto answer = pump();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().ends_with("does not show a request to answer where it begins")) << answer.error().text();
  dapp_publish(pairing_topic, s.key, request);
  auto on_pairing = pump();
  ASSERT_FALSE(on_pairing);
  EXPECT_TRUE(on_pairing.error().text().ends_with("on pairing " + pairing_topic.substr(0, 8) + ", cannot be answered"))
      << on_pairing.error().text();
  EXPECT_TRUE(events_of<events::SessionRequest>().empty());
}

TEST_F(WcSessions, ExtensionIsRaisedOnlyAndMarkedForSaving) {
  const Settled s = settle();
  const std::uint64_t before = manager->get_session(s.topic)->expiry;
  const json lower[] = {json(before - 10), json(-1), json(1.5), json("x")};
  for (const auto& e : lower) {
    dapp_publish(s.topic, s.key, {{"id", 1}, {"jsonrpc", "2.0"}, {"method", "wc_sessionExtend"}, {"params", {{"expiry", e}}}});
    ASSERT_TRUE(pump());
    EXPECT_EQ(dapp_next(s.key)["result"], true);
    EXPECT_EQ(last_dapp_tag, kTagExtendResponse);
  }
  EXPECT_EQ(manager->get_session(s.topic)->expiry, before);
  EXPECT_TRUE(manager->take_changed().empty());
  // Raised, though never beyond a fresh session's lifetime, which counts
  // from now: wait until that reaches past the settled expiry (the
  // settlement may have been within this second).
  while (session::now_unix() + session::kSessionLifetime <= before) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  dapp_publish(s.topic, s.key,
               {{"id", 2}, {"jsonrpc", "2.0"}, {"method", "wc_sessionExtend"}, {"params", {{"expiry", before + 5}}}});
  ASSERT_TRUE(pump());
  (void)dapp_next(s.key);
  const std::uint64_t raised = manager->get_session(s.topic)->expiry;
  EXPECT_GT(raised, before);
  EXPECT_LE(raised, before + 5);
  EXPECT_EQ(manager->take_changed(), std::vector<std::string>{s.topic});
}

TEST_F(WcSessions, DisconnectFromEitherSideAndExpiry) {
  const Settled a = settle();
  const Settled b = settle();
  // The dapp ends a.
  dapp_publish(a.topic, a.key, {{"id", 8}, {"jsonrpc", "2.0"}, {"method", "wc_sessionDelete"}, {"params", {{"code", 6000}, {"message", "bye"}}}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(dapp_next(a.key)["result"], true);
  EXPECT_EQ(last_dapp_tag, kTagDeleteResponse);
  auto gone = events_of<events::SessionDeleted>();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].reason, "DApp disconnected");
  EXPECT_EQ(gone[0].by, events::SessionDeleted::By::Dapp);
  EXPECT_EQ(manager->get_session(a.topic), nullptr);
  // The wallet ends b.
  ASSERT_TRUE(run(manager->delete_session(b.topic)));
  const json del = dapp_next(b.key);
  EXPECT_EQ(del["method"], "wc_sessionDelete");
  EXPECT_EQ(del["params"], json::parse(R"({"code":6000,"message":"User disconnected"})"));
  EXPECT_EQ(last_dapp_tag, kTagDeleteRequest);
  gone = events_of<events::SessionDeleted>();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].by, events::SessionDeleted::By::Wallet);
  auto unknown = run(manager->delete_session(b.topic));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Protocol error: session not found: " + b.topic);
  // Expiry.
  const Settled c = settle();
  EXPECT_TRUE(run(manager->remove_expired(now_unix())).empty());
  EXPECT_EQ(run(manager->remove_expired(now_unix() + kSessionLifetime + 1)), std::vector<std::string>{c.topic});
  auto expired = events_of<events::SessionDeleted>();
  ASSERT_FALSE(expired.empty());
  EXPECT_EQ(expired.back().reason, "Session expired");
  EXPECT_EQ(expired.back().by, events::SessionDeleted::By::Expiry);
}

// An expired session serves nothing: a request that arrives after its
// expiry, before any expiry check ended the session, is refused at once and
// the session ends; an answer to a request of a session past its expiry is
// not sent.
TEST_F(WcSessions, AnExpiredSessionServesNothing) {
  const Settled s = settle();
  const auto request = [](std::uint64_t id) {
    return json{{"id", id},
                {"jsonrpc", "2.0"},
                {"method", "wc_sessionRequest"},
                {"params", {{"chainId", kChain}, {"request", {{"method", "solana_signMessage"}, {"params", {{"message", "Cn8eVZg"}}}}}}}};
  };
  // A request held while the session was live, then the session's expiry
  // passes: its answer does not go.
  dapp_publish(s.topic, s.key, request(40));
  ASSERT_TRUE(pump());
  ASSERT_EQ(events_of<events::SessionRequest>().size(), 1u);
  WcSession past = *manager->get_session(s.topic);
  past.expiry = now_unix() - 1;
  ASSERT_TRUE(run(manager->restore_session(past)));
  auto answered = run(manager->approve_request(s.topic, 40, json{{"signature", "x"}}));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().text(), "Protocol error: the session has expired");
  // A request after the expiry: refused at once, never held; the session ends.
  dapp_publish(s.topic, s.key, request(41));
  ASSERT_TRUE(pump());
  const json refused = dapp_next(s.key);
  EXPECT_EQ(refused["id"], 41);
  EXPECT_EQ(refused["error"], json({{"code", kSessionExpiredCode}, {"message", "the session has expired"}}));
  const auto seen = take_events();
  bool asked = false, ended = false;
  for (const auto& e : seen) {
    if (std::holds_alternative<events::SessionRequest>(e)) asked = true;
    if (const auto* d = std::get_if<events::SessionDeleted>(&e)) ended = d->by == events::SessionDeleted::By::Expiry;
  }
  EXPECT_FALSE(asked);
  EXPECT_TRUE(ended);
  EXPECT_EQ(manager->get_session(s.topic), nullptr);
  // Its dapp's answers now find no session.
  auto gone = run(manager->approve_request(s.topic, 41, json{{"signature", "x"}}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Protocol error: the session has ended");
}

TEST_F(WcSessions, StoredSessionsAreRestoredAndBadRowsRemoved) {
  zazu_test::TempDir dir{"zazu-wc-store"};
  const auto file = dir / "zazu.db";
  auto db = zazu_db::RequestDb::open(file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(zazu_db::run_all_migrations(db->pool()));
  zazu_db::WcSessionDb store(db->pool());

  const Settled s = settle();
  const WcSession* live = manager->get_session(s.topic);
  ASSERT_NE(live, nullptr);
  auto row = storage::wc_session_to_row(*live);
  ASSERT_TRUE(store.save_session(row));
  // An expired row, one with a short key, and one with unreadable icons.
  auto expired = row;
  expired.topic = std::string(64, '1');
  expired.expiry = static_cast<std::int64_t>(now_unix());
  ASSERT_TRUE(store.save_session(expired));
  auto short_key = row;
  short_key.topic = std::string(64, '2');
  short_key.sym_key.resize(31);
  ASSERT_TRUE(store.save_session(short_key));
  auto odd_icons = row;
  odd_icons.topic = std::string(64, '3');
  odd_icons.peer_icons = "not json";
  odd_icons.created_at += 1;
  ASSERT_TRUE(store.save_session(odd_icons));
  EXPECT_EQ(storage::row_to_wc_session(short_key).error(), "invalid sym_key length: 31");

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A fresh manager (as after a restart) gets both usable rows back.
  auto [fresh, fresh_events] = SessionManager::create(rt.io.get_executor(), connect(), {"Wallet", "w", "https://w.test", {}});
  EventQueue out(rt.io.get_executor(), 64);
  // Each session is in the manager (and counted) before its event goes out.
  std::vector<std::pair<std::size_t, std::size_t>> at_restore;  // sessions held, events queued
  run(storage::restore_sessions(store, *fresh, out, [&] { at_restore.emplace_back(fresh->sessions().size(), out.size()); }));
  EXPECT_EQ(at_restore, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}, {2, 1}}));
  ASSERT_NE(fresh->get_session(s.topic), nullptr);
  EXPECT_EQ(fresh->get_session(s.topic)->sym_key, s.key);
  EXPECT_EQ(fresh->get_session(s.topic)->settlement, Settlement::Acknowledged);
  ASSERT_NE(fresh->get_session(odd_icons.topic), nullptr);
  EXPECT_TRUE(fresh->get_session(odd_icons.topic)->peer.icons.empty());
  EXPECT_EQ(fresh->sessions().size(), 2u);
  std::vector<std::string> settled;
  std::string log;
  while (auto e = out.try_pop()) {
    if (auto* t = std::get_if<events::SessionSettled>(&*e)) settled.push_back(t->topic);
    if (auto* l = std::get_if<events::Log>(&*e)) log = l->message;
  }
  EXPECT_EQ(settled, (std::vector<std::string>{odd_icons.topic, s.topic}));  // newest first
  EXPECT_EQ(log, "WC: restored 2 session(s)");
  auto rows = store.list_active(0);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);

  // The restored session answers its dapp (the old manager is gone).
  manager = std::move(fresh);
  events = std::move(fresh_events);
  dapp_publish(s.topic, s.key, {{"id", 11}, {"jsonrpc", "2.0"}, {"method", "wc_sessionPing"}, {"params", json::object()}});
  ASSERT_TRUE(pump());
  EXPECT_EQ(dapp_next(s.key)["id"], 11);
}
