// The table of requests that wait for a human, agents' and dapps' alike:
// duplicates refused across both, claims, answers, time-outs that never race
// a running decision, and a dapp session's requests taken out at its end.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "service/pending.hpp"

using namespace zazu_service::pending;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

PendingAgentRequest request(const std::string& id) {
  return PendingAgentRequest{id, "wallet_list", "List wallets",
                             zazu_proto::McpRequest{zazu_proto::McpRequest::WalletList{id}}};
}

zazu_proto::McpResponse reply(const std::string& id, const std::string& text) {
  return zazu_proto::error_response(id, text);
}

// "answer: <message>", "timed out" or "cancelled".
std::string outcome_text(const WaitOutcome& o) {
  if (std::holds_alternative<TimedOut>(o)) return "timed out";
  if (std::holds_alternative<Cancelled>(o)) return "cancelled";
  return "answer: " + std::get<zazu_proto::mcp_response::Error>(std::get<zazu_proto::McpResponse>(o).v).message;
}

// Runs a wait on a thread of its own that runs `io` (the context the
// ticket's slot completes on); the result comes back as a future.
struct Waiter {
  asio::io_context& io;
  std::future<WaitOutcome> result;
  std::thread thread;
  Waiter(asio::io_context& ctx, PendingRequests& table, Ticket t) : io(ctx) {
    result = asio::co_spawn(io, table.wait(std::move(t)), asio::use_future);
    thread = std::thread([this] { io.run(); });
  }
  ~Waiter() {
    if (thread.joinable()) thread.join();
  }
  std::string get() {
    auto o = result.get();
    thread.join();
    return outcome_text(o);
  }
  bool done_within(std::chrono::milliseconds d) { return result.wait_for(d) == std::future_status::ready; }
};

}  // namespace

TEST(PendingRequests, AnIdAlreadyHeldIsRefusedAndTheFirstStays) {
  asio::io_context io;
  PendingRequests table;
  ASSERT_TRUE(table.insert(request("r1"), io.get_executor()));
  EXPECT_FALSE(table.insert(request("r1"), io.get_executor()));
  EXPECT_TRUE(table.insert(request("R1"), io.get_executor()));  // compared byte for byte
  EXPECT_EQ(table.size(), 2u);
  auto c = table.claim("r1");
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<PendingAgentRequest>(c->what).description, "List wallets");
}

TEST(PendingRequests, ADecisionAnswersTheWaiter) {
  asio::io_context io;
  PendingRequests table(10s);
  auto ticket = table.insert(request("r1"), io.get_executor());
  ASSERT_TRUE(ticket);
  Waiter w(io, table, *ticket);
  // Claimed once: a second decision on the same request finds nothing.
  ASSERT_TRUE(table.claim("r1"));
  EXPECT_FALSE(table.claim("r1"));
  table.answer("r1", reply("r1", "done"));
  EXPECT_EQ(w.get(), "answer: done");
  EXPECT_FALSE(table.contains("r1"));
  EXPECT_FALSE(table.claim("r1"));
}

// An approval looks at a request before it claims it; while a decision holds
// a claim it has not stored, another decision is told to wait for it (it may
// give the request back), and once it is stored, the request is no longer
// open to a second one.
TEST(PendingRequests, PeekClaimAndTheStoredDecision) {
  asio::io_context io;
  PendingRequests table;
  ASSERT_TRUE(table.insert(request("r1"), io.get_executor()));
  auto seen = table.peek("r1");
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::get<PendingAgentRequest>(seen->what).action, "wallet_list");
  EXPECT_FALSE(table.deciding("r1"));
  ASSERT_TRUE(table.claim("r1"));  // peeking claims nothing
  EXPECT_FALSE(table.peek("r1"));
  EXPECT_TRUE(table.deciding("r1"));
  table.unclaim("r1");  // the wallet was locked: given back
  EXPECT_FALSE(table.deciding("r1"));
  ASSERT_TRUE(table.claim("r1"));
  EXPECT_TRUE(table.mark_decided("r1"));
  EXPECT_FALSE(table.deciding("r1"));
  EXPECT_FALSE(table.claim("r1"));
  EXPECT_FALSE(table.peek("r1"));
  EXPECT_FALSE(table.deciding("none"));
  EXPECT_FALSE(table.peek("none"));
}

