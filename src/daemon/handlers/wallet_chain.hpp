#pragma once
// Wallet commands that talk to the chain: balances, history, transfers.
#include "daemon/handlers/handler.hpp"

namespace vevad::handlers {

ZAZU_READ_HANDLER(WalletBalance)
ZAZU_READ_HANDLER(WalletTokenList)
ZAZU_READ_HANDLER(WalletTransactions)
ZAZU_READ_HANDLER(WalletSend)
ZAZU_READ_HANDLER(WalletTokenSend)
ZAZU_READ_HANDLER(WalletSwap)
ZAZU_READ_HANDLER(WalletCloseTokenAccount)
ZAZU_READ_HANDLER(WalletAirdrop)

}  // namespace vevad::handlers
