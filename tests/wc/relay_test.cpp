// The relay client against a local TLS WebSocket relay stand-in (Node `ws`,
// certificate from a test authority made for the run and trusted through
// SSL_CERT_FILE): frames, subscribe, publish, delivery and acknowledgement,
// error answers, time-outs, closed and dropped connections, back-pressure
// that never holds up an answer, frames larger than the limit.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/runtime.hpp"
#include "wc/crypto.hpp"
#include "json/json.hpp"
#include "wc/relay.hpp"
#include "wc/texts.hpp"
#include "wc/types.hpp"
#include "ws_relay.hpp"

using namespace zazu_wc;
using namespace zazu_wc::relay;
using nlohmann::json;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// What a wait on the message queue gave.
struct Popped {
  enum { Message, End, TimedOut } what;
  RelayMessage message;
};

asio::awaitable<Popped> pop_within(MessageQueue* q, std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor, limit);
  auto r = co_await (q->pop() || t.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return Popped{Popped::TimedOut, {}};
  auto& m = std::get<0>(r);
  if (!m) co_return Popped{Popped::End, {}};
  co_return Popped{Popped::Message, std::move(*m)};
}

asio::awaitable<std::expected<RelayClient, WcError>> open(std::string url) {
  co_return co_await RelayClient::connect_to_url(std::move(url));
}

std::vector<std::string> texts_of(const json& log, int conn) {
  std::vector<std::string> out;
  for (auto& e : log)
    if (e["kind"] == "text" && e["conn"] == conn) out.push_back(e["data"]);
  return out;
}

bool peers_ready() { return std::filesystem::exists(zazu_peers::peers_dir() + "/node_modules/ws/package.json"); }

json delivery(const json& id, const json& data) {
  json d = {{"jsonrpc", "2.0"}, {"method", "irn_subscription"}, {"params", {{"id", "sub"}, {"data", data}}}};
  if (!id.is_null()) d["id"] = id;
  return d;
}

}  // namespace

TEST(WcRelayPieces, Url) {
  const std::string ua = user_agent();
  EXPECT_TRUE(std::regex_match(ua, std::regex(R"(wc-2/cpp-0\.1\.5/[a-z0-9_]+-[a-z0-9_]+)"))) << ua;
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(ua, "wc-2/cpp-0.1.5/linux-x86_64");
#endif
  EXPECT_EQ(build_relay_url("wss://relay.example.org", "T.K.N", "abc"),
            "wss://relay.example.org/?auth=T.K.N&projectId=abc&ua=" + ua);
  EXPECT_EQ(build_relay_url("wss://relay.example.org/", "t", ""), "wss://relay.example.org/?auth=t&projectId=&ua=" + ua);
  EXPECT_EQ(build_relay_url("", "t", "p"), "/?auth=t&projectId=p&ua=" + ua);
  EXPECT_TRUE(build_http11_tls_config().alpn == std::vector<std::string>{"http/1.1"});
}

