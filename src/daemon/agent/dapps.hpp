#pragma once
// DApp connections asked for by an agent: once a human approved the request
// they reach the WalletConnect actor; a short-lived key grants none of them.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WcConnect, kNoKeyPermission, "wallet_connect", nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WcSessions, kNoKeyPermission, "wallet_sessions", nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WcDisconnect, kNoKeyPermission, "wallet_disconnect", nullptr, nullptr)

}  // namespace vevad::agent
