#pragma once
// The fixture of the WalletConnect end-to-end tests: a daemon of the test's
// own on a local TLS relay stand-in (trusted through SSL_CERT_FILE), the
// local Solana runtime, and the steps every such test takes (a wallet with
// 10 SOL, a pairing approved with it, the rows and events it reads); and a
// network path to the relay that can go silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_tls.hpp"
#include "base/encoding.hpp"
#include "solana/base58.hpp"
#include "daemon_harness.hpp"
#include "peers.hpp"
#include "sign_client.hpp"
#include "ws_relay.hpp"

namespace zazu_e2e {

using json = nlohmann::json;

inline constexpr const char* kDevnet = "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1";
inline constexpr std::uint64_t kSol = 1'000'000'000;

// The dapp, on the official sign client.
using Dapp = zazu_peers::SignClientDapp;

// One "Vm..." figure of /proc/<pid>/status, in bytes (0 when not found):
// "VmHWM" is the most memory the process has held at once so far.
inline std::uint64_t proc_status_bytes(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name + ":")) continue;
    std::istringstream rest(line.substr(name.size() + 1));
    std::uint64_t kb = 0;
    rest >> kb;
    return kb * 1024;
  }
  return 0;
}

// A nonce account of 1 SOL on `rpc`, at the address of 32 bytes `seed`,
// whose authority is `authority` (base58) and whose nonce is a value no
// endpoint takes for a blockhash (5000 lamports a signature); its address.
inline std::string put_nonce_account(zazu_peers::RpcServer& rpc, const std::string& authority, std::uint8_t seed) {
  const auto key = *zazu_solana::base58_decode(authority);
  std::vector<std::uint8_t> state(80, 0);
  state[0] = 1;
  state[4] = 1;
  std::copy(key.begin(), key.end(), state.begin() + 8);
  std::fill(state.begin() + 40, state.begin() + 72, 7);
  state[72] = 0x88;
  state[73] = 0x13;  // 5000 lamports a signature
  const std::string nonce = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, seed));
  rpc.call("zazuTest_setAccount",
           nlohmann::json::array({{{"address", nonce}, {"lamports", kSol}, {"data", zazu_base::base64_encode(state)}}}));
  return nonce;
}

// The network path between the daemon and the relay stand-in: a TCP
// forwarder on 127.0.0.1 (to the port given by `forward_to`) that can go
// silent as a black-holed path does. Silent, every connection stays open
// and nothing more is carried either way (what the daemon writes stays
// unread, until its socket buffers fill), and a connection made meanwhile
// is taken but carried nowhere (its TLS handshake is never answered).
// `restore` drops every connection that went silent (what it carried
// meanwhile never arrives) and carries the next ones again.
class RelayPath {
 public:
  RelayPath() {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~RelayPath() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  RelayPath(const RelayPath&) = delete;

  // The relay's URL through this path ("localhost" matches the test
  // certificate).
  std::string url() const { return "wss://localhost:" + std::to_string(port_); }
  void forward_to(std::uint16_t port) { target_ = port; }
  // Goes silent; with `drop_open`, the connections open until now are
  // dropped first (both ends closed), so that the daemon makes another,
  // which is taken and never answered. Nothing is carried once this returns.
  void silence(bool drop_open = false) { ask(drop_open ? Ask::DropAndSilence : Ask::Silence); }
  // Carries connections again; those that went silent are dropped.
  void restore() { ask(Ask::Restore); }
  // Connections taken while silent, carried nowhere.
  int held() const { return held_; }

 private:
  enum class Ask { None, Silence, DropAndSilence, Restore };
  struct Link {
    int near = -1;  // the daemon's side
    int far = -1;   // the relay's side; -1 for one taken while silent
  };

  // Asks the serving thread and waits until it has done it.
  void ask(Ask a) {
    std::unique_lock l(m_);
    asked_ = a;
    done_.wait(l, [&] { return asked_ == Ask::None; });
  }
  static void close_link(const Link& k) {
    ::close(k.near);
    if (k.far >= 0) ::close(k.far);
  }
  static bool write_all(int fd, const char* p, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= w;
    }
    return true;
  }
  int connect_target() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  void carry_out(std::vector<Link>& links) {
    std::lock_guard l(m_);
    if (asked_ == Ask::None) return;
    if (asked_ == Ask::DropAndSilence) {
      for (const auto& k : links) close_link(k);
      links.clear();
    }
    if (asked_ == Ask::Restore) {
      for (const auto& k : links) close_link(k);
      links.clear();
      held_ = 0;
    }
    silent_ = asked_ != Ask::Restore;
    asked_ = Ask::None;
    done_.notify_all();
  }
  void serve() {
    std::vector<Link> links;
    while (!stop_) {
      carry_out(links);
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      if (!silent_)
        for (const auto& k : links) {
          fds.push_back({k.near, POLLIN, 0});
          fds.push_back({k.far, POLLIN, 0});
        }
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      carry_out(links);
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 && silent_) {
          links.push_back({fd, -1});
          ++held_;
        } else if (fd >= 0) {
          const int far = connect_target();
          if (far < 0) ::close(fd);
          else links.push_back({fd, far});
        }
      }
      if (silent_) continue;
      std::vector<int> ended;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const Link& k = links[(i - 1) / 2];
        const int from = fds[i].fd, to = from == k.near ? k.far : k.near;
        char buf[64 * 1024];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0 || !write_all(to, buf, n)) ended.push_back(k.near);
      }
      for (int near : ended) {
        auto at = std::ranges::find(links, near, &Link::near);
        if (at == links.end()) continue;
        close_link(*at);
        links.erase(at);
      }
    }
    for (const auto& k : links) close_link(k);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint16_t> target_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> held_{0};
  bool silent_ = false;  // the serving thread's own
  std::mutex m_;
  std::condition_variable done_;
  Ask asked_ = Ask::None;
  std::thread thread_;
};

