#pragma once
// Mode dispatch: what each mode receives from the command line, the
// default mode's daemon auto-start and browser opening, and the agent link.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "main/cli.hpp"

namespace zazu_base {
struct Runtime;
}

namespace zazu_main {

// A mode's failure, as main writes it after "Error: ": the error's debug
// form (variant name and payload in parentheses, or a plain text quoted).
struct ModeError {
  std::string debug;
};
using ModeResult = std::expected<void, ModeError>;

// The debug form of a plain text error: the text in double quotes, escaped.
std::string debug_quote(std::string_view text);
ModeError text_error(std::string_view text);

// The web UI's address in the default mode, fixed.
inline constexpr const char* kDefaultWebAddress = "127.0.0.1:8080";
inline constexpr int kDaemonChecks = 50;
inline constexpr std::chrono::milliseconds kDaemonCheckPause{100};
inline constexpr std::chrono::milliseconds kBrowserDelay{500};
// Directive added to the agent link's log filter when it serves MCP.
inline constexpr const char* kLinkLogDirective = "zazu_link=info";

// Everything the dispatcher calls, so that tests can see what each mode
// receives. `real_modes` wires the production entries.
struct Modes {
  std::function<ModeResult(const Cli&)> tui;
  std::function<ModeResult(const std::optional<std::filesystem::path>& socket_dir, bool foreground, bool stop)> daemon;
  std::function<ModeResult(const SocketAddress& bind, const std::optional<std::filesystem::path>& socket_dir)> web;
  std::function<ModeResult(TransportMode mode, const std::string& bind)> mcp;
  std::function<int(const zazu_link::cli::Command& command, const std::string& socket_path, bool json)> agent_command;
  std::function<ModeResult(const Export& args, const std::optional<std::filesystem::path>& log_file,
                           const std::optional<std::filesystem::path>& data_dir)>
      log_export;

  std::function<bool(const std::filesystem::path& socket_dir)> is_daemon_running;
  std::function<void(const std::filesystem::path& socket_dir)> spawn_daemon;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(const std::string& url)> open_browser_later;
  // The agent link's log output: with `server`, its own INFO events pass;
  // one-shot commands keep standard error for their own lines.
  std::function<void(bool server)> install_link_logging;
};
Modes real_modes(zazu_base::Runtime& rt);

// The socket directory the default mode takes from --socket-path: the path
// without its last component; absent only for a path with no parent at all.
std::optional<std::filesystem::path> socket_dir_of(const std::filesystem::path& socket_path);

// Each returns the process status on success (0, or a one-shot agent
// command's own code), or the mode's error.
using Status = std::expected<int, ModeError>;
Status start_default_web(const Cli& cli, const Modes& modes);
Status handle_command(Command command, const Cli& cli, const Modes& modes);
Status run_link(std::optional<TransportMode> mode, std::optional<std::string> bind, const std::string& socket_path,
                bool json, std::optional<zazu_link::cli::Command> command, const Modes& modes);

// The whole program after the command line is read and the runtime is
// built: TLS set-up, dispatch, "Error: " line. Returns the exit status.
int run_main(zazu_base::Runtime& rt, Cli cli);

// The daemon's stop signals (vevad::kStopSignals), held from the program's
// first instruction on, before any thread is made (so every thread holds
// them too): one that arrives while the daemon starts waits for the daemon
// to take it, and never ends the process by its default action. The other
// modes let them go as soon as the command line is read, before they make
// any thread. `hold_stop_signals` keeps the mask the program started with.
void hold_stop_signals();
void release_stop_signals();
// Whether the command line runs the daemon (not `--stop`).
bool runs_daemon(const Cli& cli);

// Starts `exe` (or "zazu" from PATH when `exe` is empty) with `args` in a
// session of its own, standard streams on /dev/null, without waiting for it.
void spawn_detached(const std::string& exe, const std::vector<std::string>& args);
// The path to run this program again: "/proc/self/exe" when readable, else "".
std::string own_executable();

// For a mode that holds secrets (daemon, terminal UI, web UI), at its start:
// no core file is written (the core-file limit is 0, hard and soft) and the
// process is not dumpable, which also keeps other processes of the same user
// from reading its memory through ptrace or /proc. False when either could
// not be set.
bool keep_secrets_out_of_dumps();

}  // namespace zazu_main
