// What each mode receives, the default mode's auto-start sequence, and the
// agent link's choice of transport.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../common/temp_dir.hpp"
#include "client/socket_paths.hpp"
#include "../common/env_guard.hpp"
#include "base/runtime.hpp"
#include "http/server.hpp"
#include "main/modes.hpp"
#include "main/version.hpp"

using namespace zazu_main;
namespace fs = std::filesystem;
namespace lc = zazu_link::cli;

namespace {

// Records every call the dispatcher makes, in order.
struct Recorder {
  std::vector<std::string> calls;
  int daemon_up_at_check = -1;  // the check (1-based) from which a daemon runs; -1: never
  int checks = 0;
  // Shared by the tui, daemon, web, mcp and export callbacks, so one assignment makes whichever of
  // them runs fail. The default value counts as success; agent commands report through agent_code
  // instead.
  ModeResult mode_result{};
  int agent_code = 0;

  // The argument slots stay empty until their callback runs, which is why the tests look at the
  // recorded calls before reading through them.
  std::optional<Cli> tui_cli;
  std::optional<std::tuple<std::optional<fs::path>, bool, bool>> daemon_args;
  std::optional<std::pair<SocketAddress, std::optional<fs::path>>> web_args;
  std::optional<std::pair<TransportMode, std::string>> mcp_args;
  std::optional<std::tuple<lc::Command, std::string, bool>> agent_args;
  std::optional<std::tuple<Export, std::optional<fs::path>, std::optional<fs::path>>> export_args;

  // The callbacks hold a pointer to this Recorder, so it must stay in place for as long as the
  // returned Modes is used.
  Modes modes() {
    Modes m;
    m.tui = [this](const Cli& c) {
      calls.push_back("tui");
      tui_cli = c;
      return mode_result;
    };
    m.daemon = [this](const std::optional<fs::path>& d, bool fg, bool stop) {
      calls.push_back("daemon");
      daemon_args = {d, fg, stop};
      return mode_result;
    };
    m.web = [this](const SocketAddress& a, const std::optional<fs::path>& d) {
      calls.push_back("web");
      web_args = {a, d};
      return mode_result;
    };
    m.mcp = [this](TransportMode mode, const std::string& bind) {
      calls.push_back("mcp");
      mcp_args = {mode, bind};
      return mode_result;
    };
    m.agent_command = [this](const lc::Command& c, const std::string& path, bool json) {
      calls.push_back("agent");
      agent_args = {c, path, json};
      return agent_code;
    };
    m.log_export = [this](const Export& e, const std::optional<fs::path>& lf, const std::optional<fs::path>& dd) {
      calls.push_back("export");
      export_args = {e, lf, dd};
      return mode_result;
    };
    // Counts before comparing, so 1 means up at the very first check, and 4 means three refusals
    // and then a yes. With -1 the first condition fails and the answer stays no.
    m.is_daemon_running = [this](const fs::path& dir) {
      ++checks;
      calls.push_back("check " + dir.string());
      return daemon_up_at_check > 0 && checks >= daemon_up_at_check;
    };
    m.spawn_daemon = [this](const fs::path& dir) { calls.push_back("spawn " + dir.string()); };
    m.sleep = [this](std::chrono::milliseconds d) { calls.push_back("sleep " + std::to_string(d.count())); };
    m.open_browser_later = [this](const std::string& url) { calls.push_back("browser " + url); };
    m.install_link_logging = [this](bool server) { calls.push_back(server ? "link logging" : "quiet link logging"); };
    return m;
  }
};

// The environment set here lasts only until the return. A test whose dispatch also needs a
// variable holds a guard of its own around both steps. If parsing does not yield a Cli, the
// expectation records it and std::get then throws, which ends the test.
Cli parsed(const std::vector<std::string>& args,
           std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  zazu_test::EnvGuard g(zazu_test::clean_env());
  for (auto& [k, v] : env) g.set(k, v);
  auto r = parse_args(args);
  EXPECT_TRUE(std::holds_alternative<Cli>(r));
  return std::get<Cli>(r);
}

// A command on the line goes to handle_command; without one the default web sequence starts. The
// Modes lives only for this call, while the Recorder keeps what was seen.
Status dispatch(Recorder& rec, const Cli& cli) {
  Modes m = rec.modes();
  return cli.command ? handle_command(*cli.command, cli, m) : start_default_web(cli, m);
}

}  // namespace

