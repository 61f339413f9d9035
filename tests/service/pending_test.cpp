// The table of agent requests that wait for a human: duplicates refused,
// claims, answers, time-outs that never race a running decision.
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
  EXPECT_EQ(c->description, "List wallets");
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
  EXPECT_EQ(seen->action, "wallet_list");
  EXPECT_FALSE(table.deciding("r1"));
  ASSERT_TRUE(table.claim("r1"));  // peeking claims nothing
  EXPECT_FALSE(table.peek("r1"));
  EXPECT_TRUE(table.deciding("r1"));
  table.unclaim("r1");  // the wallet was locked: given back
  EXPECT_FALSE(table.deciding("r1"));
  ASSERT_TRUE(table.claim("r1"));
  table.mark_decided("r1");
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
