// The WebSocket client against the Node `ws` server of the test peers, over
// ws:// and over wss:// with a certificate authority made for the run.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/runtime.hpp"
#include "http/ws_client.hpp"
#include "ws_relay.hpp"

using zazu_http::WsConnection;
using zazu_http::WsError;
using zazu_http::WsFrame;
namespace asio = boost::asio;

namespace {

// True once the peers' Node packages are installed, judged by the manifest of `ws` alone. Both
// fixtures fail, rather than skip, when it is missing, so a run without the server cannot pass
// unnoticed.
bool peers_ready() { return std::filesystem::exists(zazu_peers::peers_dir() + "/node_modules/ws/package.json"); }

// Adds one for each entry whose "kind" equals the given one, since the comparison yields 0 or 1.
// An empty log gives 0, which the checks for "no close seen" rely on.
std::size_t count_kind(const nlohmann::json& log, const std::string& kind) {
  std::size_t n = 0;
  for (auto& e : log) n += e["kind"] == kind;
  return n;
}

// Takes both arguments by value, so they live in the coroutine frame. An awaitable does not start
// until it is awaited or spawned, and a reference to a caller's temporary could be dangling by
// then.
asio::awaitable<std::expected<WsConnection, WsError>> open(std::string url, zazu_http::WsOptions o = {}) {
  co_return co_await WsConnection::connect(std::move(url), std::move(o));
}

// A message the server leaves unanswered (as a delivery's acknowledgement
// is), at once followed by a request it answers: the time to the answer, in
// ms, the median of several tries. A client that holds small writes back
// until the previous one is acknowledged waits here for the server's delayed
// acknowledgement, some 40 ms each time.
double unanswered_then_request_ms(zazu_base::Runtime& rt, WsConnection& ws) {
  std::vector<double> took;
  for (int i = 0; i < 9; ++i) {
    // The lambda captures nothing and gets the connection as a parameter: the frame then holds the
    // reference itself and does not depend on the closure object. A failed step yields -1, which
    // no steady_clock difference can be, and the check after block_on turns it into an exception.
    auto t = rt.block_on([](WsConnection& c) -> asio::awaitable<double> {
      const auto start = std::chrono::steady_clock::now();
      if (!co_await c.send_text(R"({"id":1,"jsonrpc":"2.0","result":true})")) co_return -1;
      if (!co_await c.send_text(R"({"id":2,"jsonrpc":"2.0","method":"irn_subscribe","params":{"topic":"t"}})")) co_return -1;
      auto answer = co_await c.read();
      if (!answer) co_return -1;
      co_return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }(ws));
    if (t < 0) throw std::runtime_error("the exchange failed");
    took.push_back(t);
  }
  std::sort(took.begin(), took.end());
  // With nine tries this is index 4 of the sorted times, so up to four slow tries on a busy
  // machine leave the result low, while a delay that comes back each time still shows.
  return took[took.size() / 2];
}

}  // namespace

class WsPlain : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_FAIL returns from SetUp as a fatal failure, so the test body does not run and never
    // meets the null relay.
    if (!peers_ready()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    relay = std::make_unique<zazu_peers::WsRelay>();
  }
  // Throws when the connection fails, because ASSERT macros cannot be used in a function that
  // returns a value. GoogleTest reports the exception as a failure of the calling test.
  WsConnection connect(const std::string& path = "/", zazu_http::WsOptions o = {}) {
    auto c = rt.block_on(open("ws://127.0.0.1:" + relay->port() + path, std::move(o)));
    if (!c) throw std::runtime_error(c.error().text);
    return *c;
  }
  zazu_base::Runtime rt{2};
  std::unique_ptr<zazu_peers::WsRelay> relay;
};

TEST_F(WsPlain, TextAndBinaryBothWays) {
  WsConnection ws = connect("/relay?auth=x&projectId=y");
  // Read without waiting: the test counts on the relay having logged the upgrade by the time
  // connect returns.
  auto open_entries = relay->entries("open");
  ASSERT_EQ(open_entries.size(), 1u);
  EXPECT_EQ(open_entries[0]["url"], "/relay?auth=x&projectId=y");
  EXPECT_EQ(open_entries[0]["host"], "127.0.0.1:" + relay->port());
  EXPECT_EQ(ws.alpn_selected(), "");

  ASSERT_TRUE(rt.block_on(ws.send_text("hello")));
  auto log = relay->wait_log([](auto& l) { return count_kind(l, "text") == 1; });
  ASSERT_EQ(count_kind(log, "text"), 1u);
  EXPECT_EQ(relay->entries("text")[0]["data"], "hello");

  relay->send_text("from server");
  auto f = rt.block_on(ws.read());
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->kind, WsFrame::Kind::Text);
  EXPECT_EQ(f->data, "from server");
  relay->send({{"binary", "AAH/"}});
  f = rt.block_on(ws.read());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, WsFrame::Kind::Binary);
  // The length is given because the data begins with a zero byte; built from the bare literal, the
  // string would be empty. The 0xff byte is not valid UTF-8, so this could not have travelled as a
  // text message.
  EXPECT_EQ(f->data, std::string("\x00\x01\xff", 3));
}

