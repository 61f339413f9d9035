/*
 * Switches the terminal to raw mode and the alternate screen, draws frames by difference, reads
 * input, and puts everything back however the process ends. Signal handlers cannot reach the
 * Terminal object, so what they need is kept in globals, and g_active says whether the terminal
 * still has to be restored. Each path that restores it first swaps that flag to false, so just one
 * of them does the work. Drawing fills back_, encodes its difference from front_, then swaps the
 * two; input bytes pass through the decoder into a queue of events.
 */
#include "tui/term/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace zazu_term {

namespace {

// What a signal handler needs to put the terminal back. Written before the
// handlers can see it, read only through the flag.
struct Saved {
  int in_fd = -1;
  int out_fd = -1;
  termios original{};
  CrashHook hook = nullptr;
};
Saved g_saved;
// Kept so that suspend can return to raw mode without working the settings out again.
termios g_raw{};
std::atomic<bool> g_active{false};
// Set while the terminal is given back for a stop; set when the process
// continued.
std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_resumed{false};

// One constant string, so that a signal handler can send it without allocating.
constexpr std::string_view kLeave = "\x1b[0m\x1b[?2004l\x1b[?1049l\x1b[?25h";

// Callable from a signal handler. An error other than an interruption ends the attempt silently,
// as there is nobody to report it to.
void write_raw(int fd, std::string_view s) noexcept {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The process is ending: the terminal is put back, and whatever another
// thread still draws goes to /dev/null from now on, so that no piece of a
// frame lands on the shell's screen after the alternate screen was left.
// A write already under way ends before ours: the terminal serialises them.
void restore_terminal_for_exit() noexcept {
  if (!g_active.exchange(false)) return;
  // The duplicate still reaches the terminal after out_fd has been pointed at /dev/null, so the
  // leave sequence goes through it.
  const int tty = ::dup(g_saved.out_fd);
  if (tty >= 0) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, g_saved.out_fd);
  }
  const int out = tty >= 0 ? tty : g_saved.out_fd;
  // When input and output share one descriptor, that number now means /dev/null, and the settings
  // must be restored through the duplicate.
  const int in = g_saved.in_fd == g_saved.out_fd ? out : g_saved.in_fd;
  ::tcsetattr(in, TCSAFLUSH, &g_saved.original);
  write_raw(out, kLeave);
}

// The signal is blocked while its handler runs, so the raised one takes effect on return, and the
// parent sees a process ended by that signal.
void on_quit_signal(int sig) {
  restore_terminal_for_exit();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_crash_signal(int sig) {
  restore_terminal_for_exit();
  if (g_saved.hook) g_saved.hook(::strsignal(sig), true);
  ::_exit(1);
}

// A stop asked for from outside (SIGTSTP): the loop gives the terminal back
// and stops the process itself, on its own thread, between two frames.
void on_stop_signal(int) { g_stop_requested = true; }

void on_continue_signal(int) { g_resumed = true; }

std::terminate_handler g_previous_terminate = nullptr;

// Rethrowing the current exception is how its message is reached. Ending with _Exit instead of
// abort raises no SIGABRT, so on_crash_signal does not call the hook a second time.
void on_terminate() {
  restore_terminal_for_exit();
  std::string what = "terminate called";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = std::string("uncaught exception: ") + ex.what();
    } catch (...) {
      what = "uncaught exception of unknown type";
    }
  }
  if (g_saved.hook) g_saved.hook(what.c_str(), false);
  std::_Exit(1);
}

void install_handlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_quit_signal;
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(s, &sa, nullptr);
  sa.sa_handler = on_stop_signal;
  // Reads and writes interrupted by a stop or continue signal resume by themselves; on Linux poll
  // still returns EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = on_continue_signal;
  ::sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = on_crash_signal;
  // The default action is back once the handler starts, so a second fault of the same kind inside
  // the hook ends the process instead of entering the handler again.
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(s, &sa, nullptr);
  g_previous_terminate = std::set_terminate(on_terminate);
}

void uninstall_handlers() {
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTSTP, SIGCONT})
    ::signal(s, SIG_DFL);
  if (g_previous_terminate) std::set_terminate(g_previous_terminate);
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

// Reading and clearing in one step keeps a signal that arrives in between from being lost.
bool take_stop_request() noexcept { return g_stop_requested.exchange(false); }

bool take_resumed() noexcept { return g_resumed.exchange(false); }

// Unlike the version for exit, this leaves out_fd usable. The Terminal object still counts itself
// active, so a later restore() skips the terminal and only removes the handlers.
void restore_terminal_now() noexcept {
  if (!g_active.exchange(false)) return;
  ::tcsetattr(g_saved.in_fd, TCSAFLUSH, &g_saved.original);
  write_raw(g_saved.out_fd, kLeave);
}

