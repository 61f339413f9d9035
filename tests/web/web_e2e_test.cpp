// `zazu web` against a real daemon in temporary directories, with the local
// Solana runtime for the chain: start-up, the wallet routes end to end, the
// refusals as the binary gives them, a stopped daemon, and the event stream
// read by curl.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <regex>

#include "../common/other_user.hpp"
#include "peers.hpp"
#include "raw_client.hpp"
#include "web_harness.hpp"

using namespace std::chrono_literals;
using json = nlohmann::json;
using web_test::WebStack;

namespace {

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct WebE2E : ::testing::Test {
  WebStack s;
  void SetUp() override {
    auto fault = s.start();
    ASSERT_TRUE(fault.empty()) << fault;
  }
};

}  // namespace

TEST(WebStart, RefusesWithoutDaemonAndReportsATakenPort) {
  zazu_e2e::TempDir tmp;
  const auto dir = tmp.path / "nodaemon";
  const auto port = web_test::free_port();
  auto r = zazu_e2e::run_zazu({"web", "--bind", "127.0.0.1:" + std::to_string(port), "--socket-dir", dir.string()},
                              {{"HOME", tmp.path.string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Daemon not running. Start it with: zazu daemon --socket-dir " + dir.string() +
                       "\nThe web UI requires the daemon to be running.\n");
  EXPECT_FALSE(web_test::port_accepts(port));

  // A daemon runs, but the port is taken: the start line comes first.
  WebStack s;
  s.daemon = std::make_unique<zazu_e2e::DaemonProcess>(s.env);
  ASSERT_TRUE(s.daemon->wait_ready()) << s.daemon->log();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string bind = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  r = zazu_e2e::run_zazu({"web", "--bind", bind, "--socket-dir", s.env.socket_dir.string()},
                         {{"HOME", s.env.home.string()}});
  ::close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // "running at" is said only once the port is bound
  EXPECT_NE(r.err.find("Error: \"cannot bind " + bind + ": Address already in use\""), std::string::npos) << r.err;
}

TEST_F(WebE2E, StatusAndEmptyLists) {
  auto status = s.get("/api/status");
  EXPECT_EQ(status.status, 200);
  std::regex shape(R"(\{"data":\{"device_name":"[^"]+","pid":)" + std::to_string(s.daemon->pid()) +
                   R"(,"status":"running"\},"ok":true\})");
  EXPECT_TRUE(std::regex_match(status.body, shape)) << status.body;
  EXPECT_EQ(s.get("/api/wallets").body, R"({"data":[],"ok":true})");
  EXPECT_NE(s.web->out().find("ZAZU Web UI running at http://127.0.0.1:" + std::to_string(s.web->port()) + "\n"),
            std::string::npos);
}

TEST_F(WebE2E, WalletManagementRoutes) {
  // Create with only a name: no password, network "solana".
  auto created = s.ok(s.post("/api/wallets/create", {{"name", "plain"}}));
  EXPECT_EQ(created["network"], "Solana");
  EXPECT_EQ(created["name"], "plain");
  const std::string id = created["id"];
  EXPECT_EQ(s.error(s.post("/api/wallets/create", {{"name", "m"}, {"network", "mainnet"}})),
            "Daemon error: Unknown network: mainnet");
  // A name with NUL or another control character is refused, on creation
  // and on rename.
  EXPECT_EQ(s.error(s.post("/api/wallets/create", {{"name", std::string("a\0b", 3)}})),
            "Daemon error: Invalid wallet name: it must not contain control characters");
  EXPECT_EQ(s.error(s.post("/api/wallets/rename", json::array({id, "esc\x1b[2J"}))),
            "Daemon error: Invalid wallet name: it must not contain control characters");
  // Import from a phrase (also when a key is given), from neither.
  auto imported = s.ok(s.post("/api/wallets/import",
                              {{"name", "seeded"}, {"seed_phrase", kPhrase}, {"private_key", "ignored"}, {"password", "pw"}}));
  EXPECT_EQ(imported.size(), 3u);
  const std::string seeded = imported["id"];
  EXPECT_EQ(s.error(s.post("/api/wallets/import", {{"name", "x"}})),
            "Daemon error: Provide either seed_phrase or private_key");
  // List and details: every object's members in ascending order.
  auto list = s.get("/api/wallets");
  auto wallets = s.ok(list);
  ASSERT_EQ(wallets.size(), 2u);
  EXPECT_EQ(list.body, json({{"data", wallets}, {"ok", true}}).dump());
  auto details = s.ok(s.get("/api/wallets/" + id));
  EXPECT_EQ(details["id"], id);
  EXPECT_EQ(details["balance_sol"], "0.000000000");
  EXPECT_EQ(details["protection_level"], "Cleartext");
  EXPECT_EQ(s.error(s.get("/api/wallets/abcd")), "Daemon error: Wallet 'abcd' not found");
  EXPECT_EQ(s.error(s.get("/api/wallets/ab%20cd")), "Daemon error: Wallet 'ab cd' not found");
  // Settings, rename, export, unlock.
  EXPECT_EQ(s.ok(s.post("/api/wallets/settings", {{"wallet_id", id}, {"cluster", "devnet"}, {"auto_refresh_secs", 30}})),
            json({{"updated", true}}));
  details = s.ok(s.get("/api/wallets/" + id));
  EXPECT_EQ(details["custom_cluster"], "devnet");
  EXPECT_EQ(details["auto_refresh_secs"], 30);
  EXPECT_EQ(s.ok(s.post("/api/wallets/rename", json::array({id, "renamed"}))), json({{"renamed", true}}));
  EXPECT_EQ(s.ok(s.get("/api/wallets/" + id))["name"], "renamed");
  auto exported = s.ok(s.post("/api/wallets/export", {{"wallet_id", seeded}, {"password", "pw"}}));
  EXPECT_EQ(exported["seed_phrase"], kPhrase);
  EXPECT_EQ(s.error(s.post("/api/wallets/export", {{"wallet_id", seeded}, {"password", "nope"}})),
            "Daemon error: Wrong password");
  EXPECT_EQ(s.error(s.post("/api/wallets/unlock", {{"wallet_id", seeded}, {"password", "nope"}})),
            "Daemon error: Wrong password");
  EXPECT_EQ(s.ok(s.post("/api/wallets/unlock", {{"wallet_id", seeded}, {"password", "pw"}})), json({{"unlocked", true}}));
  // References: full ids; an empty or ambiguous one is refused.
  EXPECT_EQ(s.error(s.post("/api/wallets/delete", {{"wallet_id", ""}})), "Daemon error: Wallet '' not found");
  auto third = s.ok(s.post("/api/wallets/create", {{"name", "third"}}));
  std::string common;
  for (std::size_t i = 0; i < id.size() && id[i] == third["id"].get<std::string>()[i]; ++i) common += id[i];
  auto ambiguous = s.post("/api/wallets/delete", {{"wallet_id", common}});
  EXPECT_FALSE(ambiguous.json["ok"].get<bool>()) << ambiguous.body;
  EXPECT_EQ(s.ok(s.get("/api/wallets")).size(), 3u);
  // Delete by full id.
  EXPECT_EQ(s.ok(s.post("/api/wallets/delete", {{"wallet_id", id}})), json({{"deleted", true}}));
  EXPECT_EQ(s.error(s.get("/api/wallets/" + id)), "Daemon error: Wallet '" + id + "' not found");
}

TEST_F(WebE2E, TransfersOnTheLocalRuntime) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::RpcServer rpc;
  auto from = s.ok(s.post("/api/wallets/create", {{"name", "from"}, {"password", "pw"}}));
  auto to = s.ok(s.post("/api/wallets/create", {{"name", "to"}}));
  const std::string id = from["id"];
  // Both wallets on the local runtime: nothing reaches beyond this machine.
  for (const json& w : {from, to}) s.ok(s.post("/api/wallets/settings", {{"wallet_id", w["id"]}, {"custom_rpc_url", rpc.url()}}));
  auto sig = s.ok(s.post("/api/wallets/airdrop", {{"wallet_id", id}}));
  EXPECT_FALSE(sig["signature"].get<std::string>().empty());
  EXPECT_EQ(rpc.balance(from["address"]), 1000000000ull);
  auto balance = s.ok(s.request("POST", "/api/wallets/" + id + "/refresh", "", {{"Content-Type", "application/json"}}));
  // A fresh read: not stale, with the time it was read.
  ASSERT_TRUE(balance.contains("as_of"));
  EXPECT_FALSE(balance["as_of"].get<std::string>().empty());
  balance.erase("as_of");
  EXPECT_EQ(balance, json({{"wallet_id", id}, {"name", "from"}, {"balance_lamports", 1000000000ull},
                           {"balance_sol", "1.000000000"}, {"stale", false}}));
  // Locked: the password-needed envelope with the whole id, even for a
  // prefix and for an amount that is no number.
  const json send = {{"wallet_id", id.substr(0, 8)}, {"recipient", to["address"]}, {"amount", "0.25"}};
  auto locked = s.post("/api/wallets/send", send);
  EXPECT_EQ(locked.body, R"({"ok":false,"password_required":true,"wallet_id":")" + id + "\"}");
  auto locked_nan = s.post("/api/wallets/send", {{"wallet_id", id}, {"recipient", to["address"]}, {"amount", "x"}});
  EXPECT_EQ(locked_nan.json["password_required"], true);
  auto swap = s.post("/api/wallets/swap", {{"wallet_id", id}, {"input_mint", "a"}, {"output_mint", "b"}, {"amount", "1"}});
  EXPECT_EQ(swap.json["password_required"], true);
  EXPECT_EQ(s.error(s.post("/api/wallets/send", {{"wallet_id", "nobody"}, {"recipient", to["address"]}, {"amount", "1"}})),
            "Daemon error: Wallet 'nobody' not found");
  // A recipient that is no address is refused first, in plain words.
  EXPECT_EQ(s.error(s.post("/api/wallets/send", {{"wallet_id", id}, {"recipient", "r"}, {"amount", "1"}})),
            "Daemon error: Invalid recipient: \"r\" is not a Solana address");
  // Unlock, then the same body goes through and moves the SOL.
  s.ok(s.post("/api/wallets/unlock", {{"wallet_id", id}, {"password", "pw"}}));
  auto sent = s.ok(s.post("/api/wallets/send", send));
  EXPECT_EQ(sent["amount"], "0.25");
  EXPECT_EQ(sent["recipient"], to["address"]);
  EXPECT_EQ(rpc.balance(to["address"]), 250000000ull);
  // Token holdings and a token send.
  auto mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", from["address"]}, {"amount", 5000000}}}));
  auto tokens = s.ok(s.get("/api/wallets/" + id + "/tokens"));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["mint"], mint);
  EXPECT_EQ(tokens[0]["amount"], 5000000);
  auto token_sent = s.ok(s.post("/api/wallets/send-token",
                                {{"wallet_id", id}, {"mint", mint}, {"recipient", to["address"]}, {"amount", "1.5"}}));
  EXPECT_EQ(token_sent["mint"], mint);
  EXPECT_EQ(s.ok(s.get("/api/wallets/" + std::string(to["id"]) + "/tokens"))[0]["amount"], 1500000);
  // History: at most 50 entries, the query changes nothing.
  auto history = s.ok(s.get("/api/wallets/" + id + "/transactions?limit=1"));
  EXPECT_TRUE(history.is_array());
  EXPECT_GE(history.size(), 2u);
  EXPECT_EQ(s.error(s.post("/api/wallets/send", {{"wallet_id", id}, {"recipient", to["address"]}, {"amount", "x"}})),
            "Daemon error: Invalid amount");
}

