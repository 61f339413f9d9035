// The agent-socket client against a scripted stand-in: what goes on the
// wire, which answer line is read, and the text of every failure.
#include <gtest/gtest.h>

#include <set>

#include "../common/child_stderr.hpp"
#include "base/runtime.hpp"
#include "link/socket.hpp"
#include "proto/agent_socket.hpp"
#include "standin.hpp"
#include "telemetry/telemetry.hpp"

namespace {

using namespace zazu_link;
using zazu_link_test::AgentStandIn;
using zazu_proto::McpRequest;

// One runtime serves the tests that run in this process; it is built on the first call and kept
// until exit.
zazu_base::Runtime& rt() {
  static zazu_base::Runtime r(2, 1);
  return r;
}

// The wallet name keeps a space on both sides, so comparing with kSampleLine shows that the client
// sends it untrimmed.
McpRequest sample() { return McpRequest{McpRequest::WalletBalance{"11111111-2222-4333-8444-555555555555", " main "}}; }

const std::string kSampleLine =
    R"({"type":"wallet_balance","request_id":"11111111-2222-4333-8444-555555555555","wallet_name":" main "})";

// Blocks until the exchange ends, so a test that needs scripted bytes must queue them before
// calling this.
socket::Outcome bare(const std::string& path) { return rt().block_on(socket::send_request(path, sample())); }
socket::Outcome with(const std::string& path, std::optional<std::string> slk) {
  return rt().block_on(socket::send_request_with_slk(path, sample(), std::move(slk)));
}

// It has no line feed, so that each test chooses whether and how the line ends.
const std::string kError = R"({"type":"error","request_id":null,"message":"Request denied by user"})";

TEST(AgentSocketClient, WritesOneLineThenHalfClosesAndReadsTheAnswer) {
  AgentStandIn s;
  s.answer(kError + "\n");
  auto r = bare(s.path());
  ASSERT_TRUE(r) << r.error().text();
  auto* e = std::get_if<zazu_proto::McpResponse::Error>(&r->v);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message, "Request denied by user");
  EXPECT_FALSE(e->request_id);
  auto got = s.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, kSampleLine + "\n");
  EXPECT_TRUE(got[0].ended) << "the client half-closes after its line";
}

// No token and an empty token are different: nullopt sends the bare request, while an empty string
// still sends the envelope with "slk":"". The quote inside the second token checks that it is
// escaped.
TEST(AgentSocketClient, TokenTravelsInAnEnvelopeAndItsAbsenceSendsTheBareLine) {
  AgentStandIn s;
  for (int i = 0; i < 3; ++i) s.answer(kError + "\n");
  ASSERT_TRUE(with(s.path(), std::nullopt));
  ASSERT_TRUE(with(s.path(), std::string("tok-1\"x")));
  ASSERT_TRUE(with(s.path(), std::string()));
  auto got = s.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  // Connections may end in any order; compare as a set.
  std::multiset<std::string> lines;
  for (auto& g : got) lines.insert(g.bytes);
  EXPECT_EQ(lines, (std::multiset<std::string>{kSampleLine + "\n", R"({"slk":"tok-1\"x","request":)" + kSampleLine + "}\n",
                                               R"({"slk":"","request":)" + kSampleLine + "}\n"}));
}

// The second line of the first answer is a well-formed wallet_list, so getting Error back proves
// which line was parsed. The other answer is one line of a little over 3 MiB, far more than a
// single read delivers.
TEST(AgentSocketClient, OnlyTheFirstLineCountsAndLongLinesAreReadWhole) {
  AgentStandIn s;
  s.answer(kError + "\n" + R"({"type":"wallet_list","request_id":"x","wallets":[]})" + "\n");
  std::string big(3 * 1024 * 1024, 'a');
  s.answer(R"({"type":"error","message":")" + big + "\"}\n");
  auto first = bare(s.path());
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<zazu_proto::McpResponse::Error>(first->v));
  auto second = bare(s.path());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(std::get<zazu_proto::McpResponse::Error>(second->v).message.size(), big.size());
}

TEST(AgentSocketClient, FailureTexts) {
  {
    AgentStandIn s;
    s.answer("");  // closes without a byte
    auto r = bare(s.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "EOF while parsing a value at line 1 column 0");
  }
  {
    AgentStandIn s;
    s.answer("{\"type\":\"error\",\"message\":\"\xff\"}\n");
    auto r = bare(s.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "stream did not contain valid UTF-8");
  }
  {
    AgentStandIn s;
    s.answer(R"({"type":"no_such","request_id":"x"})" "\n");
    auto r = bare(s.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("unknown variant `no_such`")) << r.error().text();
    // Column 17 is the closing quote of the type's value: the brace is column 1, "type" takes 2 to
    // 7, the colon is 8 and "no_such" takes 9 to 17.
    EXPECT_TRUE(r.error().text().ends_with(" at line 1 column 17")) << r.error().text();
  }
  {
    AgentStandIn s;
    s.answer(kError + " x\n");
    auto r = bare(s.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("trailing characters at line 1")) << r.error().text();
  }
  {
    AgentStandIn s;
    const std::string path = s.path();
    // This also unlinks the socket file, which is why connecting reports a missing file; a file
    // left without a listener would give a refused connection.
    s.stop_listening();
    auto r = bare(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
    EXPECT_EQ(s.connections(), 0u);
  }
}

TEST(AgentSocketClient, AnswerWithoutLineFeedAtEndOfStreamIsRead) {
  AgentStandIn s;
  s.answer(kError);
  auto r = bare(s.path());
  ASSERT_TRUE(r) << r.error().text();
}

TEST(AgentSocketClient, LoggedDebugTextHidesKeyTokens) {
  zazu_proto::McpResponse r{zazu_proto::McpResponse::SlkCreated{"id", std::string("secret-token-123"), true, "ok"}};
  const std::string text = zazu_proto::debug_text(r);
  EXPECT_EQ(text.find("secret-token-123"), std::string::npos) << text;
  // Without this check an empty text would pass the one above.
  EXPECT_NE(text.find("SlkCreated"), std::string::npos) << text;
}

TEST(AgentSocketClient, TheLoggedAnswerLineCarriesNoKeyToken) {
  AgentStandIn s;
  s.answer(R"({"type":"slk_created","request_id":"r1","token":"secret-token-123","approved":true,"message":"ok"})"
           "\n");
  const std::string path = s.path();
  // The log subscriber is installed once per process: the exchange runs in a child.
  const std::string err = zazu_test::in_child({{"NO_COLOR", "1"}}, [&] {
    // The subscriber has to be in place before the exchange, or the answer line would not reach
    // the captured standard error.
    zazu_telemetry::init_link("zazu_link=info");
    zazu_base::Runtime child(1, 1);
    auto got = child.block_on(socket::send_request(path, sample()));
    // Leaves the child at once with its own status, without running the exit handlers or static
    // destructors of the test program.
    if (!got || !std::holds_alternative<zazu_proto::McpResponse::SlkCreated>(got->v)) ::_exit(3);
  });
  // The token's presence stays visible as Some(...), with its value replaced.
  EXPECT_NE(err.find(R"(TUI response: SlkCreated { request_id: "r1", token: Some([redacted]), approved: true, )"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("secret-token-123"), std::string::npos) << err;
}

}  // namespace
