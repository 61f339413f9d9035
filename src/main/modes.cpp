/*
 * Turns a parsed command line into a call of one mode, and that mode's result into an exit status.
 * run_main sets up TLS, fills a Modes table through real_modes and passes it to handle_command, or
 * to start_default_web when no command was given; both reach the modes only through that table.
 * The rest serves the processes around a mode: starting a detached daemon, opening the browser,
 * turning off core dumps and holding stop signals. hold_stop_signals has to run before
 * release_stop_signals, which puts back the mask it saved.
 */
#include "main/modes.hpp"

#include "base/utf8.hpp"

#include <fcntl.h>
#include <signal.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "base/fd.hpp"
#include "base/runtime.hpp"
#include "client/socket_paths.hpp"
#include "daemon/daemon.hpp"
#include "main/log_export.hpp"
#include "main/mode_entries.hpp"
#include "telemetry/telemetry.hpp"

extern char** environ;

namespace zazu_main {

namespace fs = std::filesystem;

std::string debug_quote(std::string_view text) {
  return zazu_base::debug_quote(text);
}

ModeError text_error(std::string_view text) { return ModeError{debug_quote(text)}; }

// Works on the text of the path and cuts trailing slashes and "/." first: "/a/b/." becomes "/a/b",
// whose parent is "/a".
std::optional<fs::path> socket_dir_of(const fs::path& socket_path) {
  std::string s = socket_path.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // Trailing "." components do not count as a last component.
  while (s.size() > 2 && s.ends_with("/.")) {
    s.resize(s.size() - 2);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
  }
  if (s.empty() || s == "/" || s == ".") return std::nullopt;
  auto slash = s.rfind('/');
  // A bare name such as "agent.sock" gives an empty path, not nullopt, so start_default_web takes
  // it as given and does not fall back to the default directory.
  if (slash == std::string::npos) return fs::path();
  // For "/a.sock" the slash is itself the parent; cutting before it would leave an empty path.
  if (slash == 0) return fs::path("/");
  std::string parent = s.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return fs::path(parent);
}

Status start_default_web(const Cli& cli, const Modes& modes) {
  // kDefaultWebAddress must stay a text that parse_socket_address accepts, since the result is
  // dereferenced without a check.
  const SocketAddress address = *parse_socket_address(kDefaultWebAddress);
  const std::optional<fs::path> given = socket_dir_of(cli.socket_path);
  const fs::path dir = given ? *given : zazu_client::connection::default_socket_dir();

  if (!modes.is_daemon_running(dir)) {
    modes.spawn_daemon(dir);
    // At most 50 checks with 100 ms pauses, about 5 seconds; after that the web UI is started
    // whether or not the daemon has answered.
    for (int i = 0; i < kDaemonChecks; ++i) {
      if (modes.is_daemon_running(dir)) break;
      modes.sleep(kDaemonCheckPause);
    }
  }
  // With real_modes this only starts a timer, so it can come before the web call, whose return
  // ends this function.
  modes.open_browser_later("http://" + address.text());
  auto r = modes.web(address, given);
  if (!r) return std::unexpected(r.error());
  return 0;
}

Status run_link(std::optional<TransportMode> mode, std::optional<std::string> bind, const std::string& socket_path,
                bool json, std::optional<zazu_link::cli::Command> command, const Modes& modes) {
  const bool server = !command || std::holds_alternative<zazu_link::cli::Serve>(*command);
  modes.install_link_logging(server);
  ModeResult r;
  if (!command) {
    // The link's own mode and bind count only when no subcommand is given; a Serve command brings
    // its own pair.
    r = modes.mcp(mode.value_or(TransportMode::Stdio), bind.value_or(std::string(zazu_link::cli::kDefaultMcpBind)));
  } else if (auto* serve = std::get_if<zazu_link::cli::Serve>(&*command)) {
    r = modes.mcp(serve->mode, serve->bind);
  } else {
    // A one-shot command returns its exit code directly, so a 1 from it reaches the shell without
    // an "Error: " line from run_main.
    return modes.agent_command(*command, socket_path, json);
  }
  if (!r) return std::unexpected(r.error());
  return 0;
}

Status handle_command(Command command, const Cli& cli, const Modes& modes) {
  auto done = [](ModeResult r) -> Status {
    if (!r) return std::unexpected(r.error());
    return 0;
  };
  return std::visit(
      [&](auto& c) -> Status {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Tui>) {
          return done(modes.tui(cli));
        } else if constexpr (std::is_same_v<T, Daemon>) {
          return done(modes.daemon(c.socket_dir, c.foreground, c.stop));
        } else if constexpr (std::is_same_v<T, Web>) {
          return done(modes.web(c.bind, c.socket_dir));
        } else if constexpr (std::is_same_v<T, Link>) {
          const std::string path = c.link_socket_path ? *c.link_socket_path
                                                      : zazu_client::connection::agent_socket_path();
          return run_link(c.mode, c.bind, path, c.json, std::move(c.command), modes);
        } else {
          // This branch takes whatever alternative is left, so a new kind of command needs a
          // branch of its own above.
          const Export& ex = std::get<Export>(c.command);
          return done(modes.log_export(ex, cli.log_file, cli.data_dir));
        }
      },
      command);
}

bool keep_secrets_out_of_dumps() {
  const rlimit none{0, 0};
  // Both results are stored before they are combined, so the process is still made undumpable when
  // the core limit could not be set.
  const bool core_off = ::setrlimit(RLIMIT_CORE, &none) == 0;
  const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return core_off && undumpable;
}

// An empty result makes spawn_detached look for "zazu" on PATH.
std::string own_executable() { return ::access("/proc/self/exe", X_OK) == 0 ? "/proc/self/exe" : ""; }

