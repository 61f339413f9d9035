#pragma once
// The terminal itself: raw mode and the alternate screen, restored on every
// way out (normal return, error, signal, crash); its size; its input as
// events; and frames drawn by writing only what changed, inside the
// synchronized-update bracket.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tui/term/buffer.hpp"
#include "tui/term/flush.hpp"
#include "tui/term/keys.hpp"

namespace zazu_term {

namespace seq {
inline constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kPasteOn = "\x1b[?2004h";
inline constexpr std::string_view kPasteOff = "\x1b[?2004l";
inline constexpr std::string_view kBeginUpdate = "\x1b[?2026h";
inline constexpr std::string_view kEndUpdate = "\x1b[?2026l";
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
// Primary device attributes: the terminal answers CSI ? ... c once it has
// processed everything written before the query.
inline constexpr std::string_view kAskAttributes = "\x1b[c";
}  // namespace seq

// How long an incomplete escape sequence waits for the rest of its bytes.
inline constexpr std::chrono::milliseconds kEscapeWait{10};

struct Size {
  std::uint16_t cols = 0, rows = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// What a frame's drawing gets: the buffer of the whole screen and where to
// put the cursor (hidden unless set).
struct Frame {
  Buffer& buffer;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> cursor;

  Rect area() const noexcept { return buffer.area(); }
  void set_cursor(std::uint16_t x, std::uint16_t y) { cursor = std::make_pair(x, y); }
};

// Called after the terminal has been restored when the process crashes
// (fatal signal or terminate); it gets a short description. It must do only
// what is safe in a signal handler when `in_signal` is true. The process
// ends with status 1 after it returns.
using CrashHook = void (*)(const char* description, bool in_signal);

class Terminal {
 public:
  struct Options {
    int in_fd = 0;
    int out_fd = 1;
    ColorMode colors = ColorMode::TrueColor;
    // Install handlers that restore the terminal on SIGTERM, SIGINT, SIGHUP
    // and SIGQUIT (then end the process by that signal) and on crashes.
    bool handle_signals = true;
    CrashHook crash_hook = nullptr;
  };

  // Raw mode, the alternate screen cleared, the cursor hidden, bracketed
  // paste on. From here until restore() (or the destructor) any way the
  // process ends restores the terminal.
  static std::expected<std::unique_ptr<Terminal>, std::error_code> open(const Options& options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode off, the main screen back, the cursor shown. Safe to call twice.
  std::expected<void, std::error_code> restore();

  std::expected<Size, std::error_code> size() const;

  // Drawing one frame: `begin_frame` gives a blank buffer of the current
  // size; `end_frame` writes the changes, bracketed, in one write. A change
  // of size clears the screen and redraws everything.
  std::expected<Frame, std::error_code> begin_frame();
  std::expected<void, std::error_code> end_frame(const Frame& frame);
  template <class F>
  std::expected<void, std::error_code> draw(F&& fn) {
    auto f = begin_frame();
    if (!f) return std::unexpected(f.error());
    fn(*f);
    return end_frame(*f);
  }
  // Asks the terminal for its device attributes: its answer, an event of
  // type `Attributes` among the keys, says it has shown every frame written
  // before (see ShownFrames).
  std::expected<void, std::error_code> ask_attributes() { return write_all(seq::kAskAttributes); }
  // Stops the process as a stop signal (Ctrl+Z) does, the terminal given
  // back first (cooked mode, the main screen, the cursor) and taken again,
  // to be drawn anew, when the process continues.
  void suspend();
  // The next frame writes the whole screen (after the terminal was given
  // back and taken again).
  void invalidate() noexcept {
    first_frame_ = true;
    cursor_ = CursorState{};
  }

  // Input. `input_fd` becomes readable when bytes wait; `read_input` takes
  // what is there without waiting; `next_event` gives the next decoded event.
  // A lone ESC (or another incomplete sequence) is given out once
  // `flush_input` has been called after a short quiet time.
  int input_fd() const noexcept { return in_fd_; }
  std::expected<void, std::error_code> read_input();
  std::optional<Event> next_event();
  bool input_pending() const noexcept { return decoder_.pending(); }
  std::optional<Event> flush_input();

 private:
  Terminal() = default;
  std::expected<void, std::error_code> write_all(std::string_view bytes);

  int in_fd_ = 0, out_fd_ = 1;
  ColorMode colors_ = ColorMode::TrueColor;
  bool active_ = false;
  Buffer front_, back_;
  bool first_frame_ = true;
  CursorState cursor_;
  std::string out_;
  Decoder decoder_;
  std::deque<Event> events_;
};

// Restores the terminal that is open now, if any (async-signal-safe).
void restore_terminal_now() noexcept;

// True once after a stop signal (SIGTSTP) arrived: the loop then calls
// `Terminal::suspend`.
bool take_stop_request() noexcept;
// True once after the process continued from a stop it did not make
// itself: the screen must be drawn anew.
bool take_resumed() noexcept;

}  // namespace zazu_term
