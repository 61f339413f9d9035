#pragma once
// Runs a piece of a test in a forked child with its standard error captured:
// for what a process-wide log subscriber writes (installed once per process).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zazu_test {

using ChildEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Everything readable from fd until end of file.
inline std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Runs `body` in a child process with SPDLOG_LEVEL and NO_COLOR unset, then
// `env` applied, and standard error captured; returns what the child wrote
// there. The child must end normally.
inline std::string in_child(const ChildEnv& env, const std::function<void()>& body) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 2);
    ::close(p[0]);
    ::close(p[1]);
    ::unsetenv("SPDLOG_LEVEL");
    ::unsetenv("NO_COLOR");
    for (const auto& [k, v] : env) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
    }
    body();
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out = read_all(p[0]);
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

}  // namespace zazu_test
