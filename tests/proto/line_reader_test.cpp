// The one line reader of both sockets: framing, bounds and refusals, the same
// whatever the chunks the bytes arrive in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/line_reader.hpp"

using namespace zazu_proto;
using Kind = LineReader::Kind;

namespace {

// Holds its own copy of the line, so the collected events can be returned after the reader is
// gone. Events other than Line are expected with an empty one.
struct Got {
  Kind kind;
  std::string line;
  bool operator==(const Got&) const = default;
};

std::vector<Got> read_all(LineReader::Options o, std::string_view bytes, std::size_t chunk, bool finish = true) {
  LineReader r(o);
  std::vector<Got> out;
  // One chunk can complete several lines, so events are taken until next() has none.
  auto drain = [&] {
    while (auto e = r.next()) out.push_back({e->kind, std::string(e->line)});
  };
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    // Half of the time through prepare()/commit() directly, as the sockets do.
    auto part = bytes.substr(i, chunk);
    // i / chunk numbers the pieces: even ones go through feed(), odd ones through prepare() and
    // commit(). With chunk 64 each text in the table is a single piece and takes only the first
    // way.
    if ((i / chunk) % 2 == 0) {
      r.feed(part);
    } else {
      // The room may be larger than asked for, so only the bytes really copied are committed.
      auto room = r.prepare(part.size());
      EXPECT_GE(room.size(), part.size());
      std::copy(part.begin(), part.end(), room.begin());
      r.commit(part.size());
    }
    drain();
  }
  // A last line without a line feed comes out only after finish(), hence the second drain. done()
  // is checked after that, once no events are left.
  if (finish) r.finish();
  drain();
  if (finish) {
    EXPECT_TRUE(r.done());
  }
  return out;
}

// After an over-long line this reader delivers nothing more, and it strips one carriage return
// before the line feed.
const LineReader::Options kClient{10, LineReader::Overflow::Stop, true};
// Same bound, but an over-long line costs one TooLong event and reading goes on with the next
// line. Carriage returns are kept.
const LineReader::Options kAgent{10, LineReader::Overflow::Discard, false};

TEST(LineReader, FramingTable) {
  struct Case {
    const char* name;
    LineReader::Options opt;
    std::string bytes;
    std::vector<Got> want;
  };
  // Nine bytes and a line feed make 10 and just fit; ten and a line feed make 11 and don't. Ten
  // bytes ending the input without one fit again.
  const std::string nine(9, 'x'), ten(10, 'x');
  const std::vector<Case> cases = {
      {"lines and an empty one", kClient, "a\nbb\n\nccc\n", {{Kind::Line, "a"}, {Kind::Line, "bb"}, {Kind::Line, ""}, {Kind::Line, "ccc"}}},
      {"carriage return stripped once", kClient, "a\r\nb\r\r\n", {{Kind::Line, "a"}, {Kind::Line, "b\r"}}},
      {"carriage return kept", kAgent, "a\r\n", {{Kind::Line, "a\r"}}},
      {"last line without line feed", kClient, "a\nlast", {{Kind::Line, "a"}, {Kind::Line, "last"}}},
      {"bound counts the line feed", kClient, nine + "\n" + "y\n", {{Kind::Line, nine}, {Kind::Line, "y"}}},
      {"one over the bound stops", kClient, ten + "\n" + "y\n", {{Kind::TooLong, ""}}},
      {"long without line feed stops", kClient, "a\n" + ten + "x", {{Kind::Line, "a"}, {Kind::TooLong, ""}}},
      {"last line may fill the bound", kClient, ten, {{Kind::Line, ten}}},
      {"over-long dropped, next served", kAgent, "a\n" + ten + "xxxx\nb\n", {{Kind::Line, "a"}, {Kind::TooLong, ""}, {Kind::Line, "b"}}},
      {"two over-long in a row", kAgent, ten + "x\n" + ten + "\nc", {{Kind::TooLong, ""}, {Kind::TooLong, ""}, {Kind::Line, "c"}}},
      {"over-long last line", kAgent, "a\n" + ten + "x", {{Kind::Line, "a"}, {Kind::TooLong, ""}}},
      {"over-long line, then over-long last line in the same read", kAgent, ten + "x\n" + ten + "x", {{Kind::TooLong, ""}, {Kind::TooLong, ""}}},
      {"over-long line, then invalid over-long last line", kAgent, ten + "x\n{\"\xcb" + ten, {{Kind::TooLong, ""}, {Kind::TooLong, ""}}},
      {"invalid UTF-8 is its own event", kAgent, "ok\n\xff\n\xc3\xa9\n", {{Kind::Line, "ok"}, {Kind::InvalidUtf8, ""}, {Kind::Line, "\xc3\xa9"}}},
  };
  for (const auto& c : cases) {
    // Each size must give the same events. Size 1 splits "\r\n" and the two bytes of "\xc3\xa9"
    // across reads, while 64 delivers everything at once.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      EXPECT_EQ(read_all(c.opt, c.bytes, chunk), c.want);
    }
  }
}

