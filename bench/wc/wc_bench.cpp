// WalletConnect figures on this machine, measured in one run against native
// floors (a benchmark, never a test).
//
//   build/bench/wc/wc_bench [rounds]
//
// A daemon process with a wallet without password (unlocked once, as a front
// end does before its first approval), the local TLS relay stand-in
// (tests/peers/ws-relay.mjs) and a dapp in this program (its own relay
// connection, sealing and opening envelopes itself) with a settled session.
// Every round measures, one after the other:
//   relay    the relay stand-in's own hop: a message published by the dapp
//            reaches a second connection of this program subscribed to its
//            topic;
//   command  the daemon's own round trip for a plain client command
//            (WcStatus written → its answer read);
//   sync     4 KiB appended to a file beside the daemon's database and
//            synced to disk (fdatasync): what the daemon's durable record of
//            a decision costs at least, before the answer goes out;
//   request  a dapp's solana_signMessage published → request_received on a
//            Subscribe connection of the daemon (one relay hop plus the
//            daemon: decryption, the requests row, the event out);
//   approval WcApproveRequest written to the client socket → the signed
//            answer at the dapp (the daemon: signing, the actor, encryption,
//            plus one relay hop).
// Each figure is the median and 99th percentile of `rounds` rounds. The two
// dapp figures are given as ratios to the relay hop and as their excess over
// it (the daemon's own share, which the goal of 5 ms is about).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "../../tests/e2e/daemon_harness.hpp"
#include "../../tests/peers/wc_dapp.hpp"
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

using zazu_peers::open_envelope;
using zazu_peers::pop_within;
using zazu_peers::seal;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "wc_bench: %s\n", why.c_str());
  std::exit(1);
}

// The last lines of a log, for a failure.
std::string tail_of(const std::string& log) { return log.substr(log.size() > 4000 ? log.size() - 4000 : 0); }

struct Figures {
  double median = 0, p99 = 0;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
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
    if (sync_fd_ >= 0) ::close(sync_fd_);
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
      if (!line) fail("the event connection ended; the daemon's log ends:\n" + tail_of(daemon_->log()));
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
    // Even a wallet without password is unlocked before it signs (a front
    // end sends the empty password); an approval would otherwise be answered
    // "password_required" and nothing would reach the dapp.
    ok("UnlockWallet", {{"wallet_id", wallet_["id"]}, {"password", ""}});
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
                       {"requiredNamespaces", {{"solana", {{"chains", {chain_}}, {"methods", {"solana_signMessage"}}}}}},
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
    if (!rt_.block_on(echo_.subscribe(echo_topic_))) fail("subscribe failed");
    // The daemon's data directory exists now: the durable write goes beside its database.
    sync_fd_ = ::open((env_.data_home / "zazu" / "sync-floor").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (sync_fd_ < 0) fail("cannot open the file of the durable write");
  }

  struct Rounds {
    std::vector<double> relay, command, sync, arrive, answer;
  };

