#pragma once
// DApp connections: asked for by an agent and approved by a human, they are
// not carried out on this path.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_INLINE_HANDLER(WcConnect)
ZAZU_AGENT_INLINE_HANDLER(WcSessions)
ZAZU_AGENT_INLINE_HANDLER(WcDisconnect)

}  // namespace vevad::agent
