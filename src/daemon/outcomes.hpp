#pragma once
// What a decided request ended in, kept on its stored row and announced:
// every path that runs, refuses or times out a request the human was asked
// about records it here, and the front ends read the row again on the
// `request_resolved` event that follows.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "db/requests.hpp"
#include "proto/agent_response.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::outcomes {

using zazu_db::RequestOutcome;

// One outcome as stored: the kind, its reason and the signature of a sent
// transaction.
struct Recorded {
  RequestOutcome outcome = RequestOutcome::Success;
  std::optional<std::string> reason;
  std::optional<std::string> signature;
};

// The outcome of an approved agent request from the answer its agent got:
// a transfer or swap with a signature is a success; one whose fate is not
// known (its answer's flag) is unknown; an error or refusal is a failure
// with its text; any other answer is a success.
Recorded of_answer(const zazu_proto::McpResponse& answer);

// Stores `r` on the row of `request_id` and broadcasts `request_resolved`
// for it; a failure to store is logged (the request's answer is already
// given).
boost::asio::awaitable<void> record(DaemonContext& ctx, std::string request_id, Recorded r);

// Broadcasts `request_resolved` for a request whose row changed otherwise
// (a plain denial).
void announce(DaemonContext& ctx, const std::string& request_id);

}  // namespace vevad::outcomes
