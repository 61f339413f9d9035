#pragma once
// Wallet commands that talk to the chain: balances, history, transfers. Each
// takes what it needs under the read lock (the wallet, its endpoint, its key
// pair) and talks to the chain with no lock held.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_OWN_HANDLER(WalletBalance)
ZAZU_OWN_HANDLER(WalletTokenList)
ZAZU_OWN_HANDLER(WalletTransactions)
ZAZU_OWN_HANDLER(WalletSend)
ZAZU_OWN_HANDLER(WalletTokenSend)
ZAZU_OWN_HANDLER(WalletSwap)
ZAZU_OWN_HANDLER(WalletSwapQuote)
ZAZU_OWN_HANDLER(WalletSendCost)
ZAZU_OWN_HANDLER(WalletCloseTokenAccount)
ZAZU_OWN_HANDLER(WalletAirdrop)

}  // namespace vevad::handlers
