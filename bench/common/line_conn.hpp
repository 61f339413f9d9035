#pragma once
// The benchmark programs' plain client of a line socket: connect, write a
// whole line, read lines back. Blocking and minimal on purpose: the figures
// measure the server, not this client.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace zazu_bench {

// A connected Unix socket, or -1.
inline int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    auto n = ::write(fd, s.data(), s.size());
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Lines over one connection (it owns the descriptor).
struct LineConn {
  int fd = -1;
  std::string buf;
  explicit LineConn(int f) : fd(f) {}
  explicit LineConn(const std::string& path) : fd(connect_unix(path)) {}
  LineConn(const LineConn&) = delete;
  LineConn& operator=(const LineConn&) = delete;
  ~LineConn() {
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return fd >= 0; }
  void send(std::string_view line) { write_all(fd, line); }
  // One line (without its end); empty when the peer closed.
  std::string line() {
    for (;;) {
      auto nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string out = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return out;
      }
      char tmp[65536];
      auto n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return {};
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
  // Sends `line` (nothing when empty), then reads one line.
  std::string call(std::string_view out) {
    send(out);
    return line();
  }
  // Sends a command line and reads lines until its answer (events skipped).
  std::string call(std::string_view command, std::string_view id) {
    if (!write_all(fd, command)) return {};
    const std::string mark = "\"id\":\"" + std::string(id) + "\"";
    for (;;) {
      std::string l = line();
      if (l.empty() || l.find(mark) != std::string::npos) return l;
    }
  }
};

}  // namespace zazu_bench
