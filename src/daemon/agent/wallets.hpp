#pragma once
// What agents read of wallets: addresses, details, the list, balances,
// tokens and history.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WalletReceive, Permission::Receive, "wallet_receive", &req::WalletReceive::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletDetails, Permission::Balance, "wallet_details", &req::WalletDetails::wallet_name, nullptr)
// The wallet rows and their endpoints are taken under the lock; the balances
// are read after it is released, one wallet after another.
ZAZU_AGENT_OWN_HANDLER(WalletList, Permission::Balance, "wallet_list", nullptr, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletBalance, Permission::Balance, "wallet_balance", &req::WalletBalance::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletTokenList, Permission::Balance, "wallet_token_list", &req::WalletTokenList::wallet_name, nullptr)
ZAZU_AGENT_OWN_HANDLER(WalletTransactions, Permission::Balance, "wallet_transactions", &req::WalletTransactions::wallet_name, nullptr)

}  // namespace vevad::agent