// With an endpoint that takes connections and never answers, sends from
// the browser fail within the bound of a read before a send, naming the
// endpoint; meanwhile, with more of them than the web UI keeps daemon
// connections, the browser's other calls (the daemon's status, the wallet
// list) are answered at once. (Judged by order: both before any send.)
TEST_F(WebE2E, SendsToASilentEndpointFailWithinTheirBoundWhileTheOtherCallsGoOn) {
  zazu_e2e::SilentEndpoint silent;
  auto w = s.ok(s.post("/api/wallets/create", {{"name", "stalled"}}));
  s.ok(s.post("/api/wallets/settings", {{"wallet_id", w["id"]}, {"custom_rpc_url", silent.url()}}));
  s.ok(s.post("/api/wallets/unlock", {{"wallet_id", w["id"]}, {"password", ""}}));
  const json send = {{"wallet_id", w["id"]}, {"recipient", "11111111111111111111111111111112"}, {"amount", "0.01"}};
  constexpr int kSends = 9;  // one more than the daemon connections the web UI keeps
  std::atomic<int> done{0};
  const int asked = silent.requests();
  // Each answered with the order it came in.
  std::vector<std::future<std::pair<int, web_test::WebStack::Reply>>> sends;
  for (int i = 0; i < kSends; ++i)
    sends.push_back(std::async(std::launch::async, [&] {
      auto r = s.post("/api/wallets/send", send);
      return std::make_pair(++done, std::move(r));
    }));
  // Every kept connection carries a send waiting on the endpoint.
  EXPECT_TRUE(silent.wait_requests(60s, asked + 8));
  const auto status = s.ok(s.get("/api/status"));
  const int status_at = ++done;
  EXPECT_EQ(status["status"], "running");
  const auto wallets = s.ok(s.get("/api/wallets"));
  const int wallets_at = ++done;
  EXPECT_EQ(wallets.size(), 1u);
  const std::string named = "no answer from " + silent.url() + " within 5 s";
  for (auto& f : sends) {
    const auto [at, r] = f.get();
    EXPECT_GT(at, wallets_at) << "a call waited for a send";
    EXPECT_GT(at, status_at);
    const std::string e = s.error(r);
    EXPECT_TRUE(e.starts_with("Daemon error: Send failed: ")) << e;
    EXPECT_NE(e.find(named), std::string::npos) << e;
  }
}

