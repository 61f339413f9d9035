/*
 * Declares the address book handlers: listing runs in Read mode, the three changes in Shared.
 */
#pragma once
// The address book.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_READ_HANDLER(AddressBookList)
ZAZU_SHARED_HANDLER(AddressBookAdd)
ZAZU_SHARED_HANDLER(AddressBookUpdate)
ZAZU_SHARED_HANDLER(AddressBookDelete)

}  // namespace vevad::handlers
