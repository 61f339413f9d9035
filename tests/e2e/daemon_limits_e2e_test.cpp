// The daemon's sockets under pressure: the connection limits of both
// sockets, and descriptors running out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "../common/line_holder.hpp"
#include "daemon_harness.hpp"
#include "run_zazu.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Whether the daemon keeps `c` open: an invalid line gets its answer.
bool served(LineClient& c) {
  if (!c.try_send("\n")) return false;
  return c.read_line().has_value();
}

// User plus system CPU time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoull(field);
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t lines_of(const std::string& log) { return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')); }

// The request id of number `n`.
std::string request_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", n);
  return id;
}

// A request that waits for the human, with an id of its own for each
// number.
std::string waiting_request(int n) { return json{{"type", "wallet_list"}, {"request_id", request_id(n)}}.dump() + "\n"; }

// Another process (a child of this one) that opens `n` connections to the
// agent socket, tells how many of them were served (or, with `waiting` from
// 0, sent a request that waits for the human: numbers `waiting` on), and
// holds them all open until it is killed: an agent of its own.
class AgentProcess {
 public:
  AgentProcess(const fs::path& socket, int n, int waiting = -1) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      std::vector<std::unique_ptr<LineClient>> held;
      int served_count = 0;
      for (int i = 0; i < n; ++i) {
        held.push_back(std::make_unique<LineClient>(socket));
        if (waiting >= 0 ? held.back()->try_send(waiting_request(waiting + i)) : served(*held.back())) ++served_count;
      }
      const std::string text = std::to_string(served_count) + "\n";
      (void)!::write(out[1], text.data(), text.size());
      for (;;) ::pause();
    }
    ::close(out[1]);
    std::string text;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') text.push_back(c);
    ::close(out[0]);
    served_ = text.empty() ? -1 : std::stoi(text);
  }
  ~AgentProcess() {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  AgentProcess(const AgentProcess&) = delete;
  int served_count() const { return served_; }

 private:
  pid_t pid_ = -1;
  int served_ = -1;
};


// `processes` other processes, each holding `each` connections to `socket`
// that send `bytes` (none when empty) and connecting again whenever one is
// closed, for as long as the answer lives.
std::shared_ptr<void> places_held(const fs::path& socket, int processes, int each, const std::string& bytes) {
  auto out = std::make_shared<std::vector<std::unique_ptr<zazu_test::PlaceHolder>>>();
  for (int i = 0; i < processes; ++i) out->push_back(std::make_unique<zazu_test::PlaceHolder>(socket, each, bytes));
  return out;
}

// What a newcomer on the agent socket got for the line it sent at once
// (an empty line, which is no request): its own answer (the refusal of the
// line), the reason it was closed to make room (its line may not have
// arrived yet), or nothing: closed unanswered.
enum class Got { OwnAnswer, ToldWhy, Nothing };
Got newcomer(const fs::path& socket) {
  LineClient c(socket);
  (void)c.try_send("\n");
  const auto line = c.read_line();
  if (!line) return Got::Nothing;
  if (line->starts_with(R"({"type":"error","request_id":null,"message":"Invalid request: )")) return Got::OwnAnswer;
  if (line->find("Closed to make room for a new connection") != std::string::npos) return Got::ToldWhy;
  return Got::Nothing;
}

struct LimitsTest : DaemonTest {
  void SetUp() override { start(); }
  // Starts what keeps places of a socket, for as long as it lives.
  using Hold = std::function<std::shared_ptr<void>(const fs::path&)>;
  // One round with every place of the agent socket taken by what `hold`
  // starts, beside a request (number `n`) that waits for the human:
  // `newcomers` new connections and `zazu link` are each answered at once
  // (with their own answers; with `churning`, places taken and given up so
  // fast that a newcomer may be closed to make room before its line arrives:
  // then told why, never closed unanswered), and the waiting request keeps
  // its connection and gets the human's denial.
  void newcomers_are_served(const std::string& name, const Hold& hold, int n, int newcomers = 20,
                            bool churning = false);
};

// The line a connection refused at once is told before it closes, with
// every place of the socket in flight, or every place of its process.
const json kRefused = {{"type", "error"},
                       {"request_id", nullptr},
                       {"message", "Refused: the agent socket keeps 256 connections open at most, and each has a "
                                   "request in flight. Connect again once one is answered."}};
const json kRefusedOfProcess = {
    {"type", "error"},
    {"request_id", nullptr},
    {"message", "Refused: one process keeps 64 agent socket connections open at most, and each of this process's has "
                "a request in flight. Connect again once one is answered."}};

// How many requests wait for the human, as the client socket lists them.
std::size_t pending_of(const json& rows) {
  std::size_t n = 0;
  for (const auto& r : rows)
    if (r["status"] == "Pending") ++n;
  return n;
}

}  // namespace

