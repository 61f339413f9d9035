#pragma once
// A Node.js script of the test peers run as a child process for the life of
// the object. The script prints "LISTENING ..." as its first line; its
// standard input is a pipe held here, so when the test process ends for any
// reason the script sees end of input and exits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zazu_peers {

inline const char* kNotInstalled = "test peers missing: run scripts/setup.sh --tests (npm ci in tests/peers)";

// Fails the calling test with kNotInstalled when `npm ci` has not run in
// tests/peers: a test that needs a peer never passes without it.
inline void require_installed() {
  if (access(ZAZU_SOURCE_DIR "/tests/peers/node_modules", F_OK) != 0) throw std::runtime_error(kNotInstalled);
}

class NodeProcess {
 public:
  // Runs `node <tests/peers>/<script> args...` and reads its first line.
  NodeProcess(const std::string& script, const std::vector<std::string>& args) {
    require_installed();
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    const std::string path = std::string(ZAZU_SOURCE_DIR) + "/tests/peers/" + script;
    std::vector<std::string> all = {"node", path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
    if (rc != 0) {
      close(out_pipe[0]);
      throw std::runtime_error("cannot start node (Node.js runs the test peers: scripts/setup.sh --tests)");
    }
    std::string line;
    char c;
    while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out_pipe[0]);
    if (!line.starts_with("LISTENING ")) throw std::runtime_error(script + " did not start: " + line);
    std::istringstream words(line.substr(10));
    for (std::string w; words >> w;) words_.push_back(w);
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;
  ~NodeProcess() {
    close(stdin_fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  // The words after "LISTENING" on the first line (ports and the like).
  const std::vector<std::string>& listening() const { return words_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::vector<std::string> words_;
};

}  // namespace zazu_peers
