#pragma once
// One JSON-RPC URL whose backend the test switches while the daemon uses it
// (rpc-switch.mjs): an endpoint that starts serving another network.
// Header-only; tests include it as "rpc_switch.hpp".
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "http/client.hpp"
#include "node_process.hpp"

namespace zazu_peers {

class RpcSwitch {
 public:
  // Points at `backend` (a runtime's URL) until told otherwise.
  explicit RpcSwitch(const std::string& backend) : proc_("rpc-switch.mjs", {backend}) {
    url_ = "http://127.0.0.1:" + proc_.listening().at(0);
  }
  RpcSwitch(const RpcSwitch&) = delete;
  RpcSwitch& operator=(const RpcSwitch&) = delete;

  const std::string& url() const { return url_; }

  // From the next request on, every request goes to `backend`.
  void point_at(const std::string& backend) const {
    auto r = zazu_http::post_json(url_ + "/zazuTest/target", nlohmann::json{{"url", backend}}.dump());
    if (!r) throw std::runtime_error("switching the endpoint's backend failed: " + r.error().text);
  }

 private:
  NodeProcess proc_;
  std::string url_;
};

}  // namespace zazu_peers
