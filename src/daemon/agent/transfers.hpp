#pragma once
// What agents move: SOL, tokens and swaps; under a key, what they move is
// charged to it before anything is signed.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WalletSend)
ZAZU_AGENT_OWN_HANDLER(WalletTokenSend)
ZAZU_AGENT_OWN_HANDLER(WalletSwap)

}  // namespace vevad::agent