void spawn_detached(const std::string& exe, const std::vector<std::string>& args) {
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> words;
  char self[4096];
  // The link is resolved only for argv[0], so that the child shows the real path; exec still gets
  // exe itself. readlink writes no terminator, hence the length n, and when it fails the name is
  // plain "zazu".
  ssize_t n = exe.empty() ? -1 : ::readlink(exe.c_str(), self, sizeof self - 1);
  words.push_back(n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("zazu"));
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not be changed or resized from here
  // on.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const char* program = exe.empty() ? "zazu" : exe.c_str();
  const bool search = exe.empty();

  pid_t pid = ::fork();
  // A failed fork is not reported; start_default_web notices only because its checks keep finding
  // no daemon.
  if (pid < 0) return;
  if (pid == 0) {
    // A session of its own, so that Ctrl-C in the terminal does not reach it;
    // the second fork leaves it to init, so nobody has to collect it.
    ::setsid();
    // The middle process exits at once, also when this fork fails and returns -1.
    if (::fork() != 0) ::_exit(0);
    int fd = ::open("/dev/null", O_RDWR);
    if (fd >= 0) {
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      // If a standard stream was closed, open may have returned 0, 1 or 2, and closing that would
      // undo the redirection.
      if (fd > 2) ::close(fd);
    }
    ::close_range(3, ~0U, 0);
    // No signal blocked, whatever this program holds (the mask outlives exec).
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (search) {
      ::execvp(program, argv.data());
    } else {
      ::execv(program, argv.data());
    }
    ::_exit(127);
  }
  // Collects the middle process, which ends right after its fork, so this wait is short and leaves
  // no zombie.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

namespace {

// Asks the desktop to open `url`; the outcome is not looked at.
void open_url(const std::string& url) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process reaches the opener or the browser it
  // starts (the web UI's listening socket among it), whatever a
  // descriptor's flags.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  zazu_base::start_with_no_signal_blocked(attr);
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns an error number and 0 on success; only then is there a child to wait for,
  // and without an opener nothing happens.
  if (posix_spawnp(&pid, "xdg-open", &fa, &attr, argv, environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
}

}  // namespace

// The functions that need the runtime hold it by reference, so it must outlive the table and the
// tasks started through it.
Modes real_modes(zazu_base::Runtime& rt) {
  Modes m;
  m.tui = [&rt](const Cli& cli) { return run_tui_mode(rt, cli); };
  m.daemon = [&rt](const std::optional<fs::path>& dir, bool fg, bool stop) { return run_daemon_mode(rt, dir, fg, stop); };
  m.web = [&rt](const SocketAddress& bind, const std::optional<fs::path>& dir) { return run_web_mode(rt, bind, dir); };
  m.mcp = [&rt](TransportMode mode, const std::string& bind) { return run_mcp_server(rt, mode, bind); };
  m.agent_command = [&rt](const zazu_link::cli::Command& c, const std::string& path, bool json) {
    return run_agent_command(rt, c, path, json);
  };
  m.log_export = [&rt](const Export& ex, const std::optional<fs::path>& log_file,
                       const std::optional<fs::path>& data_dir) { return run_log_export(rt, ex, log_file, data_dir); };
  m.is_daemon_running = [](const fs::path& dir) { return zazu_client::connection::is_daemon_running(dir); };
  m.spawn_daemon = [](const fs::path& dir) { spawn_detached(own_executable(), {"daemon", "--socket-dir", dir.string()}); };
  m.sleep = [&rt](std::chrono::milliseconds d) { rt.block_on(zazu_base::sleep_for(d)); };
  m.open_browser_later = [&rt](const std::string& url) {
    // The URL is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures would die with this temporary lambda before the delay is over.
    rt.spawn([](std::string u) -> zazu_base::asio::awaitable<void> {
      co_await zazu_base::sleep_for(kBrowserDelay);
      // Waiting for the opener happens on a thread of its own, which the
      // end of the process simply ends.
      std::thread([u] { open_url(u); }).detach();
    }(url));
  };
  m.install_link_logging = [](bool server) { zazu_telemetry::init_link(server ? kLinkLogDirective : ""); };
  return m;
}

namespace {

// The signal mask the program started with.
sigset_t g_mask_at_start;

sigset_t stop_signal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int s : vevad::kStopSignals) ::sigaddset(&set, s);
  return set;
}

}  // namespace

void hold_stop_signals() {
  const sigset_t set = stop_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &g_mask_at_start);
}

// Restores the whole saved mask instead of unblocking the stop signals, so a signal that was
// already blocked at the start stays blocked. It changes the calling thread only, which is why
// main calls it before making threads.
void release_stop_signals() { ::pthread_sigmask(SIG_SETMASK, &g_mask_at_start, nullptr); }

// No command means the default web mode, which gives false even though that mode may start a
// daemon as a separate process.
bool runs_daemon(const Cli& cli) {
  const auto* d = cli.command ? std::get_if<Daemon>(&*cli.command) : nullptr;
  return d && !d->stop;
}

int run_main(zazu_base::Runtime& rt, Cli cli) {
  // The process-wide TLS provider, before anything can open a TLS
  // connection. The agent link opens none and starts without it.
  const bool link = cli.command && std::holds_alternative<Link>(*cli.command);
  if (!link && OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    std::fputs("Failed to install the default TLS crypto provider\n", stderr);
    return 1;
  }
  Modes modes = real_modes(rt);
  // The command is copied, not moved, because cli goes along whole and the terminal UI reads it.
  Status s = cli.command ? handle_command(*cli.command, cli, modes) : start_default_web(cli, modes);
  if (!s) {
    // Output already buffered goes out first, so the error line comes after it when both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", s.error().debug.c_str());
    return 1;
  }
  return *s;
}

}  // namespace zazu_main