TEST_F(WebE2E, RefusalsOfTheBinary) {
  const std::string host = "127.0.0.1:" + std::to_string(s.web->port());
  auto raw = [&](const std::string& request) {
    http_test::RawClient c(s.web->port());
    EXPECT_TRUE(c.send(request));
    auto a = c.read_answer();
    if (!a) throw std::runtime_error("no answer");
    return *a;
  };
  // Router answers.
  auto a = s.get("/api/nothing");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(s.get("/api/wallets/send").status, 405);
  EXPECT_EQ(s.post("/api/wallets", json::object()).status, 405);
  // Content type, size, syntax, shape.
  a = s.request("POST", "/api/wallets/create", R"({"name":"x"})", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(a.status, 415);
  EXPECT_EQ(a.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(s.request("POST", "/api/relay/enable").status, 415);
  a = s.post("/api/wallets/create", std::string(3 * 1024 * 1024, 'x'));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, "Failed to buffer the request body: length limit exceeded");
  a = s.request("POST", "/api/wallets/create", "{\"name\":", {{"Content-Type", "application/json"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Failed to parse the request body as JSON: name: EOF while parsing a value at line 1 column 8");
  a = s.post("/api/wallets/create", {{"name", 1}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body,
            "Failed to deserialize the JSON body into the target type: name: invalid type: integer `1`, expected a "
            "string at line 1 column 9");
  // Another site: its Host or its Origin.
  auto refused = raw("GET /api/wallets HTTP/1.1\r\nHost: attacker.example:" + std::to_string(s.web->port()) + "\r\n\r\n");
  EXPECT_EQ(refused.status, 403);
  const std::string body = R"({"name":"from elsewhere"})";
  refused = raw("POST /api/wallets/create HTTP/1.1\r\nHost: " + host +
                "\r\nOrigin: http://attacker.example\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(s.ok(s.get("/api/wallets")).size(), 0u);  // nothing was created
}

TEST_F(WebE2E, DaemonStoppedAnswersTheConnectionError) {
  s.daemon->signal(SIGKILL);
  s.daemon->wait_exit();
  for (const char* path : {"/api/wallets", "/api/status"}) {
    auto r = s.get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(s.error(r).starts_with("Failed to connect to daemon: Connection failed: ")) << r.body;
  }
  auto r = s.post("/api/wallets/send", {{"wallet_id", "w"}, {"recipient", "r"}, {"amount", "1"}});
  EXPECT_TRUE(s.error(r).starts_with("Failed to connect to daemon: Connection failed: ")) << r.body;
  // The event stream: one "error" event, then the end.
  http_test::RawClient c(s.web->port());
  ASSERT_TRUE(c.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.web->port()) + "\r\n\r\n"));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header("content-type"), "text/event-stream");
  EXPECT_TRUE(a->body.starts_with("event: error\ndata: Connection failed: Connection failed: ")) << a->body;
  // The web UI itself keeps running.
  EXPECT_FALSE(s.web->exited());
}

TEST_F(WebE2E, EventStreamKeepAliveAndDaemonStopping) {
  // Keep-alive: a comment line and an empty line every 15 seconds.
  web_test::CurlStream curl(s.web->url("/api/events"));
  ASSERT_TRUE(curl.started());
  const auto t0 = std::chrono::steady_clock::now();
  auto l1 = curl.line();
  auto l2 = curl.line();
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(l1 && l2);
  EXPECT_EQ(*l1, ":");
  EXPECT_EQ(*l2, "");
  EXPECT_GE(waited, 14s);
  EXPECT_LT(waited, 20s);
  // The daemon stops: the stream ends, curl exits.
  s.daemon->signal(SIGTERM);
  EXPECT_EQ(s.daemon->wait_exit(), 0);
  std::vector<std::string> rest;
  while (auto l = curl.line()) rest.push_back(*l);
  for (const auto& l : rest) EXPECT_TRUE(l.empty() || l.starts_with("event: ") || l.starts_with("data: ") || l == ":");
  EXPECT_EQ(curl.wait(), 0);  // a properly ended answer
}

namespace {


}  // namespace

// Another user of this machine gets nothing from the web port: not the
// wallet list, not a new wallet.
TEST_F(WebE2E, AnotherLocalUserIsRefused) {
  ASSERT_EQ(s.ok(s.get("/api/wallets")).size(), 0u);
  const std::string nobody = zazu_test::as_other_user() + "curl -s -o - -w ' %{http_code}' ";
  EXPECT_EQ(zazu_test::run_command(nobody + s.web->url("/api/wallets")),
            "Request refused: this web UI serves only the user who started it 403");
  EXPECT_EQ(zazu_test::run_command(nobody + "-H 'Content-Type: application/json' -d '{\"name\":\"theirs\",\"password\":\"\"}' " +
                         s.web->url("/api/wallets/create")),
            "Request refused: this web UI serves only the user who started it 403");
  EXPECT_EQ(zazu_test::run_command(nobody + s.web->url("/")), "Request refused: this web UI serves only the user who started it 403");
  EXPECT_EQ(s.ok(s.get("/api/wallets")).size(), 0u);  // nothing was created
}

// Bound beyond loopback, the API and the event stream answer only a
// browser that opened the printed address with the run's key.
TEST(WebStart, BeyondLoopbackTheApiNeedsTheRunsKey) {
  WebStack s;
  s.daemon = std::make_unique<zazu_e2e::DaemonProcess>(s.env);
  ASSERT_TRUE(s.daemon->wait_ready()) << s.daemon->log();
  s.web = std::make_unique<web_test::WebProcess>(s.env, s.env.socket_dir, web_test::free_port(), "0.0.0.0");
  ASSERT_TRUE(s.web->wait_ready()) << s.web->err();
  const std::string port = std::to_string(s.web->port());
  std::smatch m;
  std::string out;
  for (int i = 0; i < 100 && !std::regex_search(out = s.web->out(), m, std::regex("Open: (http://\\S+)/\\?key=([0-9a-f]{64})\n")); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(m.size(), 3u) << out;
  EXPECT_EQ(m[1].str(), "http://127.0.0.1:" + port);
  const std::string key = m[2];
  EXPECT_NE(s.web->err().find("Warning: the web UI is reachable from the network."), std::string::npos) << s.web->err();

  auto raw = [&](const std::string& target, const std::string& extra = "") {
    http_test::RawClient c(s.web->port());
    EXPECT_TRUE(c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + extra + "\r\n"));
    auto a = c.read_answer();
    if (!a) throw std::runtime_error("no answer");
    return *a;
  };
  // Without the key: refused, also with a wrong one.
  for (const std::string& extra : {std::string(), std::string("Cookie: zazu_key=0000\r\n"), "Cookie: other=" + key + "\r\n"}) {
    for (const char* path : {"/api/wallets", "/api/status"}) {
      auto a = raw(path, extra);
      EXPECT_EQ(a.status, 401) << path << " " << extra;
      EXPECT_EQ(json::parse(a.body)["ok"], false) << a.body;
    }
  }
  EXPECT_EQ(raw("/?key=" + std::string(64, 'a')).status, 403);
  // The printed address: the key becomes a cookie the page's scripts
  // cannot read, and the browser goes on to the page without it.
  auto a = raw("/wallets?key=" + key);
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.header("location"), "/wallets");
  EXPECT_EQ(a.header("set-cookie"), "zazu_key=" + key + "; HttpOnly; SameSite=Strict; Path=/");
  const std::string cookie = "Cookie: theme=dark; zazu_key=" + key + "\r\n";
  a = raw("/api/wallets", cookie);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"data":[],"ok":true})");
  // The event stream too.
  http_test::RawClient events(s.web->port());
  ASSERT_TRUE(events.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"));
  auto refused = events.read_answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  http_test::RawClient held(s.web->port());
  ASSERT_TRUE(held.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + cookie + "\r\n"));
  auto head = held.read_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "text/event-stream");
}