TEST_F(WsPlain, PingsAnsweredAndSeen) {
  WsConnection ws = connect();
  std::mutex m;
  std::vector<std::pair<zazu_http::WsControl, std::string>> seen;
  // The handler may run on a runtime thread while the test thread looks at the list, so both sides
  // take the mutex.
  ws.on_control([&](zazu_http::WsControl k, std::string_view p) {
    std::lock_guard l(m);
    seen.emplace_back(k, std::string(p));
  });
  // The server's ping is answered while a read is pending; our ping's pong is seen.
  std::atomic<bool> done{false};
  std::string got;
  // A named local, not a temporary: the spawned coroutine reaches its captures through this
  // closure, which has to live as long as the coroutine runs.
  auto reader = [&]() -> asio::awaitable<void> {
    auto f = co_await ws.read();
    if (f) got = f->data;
    // Set after `got`, so a test thread that sees true may also read the text. It is set on a
    // failed read too, which ends the polling early and leaves `got` empty.
    done = true;
  };
  rt.spawn(reader());
  relay->send({{"ping", "p1"}});
  ASSERT_TRUE(rt.block_on(ws.ping("c1")));
  auto log = relay->wait_log([](auto& l) { return count_kind(l, "pong") == 1 && count_kind(l, "ping") == 1; });
  EXPECT_EQ(relay->entries("pong")[0]["data"], "p1");
  EXPECT_EQ(relay->entries("ping")[0]["data"], "c1");
  // Control frames reach the handler but do not complete the read, so a text message is needed to
  // end it. It is sent only after the relay has logged both the ping and the pong.
  relay->send_text("end");
  // Polls for up to 5 seconds (250 times 20 ms), so a read that never completes fails the test and
  // does not hang it.
  for (int i = 0; i < 250 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(done);
  EXPECT_EQ(got, "end");
  std::lock_guard l(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(zazu_http::WsControl::Ping, std::string("p1")));
  EXPECT_EQ(seen[1], std::make_pair(zazu_http::WsControl::Pong, std::string("c1")));
}

TEST_F(WsPlain, CloseFromEitherSide) {
  WsConnection a = connect();
  relay->close_all(4001, "bye");
  // The peer's close arrives as a value, a frame with code and reason. Only the read after it
  // gives an error, of kind Closed.
  auto f = rt.block_on(a.read());
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->kind, WsFrame::Kind::Close);
  EXPECT_EQ(f->close_code, 4001);
  EXPECT_EQ(f->close_reason, "bye");
  auto again = rt.block_on(a.read());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, WsError::Kind::Closed);
  // The relay notes the end of the first connection too: wait for it before
  // clearing, so that it cannot be counted as the second one's.
  relay->wait_log([](auto& l) { return count_kind(l, "close") == 1; });

  relay->clear();
  WsConnection b = connect();
  ASSERT_TRUE(rt.block_on(b.close(1000, "done")));
  auto log = relay->wait_log([](auto& l) { return count_kind(l, "close") == 1; });
  auto closes = relay->entries("close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["code"], 1000);
  EXPECT_EQ(closes[0]["reason"], "done");
  // Once this side has closed, a send must come back with an error rather than wait or appear to
  // succeed.
  auto send_after = rt.block_on(b.send_text("late"));
  EXPECT_FALSE(send_after);
}

TEST_F(WsPlain, DroppedConnectionFailsTheRead) {
  WsConnection ws = connect();
  // The connection ends with no close frame, so the first read is already an error. Its kind is
  // the same as for a read after an orderly close; the text tells the two apart. Only the prefix
  // is compared, as the rest depends on the cause.
  relay->destroy_all();
  auto f = rt.block_on(ws.read());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind, WsError::Kind::Closed);
  EXPECT_TRUE(f.error().text.starts_with("connection lost: ")) << f.error().text;
}