TEST(DefaultMode, DaemonAlreadyRunning) {
  Recorder rec;
  rec.daemon_up_at_check = 1;
  // The file name is deliberately not the usual one: only the parent directory of the socket path
  // counts, and --data-dir must not take its place.
  Cli cli = parsed({"--socket-path", "/d/other.name", "--data-dir", "/x", "--log-level", "info"});
  ASSERT_TRUE(dispatch(rec, cli));
  // A daemon found at the first check means no spawn and no sleep. The browser is requested before
  // the web mode is entered.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"check /d", "browser http://127.0.0.1:8080", "web"}));
  EXPECT_EQ(rec.web_args->first.text(), "127.0.0.1:8080");
  EXPECT_EQ(rec.web_args->second, fs::path("/d"));
}

TEST(DefaultMode, DaemonSeenAtThirdCheck) {
  Recorder rec;
  rec.daemon_up_at_check = 4;  // the first check is the one before the spawn
  ASSERT_TRUE(dispatch(rec, parsed({"--socket-path", "/s/zazu.sock"})));
  // A sleep follows only a failed check after the spawn: checks 2 and 3 fail and sleep, check 4
  // succeeds and the sequence moves straight on.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"check /s", "spawn /s", "check /s", "sleep 100", "check /s",
                                                 "sleep 100", "check /s", "browser http://127.0.0.1:8080", "web"}));
}

TEST(DefaultMode, DaemonNeverComesUp) {
  Recorder rec;
  // The web mode runs last, so this is the error that should come back from dispatch; the daemon's
  // absence is not itself an error.
  rec.mode_result = std::unexpected(text_error("refused"));
  Status s = dispatch(rec, parsed({}, {{"ZAZU_SOCKET_DIR", "/z"}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().debug, "\"refused\"");
  // One check before the spawn plus 50 after it. Each of the 50 is followed by a 100 ms sleep, so
  // the wait gives up after about 5 seconds and the web mode starts anyway.
  EXPECT_EQ(rec.checks, 51);
  EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "sleep 100"), 50);
  EXPECT_EQ(rec.calls[1], "spawn /z");
  EXPECT_EQ(rec.calls.back(), "web");
  // A directory that came from the environment at parse time reaches the web mode just as one from
  // --socket-path does.
  EXPECT_EQ(rec.web_args->second, fs::path("/z"));
}

TEST(DefaultMode, SocketDirectoryOfTheSocketPath) {
  // The rows pin rules that differ from std::filesystem's parent_path: "/a/b/" gives "/a" rather
  // than "/a/b", and "/" has no parent rather than itself. A bare file name gives an empty
  // directory, which is distinct from having none.
  struct Row {
    const char* path;
    std::optional<std::string> dir;
  } rows[] = {{"/a/b/zazu.sock", "/a/b"}, {"/a/b/", "/a"}, {"/zazu.sock", "/"}, {"zazu.sock", ""},
              {"a/b", "a"},               {"/", std::nullopt}, {"", std::nullopt}, {"/a//b", "/a"}};
  for (const auto& r : rows) {
    auto d = socket_dir_of(r.path);
    // Compared as strings because fs::path equality works by elements and would let differences
    // such as a doubled separator pass.
    EXPECT_EQ(d ? std::optional<std::string>(d->string()) : std::nullopt, r.dir) << r.path;
  }
  // A socket path without a parent leaves the directory to the default.
  Recorder rec;
  rec.daemon_up_at_check = 1;
  // Needed besides the one given to parsed(), whose guard has ended by the time dispatch runs.
  zazu_test::EnvGuard env(std::vector<std::pair<std::string, std::optional<std::string>>>{{"ZAZU_SOCKET_DIR", "/def"}});
  ASSERT_TRUE(dispatch(rec, parsed({"--socket-path", "/"}, {{"ZAZU_SOCKET_DIR", "/def"}})));
  EXPECT_EQ(rec.calls.front(), "check /def");
  // The default is used for the daemon check, but the web mode is told that no directory was
  // chosen.
  EXPECT_EQ(rec.web_args->second, std::nullopt);
}

