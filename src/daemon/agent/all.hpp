#pragma once
// Every handler of the agent socket: including a domain's header here is
// what registers its requests (one line per file, sorted).
#include "daemon/agent/contacts.hpp"
#include "daemon/agent/dapps.hpp"
#include "daemon/agent/keys.hpp"
#include "daemon/agent/transfers.hpp"
#include "daemon/agent/wallets.hpp"
