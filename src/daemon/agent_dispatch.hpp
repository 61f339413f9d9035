#pragma once
// The daemon's agent paths: a request without a key waits for a human
// decision; a request under a short-lived key runs at once within what the
// key allows; an approved or cleared request is carried out here.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/slk_check.hpp"
#include "proto/agent_socket.hpp"
#include "service/error.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::agent_listener {

using Request = std::shared_ptr<const zazu_proto::McpRequest>;

// One request read from the agent socket (or forwarded by the relay): with a
// token to the key path, else to human approval.
boost::asio::awaitable<zazu_proto::McpResponse> dispatch(zazu_proto::McpRequestEnvelope envelope,
                                                         std::shared_ptr<DaemonContext> ctx);

// Stores the request, holds it for a decision, announces it with
// `request_received`, and waits; the answer is the decision's.
boost::asio::awaitable<zazu_proto::McpResponse> dispatch_pending(Request request, std::shared_ptr<DaemonContext> ctx);

// Runs the request at once when `token` belongs to an active key and the key
// allows it; what it moves is charged to the key before anything is signed.
boost::asio::awaitable<zazu_proto::McpResponse> dispatch_with_slk(Request request, std::string token,
                                                                  std::shared_ptr<DaemonContext> ctx);

// Carries out a request that may run: approved by a human (no key), or
// cleared by `key` (its limits are checked and charged).
boost::asio::awaitable<zazu_proto::McpResponse> dispatch_approved(Request request, std::shared_ptr<DaemonContext> ctx,
                                                                  std::optional<zazu_core::slk::KeyGrant> key = {});

// The human's decision on a waiting request: the stored row is marked and
// the request is answered (after an approval, once it has run). A request
// that is not waiting in this daemon is refused and nothing changes.
boost::asio::awaitable<zazu_service::Result<void>> decide(std::string request_id, bool approve,
                                                                std::shared_ptr<DaemonContext> ctx);

}  // namespace vevad::agent_listener
