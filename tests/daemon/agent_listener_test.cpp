// The agent socket's framing on a real Unix socket, with a dispatch that
// stands in for the daemon.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <filesystem>
#include <optional>
#include <thread>

#include "../common/fds.hpp"
#include "../common/line_client.hpp"
#include "../common/line_holder.hpp"
#include "../common/temp_dir.hpp"
#include "daemon/agent_listener.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zazu_proto::McpResponse;

namespace {

using zazu_test::TempDir;

// Answers every request with an error naming its id and whether it carried
// a token; a request whose id starts with "slow" first waits 300 ms, one
// whose id starts with "stall" 5 s.
asio::awaitable<McpResponse> fake_reply(std::string id, std::string text) {
  asio::steady_timer t(co_await asio::this_coro::executor,
                       id.starts_with("stall") ? 5000ms : id.starts_with("slow") ? 300ms : 0ms);
  co_await t.async_wait(asio::use_awaitable);
  co_return zazu_proto::error_response(id, text);
}

asio::awaitable<McpResponse> fake_dispatch(zazu_proto::McpRequestEnvelope env, vevad::agent_listener::Waiting) {
  return fake_reply(env.request.request_id().value_or("?"), env.slk ? "key " + *env.slk : "no key");
}

struct Server {
  TempDir dir;
  std::filesystem::path path = dir.path / "link.sock";
  asio::io_context io{2};
  std::shared_ptr<vevad::agent_listener::Listener> listener;
  std::vector<std::thread> threads;
  // `adjust` changes the listener's limits before it accepts.
  explicit Server(const std::function<void(vevad::agent_listener::Listener&)>& adjust = {}) {
    std::string err;
    listener = vevad::agent_listener::bind(io, path, &err);
    EXPECT_TRUE(listener) << err;
    if (listener && adjust) adjust(*listener);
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

// The line a connection closed to make room is told: when every place is
// taken, and when its process holds its share.
std::string kGaveWay(std::size_t limit) {
  return R"({"type":"error","request_id":null,"message":"Closed to make room for a new connection: the agent socket )"
         "keeps " + std::to_string(limit) +
         R"( open at most, and this one had waited longest for a request. Connect again to send one."})";
}
std::string kGaveWayOfProcess(std::size_t limit) {
  return R"({"type":"error","request_id":null,"message":"Closed to make room for a new connection of the same )"
         "process: one process keeps " + std::to_string(limit) +
         R"( agent socket connections open at most, and this one had waited longest for a request. Connect again )"
         R"(to send one."})";
}

// The line a connection refused at once is told (no connection could make
// room for it).
std::string kRefusedOfProcess(std::size_t limit) {
  return R"({"type":"error","request_id":null,"message":"Refused: one process keeps )" + std::to_string(limit) +
         R"( agent socket connections open at most, and each of this process's has a request in flight. Connect )"
         R"(again once one is answered."})";
}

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

// The listening socket and every accepted connection are close-on-exec.
TEST(AgentListener, SocketsAreCloseOnExec) {
  const auto before = zazu_test::inheritable_fds();
  Server s;
  zazu_test::LineClient c(s.path);
  c.send_raw(list("a") + "\n");
  EXPECT_EQ(answer_line(c), R"({"type":"error","request_id":"a","message":"no key"})");
  EXPECT_EQ(zazu_test::inheritable_fds(), before);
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
  slow.send_raw(list("stall-x") + "\n");
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  quick.send_raw(list("q") + "\n");
  EXPECT_EQ(answer_line(quick), R"({"type":"error","request_id":"q","message":"no key"})");
  // Well before the other's 5 s (a loaded machine may take a moment).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(answer_line(slow), R"({"type":"error","request_id":"stall-x","message":"no key"})");
}

