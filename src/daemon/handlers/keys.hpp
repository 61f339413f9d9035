#pragma once
// Short-lived key commands: creating, listing, showing, revoking and deleting
// keys, and a key's usage history.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_SHARED_HANDLER(SlkCreate)
ZAZU_READ_HANDLER(SlkList)
ZAZU_READ_HANDLER(SlkDetails)
// Every use of the key: a list that grows with the agents' traffic.
ZAZU_SHARED_HANDLER(SlkUsageHistory)
// The write lock: no agent request under the key is between its checks while
// the key is revoked or removed.
ZAZU_WRITE_HANDLER(SlkRevoke)
ZAZU_WRITE_HANDLER(SlkDelete)

}  // namespace vevad::handlers
