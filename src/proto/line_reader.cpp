#include "proto/line_reader.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace zazu_proto {

std::size_t LineReader::find_lf(std::size_t from) const {
  if (from >= end_) return std::string::npos;
  const void* p = std::memchr(buf_.data() + from, '\n', end_ - from);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - buf_.data()) : std::string::npos;
}

void LineReader::compact() {
  if (start_ == 0) return;
  if (start_ == end_) {
    start_ = scan_ = end_ = 0;
    if (buf_.size() > kKeptBuffer) std::string().swap(buf_);
    return;
  }
  // Move the unread bytes to the front once they are at most half the buffer.
  if (start_ >= buf_.size() / 2) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    scan_ -= start_;
    end_ -= start_;
    start_ = 0;
  }
}

std::span<char> LineReader::prepare(std::size_t n) {
  compact();
  if (buf_.size() < end_ + n) {
    // Before growing, the bytes held move to the front; growth stops at one
    // line and one read: a line held to its bound never takes more.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      scan_ -= start_;
      end_ -= start_;
      start_ = 0;
    }
    if (buf_.size() < end_ + n) buf_.resize(std::max(end_ + n, std::min(buf_.size() * 2, opt_.max_line + n)));
  }
  return {buf_.data() + end_, buf_.size() - end_};
}

void LineReader::commit(std::size_t n) {
  end_ += n;
  bound();
}

void LineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto room = prepare(bytes.size());
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
}

void LineReader::finish() { finished_ = true; }

// Holds at most max_line bytes of a line whose line feed has not come yet: a
// longer one is dropped as it arrives (Discard) or ends the reading (Stop).
void LineReader::bound() {
  while (!stopped_) {
    const std::size_t lf = find_lf(scan_);
    if (discarding_) {
      if (lf == std::string::npos) {
        start_ = scan_ = end_;
        return;
      }
      start_ = scan_ = lf + 1;
      discarding_ = false;
      ++too_long_pending_;
      continue;
    }
    if (lf != std::string::npos) {
      scan_ = lf;  // a whole line waits for next()
      return;
    }
    scan_ = end_;
    if (end_ - start_ > opt_.max_line) {
      if (opt_.overflow == Overflow::Stop) {
        stopped_ = true;
        ++too_long_pending_;
        return;
      }
      discarding_ = true;
      start_ = scan_ = end_;
    }
    return;
  }
}

std::optional<LineReader::Event> LineReader::next() {
  if (too_long_pending_ > 0) {
    --too_long_pending_;
    return Event{Kind::TooLong, {}};
  }
  if (stopped_) return std::nullopt;
  const std::size_t lf = find_lf(scan_);
  std::size_t begin = start_, len = 0;
  if (lf != std::string::npos) {
    len = lf - start_;
    start_ = scan_ = lf + 1;
    if (len + 1 > opt_.max_line) {
      if (opt_.overflow == Overflow::Stop) stopped_ = true;
      else bound();  // the bytes after it are held to the bound as well
      return Event{Kind::TooLong, {}};
    }
    bound();  // the bytes after this line may already hold the next one
  } else {
    scan_ = end_;
    if (!finished_) return std::nullopt;
    if (discarding_) {
      discarding_ = false;
      return Event{Kind::TooLong, {}};
    }
    if (start_ == end_) return std::nullopt;
    len = end_ - start_;
    start_ = scan_ = end_;
    if (len > opt_.max_line) {
      if (opt_.overflow == Overflow::Stop) stopped_ = true;
      return Event{Kind::TooLong, {}};
    }
  }
  std::string_view line(buf_.data() + begin, len);
  if (opt_.strip_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!zazu_base::is_valid_utf8(line)) return Event{Kind::InvalidUtf8, {}};
  return Event{Kind::Line, line};
}

}  // namespace zazu_proto
