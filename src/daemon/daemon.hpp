#pragma once
// The daemon's start-up and shutdown, its pid file and `--stop`.
#include <signal.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zazu_base {
struct Runtime;
}

namespace vevad {

struct DaemonError {
  std::string text;
};

// The signals that stop the daemon as a client's DaemonShutdown does (SIGHUP:
// the terminal of a daemon run in the foreground closed; SIGQUIT: quit from
// it, with no core file).
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs the daemon in this process until a stop signal or a client's
// DaemonShutdown; then removes the pid file and both socket files. With
// `stop` it only signals the running daemon. `foreground` changes nothing:
// the daemon always runs in the calling process. The stop signals may be
// blocked when it is called (held since the program started, so that none
// ends the process by its default action before the daemon can stop
// cleanly): it takes them once it can, one that came meanwhile first.
std::expected<void, DaemonError> run_daemon(zazu_base::Runtime& rt, const std::optional<std::filesystem::path>& socket_dir,
                                            bool foreground, bool stop);

// Sends SIGTERM to the daemon named by the pid file, when that process is
// this program; writes what it did to standard error.
std::expected<void, DaemonError> stop_daemon(const std::filesystem::path& socket_dir);

// Creates the socket directory (0700, with missing parents) and checks that
// it is a directory of this user, not a symbolic link and not writable by
// others.
std::expected<void, DaemonError> prepare_socket_dir(const std::filesystem::path& dir);

// The pid file, held locked for the daemon's life: a second daemon finds it
// locked and refuses to start.
struct PidFile {
  int fd = -1;
  std::filesystem::path path;
  PidFile() = default;
  PidFile(PidFile&& o) noexcept : fd(std::exchange(o.fd, -1)), path(std::move(o.path)) {}
  PidFile& operator=(PidFile&&) = delete;
  ~PidFile();
};
std::expected<PidFile, DaemonError> acquire_pid_file(const std::filesystem::path& dir);

// The pid in the text of a pid file: white space around it, an optional
// sign, decimal digits, within the signed 32-bit range.
std::optional<long> parse_pid_text(std::string_view text);

// True when the process `pid` runs the same executable as this process.
bool is_this_program(long pid);

}  // namespace vevad