struct WcTest : DaemonTest {
  std::unique_ptr<zazu_test::TestCa> ca;
  std::unique_ptr<zazu_peers::WsRelay> relay;
  std::unique_ptr<zazu_peers::RpcServer> rpc;

  // Further variables of the daemon's environment, for a fixture that
  // needs them.
  virtual std::vector<std::pair<std::string, std::string>> more_env() const { return {}; }

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    ca = std::make_unique<zazu_test::TestCa>();
    relay = std::make_unique<zazu_peers::WsRelay>(ca.get(), false, true);
    rpc = std::make_unique<zazu_peers::RpcServer>();
    env.extra = {{"SSL_CERT_FILE", ca->ca_file()},
                 {"ZAZU_WC_RELAY_URL", relay->url("localhost", "")},
                 {"ZAZU_WC_PROJECT_ID", "0123456789abcdef0123456789abcdef"},
                 {"SPDLOG_LEVEL", "trace"}};
    for (auto& v : more_env()) env.extra.push_back(std::move(v));
    start(true);
  }

  // The next event on the listening connection for which `pred` holds.
  json wait_event(const std::function<bool(const json&)>& pred) {
    for (;;) {
      auto line = events->read_line();
      if (!line) {
        const std::string log = daemon->log();
        std::string relay_log;
        for (const auto& e : relay->log()) relay_log += e.dump().substr(0, 400) + "\n";
        throw std::runtime_error("no such event (the event connection ended or timed out); the daemon's log ends:\n" +
                                 log.substr(log.size() > 20000 ? log.size() - 20000 : 0) + "\nthe relay's log:\n" +
                                 relay_log.substr(relay_log.size() > 30000 ? relay_log.size() - 30000 : 0));
      }
      auto e = json::parse(*line);
      if (e.contains("event") && pred(e)) return e;
    }
  }
  json wait_request(const std::string& action) {
    return wait_event([&](const json& e) { return e["event"] == "request_received" && e["data"]["action"] == action; })["data"];
  }
  json row(const std::string& id) {
    for (auto& r : ok("ListRequests"))
      if (r["id"] == id) return r;
    return nullptr;
  }
  // A wallet on the local runtime's devnet with 10 SOL, locked by a password.
  json wallet() {
    auto w = ok("WalletCreate", {{"name", "dapp wallet"}, {"password", "pw"}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "devnet"}, {"custom_rpc_url", rpc->url()}});
    rpc->airdrop(w["address"], 10 * kSol);
    return w;
  }
  // Pairs the dapp and approves its proposal with `w`; the session as the dapp sees it.
  json pair(const Dapp& dapp, const json& w, const json& connect = json::object()) {
    const std::string uri = dapp.call("/connect", connect)["uri"];
    EXPECT_EQ(ok("WcConnect", {{"uri", uri}}), json({{"status", "pairing initiated"}}));
    auto proposal = wait_request("wc_session_proposal");
    EXPECT_NE(proposal["description"].get<std::string>().find("\"Test Dapp\" (https://dapp.test)"), std::string::npos)
        << proposal.dump();
    EXPECT_EQ(row(proposal["request_id"])["status"], "Pending");
    EXPECT_EQ(ok("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}}),
              json({{"approved", true}, {"request_id", proposal["request_id"]}}));
    return dapp.call("/approval");
  }
  // Pairs the dapp with `w` as pair() does; the session's topic. A pairing
  // that fails ends the test.
  std::string paired_topic(const Dapp& dapp, const json& w) {
    const json session = pair(dapp, w);
    if (session.contains("error") || !session.contains("topic"))
      throw std::runtime_error("the dapp was not paired: " + session.dump());
    return session["topic"];
  }
  // The close codes of the daemon's relay connections that have ended.
  json daemon_relay_closes() {
    std::set<int> mine;
    json codes = json::array();
    for (auto& e : relay->log()) {
      if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos)
        mine.insert(e["conn"].get<int>());
      if (e["kind"] == "close" && mine.contains(e["conn"].get<int>())) codes.push_back(e["code"]);
    }
    return codes;
  }
  // Waits until `pred` holds, up to `limit`.
  static bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return pred();
  }
  // The relay identities (the "iss" of each relay token) the daemon connected with.
  std::vector<std::string> daemon_relay_identities() {
    std::vector<std::string> out;
    for (auto& e : relay->log()) {
      if (e["kind"] != "open") continue;
      const std::string url = e["url"];
      if (url.find("ua=wc-2/cpp") == std::string::npos) continue;
      const auto at = url.find("auth=");
      const std::string token = url.substr(at + 5, url.find('&', at) - at - 5);
      const auto d1 = token.find('.'), d2 = token.find('.', d1 + 1);
      std::string payload = token.substr(d1 + 1, d2 - d1 - 1);
      for (auto& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
      while (payload.size() % 4) payload.push_back('=');
      const auto bytes = zazu_base::base64_decode(payload);
      out.push_back(json::parse(std::string(bytes->begin(), bytes->end()))["iss"]);
    }
    return out;
  }
  // Every dapp request's row so far.
  std::size_t dapp_rows() {
    std::size_t n = 0;
    for (auto& r : ok("ListRequests"))
      if (r["action"].get<std::string>().starts_with("wc_")) ++n;
    return n;
  }
  std::string approve_with_password(const std::string& id) {
    auto first = cmd("WcApproveRequest", {{"request_id", id}});
    EXPECT_EQ(first["status"], "password_required") << first.dump();
    return ok("WcApproveRequest", {{"request_id", id}, {"password", "pw"}}).dump();
  }
};


}  // namespace zazu_e2e
