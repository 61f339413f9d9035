#pragma once
// Every handler of the client socket: including a domain's header here is
// what registers its commands (one line per file, sorted).
#include "daemon/handlers/contacts.hpp"
#include "daemon/handlers/daemon.hpp"
#include "daemon/handlers/dapps.hpp"
#include "daemon/handlers/keys.hpp"
#include "daemon/handlers/relay.hpp"
#include "daemon/handlers/requests.hpp"
#include "daemon/handlers/settings.hpp"
#include "daemon/handlers/wallet_chain.hpp"
#include "daemon/handlers/wallet_manage.hpp"
