#pragma once
// The balances money moved: after a send, swap, airdrop or account close
// that ran (from a front end, an agent's approved or keyed request), the
// daemon reads again the SOL balance of each own wallet it touched (the
// payer, and a recipient that is one of the wallets) and announces each as
// `balance_updated`, so that every front end follows without asking.
#include <memory>
#include <string>
#include <vector>

#include "service/error.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::balances {

// Whether an answer's failure may still have moved money: the transaction
// was sent (its fate unknown) or landed and failed (its fee paid).
bool may_have_moved(const zazu_service::Error& e);

// Reads again, in the background (nothing waits for it), the balances of
// the wallets named by `references` (ids or names) and of the wallets whose
// address is one of `addresses`, and announces each reading.
void announce(std::shared_ptr<DaemonContext> ctx, std::vector<std::string> references,
              std::vector<std::string> addresses = {});

}  // namespace vevad::balances
