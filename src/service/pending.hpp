#pragma once
// Agent requests that wait for a human decision: a table keyed by request
// id, each entry with a one-shot reply slot on which the agent side waits.
//
// The deciding side (an approval or denial from a front end) first claims
// the entry, records its decision, and then answers it; an entry that is
// claimed never times out, so a request whose approved transfer is running
// is never answered "timed out" (the agent would retry and pay twice). The
// agent side that times out removes the entry only while nobody has claimed
// it. The table guards itself; no caller holds a lock while waiting.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"

namespace zazu_service::pending {

// How long an agent waits for a decision unless the daemon is told otherwise.
inline constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(300);

// One waiting request as the deciding side sees it.
struct PendingAgentRequest {
  std::string id;
  std::string action;
  std::string description;
  zazu_proto::McpRequest request;
  // A swap's least output (base units) as its quote promised when the human
  // was shown it: what an approval binds.
  std::optional<std::uint64_t> min_out;
};

struct ReplySlot;

// The agent side's hold on its entry.
struct Ticket {
  std::string id;
  std::shared_ptr<ReplySlot> slot;
};

// How a wait ended.
struct TimedOut {};
struct Cancelled {};  // the entry went without an answer
using WaitOutcome = std::variant<zazu_proto::McpResponse, TimedOut, Cancelled>;

class PendingRequests {
 public:
  explicit PendingRequests(std::chrono::milliseconds wait_limit = kDefaultWait) : wait_limit_(wait_limit) {}
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;
  ~PendingRequests();

  std::chrono::milliseconds wait_limit() const { return wait_limit_; }

  // Holds a new request. None when a request with this id is already held:
  // ids are compared byte for byte and the earlier request stays as it is.
  // The reply slot completes on `ex`.
  std::optional<Ticket> insert(PendingAgentRequest request, boost::asio::any_io_executor ex);

  // A copy of a waiting request that nobody has claimed: what an approval
  // looks at (is its wallet locked?) before it claims the request, so that
  // a denial meanwhile is never turned away.
  std::optional<PendingAgentRequest> peek(const std::string& id) const;
  // Takes a waiting request for a decision: none when no request with this
  // id waits (none held, or already claimed by another decision).
  std::optional<PendingAgentRequest> claim(const std::string& id);
  // Returns a claimed request to waiting (its decision could not be stored,
  // or its wallet turned out locked).
  void unclaim(const std::string& id);
  // Says that the decision on a claimed request is stored: from now on it
  // holds, and another decision is turned away at once.
  void mark_decided(const std::string& id);
  // Whether a decision has claimed this request and not yet stored itself
  // (it may still give the request back): another decision waits for it.
  bool deciding(const std::string& id) const;
  // Ends a claimed request with its answer for the agent.
  void answer(const std::string& id, zazu_proto::McpResponse response);
  // Drops a request, claimed or not, without an answer; false when none.
  bool remove(const std::string& id);
  // Drops a request whose asker has gone, while nobody has claimed it (its
  // wait ends Cancelled); false when none waits unclaimed (a decision that
  // holds it runs on).
  bool abandon(const std::string& id);

  bool contains(const std::string& id) const;
  std::size_t size() const;
  // The ids of every request held, claimed or not.
  std::vector<std::string> ids() const;

  // Waits for the answer to `ticket`'s request. When the wait limit passes
  // while nobody has claimed the request, the request is removed and the
  // wait ends TimedOut; a claimed request is awaited to its answer.
  boost::asio::awaitable<WaitOutcome> wait(Ticket ticket);

 private:
  struct Entry {
    PendingAgentRequest request;
    std::shared_ptr<ReplySlot> slot;
    bool claimed = false;
    bool decided = false;
  };
  // Removes the entry of `ticket` when it is still unclaimed.
  bool expire(const Ticket& ticket);
  boost::asio::awaitable<WaitOutcome> wait_on_strand(Ticket ticket);

  mutable std::mutex m_;
  std::unordered_map<std::string, Entry> entries_;
  std::chrono::milliseconds wait_limit_;
};

}  // namespace zazu_service::pending