std::expected<std::unique_ptr<Terminal>, std::error_code> Terminal::open(const Options& options) {
  std::unique_ptr<Terminal> t(new Terminal());
  t->in_fd_ = options.in_fd;
  t->out_fd_ = options.out_fd;
  t->colors_ = options.colors;
  termios original{};
  if (::tcgetattr(options.in_fd, &original) != 0) return std::unexpected(last_error());
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Without ISIG, Ctrl+C and Ctrl+Z arrive as bytes to decode rather than as signals.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Filled in before g_active is set and the handlers are installed, because they read it without
  // a lock.
  g_saved.in_fd = options.in_fd;
  g_saved.out_fd = options.out_fd;
  g_saved.original = original;
  g_saved.hook = options.crash_hook;
  g_raw = raw;
  if (::tcsetattr(options.in_fd, TCSAFLUSH, &raw) != 0) return std::unexpected(last_error());
  g_active.store(true);
  t->active_ = true;
  if (options.handle_signals) install_handlers();
  std::string enter;
  enter += seq::kEnterAltScreen;
  enter += seq::kClearScreen;
  enter += seq::kHideCursor;
  enter += seq::kPasteOn;
  // On failure the terminal is put back here; the destructor, run as t goes out of scope, then
  // removes the handlers.
  if (auto w = t->write_all(enter); !w) {
    restore_terminal_now();
    return std::unexpected(w.error());
  }
  return t;
}

Terminal::~Terminal() { (void)restore(); }

std::expected<void, std::error_code> Terminal::restore() {
  if (!active_) return {};
  active_ = false;
  std::error_code err;
  if (g_active.exchange(false)) {
    // A failure here does not stop the leave sequence from being sent; the first error is the one
    // returned.
    if (::tcsetattr(in_fd_, TCSAFLUSH, &g_saved.original) != 0) err = last_error();
    if (auto w = write_all(kLeave); !w && !err) err = w.error();
  }
  uninstall_handlers();
  if (err) return std::unexpected(err);
  return {};
}

void Terminal::suspend() {
  // With the flag down during the stop, a signal that ends the process leaves the shell's terminal
  // alone.
  const bool was_active = active_ && g_active.exchange(false);
  if (was_active) {
    (void)write_all(kLeave);
    ::tcdrain(out_fd_);
    ::tcsetattr(in_fd_, TCSAFLUSH, &g_saved.original);
  }
  // SIGSTOP stops the process even where a stop signal from the terminal
  // would be ignored (a process group without a job-control shell). Raised
  // on this thread, so that this thread is stopped before it goes on.
  ::raise(SIGSTOP);
  // Continued.
  g_resumed = false;
  if (was_active) {
    ::tcsetattr(in_fd_, TCSAFLUSH, &g_raw);
    std::string enter;
    enter += seq::kEnterAltScreen;
    enter += seq::kClearScreen;
    enter += seq::kHideCursor;
    enter += seq::kPasteOn;
    (void)write_all(enter);
    g_active = true;
  }
  invalidate();
}

std::expected<void, std::error_code> Terminal::write_all(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(out_fd_, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The descriptor is non-blocking and full: wait up to 100 ms for room, then try again, as
      // often as it takes.
      if (errno == EAGAIN) {
        pollfd p{out_fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return std::unexpected(last_error());
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<Size, std::error_code> Terminal::size() const {
  winsize ws{};
  // The input descriptor is asked when output is not a terminal.
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) != 0)
    return std::unexpected(last_error());
  return Size{ws.ws_col, ws.ws_row};
}

std::expected<Frame, std::error_code> Terminal::begin_frame() {
  auto sz = size();
  if (!sz) return std::unexpected(sz.error());
  const Rect area{0, 0, sz->cols, sz->rows};
  if (back_.area() == area) {
    back_.reset();
  } else {
    back_.resize(area);
  }
  // The frame refers to back_ itself, so it must go to end_frame before the next begin_frame
  // blanks that buffer.
  return Frame{back_, std::nullopt};
}

std::expected<void, std::error_code> Terminal::end_frame(const Frame& frame) {
  out_.clear();
  out_ += seq::kBeginUpdate;
  // The first frame after open or suspend needs no clear, since both have just cleared the screen.
  if (first_frame_ || !(front_.area() == back_.area())) {
    // A new size: the screen is cleared and everything is drawn.
    if (!first_frame_) out_ += seq::kClearScreen;
    front_.resize(back_.area());
    first_frame_ = false;
  }
  CursorState next;
  // A cursor outside the buffer is treated like one that was not set.
  if (frame.cursor && back_.area().contains(frame.cursor->first, frame.cursor->second))
    next = CursorState{true, frame.cursor->first, frame.cursor->second};
  diff_frame(front_, back_, colors_, cursor_, next, out_);
  out_ += seq::kEndUpdate;
  cursor_ = next;
  // front_ now holds the frame just encoded, the base of the next difference; back_ holds the
  // older one, to be overwritten.
  std::swap(front_, back_);
  return write_all(out_);
}

std::expected<void, std::error_code> Terminal::read_input() {
  char tmp[4096];
  for (;;) {
    pollfd p{in_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A hang-up also goes on to read, which takes any bytes left and then returns 0, reported as a
    // broken pipe.
    if (r == 0 || !(p.revents & (POLLIN | POLLHUP))) break;
    const ssize_t n = ::read(in_fd_, tmp, sizeof tmp);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    decoder_.feed(std::string_view(tmp, static_cast<std::size_t>(n)));
    // A short read means the input is most likely drained: 5000 waiting bytes may come as 4096 and
    // then 904, ending the loop without another poll.
    if (static_cast<std::size_t>(n) < sizeof tmp) break;
  }
  while (auto e = decoder_.next()) events_.push_back(std::move(*e));
  return {};
}

std::optional<Event> Terminal::next_event() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

// Events are queued behind those already waiting, so order is kept; the one returned is the
// oldest, and next_event gives the rest.
std::optional<Event> Terminal::flush_input() {
  while (auto e = decoder_.next(true)) events_.push_back(std::move(*e));
  return next_event();
}

}  // namespace zazu_term
