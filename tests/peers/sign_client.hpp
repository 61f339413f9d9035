#pragma once
// C++ side of wc-dapp.mjs: a dapp on the official WalletConnect sign client,
// driven over its control port (JSON bodies; see the script for the routes).
// It reaches the relay stand-in over TLS, trusting the test authority
// through NODE_EXTRA_CA_CERTS.
#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "../common/test_tls.hpp"
#include "http/client.hpp"
#include "node_process.hpp"

namespace zazu_peers {

class SignClientDapp {
 public:
  SignClientDapp(const zazu_test::TestCa& ca, const std::string& relay_url)
      : env_(ca.ca_file()), proc_("wc-dapp.mjs", {relay_url}) {
    control_ = "http://127.0.0.1:" + proc_.listening().at(0);
  }
  // `limit`: how long the control call may take (its answer may wait for
  // the wallet).
  nlohmann::json call(const std::string& route, const nlohmann::json& body = nlohmann::json::object(),
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    zazu_http::Options o;
    o.total_timeout = limit;
    auto r = zazu_http::post_json(control_ + route, body.dump(), o);
    if (!r) throw std::runtime_error("dapp control failed: " + r.error().text);
    if (r->status != 200) throw std::runtime_error("dapp " + route + ": " + r->body);
    return nlohmann::json::parse(r->body);
  }
  // A request answered by the wallet later: the call runs on its own thread.
  // Its answer is {result} or {error: {code, message}}.
  std::future<nlohmann::json> request(const std::string& method, nlohmann::json params, int timeout_ms = 30000) const {
    return std::async(std::launch::async, [this, method, params = std::move(params), timeout_ms] {
      return call("/request", {{"method", method}, {"params", params}, {"timeoutMs", timeout_ms}},
                  std::chrono::milliseconds(timeout_ms) + std::chrono::seconds(10));
    });
  }

 private:
  struct Env {
    explicit Env(const std::string& ca) { ::setenv("NODE_EXTRA_CA_CERTS", ca.c_str(), 1); }
    ~Env() { ::unsetenv("NODE_EXTRA_CA_CERTS"); }
  } env_;
  NodeProcess proc_;
  std::string control_;
};

}  // namespace zazu_peers
