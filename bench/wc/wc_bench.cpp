// WalletConnect figures on this machine, measured in one run against a
// native floor (a benchmark, never a test).
//
//   build/bench/wc/wc_bench [rounds]
//
// A daemon process with a cleartext wallet, the local TLS relay stand-in
// (tests/peers/ws-relay.mjs) and a dapp in this program (its own relay
// connection, sealing and opening envelopes itself) with a settled session.
// Figures, each the median and 90th percentile of `rounds` rounds:
//   floor    the relay stand-in's own hop: a message published by the dapp
//            reaches a second connection of this program subscribed to its
//            topic;
//   request  a dapp's solana_signMessage published → request_received on a
//            Subscribe connection of the daemon (one relay hop plus the
//            daemon: decryption, the event, the requests row, the event out);
//   approval WcApproveRequest written to the client socket → the signed
//            answer at the dapp (the daemon: signing, the actor, encryption,
//            plus one relay hop).
// Each is given as a ratio to the floor and as its excess over the floor
// (the daemon's own share, which the goal of 5 ms is about).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../../tests/e2e/daemon_harness.hpp"
#include "../../tests/peers/ws_relay.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "solana/base58.hpp"
#include "wc/crypto.hpp"
#include "wc/relay.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using zazu_wc::crypto::SymKey;

asio::awaitable<std::optional<zazu_wc::relay::RelayMessage>> pop_within(zazu_wc::relay::MessageQueue* q,
                                                                       std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor, limit);
  auto r = co_await (q->pop() || t.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::get<0>(r);
}