TEST(PendingRequests, AnUndecidedRequestTimesOutAndLeavesTheTable) {
  asio::io_context io;
  PendingRequests table(50ms);
  auto ticket = table.insert(request("r1"), io.get_executor());
  Waiter w(io, table, *ticket);
  EXPECT_EQ(w.get(), "timed out");
  EXPECT_FALSE(table.contains("r1"));
  EXPECT_FALSE(table.claim("r1"));  // too late to approve
}

TEST(PendingRequests, AClaimedRequestIsAwaitedPastTheLimit) {
  asio::io_context io;
  PendingRequests table(50ms);
  auto ticket = table.insert(request("r1"), io.get_executor());
  ASSERT_TRUE(table.claim("r1"));
  Waiter w(io, table, *ticket);
  // The transfer behind the approval takes longer than the wait limit.
  EXPECT_FALSE(w.done_within(300ms));
  table.answer("r1", reply("r1", "transfer landed"));
  EXPECT_EQ(w.get(), "answer: transfer landed");
}

TEST(PendingRequests, AClaimGivenBackTimesOutAtTheNextLook) {
  asio::io_context io;
  PendingRequests table(50ms);
  auto ticket = table.insert(request("r1"), io.get_executor());
  ASSERT_TRUE(table.claim("r1"));
  Waiter w(io, table, *ticket);
  std::this_thread::sleep_for(100ms);
  table.unclaim("r1");  // the decision could not be stored
  EXPECT_TRUE(w.done_within(3s));
  EXPECT_EQ(w.get(), "timed out");
}

// An approval that ran nothing (what it would take from the wallet grew)
// puts its request back to waiting, as it reads now and open to a decision
// again; its agent's wait starts again (not its next look after the limit,
// which had passed while the approval ran), and then ends as any undecided
// request's does.
TEST(PendingRequests, ARequestAskedAgainWaitsAnewAsItReadsNow) {
  asio::io_context io;
  PendingRequests table(400ms);
  auto ticket = table.insert(request("r1"), io.get_executor());
  Waiter w(io, table, *ticket);
  auto now = request("r1");
  now.description = "List wallets, as read again";
  EXPECT_FALSE(table.ask_again(now)) << "not claimed";
  ASSERT_TRUE(table.claim("r1"));
  ASSERT_TRUE(table.mark_decided("r1"));
  std::this_thread::sleep_for(600ms);  // the approved run outlasts the limit
  ASSERT_TRUE(table.ask_again(now));
  auto seen = table.peek("r1");
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::get<PendingAgentRequest>(seen->what).description, "List wallets, as read again");
  EXPECT_FALSE(table.deciding("r1"));
  EXPECT_FALSE(w.done_within(200ms)) << "a whole wait again";
  EXPECT_EQ(w.get(), "timed out");
  EXPECT_FALSE(table.contains("r1"));
}

TEST(PendingRequests, RemovalWithoutAnswerCancelsTheWait) {
  asio::io_context io;
  PendingRequests table(10s);
  auto ticket = table.insert(request("r1"), io.get_executor());
  Waiter w(io, table, *ticket);
  EXPECT_TRUE(table.remove("r1"));
  EXPECT_FALSE(table.remove("r1"));
  EXPECT_EQ(w.get(), "cancelled");
}

TEST(PendingRequests, AnAnswerAtTheMomentOfTheTimeOutIsNeverLost) {
  // The answer and the time-out race many times; every wait ends with the
  // answer or with a time-out that no decision had claimed.
  for (int i = 0; i < 200; ++i) {
    asio::io_context io;
    PendingRequests table(2ms);
    auto ticket = table.insert(request("r"), io.get_executor());
    Waiter w(io, table, *ticket);
    std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i % 10) * 100));
    const bool claimed = table.claim("r").has_value();
    if (claimed) table.answer("r", reply("r", "ok"));
    EXPECT_EQ(w.get(), claimed ? "answer: ok" : "timed out") << i;
  }
}