// A message over the limit is passed over, none of it kept, and said with
// its size; the connection stays, and the next message reads whole. One far
// over it (in many frames' worth of pieces) the same.
TEST_F(WsPlain, AMessageLargerThanTheLimitIsDroppedAndTheConnectionStays) {
  WsConnection ws = connect("/", {.alpn = {}, .max_message_bytes = 1000, .connect_timeout = std::chrono::seconds(10)});
  // Exactly 1000 bytes under a limit of 1000: the limit is inclusive, and 1001 below is the first
  // size to be dropped.
  relay->send({{"repeat", "x"}, {"count", 1000}});
  auto f = rt.block_on(ws.read());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data.size(), 1000u);
  for (int count : {1001, 3 * 1024 * 1024}) {
    relay->send({{"repeat", "x"}, {"count", count}});
    f = rt.block_on(ws.read());
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_EQ(f->kind, WsFrame::Kind::Dropped);
    EXPECT_EQ(f->dropped_bytes, static_cast<std::uint64_t>(count));
    EXPECT_TRUE(f->data.empty());
  }
  relay->send({{"text", "after"}});
  f = rt.block_on(ws.read());
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->kind, WsFrame::Kind::Text);
  EXPECT_EQ(f->data, "after");
  // The client must not have answered the oversized messages by closing.
  EXPECT_EQ(count_kind(relay->log(), "close"), 0u);
}

TEST_F(WsPlain, ConcurrentSendersTakeTurns) {
  WsConnection ws = connect();
  constexpr int kSenders = 40;
  std::atomic<int> ok{0};
  auto sender = [&](int i) -> asio::awaitable<void> {
    // The letters repeat after 26 senders (0 and 26 both use 'a'), but the number at the end keeps
    // each message distinct.
    auto r = co_await ws.send_text(std::string(2000, static_cast<char>('a' + i % 26)) + std::to_string(i));
    if (r) ++ok;
  };
  // Spawned without waiting for one another, so that sends overlap on one connection. Frames mixed
  // into each other would break the protocol, and the server would not log 40 whole texts.
  for (int i = 0; i < kSenders; ++i) rt.spawn(sender(i));
  auto log = relay->wait_log([](auto& l) { return count_kind(l, "text") == kSenders; });
  EXPECT_EQ(count_kind(log, "text"), static_cast<std::size_t>(kSenders));
  // The relay can log a message before its sender has resumed and counted it, so the counter gets
  // up to one more second.
  for (int i = 0; i < 100 && ok < kSenders; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ok, kSenders);
  EXPECT_EQ(count_kind(log, "close"), 0u);
}

TEST_F(WsPlain, ARequestRightAfterAnUnansweredMessageIsNotHeldBack) {
  WsConnection ws = connect();
  // The bound sits at half of the roughly 40 ms a delayed acknowledgement costs: well above a
  // loopback exchange, well below a held-back one.
  EXPECT_LT(unanswered_then_request_ms(rt, ws), 20.0);
}

