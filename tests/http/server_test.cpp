// The inbound HTTP server: routing, keep-alive, body limits, refusals,
// streamed answers and shutdown, against real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <thread>

#include "../common/fds.hpp"
#include "base/runtime.hpp"
#include "http/peer_owner.hpp"
#include "http/server.hpp"
#include "../common/other_user.hpp"
#include "raw_client.hpp"

using namespace std::chrono_literals;
using zazu_http::server::Method;
using zazu_http::server::Request;
using zazu_http::server::Response;
using zazu_http::server::Router;
namespace asio = boost::asio;
using http_test::RawClient;

namespace {

// Answers the method, path, params and body it received.
asio::awaitable<Response> echo(Request& q) {
  // The path and query go out as received while the parameters are already decoded, so GET
  // /items/a%2Fb?x=1 gives "GET /items/a%2Fb id=a/b ?x=1". Tests compare this whole line, so a
  // change to its layout breaks many of them.
  std::string out = std::string(zazu_http::server::method_name(q.method)) + " " + q.path;
  for (auto& [k, v] : q.params) out += " " + k + "=" + v;
  if (!q.query.empty()) out += " ?" + q.query;
  if (!q.body.empty()) out += " body=" + q.body;
  co_return Response::text(200, out);
}

// Runs a server in the background for the length of a test. Port 0 lets the kernel pick a free
// port, so tests can run side by side; port() tells which one it was.
struct Served {
  explicit Served(Router r, zazu_http::server::ServerOptions o = {}) {
    auto s = zazu_http::server::Server::listen(rt.io, "127.0.0.1", 0, std::move(r), std::move(o));
    // A throw here leaves the constructor unfinished, so the destructor does not run and cannot
    // call shutdown on a null server.
    if (!s) throw std::runtime_error(s.error().text);
    server = *s;
    // The server is already bound when run() is spawned, so port() can be used as soon as the
    // constructor returns. The future reports how run() ended.
    running = asio::co_spawn(rt.io, server->run(), asio::use_future);
  }
  ~Served() {
    // Shutdown has to be over before the members go, because connections still use the runtime. A
    // test may have shut the server down itself, so this can be the second call on the same
    // server.
    rt.block_on(server->shutdown(1000ms));
    // A test that called running.get() leaves the future without a state, and waiting on such a
    // future is undefined. The wait is bounded, so a run() that hangs does not hang the destructor
    // here.
    if (running.valid()) running.wait_for(2s);
  }
  std::uint16_t port() const { return server->local_endpoint().port; }

  // Declared first so that it is destroyed last: the server and the future are built on its io
  // context and must be gone before it.
  zazu_base::Runtime rt{2, 1};
  std::shared_ptr<zazu_http::server::Server> server;
  std::future<std::expected<void, zazu_http::server::ServerError>> running;
};

// The routes overlap on purpose: "new" also fits {id}, and /items/new/parts fits both
// /items/new/{x} and /items/{id}/parts. The router test checks which of them wins.
Router echo_router() {
  Router r;
  r.get("/", echo);
  r.get("/items", echo);
  r.get("/items/{id}", echo);
  r.get("/items/{id}/parts", echo);
  r.get("/items/new", echo);
  r.post("/items/new", echo);
  r.get("/items/new/{x}", echo);
  r.post("/items/{id}/refresh", echo);
  return r;
}

// One request on a fresh connection.
std::optional<http_test::Answer> ask(std::uint16_t port, const std::string& request, bool head = false) {
  RawClient c(port);
  // No answer means a failed connect, a failed send or an unreadable answer; the caller cannot
  // tell which. The client is local, so its connection closes on return.
  if (!c.connected() || !c.send(request)) return std::nullopt;
  return c.read_answer(head);
}

}  // namespace

TEST(HttpRouter, LiteralsBeforeParametersAndMethods) {
  Router r = echo_router();
  struct Case {
    // Each row gives a request and either the parameters it must yield or the refusal: a status
    // and, for 405, the methods for the Allow header.
    Method method;
    std::string path;
    unsigned status;  // 0: matched
    std::string params;
    std::string allow;
  };
  // The choice is made segment by segment without going back. POST /items/new/refresh takes the
  // literal "new", then {x}, and that route has only GET: 405, although /items/{id}/refresh would
  // accept a POST.
  const Case cases[] = {
      {Method::Get, "/", 0, "", ""},
      {Method::Get, "/items", 0, "", ""},
      {Method::Get, "/items/abc", 0, "id=abc", ""},
      {Method::Get, "/items/new", 0, "", ""},  // the literal wins
      {Method::Post, "/items/new", 0, "", ""},
      {Method::Get, "/items/new/parts", 0, "x=parts", ""},  // literal path first, its child
      {Method::Get, "/items/new/refresh", 0, "x=refresh", ""},
      {Method::Post, "/items/new/refresh", 405, "", "GET,HEAD"},  // the path decides, then the method
      {Method::Get, "/items/abc/parts", 0, "id=abc", ""},
      {Method::Get, "/items/ab%20c", 0, "id=ab c", ""},
      {Method::Get, "/items/ab+c", 0, "id=ab+c", ""},
      {Method::Get, "/items/%zz", 0, "id=%zz", ""},
      {Method::Get, "/items/%6eew", 0, "id=new", ""},  // matched on the encoded text
      {Method::Head, "/items/abc", 0, "id=abc", ""},
      {Method::Post, "/items", 405, "", "GET,HEAD"},
      {Method::Get, "/items/abc/refresh", 405, "", "POST"},
      {Method::Put, "/items/new", 405, "", "GET,HEAD,POST"},
      {Method::Get, "/items/", 404, "", ""},  // a parameter is never empty
      {Method::Get, "/nothing", 404, "", ""},
      {Method::Get, "/items/a/b/c", 404, "", ""},
      {Method::Get, "", 404, "", ""},
  };
  for (const auto& c : cases) {
    // A new request for each row, since match() writes the parameters into it and those of an
    // earlier row must not show up in a later one.
    Request q;
    q.method = c.method;
    q.path = c.path;
    auto m = r.match(q);
    SCOPED_TRACE(c.path);
    if (c.status == 0) {
      ASSERT_NE(m.handler, nullptr);
      std::string params;
      // Joins the pairs with single spaces in the order the router stored them, so the order is
      // checked as well as the values.
      for (auto& [k, v] : q.params) params += (params.empty() ? "" : " ") + k + "=" + v;
      EXPECT_EQ(params, c.params);
    } else {
      EXPECT_EQ(m.handler, nullptr);
      EXPECT_EQ(m.status, c.status);
      EXPECT_EQ(m.allow, c.allow);
    }
  }
  Request bad;
  // Both escapes are well formed but decode to bytes that are not UTF-8, hence 400. "%zz" in the
  // table above is no escape at all and is kept as plain text.
  bad.path = "/items/%ff%fe";
  auto m = r.match(bad);
  EXPECT_EQ(m.status, 400u);
  EXPECT_TRUE(m.text.starts_with("Invalid URL: ")) << m.text;
}

