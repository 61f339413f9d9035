#pragma once
// Short-lived keys as agents reach them: a key's own view, revoking it, and
// asking for one (which only a human grants).
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

// The key the token names; without a token, the first active key.
ZAZU_AGENT_READ_HANDLER(GetSlkInfo, kNoKeyPermission, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(SlkRevoke, kNoKeyPermission, nullptr, nullptr)
ZAZU_AGENT_INLINE_HANDLER(RequestSlk, kNoKeyPermission, nullptr, nullptr)

}  // namespace vevad::agent
