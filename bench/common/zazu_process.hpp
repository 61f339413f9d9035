#pragma once
// The benchmark programs' `zazu` processes: started in a temporary directory
// of their own (sockets, data and home inside it), stopped as a person would
// (SIGINT), and their CPU time read from /proc.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zazu_bench {

// `zazu <args>` with its sockets in `tmp`/sock, its data in `tmp`/data and
// `tmp` as home; output goes to /dev/null. Its process id.
inline pid_t spawn_zazu(const std::string& zazu, const std::filesystem::path& tmp, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A shell's background job ignores these; the servers must not.
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
    for (const char* k : {"ZAZU_CONFIG_DIR", "ZAZU_DATA_DIR", "ZAZU_SOCKET_PATH", "ZAZU_LOG_FILE", "XDG_RUNTIME_DIR"})
      ::unsetenv(k);
    ::setenv("ZAZU_SOCKET_DIR", (tmp / "sock").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("HOME", tmp.c_str(), 1);
    ::setenv("SPDLOG_LEVEL", "warn", 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv{const_cast<char*>(zazu.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(zazu.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Stops a spawned process with SIGINT and waits for it.
inline void stop_zazu(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGINT);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

// User plus system CPU time of a process, in seconds.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace zazu_bench
