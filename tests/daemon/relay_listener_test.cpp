// The relay connection against the local relay service stand-in, with the
// back-off clock replaced so that nothing sleeps for seconds.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <thread>

#include "daemon/relay_listener.hpp"
#include "peers.hpp"
#include "ws_relay.hpp"
#include "service/relay_ops.hpp"

namespace asio = boost::asio;
using json = nlohmann::json;
using namespace std::chrono_literals;
using vevad::relay_listener::RelayControl;

namespace {

// Drives a `RelayControl` against a local relay and reads the relay's log to see what was sent,
// opened and closed. Forwarded requests go to a fake dispatch that ends here: an id starting with
// "slow" is answered after 400 ms, others at once, so tests can tell finishing order from arrival
// order. `Fixture` runs the connection on one thread of its own while the test thread polls or
// waits on the log. The strings are taken by value because the coroutine outlives the call that
// creates it.
asio::awaitable<zazu_proto::McpResponse> reply_after(std::string id, std::string text) {
  asio::steady_timer t(co_await asio::this_coro::executor, id.starts_with("slow") ? 400ms : 0ms);
  co_await t.async_wait(asio::use_awaitable);
  co_return zazu_proto::error_response(id, text);
}

// Answers every forwarded request with an error naming its id and its token.
asio::awaitable<zazu_proto::McpResponse> fake_relay_dispatch(zazu_proto::McpRequestEnvelope env) {
  // Not a coroutine itself: `env` is gone once this returns, so what the reply needs has to be
  // handed over as strings of its own.
  return reply_after(env.request.request_id().value_or("?"), env.slk ? "key " + *env.slk : "no key");
}

struct Fixture {
  zazu_peers::WsRelay relay;
  asio::io_context io{1};
  std::vector<std::thread> threads;
  std::mutex m;
  std::vector<long> backoffs;
  std::unique_ptr<RelayControl> control;