// Many open event streams share one daemon connection: the human's API
// calls keep working, streams beyond the web UI's cap are told to come back
// later, and an event still reaches every open stream.
TEST_F(WebE2E, ManyEventStreamsLeaveTheApiWorking) {
  const std::string head = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.web->port()) + "\r\n\r\n";
  std::vector<std::unique_ptr<http_test::RawClient>> streams;
  for (int i = 0; i < 300; ++i) {
    streams.push_back(std::make_unique<http_test::RawClient>(s.web->port()));
    ASSERT_TRUE(streams.back()->send(head));
  }
  std::vector<http_test::RawClient*> open;
  int refused = 0;
  for (auto& c : streams) {
    auto a = c->read_head(30s);
    ASSERT_TRUE(a);
    if (a->status == 200) {
      open.push_back(c.get());
    } else {
      EXPECT_EQ(a->status, 503);
      ++refused;
    }
  }
  EXPECT_EQ(open.size(), 128u);
  EXPECT_EQ(refused, 172);
  // The API answers while they are open.
  s.ok(s.post("/api/wallets/create", {{"name", "busy"}}));
  EXPECT_EQ(s.ok(s.get("/api/wallets")).size(), 1u);
  // An agent's request reaches every stream.
  zazu_e2e::LineClient agent(s.env.socket_dir / "link.sock");
  ASSERT_TRUE(agent.connected());
  const std::string id = "9b7e6f1c-3d2a-4c5b-8e9f-0a1b2c3d4e5f";
  agent.send_raw(json{{"type", "wallet_list"}, {"request_id", id}}.dump() + "\n");
  for (auto* c : open) {
    auto chunk = c->read_until("event: RequestReceived\n", 30s);
    ASSERT_TRUE(chunk);
  }
  s.ok(s.post("/api/requests/deny", {{"request_id", id}}));
  // Closed streams free their places.
  streams.clear();
  for (int i = 0; i < 200; ++i) {
    http_test::RawClient probe(s.web->port());
    ASSERT_TRUE(probe.send(head));
    auto a = probe.read_head(30s);
    ASSERT_TRUE(a);
    if (a->status == 200) break;
    std::this_thread::sleep_for(20ms);
  }
}
