#pragma once
// The dapp session commands (WalletConnect pairing and disconnection).
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_INLINE_HANDLER(WcConnect)
ZAZU_INLINE_HANDLER(WcDisconnect)

}  // namespace vevad::handlers
