#pragma once
// The address book.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_READ_HANDLER(AddressBookList)
ZAZU_READ_HANDLER(AddressBookAdd)
ZAZU_READ_HANDLER(AddressBookUpdate)
ZAZU_READ_HANDLER(AddressBookDelete)

}  // namespace vevad::handlers
