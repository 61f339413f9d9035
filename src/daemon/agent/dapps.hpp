#pragma once
// DApp connections asked for by an agent: once a human approved the request
// they reach the WalletConnect actor; a short-lived key grants none of them.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WcConnect, kNoKeyPermission, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WcSessions, kNoKeyPermission, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WcDisconnect, kNoKeyPermission, nullptr, nullptr)

}  // namespace vevad::agent
