/*
 * Picks a pair of copy and paste command lines from the environment, then starts one as a child
 * process for each transfer. The choice is made once in `open`; `set_text` and `get_text` both go
 * through `run`, one feeding the child's input, the other collecting its output. `run` blocks its
 * caller until the child has ended or the time limit is reached, and failures come back as text.
 */
#include "tui/app/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/fd.hpp"

extern char** environ;

namespace zazu_tui::app {

namespace {

// One budget for the whole exchange: writing, reading and waiting for the exit share it.
constexpr auto kTimeout = std::chrono::seconds(3);

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // For "/usr/bin:/bin" the first round takes "/usr/bin" and leaves "/bin"; the second finds no
    // colon, takes "/bin" and leaves nothing, which ends the loop.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string full = std::string(dir) + "/" + std::string(program);
    if (::access(full.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool has_env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return v && *v;
}

// Runs `argv` with `input` on its standard input; its standard output is
// collected when `output` is given. Fails when it cannot start, does not end
// in time or ends with a non-zero status.
std::expected<void, std::string> run(const std::vector<std::string>& argv, const std::string* input,
                                     std::string* output) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (output && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy made on descriptor 0 loses the close-on-exec flag, so it survives into the helper
  // while the original pipe ends do not.
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process reaches the helper (its daemon connections
  // among it), whatever a descriptor's flags.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // These pointers borrow from `argv`, which must stay unchanged until the spawn returns.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  zazu_base::start_with_no_signal_blocked(attr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  // While this process held a write end, reading would never see the end of the output.
  if (output) ::close(out_pipe[1]);
  // The spawn call returns its error number instead of setting `errno`.
  if (rc != 0) {
    ::close(in_pipe[1]);
    if (output) ::close(out_pipe[0]);
    return std::unexpected(argv[0] + ": " + std::strerror(rc));
  }
  // Writing and reading, bounded in time.
  const auto until = std::chrono::steady_clock::now() + kTimeout;
  std::size_t written = 0;
  const std::size_t to_write = input ? input->size() : 0;
  bool in_open = true, out_open = output != nullptr;
  // With nothing to send, closing at once gives the helper an immediate end of input.
  if (to_write == 0) {
    ::close(in_pipe[1]);
    in_open = false;
  } else {
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  bool timed_out = false;
  while (in_open || out_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one left already counts as expired.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2];
    int n = 0;
    if (in_open) fds[n++] = pollfd{in_pipe[1], POLLOUT, 0};
    if (out_open) fds[n++] = pollfd{out_pipe[0], POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (in_open && fds[i].fd == in_pipe[1] && fds[i].revents) {
        // The pipe does not block, so long text goes in pieces: if 4096 of 10000 bytes are taken,
        // the next round offers the other 5904.
        const ssize_t w = ::write(in_pipe[1], input->data() + written, to_write - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A lasting write error ends the writing as if all had been sent; the exit status then
        // decides the result.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = to_write;
        if (written >= to_write) {
          ::close(in_pipe[1]);
          in_open = false;
        }
      } else if (out_open && fds[i].fd == out_pipe[0] && fds[i].revents) {
        char buf[4096];
        const ssize_t r = ::read(out_pipe[0], buf, sizeof buf);
        if (r > 0) {
          output->append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(out_pipe[0]);
          out_open = false;
        }
      }
    }
  }
  if (in_open) ::close(in_pipe[1]);
  if (out_open) ::close(out_pipe[0]);
  int status = 0;
  // The helper may close its pipes before it exits, so the exit is polled against the same
  // deadline, and a late helper is killed and reaped.
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0) return std::unexpected(argv[0] + ": " + std::strerror(errno));
    if (timed_out || std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::unexpected(argv[0] + " did not answer in time");
    }
    ::usleep(2000);
  }
  // Reached when the helper had already exited but the transfer ran out of time: its status may be
  // zero, yet the data may be incomplete.
  if (timed_out) return std::unexpected(argv[0] + " did not answer in time");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(argv[0] + " failed");
  return {};
}

}  // namespace

std::optional<Clipboard> Clipboard::open() {
  Clipboard c;
  if (has_env("WAYLAND_DISPLAY") && on_path("wl-copy") && on_path("wl-paste")) {
    c.copy_ = {"wl-copy", "--type", "text/plain"};
    c.paste_ = {"wl-paste", "--no-newline", "--type", "text/plain"};
    return c;
  }
  // Also tried when a Wayland session lacks either of its two programs, provided an X11 display is
  // set.
  if (has_env("DISPLAY")) {
    if (on_path("xclip")) {
      c.copy_ = {"xclip", "-selection", "clipboard", "-in"};
      c.paste_ = {"xclip", "-selection", "clipboard", "-out"};
      return c;
    }
    if (on_path("xsel")) {
      c.copy_ = {"xsel", "--clipboard", "--input"};
      c.paste_ = {"xsel", "--clipboard", "--output"};
      return c;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> Clipboard::set_text(const std::string& text) const {
  return run(copy_, &text, nullptr);
}

std::expected<std::string, std::string> Clipboard::get_text() const {
  std::string out;
  auto r = run(paste_, nullptr, &out);
  // Output read before a failure is discarded, never returned as partial text.
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace zazu_tui::app