TEST(WcRelayPieces, RequestIds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::set<std::uint64_t> ids;
  std::uint64_t same_ms_pairs = 0;
  std::uint64_t prev = 0;
  std::uint64_t same_value_pairs = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t id = generate_request_id();
    // Within 2^53 - 1: a peer that reads JSON numbers as doubles reads it exactly.
    EXPECT_LE(id, (std::uint64_t{1} << 53) - 1);
    ids.insert(id);
    if (prev && prev / 1'000 == id / 1'000) ++same_ms_pairs;
    if (prev == id) ++same_value_pairs;
    prev = id;
  }
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(*ids.begin() / 1'000, static_cast<std::uint64_t>(before));
  // Ids made faster than 1,000 a millisecond run ahead of the clock, by at
  // most their number / 1,000 milliseconds.
  EXPECT_LE(*ids.rbegin() / 1'000, static_cast<std::uint64_t>(after) + 2);
  EXPECT_GT(same_ms_pairs, 0u);     // many ids share their millisecond ...
  EXPECT_EQ(same_value_pairs, 0u);  // ... yet never their whole value:
  EXPECT_EQ(ids.size(), 2000u);     // no two ids of one process are alike
}

TEST(WcRelayPieces, EchoedIdsInEitherForm) {
  const std::uint64_t id = 1765432109876543ull;
  EXPECT_EQ(json_id(nlohmann::json(id)), id);
  EXPECT_EQ(json_id(nlohmann::json("1765432109876543")), id);
  EXPECT_EQ(json_id(nlohmann::json("1765432109876543n")), id);
  EXPECT_EQ(json_id(nlohmann::json("1800000000000000000n")), 1800000000000000000ull);
  for (const char* bad : {"", "n", "12a", "-1", "99999999999999999999n", "1.5"})
    EXPECT_EQ(json_id(nlohmann::json(bad)), std::nullopt) << bad;
  EXPECT_EQ(json_id(nlohmann::json(-1)), std::nullopt);
  // A response with its id as text reads as the same id.
  auto r = zazu_wc::types::read_response_value(nlohmann::json::parse(R"({"id":"1765432109876543n","jsonrpc":"2.0","result":true})"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, id);
}

TEST(WcRelayPieces, SubscriptionData) {
  struct Case {
    std::string data;
    std::optional<RelayMessage> expected;
  };
  const Case cases[] = {
      {R"({"topic":"t","message":"m","publishedAt":1700000000000,"tag":1100})", RelayMessage{"t", "m", 1700000000000, 1100}},
      {R"({"topic":"t","message":"m"})", RelayMessage{"t", "m", 0, 0}},
      {R"({"topic":"t","message":"m","publishedAt":-5,"tag":-1})", RelayMessage{"t", "m", 0, 0}},
      {R"({"topic":"t","message":"m","publishedAt":1.5,"tag":2.0})", RelayMessage{"t", "m", 0, 0}},
      {R"({"topic":"t","message":"m","publishedAt":"1","tag":"1"})", RelayMessage{"t", "m", 0, 0}},
      {R"({"topic":"t","message":"m","tag":4294967297})", RelayMessage{"t", "m", 0, 1}},
      {R"({"topic":"t","message":"m","tag":18446744073709551615})", RelayMessage{"t", "m", 0, 4294967295u}},
      {R"({"topic":"t"})", std::nullopt},
      {R"({"message":"m"})", std::nullopt},
      {R"({"topic":1,"message":"m"})", std::nullopt},
      {R"({"topic":"t","message":null})", std::nullopt},
      {R"(["t","m"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_subscription_data(zazu_json::parse_value(c.data).value());
    EXPECT_EQ(got, c.expected) << c.data;
  }
}

class WcRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peers_ready()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    ca = std::make_unique<zazu_test::TestCa>();
    relay = std::make_unique<zazu_peers::WsRelay>(ca.get());
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  RelayClient connect(const std::string& host = "localhost") {
    const auto key = crypto::generate_relay_signing_key();
    const std::string base = relay->url(host, "");
    token = *crypto::generate_relay_jwt(key, base);
    auto c = rt.block_on(open(build_relay_url(base, token, "0123456789abcdef0123456789abcdef")));
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }
  Popped pop(RelayClient& c, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    return rt.block_on(pop_within(&c.messages(), limit));
  }
  // Waits until the relay has seen `n` text frames from connection `conn`.
  std::vector<std::string> frames(int conn, std::size_t n) {
    return texts_of(relay->wait_log([&](const json& l) { return texts_of(l, conn).size() >= n; }), conn);
  }

  zazu_base::Runtime rt{2};
  std::unique_ptr<zazu_test::TestCa> ca;
  std::unique_ptr<zazu_peers::WsRelay> relay;
  std::string token;
};

TEST_F(WcRelay, ConnectsWithTokenProjectIdAndAgent) {
  RelayClient c = connect();
  auto opened = relay->entries("open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["url"], "/?auth=" + token + "&projectId=0123456789abcdef0123456789abcdef&ua=" + user_agent());
  EXPECT_EQ(opened[0]["alpn"], "http/1.1");
  EXPECT_EQ(opened[0]["servername"], "localhost");
}

TEST_F(WcRelay, WrongHostNameIsRefused) {
  auto c = rt.block_on(open(build_relay_url(relay->url("127.0.0.1", ""), "t", "p")));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, WcError::Kind::WebSocket);
  EXPECT_EQ(c.error().text(), "WebSocket error: TLS handshake failed: certificate verify failed: IP address mismatch");
  ::unsetenv("SSL_CERT_FILE");
  c = rt.block_on(open(build_relay_url(relay->url("localhost", ""), "t", "p")));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(),
            "WebSocket error: TLS handshake failed: certificate verify failed: unable to get local issuer certificate");
  EXPECT_TRUE(relay->entries("open").empty());
}

TEST_F(WcRelay, SubscribePublishDeliverUnsubscribe) {
  RelayClient wallet = connect();
  RelayClient dapp = connect();
  const std::string topic = "59c972aedb6c86a0b0671be5ab622856e50ac00d51dc80c084e3b2a2f035d434";

  auto sub = rt.block_on(wallet.subscribe(topic));
  ASSERT_TRUE(sub) << sub.error().text();
  EXPECT_EQ(sub->size(), 64u);
  const auto sub_frame = frames(1, 1).at(0);
  EXPECT_TRUE(std::regex_match(sub_frame, std::regex(R"(\{"id":\d+,"jsonrpc":"2\.0","method":"irn_subscribe","params":\{"topic":")" +
                                                     topic + R"("\}\})")))
      << sub_frame;

  auto pub = rt.block_on(dapp.publish(topic, "AAECAw==", 86400, 1101));
  ASSERT_TRUE(pub) << pub.error().text();
  const auto pub_frame = frames(2, 1).at(0);
  EXPECT_TRUE(std::regex_match(
      pub_frame, std::regex(R"(\{"id":\d+,"jsonrpc":"2\.0","method":"irn_publish","params":\{"message":"AAECAw==","prompt":false,"tag":1101,"topic":")" +
                            topic + R"(","ttl":86400\}\})")))
      << pub_frame;

  auto got = pop(wallet);
  ASSERT_EQ(got.what, Popped::Message);
  EXPECT_EQ(got.message.topic, topic);
  EXPECT_EQ(got.message.message, "AAECAw==");
  EXPECT_EQ(got.message.tag, 1101u);
  EXPECT_GT(got.message.published_at, 1'600'000'000'000u);
  EXPECT_EQ(got.message.delivery_id, 1);
  EXPECT_EQ(got.message.connection, wallet.connection());
  // The delivery (id 1 from the stand-in) is acknowledged once its taker
  // says so, not before.
  EXPECT_EQ(texts_of(relay->log(), 1).size(), 1u);
  rt.block_on(wallet.acknowledge(got.message));
  EXPECT_EQ(frames(1, 2).at(1), R"({"id":1,"jsonrpc":"2.0","result":true})");

  ASSERT_TRUE(rt.block_on(wallet.unsubscribe(topic)));
  const auto unsub_frame = frames(1, 3).at(2);
  EXPECT_TRUE(std::regex_match(unsub_frame, std::regex(R"(\{"id":\d+,"jsonrpc":"2\.0","method":"irn_unsubscribe","params":\{"id":")" +
                                                       *sub + R"(","topic":")" + topic + R"("\}\})")))
      << unsub_frame;
  // Unknown now: refused without a request.
  auto again = rt.block_on(wallet.unsubscribe(topic));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Protocol error: not subscribed to topic: " + topic);
  auto never = rt.block_on(wallet.unsubscribe("other"));
  EXPECT_EQ(never.error().text(), "Protocol error: not subscribed to topic: other");
  ASSERT_TRUE(rt.block_on(dapp.publish(topic, "x", 60, 1)));
  frames(2, 2);
  EXPECT_EQ(texts_of(relay->log(), 1).size(), 3u);
  EXPECT_EQ(pop(wallet, std::chrono::milliseconds(300)).what, Popped::TimedOut);
}

