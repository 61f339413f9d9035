/*
 * Checks how AgentLineReader cuts a byte stream into lines. Bytes go in through feed in pieces of
 * any size, finish marks the end of the input, and drain collects the events that are ready, in
 * input order. The tests cover lines split between chunks, both sides of the length limit and
 * bytes that are not UTF-8.
 */
#include <gtest/gtest.h>

#include "proto/agent_socket.hpp"

using namespace zazu_proto;
using Kind = LineReader::Kind;

namespace {

struct Got {
  Kind kind;
  std::string line;
};

// Copies the text into its own string, so a collected event does not depend on what the reader
// does with its buffer later. An empty result from next() means nothing is ready now, not that the
// input has ended.
std::vector<Got> drain(AgentLineReader& r) {
  std::vector<Got> out;
  while (auto e = r.next()) out.push_back({e->kind, std::string(e->line)});
  return out;
}

TEST(AgentLineReader, SplitsLinesAcrossChunks) {
  AgentLineReader r;
  r.feed("{\"a\":1}\n{\"b\"");
  // Only the line feed ends a line: the carriage return stays in the text, and the second line
  // feed gives an empty line.
  r.feed(":2}\r\n\n");
  r.feed("last");
  auto ev = drain(r);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].line, "{\"a\":1}");
  EXPECT_EQ(ev[1].line, "{\"b\":2}\r");
  EXPECT_EQ(ev[2].kind, Kind::Line);
  EXPECT_EQ(ev[2].line, "");
  r.finish();
  ev = drain(r);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].line, "last");
  // A second finish must not repeat the tail or add an empty line.
  r.finish();
  EXPECT_TRUE(drain(r).empty());
}

TEST(AgentLineReader, LengthLimitCountsTheLineFeed) {
  struct Row {
    std::size_t content;  // bytes before the line feed
    bool line_feed;
    Kind want;
  };
  const Row rows[] = {
      {kMaxAgentLine - 1, true, Kind::Line},      // exactly 1,048,576 with its line feed
      {kMaxAgentLine, true, Kind::TooLong},      // 1,048,577
      {kMaxAgentLine, false, Kind::Line},         // last line, 1,048,576 without line feed
      {kMaxAgentLine + 1, false, Kind::TooLong},
      {3 * kMaxAgentLine, true, Kind::TooLong},
  };
  for (const auto& row : rows) {
    // The limit is 1 << 20, so with the first size the line feed of a 1,048,577-byte line opens
    // the second chunk.
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1000003}}) {
      AgentLineReader r;
      std::string data(row.content, 'x');
      if (row.line_feed) data += "\n";
      // These are 13 bytes of text and a line feed. After a row without its own line feed they
      // join that row's line: 1,048,576 + 14 is over the limit.
      data += "{\"next\":true}\n";
      for (std::size_t i = 0; i < data.size(); i += chunk) r.feed(std::string_view(data).substr(i, chunk));
      r.finish();
      auto ev = drain(r);
      if (!row.line_feed) {
        // Without a line feed the next line is part of the same one.
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].kind, row.content + 14 <= kMaxAgentLine ? Kind::Line : Kind::TooLong);
        continue;
      }
      ASSERT_EQ(ev.size(), 2u) << row.content;
      EXPECT_EQ(ev[0].kind, row.want) << row.content << " chunk " << chunk;
      if (row.want == Kind::Line) {
        EXPECT_EQ(ev[0].line.size(), row.content);
      }
      // An oversized line is reported without its text, and reading resumes at the line after it.
      EXPECT_TRUE(ev[0].kind != Kind::TooLong || ev[0].line.empty());
      EXPECT_EQ(ev[1].kind, Kind::Line);
      EXPECT_EQ(ev[1].line, "{\"next\":true}");
    }
  }
}

TEST(AgentLineReader, LastLineAtTheLimitWithoutLineFeed) {
  for (std::size_t n : {kMaxAgentLine, kMaxAgentLine + 1}) {
    AgentLineReader r;
    r.feed(std::string(n, 'y'));
    // Even the line over the limit is reported only after finish.
    EXPECT_TRUE(drain(r).empty());
    r.finish();
    auto ev = drain(r);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, n == kMaxAgentLine ? Kind::Line : Kind::TooLong);
  }
}

TEST(AgentLineReader, InvalidUtf8) {
  AgentLineReader r;
  r.feed("ok\n\xff\xfe\n\xc3\xa9\n\xed\xa0\x80\n\xc0\xaf\n");
  auto ev = drain(r);
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].kind, Kind::Line);
  EXPECT_EQ(ev[1].kind, Kind::InvalidUtf8);
  EXPECT_EQ(ev[2].kind, Kind::Line);
  EXPECT_EQ(ev[3].kind, Kind::InvalidUtf8);  // surrogate
  EXPECT_EQ(ev[4].kind, Kind::InvalidUtf8);  // overlong
}

TEST(AgentLineReader, TooLargeText) { EXPECT_EQ(message_too_large_text(), "Message too large (max 1048576 bytes)"); }

}  // namespace
