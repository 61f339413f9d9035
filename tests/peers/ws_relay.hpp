#pragma once
// C++ side of ws-relay.mjs (the WebSocket test server and relay stand-in),
// which serves its TLS certificate from the test certificate authority.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "../common/test_tls.hpp"
#include "http/client.hpp"
#include "node_process.hpp"
#include "peers.hpp"

namespace zazu_peers {

// The WebSocket test server: wss:// with the CA's server certificate when
// one is given, else ws://. With `service` it is the stand-in of the remote
// relay service (registration on the same port, the WebSocket at /v1/ws).
class WsRelay {
 public:
  // With `store`, messages nobody listens to yet are kept for the next
  // subscriber of their topic (as the WalletConnect relay does).
  explicit WsRelay(const zazu_test::TestCa* ca = nullptr, bool service = false, bool store = false)
      : proc_("ws-relay.mjs", args(ca, service, store)), tls_(ca != nullptr) {
    port_ = proc_.listening().at(0);
    control_ = "http://127.0.0.1:" + proc_.listening().at(1);
  }

  // The URL on `host` ("localhost" matches the test certificate).
  std::string url(const std::string& host = "localhost", const std::string& path = "/") const {
    return std::string(tls_ ? "wss://" : "ws://") + host + ":" + port_ + path;
  }
  const std::string& port() const { return port_; }
  // The relay service's base address (registration) on `host`.
  std::string base_url(const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + port_;
  }
  // The control port (plain HTTP, not a WebSocket endpoint).
  const std::string& control_port() const { return proc_.listening().at(1); }

  nlohmann::json log() const {
    zazu_http::Request get;
    get.url = control_ + "/log";
    auto r = zazu_http::perform(get, control_options());
    if (!r || r->status != 200) throw std::runtime_error("relay log failed: " + failure(r));
    return nlohmann::json::parse(r->body);
  }
  // The log entries of one kind ("open", "text", "close", "pong", ...).
  nlohmann::json entries(const std::string& kind) const {
    nlohmann::json out = nlohmann::json::array();
    for (auto& e : log())
      if (e["kind"] == kind) out.push_back(e);
    return out;
  }
  // Waits up to `limit` until `pred(log)` holds; returns the last log.
  nlohmann::json wait_log(const std::function<bool(const nlohmann::json&)>& pred,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto l = log();
      if (pred(l) || std::chrono::steady_clock::now() > end) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The text frames received, parsed.
  nlohmann::json frames() const {
    nlohmann::json out = nlohmann::json::array();
    for (auto& e : entries("text")) out.push_back(nlohmann::json::parse(e["data"].get<std::string>()));
    return out;
  }
  void clear() const { post("/clear", nlohmann::json::object()); }
  // Relay service: the next registration is answered with `status` and `body`.
  void next_registration(int status, nlohmann::json body, const std::string& content_type = "application/json") const {
    post("/register", {{"status", status}, {"body", std::move(body)}, {"contentType", content_type}});
  }
  // The next `count` upgrades are refused with 503.
  void refuse_upgrades(int count) const { post("/refuse", {{"count", count}}); }
  // Every upgrade is refused with 503 from now on (or none again).
  void refuse_every_upgrade(bool on = true) const { post("/refuse", {{"count", on ? 1'000'000 : 0}, {"set", true}}); }
  // The next `count` requests of `method` are answered by `action` (see ws-relay.mjs).
  void script(const std::string& method, const std::string& action, nlohmann::json extra = nlohmann::json::object(),
              int count = 1) const {
    extra["method"] = method;
    extra["action"] = action;
    extra["count"] = count;
    post("/script", extra);
  }
  void send(nlohmann::json spec) const { post("/send", spec); }
  void send_text(const std::string& text) const { send({{"text", text}}); }
  void close_all(int code = 1000, const std::string& reason = "") const {
    post("/close", {{"code", code}, {"reason", reason}});
  }
  void destroy_all() const { post("/destroy", nlohmann::json::object()); }
  // A close frame to one connection.
  void close_conn(int conn, int code = 1000) const { post("/close", {{"conn", conn}, {"code", code}}); }
  // Drops one connection without a close frame.
  void destroy(int conn) const { post("/destroy", {{"conn", conn}}); }
  // Deliveries wait for their acknowledgement: one not acknowledged when its
  // connection ends goes to the next subscriber of its topic.
  void track_acks(bool on = true) const { post("/acks", {{"on", on}}); }
  // Every `every`, drops each connection whose URL contains `ua`; zero stops.
  void drop_every(std::chrono::milliseconds every, const std::string& ua = "") const {
    post("/dropEvery", {{"ms", every.count()}, {"ua", ua}});
  }
  // Each subscription of a topic is handed everything other clients
  // published on it again, acknowledged or not.
  void redeliver_on_subscribe(bool on = true) const { post("/redeliverOnSubscribe", {{"on", on}}); }
  // A subscription is answered only after what waits for it has been handed
  // over (the messages kept for its topic).
  void backlog_first(bool on = true) const { post("/backlogFirst", {{"on", on}}); }
  // `count` messages of `bytes` random bytes (junk no key opens) published on
  // `topic` by a client that is not connected, meant for the connections
  // whose URL contains `ua`: delivered to those subscribed, else kept for
  // the next of them to subscribe.
  void publish_junk(const std::string& topic, int count, int bytes, const std::string& ua) const {
    post("/publish", {{"topic", topic}, {"count", count}, {"bytes", bytes}, {"ua", ua}});
  }
  // Delivers every message published on `topic` again to the subscribed
  // connections whose URL contains `ua` (not to its publisher); how many went.
  int redeliver(const std::string& topic, const std::string& ua = "") const {
    auto r = zazu_http::post_json(control_ + "/redeliver", nlohmann::json({{"topic", topic}, {"ua", ua}}).dump(),
                                  control_options());
    if (!r || r->status != 200) throw std::runtime_error("relay control failed: /redeliver: " + failure(r));
    return nlohmann::json::parse(r->body).value("delivered", 0);
  }

 private:
  static std::vector<std::string> args(const zazu_test::TestCa* ca, bool service, bool store) {
    std::vector<std::string> a;
    if (ca) a = {"--cert", ca->cert_file(), "--key", ca->key_file()};
    if (service) a.push_back("--service");
    if (store) a.push_back("--store");
    return a;
  }
  // The relay answers its control port on the event loop that hands over
  // deliveries: a backlog of large ones can keep it busy for a while on a
  // loaded machine, so a control call waits longer than a client's default.
  static zazu_http::Options control_options() {
    zazu_http::Options o;
    o.total_timeout = std::chrono::minutes(5);
    return o;
  }
  static std::string failure(const std::expected<zazu_http::Response, zazu_http::Error>& r) {
    return r ? "status " + std::to_string(r->status) : r.error().text;
  }
  void post(const std::string& path, const nlohmann::json& body) const {
    auto r = zazu_http::post_json(control_ + path, body.dump(), control_options());
    if (!r || r->status != 200) throw std::runtime_error("relay control failed: " + path + ": " + failure(r));
  }
  NodeProcess proc_;
  bool tls_;
  std::string port_;
  std::string control_;
};

}  // namespace zazu_peers
