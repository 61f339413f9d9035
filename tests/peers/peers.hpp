#pragma once
// C++ side of the test peers: runs the Node.js cross-check script and starts
// and stops the local Solana JSON-RPC server (litesvm). Header-only; tests
// include it as "peers.hpp" (tests/peers is on their include path).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "http/client.hpp"
#include "node_process.hpp"

extern char** environ;

namespace zazu_peers {

inline std::string peers_dir() { return std::string(ZAZU_SOURCE_DIR) + "/tests/peers"; }

// True when `npm ci` has run in tests/peers (scripts/setup.sh --tests).
inline bool installed() { return std::filesystem::exists(peers_dir() + "/node_modules/litesvm/package.json"); }

// Runs crosscheck.mjs (or another script of the same kind) with a JSON array
// of requests; returns the answers.
inline nlohmann::json crosscheck(const nlohmann::json& requests, const std::string& script = "crosscheck.mjs") {
  require_installed();
  char in_path[] = "/tmp/zazu-xcheck-XXXXXX";
  const int fd = mkstemp(in_path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  const std::string text = requests.dump();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write failed");
  close(fd);
  const std::string cmd = "node " + peers_dir() + "/" + script + " < " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  std::remove(in_path);
  if (rc != 0) throw std::runtime_error(script + " failed: " + out);
  return nlohmann::json::parse(out);
}

// Mainnet's genesis hash, for a runtime that stands in for mainnet.
inline constexpr const char* kMainnetGenesis = "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d";
// Devnet's, which a runtime started without one answers.
inline constexpr const char* kDevnetGenesis = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";

// The litesvm JSON-RPC server on 127.0.0.1 and a free port, for the life of
// the object. Its standard input is a pipe held here: when the test process
// ends for any reason, the server sees end of input and exits.
class RpcServer {
 public:
  // The genesis hash getGenesisHash answers: the network the runtime stands
  // in for (devnet's when none is given).
  explicit RpcServer(const std::string& genesis = {})
      : proc_("solana-rpc-server.mjs", genesis.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--genesis", genesis}) {
    port_ = std::stoi(proc_.listening().at(0));
    url_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // One JSON-RPC call; returns `result`, throws on an error answer.
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::array()) const {
    nlohmann::json req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    auto r = zazu_http::post_json(url_, req.dump());
    if (!r) throw std::runtime_error("RPC call failed: " + r.error().text);
    auto j = nlohmann::json::parse(r->body);
    if (j.contains("error")) throw std::runtime_error("RPC error: " + j["error"].dump());
    return j["result"];
  }

  // Makes the next `count` calls of `method` ("*" for any) fail in the given
  // way: http429, http502, http503, timeout (answers after delay_ms), close,
  // rpcError, simulationError, deepValue (a result whose value is nested
  // 300,000 arrays deep, as a hostile endpoint may answer).
  void inject(const std::string& method, const std::string& kind, int count = 1, int delay_ms = 0,
              nlohmann::json message = nullptr) const {
    nlohmann::json spec = {{"method", method}, {"kind", kind}, {"count", count}, {"delayMs", delay_ms}};
    if (!message.is_null()) spec["message"] = std::move(message);
    call("zazuTest_inject", {spec});
  }
  // The same once `skip` calls of `method` have been answered as usual.
  void inject_after(int skip, const std::string& method, const std::string& kind, int count = 1) const {
    call("zazuTest_inject", {{{"method", method}, {"kind", kind}, {"count", count}, {"skip", skip}}});
  }
  // Methods received (control calls excluded), with their arrival times in ms.
  nlohmann::json requests() const { return call("zazuTest_requests"); }
  std::uint64_t balance(const std::string& address) const { return call("getBalance", {address})["value"].get<std::uint64_t>(); }
  std::uint64_t airdrop(const std::string& address, std::uint64_t lamports) const {
    return call("zazuTest_airdrop", {address, lamports}).get<std::uint64_t>();
  }
  // Raw token amount held in a token account (0 when it does not exist).
  std::uint64_t token_amount(const std::string& account) const {
    auto v = call("getAccountInfo", {account, {{"encoding", "jsonParsed"}}})["value"];
    if (v.is_null()) return 0;
    return std::stoull(v["data"]["parsed"]["info"]["tokenAmount"]["amount"].get<std::string>());
  }
  bool account_exists(const std::string& address) const {
    return !call("getAccountInfo", {address, {{"encoding", "base64"}}})["value"].is_null();
  }

 private:
  NodeProcess proc_;
  int port_ = 0;
  std::string url_;
};

}  // namespace zazu_peers
