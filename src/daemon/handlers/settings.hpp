#pragma once
// The settings, the network endpoint overrides and the user log.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_READ_HANDLER(GetSettings)
ZAZU_WRITE_HANDLER(UpdateSettings)
ZAZU_WRITE_HANDLER(UpdateRpcOverrides)
ZAZU_OWN_HANDLER(GetLogs)

}  // namespace vevad::handlers
