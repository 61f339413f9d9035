#pragma once
// What agents read of wallets: addresses, details, the list, balances,
// tokens and history.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WalletReceive)
ZAZU_AGENT_OWN_HANDLER(WalletDetails)
// The wallet rows and their endpoints are taken under the lock; the balances
// are read after it is released, one wallet after another.
ZAZU_AGENT_OWN_HANDLER(WalletList)
ZAZU_AGENT_OWN_HANDLER(WalletBalance)
ZAZU_AGENT_OWN_HANDLER(WalletTokenList)
ZAZU_AGENT_OWN_HANDLER(WalletTransactions)

}  // namespace vevad::agent
