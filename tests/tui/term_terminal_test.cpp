// The terminal on a pseudo-terminal: raw mode and the alternate screen are
// undone on every way out, and frames write only what changed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "tui/term/terminal.hpp"
#include "tui/term/widgets.hpp"

namespace zazu_term {
namespace {

constexpr std::string_view kLeave = "\x1b[0m\x1b[?2004l\x1b[?1049l\x1b[?25h";

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    winsize ws{};
    ws.ws_col = 20;
    ws.ws_row = 5;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  std::string drain() const {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  bool cooked() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
  }
};

int g_marker_fd = -1;
void crash_hook(const char* what, bool) {
  const char tag[] = "crash:";
  (void)!::write(g_marker_fd, tag, sizeof tag - 1);
  (void)!::write(g_marker_fd, what, std::strlen(what));
}

enum class Exit { Restore, Exception, Sigterm, Segfault, Abort };

struct Outcome {
  int status;
  std::string screen;
  std::string marker;
};

// The terminal on the pseudo-terminal, with the signal handlers and `hook`,
// in a forked child (which ends with status 3 when it cannot be opened).
std::unique_ptr<Terminal> open_in_child(const Pty& pty, CrashHook hook) {
  Terminal::Options o;
  o.in_fd = pty.slave;
  o.out_fd = pty.slave;
  o.crash_hook = hook;
  auto t = Terminal::open(o);
  if (!t) ::_exit(3);
  return std::move(*t);
}

Outcome run_child(Pty& pty, Exit how) {
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    g_marker_fd = pipefd[1];
    auto t = open_in_child(pty, crash_hook);
    (void)t->draw([](Frame& f) { f.buffer.set_string(0, 0, "hello", {}); });
    switch (how) {
      case Exit::Restore:
        (void)t->restore();
        ::_exit(0);
      case Exit::Exception:
        // Thrown where nothing catches it.
        std::thread([] { throw std::runtime_error("boom"); }).join();
        break;
      case Exit::Sigterm:
        ::raise(SIGTERM);
        break;
      case Exit::Segfault:
        ::raise(SIGSEGV);
        break;
      case Exit::Abort:
        std::abort();
    }
    ::_exit(4);
  }
  ::close(pipefd[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::string marker;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) marker.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  return {st, pty.drain(), marker};
}

TEST(Terminal, RestoredOnEveryWayOut) {
  struct Case {
    Exit how;
    const char* name;
    bool signalled;
    int code;  // exit status, or the signal
    const char* marker;
  } cases[] = {
      {Exit::Restore, "normal return", false, 0, ""},
      {Exit::Exception, "uncaught exception", false, 1, "crash:uncaught exception: boom"},
      {Exit::Sigterm, "SIGTERM", true, SIGTERM, ""},
      {Exit::Segfault, "crash", false, 1, "crash:Segmentation fault"},
      {Exit::Abort, "abort", false, 1, "crash:Aborted"},
  };
  for (const auto& c : cases) {
    Pty pty;
    ASSERT_TRUE(pty.cooked());
    const Outcome o = run_child(pty, c.how);
    EXPECT_TRUE(pty.cooked()) << c.name;
    EXPECT_NE(o.screen.find("\x1b[?1049h\x1b[2J"), std::string::npos) << c.name;
    EXPECT_NE(o.screen.find("hello"), std::string::npos) << c.name;
    EXPECT_TRUE(o.screen.ends_with(kLeave)) << c.name << ": " << ::testing::PrintToString(o.screen);
    if (c.signalled) {
      EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == c.code) << c.name;
    } else {
      EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == c.code) << c.name << " status " << o.status;
    }
    EXPECT_EQ(o.marker, c.marker) << c.name;
  }
}

// A crash on one thread while another keeps drawing: nothing of a frame
// reaches the terminal after it was given back (a slow crash record leaves
// the drawing thread plenty of frames to try).
void slow_crash_hook(const char*, bool) {
  const timespec pause{0, 100'000'000};
  ::nanosleep(&pause, nullptr);
}

TEST(Terminal, NoFrameFollowsTheRestoreWhenAnotherThreadDraws) {
  Pty pty;
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto t = open_in_child(pty, slow_crash_hook);
    std::atomic<int> frames{0};
    std::thread([&] {
      for (int i = 0;; ++i) {
        (void)t->draw([i](Frame& f) { f.buffer.set_string(0, 0, "frame " + std::to_string(i), {}); });
        frames.fetch_add(1);
      }
    }).detach();
    while (frames.load() < 3) std::this_thread::yield();
    ::raise(SIGSEGV);
    ::_exit(4);
  }
  // The pseudo-terminal is read while the child runs, so that its writes never wait.
  std::string screen;
  int st = 0;
  for (;;) {
    screen += pty.drain();
    if (::waitpid(pid, &st, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  screen += pty.drain();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_TRUE(pty.cooked());
  EXPECT_NE(screen.find("frame"), std::string::npos) << ::testing::PrintToString(screen.substr(0, 200));
  EXPECT_TRUE(screen.ends_with(kLeave)) << ::testing::PrintToString(screen.substr(screen.size() > 200 ? screen.size() - 200 : 0));
}

TEST(Terminal, UnchangedFrameWritesOnlyTheBracket) {
  Pty pty;
  Terminal::Options o;
  o.in_fd = pty.slave;
  o.out_fd = pty.slave;
  o.handle_signals = false;
  auto t = Terminal::open(o);
  ASSERT_TRUE(t);
  auto draw = [](Frame& f) {
    Block::bordered().with_title(Line(" T ")).render(f.area(), f.buffer);
    f.buffer.set_string(1, 1, "abc", Style::fg_only(Color::hex(0x102030)));
  };
  ASSERT_TRUE((*t)->draw(draw));
  pty.drain();
  ASSERT_TRUE((*t)->draw(draw));
  EXPECT_EQ(pty.drain(), "\x1b[?2026h\x1b[?2026l");
  // One changed cell: the bracket around one cursor move and one cell.
  ASSERT_TRUE((*t)->draw([&](Frame& f) {
    draw(f);
    f.buffer.set_string(5, 1, "X", {});
  }));
  EXPECT_EQ(pty.drain(), "\x1b[?2026h\x1b[2;6HX\x1b[?2026l");
  // Input arrives as events, read as the UI's loop reads them; a lone ESC
  // after a quiet moment is Escape.
  ASSERT_EQ(::write(pty.master, "j\x1b[B\x1b", 5), 5);
  std::vector<KeyEvent> keys;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (keys.size() < 3 && std::chrono::steady_clock::now() < until) {
    pollfd p{(*t)->input_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kEscapeWait.count())) > 0) {
      ASSERT_TRUE((*t)->read_input());
    } else if ((*t)->input_pending()) {
      if (auto e = (*t)->flush_input()) keys.push_back(e->key);
    }
    while (auto e = (*t)->next_event()) keys.push_back(e->key);
  }
  EXPECT_EQ(keys, (std::vector<KeyEvent>{KeyEvent::character(U'j'), KeyEvent::named(KeyCode::Down),
                                          KeyEvent::named(KeyCode::Escape)}));
  ASSERT_TRUE((*t)->restore());
  EXPECT_TRUE(pty.cooked());
}

}  // namespace
}  // namespace zazu_term