TEST(PendingRequests, DroppingTheTableCancelsEveryWait) {
  asio::io_context io;
  auto table = std::make_unique<PendingRequests>(10s);
  auto ticket = table->insert(request("r1"), io.get_executor());
  Waiter w(io, *table, *ticket);
  std::this_thread::sleep_for(20ms);
  // The waiter's coroutine still refers to the table; it only reads the
  // slot once cancelled, so the table may go.
  table.reset();
  EXPECT_EQ(w.get(), "cancelled");
}

namespace {

Held dapp_request(const std::string& id, const std::string& topic) {
  DappRequest r;
  r.topic = topic;
  r.rpc_id = 7;
  return Held{id, std::move(r)};
}

}  // namespace

// Agents' and dapps' requests share one table and one deciding protocol:
// an id is held once whoever asked, a dapp's entry is claimed, given back
// and decided as an agent's is, and a decision on an entry taken out
// meanwhile (its session ended) finds it gone.
TEST(PendingRequests, DappRequestsShareTheTableAndItsDecidingProtocol) {
  asio::io_context io;
  PendingRequests table;
  ASSERT_TRUE(table.insert(request("a1"), io.get_executor()));
  EXPECT_FALSE(table.hold(dapp_request("a1", "t1")));  // the agent's stays
  ASSERT_TRUE(table.hold(dapp_request("d1", "t1")));
  EXPECT_FALSE(table.insert(request("d1"), io.get_executor()));
  EXPECT_FALSE(table.hold(Held{"x", request("x")}));  // an agent's waits with its ticket
  ASSERT_TRUE(table.hold(Held{"p1", DappProposal{42}}));
  ASSERT_TRUE(table.hold(dapp_request("d2", "t2")));
  EXPECT_EQ(table.size(), 4u);

  auto seen = table.peek("d1");
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::get<DappRequest>(seen->what).topic, "t1");
  ASSERT_TRUE(table.claim("d1"));
  EXPECT_TRUE(table.deciding("d1"));
  EXPECT_FALSE(table.claim("d1"));
  EXPECT_FALSE(table.take("d1"));  // a claimed entry does not expire
  table.unclaim("d1");
  ASSERT_TRUE(table.claim("d1"));
  EXPECT_TRUE(table.mark_decided("d1"));
  EXPECT_FALSE(table.deciding("d1"));
  // Decided: its session's end leaves it to its decision, which removes it
  // once its dapp is answered.
  auto of_t1 = [](const Held& h) {
    const auto* r = std::get_if<DappRequest>(&h.what);
    return r && r->topic == "t1";
  };
  EXPECT_TRUE(table.take_undecided(of_t1).empty());
  EXPECT_TRUE(table.find("d1"));
  EXPECT_TRUE(table.remove("d1"));
  EXPECT_FALSE(table.find("d1"));

  // A claim under way when the session ends: the entry goes, and the
  // decision's mark finds it gone.
  ASSERT_TRUE(table.hold(dapp_request("d3", "t1")));
  ASSERT_TRUE(table.claim("d3"));
  auto taken = table.take_undecided(of_t1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].id, "d3");
  EXPECT_FALSE(table.mark_decided("d3"));
  EXPECT_FALSE(table.deciding("d3"));

  // The other session's and the agent's stay.
  EXPECT_TRUE(table.contains("d2"));
  EXPECT_TRUE(table.contains("a1"));
  auto proposal = table.take("p1");
  ASSERT_TRUE(proposal);
  EXPECT_EQ(std::get<DappProposal>(proposal->what).proposal_id, 42u);
}

// An agent that hung up takes its request out only while nobody decides it;
// its wait ends without an answer.
TEST(PendingRequests, TakingAnAgentsRequestCancelsItsWait) {
  asio::io_context io;
  PendingRequests table(10s);
  auto ticket = table.insert(request("r1"), io.get_executor());
  ASSERT_TRUE(ticket);
  Waiter w(io, table, *ticket);
  ASSERT_TRUE(table.claim("r1"));
  EXPECT_FALSE(table.take("r1"));
  table.unclaim("r1");
  auto taken = table.take("r1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<PendingAgentRequest>(taken->what).action, "wallet_list");
  EXPECT_EQ(w.get(), "cancelled");
}