  // The 30 s default keeps keep-alive pings out of tests that are not about them.
  explicit Fixture(std::chrono::milliseconds ping = 30s, const zazu_test::TestCa* ca = nullptr)
      : relay(ca, true) {
    vevad::relay_listener::Options o;
    o.ping_interval = ping;
    o.sleep = [this](std::chrono::seconds d) -> asio::awaitable<void> {
      {
        // The lock ends with this block, before the wait below: a mutex held across a `co_await`
        // would stay locked while the coroutine is suspended and block `seen_backoffs`.
        std::lock_guard l(m);
        backoffs.push_back(static_cast<long>(d.count()));
      }
      // Whatever back-off was asked for, the real wait is 5 ms; the asked seconds survive only in
      // `backoffs`.
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
    };
    control = std::make_unique<RelayControl>(io.get_executor(), fake_relay_dispatch, std::move(o));
    threads.emplace_back([this] {
      // Without the guard `run()` would return at once if the thread got there before `start` had
      // queued any work.
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
  ~Fixture() {
    // The order matters: the control goes while the thread still runs `io`, the pause lets work
    // left by that finish, and only then is `io` stopped. The threads must be joined before their
    // vector is destroyed, or the program terminates.
    control.reset();
    std::this_thread::sleep_for(50ms);
    io.stop();
    for (auto& t : threads) t.join();
  }
  // Registers with the stand-in and returns the WebSocket URL for the secret.
  std::string registered_url() {
    auto reg = zazu_service::relay_ops::register_at(relay.base_url());
    // An ASSERT cannot be used in a function that returns a value, so a failed registration is
    // reported here and yields an empty URL.
    EXPECT_TRUE(reg) << (reg ? "" : reg.error());
    return reg ? reg->ws_url : std::string();
  }
  bool wait_connected(bool want = true) {
    // Looks up to 500 times, 10 ms apart, so about 5 s before it gives up; with `want` false it
    // waits for the connection to end.
    for (int i = 0; i < 500; ++i) {
      if (control->connected() == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<long> seen_backoffs() {
    // The io thread appends to the list meanwhile, so a copy is made under the lock.
    std::lock_guard l(m);
    return backoffs;
  }
  // The frames the daemon sent besides its keep-alive pings, once `count` are there.
  std::vector<json> answers_waiting_for(std::size_t count) {
    // What the wait returns is dropped, so callers check the size of the result themselves.
    relay.wait_log([&](const json& l) {
      std::size_t n = 0;
      for (auto& e : l) n += e["kind"] == "text" && e["data"] != R"({"type":"ping"})";
      return n >= count;
    });
    std::vector<json> out;
    for (auto& fr : relay.frames())
      if (fr["type"] != "ping") out.push_back(fr);
    return out;
  }
};

// Two ids travel in one frame: `frame_id` tags the relay's response, while `request_id` inside the
// envelope is the one the dispatch sees and answers with.
json request_frame(const std::string& frame_id, const std::string& request_id, std::optional<std::string> slk = {}) {
  json envelope = {{"request", {{"type", "wallet_list"}, {"request_id", request_id}}}};
  if (slk) envelope["slk"] = *slk;
  return {{"type", "request"}, {"request_id", frame_id}, {"envelope", envelope}};
}

}  // namespace

TEST(RelayRouting, KeyRequestsWaitForAHumanWhateverTheirToken) {
  using vevad::relay_listener::route_envelope;
  using zazu_proto::McpRequest;
  const McpRequest list{McpRequest::WalletList{"r1"}};
  McpRequest::RequestSlk ask;
  ask.request_id = "r2";
  const McpRequest key{ask};
  struct Row {
    zazu_proto::McpRequestEnvelope in;
    std::optional<std::string> token;
  } rows[] = {
      {{"tok", list}, "tok"},
      {{"", list}, std::nullopt},
      {{std::nullopt, list}, std::nullopt},
      {{"tok", key}, std::nullopt},
  };
  for (const auto& r : rows) {
    // An empty token counts as none, and a key request loses its token "tok"; the request itself
    // must come through unchanged in each row.
    auto routed = route_envelope(r.in);
    EXPECT_EQ(routed.slk, r.token) << r.in.request.tag();
    EXPECT_EQ(routed.request, r.in.request);
  }
}

TEST(RelayListener, RequestsAreAnsweredAndPingsKeepTheConnection) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  Fixture f(300ms);
  const auto url = f.registered_url();
  f.control->start(url);
  ASSERT_TRUE(f.wait_connected());
  // The server sees only the path and query of the URL, so the scheme and host are cut off before
  // comparing.
  EXPECT_EQ(f.relay.entries("open").at(0)["url"], url.substr(url.find("/v1/ws")));

  // A relay ping is answered with a pong; a bad frame gets no answer.
  f.relay.send_text(R"({"type":"ping"})");
  // A reply to this would take the second place in `non_ping`, where the quick answer is expected.
  f.relay.send_text("not json");
  // Answers come in the order they finish, tagged with the frame's id.
  f.relay.send_text(request_frame("frame-slow", "slow-1").dump());
  f.relay.send_text(request_frame("frame-quick", "q-1", std::string("slk_x")).dump());
  auto non_ping = f.answers_waiting_for(3);
  ASSERT_EQ(non_ping.size(), 3u);
  EXPECT_EQ(non_ping[0], json({{"type", "pong"}}));
  EXPECT_EQ(non_ping[1], json({{"type", "response"},
                               {"request_id", "frame-quick"},
                               {"response", {{"type", "error"}, {"request_id", "q-1"}, {"message", "key slk_x"}}}}));
  EXPECT_EQ(non_ping[2]["request_id"], "frame-slow");
  // Keep-alive pings from the daemon, the first only after the interval.
  auto l = f.relay.wait_log([](const json& log) {
    int pings = 0;
    for (auto& e : log) pings += e["kind"] == "text" && e["data"] == R"({"type":"ping"})";
    return pings >= 2;
  });
  std::vector<long> ping_times;
  long opened = -1;
  for (auto& e : l) {
    if (e["kind"] == "open") opened = e["t"];
    if (e["kind"] == "text" && e["data"] == R"({"type":"ping"})") ping_times.push_back(e["t"]);
  }
  ASSERT_GE(ping_times.size(), 2u);
  // The interval is 300 ms; the 50 ms below it are slack for the times the log took.
  EXPECT_GE(ping_times[0] - opened, 250);
  EXPECT_TRUE(f.relay.entries("ping").empty());  // keep-alive is the relay message, not the protocol ping
}

TEST(RelayListener, FailuresBackOffAndALostConnectionIsMadeAgain) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  Fixture f;
  const auto url = f.registered_url();
  f.relay.refuse_upgrades(9);
  f.control->start(url);
  ASSERT_TRUE(f.wait_connected());
  // The wait doubles from 1 s and is capped at 60, so 64 becomes 60. Nine refusals give nine
  // waits, and the tenth attempt connects.
  EXPECT_EQ(f.seen_backoffs(), (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(f.relay.entries("refused").size(), 9u);

  const auto opens = [&](std::size_t n) {
    // `n` is captured by value because the returned predicate outlives this call.
    return [n](const json& l) {
      std::size_t k = 0;
      for (auto& e : l) k += e["kind"] == "open";
      return k >= n;
    };
  };
  // The server drops the connection: the next attempt follows after 1 s.
  f.relay.destroy_all();
  f.relay.wait_log(opens(2));
  ASSERT_EQ(f.relay.entries("open").size(), 2u);
  EXPECT_EQ(f.seen_backoffs().size(), 10u);
  // The connection made in between has reset the back-off; otherwise this would be another 60.
  EXPECT_EQ(f.seen_backoffs().back(), 1);
  // A close frame from the server: the same.
  f.relay.close_all();
  f.relay.wait_log(opens(3));
  ASSERT_EQ(f.relay.entries("open").size(), 3u);
  EXPECT_EQ(f.seen_backoffs().back(), 1);
  EXPECT_TRUE(f.wait_connected());
}

TEST(RelayListener, StopClosesTheConnectionAndStartReplacesIt) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  Fixture f(200ms);
  const auto first = f.registered_url();
  const auto second = f.registered_url();
  f.control->start(first);
  ASSERT_TRUE(f.wait_connected());
  // Started again without a `stop`: the log must then show two opens and one close, the old
  // connection's.
  f.control->start(second);
  f.relay.wait_log([](const json& l) {
    int opens = 0, closes = 0;
    for (auto& e : l) opens += e["kind"] == "open", closes += e["kind"] == "close";
    return opens == 2 && closes == 1;
  });
  auto opens = f.relay.entries("open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[1]["url"], second.substr(second.find("/v1/ws")));
  ASSERT_TRUE(f.wait_connected());

  f.control->stop();
  ASSERT_TRUE(f.wait_connected(false));
  f.relay.wait_log([](const json& l) {
    int closes = 0;
    for (auto& e : l) closes += e["kind"] == "close";
    return closes == 2;
  });
  // Counted only after the second close is in the log, so that pings sent before it are already
  // included.
  const auto texts = f.relay.entries("text").size();
  // Three ping intervals of 200 ms; a reconnect would show as well, since a back-off lasts only 5
  // ms here.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(f.relay.entries("text").size(), texts);  // no more pings
  EXPECT_EQ(f.relay.entries("open").size(), 2u);     // and no new connection
}

TEST(RelayListener, OverTls) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_test::TestCa ca;
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
  {
    // The inner block ends the fixture, and joins its thread, before the environment variable is
    // removed; `ca` is declared outside it and outlives the relay that was given its address.
    Fixture f(30s, &ca);
    // The space, "/", "+" and "=" are characters that do not pass through a URL's query unchanged
    // unless they are encoded.
    const std::string secret = "tls s3cret/+=";
    f.relay.next_registration(200, {{"relay_code", "T"}, {"relay_secret", secret}});
    // An https base address becomes a wss:// connection with the secret percent-encoded.
    const auto url = zazu_service::relay_ops::default_ws_url(f.relay.base_url("localhost"), secret);
    ASSERT_TRUE(url.starts_with("wss://localhost:")) << url;
    f.control->start(url, secret);
    ASSERT_TRUE(f.wait_connected());
    f.relay.send_text(request_frame("f1", "r1").dump());
    auto answers = f.answers_waiting_for(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["request_id"], "f1");
    // The frame was built without a token, so the fake dispatch answers "no key".
    EXPECT_EQ(answers[0]["response"]["message"], "no key");
  }
  ::unsetenv("SSL_CERT_FILE");
}
