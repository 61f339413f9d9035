#pragma once
// The daemon's agent paths: a request without a key waits for a human
// decision (approvals.hpp); a request under a short-lived key runs at once
// within what the key allows; an approved or cleared request is carried out
// here, by its handler (agent/all.hpp).
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "core/slk_check.hpp"
#include "daemon/agent_listener.hpp"
#include "daemon/agent/handler.hpp"
#include "daemon/agent/requests.hpp"
#include "proto/agent_socket.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::agent {

// One request read from the agent socket (or forwarded by the relay): with a
// token to the key path, else to human approval. `waiting` is called when
// the request starts to wait for the human.
boost::asio::awaitable<zazu_proto::McpResponse> dispatch(zazu_proto::McpRequestEnvelope envelope,
                                                         std::shared_ptr<DaemonContext> ctx,
                                                         agent_listener::Waiting waiting = {});

// Runs the request at once when `token` belongs to an active key and the key
// allows it; what it moves is charged to the key before anything is signed.
boost::asio::awaitable<zazu_proto::McpResponse> dispatch_with_slk(Request request, std::string token,
                                                                  std::shared_ptr<DaemonContext> ctx,
                                                                  agent_listener::Waiting waiting = {});

// Carries out a request that may run: approved by a human (no key; what
// they were shown, which the run is held to: `approval`), or cleared by
// `key` (its limits are checked and charged).
boost::asio::awaitable<zazu_proto::McpResponse> dispatch_approved(Request request, std::shared_ptr<DaemonContext> ctx,
                                                                  std::optional<zazu_core::slk::KeyGrant> key = {},
                                                                  std::optional<Approval> approval = std::nullopt,
                                                                  agent_listener::Waiting waiting = {});

// Whether an approved request of `action` sends a transaction once it runs
// (recording its signature before it leaves): an agent's request by its
// handler's facts (one that moves an amount), a dapp's by the WalletConnect
// methods' table.
bool sends(std::string_view action);

}  // namespace vevad::agent
