// The outbound HTTP client against a local server (the test peers' server,
// which also answers a few plain HTTP routes).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../common/env_guard.hpp"
#include "../common/test_tls.hpp"
#include "http/client.hpp"
#include "peers.hpp"

using zazu_http::Error;

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    server = std::make_unique<zazu_peers::RpcServer>();
  }
  std::string url(const std::string& path) const { return server->url() + path; }
  std::unique_ptr<zazu_peers::RpcServer> server;
};

TEST_F(Http, PostAndGet) {
  auto r = zazu_http::post_json(url("/zazuTest/echo"), R"({"a":1})");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_type, "application/json");
  auto j = nlohmann::json::parse(r->body);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["headers"]["content-type"], "application/json");
  EXPECT_EQ(j["body"], R"({"a":1})");
  zazu_http::Request get;
  get.url = url("/zazuTest/echo");
  get.headers = {{"X-Test", "yes"}};
  r = zazu_http::perform(get);
  ASSERT_TRUE(r);
  j = nlohmann::json::parse(r->body);
  EXPECT_EQ(j["method"], "GET");
  EXPECT_EQ(j["headers"]["x-test"], "yes");
}

TEST_F(Http, RedirectsOnlyToHttps) {
  // To plain http: refused, not followed.
  auto r = zazu_http::post_json(url("/zazuTest/redirect?to=") + url("/zazuTest/echo"), "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Redirect);
  EXPECT_EQ(r.error().text, "redirect refused: only redirects to https are followed");
  // To https: followed (here to a closed port, so the connection fails).
  zazu_http::Request get;
  get.url = url("/zazuTest/redirect?to=https://127.0.0.1:1/x");
  r = zazu_http::perform(get);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Connection) << r.error().text;
}

TEST_F(Http, AnswerSizeCap) {
  zazu_http::Options o;
  o.max_response_bytes = 1000;
  for (std::string length : {"1", "0"}) {  // with and without Content-Length
    zazu_http::Request get;
    get.url = url("/zazuTest/big?n=1000&length=" + length);
    auto ok = zazu_http::perform(get, o);
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->body.size(), 1000u);
    get.url = url("/zazuTest/big?n=200000&length=" + length);
    auto big = zazu_http::perform(get, o);
    ASSERT_FALSE(big) << length;
    EXPECT_EQ(big.error().kind, Error::Kind::TooLarge);
    EXPECT_EQ(big.error().text, "response too large: more than 1000 bytes");
  }
}

TEST_F(Http, TransportFailuresNameTheirCause) {
  zazu_http::Options o;
  o.total_timeout = std::chrono::milliseconds(200);
  server->inject("getSlot", "timeout", 1, 1000);
  auto t = zazu_http::post_json(server->url(), R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})", o);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, Error::Kind::Timeout);
  EXPECT_NE(t.error().text.find("timeout"), std::string::npos);

  auto c = zazu_http::post_json("http://127.0.0.1:1/", "{}");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::Connection);
  EXPECT_NE(c.error().text.find("connection"), std::string::npos);

  auto bad = zazu_http::post_json("ftp://127.0.0.1/", "{}");
  EXPECT_EQ(bad.error().kind, Error::Kind::InvalidUrl);

  // https to a server that speaks plain HTTP: the TLS handshake fails.
  auto tls = zazu_http::post_json("https://127.0.0.1:" + std::to_string(server->port()) + "/", "{}");
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind, Error::Kind::Tls) << tls.error().text;

  // Statuses are answers, not errors.
  server->inject("getSlot", "http503", 1);
  auto s = zazu_http::post_json(server->url(), R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 503);
  EXPECT_EQ(zazu_http::reason_phrase(503), "Service Unavailable");
}

TEST(HttpUrl, OnlyHttpAndHttpsWithAHost) {
  const std::pair<const char*, bool> rows[] = {
      {"https://api.devnet.solana.com", true}, {"http://127.0.0.1:8899/", true}, {"https://h/x?api-key=k", true},
      {"ftp://h", false},  {"HTTPS://h", false}, {"https://", false},        {"http:///path", false},
      {"https:/h", false}, {"", false},          {"https://h/a b", false},   {"https://h\n", false},
      {"ws://h", false},   {"file:///etc/passwd", false},
  };
  for (const auto& [url, ok] : rows) EXPECT_EQ(zazu_http::is_http_url(url), ok) << url;
}