// A connection that sends no request for the idle time is closed; one whose
// request is in flight longer than that is answered, and closed only once it
// has been idle as long after the answer.
TEST(AgentListener, IdleConnectionsAreClosed) {
  EXPECT_EQ(vevad::agent_listener::kIdleTimeout, std::chrono::minutes(5));
  Server s([](vevad::agent_listener::Listener& l) { l.idle_timeout = 200ms; });
  zazu_test::LineClient idle(s.path), busy(s.path);
  const auto start = std::chrono::steady_clock::now();
  busy.send_raw(list("slow-in-flight") + "\n");  // answered after 300 ms
  EXPECT_EQ(answer_line(busy), R"({"type":"error","request_id":"slow-in-flight","message":"no key"})");
  EXPECT_EQ(answer_line(idle), "<closed>");
  const auto idle_for = std::chrono::steady_clock::now() - start;
  EXPECT_GE(idle_for, 150ms);
  EXPECT_LT(idle_for, 5s);
  EXPECT_EQ(answer_line(busy), "<closed>");
}

// One process holds at most its own share of the connections: beyond it,
// its own connection that has waited longest for a request gives way (that
// connection is closed, its others go on); with all of its own in flight,
// the new one is refused, told why in a line. Another process is served
// throughout.
TEST(AgentListener, OneProcessHoldsAtMostItsShareOfTheConnections) {
  Server s([](vevad::agent_listener::Listener& l) { l.max_per_peer = 3; });
  std::vector<std::unique_ptr<zazu_test::LineClient>> mine;
  for (int i = 0; i < 3; ++i) {
    mine.push_back(std::make_unique<zazu_test::LineClient>(s.path));
    mine.back()->send_raw(list("m" + std::to_string(i)) + "\n");
    EXPECT_NE(answer_line(*mine.back()), "<closed>") << i;
  }
  zazu_test::LineClient over(s.path);
  (void)over.try_send(list("over") + "\n");
  EXPECT_EQ(answer_line(over), R"({"type":"error","request_id":"over","message":"no key"})");
  // The one that gave way was told why before it closed.
  (void)mine[0]->try_send(list("first") + "\n");
  EXPECT_EQ(answer_line(*mine[0]), kGaveWayOfProcess(3));
  EXPECT_EQ(answer_line(*mine[0]), "<closed>");
  for (std::size_t i = 1; i < 3; ++i) EXPECT_NE(mine[i]->call(list("still") + "\n"), "") << i;
  // Another process (a child of this one) gets in.
  const auto from_child = [&](const std::string& id) {
    int out[2];
    if (::pipe(out) != 0) return std::string("<no pipe>");
    const pid_t child = ::fork();
    if (child == 0) {
      zazu_test::LineClient other(s.path);
      const std::string a = other.call(list(id) + "\n");
      (void)!::write(out[1], a.data(), a.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got;
  };
  EXPECT_EQ(from_child("other"), R"({"type":"error","request_id":"other","message":"no key"})");
  // All three of its places in flight: none gives way.
  mine[1]->send_raw(list("stall-1") + "\n");
  mine[2]->send_raw(list("stall-2") + "\n");
  over.send_raw(list("stall-3") + "\n");
  const auto none_idle = [&] {
    std::lock_guard lock(s.listener->peers_mutex);
    return s.listener->idle.empty();
  };
  for (int i = 0; i < 3000 && !none_idle(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(none_idle());
  zazu_test::LineClient refused(s.path);
  (void)refused.try_send(list("refused") + "\n");
  EXPECT_EQ(answer_line(refused), kRefusedOfProcess(3));
  EXPECT_EQ(answer_line(refused), "<closed>");
  EXPECT_EQ(from_child("other-2"), R"({"type":"error","request_id":"other-2","message":"no key"})");
  // The requests in flight are answered: its connections wait for requests
  // again, and one gives way to a new one.
  EXPECT_NE(answer_line(*mine[1]).find("stall-1"), std::string::npos);
  mine.pop_back();
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    zazu_test::LineClient c(s.path);
    again = c.call(list("again") + "\n") != "";
    if (!again) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(again);
}

// The bytes held for unfinished lines are bounded across the connections:
// the connection whose bytes go beyond the bound is answered with the size
// error and closed; the others go on.
TEST(AgentListener, UnfinishedLinesShareOneBound) {
  Server s([](vevad::agent_listener::Listener& l) { l.max_buffered = 1536 * 1024; });
  zazu_test::LineClient first(s.path), second(s.path);
  const std::string head = R"({"type":"wallet_list","request_id":"part","pad":")";
  first.send_raw(head + std::string(600 * 1024, 'x'));
  std::this_thread::sleep_for(100ms);
  (void)second.try_send(head + std::string(600 * 1024, 'y'));
  EXPECT_EQ(answer_line(second), R"x({"type":"error","request_id":null,"message":"Message too large (max 1048576 bytes)"})x");
  EXPECT_EQ(answer_line(second), "<closed>");
  first.send_raw("\"}\n");
  EXPECT_EQ(answer_line(first), R"({"type":"error","request_id":"part","message":"no key"})");
}

// Bytes that never make a whole request do not keep a connection: idle time
// runs from the last answer, so a connection trickling a byte at a time is
// closed once the idle time has passed, while one whose requests go on is
// kept.
TEST(AgentListener, IdleCountsFromTheLastRequestNotTheLastByte) {
  Server s([](vevad::agent_listener::Listener& l) { l.idle_timeout = 400ms; });
  zazu_test::LineClient trickle(s.path, std::chrono::seconds(1)), steady(s.path);
  const auto start = std::chrono::steady_clock::now();
  bool open = true;
  int n = 0;
  while (open && std::chrono::steady_clock::now() - start < 3s) {
    open = trickle.try_send("{");
    steady.send_raw(list("s" + std::to_string(n++)) + "\n");
    EXPECT_TRUE(answer_line(steady).starts_with(R"({"type":"error","request_id":"s)"));
    std::this_thread::sleep_for(100ms);
  }
  // Closed by the daemon: the next read sees the end (the write may still
  // have gone into the socket's buffer).
  EXPECT_EQ(answer_line(trickle), "<closed>");
  const auto closed_after = std::chrono::steady_clock::now() - start;
  EXPECT_LT(closed_after, 3s) << "a byte every 100 ms kept an idle connection";
  EXPECT_GE(closed_after, 350ms);
  steady.send_raw(list("still") + "\n");
  EXPECT_EQ(answer_line(steady), R"({"type":"error","request_id":"still","message":"no key"})");
}

// One process (a child of this one) that fills its connections with
// unfinished lines holds at most its own share of what the listener may
// buffer: beyond it its connections are refused, while another process
// (this one) is read at once, a large request as well as a small one.
TEST(AgentListener, OneProcessHoldsAtMostItsShareOfTheUnfinishedLines) {
  Server s([](vevad::agent_listener::Listener& l) {
    l.max_buffered = 4 << 20;
    l.max_buffered_per_peer = 1 << 20;
  });
  const std::string head = R"({"type":"wallet_list","request_id":"big","pad":")";
  const std::string part = head + std::string(900 * 1024, 'x');
  zazu_test::LineHolder filler(s.path, 6, part);
  EXPECT_GE(filler.refused(), 4) << "its connections were held beyond its share";
  zazu_test::LineClient small(s.path), large(s.path);
  small.send_raw(list("small") + "\n");
  EXPECT_EQ(answer_line(small), R"({"type":"error","request_id":"small","message":"no key"})");
  large.send_raw(part + "\"}\n");
  EXPECT_EQ(answer_line(large), R"({"type":"error","request_id":"big","message":"no key"})");
}

// However full the listener's budget (several processes holding their whole
// shares), a small command from another process is read and answered; a
// large one is still refused with the size error.
TEST(AgentListener, ASmallCommandIsReadWhateverOthersHold) {
  Server s([](vevad::agent_listener::Listener& l) {
    l.max_buffered = 4 << 20;
    l.max_buffered_per_peer = 2 << 20;
  });
  const std::string head = R"({"type":"wallet_list","request_id":"big","pad":")";
  const std::string part = head + std::string(900 * 1024, 'x');
  std::vector<std::unique_ptr<zazu_test::LineHolder>> fillers;
  for (int i = 0; i < 3; ++i) fillers.push_back(std::make_unique<zazu_test::LineHolder>(s.path, 3, part));
  EXPECT_GE(fillers.back()->refused(), 3) << "the budget was not full";
  zazu_test::LineClient small(s.path), large(s.path);
  small.send_raw(list("small") + "\n");
  EXPECT_EQ(answer_line(small), R"({"type":"error","request_id":"small","message":"no key"})");
  (void)large.try_send(part + "\"}\n");
  EXPECT_EQ(answer_line(large), R"x({"type":"error","request_id":null,"message":"Message too large (max 1048576 bytes)"})x");
  // The holders gone, the budget is free again.
  fillers.clear();
  bool read = false;
  for (int i = 0; i < 200 && !read; ++i) {
    zazu_test::LineClient again(s.path);
    (void)again.try_send(part + "\"}\n");
    read = answer_line(again) == R"({"type":"error","request_id":"big","message":"no key"})";
    if (!read) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(read);
}

namespace {

// Bytes the socket `fd` has to read, or -1 once its peer closed with none.
int readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) return 0;
  int queued = 0;
  ::ioctl(fd, FIONREAD, &queued);
  return queued > 0 ? queued : -1;
}

}  // namespace

// A connection whose socket holds bytes not read yet is not idle, however
// long it has waited: a request sent on it is read and answered. The one
// that gives way is the connection that has waited longest with nothing to
// read, whoever holds it or of the new connection's process, and it is told
// why before it closes.
TEST(AgentListener, AConnectionWithARequestWaitingNeverGivesWay) {
  struct Case {
    const char* name;
    std::optional<long> of_peer;
    std::string told;
  };
  const Case cases[] = {
      {"every place taken", std::nullopt, kGaveWay(vevad::agent_listener::kMaxConnections)},
      {"the process's share taken", 7, kGaveWayOfProcess(vevad::agent_listener::kMaxConnectionsPerPeer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    asio::io_context io;
    std::string err;
    auto l = vevad::agent_listener::bind(io, dir.path / "link.sock", &err);
    ASSERT_TRUE(l) << err;
    // Three connections waiting for a request, the first the longest; each
    // a socket pair: the daemon's end and the agent's.
    struct Conn {
      int daemon = -1, agent = -1;
      std::shared_ptr<vevad::unix_listener::Slot> slot;
    };
    std::vector<Conn> conns(3);
    for (auto& k : conns) {
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      k.daemon = pair[0];
      k.agent = pair[1];
      k.slot = std::make_shared<vevad::unix_listener::Slot>(l, 7);
      k.slot->waiting(k.daemon);
      std::this_thread::sleep_for(2ms);
    }
    // The first has sent its request; the daemon has not read it yet.
    const std::string request = list("sent") + "\n";
    ASSERT_EQ(::send(conns[0].agent, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(l->close_one_idle(c.of_peer));
    // The second gave way: told why, then the end.
    std::string got(4096, '\0');
    const ssize_t n = ::recv(conns[1].agent, got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(got, c.told + "\n");
    EXPECT_EQ(readable(conns[1].agent), -1);
    // The first keeps its place, its request still to be read.
    EXPECT_TRUE(conns[0].slot->request_arrived());
    EXPECT_EQ(readable(conns[0].agent), 0);
    EXPECT_EQ(readable(conns[0].daemon), static_cast<int>(request.size()));
    // Next goes the third; the first never, while it is not waiting.
    ASSERT_TRUE(l->close_one_idle(c.of_peer));
    EXPECT_GT(readable(conns[2].agent), 0);
    EXPECT_FALSE(l->close_one_idle(c.of_peer));
    EXPECT_EQ(readable(conns[0].agent), 0);
    for (auto& k : conns) {
      k.slot->gone();
      ::close(k.daemon);
      ::close(k.agent);
    }
  }
}