TEST_F(WcRelay, ErrorAnswers) {
  RelayClient c = connect();
  struct Case {
    std::string action;
    json extra;
    std::string text;
  };
  const Case cases[] = {
      {"error", {{"error", {{"code", 123}, {"message", "boom"}}}}, "Protocol error: relay error 123: boom"},
      {"error", {{"error", nullptr}}, "Protocol error: relay error 0: unknown error"},
      {"error", {{"error", {{"code", "x"}}}}, "Protocol error: relay error 0: unknown error"},
      {"error", {{"error", {{"code", 1.5}, {"message", 7}}}}, "Protocol error: relay error 0: unknown error"},
      {"error", {{"error", {{"code", -32000}, {"message", ""}}}}, "Protocol error: relay error -32000: "},
      {"error", {{"error", {{"code", 9223372036854775808u}, {"message", "m"}}}}, "Protocol error: relay error 0: m"},
      {"result", {{"result", 5}}, "Protocol error: subscribe: expected string result"},
      {"result", {{"result", nullptr}}, "Protocol error: subscribe: expected string result"},
  };
  for (const auto& k : cases) {
    relay->script("irn_subscribe", k.action, k.extra);
    auto r = rt.block_on(c.subscribe("t"));
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().kind, WcError::Kind::Protocol);
    EXPECT_EQ(r.error().text(), k.text);
  }
  // Any result of a publish is fine, null included.
  relay->script("irn_publish", "result", {{"result", nullptr}});
  EXPECT_TRUE(rt.block_on(c.publish("t", "m", 1, 2)));
  // send_rpc gives the result, null when there is none.
  relay->script("irn_subscribe", "result", {{"result", {{"b", 1}, {"a", 2}}}});
  auto raw = rt.block_on(c.send_rpc("irn_subscribe", {{"topic", "t"}}));
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, json({{"a", 2}, {"b", 1}}));
  // A failed unsubscribe keeps the subscription for a later try.
  ASSERT_TRUE(rt.block_on(c.subscribe("kept")));
  relay->script("irn_unsubscribe", "error", {{"error", {{"code", 1}, {"message", "no"}}}});
  EXPECT_EQ(rt.block_on(c.unsubscribe("kept")).error().text(), "Protocol error: relay error 1: no");
  EXPECT_TRUE(rt.block_on(c.unsubscribe("kept")));
}