TEST(HttpRouter, RegistrationFaultsAndMerge) {
  Router r;
  r.get("/a/{id}", echo);
  EXPECT_THROW(r.get("/a/{id}", echo), std::logic_error);
  // Two names for the parameter at one position clash even though this path goes on to /x and the
  // registered one does not.
  EXPECT_THROW(r.get("/a/{other}/x", echo), std::logic_error);
  EXPECT_THROW(r.get("a", echo), std::logic_error);
  Router pages;
  // Each registration returns the router, so calls can be chained. The literal /a/x may stand
  // beside /a/{id} of the other router; only the same path with the same method clashes, as the
  // last merge shows.
  pages.get("/", echo).get("/a/x", echo).post("/b/{id}/c", echo);
  r.merge(std::move(pages));
  // /a/y still reaches /a/{id}, so the refused registrations above left the earlier route in
  // place. The method is left at its default, which the GET routes answer.
  for (const char* p : {"/", "/a/x", "/a/y"}) {
    Request q;
    q.path = p;
    EXPECT_NE(r.match(q).handler, nullptr) << p;
  }
  Request q;
  q.method = Method::Post;
  q.path = "/b/7/c";
  EXPECT_NE(r.match(q).handler, nullptr);
  Router clash;
  clash.get("/a/x", echo);
  EXPECT_THROW(r.merge(std::move(clash)), std::logic_error);
}

