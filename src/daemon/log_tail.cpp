/*
 * Collects the newest log records by reading a file or a text backwards in blocks, so a long log
 * is not read in full when a few records are enough. Both entry points share one walker and differ
 * only in how they fetch bytes. The walker cuts blocks into lines, carries the unfinished start of
 * a block over to the next read, and parses, filters and keeps each line until the limit is
 * reached.
 */
#include "daemon/log_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"

namespace vevad::log_tail {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

struct Walker {
  std::uint32_t limit;
  const std::optional<std::string>& level;
  Tail out;

  // With a limit of 0 this is true from the start, so nothing is read.
  bool full() const { return out.records.size() >= limit; }

  // One line, without its line feed. `oversized`: its bytes were not kept.
  void line(std::string_view text, bool oversized) {
    if (oversized) {
      ++out.unreadable;
      return;
    }
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (blank(text)) return;
    if (!zazu_base::is_valid_utf8(text)) {
      ++out.unreadable;
      return;
    }
    auto doc = zazu_json::parse_value(text);
    if (!doc) {
      ++out.unreadable;
      return;
    }
    // A document that fails the level filter is skipped without being counted as unreadable.
    if (level) {
      if (!doc->is_object()) return;
      auto it = doc->find("level");
      if (it == doc->end() || !it->is_string() || !zazu_base::ascii_iequals(it->get_ref<const std::string&>(), *level)) return;
    }
    out.records.push_back(std::move(*doc));
  }

  // Reads blocks backwards from `size`; `read(pos, n)` gives the bytes at pos.
  void walk(std::uint64_t size, const std::function<bool(std::uint64_t, std::size_t, std::string&)>& read) {
    std::string tail;  // the known end of the line being assembled
    bool oversized = false;
    std::uint64_t pos = size;
    std::string block;
    while (pos > 0 && !full()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, pos));
      pos -= n;
      // A failed read ends the walk: the records kept so far stay, and the partly assembled line
      // is dropped.
      if (!read(pos, n, block)) return;
      std::string buf = std::move(block);
      buf += tail;
      std::size_t end = buf.size();
      for (;;) {
        // The search starts one before `end`, so a line feed already handled is not found again.
        // For "a\nb\n" it finds the feed at 3 (an empty line, skipped), then the one at 1, giving
        // "b"; "a" is left as the tail.
        const auto nl = end == 0 ? std::string::npos : buf.rfind('\n', end - 1);
        if (nl == std::string::npos) break;
        line(std::string_view(buf).substr(nl + 1, end - nl - 1), oversized);
        oversized = false;
        end = nl;
        if (full()) return;
      }
      tail.assign(buf, 0, end);
      // Dropping the bytes keeps memory bounded on a huge line. The flag lasts until the line feed
      // before that line is found, so the line is counted once.
      if (tail.size() > kMaxLine) {
        tail.clear();
        oversized = true;
      }
    }
    // The first line has no line feed before it, so it is handled here, once the start is reached.
    if (pos == 0 && !full()) line(tail, oversized);
  }
};

}  // namespace

Tail newest_in(std::string_view text, std::uint32_t limit, const std::optional<std::string>& level) {
  Walker w{limit, level, {}};
  w.walk(text.size(), [&](std::uint64_t pos, std::size_t n, std::string& out) {
    out.assign(text.substr(pos, n));
    return true;
  });
  return std::move(w.out);
}

Tail newest(const std::filesystem::path& file, std::uint32_t limit, const std::optional<std::string>& level) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the check for a regular file
  // then turns it away.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  Walker w{limit, level, {}};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    w.walk(static_cast<std::uint64_t>(st.st_size), [&](std::uint64_t pos, std::size_t n, std::string& out) {
      out.resize(n);
      std::size_t got = 0;
      while (got < n) {
        const auto r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(pos + got));
        if (r < 0 && errno == EINTR) continue;
        // Zero bytes means the file has become shorter since its size was taken.
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
      }
      return true;
    });
  }
  ::close(fd);
  return std::move(w.out);
}

}  // namespace vevad::log_tail
