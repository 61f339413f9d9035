#pragma once
// C++ side of swap-services.mjs: the stand-ins of the aggregators, the token
// list and the price service, started per test against a running RpcServer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "http/client.hpp"
#include "peers.hpp"

namespace zazu_peers {

class SwapServices {
 public:
  explicit SwapServices(const std::string& rpc_url) {
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    const std::string script = peers_dir() + "/swap-services.mjs";
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>(rpc_url.c_str()), nullptr};
    const int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
    if (rc != 0) throw std::runtime_error("cannot start node");
    std::string line;
    char c;
    while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out_pipe[0]);
    if (!line.starts_with("LISTENING ")) throw std::runtime_error("swap services did not start: " + line);
    url_ = "http://127.0.0.1:" + line.substr(10);
  }
  SwapServices(const SwapServices&) = delete;
  SwapServices& operator=(const SwapServices&) = delete;
  ~SwapServices() {
    close(stdin_fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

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
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string url_;
};

}  // namespace zazu_peers