  // `rounds` rounds, each measuring the three floors and the two dapp figures.
  Rounds run(int rounds) {
    Rounds out;
    const std::string sign_me = "Sign in to the bench";
    const std::vector<std::uint8_t> message_bytes(sign_me.begin(), sign_me.end());
    const std::string message = zazu_solana::base58_encode(message_bytes);
    const auto wallet = *zazu_solana::Pubkey::parse(wallet_["address"].get<std::string>());
    for (int i = 0; i < rounds; ++i) {
      // The relay's own hop: publish → delivery on another connection.
      const std::string echo = seal(session_key_, {{"id", i}, {"jsonrpc", "2.0"}, {"method", "x"}, {"params", json::object()}});
      auto t = Clock::now();
      publish(dapp_, echo_topic_, echo);
      if (!rt_.block_on(pop_within(&echo_.messages(), std::chrono::seconds(10)))) fail("no echo");
      out.relay.push_back(ms_since(t));

      // The daemon's round trip for a plain command.
      t = Clock::now();
      ok("WcStatus");
      out.command.push_back(ms_since(t));

      // A small durable write beside the database.
      t = Clock::now();
      if (::write(sync_fd_, sync_block_.data(), sync_block_.size()) != static_cast<ssize_t>(sync_block_.size()) ||
          ::fdatasync(sync_fd_) != 0)
        fail("the durable write failed");
      out.sync.push_back(ms_since(t));

      // Dapp request → request_received; approval → answer at the dapp.
      const std::uint64_t id = 1000 + static_cast<std::uint64_t>(++requests_);
      const std::string text =
          seal(session_key_, {{"id", id},
                              {"jsonrpc", "2.0"},
                              {"method", "wc_sessionRequest"},
                              {"params",
                               {{"chainId", chain_},
                                {"request",
                                 {{"method", "solana_signMessage"},
                                  {"params", {{"message", message}, {"pubkey", wallet_["address"]}}}}}}}});
      t = Clock::now();
      publish(dapp_, session_, text);
      auto held = wait_request("wc_sign_message");
      out.arrive.push_back(ms_since(t));
      const std::string line =
          json{{"id", "a" + std::to_string(i)}, {"action", zazu_e2e::act("WcApproveRequest", {{"request_id", held["request_id"]}})}}
              .dump() +
          "\n";
      t = Clock::now();
      commands_->send_raw(line);
      auto delivered = rt_.block_on(pop_within(&dapp_.messages(), std::chrono::seconds(10)));
      if (!delivered) fail("no answer reached the dapp; the approval said: " + reply().dump());
      out.answer.push_back(ms_since(t));
      const json answer_msg = open_envelope(session_key_, delivered->message);
      if (answer_msg["id"] != id || !answer_msg.contains("result")) fail("unexpected answer: " + answer_msg.dump());
      auto sig = zazu_solana::Signature::parse(answer_msg["result"].value("signature", ""));
      if (!sig || !zazu_solana::ed25519_verify(wallet, message_bytes, *sig)) fail("the answer's signature does not verify: " + answer_msg.dump());
      if (auto r = reply(); r["status"] != "ok") fail("approval failed: " + r.dump());
    }
    return out;
  }

 private:
  zazu_wc::relay::RelayClient connect() {
    try {
      return zazu_peers::connect_dapp(rt_, relay_);
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }

  zazu_base::Runtime rt_{2};
  zazu_test::TestCa ca_;
  zazu_peers::WsRelay relay_{&ca_, false, true};
  zazu_test::TempDir tmp_;
  zazu_e2e::DaemonEnv env_{tmp_.path / "sock", tmp_.path / "data", tmp_.path};
  std::unique_ptr<zazu_e2e::DaemonProcess> daemon_;
  std::unique_ptr<zazu_e2e::LineClient> commands_, events_;
  zazu_wc::relay::RelayClient dapp_, echo_;
  json wallet_;
  SymKey session_key_{};
  std::string session_;
  const std::string chain_ = "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1";  // devnet: the bench wallet's network
  const std::string echo_topic_ = std::string(64, 'f');
  int n_ = 0, requests_ = 0;
  int sync_fd_ = -1;
  const std::string sync_block_ = std::string(4096, 'z');
};

}  // namespace

// The machine's load averages, as /proc/loadavg gives them.
std::string load() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  Bench b;
  b.settle();
  (void)b.run(10);  // not counted: connections and caches warm
  const std::string before = load();
  const auto r = b.run(rounds);
  const Figures relay = figures(r.relay), command = figures(r.command), sync = figures(r.sync),
                arrive = figures(r.arrive), answer = figures(r.answer);
  std::printf("rounds: %d   load average before: %s   after: %s\n", rounds, before.c_str(), load().c_str());
  auto row = [](const char* what, double median, double p99, const std::string& more = "") {
    std::printf("%-52s median %7.3f ms  p99 %7.3f ms%s\n", what, median, p99, more.c_str());
  };
  auto ratios = [&](const Figures& f) {
    char text[96];
    std::snprintf(text, sizeof text, "  to the relay hop %.2fx (p99 %.2fx)", f.median / relay.median, f.p99 / relay.p99);
    return std::string(text);
  };
  // The daemon's share: the median's excess over the relay hop's median (the
  // rounds' hops are not paired, so no percentile of it is given).
  auto excess = [&](const Figures& f) {
    const double share = f.median - relay.median;
    std::printf("%-52s median %7.3f ms  (goal under 5 ms: %s)\n", "       its excess over the relay hop", share,
                share < 5.0 ? "met" : "MISSED");
  };
  row("floor  relay stand-in hop (publish -> delivery)", relay.median, relay.p99);
  row("floor  plain command round trip (WcStatus)", command.median, command.p99);
  row("floor  4 KiB durable write (write + fdatasync)", sync.median, sync.p99);
  row("dapp   request -> request_received event", arrive.median, arrive.p99, ratios(arrive));
  excess(arrive);
  row("dapp   approval -> answer at the dapp", answer.median, answer.p99, ratios(answer));
  excess(answer);
  return 0;
}
