// The daemon's sockets under pressure: the connection limits of both
// sockets.
#include <gtest/gtest.h>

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
