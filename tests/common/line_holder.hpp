#pragma once
// Another process (a child of the test) that holds unfinished lines on a
// line socket: it opens connections, sends each the same bytes without a
// line feed, and keeps them open until it is destroyed. A local process
// that fills what a socket may buffer for unfinished lines, for the tests
// that check it cannot lock the others out.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "line_client.hpp"

namespace zazu_test {

// A child process of the test, killed and reaped when this goes.
struct ChildProcess {
  pid_t pid = -1;
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// Forks `child`, which runs `body(report)` and then waits to be killed;
// `body` writes one byte to `report` once the child holds what it should.
// Returns that byte (throws when the child ends without writing it).
// Everything the child needs is made before the fork: after it, only system
// calls.
template <class Body>
char start_holding(ChildProcess& child, Body&& body) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
  child.pid = ::fork();
  if (child.pid < 0) throw std::runtime_error("fork failed");
  if (child.pid == 0) {
    ::close(report[0]);
    body(report[1]);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char c = 0;
  const bool told = ::read(report[0], &c, 1) == 1;
  ::close(report[0]);
  if (!told) throw std::runtime_error("the holding process ended early");
  return c;
}

class LineHolder {
 public:
  // `count` connections to `path`, each sent `bytes`. Returns once the
  // server has read all of them or answered and closed (refused) them.
  LineHolder(const std::filesystem::path& path, int count, const std::string& bytes) {
    const std::string where = path.string();
    std::vector<int> fds(static_cast<std::size_t>(count), -1);
    const char told = start_holding(child_, [&](int report) {
      int refused = 0;
      for (int& fd : fds) {
        fd = connect_unix(where);
        if (fd < 0 || !write_all(fd, bytes)) {
          ++refused;
          continue;
        }
        // Read by the server (nothing left queued), or refused (an answer
        // and the end of the connection to read).
        for (int i = 0; i < 6000; ++i) {
          int queued = 0;
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 0) > 0) {
            ++refused;
            break;
          }
          if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0) break;
          ::usleep(5000);
        }
      }
      // A refused connection may be answered just after its bytes were read.
      ::usleep(100000);
      refused = 0;
      for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || ::poll(&p, 1, 0) > 0) ++refused;
      }
      const char c = static_cast<char>('0' + (refused > 9 ? 9 : refused));
      (void)!::write(report, &c, 1);
    });
    refused_ = told - '0';
  }

  pid_t pid() const { return child_.pid; }
  // How many of its connections the server refused (9 stands for 9 or more).
  int refused() const { return refused_; }

 private:
  ChildProcess child_;
  int refused_ = 0;
};

// Another process (a child of the test) that keeps places on a line
// socket: it opens `count` connections, sends each `bytes` (none when empty)
// and never a whole line, and whenever the server closes one it connects
// again (looking every `pause`; with none, at once: a tight loop), until it
// is destroyed. A local process that tries to keep everyone else out of a
// socket's places.
class PlaceHolder {
 public:
  // Returns once the first `count` connections are made.
  PlaceHolder(const std::filesystem::path& path, int count, const std::string& bytes,
              std::chrono::milliseconds pause = std::chrono::milliseconds(100)) {
    const int wait_ms = pause.count() > 0 ? static_cast<int>(pause.count()) : -1;
    const std::string where = path.string();
    std::vector<int> fds(static_cast<std::size_t>(count), -1);
    std::vector<pollfd> polled(fds.size());
    start_holding(child_, [&](int report) {
      const auto open = [&](int& fd) {
        fd = connect_unix(where);
        if (fd >= 0 && !bytes.empty() && !write_all(fd, bytes)) {
          ::close(fd);
          fd = -1;
        }
      };
      for (int& fd : fds) open(fd);
      (void)!::write(report, "1", 1);
      for (;;) {
        for (std::size_t i = 0; i < fds.size(); ++i) polled[i] = pollfd{fds[i], POLLIN, 0};
        // A place not held (a connect that failed) is tried again at once.
        const bool all_held = std::all_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; });
        ::poll(polled.data(), polled.size(), all_held ? wait_ms : 0);
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (fds[i] >= 0 && polled[i].revents == 0) continue;
          if (fds[i] >= 0) ::close(fds[i]);
          open(fds[i]);
        }
        if (wait_ms > 0) ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
      }
    });
  }

 private:
  ChildProcess child_;
};

// Another process (a child of the test) that keeps places on a line socket
// with connections it never made: children of its own connect (`per_child`
// connections each), hand the descriptors over (SCM_RIGHTS) and exit, so
// that each connection names a process that is gone. It holds `count` such
// connections and sends nothing on them; whenever the server closes one it
// has children connect again the same way (looking every 100 ms), until it
// is destroyed.
class PassingHolder {
 public:
  // Returns once the first `count` connections are held.
  PassingHolder(const std::filesystem::path& path, int count, int per_child) {
    const std::string where = path.string();
    start_holding(child_, [&](int report) {
      int pass[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pass) != 0) ::_exit(1);
      std::vector<int> held;
      // `n` connections from a child that hands them over and exits.
      const auto fetch = [&](int n) {
        const pid_t child = ::fork();
        if (child == 0) {
          for (int i = 0; i < n; ++i) send_fd(pass[1], connect_unix(where));
          ::_exit(0);
        }
        for (int i = 0; i < n; ++i) {
          const int fd = receive_fd(pass[0]);
          if (fd >= 0) held.push_back(fd);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
      };
      while (static_cast<int>(held.size()) < count)
        fetch(std::min(per_child, count - static_cast<int>(held.size())));
      (void)!::write(report, "1", 1);
      std::vector<pollfd> polled;
      for (;;) {
        polled.clear();
        for (int fd : held) polled.push_back(pollfd{fd, POLLIN, 0});
        ::poll(polled.data(), polled.size(), 100);
        std::vector<int> kept;
        for (const auto& p : polled) {
          if (p.revents == 0) {
            kept.push_back(p.fd);
          } else {
            ::close(p.fd);
          }
        }
        held = std::move(kept);
        while (static_cast<int>(held.size()) < count)
          fetch(std::min(per_child, count - static_cast<int>(held.size())));
        ::usleep(100000);
      }
    });
  }

 private:
  ChildProcess child_;
};

}  // namespace zazu_test
