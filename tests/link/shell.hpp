#pragma once
// Runs a shell command line and collects what it writes on standard output.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace zazu_link_test {

// The exit status (-1 when not exited) and the output.
inline std::pair<int, std::string> shell(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

}  // namespace zazu_link_test
