#pragma once
// A `zazu daemon` process with its own temporary socket and data
// directories, a raw line client for its client socket, and a test fixture
// that starts one and sends it commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/key_params.hpp"
#include "../common/line_client.hpp"
#include "../common/temp_dir.hpp"
#include "run_zazu.hpp"

namespace zazu_e2e {

namespace fs = std::filesystem;

using zazu_test::TempDir;

// The environment a daemon of this test runs with.
struct DaemonEnv {
  fs::path socket_dir, data_home, home;
  std::vector<std::pair<std::string, std::string>> extra = {};  // further variables
  std::vector<std::string> unset = {};                          // variables left out, these above included
  // In order; a variable without a value is unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> vars() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> v = {{"ZAZU_SOCKET_DIR", socket_dir.string()},
                                                                          {"XDG_DATA_HOME", data_home.string()},
                                                                          {"HOME", home.string()},
                                                                          {"SPDLOG_LEVEL", std::string("info")},
                                                                          // No WalletConnect relay beyond this machine.
                                                                          {"ZAZU_WC_RELAY_URL", std::string("wss://127.0.0.1:9")}};
    for (const auto& [k, x] : extra) v.emplace_back(k, x);
    for (const auto& k : unset) v.emplace_back(k, std::nullopt);
    return v;
  }
};

