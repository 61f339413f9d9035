#pragma once
// A `zazu web` process beside a `zazu daemon` of the same temporary
// directories, and an HTTP client for its API (libcurl, the way a browser's
// requests look: Host and Content-Type set by the client).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "daemon_harness.hpp"
#include "http/client.hpp"

namespace web_test {

namespace fs = std::filesystem;

// A port that was free a moment ago.
inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class WebProcess {
 public:
  WebProcess(const zazu_e2e::DaemonEnv& env, const fs::path& socket_dir, std::uint16_t port,
             const std::string& host = "127.0.0.1")
      : port_(port),
        out_(env.home / ("web-" + std::to_string(counter()) + ".out")),
        err_(env.home / ("web-" + std::to_string(counter()++) + ".err")),
        proc_(env, {"web", "--bind", host + ":" + std::to_string(port), "--socket-dir", socket_dir.string()}, out_,
              err_) {}
  WebProcess(const WebProcess&) = delete;

  bool wait_ready(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return proc_.wait_until([&] { return port_accepts(port_); }, limit);
  }
  bool exited() { return proc_.exited(); }
  int wait_exit(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) { return proc_.wait_exit(limit); }
  std::string out() const { return zazu_e2e::read_file(out_); }
  std::string err() const { return zazu_e2e::read_file(err_); }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::uint16_t port_;
  fs::path out_, err_;
  zazu_e2e::ZazuProcess proc_;
};

// The daemon and the web UI over it, in temporary directories.
struct WebStack {
  zazu_e2e::TempDir tmp;
  zazu_e2e::DaemonEnv env{tmp.path / "sock", tmp.path / "data", tmp.path};
  std::unique_ptr<zazu_e2e::DaemonProcess> daemon;
  std::unique_ptr<WebProcess> web;

  // Empty on success, else what went wrong.
  std::string start() {
    daemon = std::make_unique<zazu_e2e::DaemonProcess>(env);
    if (!daemon->wait_ready()) return "daemon did not start: " + daemon->log();
    web = std::make_unique<WebProcess>(env, env.socket_dir, free_port());
    if (!web->wait_ready()) return "web UI did not start: " + web->err();
    return {};
  }

  struct Reply {
    long status = 0;
    std::string body;
    nlohmann::json json;  // the body read as JSON, when it is
  };
  Reply request(const std::string& method, const std::string& path, const std::string& body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) const {
    zazu_http::Request q;
    q.method = method;
    q.url = web->url(path);
    q.body = body;
    q.headers = std::move(headers);
    zazu_http::Options o;
    o.total_timeout = std::chrono::milliseconds(120000);
    auto r = zazu_http::perform(q, o);
    if (!r) throw std::runtime_error("HTTP failed: " + r.error().text);
    Reply out{r->status, r->body, nullptr};
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (!j.is_discarded()) out.json = std::move(j);
    return out;
  }
  Reply get(const std::string& path) const { return request("GET", path); }
  Reply post(const std::string& path, const nlohmann::json& body) const {
    return request("POST", path, body.dump(), {{"Content-Type", "application/json"}});
  }
  // The data of a successful answer; fails the test otherwise.
  nlohmann::json ok(const Reply& r) const {
    if (r.status != 200 || !r.json.is_object() || r.json.value("ok", false) != true)
      throw std::runtime_error("not a success: " + std::to_string(r.status) + " " + r.body);
    return r.json["data"];
  }
  // The error text of a failure envelope; fails the test otherwise.
  std::string error(const Reply& r) const {
    if (r.status != 200 || !r.json.is_object() || r.json.value("ok", true) != false || !r.json.contains("error") ||
        r.json.size() != 2)
      throw std::runtime_error("not a failure envelope: " + std::to_string(r.status) + " " + r.body);
    return r.json["error"];
  }
};

// `curl -sN` reading the event stream, line by line.
class CurlStream {
 public:
  explicit CurlStream(const std::string& url) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execlp("curl", "curl", "-sN", url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~CurlStream() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  CurlStream(const CurlStream&) = delete;
  bool started() const { return fd_ >= 0; }
  // The next line (without its line feed); nullopt at the end of the
  // stream or when none came within the limit (see `ended`).
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      if (ended_ || fd_ < 0) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      const ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n <= 0) ended_ = true;
      else buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  struct Event {
    std::string name;
    nlohmann::json data;  // the data line read as JSON (a string when it is none)
  };
  // The next event, keep-alive comments passed over; nullopt at the end or
  // when none came within the limit.
  std::optional<Event> event(std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Event e;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      auto l = line(std::max(left, std::chrono::milliseconds(0)));
      if (!l) return std::nullopt;
      if (l->starts_with("event: ")) {
        e.name = l->substr(7);
      } else if (l->starts_with("data: ")) {
        auto j = nlohmann::json::parse(l->substr(6), nullptr, false);
        e.data = j.is_discarded() ? nlohmann::json(l->substr(6)) : j;
      } else if (l->empty() && !e.name.empty()) {
        return e;
      }
    }
  }
  bool ended() const { return ended_ && buf_.empty(); }
  // Waits for curl to end; its exit status.
  int wait() {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
  bool ended_ = false;
};

}  // namespace web_test
