#pragma once
// The address book as agents see it.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_READ_HANDLER(AddressBookList)
ZAZU_AGENT_READ_HANDLER(AddressBookAdd)

}  // namespace vevad::agent