// The agent socket holds as many connections as its own limit (from several
// agents: one alone gets only its share). With every place held by a request
// that waits for the human, none is closed to make room: one more is
// refused, told why in a line, while the client socket serves on, and a
// closed connection makes room again.
TEST_F(LimitsTest, AgentSocketHasAConnectionLimitOfItsOwn) {
  std::vector<std::unique_ptr<AgentProcess>> agents;
  for (int i = 0; i < 4; ++i) {
    agents.push_back(std::make_unique<AgentProcess>(daemon->agent_socket(), 64, 1000 * (i + 1)));
    ASSERT_EQ(agents.back()->served_count(), 64) << "agent " << i;
  }
  const auto pending = [&] { return pending_of(ok("ListRequests")); };
  for (int i = 0; i < 600 && pending() < 256; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(pending(), 256u);
  LineClient extra(daemon->agent_socket());
  const auto told = extra.read_line();
  ASSERT_TRUE(told) << "a connection beyond the limit was closed without a word";
  EXPECT_EQ(json::parse(*told), kRefused);
  EXPECT_FALSE(extra.read_line()) << "a connection beyond the limit was served";
  EXPECT_TRUE(ok("WalletList").is_array());
  LineClient client(daemon->socket());
  EXPECT_TRUE(served(client)) << "the client socket shares the agent socket's limit";

  agents.pop_back();
  bool room = false;
  for (int attempt = 0; attempt < 100 && !room; ++attempt) {
    LineClient again(daemon->agent_socket());
    room = served(again);
    if (!room) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(room);
  // The refusals of a burst were logged once.
  const std::string log = daemon->log();
  std::size_t refusals = 0;
  for (auto at = log.find("Refused an agent socket connection: too many"); at != std::string::npos;
       at = log.find("Refused an agent socket connection: too many", at + 1))
    ++refusals;
  EXPECT_GE(refusals, 1u);
  EXPECT_LE(refusals, 2u);
}

// One process whose 64 connections each carry a request waiting for the
// human: none can give way, so its next is refused at once, and told why in
// a line before it closes (as one that gives way is). Its 64 go on, each
// answered with the human's decision.
TEST_F(LimitsTest, AConnectionRefusedAtItsProcesssShareIsToldWhy) {
  std::vector<std::unique_ptr<LineClient>> mine;
  for (int i = 0; i < 64; ++i) {
    mine.push_back(std::make_unique<LineClient>(daemon->agent_socket(), 60s));
    mine.back()->send_raw(waiting_request(5000 + i));
  }
  const auto pending = [&] { return pending_of(ok("ListRequests")); };
  for (int i = 0; i < 600 && pending() < 64; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(pending(), 64u);
  LineClient over(daemon->agent_socket());
  (void)over.try_send(waiting_request(6000));
  const auto told = over.read_line();
  ASSERT_TRUE(told) << "the connection over its process's share was closed without a word";
  EXPECT_EQ(json::parse(*told), kRefusedOfProcess);
  EXPECT_FALSE(over.read_line()) << "the connection over its process's share was served";
  for (int i = 0; i < 64; ++i) ok("DenyRequest", {{"request_id", request_id(5000 + i)}});
  for (int i = 0; i < 64; ++i) {
    const auto answer = mine[static_cast<std::size_t>(i)]->read_line();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(json::parse(*answer), json({{"type", "error"}, {"request_id", request_id(5000 + i)},
                                          {"message", "Request denied by user"}}));
  }
  EXPECT_EQ(pending(), 0u);
}

namespace {

// The open connections a Unix socket has accepted, as the system lists them
// (the accepting side of each carries the socket's path).
std::size_t accepted_on(const fs::path& socket) {
  std::ifstream in("/proc/net/unix");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    if (row >> num >> refs >> protocol >> flags >> type >> state >> inode >> path && state == "03" &&
        path == socket.string())
      ++n;
  }
  return n;
}

// A round on a quiet agent socket: once the connections of the round before
// are gone (and the readiness check's, which the daemon may accept only now
// on a loaded machine: none is seen twice in a row), request `n`, which
// waits for the human, is sent and listed. Its connection; none when the
// socket did not become quiet or the request was not listed.
std::unique_ptr<LineClient> a_request_waiting(const fs::path& socket, const std::function<json()>& requests, int n) {
  bool none = false;
  for (int i = 0; i < 600 && !none; ++i) {
    none = accepted_on(socket) == 0;
    std::this_thread::sleep_for(50ms);
    none = none && accepted_on(socket) == 0;
  }
  EXPECT_TRUE(none) << accepted_on(socket);
  if (!none) return nullptr;
  auto waiting = std::make_unique<LineClient>(socket, 120s);
  waiting->send_raw(waiting_request(n));
  const std::string id = request_id(n);
  const auto listed = [&] {
    for (const auto& r : requests())
      if (r["id"] == id && r["status"] == "Pending") return true;
    return false;
  };
  bool is = listed();
  for (int i = 0; i < 600 && !is; ++i) {
    std::this_thread::sleep_for(50ms);
    is = listed();
  }
  EXPECT_TRUE(is);
  return is ? std::move(waiting) : nullptr;
}

}  // namespace

void LimitsTest::newcomers_are_served(const std::string& name, const Hold& hold, int n, int newcomers, bool churning) {
  SCOPED_TRACE(name);
  const auto agents = [&] { return accepted_on(daemon->agent_socket()); };
  auto held = a_request_waiting(daemon->agent_socket(), [&] { return ok("ListRequests"); }, n);
  ASSERT_TRUE(held);
  LineClient& waiting = *held;
  const std::string id = request_id(n);

  const auto holders = hold(daemon->agent_socket());
  // Every place is taken (the one that waits holds its own; with more asked
  // for than there are, the count moves around the limit as the holders
  // connect again).
  bool full = false;
  for (int i = 0; i < 600 && !(full = agents() >= 256); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(full) << agents();

  const auto start = std::chrono::steady_clock::now();
  int own = 0, told = 0, unanswered = 0;
  for (int i = 0; i < newcomers; ++i) {
    switch (newcomer(daemon->agent_socket())) {
      case Got::OwnAnswer: ++own; break;
      case Got::ToldWhy: ++told; break;
      case Got::Nothing: ++unanswered; break;
    }
  }
  const zazu_e2e::Run link = run_zazu({"link", "--link-socket-path", daemon->agent_socket().string(), "wallet", "list"},
                                      {{"HOME", tmp.path.string()}, {"ZAZU_SLK", "slk_not_a_key"}});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const bool link_answered = (link.out + link.err).find("SLK not found or invalid") != std::string::npos;
  const bool link_told = (link.out + link.err).find("Closed to make room for a new connection") != std::string::npos;
  EXPECT_EQ(unanswered, 0) << "connections closed unanswered";
  if (churning) {
    EXPECT_TRUE(link_answered || link_told) << link.out << link.err;
  } else {
    EXPECT_EQ(own, newcomers);
    EXPECT_TRUE(link_answered) << link.out << link.err;
  }
  std::printf("%s: of %d connections %d answered, %d told they made room, %d closed unanswered; `zazu link` %s; "
              "in %lld ms\n",
              name.c_str(), newcomers, own, told, unanswered,
              link_answered ? "answered" : link_told ? "told it made room" : "not answered",
              static_cast<long long>(took.count()));

  // The request that waits was never closed: the human's denial reaches it.
  EXPECT_EQ(ok("DenyRequest", {{"request_id", id}})["denied"], true);
  const auto answer = waiting.read_line().value_or("<closed>");
  EXPECT_NE(answer.find(id), std::string::npos) << answer;
  EXPECT_NE(answer.find("denied"), std::string::npos) << answer;
}

namespace {

}  // namespace

// Processes that hold the agent socket's places keep no agent out: 4 or 8
// of them, each trying for 64 connections that send nothing or one byte and
// connecting again whenever one is closed. A new connection of a process
// that sends requests takes the place of the one that has waited longest for
// a request and is answered at once, again and again; a request that waits
// for the human keeps its connection throughout and gets its answer.
TEST_F(LimitsTest, ProcessesHoldingPlacesKeepNoAgentOut) {
  struct Case {
    int processes;
    std::string bytes;
  };
  const Case cases[] = {{4, ""}, {4, "{"}, {8, ""}, {8, "{"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.processes) + " processes holding the agent socket's places (" +
                             std::to_string(c.bytes.size()) + " bytes each)";
    newcomers_are_served(name, [&c](const fs::path& p) { return places_held(p, c.processes, 64, c.bytes); }, ++n);
    if (HasFatalFailure()) return;
  }
  EXPECT_NE(daemon->log().find("Closed the agent connection that waited longest for a request"), std::string::npos);
}

// A process reconnecting in a tight loop (8 processes of 40 connections,
// each connecting again the moment one is closed: more than there are
// places, so every new connection closes another, thousands a second)
// leaves no newcomer's line unanswered: each of 300 newcomers that sends its
// line at once is answered, or, when it was closed to make room before its
// line arrived, told why; `zazu link` too. A request that waits for the
// human keeps its connection throughout and gets its answer.
TEST_F(LimitsTest, ATightReconnectLoopLeavesNoSentLineUnanswered) {
  newcomers_are_served(
      "8 processes of 40 connections reconnecting in a tight loop",
      [](const fs::path& p) {
        auto out = std::make_shared<std::vector<std::unique_ptr<zazu_test::PlaceHolder>>>();
        for (int i = 0; i < 8; ++i)
          out->push_back(std::make_unique<zazu_test::PlaceHolder>(p, 40, "", std::chrono::milliseconds(0)));
        return std::shared_ptr<void>(out);
      },
      200, 300, true);
}

// Agents whose requests wait for the human when the daemon stops are each
// written their denial before the daemon ends (the answers are written by
// the connections' threads, which the daemon ends last).
TEST_F(LimitsTest, EveryAgentWaitingAtShutdownIsAnswered) {
  constexpr int kWaiting = 60;
  std::vector<std::unique_ptr<LineClient>> agents;
  for (int i = 0; i < kWaiting; ++i) {
    agents.push_back(std::make_unique<LineClient>(daemon->agent_socket(), 60s));
    agents.back()->send_raw(waiting_request(300 + i));
  }
  const auto pending = [&] {
    std::size_t n = 0;
    for (const auto& r : ok("ListRequests"))
      if (r["status"] == "Pending") ++n;
    return n;
  };
  for (int i = 0; i < 600 && pending() < kWaiting; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(pending(), static_cast<std::size_t>(kWaiting));
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  int answered = 0;
  for (int i = 0; i < kWaiting; ++i) {
    const std::string line = agents[static_cast<std::size_t>(i)]->read_line().value_or("<closed>");
    const json expected = {{"type", "error"},
                           {"request_id", request_id(300 + i)},
                           {"message", "Request denied: the daemon stopped before a decision"}};
    if (line != "<closed>" && json::parse(line) == expected) ++answered;
    else ADD_FAILURE() << "agent " << i << ": " << line;
  }
  std::printf("%d of %d agents waiting at shutdown were answered\n", answered, kWaiting);
}

// One agent opening 256 idle connections holds only its share of them: each
// one beyond takes the place of its own that has waited longest, so 64 stay
// open, its first among those closed (on a loaded machine one just answered
// may count as waiting only a moment later, so which 64 is not fixed); a new
// agent (another process) is served at once, `zazu link` among them.
TEST_F(LimitsTest, OneAgentCannotLockOutTheOthers) {
  std::vector<std::unique_ptr<LineClient>> idle;
  for (int i = 0; i < 256; ++i) {
    idle.push_back(std::make_unique<LineClient>(daemon->agent_socket()));
    ASSERT_TRUE(served(*idle.back())) << i;
  }
  int held = 0;
  for (const auto& c : idle)
    if (served(*c)) ++held;
  EXPECT_EQ(held, 64);
  EXPECT_FALSE(served(*idle.front()));
  EXPECT_TRUE(served(*idle.back()));
  const zazu_e2e::Run link = run_zazu({"link", "--link-socket-path", daemon->agent_socket().string(), "wallet", "list"},
                            {{"HOME", tmp.path.string()}, {"ZAZU_SLK", "slk_not_a_key"}});
  const auto waited = link.took;
  EXPECT_NE((link.out + link.err).find("SLK not found or invalid"), std::string::npos) << link.out << link.err;
  EXPECT_LT(waited, 5000ms);
  std::printf("a new agent beside 256 idle connections of another was answered in %lld ms\n",
              static_cast<long long>(waited.count()));
}

// Places held where no count per process tells: 256 connections made by
// children that hand them to their parent and exit (each connection names a
// process that is gone; one or 64 per child), or 256 processes holding one
// each, all connecting again whenever one is closed. Whatever they do, a
// process that connects and sends a request takes the place of the
// connection that has waited longest and is answered at once, again and
// again, `zazu link` among them; a request that waits for the human keeps
// its connection throughout.
TEST_F(LimitsTest, PlacesHeldThroughOtherProcessesKeepNoAgentOut) {
  struct Case {
    const char* name;
    LimitsTest::Hold hold;
  };
  const Case cases[] = {
      {"256 connections passed on by children, one each",
       [](const fs::path& p) { return std::make_shared<zazu_test::PassingHolder>(p, 256, 1); }},
      {"256 connections passed on by children, 64 each",
       [](const fs::path& p) { return std::make_shared<zazu_test::PassingHolder>(p, 256, 64); }},
      {"256 processes holding one each",
       [](const fs::path& p) { return places_held(p, 256, 1, ""); }},
  };
  int n = 100;
  for (const auto& c : cases) {
    newcomers_are_served(c.name, c.hold, ++n);
    if (HasFatalFailure()) return;
  }
}

// Big unfinished lines on many connections of both sockets: the daemon's
// memory stays bounded while they are held (the connections beyond the bound
// are answered with the size error), and goes back near where it was once
// they close.
TEST_F(LimitsTest, UnfinishedLinesKeepMemoryBounded) {
  auto rss_mib = [&] {
    std::ifstream in("/proc/" + std::to_string(daemon->pid()) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
  };
  const double before = rss_mib();
  const std::string chunk(64 * 1024, 'x');
  std::vector<std::unique_ptr<LineClient>> conns;
  int refused = 0;
  double peak = before;
  for (const fs::path& sock : {daemon->socket(), daemon->agent_socket()}) {
    const bool agent_side = sock == daemon->agent_socket();
    const std::size_t line_bytes = agent_side ? 1000 * 1024 : 4000 * 1024;  // just under each socket's line limit
    const int count = agent_side ? 60 : 200;
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<LineClient>(sock);
      const std::string head = agent_side ? R"({"type":"wallet_list","request_id":"x","pad":")" : R"({"id":"x","pad":")";
      bool open = c->try_send(head);
      for (std::size_t sent = head.size(); open && sent + chunk.size() < line_bytes; sent += chunk.size())
        open = c->try_send(chunk);
      if (!open) {
        auto answer = c->read_line();
        if (answer && answer->find("Message too large") != std::string::npos) ++refused;
      }
      conns.push_back(std::move(c));
    }
    std::this_thread::sleep_for(200ms);
    peak = std::max(peak, rss_mib());
  }
  EXPECT_GT(refused, 0) << "no connection went beyond the bound";
  EXPECT_LT(peak, before + 400) << "MiB while unfinished lines are held";
  conns.clear();
  double settled = rss_mib();
  for (int i = 0; i < 100 && settled > before + 64; ++i) {
    std::this_thread::sleep_for(50ms);
    settled = rss_mib();
  }
  EXPECT_LT(settled, before + 64) << "MiB after the connections closed";
  std::printf("daemon RSS: %.1f MiB at start, %.1f MiB at the peak, %.1f MiB once the connections closed\n", before,
              peak, settled);
  // The daemon still serves.
  EXPECT_TRUE(ok("WalletList").is_array());
}

// Several processes filling what each socket may buffer for unfinished
// lines lock nobody out: each holds at most its own share (beyond it its
// connections get the size error), and a command from another process (this
// one, a front end or an agent) is read and answered at once on both
// sockets.
TEST_F(LimitsTest, ProcessesHoldingUnfinishedLinesLockNobodyOut) {
  struct Side {
    const char* name;
    fs::path socket;
    std::string head;
    std::size_t line;  // just under the socket's line limit
    int per_process;
  } sides[] = {
      {"client socket", daemon->socket(), R"({"id":"x","pad":")", 4000 * 1024, 6},
      {"agent socket", daemon->agent_socket(), R"({"type":"wallet_list","request_id":"x","pad":")", 1000 * 1024, 20},
  };
  for (const auto& side : sides) {
    const std::string part = side.head + std::string(side.line - side.head.size(), 'x');
    std::vector<std::unique_ptr<zazu_test::LineHolder>> holders;
    for (int i = 0; i < 5; ++i)
      holders.push_back(std::make_unique<zazu_test::LineHolder>(side.socket, side.per_process, part));
    for (const auto& h : holders) EXPECT_GE(h->refused(), 1) << side.name << ": a process held more than its share";
    const auto start = std::chrono::steady_clock::now();
    LineClient other(side.socket);
    if (side.socket == daemon->socket()) {
      EXPECT_EQ(other.command("s", act("DaemonStatus"))["status"], "ok") << side.name;
    } else {
      // A line that is no request: its refusal shows it was read.
      other.send_raw("\n");
      const auto answer = other.read_line().value_or("<closed>");
      EXPECT_TRUE(answer.starts_with(R"({"type":"error","request_id":null,"message":"Invalid request: )")) << answer;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5s) << side.name;
    std::printf("%s: 5 processes holding unfinished lines, each refused beyond its share; another process answered in %lld ms\n",
                side.name, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
  EXPECT_TRUE(ok("WalletList").is_array());
}

// Processes other than the daemon's own front ends (this test program, an
// agent) fill the client socket only up to the room kept for the front ends:
// one more of them is closed, while a front end (the daemon's own executable)
// still gets in and is answered.
TEST_F(LimitsTest, ClientSocketKeepsRoomForTheFrontEnds) {
  std::vector<std::unique_ptr<LineClient>> others;
  // `c`, the fixture's command connection, is one of them.
  for (int i = 1; i < 256 - 16; ++i) {
    others.push_back(std::make_unique<LineClient>(daemon->socket()));
    ASSERT_TRUE(served(*others.back())) << "connection " << i;
  }
  LineClient extra(daemon->socket());
  EXPECT_FALSE(extra.read_line()) << "a connection into the kept room was served";

  // The front end's executable, pointed at the client socket: the daemon
  // answers it (with a refusal of the agent line it sent, which shows it was
  // let in and read).
  auto run = run_zazu({"link", "--link-socket-path", daemon->socket().string(), "wallet", "list"},
                      {{"HOME", tmp.path.string()}});
  EXPECT_NE((run.out + run.err).find("missing field `type`"), std::string::npos) << run.out << run.err;
  // And the agent socket is not limited by any of this.
  LineClient agent(daemon->agent_socket());
  EXPECT_TRUE(served(agent));
}

// A daemon of its own, run with few descriptors: once they are spent, agents
// that keep connecting make every accept fail. The daemon pauses between
// failed accepts (no spinning, a line per burst in its log), serves the
// connections it holds meanwhile, and takes new ones on both sockets once
// descriptors are free again.
TEST(DescriptorLimit, AgentsThatSpendEveryDescriptorNeitherSpinTheDaemonNorFloodItsLog) {
  TempDir tmp;
  DaemonEnv env{tmp.path / "sock", tmp.path / "data", tmp.path};
  // The daemon raises its soft limit to the hard one at start: both are low.
  DaemonProcess d(env, {}, [] {
    const rlimit few{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &few);
  });
  ASSERT_TRUE(d.wait_ready()) << d.log();
  ASSERT_TRUE(d.wait_agent_ready()) << d.log();
  LineClient c(d.socket());
  ASSERT_TRUE(served(c));
  std::vector<std::unique_ptr<LineClient>> agents;
  agents.push_back(std::make_unique<LineClient>(d.agent_socket()));
  ASSERT_TRUE(served(*agents.back()));
  for (int i = 0; i < 200; ++i) agents.push_back(std::make_unique<LineClient>(d.agent_socket()));

  // Descriptors run out: accepts fail.
  for (int i = 0; i < 250 && d.log().find("Agent socket accept error") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(d.log().find("Agent socket accept error"), std::string::npos) << d.log();

  const double cpu0 = cpu_seconds(d.pid());
  std::this_thread::sleep_for(5s);
  const double spent = cpu_seconds(d.pid()) - cpu0;
  const std::string log = d.log();
  EXPECT_LT(spent, 0.5) << "CPU seconds in 5 s while accepts fail";
  EXPECT_LE(lines_of(log), 100u) << log.substr(0, 4000);
  // The connections the daemon holds are served meanwhile.
  EXPECT_TRUE(served(c));
  EXPECT_TRUE(served(*agents.front()));

  // The agents go: new connections are taken again on both sockets (after
  // the pause that follows the last failed accept).
  agents.clear();
  bool agent_again = false, client_again = false;
  for (int attempt = 0; attempt < 150 && !(agent_again && client_again); ++attempt) {
    if (!agent_again) {
      LineClient a(d.agent_socket());
      agent_again = served(a);
    }
    if (!client_again) {
      LineClient k(d.socket());
      client_again = served(k);
    }
    if (!(agent_again && client_again)) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(agent_again) << d.log();
  EXPECT_TRUE(client_again) << d.log();
}
