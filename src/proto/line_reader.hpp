#pragma once
// The one line reader of both sockets: splits a byte stream into lines at
// line feeds, with a bound on how much of one line it holds. It does no I/O:
// the caller reads into `prepare()`, hands the count to `commit()` and takes
// lines with `next()` (proto/line_io.hpp does that on an Asio stream).
//
// A line is returned without its line feed and without one carriage return
// before it. A line longer than the bound is either dropped up to its line
// feed and reported as TooLong (the reader goes on with the next line), or
// reported as TooLong at once and the reader stops (Overflow::Stop). A line
// that is not valid UTF-8 is reported as InvalidUtf8.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zazu_proto {

class LineReader {
 public:
  enum class Overflow {
    Discard,  // drop the over-long line up to its line feed, then go on
    Stop,     // report it and read nothing more
  };
  struct Options {
    // Longest line held, its line feed counted (a last line without line
    // feed may be as long).
    std::size_t max_line = 4 * 1024 * 1024;
    Overflow overflow = Overflow::Stop;
    bool strip_cr = true;  // drop one carriage return before the line feed
  };

  enum class Kind { Line, TooLong, InvalidUtf8 };
  struct Event {
    Kind kind = Kind::Line;
    // Kind::Line: the line's bytes; valid until the next prepare(), feed() or
    // next() call.
    std::string_view line;
  };

  LineReader() : LineReader(Options{}) {}
  explicit LineReader(Options o) : opt_(o) {}

  // Room for at least `n` more bytes at the end of the buffer.
  std::span<char> prepare(std::size_t n = 8192);
  // `n` bytes were written into the room given by prepare().
  void commit(std::size_t n);
  // prepare() + copy + commit().
  void feed(std::string_view bytes);
  // The peer closed its side: a last line without line feed becomes a line.
  void finish();

  // The next complete line (or refusal), oldest first; none when more bytes
  // are needed or the reader has stopped.
  std::optional<Event> next();

  // True once finish() was called and every line was taken, or after an
  // over-long line with Overflow::Stop.
  bool done() const {
    return too_long_pending_ == 0 && (stopped_ || (finished_ && start_ == end_ && !discarding_));
  }
  // Bytes held for lines not yet returned.
  std::size_t buffered() const { return end_ - start_; }
  // Bytes of memory the reader holds: at most the longest line and one
  // read's room while it waits for the rest of a line. A buffer grown for a
  // long line is let go once that line is taken and nothing else is held.
  std::size_t capacity() const { return buf_.size(); }
  // Buffers up to this size are kept for the next lines.
  static constexpr std::size_t kKeptBuffer = 64 * 1024;

 private:
  void compact();
  void bound();
  std::size_t find_lf(std::size_t from) const;

  Options opt_;
  std::string buf_;
  std::size_t start_ = 0;  // first byte of the current line
  std::size_t scan_ = 0;   // bytes before this hold no line feed
  std::size_t end_ = 0;    // end of the bytes read
  bool discarding_ = false;
  std::size_t too_long_pending_ = 0;  // over-long lines dropped, not yet reported
  bool finished_ = false;
  bool stopped_ = false;
};

}  // namespace zazu_proto
