#pragma once
// Runs the built `zazu` binary with arguments and environment changes, and
// collects its standard output, standard error and exit status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/files.hpp"
#include "../common/temp_dir.hpp"

namespace zazu_e2e {

struct Run {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out, err;
  std::chrono::milliseconds took{0};
};

inline std::string zazu_binary() { return std::string(ZAZU_BINARY_DIR) + "/zazu"; }

using zazu_test::read_file;

// `env`: name and value to set, or name and nullopt to unset. The variables
// the command line reads are unset unless given.
inline Run run_zazu(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                    std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const zazu_test::TempDir dir("zazu-e2e");
  const auto out_path = dir / "out", err_path = dir / "err";
  std::vector<std::string> words{zazu_binary()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const char* k : {"ZAZU_CONFIG_DIR", "ZAZU_DATA_DIR", "ZAZU_SOCKET_PATH", "ZAZU_LOG_FILE", "ZAZU_LOG_LEVEL",
                          "ZAZU_SOCKET_DIR", "XDG_RUNTIME_DIR", "SPDLOG_LEVEL", "NO_COLOR", "ZAZU_SLK"}) {
      ::unsetenv(k);
    }
    for (const auto& [k, v] : env) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Run r;
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() - start > timeout) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  r.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// Keeps the default mode's web port (127.0.0.1:8080) taken while it lives,
// so that a default-mode run in a test reports the taken port and ends
// instead of serving on a fixed port (when something else holds the port,
// the outcome is the same).
class WebPortHolder {
 public:
  WebPortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Tests running at the same time each hold the port together: one
    // holder ending never frees the port under another's run.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(fd_, 1);
  }
  ~WebPortHolder() { ::close(fd_); }
  WebPortHolder(const WebPortHolder&) = delete;

 private:
  int fd_ = -1;
};

inline constexpr const char* kWebPortTaken =
    "Error: \"cannot bind 127.0.0.1:8080: Address already in use\"\n";

}  // namespace zazu_e2e