std::string seal(const SymKey& key, const json& msg) {
  const std::string text = msg.dump();
  auto env = zazu_wc::crypto::encrypt_envelope(
      key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return zazu_base::base64_encode(*env);
}

json open_envelope(const SymKey& key, const std::string& b64) {
  auto bytes = zazu_base::base64_decode(b64);
  auto plain = zazu_wc::crypto::decrypt_envelope(key, *bytes);
  if (!plain) throw std::runtime_error(plain.error().text());
  return json::parse(std::string(plain->begin(), plain->end()));
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "wc_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Figures {
  double median = 0, p90 = 0;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)]};
}
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class Bench {
 public:
  Bench() {
    ::setenv("SSL_CERT_FILE", ca_.ca_file().c_str(), 1);
    env_.extra = {{"SSL_CERT_FILE", ca_.ca_file()},
                  {"ZAZU_WC_RELAY_URL", relay_.url("localhost", "")},
                  {"ZAZU_WC_PROJECT_ID", "0123456789abcdef0123456789abcdef"},
                  {"SPDLOG_LEVEL", "warn"}};
    daemon_ = std::make_unique<zazu_e2e::DaemonProcess>(env_);
    if (!daemon_->wait_ready()) fail("the daemon did not start: " + daemon_->log());
    commands_ = std::make_unique<zazu_e2e::LineClient>(daemon_->socket());
    events_ = std::make_unique<zazu_e2e::LineClient>(daemon_->socket());
    events_->command("sub", zazu_e2e::act("Subscribe", {{"events", json::array()}}));
    dapp_ = connect();
    echo_ = connect();
  }
  ~Bench() {
    daemon_->signal(SIGTERM);
    daemon_->wait_exit();
  }

  // The answer to a command sent on the command connection (every connection
  // also gets the daemon's events: those lines are passed over).
  json reply() {
    for (;;) {
      auto line = commands_->read_line();
      if (!line) fail("the command connection ended");
      auto r = json::parse(*line);
      if (r.contains("id")) return r;
    }
  }
  json ok(const std::string& type, json params = nullptr) {
    commands_->send_raw(json{{"id", "c" + std::to_string(++n_)}, {"action", zazu_e2e::act(type, std::move(params))}}.dump() + "\n");
    auto r = reply();
    if (r["status"] != "ok") fail(type + ": " + r.dump());
    return r["data"];
  }
  json wait_request(const std::string& action) {
    for (;;) {
      auto line = events_->read_line();
      if (!line) fail("the event connection ended");
      auto e = json::parse(*line);
      if (e.value("event", "") == "request_received" && e["data"]["action"] == action) return e["data"];
    }
  }
  json dapp_next(const SymKey& key) {
    auto m = rt_.block_on(pop_within(&dapp_.messages(), std::chrono::seconds(10)));
    if (!m) fail("no delivery for the dapp");
    return open_envelope(key, m->message);
  }
  void publish(zazu_wc::relay::RelayClient& c, const std::string& topic, const std::string& text) {
    if (!rt_.block_on(c.publish(topic, text, 300, 1))) fail("publish failed");
  }

  // A wallet and a settled session with it.
  void settle() {
    wallet_ = ok("WalletCreate", {{"name", "bench"}, {"password", ""}, {"network", "sol"}});
    SymKey pkey;
    zazu_base::random_fill(std::span<std::uint8_t>(pkey.data(), pkey.size()));
    const std::string pairing = zazu_wc::crypto::derive_topic(pkey);
    ok("WcConnect", {{"uri", "wc:" + pairing + "@2?relay-protocol=irn&symKey=" + zazu_base::hex_encode(pkey.span())}});
    if (!rt_.block_on(dapp_.subscribe(pairing))) fail("subscribe failed");
    auto kp = zazu_wc::crypto::generate_x25519_keypair();
    json proposal = {{"id", 1},
                     {"jsonrpc", "2.0"},
                     {"method", "wc_sessionPropose"},
                     {"params",
                      {{"id", 1},
                       {"proposer",
                        {{"publicKey", zazu_wc::crypto::pubkey_to_hex(kp.public_key)},
                         {"metadata", {{"name", "Bench Dapp"}, {"description", ""}, {"url", "https://b.test"}, {"icons", json::array()}}}}},
                       {"requiredNamespaces", {{"solana", {{"chains", {"solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp"}}, {"methods", {"solana_signMessage"}}}}}},
                       {"relays", {{{"protocol", "irn"}}}}}}};
    publish(dapp_, pairing, seal(pkey, proposal));
    auto held = wait_request("wc_session_proposal");
    ok("WcApproveProposal", {{"request_id", held["request_id"]}, {"wallet_id", wallet_["id"]}});
    const json approval = dapp_next(pkey);
    session_key_ = *zazu_wc::crypto::derive_session_key(
        kp.secret, *zazu_wc::crypto::pubkey_from_hex(approval["result"]["responderPublicKey"].get<std::string>()));
    session_ = zazu_wc::crypto::derive_topic(session_key_);
    if (!rt_.block_on(dapp_.subscribe(session_))) fail("subscribe failed");
    const json settlement = dapp_next(session_key_);
    publish(dapp_, session_, seal(session_key_, {{"id", settlement["id"]}, {"jsonrpc", "2.0"}, {"result", true}}));
    (void)dapp_next(session_key_);  // accountsChanged
    (void)dapp_next(session_key_);  // chainChanged
  }

  // The relay's own hop: publish → delivery on another connection.
  std::vector<double> floor(int rounds) {
    const std::string topic = std::string(64, 'f');
    if (!rt_.block_on(echo_.subscribe(topic))) fail("subscribe failed");
    std::vector<double> out;
    for (int i = 0; i < rounds; ++i) {
      const std::string text = seal(session_key_, {{"id", i}, {"jsonrpc", "2.0"}, {"method", "x"}, {"params", json::object()}});
      const auto t = Clock::now();
      publish(dapp_, topic, text);
      if (!rt_.block_on(pop_within(&echo_.messages(), std::chrono::seconds(10)))) fail("no echo");
      out.push_back(ms_since(t));
    }
    return out;
  }

  // Dapp request → request_received; approval → answer at the dapp.
  std::pair<std::vector<double>, std::vector<double>> requests(int rounds) {
    std::vector<double> arrive, answer;
    const std::string sign_me = "Sign in to the bench";
    const std::string message = zazu_solana::base58_encode(std::vector<std::uint8_t>(sign_me.begin(), sign_me.end()));
    for (int i = 0; i < rounds; ++i) {
      const std::uint64_t id = 1000 + static_cast<std::uint64_t>(i);
      const std::string text = seal(session_key_, {{"id", id},
                                                   {"jsonrpc", "2.0"},
                                                   {"method", "wc_sessionRequest"},
                                                   {"params",
                                                    {{"chainId", "solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp"},
                                                     {"request", {{"method", "solana_signMessage"}, {"params", {{"message", message}}}}}}}});
      auto t = Clock::now();
      publish(dapp_, session_, text);
      auto held = wait_request("wc_sign_message");
      arrive.push_back(ms_since(t));
      const std::string line =
          json{{"id", "a" + std::to_string(i)}, {"action", zazu_e2e::act("WcApproveRequest", {{"request_id", held["request_id"]}})}}
              .dump() +
          "\n";
      t = Clock::now();
      commands_->send_raw(line);
      const json answer_msg = dapp_next(session_key_);
      answer.push_back(ms_since(t));
      if (answer_msg["id"] != id || !answer_msg.contains("result")) fail("unexpected answer: " + answer_msg.dump());
      if (auto r = reply(); r["status"] != "ok") fail("approval failed: " + r.dump());
    }
    return {arrive, answer};
  }

 private:
  zazu_wc::relay::RelayClient connect() {
    const auto key = zazu_wc::crypto::generate_relay_signing_key();
    const std::string base = relay_.url("localhost", "");
    auto c = rt_.block_on([](std::string url) -> asio::awaitable<std::expected<zazu_wc::relay::RelayClient, zazu_wc::WcError>> {
      co_return co_await zazu_wc::relay::RelayClient::connect_to_url(std::move(url));
    }(zazu_wc::relay::build_relay_url(base, *zazu_wc::crypto::generate_relay_jwt(key, base), "p")));
    if (!c) fail(c.error().text());
    return std::move(*c);
  }

  zazu_base::Runtime rt_{2};
  zazu_peers::TestCa ca_;
  zazu_peers::WsRelay relay_{&ca_, false, true};
  zazu_test::TempDir tmp_;
  zazu_e2e::DaemonEnv env_{tmp_.path / "sock", tmp_.path / "data", tmp_.path};
  std::unique_ptr<zazu_e2e::DaemonProcess> daemon_;
  std::unique_ptr<zazu_e2e::LineClient> commands_, events_;
  zazu_wc::relay::RelayClient dapp_, echo_;
  json wallet_;
  SymKey session_key_{};
  std::string session_;
  int n_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  Bench b;
  b.settle();
  // A few rounds first, not counted: connections and caches warm.
  (void)b.floor(5);
  (void)b.requests(5);
  const Figures f = figures(b.floor(rounds));
  auto [arrive, answer] = b.requests(rounds);
  const Figures r = figures(arrive), a = figures(answer);
  std::printf("rounds: %d\n", rounds);
  std::printf("floor: relay stand-in hop (publish -> delivery)   median %.3f ms  p90 %.3f ms\n", f.median, f.p90);
  std::printf("dapp request -> request_received event            median %.3f ms  p90 %.3f ms  ratio %.2fx  daemon share %.3f ms\n",
              r.median, r.p90, r.median / f.median, r.median - f.median);
  std::printf("approval -> answer at the dapp                    median %.3f ms  p90 %.3f ms  ratio %.2fx  daemon share %.3f ms\n",
              a.median, a.p90, a.median / f.median, a.median - f.median);
  return 0;
}
