#pragma once
// The human's side of agent requests: the stored list, the decisions and
// removing a stored row.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

// Every stored request: a list that grows with the agents' traffic.
ZAZU_SHARED_HANDLER(ListRequests)
// A request still waiting is denied before its row goes.
ZAZU_OWN_HANDLER(DeleteRequest)
// A decision answers the waiting agent; an approval runs its request first.
ZAZU_OWN_HANDLER(ApproveRequest)
ZAZU_OWN_HANDLER(DenyRequest)

}  // namespace vevad::handlers