TEST(Dispatch, EachModeReceivesItsOwnFields) {
  {
    Recorder rec;
    Cli cli = parsed({"-c", "/c", "-d", "/d", "--socket-path", "/s.sock", "--log-file", "/l", "-l", "warn", "tui"});
    ASSERT_TRUE(dispatch(rec, cli));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"tui"});
    EXPECT_EQ(rec.tui_cli->config_dir, fs::path("/c"));
    EXPECT_EQ(rec.tui_cli->socket_path, fs::path("/s.sock"));
    EXPECT_EQ(rec.tui_cli->log_file, fs::path("/l"));
  }
  {
    Recorder rec;
    ASSERT_TRUE(dispatch(rec, parsed({"--socket-path", "/ignored/s", "daemon", "--stop"})));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"daemon"});
    // No data directory was given, and the foreground flag is true although nothing on the command
    // line asked for it. The socket path has no slot among the daemon's arguments.
    EXPECT_EQ(*rec.daemon_args, std::make_tuple(std::optional<fs::path>{}, true, true));
  }
  {
    Recorder rec;
    ASSERT_TRUE(dispatch(rec, parsed({"--socket-path", "/ignored/s", "web", "--socket-dir", "/w"})));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"web"});  // no daemon check or browser here
    EXPECT_EQ(rec.web_args->first.text(), "127.0.0.1:8080");
    // The directory comes from the subcommand's own --socket-dir, not from the parent of the
    // global --socket-path, which would have been "/ignored".
    EXPECT_EQ(rec.web_args->second, fs::path("/w"));
  }
  {
    Recorder rec;
    ASSERT_TRUE(dispatch(rec, parsed({"-c", "/c", "-d", "/d", "--log-file", "/lf", "logs", "export", "--level", "warn"})));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"export"});
    // The level belongs to the export subcommand, while the log file and data directory are global
    // options passed alongside it.
    auto& [ex, lf, dd] = *rec.export_args;
    EXPECT_EQ(ex.level, "warn");
    EXPECT_EQ(lf, fs::path("/lf"));
    EXPECT_EQ(dd, fs::path("/d"));
  }
}

TEST(Dispatch, LinkTransportChoice) {
  // Options placed before "serve" do not carry over: with "--mode http serve" the mode falls back
  // to Stdio, and the bind "x" is dropped in favour of the one after "serve". A bind address is
  // passed on even when the mode is Stdio.
  struct Row {
    std::vector<std::string> args;
    TransportMode mode;
    std::string bind;
  } rows[] = {
      {{"link"}, TransportMode::Stdio, "127.0.0.1:8000"},
      {{"link", "--mode", "http"}, TransportMode::Http, "127.0.0.1:8000"},
      {{"link", "--bind", "0.0.0.0:9"}, TransportMode::Stdio, "0.0.0.0:9"},
      {{"link", "--mode", "http", "serve"}, TransportMode::Stdio, "127.0.0.1:8000"},
      {{"link", "--bind", "x", "serve", "--mode", "http", "--bind", "0.0.0.0:8000"}, TransportMode::Http, "0.0.0.0:8000"},
  };
  for (const auto& r : rows) {
    Recorder rec;
    ASSERT_TRUE(dispatch(rec, parsed(r.args)));
    // Logging is installed with the server flag set, and before the transport starts.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"link logging", "mcp"}));
    EXPECT_EQ(rec.mcp_args->first, r.mode) << r.args.size();
    EXPECT_EQ(rec.mcp_args->second, r.bind);
  }
}

TEST(Dispatch, OneShotAgentCommandEndsWithItsCode) {
  Recorder rec;
  rec.agent_code = 1;
  // Would surface if the agent path returned the result of another mode.
  rec.mode_result = std::unexpected(text_error("must not be used"));
  zazu_test::EnvGuard env(std::vector<std::pair<std::string, std::optional<std::string>>>{{"ZAZU_SOCKET_DIR", "/sd"}});
  Status s = dispatch(rec, parsed({"link", "--json", "wallet", "list"}, {{"ZAZU_SOCKET_DIR", "/sd"}}));
  // A failing agent command is still a successful Status: the code 1 travels as its value, not as
  // an error.
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, 1);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"quiet link logging", "agent"}));
  // With neither a socket path option nor ZAZU_SOCKET_PATH, the path is link.sock inside
  // ZAZU_SOCKET_DIR.
  EXPECT_EQ(std::get<1>(*rec.agent_args), "/sd/link.sock");
  EXPECT_TRUE(std::get<2>(*rec.agent_args));

  Recorder rec2;
  ASSERT_TRUE(dispatch(rec2, parsed({"link", "--link-socket-path", "/given.sock", "wc", "sessions"},
                                    {{"ZAZU_SOCKET_PATH", "/env.sock"}})));
  // The option wins over both the variable present during parsing and the directory still set
  // during dispatch.
  EXPECT_EQ(std::get<1>(*rec2.agent_args), "/given.sock");
  Recorder rec3;
  // ZAZU_SOCKET_DIR is still "/sd" here, so the result also shows that the full path variable
  // beats the directory.
  env.set("ZAZU_SOCKET_PATH", "/env.sock");
  ASSERT_TRUE(dispatch(rec3, parsed({"link", "wc", "sessions"}, {{"ZAZU_SOCKET_PATH", "/env.sock"}})));
  EXPECT_EQ(std::get<1>(*rec3.agent_args), "/env.sock");
}

