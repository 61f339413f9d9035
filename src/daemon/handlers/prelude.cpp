/*
 * Turns a wallet reference, a lock state or an amount text into a usable value or the service
 * error that a handler passes on. The state is only read here.
 */
#include "daemon/handlers/prelude.hpp"

#include "daemon/texts.hpp"
#include "service/service.hpp"
#include "wallet/amounts.hpp"

namespace vevad::handlers {

using zazu_service::Result;
using zazu_service::ServiceState;

Result<zazu_wallet::Wallet> resolve_wallet(const ServiceState& s, const std::string& ref) {
  auto found = s.find_wallet(ref);
  if (!found) return std::unexpected(std::move(found.error()));
  // A lookup that failed has already returned its own error; the switch sorts lookups that ran,
  // and only Found has a wallet to move out.
  switch (found->lookup) {
    case ServiceState::Lookup::Found: return std::move(found->wallet);
    case ServiceState::Lookup::Ambiguous:
      return zazu_service::ambiguous(texts::kWalletRefPrefix + ref + texts::kWalletRefAmbiguous);
    case ServiceState::Lookup::NotFound: break;
  }
  return zazu_service::not_found(texts::kWalletRefPrefix + ref + texts::kWalletRefNotFound);
}

Result<void> require_unlocked(const ServiceState& s, const zazu_wallet::Wallet& w) {
  if (!s.is_wallet_unlocked(w.id)) return zazu_service::locked(w.id);
  return {};
}

Result<void> check_amount(std::string_view amount) {
  if (!zazu_wallet::rpc::is_amount_text(amount)) return zazu_service::invalid_input(texts::kInvalidAmount);
  return {};
}

Result<zazu_wallet::Wallet> transfer_wallet(const ServiceState& s, const std::string& ref, std::string_view amount) {
  auto w = resolve_wallet(s, ref);
  if (!w) return w;
  // The order picks the error: a locked wallet with the amount "abc" gives Locked, not "Invalid
  // amount".
  if (auto r = require_unlocked(s, *w); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_amount(amount); !r) return std::unexpected(std::move(r.error()));
  return w;
}

}  // namespace vevad::handlers