TEST(HttpText, QueryDecodingAndEventFraming) {
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(zazu_http::server::parse_query("limit=5&level=error"), (P{{"limit", "5"}, {"level", "error"}}));
  // "+" becomes a space and %2B a plus, so 1+2%2B3 reads "1 2+3". The empty piece in "&&" is
  // dropped, "b" without "=" has an empty value, "=x" keeps its empty name, and the broken escape
  // %zz stays as written.
  EXPECT_EQ(zazu_http::server::parse_query("a=1+2%2B3&&b&=x&c=%zz"), (P{{"a", "1 2+3"}, {"b", ""}, {"", "x"}, {"c", "%zz"}}));
  // A byte that is not UTF-8 becomes the replacement character U+FFFD (EF BF BD) here, where a
  // path segment with such a byte is refused with 400.
  EXPECT_EQ(zazu_http::server::parse_query("x=%ff"), (P{{"x", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(zazu_http::server::parse_query(""), P{});
  // Outside a query "+" is an ordinary character and stays. The cut-off escape "%4" at the end is
  // kept too.
  EXPECT_EQ(zazu_http::server::percent_decode("a%2Fb+c%4"), "a/b+c%4");
  EXPECT_EQ(zazu_http::server::sse_event("Ping", R"({"a":1})"), "event: Ping\ndata: {\"a\":1}\n\n");
  // A line break inside the data would end the field early, so each line gets its own "data:"
  // prefix. "\r\n" counts as one break: four lines come out, not five.
  EXPECT_EQ(zazu_http::server::sse_event("E", "a\nb\r\nc\rd"), "event: E\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
  // Empty data still yields one "data:" line, because an event-stream reader drops an event that
  // has no data line. An empty event name, below, leaves out the "event:" line.
  EXPECT_EQ(zazu_http::server::sse_event("error", ""), "event: error\ndata: \n\n");
  EXPECT_EQ(zazu_http::server::sse_event("", "x"), "data: x\n\n");
}

TEST(HttpText, HostAndOriginChecks) {
  const zazu_http::server::Endpoint loop{"127.0.0.1", 8080};
  const zazu_http::server::Endpoint any{"0.0.0.0", 8080};
  const zazu_http::server::Endpoint lan{"192.168.1.5", 8080};
  const zazu_http::server::Endpoint v6{"::1", 8080};
  // The four flags stand for the endpoints above in the same order: whether a Host header names a
  // server listening there.
  struct Case {
    const char* host;
    bool loop, any, lan, v6;
  };
  // The port must match, and without one it is 80, which is not 8080. The wildcard endpoint
  // accepts any IP address in the table with the right port, but localhost is the one name it
  // takes; the LAN endpoint takes just its own address.
  const Case hosts[] = {
      {"127.0.0.1:8080", true, true, false, false},
      {"localhost:8080", true, true, false, true},
      {"LOCALHOST:8080", true, true, false, true},
      {"127.0.0.1", false, false, false, false},  // port 80 implied
      {"127.0.0.1:8081", false, false, false, false},
      {"127.0.0.2:8080", false, true, false, false},
      {"192.168.1.5:8080", false, true, true, false},
      {"[::1]:8080", false, true, false, true},
      {"evil.example:8080", false, false, false, false},
      {"localhost.evil.example:8080", false, false, false, false},
      {"127.0.0.1:8080@evil", false, false, false, false},
      {"127.0.0.1:", false, false, false, false},
      {"127.0.0.1:99999", false, false, false, false},
      {"", false, false, false, false},
      {"[::1", false, false, false, false},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(zazu_http::server::host_names_endpoint(c.host, loop), c.loop);
    EXPECT_EQ(zazu_http::server::host_names_endpoint(c.host, any), c.any);
    EXPECT_EQ(zazu_http::server::host_names_endpoint(c.host, lan), c.lan);
    EXPECT_EQ(zazu_http::server::host_names_endpoint(c.host, v6), c.v6);
  }
  EXPECT_TRUE(zazu_http::server::origin_names_endpoint("http://127.0.0.1:8080", loop));
  EXPECT_TRUE(zazu_http::server::origin_names_endpoint("http://localhost:8080", loop));
  // The scheme is part of an origin: this server speaks plain http, so the same host and port
  // under https is another origin.
  EXPECT_FALSE(zazu_http::server::origin_names_endpoint("https://127.0.0.1:8080", loop));
  EXPECT_FALSE(zazu_http::server::origin_names_endpoint("http://127.0.0.1:9000", loop));
  EXPECT_FALSE(zazu_http::server::origin_names_endpoint("http://evil.example", loop));
  // Browsers send the word "null" for pages without an origin of their own, such as sandboxed
  // ones, so it must not match an endpoint.
  EXPECT_FALSE(zazu_http::server::origin_names_endpoint("null", loop));
  EXPECT_FALSE(zazu_http::server::origin_names_endpoint("127.0.0.1:8080", loop));

  EXPECT_TRUE(zazu_http::server::host_is_local("localhost:8000"));
  EXPECT_TRUE(zazu_http::server::host_is_local("127.0.0.1"));
  EXPECT_TRUE(zazu_http::server::host_is_local("127.9.9.9:1"));
  EXPECT_TRUE(zazu_http::server::host_is_local("[::1]:8000"));
  EXPECT_FALSE(zazu_http::server::host_is_local("10.0.0.1:8000"));
  EXPECT_FALSE(zazu_http::server::host_is_local("evil.example"));
  EXPECT_TRUE(zazu_http::server::origin_is_local("http://localhost:3000"));
  // Here https passes as well as http, since the question is where the page comes from and not
  // whether it is this server's own. The file scheme is refused even with localhost as its host.
  EXPECT_TRUE(zazu_http::server::origin_is_local("https://127.0.0.1"));
  EXPECT_FALSE(zazu_http::server::origin_is_local("http://evil.example"));
  EXPECT_FALSE(zazu_http::server::origin_is_local("file://localhost"));
  EXPECT_FALSE(zazu_http::server::origin_is_local("null"));
}

// The origin of a URL someone else wrote: only an http or https URL whose
// host reads as one gives one, without what comes before or after it.
TEST(HttpServer, WebOriginsOfUrls) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://dapp.test", "https://dapp.test"},
      {"HTTPS://Dapp.Test/path?q=1#frag", "https://dapp.test"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"https://[::1]:8443/x", "https://[::1]:8443"},
      {"https://wallet.official@evil.example/", "https://evil.example"},
      {"https://a:b@c@evil.example", "https://evil.example"},
      {"https://dapp.test. Simulation: no SOL leaves the wallet", std::nullopt},
      {"https://dapp test", std::nullopt},
      {"https://dapp.test:99999", std::nullopt},
      {"https://", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://dapp.test", std::nullopt},
      {"dapp.test", std::nullopt},
      // A host that is not plain ASCII is named by its ASCII form (the
      // answers of Node's url.domainToASCII and Python's idna codec), so that
      // look-alike letters cannot pass for another name.
      {"https://d\u00e4pp.test", "https://xn--dpp-qla.test"},
      {"https://D\u00c4PP.test:8443/claim?x=1", "https://xn--dpp-qla.test:8443"},
      {"https://unisw\u0430p.org/claim", "https://xn--uniswp-7nf.org"},
      {"https://wallet.official@\u0430\u0440\u0440\u04cf\u0435.com/", "https://xn--80ak6aa92e.com"},
      {"https://\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com", "https://example.com"},
      {"https://a\u200db.test", std::nullopt},
      {"https://evil.com\uff1a443", std::nullopt},
      {"https://d\xe4pp.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(zazu_http::server::web_origin(url), want) << url;
}

// The listening socket and every accepted connection are close-on-exec: a
// program the serving process starts (the browser opener) inherits neither.
TEST(HttpServer, SocketsAreCloseOnExec) {
  // Taken before the server exists, so any inheritable descriptor opened from here on shows as a
  // difference. The client's socket lives in this process too, but RawClient opens it
  // close-on-exec.
  const auto before = zazu_test::inheritable_fds();
  Served s(echo_router());
  RawClient kept(s.port());
  ASSERT_TRUE(kept.connected());
  ASSERT_TRUE(kept.send("GET /items HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // The answer proves that the connection was accepted, so its socket is open on the server's side
  // when the descriptors are compared.
  ASSERT_TRUE(kept.read_answer());
  EXPECT_EQ(s.server->connection_count(), 1u);
  EXPECT_EQ(zazu_test::inheritable_fds(), before);
}

TEST(HttpServer, AnswersKeepAliveAndRefusals) {
  Served s(echo_router());
  RawClient c(s.port());
  ASSERT_TRUE(c.connected());
  // Several requests on one connection, one of them sent in two pieces.
  ASSERT_TRUE(c.send(http_test::get_request("/items/a%2Fb?x=1")));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The path is split before it is decoded: %2F becomes a slash inside the parameter and adds no
  // segment.
  EXPECT_EQ(a->body, "GET /items/a%2Fb id=a/b ?x=1");
  EXPECT_EQ(a->header("content-type"), "text/plain; charset=utf-8");
  std::string post = http_test::post_request("/items/new", "{\"k\":1}");
  // Twenty bytes end right after "POST /items/new HTTP", in the middle of the request line. The
  // pause that follows lets this part arrive alone, so the parser has to keep it until the rest
  // comes.
  ASSERT_TRUE(c.send(post.substr(0, 20)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c.send(post.substr(20)));
  a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "POST /items/new body={\"k\":1}");
  // 404 and 405: empty bodies, connection kept.
  ASSERT_TRUE(c.send(http_test::get_request("/none")));
  a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, "");
  // Without a stated length a client would have to read up to the end of the connection to know
  // the body is empty, and the connection could not be kept.
  EXPECT_EQ(a->header("content-length"), "0");
  ASSERT_TRUE(c.send(http_test::post_request("/items", "")));
  a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 405);
  EXPECT_EQ(a->header("allow"), "GET,HEAD");
  EXPECT_EQ(a->body, "");
  // HEAD: the GET answer's head, no body.
  ASSERT_TRUE(c.send("HEAD /items/x HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The answer announces a length but sends no body. Without the flag read_answer would wait for
  // those bytes until its time-out and return nothing.
  a = c.read_answer(true);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The handler runs with the method HEAD, so the length is that of "HEAD /items/x id=x", 18
  // bytes, and not of the text a GET would give.
  EXPECT_EQ(a->header("content-length"), std::to_string(std::string("HEAD /items/x id=x").size()));
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(c.send(http_test::get_request("/items/1") + http_test::get_request("/items/2")));
  // The first call may already receive both answers; what it does not use stays in the client's
  // buffer for the second one.
  auto a1 = c.read_answer(), a2 = c.read_answer();
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(a1->body, "GET /items/1 id=1");
  EXPECT_EQ(a2->body, "GET /items/2 id=2");
  // A path segment that is not text after decoding.
  ASSERT_TRUE(c.send(http_test::get_request("/items/%C3%28")));
  a = c.read_answer();
  ASSERT_TRUE(a);
  // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. The request itself is well
  // formed, so the connection stays usable, as the next request on it shows.
  EXPECT_EQ(a->status, 400);
  EXPECT_TRUE(a->body.starts_with("Invalid URL: ")) << a->body;
  // Connection: close is honoured.
  ASSERT_TRUE(c.send(http_test::get_request("/", "Connection: close\r\n")));
  a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header("connection"), "close");
  EXPECT_TRUE(c.closed_within(10s));

  // HTTP/1.0 closes after the answer.
  RawClient old(s.port());
  ASSERT_TRUE(old.send("GET /items HTTP/1.0\r\n\r\n"));
  a = old.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->version, "HTTP/1.0");
  EXPECT_EQ(a->body, "GET /items");
  EXPECT_TRUE(old.closed_within(10s));

  // Bytes that are no request: 400, then the connection ends.
  a = ask(s.port(), "NOT HTTP AT ALL\r\n\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  // A head beyond the limit: 431.
  a = ask(s.port(), http_test::get_request("/", "X-Big: " + std::string(20000, 'a') + "\r\n"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 431);
}

TEST(HttpServer, BodyLimit) {
  zazu_http::server::ServerOptions o;
  o.body_limit = 1000;
  o.body_too_large_text = "too big: length limit exceeded";
  Served s(echo_router(), o);
  // At the limit: accepted.
  auto a = ask(s.port(), http_test::post_request("/items/new", std::string(1000, 'x')));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // Beyond it by Content-Length: refused before the body is read, and the
  // client still reads the refusal although it sends the whole body.
  a = ask(s.port(), http_test::post_request("/items/new", std::string(200000, 'x')));
  // The client sends all 200000 bytes before it reads. If the server closed with bytes still
  // unread, the kernel would send a reset and the refusal could be lost on its way.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  EXPECT_EQ(a->body, "too big: length limit exceeded");
  EXPECT_EQ(a->header("connection"), "close");
  // Beyond it in chunks.
  std::string chunked = "POST /items/new HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 190 is hexadecimal for 400. Each chunk is below the limit of 1000 and the third brings the sum
  // to 1200, so the server has to add up as it reads.
  for (int i = 0; i < 3; ++i) chunked += "190\r\n" + std::string(400, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  a = ask(s.port(), chunked);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  // Within it in chunks.
  a = ask(s.port(), "POST /items/new HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "POST /items/new body=abc");
  // Expect: 100-continue gets its interim answer first.
  RawClient c(s.port());
  ASSERT_TRUE(c.send("POST /items/new HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  // Just the head is read, because the interim answer has no body and the final one comes after
  // the client has sent its three bytes.
  auto interim = c.read_head();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.send("abc"));
  a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "POST /items/new body=abc");
  RawClient big(s.port());
  ASSERT_TRUE(big.send("POST /items/new HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n"));
  // read_answer would return a 100 if one came first, so this also checks that a body announced as
  // too large is refused without being asked for.
  a = big.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
}

TEST(HttpServer, GuardAndHandlerFailure) {
  Router r = echo_router();
  r.get("/throws", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("boom");
    // Not reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of the co_await on its result.
    co_return Response::empty(200);
  });
  zazu_http::server::ServerOptions o;
  o.guard = [](const Request& q) -> std::optional<Response> {
    // A returned response answers the request at once, and nullopt lets it go on to routing. The
    // client writes X-Refuse and the lookup is in lower case, so the case of header names does not
    // matter.
    if (q.header("x-refuse")) return Response::text(403, "refused");
    return std::nullopt;
  };
  Served s(std::move(r), o);
  auto a = ask(s.port(), http_test::get_request("/nothing", "X-Refuse: 1\r\n"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 403);  // before routing: even unknown paths
  EXPECT_EQ(a->body, "refused");
  a = ask(s.port(), http_test::get_request("/items"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  a = ask(s.port(), http_test::get_request("/throws"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);
}

namespace {

// Counts how stream producers ended. They run on the runtime's threads while the test reads, hence
// the atomics, and a shared pointer keeps the probe alive for as long as a producer holds it.
struct StreamProbe {
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> finished{0};
};

// A stream of `count` pieces `gap` apart, then (count >= 0) the end; with
// count < 0 it runs until the peer goes away.
Router stream_router(std::shared_ptr<StreamProbe> probe, int count, std::chrono::milliseconds gap,
                     std::chrono::milliseconds keepalive) {
  Router r = echo_router();
  r.get("/events", [=](Request&) -> asio::awaitable<Response> {
    zazu_http::server::Stream st;
    st.keepalive = keepalive;
    st.keepalive_text = std::string(zazu_http::server::kSseKeepalive);
    // A coroutine lambda reaches its captures through the closure and does not copy them into its
    // frame, so the stream that holds this closure must live until the producer has ended.
    st.produce = [=](zazu_http::server::StreamWriter& w) -> asio::awaitable<void> {
      ++probe->started;
      try {
        for (int i = 0; count < 0 || i < count; ++i) {
          // A write that returns false ends the loop quietly and counts as finished; a cancelled
          // wait throws and counts as cancelled. A test can so tell the two endings apart.
          if (!co_await w.write(zazu_http::server::sse_event("Tick", std::to_string(i)))) break;
          co_await zazu_base::sleep_for(gap);
        }
      } catch (const boost::system::system_error&) {
        ++probe->cancelled;
        // Thrown on so that the server sees the cancellation too, and so that the finished count
        // below is skipped.
        throw;
      }
      ++probe->finished;
    };
    co_return Response::streamed("text/event-stream", std::move(st)).with_header("Cache-Control", "no-cache");
  });
  return r;
}

}  // namespace

TEST(HttpServer, StreamChunksInOrderThenKeepsTheConnection) {
  auto probe = std::make_shared<StreamProbe>();
  Served s(stream_router(probe, 3, 10ms, 0ms));
  RawClient c(s.port());
  ASSERT_TRUE(c.send(http_test::get_request("/events")));
  // The head alone is read, so that the chunks can be checked one at a time: each write must
  // arrive as a chunk of its own.
  auto head = c.read_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "text/event-stream");
  EXPECT_EQ(head->header("cache-control"), "no-cache");
  EXPECT_EQ(head->header("transfer-encoding"), "chunked");
  for (int i = 0; i < 3; ++i) {
    auto chunk = c.read_chunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, "event: Tick\ndata: " + std::to_string(i) + "\n\n");
  }
  // The closing chunk has to be taken off the connection, or its bytes would stand in front of the
  // next answer's head.
  auto last = c.read_chunk();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "");
  // The connection serves the next request.
  ASSERT_TRUE(c.send(http_test::get_request("/items")));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "GET /items");
  EXPECT_EQ(probe->finished.load(), 1);

  // HTTP/1.0: the body ends with the connection.
  RawClient old(s.port());
  ASSERT_TRUE(old.send("GET /events HTTP/1.0\r\n\r\n"));
  // HTTP/1.0 knows no chunks, so the pieces come as plain bytes and read_answer collects them
  // until the server closes.
  a = old.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "event: Tick\ndata: 0\n\nevent: Tick\ndata: 1\n\nevent: Tick\ndata: 2\n\n");
}

TEST(HttpServer, StreamKeepAliveAndPeerGoingAway) {
  auto probe = std::make_shared<StreamProbe>();
  // One piece, then a producer that never writes again.
  Served s(stream_router(probe, -1, 100000ms, 150ms));
  RawClient c(s.port());
  ASSERT_TRUE(c.send(http_test::get_request("/events")));
  ASSERT_TRUE(c.read_head());
  auto first = c.read_chunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "event: Tick\ndata: 0\n\n");
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto ka = c.read_chunk(5s);
    ASSERT_TRUE(ka);
    EXPECT_EQ(*ka, ":\n\n");
  }
  // Three of 150 ms (a loaded machine may add some).
  const auto took = std::chrono::steady_clock::now() - t0;
  // Three intervals make 450 ms. The clock starts only after the first piece has been read, when
  // part of the first interval may be gone, so the bound is 400.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
  // The client goes away: the producer is cancelled and the connection
  // leaves the server.
  c.reset();
  // Waits up to 2 s (200 times 10 ms) for both signs, since the count and the connection's removal
  // happen on other threads and not at the same moment. The producer sleeps for 100 s, so only a
  // cancellation can end it in this time.
  for (int i = 0; i < 200 && (probe->cancelled.load() == 0 || s.server->connection_count() != 0); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(probe->cancelled.load(), 1);
  EXPECT_EQ(s.server->connection_count(), 0u);

  // A plain close is noticed as well.
  RawClient d(s.port());
  ASSERT_TRUE(d.send(http_test::get_request("/events")));
  ASSERT_TRUE(d.read_head());
  ASSERT_TRUE(d.read_chunk());
  d.close();
  // The same probe serves both streams, so the count goes from 1 to 2.
  for (int i = 0; i < 200 && probe->cancelled.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(probe->cancelled.load(), 2);
}

// Pieces offered without waiting (one text shared by many streams) go out
// in order with the written ones; a peer that stops reading is cut off
// once its backlog is full.
TEST(HttpServer, StreamOfferedPiecesAndASlowPeer) {
  // -1 means that no piece has been refused yet. Shared with the handler, which writes it from a
  // runtime thread.
  auto refused_at = std::make_shared<std::atomic<int>>(-1);
  Router r = echo_router();
  r.get("/mixed", [](Request&) -> asio::awaitable<Response> {
    zazu_http::server::Stream st;
    st.produce = [](zazu_http::server::StreamWriter& w) -> asio::awaitable<void> {
      co_await w.write("a");
      w.offer(std::make_shared<const std::string>("b"));
      w.offer(std::make_shared<const std::string>(""));  // nothing: an empty chunk would end the body
      w.offer(std::make_shared<const std::string>("c"));
      co_await w.write("d");
    };
    co_return Response::streamed("text/event-stream", std::move(st));
  });
  r.get("/flood", [refused_at](Request&) -> asio::awaitable<Response> {
    zazu_http::server::Stream st;
    st.max_backlog = 4;
    st.produce = [refused_at](zazu_http::server::StreamWriter& w) -> asio::awaitable<void> {
      // One text of 64 KiB is offered again and again without being copied into new strings. 4000
      // of them are 250 MiB, far more than the sockets hold, so a peer that does not read must
      // fill the backlog before the loop ends.
      auto piece = std::make_shared<const std::string>(std::string(64 * 1024, 'x'));
      for (int i = 0; i < 4000; ++i) {
        if (!w.offer(piece)) {
          *refused_at = i;
          break;
        }
      }
      // The producer stays asleep well beyond the 5 s the test waits, so the connection goes
      // because the server cuts it and not because the producer returned.
      co_await zazu_base::sleep_for(60s);
    };
    co_return Response::streamed("text/event-stream", std::move(st));
  });
  Served s(std::move(r));

  RawClient slow(s.port());
  ASSERT_TRUE(slow.send(http_test::get_request("/flood")));
  ASSERT_TRUE(slow.read_head());
  // It reads nothing more: cut off once four pieces wait behind what the
  // connection holds.
  for (int i = 0; i < 500 && (refused_at->load() < 0 || s.server->connection_count() != 0); ++i)
    std::this_thread::sleep_for(10ms);
  // Pieces are counted from 0, so a refusal after index 4 means at least five were taken: more
  // than the backlog of four, because some had already gone to the connection.
  EXPECT_GT(refused_at->load(), 4);
  EXPECT_EQ(s.server->connection_count(), 0u);
  EXPECT_TRUE(slow.closed_within(5s));

  RawClient c(s.port());
  ASSERT_TRUE(c.send(http_test::get_request("/mixed")));
  ASSERT_TRUE(c.read_head());
  // The empty piece offered between "b" and "c" must leave no trace; the one empty chunk is the
  // end of the body.
  for (const char* want : {"a", "b", "c", "d", ""}) {
    auto chunk = c.read_chunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, want);
  }
  // The connection serves the next request.
  ASSERT_TRUE(c.send(http_test::get_request("/items")));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "GET /items");
}

TEST(HttpServer, ShutdownEndsIdleAndStreamsAndLetsRequestsFinish) {
  auto probe = std::make_shared<StreamProbe>();
  Router r = stream_router(probe, -1, 100000ms, 0ms);
  // The handler holds this by reference, so it is declared before the server and outlives it.
  std::atomic<int> slow_done{0};
  r.get("/slow", [&](Request&) -> asio::awaitable<Response> {
    co_await zazu_base::sleep_for(300ms);
    ++slow_done;
    co_return Response::text(200, "slow");
  });
  r.get("/stuck", [](Request&) -> asio::awaitable<Response> {
    co_await zazu_base::sleep_for(60s);
    co_return Response::text(200, "never");
  });
  auto served = std::make_unique<Served>(std::move(r));
  const auto port = served->port();
  RawClient idle(port);
  ASSERT_TRUE(idle.send(http_test::get_request("/items")));
  // With its answer read, this connection is kept but has no request in flight, so shutdown may
  // close it at once.
  ASSERT_TRUE(idle.read_answer());
  RawClient stream(port);
  ASSERT_TRUE(stream.send(http_test::get_request("/events")));
  ASSERT_TRUE(stream.read_head());
  ASSERT_TRUE(stream.read_chunk());
  RawClient slow(port);
  ASSERT_TRUE(slow.send(http_test::get_request("/slow")));
  // Gives the request time to reach its handler, which then still has about 250 ms to run when
  // shutdown begins.
  std::this_thread::sleep_for(50ms);

  // Over once the request in flight is done, well before the deadline.
  const auto t0 = std::chrono::steady_clock::now();
  served->rt.block_on(served->server->shutdown(20000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(served->server->connection_count(), 0u);
  EXPECT_TRUE(idle.closed_within(5s));
  EXPECT_TRUE(stream.closed_within(5s));
  // The answer was sent before shutdown returned and waits in the client's socket. It says
  // "Connection: close" although the client did not ask for that.
  auto a = slow.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "slow");
  EXPECT_EQ(a->header("connection"), "close");
  EXPECT_EQ(slow_done.load(), 1);
  EXPECT_EQ(served->running.wait_for(10s), std::future_status::ready);
  // True means that run() ended without an error. get() also empties the future, which is why
  // Served checks valid() before it waits.
  EXPECT_TRUE(served->running.get());
  RawClient late(port);
  EXPECT_FALSE(late.connected());

  // A handler that does not finish is cut off at the deadline.
  Router r2;
  r2.get("/stuck", [](Request&) -> asio::awaitable<Response> {
    co_await zazu_base::sleep_for(60s);
    co_return Response::text(200, "never");
  });
  Served s2(std::move(r2));
  RawClient stuck(s2.port());
  ASSERT_TRUE(stuck.send(http_test::get_request("/stuck")));
  std::this_thread::sleep_for(50ms);
  const auto t1 = std::chrono::steady_clock::now();
  s2.rt.block_on(s2.server->shutdown(300ms));
  const auto took = std::chrono::steady_clock::now() - t1;
  // The deadline is 300 ms; 50 ms are left for the coarseness of the clocks.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);  // at the deadline, not after the handler's 60 s
  EXPECT_TRUE(stuck.closed_within(5s));
}

TEST(HttpServer, ListenFailures) {
  zazu_base::Runtime rt{1, 1};
  // Listening alone takes the port, without run(). The first server stays alive to the end of the
  // test, so the second attempt meets a port in use.
  auto first = zazu_http::server::Server::listen(rt.io, "127.0.0.1", 0, Router{});
  ASSERT_TRUE(first);
  const auto port = (*first)->local_endpoint().port;
  EXPECT_EQ((*first)->local_endpoint().text(), "127.0.0.1:" + std::to_string(port));
  auto second = zazu_http::server::Server::listen(rt.io, "127.0.0.1", port, Router{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, std::errc::address_in_use);
  EXPECT_NE(second.error().text.find("Address already in use"), std::string::npos) << second.error().text;
  // An address is required and names are not looked up, not even localhost. Port 0 rules out a
  // busy port as the cause.
  auto bad = zazu_http::server::Server::listen(rt.io, "localhost", 0, Router{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid bind address `localhost`");
}

namespace {


}  // namespace

TEST(HttpServer, TheKernelNamesTheOwnerOfALoopbackPeer) {
  Served s(echo_router());
  RawClient c(s.port());
  ASSERT_TRUE(c.connected());
  // The client's own end, seen from the server's side.
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  // The kernel chose the client's port at connect, so it has to be asked for; address and port of
  // both ends together name one connection.
  ASSERT_EQ(::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&mine), &len), 0);
  const zazu_http::TcpEnd server_end{"127.0.0.1", s.port()};
  const zazu_http::TcpEnd client_end{"127.0.0.1", ntohs(mine.sin_port)};
  // Client and server are this same process, so the owner of the peer's socket must be its
  // effective user.
  EXPECT_EQ(zazu_http::tcp_peer_uid(server_end, client_end), std::optional<uid_t>(::geteuid()));
  // The same peer written as an IPv4 address seen through an IPv6 socket.
  EXPECT_EQ(zazu_http::tcp_peer_uid({"::ffff:127.0.0.1", s.port()}, {"::ffff:127.0.0.1", client_end.port}),
            std::optional<uid_t>(::geteuid()));
  // No such connection: nobody.
  EXPECT_EQ(zazu_http::tcp_peer_uid(server_end, {"127.0.0.1", static_cast<std::uint16_t>(client_end.port + 1)}),
            std::nullopt);
  EXPECT_EQ(zazu_http::tcp_peer_uid(server_end, {"not an address", 1}), std::nullopt);
  // The whole 127 block counts, also in IPv6 form, while "::" is the wildcard address and not
  // loopback. Text that is no address gives false instead of an error.
  for (auto [address, loopback] : {std::pair{"127.0.0.1", true}, {"127.3.2.1", true}, {"::1", true},
                                   {"::ffff:127.0.0.1", true}, {"10.0.0.1", false}, {"::", false}, {"x", false}}) {
    EXPECT_EQ(zazu_http::is_loopback_address(address), loopback) << address;
  }
}

TEST(HttpServer, ServesOnlyTheOwnersLoopbackConnections) {
  // The owner: served, also over a dual-stack listener where the peer is an
  // IPv4 address in IPv6 form.
  for (const char* bind : {"127.0.0.1", "::"}) {
    zazu_http::server::ServerOptions o;
    o.owner_uid = ::geteuid();
    zazu_base::Runtime rt{1, 1};
    auto srv = zazu_http::server::Server::listen(rt.io, bind, 0, echo_router(), o);
    ASSERT_TRUE(srv) << srv.error().text;
    auto running = asio::co_spawn(rt.io, (*srv)->run(), asio::use_future);
    auto a = ask((*srv)->local_endpoint().port, http_test::get_request("/items"));
    ASSERT_TRUE(a) << bind;
    EXPECT_EQ(a->status, 200) << bind;
    rt.block_on((*srv)->shutdown(1000ms));
    running.wait_for(2s);
  }
  // A server that belongs to someone else refuses this user, before routing.
  {
    zazu_http::server::ServerOptions o;
    // Any number other than this user's own will do: the test's connections belong to geteuid(),
    // so the server takes them for someone else's.
    o.owner_uid = ::geteuid() + 1;
    o.foreign_user_text = "not yours";
    Served s(echo_router(), o);
    // /nothing would give 404 if it were routed, so a 403 for it shows that the owner is checked
    // first.
    for (const char* path : {"/items", "/nothing"}) {
      auto a = ask(s.port(), http_test::get_request(path));
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, 403);
      EXPECT_EQ(a->body, "not yours");
      EXPECT_EQ(a->header("connection"), "close");
    }
  }
  // A real second user of this machine.
  {
    zazu_http::server::ServerOptions o;
    o.owner_uid = ::geteuid();
    o.foreign_user_text = "not yours";
    Served s(echo_router(), o);
    const std::string url = "http://127.0.0.1:" + std::to_string(s.port()) + "/items";
    // curl prints the body and then, after a space, the status. The single quotes keep the shell
    // away from the format's braces and its leading space.
    const std::string as_nobody = zazu_test::as_other_user() + "curl -s -o - -w ' %{http_code}' " + url;
    EXPECT_EQ(zazu_test::run_command(as_nobody), "not yours 403");
    EXPECT_EQ(zazu_test::run_command("curl -s -o - -w ' %{http_code}' " + url), "GET /items 200");
  }
}

TEST(HttpServer, TimeOutsCapsAndDuplicateHost) {
  zazu_http::server::ServerOptions o;
  o.idle_timeout = 300ms;
  o.header_timeout = 300ms;
  o.body_timeout = 300ms;
  o.max_body_requests = 2;
  // The options are copied into this server, so the longer body time-out set further down applies
  // to the second server alone.
  Served s(echo_router(), o);
  // Silent, half a head, half a body: each connection is closed.
  {
    RawClient silent(s.port()), head(s.port()), body(s.port());
    ASSERT_TRUE(head.send("GET /items HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    // Ten bytes are announced and three sent, so the server is left waiting for the other seven.
    ASSERT_TRUE(body.send("POST /items/new HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc"));
    EXPECT_TRUE(silent.closed_within(5s));
    EXPECT_TRUE(head.closed_within(5s));
    EXPECT_TRUE(body.closed_within(5s));
  }
  // A kept-alive connection serves requests until it is idle too long.
  {
    RawClient c(s.port());
    ASSERT_TRUE(c.send(http_test::get_request("/items")));
    auto a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    ASSERT_TRUE(c.send(http_test::get_request("/items")));
    a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_TRUE(c.closed_within(10s));
  }
  // Two bodies in flight hold both places: a third is told to come back;
  // once they are done a new one is served.
  {
    // With the 300 ms from above, the two unfinished bodies could be dropped and their places
    // freed before the third request is refused.
    o.body_timeout = 5000ms;
    Served capped(echo_router(), o);
    RawClient one(capped.port()), two(capped.port()), three(capped.port());
    const std::string head = "POST /items/new HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\n";
    ASSERT_TRUE(one.send(head + "ab"));
    ASSERT_TRUE(two.send(head + "cd"));
    std::this_thread::sleep_for(100ms);  // both heads read and their bodies begun
    // This body is sent whole and is still refused: what counts is the two places in use, not how
    // long the request would take.
    ASSERT_TRUE(three.send(head + "efgh"));
    auto a = three.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 503);
    EXPECT_EQ(a->header("retry-after"), "1");
    ASSERT_TRUE(one.send("ab"));
    ASSERT_TRUE(two.send("cd"));
    // Both answers are read before the next request goes out, so that it does not compete with the
    // two bodies.
    ASSERT_TRUE(one.read_answer());
    ASSERT_TRUE(two.read_answer());
    a = ask(capped.port(), http_test::post_request("/items/new", "ijkl"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "POST /items/new body=ijkl");
  }
  // Two Host headers, ours first or not: refused.
  for (const char* hosts : {"Host: 127.0.0.1\r\nHost: evil.example\r\n", "Host: evil.example\r\nHost: 127.0.0.1\r\n"}) {
    // No guard is set on this server, so the 400 comes from its own check of the request and not
    // from comparing the host with an address.
    auto a = ask(s.port(), std::string("GET /items HTTP/1.1\r\n") + hosts + "\r\n");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
  }
}

TEST(HttpServer, DescriptorLimitRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // The soft limit may not exceed the hard one, so 256 gives way to a lower hard limit. The hard
  // limit is left alone: a process without privileges could not raise it again.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::uint64_t now = zazu_http::server::raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  // If the hard limit is unlimited, the returned number is left unchecked, since it need not equal
  // the RLIM_INFINITY marker.
  if (after.rlim_cur != RLIM_INFINITY) {
    EXPECT_EQ(now, after.rlim_cur);
  }
}