// A `zazu` process of a test: `zazu <args>` with the environment `env`
// gives (the variables that would point it elsewhere unset first), standard
// input from /dev/null, standard output to `out` and standard error to `err`
// (one file when they are the same). Killed when the object goes.
class ZazuProcess {
 public:
  // `in_child` runs in the child just before the program starts (its
  // standard streams already set).
  ZazuProcess(const DaemonEnv& env, std::vector<std::string> args, const fs::path& out, const fs::path& err,
              const std::function<void()>& in_child = {}) {
    std::vector<std::string> words{zazu_binary()};
    for (auto& a : args) words.push_back(std::move(a));
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const char* k : {"ZAZU_CONFIG_DIR", "ZAZU_DATA_DIR", "ZAZU_SOCKET_PATH", "ZAZU_LOG_FILE", "XDG_RUNTIME_DIR"})
        ::unsetenv(k);
      for (const auto& [k, v] : env.vars()) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
      }
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = err == out ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (in_child) in_child();
      // Only the standard streams go to the program: none of the test's own
      // descriptors (which would show as the program's in its listing).
      ::close_range(3, ~0U, 0);
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ZazuProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  ZazuProcess(const ZazuProcess&) = delete;
  ZazuProcess& operator=(const ZazuProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool exited() {
    if (exited_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return exited_;
  }
  // Waits until `ready` holds; false when the process ended first or the
  // time ran out.
  template <class Ready>
  bool wait_until(Ready ready, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (exited()) return false;
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits for the process to end; its exit status, -1 when it was killed by
  // a signal, -2 when it did not end in time.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exited_ ? status_ : -2;
  }
  void signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

class DaemonProcess {
 public:
  DaemonProcess(const DaemonEnv& env, std::vector<std::string> extra_args = {},
                const std::function<void()>& in_child = {})
      : env_(env),
        err_path_(env.home / ("daemon-" + std::to_string(counter()++) + ".err")),
        proc_(env, with_mode(std::move(extra_args)), err_path_, err_path_, in_child) {}
  DaemonProcess(const DaemonProcess&) = delete;

  pid_t pid() const { return proc_.pid(); }
  fs::path socket() const { return env_.socket_dir / "zazu.sock"; }
  fs::path agent_socket() const { return env_.socket_dir / "link.sock"; }
  fs::path pid_file() const { return env_.socket_dir / "vevad.pid"; }
  std::string log() const { return read_file(err_path_); }

  // Waits until the daemon serves on its client socket (or the process
  // ends): a status command is answered, and not with the progress of a
  // database upgrade at start (the sockets answer so while one runs).
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    return proc_.wait_until(
        [&] {
          zazu_test::LineClient c(socket(), std::chrono::seconds(5));
          if (!c.connected() || !c.try_send(R"({"id":"ready","action":{"type":"DaemonStatus"}})"
                                            "\n"))
            return false;
          for (auto line = c.read_line(); line; line = c.read_line())
            if (line->find(R"("id":"ready")") != std::string::npos)
              return line->find(R"("upgrading":true)") == std::string::npos;
          return false;
        },
        limit);
  }
  // Waits until the agent socket accepts connections too: the daemon binds it
  // a little after the client socket.
  bool wait_agent_ready(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    return wait_listening(agent_socket(), limit);
  }
  bool wait_listening(const fs::path& path, std::chrono::milliseconds limit) {
    return proc_.wait_until(
        [&] {
          const int fd = zazu_test::connect_unix(path);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        limit);
  }

  bool exited() { return proc_.exited(); }
  int wait_exit(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) { return proc_.wait_exit(limit); }
  void signal(int sig) { proc_.signal(sig); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  static std::vector<std::string> with_mode(std::vector<std::string> extra_args) {
    extra_args.insert(extra_args.begin(), "daemon");
    return extra_args;
  }
  DaemonEnv env_;
  fs::path err_path_;
  ZazuProcess proc_;
};

// The soft and hard values of one line of /proc/<pid>/limits ("Max core
// file size", "Max open files"); empty texts when it cannot be read.
inline std::pair<std::string, std::string> proc_limit(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name)) continue;
    std::istringstream rest(line.substr(name.size()));
    std::string soft, hard;
    rest >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// A raw line client of the daemon's sockets.
using zazu_test::LineClient;

inline nlohmann::json act(const std::string& type, nlohmann::json params = nullptr) {
  nlohmann::json a = {{"type", type}};
  if (!params.is_null()) a["params"] = std::move(params);
  return a;
}

// A daemon of the test's own, its command connection `c` and, when started
// with `watch_events`, a second connection `events` subscribed to every event.
struct DaemonTest : ::testing::Test {
  TempDir tmp;
  DaemonEnv env{tmp.path / "sock", tmp.path / "data", tmp.path};
  std::unique_ptr<DaemonProcess> daemon;
  std::unique_ptr<LineClient> c;       // commands
  std::unique_ptr<LineClient> events;  // a second connection that only listens
  int n = 0;

  void start(bool watch_events = false) {
    c.reset();
    events.reset();
    daemon = std::make_unique<DaemonProcess>(env);
    ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
    ASSERT_TRUE(daemon->wait_agent_ready()) << daemon->log();
    c = std::make_unique<LineClient>(daemon->socket());
    if (watch_events) {
      events = std::make_unique<LineClient>(daemon->socket());
      // The listening connection is subscribed once it is accepted: a
      // command on it makes sure of that.
      events->command("sub", act("Subscribe", {{"events", nlohmann::json::array()}}));
    }
  }
  // One command and its answer; events this connection receives meanwhile
  // are passed over.
  nlohmann::json cmd(const std::string& type, nlohmann::json params = nullptr) {
    const std::string id = "c" + std::to_string(++n);
    c->send_raw(nlohmann::json{{"id", id}, {"action", act(type, std::move(params))}}.dump() + "\n");
    for (;;) {
      auto line = c->read_line();
      if (!line) throw std::runtime_error("command connection closed");
      auto r = nlohmann::json::parse(*line);
      if (r.contains("id")) {
        EXPECT_EQ(r["id"], id);
        return r;
      }
    }
  }
  // The data of an "ok" answer.
  nlohmann::json ok(const std::string& type, nlohmann::json params = nullptr) {
    auto r = cmd(type, std::move(params));
    EXPECT_EQ(r["status"], "ok") << type << " " << r.dump();
    return r["data"];
  }
  // The text of an "error" answer, which carries no data.
  std::string error(const std::string& type, nlohmann::json params = nullptr) {
    auto r = cmd(type, std::move(params));
    EXPECT_EQ(r["status"], "error") << type << " " << r.dump();
    EXPECT_FALSE(r.contains("data")) << r.dump();
    return r.value("error", "");
  }
};

// One agent request line on a connection of its own to the agent socket;
// its one answer. The answer may wait for a test's whole human flow: the
// read is given longer than the single steps of that flow.
inline nlohmann::json agent_exchange(const fs::path& sock, const nlohmann::json& line) {
  LineClient c(sock, std::chrono::seconds(120));
  if (!c.connected()) throw std::runtime_error("cannot connect to the agent socket " + sock.string());
  c.send_raw(line.dump() + "\n");
  auto answer = c.read_line();
  if (!answer) throw std::runtime_error("agent connection closed without an answer");
  return nlohmann::json::parse(*answer);
}

// `agent_exchange` on a thread of its own: the answer comes later, while the
// test goes on (a request that waits for the human).
inline std::future<nlohmann::json> agent_ask(fs::path sock, nlohmann::json line) {
  return std::async(std::launch::async,
                    [sock = std::move(sock), line = std::move(line)] { return agent_exchange(sock, line); });
}

// One command on a connection of its own to the daemon's client socket; the
// data of its "ok" answer (any other answer fails the test).
inline nlohmann::json daemon_ok(const fs::path& sock, const std::string& type, nlohmann::json params = nullptr) {
  LineClient c(sock);
  auto r = c.command("c", act(type, std::move(params)));
  EXPECT_EQ(r["status"], "ok") << r.dump();
  return r["data"];
}

// The parameters of a SlkCreate command (a key that grants nothing for an
// hour, with `changes` put over it).
using zazu_test::key_params;

// A TCP listener on 127.0.0.1 at a port the system picks (`port` is set to
// it); throws when none can be made.
inline int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(a.sin_port);
  return fd;
}

// An HTTP endpoint on 127.0.0.1 that accepts connections, reads what they
// send and never answers: a stalled JSON-RPC endpoint. `stop` closes every
// connection and the listener.
class SilentEndpoint {
 public:
  SilentEndpoint() {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentEndpoint() { stop(); }
  SilentEndpoint(const SilentEndpoint&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until `count` connections have sent a request.
  bool wait_requests(std::chrono::milliseconds limit, int count = 1) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (requested_ < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return requested_ >= count;
  }
  // Connections that have sent a request so far.
  int requests() const { return requested_; }
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }

 private:
  void serve() {
    std::vector<int> open, heard;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : open) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) open.push_back(fd);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        if (::read(fds[i].fd, buf, sizeof buf) > 0) {
          if (std::ranges::find(heard, fds[i].fd) == heard.end()) {
            heard.push_back(fds[i].fd);
            ++requested_;
          }
        } else {
          std::erase(heard, fds[i].fd);
          ::close(fds[i].fd);
          std::erase(open, fds[i].fd);
        }
      }
    }
    for (int fd : open) ::close(fd);
    ::close(listener_);
  }
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requested_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs `f` and returns how long it took.
template <class F>
std::chrono::milliseconds time_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace zazu_e2e
