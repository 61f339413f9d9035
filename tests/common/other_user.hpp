#pragma once
// Commands run in a shell, also as another user of this machine (uid and gid
// 65534). Switching users needs root, or sudo that allows it (the set-up's
// own path when not root): without either the command fails, and so does
// the test.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zazu_test {

// The prefix that runs a command as the other user.
inline std::string as_other_user() {
  return std::string(::geteuid() == 0 ? "" : "sudo -n ") + "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

// What a shell command printed on its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace zazu_test
