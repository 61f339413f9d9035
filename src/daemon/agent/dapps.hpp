#pragma once
// DApp connections asked for by an agent: once a human approved the request
// they reach the WalletConnect actor; a short-lived key grants none of them.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WcConnect, kNoKeyPermission, actions::kWalletConnect, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WcSessions, kNoKeyPermission, actions::kWalletSessions, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WcDisconnect, kNoKeyPermission, actions::kWalletDisconnect, nullptr, nullptr)

}  // namespace vevad::agent
