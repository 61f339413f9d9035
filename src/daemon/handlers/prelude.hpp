#pragma once
// The steps many handlers share, each with the service's error.
#include <string>
#include <string_view>

#include "service/error.hpp"
#include "model/model.hpp"

namespace zazu_service {
struct ServiceState;
}

namespace vevad::handlers {

// The one wallet a reference names (its id, an id prefix or its exact name):
// "Wallet '<ref>' not found" (NotFound) or "Wallet '<ref>' is ambiguous: ..."
// (Ambiguous) otherwise. Every path that names a wallet by reference refuses
// through this: client commands, agent requests (the same text in their
// error answer) and the approval of a dapp's session proposal.
zazu_service::Result<zazu_wallet::Wallet> resolve_wallet(const zazu_service::ServiceState& s, const std::string& ref);

// Locked, naming the wallet, unless its secrets are unlocked now. The answer
// to this error is "password_required".
zazu_service::Result<void> require_unlocked(const zazu_service::ServiceState& s, const zazu_wallet::Wallet& w);

// "Invalid amount" (InvalidInput) unless the text reads as a number.
zazu_service::Result<void> check_amount(std::string_view amount);

// The wallet a transfer runs from: resolved, unlocked and with a readable
// amount, checked in that order.
zazu_service::Result<zazu_wallet::Wallet> transfer_wallet(const zazu_service::ServiceState& s, const std::string& ref,
                                                          std::string_view amount);

}  // namespace vevad::handlers
