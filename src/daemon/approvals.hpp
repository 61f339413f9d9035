#pragma once
// Agent requests that wait for a human: held in the pending table,
// announced to the front ends, and answered with the decision the human
// takes on either socket.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "daemon/agent/requests.hpp"
#include "proto/agent_socket.hpp"
#include "proto/answers.hpp"
#include "service/error.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::approvals {

// Stores the request, holds it for a decision, announces it with
// `request_received`, and waits; the answer is the decision's. A request id
// used before is refused; `id_claimed`: the caller took this request's id
// itself (a key's request that goes to the human after all).
boost::asio::awaitable<zazu_proto::McpResponse> dispatch_pending(agent::Request request,
                                                                 std::shared_ptr<DaemonContext> ctx,
                                                                 bool id_claimed = false);

// A human's approval of a waiting request: its wallet must be unlocked
// first (else Locked with the wallet's id, and the request keeps waiting);
// then the stored row is marked, the request runs, and its answer goes to
// the agent and is returned, so that the front end can show it too.
boost::asio::awaitable<zazu_service::Result<zazu_proto::McpResponse>> approve(std::string request_id,
                                                                            std::shared_ptr<DaemonContext> ctx);

// A request about to run under a key or after a human's approval that
// signs with a wallet stored without a password, which the daemon holds
// locked: the wallet is unlocked (with the empty password) first. Nothing
// happens for any other request or wallet.
boost::asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, const zazu_proto::McpRequest& request);
boost::asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, std::string wallet_id);

// What an approved request ended in, as a front end shows it: the
// signature of a transaction that was sent, or the error the agent got.
zazu_proto::ApprovalOutcome outcome_of(const zazu_proto::McpResponse& answer);

// The human's decision on a waiting request: the stored row is marked and
// the request is answered (after an approval, once it has run). A request
// that is not waiting in this daemon is refused and nothing changes.
boost::asio::awaitable<zazu_service::Result<void>> decide(std::string request_id, bool approve,
                                                          std::shared_ptr<DaemonContext> ctx);

}  // namespace vevad::approvals
