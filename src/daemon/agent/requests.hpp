#pragma once
// What the daemon says about an agent request: its id, the action name front
// ends show and store, and the description a human decides on.
#include <cstdint>
#include <memory>
#include <string>

#include "proto/agent_request.hpp"

namespace vevad::agent {

// A request as it is held and carried out.
using Request = std::shared_ptr<const zazu_proto::McpRequest>;

// The slippage a swap runs with when the request names none.
inline constexpr std::uint16_t kDefaultSlippageBps = 50;

// A copy of the request's `request_id`.
std::string extract_request_id(const zazu_proto::McpRequest& request);

// "wallet_send", ...; the dapp requests are "wallet_connect",
// "wallet_sessions" and "wallet_disconnect".
std::string request_action_name(const zazu_proto::McpRequest& request);

// What runs when the human approves, naming every amount, token, recipient
// and slippage it involves. Text written by the agent has its control
// characters replaced, so it cannot change how the description is shown.
std::string request_description(const zazu_proto::McpRequest& request);

}  // namespace vevad::agent