TEST(Dispatch, ModeErrorsCarryTheirDebugForm) {
  EXPECT_EQ(text_error("plain").debug, "\"plain\"");
  EXPECT_EQ(debug_quote("a \"q\" \\ \n\x01"), "\"a \\\"q\\\" \\\\ \\n\\u{1}\"");
}

TEST(VersionInfo, FourPairsInOrder) {
  auto info = full_version_info();
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[0], (std::pair<std::string, std::string>{"Version", "v0.1.5"}));
  EXPECT_EQ(info[1].first, "Commit");
  EXPECT_EQ(info[2].first, "Full Commit");
  EXPECT_EQ(info[3].first, "Built");
  // The hash checks apply only when the commit is known; otherwise the value is the word
  // "unknown".
  if (info[2].second != "unknown") {
    EXPECT_EQ(info[2].second.size(), 40u);
    EXPECT_EQ(info[1].second.substr(0, 8), info[2].second.substr(0, 8));
    // Either exactly 8 characters, or 8 followed by "-dirty", 14 in all. The size test comes
    // first, so a bare hash never reaches substr.
    EXPECT_TRUE(info[1].second.size() == 8 || info[1].second.substr(8) == "-dirty");
  }
  // "%Y-%m-%d %H:%M:%S UTC"
  ASSERT_EQ(info[3].second.size(), 23u);
  // The date takes 10 characters, a space 1 and the time 8, so the suffix starts at index 19 and
  // its 4 characters make up the 23.
  EXPECT_EQ(info[3].second.substr(19), " UTC");
}

TEST(SpawnDetached, OwnSessionNullStreamsNoWait) {
  const zazu_test::TempDir tmp("zazu-spawn");
  const fs::path dir = tmp.path;
  const fs::path out = dir / "out";
  // The child reports its session id, its pid and where its standard streams point.
  const std::string script = "sleep 1; echo $(cut -d' ' -f6 /proc/$$/stat) $$ $(readlink /proc/$$/fd/0) "
                             "$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2) > " + out.string() + ".tmp && /bin/mv " +
                             out.string() + ".tmp " + out.string();
  // The script sleeps first to leave time for the check below, and renames a finished temporary
  // file so that the output never appears half written. Field 6 of /proc/PID/stat is the session
  // id.
  spawn_detached("/bin/sh", {"-c", script});
  // Returns without waiting for the child, which is still sleeping.
  EXPECT_FALSE(fs::exists(out));
  // There is no child handle to wait on, so the file is polled, for up to 500 x 20 ms = 10
  // seconds.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(out);
  std::string sid, pid, in0, out1, err2;
  in >> sid >> pid >> in0 >> out1 >> err2;
  // Guards the next check, which an empty report would pass, since an empty session id also
  // differs from ours.
  EXPECT_FALSE(pid.empty());
  EXPECT_NE(sid, std::to_string(::getsid(0)));  // a session of its own
  EXPECT_EQ(in0, "/dev/null");
  EXPECT_EQ(out1, "/dev/null");
  EXPECT_EQ(err2, "/dev/null");
}

// The link is returned unresolved. Whichever process opens it gets its own executable, which still
// holds for a forked child until it execs.
TEST(SpawnDetached, OwnExecutableIsProcSelfExe) { EXPECT_EQ(own_executable(), "/proc/self/exe"); }

TEST(Browser, OpenedWithXdgOpenAfterTheDelay) {
  const zazu_test::TempDir tmp("zazu-browser");
  const fs::path dir = tmp.path;
  const fs::path seen = dir / "seen";
  {
    std::ofstream script(dir / "xdg-open");
    // The script names /bin/mv in full because PATH will hold only this directory. Its exit status
    // of 3 stands for an opener that fails, which must not disturb the caller.
    script << "#!/bin/sh\necho \"$@\" > " << seen.string() << ".tmp && /bin/mv " << seen.string() << ".tmp " << seen.string()
           << "\nexit 3\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  zazu_test::EnvGuard env(std::vector<std::pair<std::string, std::optional<std::string>>>{{"PATH", dir.string()}});
  // Declared after the PATH guard and the temporary directory, so it is destroyed before either of
  // them.
  zazu_base::Runtime rt(2);
  Modes m = real_modes(rt);
  // Taken before the request, so the measured time cannot come out shorter than the real delay.
  auto start = std::chrono::steady_clock::now();
  m.open_browser_later("http://127.0.0.1:8080");
  // Not before the delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(seen));
  for (int i = 0; i < 250 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(seen));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBrowserDelay);
  std::ifstream in(seen);
  std::string url;
  std::getline(in, url);
  // The script writes all its arguments on one line, so equality also shows that the URL was the
  // only one.
  EXPECT_EQ(url, "http://127.0.0.1:8080");
}

