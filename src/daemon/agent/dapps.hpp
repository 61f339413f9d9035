#pragma once
// DApp connections asked for by an agent: once a human approved the request
// they reach the WalletConnect actor; a short-lived key grants none of them.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WcConnect)
ZAZU_AGENT_OWN_HANDLER(WcSessions)
ZAZU_AGENT_OWN_HANDLER(WcDisconnect)

}  // namespace vevad::agent