TEST_F(WcRelay, UnansweredRequestTimesOut) {
  RelayClient c = connect();
  c.set_request_timeout(std::chrono::milliseconds(400));
  relay->script("irn_publish", "drop");
  const auto start = std::chrono::steady_clock::now();
  auto r = rt.block_on(c.publish("t", "m", 86400, 1102));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WcError::Kind::Timeout);
  const auto frame = json::parse(frames(1, 1).at(0));
  EXPECT_EQ(r.error().text(), "Relay timeout: irn_publish (id=" + std::to_string(frame["id"].get<std::uint64_t>()) + ")");
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  // The connection still serves later requests.
  EXPECT_TRUE(rt.block_on(c.subscribe("t")));
}

TEST_F(WcRelay, CloseFrameEndsWaitingRequestsAtOnce) {
  RelayClient c = connect();
  relay->script("irn_subscribe", "close", {{"code", 1001}, {"reason", "going away"}});
  const auto start = std::chrono::steady_clock::now();
  auto r = rt.block_on(c.subscribe("t"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WcError::Kind::ConnectionClosed);
  EXPECT_EQ(r.error().text(), "Relay connection closed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(pop(c).what, Popped::End);
  auto later = rt.block_on(c.publish("t", "m", 1, 1));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, WcError::Kind::WebSocket);
  EXPECT_TRUE(later.error().text().starts_with("WebSocket error: ")) << later.error().text();
}

TEST_F(WcRelay, DroppedConnectionEndsRequestsAndQueue) {
  RelayClient c = connect();
  relay->send({{"text", delivery(1, {{"topic", "t"}, {"message", "before"}})}});
  relay->script("irn_subscribe", "destroy");
  auto r = rt.block_on(c.subscribe("t"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Relay connection closed");
  // What was queued is still taken, then the end.
  auto first = pop(c);
  ASSERT_EQ(first.what, Popped::Message);
  EXPECT_EQ(first.message.message, "before");
  EXPECT_EQ(pop(c).what, Popped::End);
  EXPECT_FALSE(rt.block_on(c.publish("t", "m", 1, 1)));
}

TEST_F(WcRelay, DeliveriesAndOtherFrames) {
  RelayClient c = connect();
  const json frames_in[] = {
      delivery(7, {{"topic", "t1"}, {"message", "m1"}, {"publishedAt", 5}, {"tag", 1109}}),
      json("not an object"),
      delivery("abc", {{"topic", "t2"}, {"message", "m2"}, {"tag", -1}}),
      delivery(nullptr, {{"topic", "t3"}, {"message", "m3"}, {"tag", 4294967297u}}),
      delivery(8, {{"message", "no topic"}}),
      json{{"id", 9}, {"jsonrpc", "2.0"}, {"method", "irn_subscription"}},
      json{{"id", 99}, {"jsonrpc", "2.0"}, {"result", "nobody waits"}},
      json{{"id", 5}, {"jsonrpc", "2.0"}, {"method", "irn_other"}, {"params", json::object()}},
      delivery(10, {{"topic", "t4"}, {"message", "m4"}, {"publishedAt", 1.5}}),
  };
  relay->send_text("not json {");
  for (const auto& f : frames_in) relay->send({{"text", f.dump()}});
  const std::uint64_t n = c.connection();
  const RelayMessage expected[] = {{"t1", "m1", 5, 1109, 7, n},
                                   {"t2", "m2", 0, 0, "abc", n},
                                   {"t3", "m3", 0, 1, nullptr, n},
                                   {"t4", "m4", 0, 0, 10, n}};
  std::vector<RelayMessage> taken;
  for (const auto& e : expected) {
    auto got = pop(c);
    ASSERT_EQ(got.what, Popped::Message);
    EXPECT_EQ(got.message, e);
    taken.push_back(got.message);
  }
  EXPECT_EQ(pop(c, std::chrono::milliseconds(200)).what, Popped::TimedOut);
  // Deliveries nobody could take are acknowledged at once; the others when
  // taken, on the connection they came on only (none without an id).
  RelayClient other = connect();
  for (const auto& m : taken) rt.block_on(other.acknowledge(m));
  for (const auto& m : taken) rt.block_on(c.acknowledge(m));
  const auto acks = frames(1, 5);
  const std::vector<std::string> want = {
      R"({"id":8,"jsonrpc":"2.0","result":true})", R"({"id":9,"jsonrpc":"2.0","result":true})",
      R"({"id":7,"jsonrpc":"2.0","result":true})", R"({"id":"abc","jsonrpc":"2.0","result":true})",
      R"({"id":10,"jsonrpc":"2.0","result":true})"};
  EXPECT_EQ(acks, want);
  EXPECT_TRUE(texts_of(relay->log(), 2).empty());
  // The connection still works after all that.
  EXPECT_TRUE(rt.block_on(c.subscribe("t")));
}

// While the queue is full (256 deliveries) and no request waits, the
// reader waits for room and reads nothing further. A request whose answer
// comes behind more deliveries gets it all the same: the reader reads on,
// and the deliveries that find no room are passed over unacknowledged
// (counted), for the relay to hand over again on a later connection.
TEST_F(WcRelay, AnAnswerNeverWaitsBehindAFullQueue) {
  RelayClient c = connect();
  constexpr int kSent = 260;
  for (int i = 0; i < kSent; ++i)
    relay->send({{"text", delivery(i + 1, {{"topic", "t"}, {"message", std::to_string(i)}}).dump()}});
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       c.messages().size() < 256 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(c.messages().size(), 256u);
  EXPECT_EQ(c.passed_over(), 0u);
  const auto start = std::chrono::steady_clock::now();
  auto r = rt.block_on(c.subscribe("t"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(c.passed_over(), 4u);
  for (int i = 0; i < 256; ++i) {
    auto got = pop(c);
    ASSERT_EQ(got.what, Popped::Message) << i;
    EXPECT_EQ(got.message.message, std::to_string(i));
    rt.block_on(c.acknowledge(got.message));
  }
  EXPECT_EQ(pop(c, std::chrono::milliseconds(300)).what, Popped::TimedOut);
  // The request, then an acknowledgement of each taken delivery alone.
  const auto sent = frames(1, 1 + 256);
  ASSERT_EQ(sent.size(), 1u + 256u);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(sent[1 + i], R"({"id":)" + std::to_string(i + 1) + R"(,"jsonrpc":"2.0","result":true})");
}

// The queue also holds no more than 8 MiB: deliveries of 300 KiB wait (27
// of them queued), and each is taken in order as room comes.
TEST_F(WcRelay, TheQueueHoldsAtMost8MiB) {
  RelayClient c = connect();
  const std::string big(300 * 1024, 'A');
  constexpr int kSent = 40;
  for (int i = 0; i < kSent; ++i)
    relay->send({{"text", delivery(i + 1, {{"topic", "t"}, {"message", std::to_string(i) + big}}).dump()}});
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       c.messages().size() < 27 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(c.messages().size(), 27u);
  EXPECT_LE(c.messages().weight(), texts::kMessageQueueBytes);
  for (int i = 0; i < kSent; ++i) {
    auto got = pop(c);
    ASSERT_EQ(got.what, Popped::Message) << i;
    EXPECT_EQ(got.message.message, std::to_string(i) + big);
  }
  EXPECT_EQ(c.passed_over(), 0u);
}

// A frame larger than the limit is not kept, but its beginning says whose
// it is: a delivery whose topic comes before its envelope is handed over
// with that topic, the beginning of its envelope, its id (so that it can be
// acknowledged) and its size; any other one as a delivery of no topic.
TEST_F(WcRelay, AFrameLargerThanTheLimitIsHandedOverAsItsBeginningSays) {
  RelayClient c = connect();
  const std::string envelope(600 * 1024, 'B');
  const std::string readable = R"({"id":77,"jsonrpc":"2.0","method":"irn_subscription","params":{"id":"sub","data":)"
                               R"({"topic":"t1","message":")" + envelope + R"(","publishedAt":5,"tag":1108}}})";
  // A relay that writes the envelope before the topic: whose it is cannot be read.
  const std::string unreadable = delivery(78, {{"topic", "t2"}, {"message", envelope}}).dump();
  const std::string answer = json{{"id", 5}, {"jsonrpc", "2.0"}, {"result", envelope}}.dump();
  for (const auto& f : {readable, unreadable, answer}) relay->send_text(f);
  auto got = pop(c);
  ASSERT_EQ(got.what, Popped::Message);
  EXPECT_EQ(got.message.topic, "t1");
  EXPECT_EQ(got.message.delivery_id, 77);
  EXPECT_EQ(got.message.dropped_bytes, readable.size());
  EXPECT_EQ(got.message.connection, c.connection());
  const std::size_t head = readable.find(envelope);
  EXPECT_EQ(got.message.message, envelope.substr(0, texts::kDroppedFramePrefixBytes - head));
  rt.block_on(c.acknowledge(got.message));
  EXPECT_EQ(frames(1, 1).at(0), R"({"id":77,"jsonrpc":"2.0","result":true})");
  for (const auto& f : {unreadable, answer}) {
    got = pop(c);
    ASSERT_EQ(got.what, Popped::Message);
    EXPECT_EQ(got.message, (RelayMessage{"", "", 0, 0, nullptr, c.connection(), f.size()}));
  }
  // The connection still serves.
  EXPECT_TRUE(rt.block_on(c.subscribe("t")));
}

TEST_F(WcRelay, ConcurrentRequestsEachGetTheirAnswer) {
  RelayClient c = connect();
  std::atomic<int> ok{0};
  std::atomic<int> done{0};
  auto one = [&](int i) -> asio::awaitable<void> {
    auto r = co_await c.subscribe("topic-" + std::to_string(i));
    if (r && r->size() == 64) ++ok;
    ++done;
  };
  for (int i = 0; i < 20; ++i) rt.spawn(one(i));
  for (int i = 0; i < 500 && done < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ok, 20);
}

TEST_F(WcRelay, DroppedClientStopsAtTheNextDelivery) {
  {
    RelayClient c = connect();
    ASSERT_TRUE(rt.block_on(c.subscribe("t")));
  }
  // Nobody takes messages any more: the delivery is not queued, so not acknowledged.
  relay->send({{"text", delivery(42, {{"topic", "t"}, {"message", "late"}}).dump()}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(texts_of(relay->log(), 1).size(), 1u);
}

TEST_F(WcRelay, CloseEndsTheConnectionAndItsReaderInOrder) {
  RelayClient c = connect();
  ASSERT_TRUE(rt.block_on(c.subscribe("t")));
  EXPECT_TRUE(c.reader_running());
  rt.block_on(c.close());
  EXPECT_FALSE(c.reader_running());
  // The relay saw a normal close, not a dropped connection.
  auto closes = relay->wait_log([](const json& l) {
    for (auto& e : l)
      if (e["kind"] == "close") return true;
    return false;
  });
  bool normal = false;
  for (auto& e : closes)
    if (e["kind"] == "close" && e["conn"] == 1) normal = e["code"] == 1000;
  EXPECT_TRUE(normal) << closes.dump();
  EXPECT_TRUE(c.messages().ended());
  auto after = rt.block_on(c.subscribe("u"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, WcError::Kind::ConnectionClosed);
  // A second close has nothing left to do.
  rt.block_on(c.close());
}

TEST_F(WcRelay, DroppedClientEndsItsConnectionAtOnce) {
  {
    RelayClient c = connect();
    ASSERT_TRUE(rt.block_on(c.subscribe("t")));
  }
  // No delivery is needed to stop the reader: the connection goes with the client.
  auto log = relay->wait_log([](const json& l) {
    for (auto& e : l)
      if (e["kind"] == "close" && e["conn"] == 1) return true;
    return false;
  });
  bool closed = false;
  for (auto& e : log) closed = closed || (e["kind"] == "close" && e["conn"] == 1);
  EXPECT_TRUE(closed) << log.dump();
}
