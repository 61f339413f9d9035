#pragma once
// A scripted stand-in for the daemon's client socket: it records every
// command line it receives and answers with the lines a script gives, so
// the web UI can be checked for exactly what it sends and for how it treats
// answers the real daemon never gives (no data, no error text, events
// before the answer). It also pushes event lines on every open connection.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../common/files.hpp"
#include "../common/line_client.hpp"

namespace web_test {

class FakeDaemon {
 public:
  // Lines to write for one command (without line feeds); empty: close the
  // connection without an answer.
  using Script = std::function<std::vector<std::string>(const nlohmann::json& command)>;

  explicit FakeDaemon(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    pid_file_ = std::make_unique<zazu_test::PidFileLock>(dir_ / "vevad.pid", std::to_string(::getpid()) + "\n");
    const std::filesystem::path path = dir_ / "zazu.sock";
    std::filesystem::remove(path);
    listen_fd_ = zazu_test::listen_unix(path, 64);
    if (listen_fd_ < 0) throw std::runtime_error("fake daemon cannot listen");
    script_ = [](const nlohmann::json& c) {
      return std::vector<std::string>{nlohmann::json{{"id", c["id"]}, {"status", "ok"}, {"data", nullptr}}.dump()};
    };
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    accepter_.join();
    close_all();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  void set_script(Script s) {
    std::lock_guard l(mutex_);
    script_ = std::move(s);
  }
  std::vector<nlohmann::json> commands() {
    std::lock_guard l(mutex_);
    return commands_;
  }
  std::size_t connections_seen() const { return accepted_.load(); }
  std::size_t open_connections() {
    std::lock_guard l(mutex_);
    return open_.size();
  }
  // Writes one line to every open connection.
  void push(const std::string& line) {
    std::lock_guard l(mutex_);
    for (int fd : open_) zazu_test::write_all(fd, line + "\n");
  }
  void close_all() {
    std::lock_guard l(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

  // The usual answer shapes.
  static std::string ok(const nlohmann::json& command, const nlohmann::json& data) {
    return nlohmann::json{{"id", command["id"]}, {"status", "ok"}, {"data", data}}.dump();
  }
  static std::string error(const nlohmann::json& command, const std::string& text) {
    return nlohmann::json{{"id", command["id"]}, {"status", "error"}, {"error", text}}.dump();
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard l(mutex_);
      open_.insert(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buf;
    char tmp[65536];
    bool done = false;
    while (!done) {
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        auto command = nlohmann::json::parse(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        std::vector<std::string> lines;
        {
          std::lock_guard l(mutex_);
          commands_.push_back(command);
          lines = script_(command);
        }
        if (lines.empty()) {
          done = true;
          break;
        }
        std::lock_guard l(mutex_);
        for (auto& line : lines) zazu_test::write_all(fd, line + "\n");
      }
    }
    std::lock_guard l(mutex_);
    open_.erase(fd);
    ::close(fd);
  }

  std::filesystem::path dir_;
  int listen_fd_ = -1;
  std::unique_ptr<zazu_test::PidFileLock> pid_file_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mutex_;
  Script script_;
  std::vector<nlohmann::json> commands_;
  std::set<int> open_;
  std::thread accepter_;
  std::vector<std::thread> workers_;
};

}  // namespace web_test