TEST_F(WsPlain, RefusedConnectionAndBadUrls) {
  // Port 1 is expected to have no listener, so the failure comes from the TCP connect, before any
  // handshake.
  auto r = rt.block_on(open("ws://127.0.0.1:1/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WsError::Kind::Connect);
  r = rt.block_on(open("http://127.0.0.1/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WsError::Kind::InvalidUrl);
  EXPECT_EQ(r.error().text, "invalid URL: scheme must be ws or wss");
  // An upgrade the server refuses (not a WebSocket endpoint: the control port).
  r = rt.block_on(open("ws://127.0.0.1:" + relay->control_port() + "/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WsError::Kind::Handshake);
  // Start and end are compared separately, leaving the wording between them free.
  EXPECT_TRUE(r.error().text.starts_with("WebSocket handshake failed: ")) << r.error().text;
  EXPECT_TRUE(r.error().text.ends_with("(HTTP status 404)")) << r.error().text;
}

TEST(WsUrlParse, Forms) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
  };
  // The rows fix these rules: the scheme ignores case, a missing path becomes "/" even before a
  // query, and a fragment is dropped. The host header leaves out the scheme's default port (80 for
  // ws, 443 for wss) and keeps the brackets of an IPv6 address, while `host` loses them.
  const Case ok[] = {
      {"wss://relay.example.org", true, "relay.example.org", "443", "/", "relay.example.org"},
      {"wss://relay.example.org/?auth=a&projectId=b", true, "relay.example.org", "443", "/?auth=a&projectId=b",
       "relay.example.org"},
      {"WSS://relay.example.org?x=1", true, "relay.example.org", "443", "/?x=1", "relay.example.org"},
      {"ws://127.0.0.1:8080/a/b", false, "127.0.0.1", "8080", "/a/b", "127.0.0.1:8080"},
      {"ws://localhost:80/", false, "localhost", "80", "/", "localhost"},
      {"wss://[::1]:9443/x#frag", true, "::1", "9443", "/x", "[::1]:9443"},
      {"wss://[::1]", true, "::1", "443", "/", "[::1]"},
  };
  for (const auto& c : ok) {
    auto u = zazu_http::parse_ws_url(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().text;
    EXPECT_EQ(u->tls, c.tls) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
    EXPECT_EQ(u->host_header, c.host_header) << c.url;
  }
  // Each text is compared whole, so rewording an error means changing it here. Ports 0 and 65536
  // lie just outside the accepted range, and a colon with nothing after it is an error, not the
  // default port.
  const std::pair<const char*, const char*> bad[] = {
      {"relay.example.org", "invalid URL: no scheme"},
      {"https://relay.example.org", "invalid URL: scheme must be ws or wss"},
      {"wss://", "invalid URL: no host"},
      {"wss://:443/", "invalid URL: no host"},
      {"wss://host:/", "invalid URL: empty port"},
      {"wss://host:0/", "invalid URL: port out of range"},
      {"wss://host:65536/", "invalid URL: port out of range"},
      {"wss://host:44a/", "invalid URL: port is not a number"},
      {"wss://user@host/", "invalid URL: user information is not supported"},
      {"wss://[::1/", "invalid URL: unclosed IPv6 address"},
      {"wss://[::1]x/", "invalid URL: unexpected text after the host"},
  };
  for (const auto& [url, text] : bad) {
    auto u = zazu_http::parse_ws_url(url);
    ASSERT_FALSE(u) << url;
    EXPECT_EQ(u.error().kind, WsError::Kind::InvalidUrl);
    EXPECT_EQ(u.error().text, text) << url;
  }
}

class WsTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peers_ready()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    ca = std::make_unique<zazu_test::TestCa>();
    relay = std::make_unique<zazu_peers::WsRelay>(ca.get());
  }
  // OpenSSL takes its default trust file from this variable, so a test calls this before it
  // connects. It is left out of SetUp so that one test can run without the trust.
  void trust_test_ca() { ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1); }
  // The environment belongs to the whole process; left set, the variable would carry this run's
  // authority into later tests.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  zazu_base::Runtime rt{2};
  std::unique_ptr<zazu_test::TestCa> ca;
  std::unique_ptr<zazu_peers::WsRelay> relay;
};

TEST_F(WsTls, TrustedCertificateWithAlpnAndSni) {
  trust_test_ca();
  auto ws = rt.block_on(open(relay->url("localhost", "/?a=1"), {.alpn = {"http/1.1"}}));
  ASSERT_TRUE(ws) << ws.error().text;
  EXPECT_EQ(ws->alpn_selected(), "http/1.1");
  auto opened = relay->entries("open");
  ASSERT_EQ(opened.size(), 1u);
  // The name as the server saw it in the TLS handshake, which shows that the client sent SNI.
  EXPECT_EQ(opened[0]["servername"], "localhost");
  EXPECT_EQ(opened[0]["alpn"], "http/1.1");
  EXPECT_EQ(opened[0]["url"], "/?a=1");
  ASSERT_TRUE(rt.block_on(ws->send_text("over tls")));
  relay->send_text("back");
  auto f = rt.block_on(ws->read());
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->data, "back");
}

TEST_F(WsTls, ARequestRightAfterAnUnansweredMessageIsNotHeldBack) {
  trust_test_ca();
  auto ws = rt.block_on(open(relay->url("localhost"), {.alpn = {"http/1.1"}}));
  ASSERT_TRUE(ws) << ws.error().text;
  EXPECT_LT(unanswered_then_request_ms(rt, *ws), 20.0);
}

TEST_F(WsTls, WrongHostNameIsRefused) {
  trust_test_ca();
  // The certificate names localhost only; 127.0.0.1 is not in it.
  auto ws = rt.block_on(open(relay->url("127.0.0.1")));
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().kind, WsError::Kind::Tls);
  // An address is matched against the certificate's IP entries, not its DNS names, hence this
  // wording. The chain itself is trusted here, so the name check alone causes the refusal.
  EXPECT_EQ(ws.error().text, "TLS handshake failed: certificate verify failed: IP address mismatch");
  EXPECT_EQ(relay->entries("open").size(), 0u);
}

TEST_F(WsTls, UntrustedAuthorityIsRefused) {
  // Without the test CA in the trust store the server's chain does not verify.
  auto ws = rt.block_on(open(relay->url("localhost")));
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().kind, WsError::Kind::Tls);
  EXPECT_EQ(ws.error().text, "TLS handshake failed: certificate verify failed: unable to get local issuer certificate");
  // Verification fails before the upgrade request is sent, so the relay never sees a WebSocket
  // open.
  EXPECT_EQ(relay->entries("open").size(), 0u);
}
