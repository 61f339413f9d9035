#pragma once
// What agents read of wallets: addresses, details, the list, balances,
// tokens and history.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WalletReceive, Permission::Receive, actions::kWalletReceive, &req::WalletReceive::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletDetails, Permission::Balance, actions::kWalletDetails, &req::WalletDetails::wallet_name, nullptr)
// The wallet rows and their endpoints are taken under the lock; the balances
// are read after it is released, one wallet after another.
ZAZU_AGENT_OWN_HANDLER(WalletList, Permission::Balance, actions::kWalletList, nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletBalance, Permission::Balance, actions::kWalletBalance, &req::WalletBalance::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletTokenList, Permission::Balance, actions::kWalletTokenList, &req::WalletTokenList::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletTransactions, Permission::Balance, actions::kWalletTransactions, &req::WalletTransactions::wallet_name, nullptr)

}  // namespace vevad::agent
