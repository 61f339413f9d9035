#pragma once
// A plain client of a line socket (the daemon's client and agent sockets):
// connect, write whole lines, read lines back; and the listening side of a
// Unix socket for the stand-ins. Blocking and minimal, with no
// test framework in it, so that the tests and the benchmark programs share
// it; the figures of a benchmark measure the server, not this client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zazu_test {

// A connected Unix socket (closed on exec), or -1.
inline int connect_unix(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A Unix socket listening at `path` (closed on exec), or -1.
inline int listen_unix(const std::filesystem::path& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP socket on 127.0.0.1 bound to a free port (closed on exec), listening
// when `backlog` is given; -1 on failure. The port goes to `port`.
inline int bind_loopback(int& port, int backlog = -1) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (backlog >= 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Passes `fd` over the Unix socket `over` (SCM_RIGHTS) with one byte; none
// is passed when it is -1 (a failed connect). The sender's copy is closed.
inline void send_fd(int over, int fd) {
  char byte = 0;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  if (fd >= 0) {
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  (void)!::sendmsg(over, &m, 0);
  if (fd >= 0) ::close(fd);
}

// The descriptor send_fd passed over `over` (closed on exec), or -1.
inline int receive_fd(int over) {
  char byte = 0;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  if (::recvmsg(over, &m, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* c = CMSG_FIRSTHDR(&m);
  if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
  return fd;
}

// Writes all of `s` to a socket; false once the peer has gone (no SIGPIPE).
inline bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Lines over one connection, which it owns. A read waits at most 30 seconds
// (or `read_limit`), so that a peer that never answers fails a run instead of
// hanging it.
struct LineClient {
  int fd = -1;
  std::string buf;  // read, not yet handed out

  explicit LineClient(int connected_fd, std::chrono::seconds read_limit = std::chrono::seconds(30)) : fd(connected_fd) {
    timeval tv{static_cast<time_t>(read_limit.count()), 0};
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  explicit LineClient(const std::filesystem::path& path, std::chrono::seconds read_limit = std::chrono::seconds(30))
      : LineClient(connect_unix(path), read_limit) {}
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;
  ~LineClient() {
    if (fd >= 0) ::close(fd);
  }

  bool connected() const { return fd >= 0; }
  // False when the peer has closed the connection.
  bool try_send(std::string_view text) { return write_all(fd, text); }
  void send_raw(std::string_view text) {
    if (!try_send(text)) throw std::runtime_error("write failed");
  }
  void shutdown_write() { ::shutdown(fd, SHUT_WR); }

  // The next line without its line feed; nullopt at the end of the stream
  // (or when the read timed out).
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return line;
      }
      char tmp[65536];
      const ssize_t n = ::read(fd, tmp, sizeof tmp);
      // A read with a time limit ends with EINTR when the process is
      // signalled (as when a child of the test ends): read again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }

  // Sends `out` (nothing when empty), then reads one line; empty when the
  // peer closed.
  std::string call(std::string_view out) {
    if (!out.empty() && !try_send(out)) return {};
    return read_line().value_or(std::string());
  }
  // Sends a command line and reads lines until the one that carries `id`
  // (events in between are passed over); empty when the peer closed.
  std::string call(std::string_view command, std::string_view id) {
    if (!try_send(command)) return {};
    const std::string mark = "\"id\":\"" + std::string(id) + "\"";
    for (;;) {
      auto line = read_line();
      if (!line) return {};
      if (line->find(mark) != std::string::npos) return *line;
    }
  }

  // Sends one daemon command and returns its answer, the next line, as JSON.
  nlohmann::json command(const std::string& id, const nlohmann::json& action) {
    send_raw(nlohmann::json{{"id", id}, {"action", action}}.dump() + "\n");
    // The daemon's events reach every client connection: one sent before
    // the answer (a balance read after money moved, say) is passed over.
    for (;;) {
      auto line = read_line();
      if (!line) throw std::runtime_error("connection closed");
      auto v = nlohmann::json::parse(*line);
      if (v.is_object() && v.contains("event") && !v.contains("id")) continue;
      return v;
    }
  }
};

}  // namespace zazu_test
