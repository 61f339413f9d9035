#pragma once
// What a decided request ended in, kept on its stored row and announced:
// every path that runs, refuses or times out a request the human was asked
// about records it here, and the front ends read the row again on the
// `request_resolved` event that follows. What an answer means (success,
// failure, unknown) is said once, by `of_answer`.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "db/requests.hpp"
#include "proto/agent_response.hpp"
#include "proto/answers.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::outcomes {

using zazu_db::RequestOutcome;

// One outcome: the kind, its reason (for an unknown one, what its asker
// was told) and the signature of a sent transaction; `aside`, a fact kept
// beside it that is not part of it (a dapp's session settlement the relay
// took). Whether a dapp's request had its answer given to its dapp is kept
// apart on its row (wc_bridge::tell), not here.
struct Recorded {
  RequestOutcome outcome = RequestOutcome::Success;
  std::optional<std::string> reason;
  std::optional<std::string> signature;
  std::optional<std::string> aside;
};

// The outcome of an approved agent request from the answer its agent got.
// Every answer type is named, none by default: a transfer, token transfer
// or swap with a signature is a success, one whose fate is not known (its
// answer's flag) unknown, any other of them a failure with its text; an
// error or a key's refusal is a failure; a dapp pairing or disconnect, a
// key made or revoked, that did not happen is a failure; a read is a
// success. A new answer type does not build until its line is written.
Recorded of_answer(const zazu_proto::McpResponse& answer);

// The same outcome as the approval's answer gives it to the front end.
zazu_proto::ApprovalOutcome for_approval(const Recorded& r);

// The reason text the row keeps: the reason (for an unknown outcome, always
// "not confirmed: check the history"), with the aside after it.
std::optional<std::string> stored_reason(const Recorded& r);

// Stores `r` on the row of `request_id` and broadcasts `request_resolved`
// for it; a failure to store is logged (the request's answer is already
// given). Synced.
boost::asio::awaitable<void> record(DaemonContext& ctx, std::string request_id, Recorded r);

// Broadcasts `request_resolved` for a request whose row changed otherwise
// (a plain denial); held back while a deletion takes its row away.
void announce(DaemonContext& ctx, const std::string& request_id);

// While it lives, a request's row is being deleted (denied first when it
// waits): what is announced of it is held back. done() announces it once,
// its row gone (or as it stands, when the deletion failed), so that every
// front end reads it once; ending without done() (the deletion's task
// dropped) only stops holding it back.
struct Deleting {
  Deleting(DaemonContext& ctx, std::string request_id);
  ~Deleting();
  Deleting(const Deleting&) = delete;
  Deleting& operator=(const Deleting&) = delete;
  void done();
  DaemonContext& ctx;
  std::string request_id;
  bool held = true;
};

}  // namespace vevad::outcomes
