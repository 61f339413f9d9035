// The agent socket's framing on a real Unix socket, with a dispatch that
// stands in for the daemon.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <thread>

#include "../common/line_client.hpp"
#include "../common/temp_dir.hpp"
#include "daemon/agent_listener.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zazu_proto::McpResponse;

namespace {

using zazu_test::TempDir;

// Answers every request with an error naming its id and whether it carried
// a token; a request whose id starts with "slow" first waits 300 ms.
asio::awaitable<McpResponse> fake_reply(std::string id, std::string text) {
  asio::steady_timer t(co_await asio::this_coro::executor, id.starts_with("slow") ? 300ms : 0ms);
  co_await t.async_wait(asio::use_awaitable);
  co_return zazu_proto::error_response(id, text);
}

asio::awaitable<McpResponse> fake_dispatch(zazu_proto::McpRequestEnvelope env) {
  return fake_reply(env.request.request_id().value_or("?"), env.slk ? "key " + *env.slk : "no key");
}

struct Server {
  TempDir dir;
  std::filesystem::path path = dir.path / "link.sock";
  asio::io_context io{2};
  std::shared_ptr<vevad::agent_listener::Listener> listener;
  std::vector<std::thread> threads;
  Server() {
    std::string err;
    listener = vevad::agent_listener::bind(io, path, &err);
    EXPECT_TRUE(listener) << err;
    asio::co_spawn(io, vevad::agent_listener::run(listener, fake_dispatch), asio::detached);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Server() {
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// The next answer line on `c`, or "<closed>".
std::string answer_line(zazu_test::LineClient& c) { return c.read_line().value_or("<closed>"); }

std::string list(const std::string& id) { return R"({"type":"wallet_list","request_id":")" + id + "\"}"; }

}  // namespace

TEST(AgentListener, SocketIsOwnerOnlyAndReplacesAStaleFile) {
  TempDir dir;
  const auto path = dir.path / "link.sock";
  { std::ofstream(path) << "stale"; }
  asio::io_context io;
  std::string err;
  auto l = vevad::agent_listener::bind(io, path, &err);
  ASSERT_TRUE(l) << err;
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AgentListener, AnswersEachLineInOrder) {
  Server s;
  zazu_test::LineClient c(s.path);
  // Envelope with a key, envelope with null key, bare request, two back to
  // back with the first one slow.
  c.send_raw(R"({"slk":"slk_abc","request":)" + list("a") + "}\n");
  c.send_raw(R"({"slk":null,"request":)" + list("b") + "}\n" + list("c") + "\n");
  c.send_raw(list("slow1") + "\n" + list("d") + "\n");
  c.send_raw(R"({"slk":"","request":)" + list("e") + "}\n");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"a","message":"key slk_abc"})");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"b","message":"no key"})");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"c","message":"no key"})");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"slow1","message":"no key"})");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"d","message":"no key"})");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"e","message":"key "})");
}

TEST(AgentListener, BadLinesAreAnsweredAndTheConnectionGoesOn) {
  Server s;
  zazu_test::LineClient c(s.path);
  c.send_raw("\n");
  auto empty = answer_line(c);
  EXPECT_TRUE(empty.starts_with(R"({"type":"error","request_id":null,"message":"Invalid request: )")) << empty;
  // Exactly the limit with its line feed is read; one byte more is refused.
  const std::string head = R"({"type":"wallet_list","request_id":"big","pad":")";
  std::string fits = head + std::string(zazu_proto::kMaxAgentLine - head.size() - 3, 'x') + "\"}";
  ASSERT_EQ(fits.size() + 1, zazu_proto::kMaxAgentLine);
  c.send_raw(fits + "\n");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"big","message":"no key"})");
  std::string over = head + std::string(zazu_proto::kMaxAgentLine - head.size() - 2, 'x') + "\"}";
  c.send_raw(over + "\n" + list("after") + "\n");
  EXPECT_EQ(answer_line(c), R"x({"type":"error","request_id":null,"message":"Message too large (max 1048576 bytes)"})x");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"after","message":"no key"})");
  // A last line without line feed is still answered, then the connection closes.
  c.send_raw(list("last"));
  c.shutdown_write();
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"last","message":"no key"})");
  EXPECT_EQ(answer_line(c), "<closed>");
}

TEST(AgentListener, InvalidUtf8EndsTheConnection) {
  Server s;
  zazu_test::LineClient c(s.path);
  c.send_raw("{\"type\":\"wallet_list\",\"request_id\":\"\xff\"}\n");
  EXPECT_EQ(answer_line(c), "<closed>");
}

TEST(AgentListener, ConnectionsDoNotWaitForEachOther) {
  Server s;
  zazu_test::LineClient slow(s.path), quick(s.path);
  slow.send_raw(list("slow-x") + "\n");
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  quick.send_raw(list("q") + "\n");
  EXPECT_EQ(answer_line(quick), R"({"type":"error","request_id":"q","message":"no key"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(answer_line(slow), R"({"type":"error","request_id":"slow-x","message":"no key"})");
}
