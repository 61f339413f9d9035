// The real `zazu tui` in tmux against the real daemon.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tmux_harness.hpp"

namespace zazu_tui_e2e {
namespace {

// Waits for the exit line and for `stty -a` after it.
bool exited_with(const Tui& tui, int code, std::chrono::milliseconds limit = 30s) {
  return tui.wait_for("EXIT=" + std::to_string(code), limit) && tui.wait_for("time = ");
}

bool cooked(const std::string& screen) {
  return screen.find(" icanon") != std::string::npos && screen.find("-icanon") == std::string::npos &&
         screen.find(" echo ") != std::string::npos;
}

TEST_F(WithDaemon, StartsDrawsAndQuitsLeavingTheTerminalAsItWas) {
  Tui tui(env);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last() << tui.stderr_text();
  EXPECT_TRUE(tui.alternate());
  EXPECT_FALSE(tui.cursor_shown());
  const std::string s = tui.last();
  EXPECT_NE(s.find("┌ Dashboard "), std::string::npos);
  EXPECT_NE(s.find("Portfolio: No wallets"), std::string::npos);
  // The status bar's hint line (wider than the bar: its end is kept): the
  // sidebar has the keys at first.
  EXPECT_NE(s.find("[?]Help [↑↓]Navigate [Enter]Open [←→]Collapse/Expand [q]Quit│"), std::string::npos) << s;
  tui.keys("q");
  ASSERT_TRUE(exited_with(tui, 0)) << tui.last();
  EXPECT_FALSE(tui.alternate());
  EXPECT_TRUE(tui.cursor_shown());
  EXPECT_TRUE(cooked(tui.last())) << tui.last();
  // The log file is the user's alone, in the user's own directory.
  struct stat st {};
  ASSERT_EQ(::stat(env.log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WithDaemon, StatusBarHintsFollowTheScreen) {
  Tui tui(env, {}, 160, 30);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
  EXPECT_NE(tui.last().find("  [Space/Ctrl+p]Cmd [Ctrl+f]Focus Sidebar [Ctrl+b]Toggle Sidebar [?]Help [↑↓]Navigate "
                            "[Enter]Open [←→]Collapse/Expand [q]Quit│"),
            std::string::npos)
      << tui.last();
  run_palette(tui, "logs");
  ASSERT_TRUE(tui.wait_for("[?]Help [↑↓]Scroll [G]End [f]Follow [c]Copy│")) << tui.last();
  run_palette(tui, "settings");
  ASSERT_TRUE(tui.wait_for("[?]Help [↑↓]Navigate [Enter]Edit│")) << tui.last();
  // Hiding the sidebar with Ctrl+b: the screen starts at the first column.
  tui.keys("C-b");
  ASSERT_TRUE(tui.wait_for("┌ Settings (up/down Enter to edit) ")) << tui.last();
  EXPECT_EQ(tui.last().find("┌ Settings"), 0u) << tui.last();
}

TEST_F(WithDaemon, PaletteNarrowsAsYouType) {
  Tui tui(env);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
  tui.keys("Space");
  ASSERT_TRUE(tui.wait_for("[9] View       Hide/Show Sidebar")) << tui.last();
  tui.text("gtd");
  ASSERT_TRUE(tui.wait_for("> gtd")) << tui.last();
  std::string s = tui.last();
  EXPECT_NE(s.find("[1] Navigation Go to Dashboard"), std::string::npos) << s;
  EXPECT_NE(s.find("[2] Navigation Go to DApps"), std::string::npos) << s;
  EXPECT_EQ(s.find("Go to Wallets"), std::string::npos) << s;
  tui.keys("BSpace BSpace BSpace");
  tui.text("exit");
  ASSERT_TRUE(tui.wait_for("No matching commands")) << tui.last();
  tui.keys("Enter");  // nothing to run: the palette stays
  tui.keys("Escape");
  ASSERT_TRUE(tui.wait_for("Portfolio")) << tui.last();
  EXPECT_EQ(tui.last().find("Command Palette"), std::string::npos);
  // A digit runs the command it numbers.
  tui.keys("C-p");
  tui.text("2");
  ASSERT_TRUE(tui.wait_for("┌ Wallets ")) << tui.last();
}

TEST_F(WithDaemon, HelpShowsTheBindingsAndWhatCannotFire) {
  Tui tui(env);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
  tui.keys("?");
  ASSERT_TRUE(tui.wait_for("Esc or ? to close")) << tui.last();
  const std::string s = tui.last();
  EXPECT_NE(s.find("ZAZU - Human-in-the-Loop Wallet Authorization"), std::string::npos);
  EXPECT_NE(s.find("[Space/Ctrl+p] Command Palette"), std::string::npos);
  EXPECT_NE(s.find("[Ctrl+f] Focus Sidebar"), std::string::npos);
  EXPECT_EQ(s.find("Note: Ctrl+m reaches a program as Enter"), std::string::npos) << s;
  EXPECT_NE(s.find("[h] Toggle balance visibility"), std::string::npos);
  // Keys other than the closing ones do nothing; q closes without quitting.
  tui.keys("C-b");
  tui.keys("q");
  ASSERT_TRUE(tui.wait_for("Portfolio")) << tui.last();
  EXPECT_EQ(tui.last().find("Esc or ? to close"), std::string::npos);
  EXPECT_NE(tui.last().find("Explorer"), std::string::npos);
  EXPECT_TRUE(tui.alternate());
}

TEST_F(WithDaemon, LogsScreenLoadsAFileWithBadLines) {
  fs::create_directories(env.data_dir());
  ::chmod(env.data_dir().c_str(), 0700);
  {
    std::ofstream out(env.log_file());
    out << R"({"timestamp":"2026-01-02T03:04:05Z","level":"info","category":"wallet","action":"create","message":"Wallet made"})"
        << "\n\nnot a record\n"
        << R"({"timestamp":"2026-01-02T03:04:06Z","level":"warn","category":"system","action":"warning","message":"Careful"})"
        << "\n{\"timestamp\":\n\xff\xfe\n";
  }
  Tui tui(env, {}, 160, 30);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
  run_palette(tui, "logs");
  ASSERT_TRUE(tui.wait_for("Loaded 2 logs from file (3 lines skipped - old format or corrupted)")) << tui.last();
  const std::string s = tui.last();
  EXPECT_NE(s.find("[I] 03:04:05 Wallet made"), std::string::npos) << s;
  EXPECT_NE(s.find("[W] 03:04:06 Careful"), std::string::npos) << s;
  EXPECT_NE(s.find("ZAZU TUI started. Waiting for requests..."), std::string::npos);
  // To the warning (the second entry): its detail below.
  tui.keys("g");
  tui.keys("j");
  ASSERT_TRUE(tui.wait_for("Message:  Careful")) << tui.last();
  tui.keys("r");
  ASSERT_TRUE(tui.wait_for("\"message\": \"Careful\"")) << tui.last();
  EXPECT_NE(tui.last().find("Detail [JSON] [wrap]"), std::string::npos);
}

TEST_F(WithDaemon, SettingsSurviveARestart) {
  {
    Tui tui(env, {}, 100, 40);  // tall enough for the message under the list
    ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
    run_palette(tui, "settings");
    ASSERT_TRUE(tui.wait_for(">Hide Balances: [OFF]")) << tui.last();
    tui.keys("j");
    tui.keys("Enter");
    ASSERT_TRUE(tui.wait_for("Settings saved")) << tui.last();
    EXPECT_NE(tui.last().find(">Animation: [OFF]"), std::string::npos) << tui.last();
    tui.keys("G");  // Save Settings
    tui.keys("k k k");
    tui.keys("Enter");  // Devnet RPC: edit
    ASSERT_TRUE(tui.wait_for("Devnet RPC: | (Enter/Esc)")) << tui.last();
    tui.text("http://127.0.0.1:8899 ");
    tui.keys("Enter");
    ASSERT_TRUE(tui.wait_for(">Devnet RPC: http://127.0.0.1:8899 ")) << tui.last();
    // The row shows the change as it is sent: quit once the daemon holds it.
    const auto held = [this] { return ok("GetSettings")["devnet_rpc_url"]; };
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         held() != "http://127.0.0.1:8899" && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(25ms);
    ASSERT_EQ(held(), "http://127.0.0.1:8899");
    tui.keys("q");
    ASSERT_TRUE(exited_with(tui, 0)) << tui.last();
  }
  Tui again(env);
  ASSERT_TRUE(again.wait_for("Explorer")) << again.last();
  // The animation is off: the banner stands still under the panel.
  // (Waited for: the first frame that shows "Explorer" may be drawn before the panel under it.)
  EXPECT_TRUE(again.wait_for("Zave Rovu, Deri Viver, OZ-Uvuzaziv")) << again.last();
  run_palette(again, "settings");
  ASSERT_TRUE(again.wait_for("Animation: [OFF]")) << again.last();
  EXPECT_TRUE(again.wait_for("Devnet RPC: http://127.0.0.1:8899")) << again.last();
}

TEST_F(WithDaemon, ColourModesFollowNoColor) {
  struct Case {
    std::optional<std::string> no_color;
    bool rgb, palette;
  } cases[] = {{std::nullopt, true, false}, {std::string(""), false, true}, {std::string("1"), false, false}};
  for (const auto& c : cases) {
    Tui tui(env, {{"NO_COLOR", c.no_color}});
    ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
    const std::string s = tui.screen(true);
    const std::string what = c.no_color ? "NO_COLOR=\"" + *c.no_color + "\"" : "NO_COLOR unset";
    EXPECT_EQ(s.find("38;2;") != std::string::npos, c.rgb) << what;
    EXPECT_EQ(s.find("48;2;30;30;46") != std::string::npos, c.rgb) << what;  // the mocha background
    EXPECT_EQ(s.find("38;5;") != std::string::npos || s.find("48;5;") != std::string::npos, c.palette) << what;
    if (!c.rgb && !c.palette) {
      EXPECT_EQ(s.find("38;"), std::string::npos) << what;
      EXPECT_EQ(s.find("48;"), std::string::npos) << what;
      EXPECT_NE(s.find("\x1b[1m"), std::string::npos) << what;  // attributes remain
    }
    tui.keys("q");
    ASSERT_TRUE(exited_with(tui, 0)) << tui.last();
  }
}

TEST_F(WithDaemon, SigtermLeavesTheTerminalAsItWas) {
  Tui tui(env);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
  const pid_t pid = tui.pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(exited_with(tui, 143)) << tui.last();
  EXPECT_FALSE(tui.alternate());
  EXPECT_TRUE(tui.cursor_shown());
  EXPECT_TRUE(cooked(tui.last())) << tui.last();
}

TEST_F(WithDaemon, CrashIsRecordedAndTheTerminalRestored) {
  Tui tui(env);
  ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last();
  ASSERT_EQ(::kill(tui.pid(), SIGSEGV), 0);
  ASSERT_TRUE(exited_with(tui, 1)) << tui.last();
  EXPECT_FALSE(tui.alternate());
  EXPECT_TRUE(cooked(tui.last())) << tui.last();
  EXPECT_NE(tui.stderr_text().find("ZAZU crashed. Details in log file.\nSegmentation fault"), std::string::npos)
      << tui.stderr_text();
  const std::string log = zazu_e2e::read_file(env.log_file());
  EXPECT_NE(log.find("[PANIC] Segmentation fault\n"), std::string::npos);
}

// Input that ends (the terminal hung up) is an error of the loop: the screen
// is given back before the error is reported.
TEST_F(WithDaemon, AnErrorOfTheLoopGivesTheScreenBack) {
  int in_master, in_slave, out_master, out_slave;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ASSERT_EQ(::openpty(&in_master, &in_slave, nullptr, nullptr, &ws), 0);
  ASSERT_EQ(::openpty(&out_master, &out_slave, nullptr, nullptr, &ws), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    for (const auto& [k, v] : env.daemon_env().vars()) ::setenv(k.c_str(), v->c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", env.config_home.c_str(), 1);
    ::setenv("ZAZU_PRICE_URL", "http://127.0.0.1:9", 1);
    ::unsetenv("SPDLOG_LEVEL");
    ::dup2(in_slave, 0);
    ::dup2(out_slave, 1);
    ::dup2(out_slave, 2);
    // The masters stay with the test alone, or the hang-up never comes.
    ::close(in_master);
    ::close(out_master);
    const std::string bin = zazu_e2e::zazu_binary();
    ::execl(bin.c_str(), bin.c_str(), "tui", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_slave);
  ::close(out_slave);
  ::fcntl(out_master, F_SETFL, O_NONBLOCK);
  std::string out;
  auto read_out = [&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out_master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (out.find("Explorer") == std::string::npos && std::chrono::steady_clock::now() < until) {
    read_out();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(out.find("Explorer"), std::string::npos);
  ::close(in_master);  // the keyboard side hangs up
  int st = 0;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = ::waitpid(pid, &st, WNOHANG) == pid;
    read_out();
    std::this_thread::sleep_for(20ms);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    FAIL() << "the terminal UI did not end after its input hung up";
  }
  read_out();
  ::close(out_master);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
  const auto leave = out.rfind("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos);
  EXPECT_NE(out.find("Error: ", leave), std::string::npos) << out.substr(leave);
}

// The exact bytes: the entry sequences, frames that write only what changed
// (nothing but the bracket when nothing did), the first frame as an
// independent terminal emulator shows it, and the exit sequences.
TEST_F(WithDaemon, FrameBytesOnAnIndependentEmulator) {
  // The dashboard animation off, as the daemon's settings say.
  zazu_e2e::daemon_ok(daemon->socket(), "UpdateSettings", {{"settings_json", R"({"show_dashboard_animation":false})"}});
  int status = 0;
  const std::string out = sh("/usr/bin/python3 " + shell_quote(std::string(ZAZU_SOURCE_DIR) + "/tests/tui/frame_bytes.py") +
                                 " " + shell_quote(zazu_e2e::zazu_binary()) + " " + shell_quote(env.tmp.path.string()) +
                                 " 2>&1",
                             &status);
  EXPECT_EQ(status, 0) << out;
}

// A row under the Requests list's cursor is read once the terminal showed
// it, as its answer to the device-attributes query after the frame says: on
// a pseudo-terminal whose answers the test holds back (a y typed before the
// answer acts on nothing, however long after the frame) or never gives
// (counted from the write, said once in the developer log).
TEST_F(WithDaemon, AKeyReadBeforeTheTerminalsAnswerActsOnNothingAndASilentTerminalCountsFromTheWrite) {
  for (const char* c : {"late", "silent"}) {
    SCOPED_TRACE(c);
    int status = 0;
    const std::string out =
        sh("/usr/bin/python3 " + shell_quote(std::string(ZAZU_SOURCE_DIR) + "/tests/tui/terminal_answer.py") + " " +
               shell_quote(zazu_e2e::zazu_binary()) + " " + shell_quote(env.tmp.path.string()) + " " + c + " 2>&1",
           &status);
    EXPECT_EQ(status, 0) << out;
  }
}

TEST(NoDaemon, StartsOneWhenNoneRuns) {
  Env env;
  {
    Tui tui(env);
    ASSERT_TRUE(tui.wait_for("Explorer")) << tui.last() << tui.stderr_text();
    tui.keys("q");
    ASSERT_TRUE(exited_with(tui, 0)) << tui.last();
  }
  // The daemon it started keeps running after the terminal UI ends.
  const std::string pid_text = zazu_e2e::read_file(env.socket_dir / "vevad.pid");
  const pid_t pid = std::atoi(pid_text.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(25ms);
}

TEST(NoDaemon, SaysSoWhenNoneCanStart) {
  Env env;
  // A socket directory that others may write to: the daemon refuses it.
  ::chmod(env.socket_dir.c_str(), 0777);
  Tui tui(env);
  ASSERT_TRUE(exited_with(tui, 1, 20s)) << tui.last();
  EXPECT_NE(tui.stderr_text().find("Failed to start daemon. Start manually: zazu daemon\n"), std::string::npos)
      << tui.stderr_text();
  EXPECT_NE(tui.stderr_text().find("Daemon not available"), std::string::npos) << tui.stderr_text();
  EXPECT_FALSE(tui.alternate());
  EXPECT_TRUE(cooked(tui.last()));
}

}  // namespace
}  // namespace zazu_tui_e2e