// The programs zazu starts begin with no signal blocked, whatever the
// threads that start them hold (the daemon holds its stop signals from its
// first instruction on, and a blocked mask outlives exec): the browser
// opener, started from a thread the runtime made, and a detached child
// alike.
TEST(Browser, TheOpenerAndADetachedChildStartWithNoSignalBlocked) {
  const zazu_test::TempDir tmp("zazu-mask");
  // Python keeps the mask it starts with (a shell clears it).
  const auto report = [&](const std::string& name) {
    const fs::path seen = tmp.path / name;
    // Written under a temporary name and then renamed, so the polling loop cannot read an
    // incomplete line.
    return "import os\n"
           "line = [l for l in open('/proc/self/status') if l.startswith('SigBlk:')][0]\n"
           "open('" + seen.string() + ".tmp', 'w').write(line)\n"
           "os.rename('" + seen.string() + ".tmp', '" + seen.string() + "')\n";
  };
  {
    std::ofstream script(tmp.path / "xdg-open");
    script << "#!/usr/bin/python3\n" << report("opener");
  }
  fs::permissions(tmp.path / "xdg-open", fs::perms::owner_all);
  zazu_test::EnvGuard env(std::vector<std::pair<std::string, std::optional<std::string>>>{{"PATH", tmp.path.string()}});
  sigset_t stop, before;
  ::sigemptyset(&stop);
  // Blocked before the runtime is built, because new threads inherit the mask of the thread that
  // creates them.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&stop, s);
  ::pthread_sigmask(SIG_BLOCK, &stop, &before);
  {
    zazu_base::Runtime rt(2);  // its threads hold them too
    Modes m = real_modes(rt);
    m.open_browser_later("http://127.0.0.1:8080");
    // An absolute path, since PATH now leads only to the temporary directory.
    spawn_detached("/usr/bin/python3", {"-c", report("detached")});
    for (const char* name : {"opener", "detached"}) {
      SCOPED_TRACE(name);
      for (int i = 0; i < 500 && !fs::exists(tmp.path / name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream in(tmp.path / name);
      std::string line;
      // If the file never appeared, the line stays empty and the comparison below fails.
      std::getline(in, line);
      // The mask is 16 hex digits, with signal n at bit n-1. Inheriting the four signals blocked
      // above (1, 2, 3 and 15) would show as ...4007.
      EXPECT_EQ(line, "SigBlk:\t0000000000000000");
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The browser opener (and the browser it starts) inherits nothing of the
// web UI: not its listening socket nor a connection it serves, which would
// otherwise keep the port held after the UI ends.
TEST(Browser, TheOpenerInheritsNoSocketOfTheWebUi) {
  const zazu_test::TempDir tmp("zazu-browser");
  const fs::path seen = tmp.path / "fds";
  {
    std::ofstream script(tmp.path / "xdg-open");
    // $$ is the shell running as the opener, so the listing shows the descriptors it was started
    // with, not those of ls.
    script << "#!/bin/sh\n/bin/ls -l /proc/$$/fd > " << seen.string() << ".tmp && /bin/mv " << seen.string() << ".tmp "
           << seen.string() << "\n";
  }
  fs::permissions(tmp.path / "xdg-open", fs::perms::owner_all);
  zazu_test::EnvGuard env(std::vector<std::pair<std::string, std::optional<std::string>>>{{"PATH", tmp.path.string()}});
  zazu_base::Runtime rt(2);
  // Port 0 lets the system pick a free port. The server must stay alive until the opener has run,
  // or there would be no socket to inherit.
  auto server = zazu_http::server::Server::listen(rt.io, "127.0.0.1", 0, zazu_http::server::Router{});
  ASSERT_TRUE(server) << server.error().text;
  Modes m = real_modes(rt);
  m.open_browser_later("http://" + (*server)->local_endpoint().text());
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(seen));
  std::ifstream in(seen);
  const std::string fds((std::istreambuf_iterator<char>(in)), {});
  // Linux shows a socket descriptor as a link to "socket:[inode]", so any inherited one would put
  // this text in the listing.
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}
