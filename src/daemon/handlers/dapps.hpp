#pragma once
// The dapp session commands: WalletConnect pairing and disconnection, and
// the human's decisions on a dapp's session proposal and signing requests.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_OWN_HANDLER(WcConnect)
ZAZU_OWN_HANDLER(WcDisconnect)
ZAZU_OWN_HANDLER(WcApproveProposal)
ZAZU_OWN_HANDLER(WcRejectProposal)
ZAZU_OWN_HANDLER(WcApproveRequest)
ZAZU_OWN_HANDLER(WcRejectRequest)
// Read from the actor's published state; no lock, no wait.
ZAZU_INLINE_HANDLER(WcStatus)

}  // namespace vevad::handlers
