#pragma once
// The daemon's own commands: status, shutdown, subscription.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_INLINE_HANDLER(DaemonStatus)
// The connection starts the shutdown once this answer is written.
ZAZU_INLINE_HANDLER(DaemonShutdown)
ZAZU_INLINE_HANDLER(Subscribe)

}  // namespace vevad::handlers