TEST(LineReader, NothingBeforeTheLineFeed) {
  LineReader r(kClient);
  r.feed("abc");
  EXPECT_FALSE(r.next());
  EXPECT_FALSE(r.done());
  // The carriage return can't be judged until the next byte is known, so it brings no event. Once
  // the line feed follows, it is stripped.
  r.feed("\r");
  EXPECT_FALSE(r.next());
  r.feed("\n");
  auto e = r.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->line, "abc");
  // Having no events left isn't the end: more bytes could still come until finish() is called.
  EXPECT_FALSE(r.done());
  r.finish();
  EXPECT_FALSE(r.next());
  EXPECT_TRUE(r.done());
}

TEST(LineReader, BytesAfterAnOverLongLineAreHeldToTheBound) {
  LineReader r(LineReader::Options{1000, LineReader::Overflow::Discard, false});
  // One feed holds the end of the dropped line and 100000 bytes of the next, so the bound of 1000
  // must also apply to what follows the line feed.
  r.feed(std::string(2000, 'a') + "\n" + std::string(100000, 'z'));
  auto a = r.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Kind::TooLong);
  // The second line is over the bound as well, but its TooLong isn't due yet.
  EXPECT_FALSE(r.next());
  EXPECT_LE(r.buffered(), 1000u);
}

TEST(LineReader, HoldsNoMoreThanTheBoundOfADroppedLine) {
  LineReader r(LineReader::Options{1000, LineReader::Overflow::Discard, false});
  // About 4 MB goes in without a call to next(), so the reader has to drop bytes while being fed,
  // not when events are taken.
  for (int i = 0; i < 1000; ++i) r.feed(std::string(4096, 'z'));
  EXPECT_LE(r.buffered(), 1000u);
  r.feed("\nnext\n");
  auto a = r.next();
  ASSERT_TRUE(a);
  // The whole dropped line gives a single TooLong, however many feeds it came in.
  EXPECT_EQ(a->kind, Kind::TooLong);
  auto b = r.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->line, "next");
}

// Read as a socket is read (room asked for, bytes committed), an unfinished
// line just under the bound takes no more memory than the bound and one
// read's room, whichever bytes came before it: one connection's share of
// what the daemon holds is its line limit.
TEST(LineReader, MemoryHeldForAnUnfinishedLineIsBoundedByTheLine) {
  constexpr std::size_t kMax = 1 << 20, kRead = 8192;
  for (const auto overflow : {LineReader::Overflow::Stop, LineReader::Overflow::Discard}) {
    // The earlier line shifts where the unfinished one starts in the reads; 0 gives just an empty
    // line.
    for (const std::size_t before : {std::size_t{0}, std::size_t{100}, std::size_t{300'000}}) {
      LineReader r(LineReader::Options{kMax, overflow, false});
      const std::string first = std::string(before, 'a') + "\n";
      std::string_view rest = first;
      std::size_t unfinished = 0;
      // Stops at 1048576 - 8192 = 1040384 bytes, or 127 full reads, so the line stays within the
      // bound and no TooLong is due.
      while (unfinished < kMax - kRead) {
        auto room = r.prepare(kRead);
        // The room can exceed kRead, so the filler is capped at one read. The first line is used
        // up before any filler, and its line feed is the last byte copied.
        const std::size_t n = std::min(room.size(), rest.empty() ? kRead : rest.size());
        if (!rest.empty()) {
          std::memcpy(room.data(), rest.data(), n);
          rest.remove_prefix(n);
        } else {
          std::memset(room.data(), 'z', n);
          unfinished += n;
        }
        r.commit(n);
        while (auto e = r.next()) EXPECT_EQ(e->kind, Kind::Line);
        // Checked after each commit, so a buffer that outgrows 1056768 bytes even for a while
        // along the way fails.
        EXPECT_LE(r.capacity(), kMax + kRead) << "after " << before << " bytes and " << unfinished;
      }
    }
  }
}

}  // namespace