// Exchanges with one endpoint go out on a kept connection: one per thread,
// each replaced when the peer drops it or an exchange on it times out.
TEST_F(Http, KeptConnectionsPerThread) {
  auto port_of = [&](const zazu_http::Options& o = {}) -> int {
    auto r = zazu_http::post_json(url("/zazuTest/echo"), "{}", o);
    if (!r) return -1;
    return nlohmann::json::parse(r->body)["port"].get<int>();
  };
  const int first = port_of();
  ASSERT_GT(first, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(port_of(), first);

  // The peer drops the connection: the next exchange connects again.
  server->inject("getSlot", "close", 1);
  (void)zazu_http::post_json(server->url(), R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})");
  const int second = port_of();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(port_of(), second);

  // The time-outs hold on a kept connection.
  zazu_http::Options quick;
  quick.total_timeout = std::chrono::milliseconds(200);
  server->inject("getSlot", "timeout", 1, 10000);
  const auto t0 = std::chrono::steady_clock::now();
  auto slow = zazu_http::post_json(server->url(), R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})", quick);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, Error::Kind::Timeout);
  // Its own 200 ms, not the server's 10 s (a loaded machine may add some).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_GT(port_of(), 0);

  // Threads at once: each keeps its own connection, none is shared.
  std::mutex m;
  std::map<std::thread::id, std::set<int>> ports;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          const int p = port_of();
          std::lock_guard g(m);
          ports[std::this_thread::get_id()].insert(p);
        }
      });
    }
  }
  std::set<int> all;
  for (const auto& [id, used] : ports) {
    EXPECT_EQ(used.size(), 1u);
    EXPECT_GT(*used.begin(), 0);
    all.insert(used.begin(), used.end());
  }
  EXPECT_EQ(all.size(), 4u);
}

// Over TLS against `openssl s_server` with a certificate of a test authority:
// the authority is trusted through SSL_CERT_FILE or SSL_CERT_DIR, as the
// WebSocket client trusts it, and through nothing else.
TEST(Https, TrustsTheAuthoritiesOfSslCertFileAndDir) {
  zazu_test::TestCa ca("IP:127.0.0.1");
  zazu_test::TlsFileServer server(ca);
  server.put("key", "200 OK", "over tls\n");
  zazu_test::TempDir hashed("zazu-ca-dir");
  std::filesystem::copy_file(ca.ca_file(), hashed / "ca.pem");
  ASSERT_EQ(std::system(("openssl rehash " + hashed.string() + " >/dev/null 2>&1").c_str()), 0);

  zazu_test::EnvGuard env({{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
  zazu_http::Request get;
  get.url = server.url("key");
  struct Row {
    const char* name;
    std::optional<std::string> file, dir;
    bool trusted;
  };
  // Trusted before untrusted: a TLS session kept from a trusted exchange
  // must not carry a later one past the check.
  const Row rows[] = {
      {"file", ca.ca_file(), std::nullopt, true},
      {"neither", std::nullopt, std::nullopt, false},
      {"dir", std::nullopt, hashed.string(), true},
      {"other file", "/etc/ssl/certs/ca-certificates.crt", std::nullopt, false},
      {"empty", "", "", false},
  };
  for (const auto& row : rows) {
    env.set("SSL_CERT_FILE", row.file);
    env.set("SSL_CERT_DIR", row.dir);
    auto r = zazu_http::perform(get);
    if (row.trusted) {
      ASSERT_TRUE(r) << row.name << ": " << r.error().text;
      EXPECT_EQ(r->status, 200) << row.name;
      EXPECT_EQ(r->body, "over tls\n") << row.name;
    } else {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().kind, Error::Kind::Tls) << row.name << ": " << r.error().text;
    }
  }
  // The certificate names 127.0.0.1 only: another name for the host is refused.
  env.set("SSL_CERT_FILE", ca.ca_file());
  get.url = "https://localhost:" + server.port() + "/key";
  auto by_name = zazu_http::perform(get);
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().kind, Error::Kind::Tls) << by_name.error().text;
}
