#pragma once
// The address book as agents see it. Under a key, reading it needs the key to
// see the contacts (the human's choice when making it), adding to it also
// the right to send; each use is recorded in the key's usage.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(AddressBookList, Permission::Contacts, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(AddressBookAdd, Permission::Contacts, nullptr, nullptr)

}  // namespace vevad::agent
