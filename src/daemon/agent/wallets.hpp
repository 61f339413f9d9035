#pragma once
// What agents read of wallets: addresses, details, the list, balances,
// tokens and history.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WalletReceive, Permission::Receive, &req::WalletReceive::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletDetails, Permission::Balance, &req::WalletDetails::wallet_name, nullptr)
// The wallet rows and their endpoints are taken under the lock; the balances
// are read after it is released, one wallet after another.
ZAZU_AGENT_OWN_HANDLER(WalletList, Permission::Balance, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletBalance, Permission::Balance, &req::WalletBalance::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletTokenList, Permission::Balance, &req::WalletTokenList::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletTransactions, Permission::Balance, &req::WalletTransactions::wallet_name, nullptr)

}  // namespace vevad::agent
