#pragma once
// The relay: registration with the relay service and the connection to it.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_OWN_HANDLER(RelayEnable)
ZAZU_OWN_HANDLER(RelayDisable)
ZAZU_OWN_HANDLER(RelayStatus)

}  // namespace vevad::handlers
