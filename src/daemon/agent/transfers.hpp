#pragma once
// What agents move: SOL, tokens and swaps; under a key, what they move is
// charged to it before anything is signed.
#include "daemon/agent/handler.hpp"

namespace vevad::agent {

ZAZU_AGENT_OWN_HANDLER(WalletSend, Permission::Send, &req::WalletSend::wallet_name, &req::WalletSend::amount)
ZAZU_AGENT_OWN_HANDLER(WalletTokenSend, Permission::SendTokens, &req::WalletTokenSend::wallet_name, &req::WalletTokenSend::amount)
ZAZU_AGENT_OWN_HANDLER(WalletSwap, Permission::Swap, &req::WalletSwap::wallet_name, &req::WalletSwap::amount)

}  // namespace vevad::agent
