#pragma once
// Running code under a real limit on threads (RLIMIT_NPROC: every process
// and thread of a real user id counts against it). The kernel does not
// enforce the limit for root, so a test run as root runs the limited side
// as a user of its own: a user id that no account names and no process has,
// so that nothing else of the machine counts against its limit. A test run
// as another user runs it as itself (its other processes count as well).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "line_client.hpp"

namespace zazu_test {

struct LimitedUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool switches = false;  // the limited side switches to this user (the test runs as root)
};

namespace thread_limit_detail {

// The real user ids of the processes running now.
inline std::set<uid_t> running_uids() {
  std::set<uid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Uid:")) {
        long uid = -1;
        std::istringstream(line.substr(4)) >> uid;
        if (uid >= 0) out.insert(static_cast<uid_t>(uid));
        break;
      }
  }
  ::closedir(d);
  return out;
}

// The user ids the accounts and groups files name.
inline std::set<uid_t> named_ids() {
  std::set<uid_t> out;
  for (const char* file : {"/etc/passwd", "/etc/group"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string name, pw, id;
      if (std::getline(fields, name, ':') && std::getline(fields, pw, ':') && std::getline(fields, id, ':'))
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos)
          out.insert(static_cast<uid_t>(std::stoul(id)));
    }
  }
  return out;
}

// Whether `id` is mapped in this user namespace.
inline bool mapped(uid_t id) {
  std::ifstream in("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  while (in >> inside >> outside >> count)
    if (id >= inside && id - inside < count) return true;
  return false;
}

}  // namespace thread_limit_detail

// The user the limited side runs as.
inline LimitedUser limited_user() {
  if (::geteuid() != 0) return {::getuid(), ::getgid(), false};
  using namespace thread_limit_detail;
  const auto used = running_uids();
  const auto named = named_ids();
  // Tests that run at the same time start from different ids.
  for (uid_t id = 200000 + static_cast<uid_t>(::getpid() % 100000) * 7; id > 1000; id -= 97) {
    if (mapped(id) && !used.contains(id) && !named.contains(id)) return {id, static_cast<gid_t>(id), true};
  }
  throw std::runtime_error("no free user id to run under a limit on threads");
}

// Threads of every process whose real user id is `uid`.
inline int tasks_of(uid_t uid) {
  int n = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return n;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/status");
    long real = -1, threads = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Uid:")) std::istringstream(line.substr(4)) >> real;
      if (line.starts_with("Threads:")) std::istringstream(line.substr(8)) >> threads;
    }
    if (real == static_cast<long>(uid)) n += static_cast<int>(threads);
  }
  ::closedir(d);
  return n;
}

// Threads of process `pid` now (0 once it has gone).
inline int threads_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return 0;
}

// Switches this process to `u` (nothing to do when it runs as `u`).
inline bool become(const LimitedUser& u) {
  if (!u.switches) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(u.gid, u.gid, u.gid) == 0 && ::setresuid(u.uid, u.uid, u.uid) == 0;
}

// In a child process about to run the limited side: at most `tasks`
// processes and threads of `u` from now on (its hard limit as well; none
// with RLIM_INFINITY), then the switch to `u`. Only system calls: safe
// between fork and exec. False when one failed.
inline bool enter_limit(const LimitedUser& u, rlim_t tasks) {
  const rlimit limit{tasks, tasks};
  if (tasks != RLIM_INFINITY && ::setrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  return become(u);
}

// Sets this process's soft limit to `tasks` (its hard limit stays: the
// soft one may be raised again).
inline bool set_soft_limit(rlim_t tasks) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = tasks;
  return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// Runs `body` in a child process of `u` that may make `more` threads (or
// processes) beyond those `u` has: the text `body` returns (empty: as it
// should be), or what became of the child when it did not return. The
// child's limit is a soft one, which `body` may raise again.
template <class Body>
std::string run_limited(const LimitedUser& u, int more, Body body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (!become(u)) ::_exit(100);
    // This child counts already.
    if (!set_soft_limit(static_cast<rlim_t>(tasks_of(u.uid) + more))) ::_exit(101);
    const std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return text + "[the child was killed by signal " + std::to_string(WTERMSIG(status)) + "]";
  if (WEXITSTATUS(status) != 0) return text + "[the child could not run as its user: " + std::to_string(WEXITSTATUS(status)) + "]";
  return text;
}

// Sets the limit of a running process of `u` (soft and hard), as `u`: root
// may lack the capability to set another user's limits.
inline bool set_limit_of(const LimitedUser& u, pid_t pid, rlim_t tasks) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{tasks, tasks};
    ::_exit(become(u) && ::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Hands `path` and everything under it to `u`.
inline void give_to(const LimitedUser& u, const std::filesystem::path& path) {
  if (!u.switches) return;
  std::filesystem::create_directories(path);
  if (::chown(path.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown failed: " + path.string());
  for (const auto& e : std::filesystem::recursive_directory_iterator(path))
    if (::lchown(e.path().c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown failed: " + e.path().string());
}

// A connection to the Unix socket at `path` made as `u` (a daemon checks
// its peer's user id as of the connect) by a short-lived child process of
// that user, which passes it back: each connection is another process's, as
// each agent is. -1 when it could not connect.
inline int connect_as(const LimitedUser& u, const std::filesystem::path& path) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pair[0]);
    send_fd(pair[1], become(u) ? connect_unix(path) : -1);
    ::_exit(0);
  }
  ::close(pair[1]);
  const int fd = pid > 0 ? receive_fd(pair[0]) : -1;
  ::close(pair[0]);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace zazu_test
