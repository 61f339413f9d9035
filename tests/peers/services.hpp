#pragma once
// C++ side of swap-services.mjs: the stand-ins of the aggregators, the token
// list and the price service, started per test against a running RpcServer.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "http/client.hpp"
#include "peers.hpp"

namespace zazu_peers {

class SwapServices {
 public:
  explicit SwapServices(const std::string& rpc_url)
      : proc_("swap-services.mjs", {rpc_url}), url_("http://127.0.0.1:" + proc_.listening().at(0)) {}
  SwapServices(const SwapServices&) = delete;
  SwapServices& operator=(const SwapServices&) = delete;

  const std::string& url() const { return url_; }

  // Queues a scripted answer for `path`: a raw body with a status, a bare
  // status, a delay, or a variant of the swap transaction.
  void script(nlohmann::json spec) const {
    auto r = zazu_http::post_json(url_ + "/zazuTest/script", spec.dump());
    if (!r || r->status != 200) throw std::runtime_error("script failed");
  }
  void answer(const std::string& path, int status, const std::string& body, int count = 1) const {
    script({{"path", path}, {"status", status}, {"body", body}, {"count", count}});
  }
  nlohmann::json log() const {
    auto r = zazu_http::perform({.method = "GET", .url = url_ + "/zazuTest/log", .headers = {}, .body = {}});
    if (!r) throw std::runtime_error("log failed");
    return nlohmann::json::parse(r->body);
  }
  void clear() const { zazu_http::post_json(url_ + "/zazuTest/clear", "{}"); }
  // The key that hostile swap answers hand the wallet's assets to.
  std::string thief() const {
    auto r = zazu_http::perform({.method = "GET", .url = url_ + "/zazuTest/thief", .headers = {}, .body = {}});
    if (!r) throw std::runtime_error("thief failed");
    return nlohmann::json::parse(r->body)["address"].get<std::string>();
  }

 private:
  NodeProcess proc_;
  std::string url_;
};

}  // namespace zazu_peers
