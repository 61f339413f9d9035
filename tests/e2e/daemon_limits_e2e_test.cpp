// The daemon's sockets under pressure: the connection limits of both
// sockets, and descriptors running out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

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


struct LimitsTest : DaemonTest {
  void SetUp() override { start(); }
};

}  // namespace

// The agent socket holds as many connections as its own limit: one more is
// closed without an answer while the client socket serves on, and a closed
// connection makes room again.
TEST_F(LimitsTest, AgentSocketHasAConnectionLimitOfItsOwn) {
  std::vector<std::unique_ptr<LineClient>> agents;
  for (int i = 0; i < 256; ++i) {
    agents.push_back(std::make_unique<LineClient>(daemon->agent_socket()));
    ASSERT_TRUE(served(*agents.back())) << "connection " << i;
  }
  LineClient extra(daemon->agent_socket());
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
  for (auto at = log.find("Refused an agent socket connection"); at != std::string::npos;
       at = log.find("Refused an agent socket connection", at + 1))
    ++refusals;
  EXPECT_GE(refusals, 1u);
  EXPECT_LE(refusals, 2u);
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
  std::unique_ptr<DaemonProcess> started;
  {
    // The daemon inherits the limit; this program keeps its own.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit few = own;
    few.rlim_cur = std::min<rlim_t>(own.rlim_cur, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    started = std::make_unique<DaemonProcess>(env);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  DaemonProcess& d = *started;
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
