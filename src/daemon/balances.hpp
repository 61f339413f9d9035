#pragma once
// The balances money moved: after a send, swap, airdrop, account close or a
// dapp's transaction that may have moved money (from a front end, an agent's
// approved or keyed request, a dapp), the daemon reads again the SOL balance
// of each own wallet it touched (the payer, and a recipient that is one of
// the wallets) and announces each as `balance_updated`, so that every front
// end follows without asking.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/error.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::balances {

// What an operation that sends a transaction touched: the wallets it names
// (ids or names: its payer) and the addresses it paid, any of which may be
// one of the wallets.
struct Touched {
  std::vector<std::string> wallets, addresses;
};

// The one place balances are announced, whichever path sent (a front end's
// command, an agent's approved or keyed request, a dapp's approved request):
// once the operation ended, when money may have moved (it succeeded:
// `failure` null; or its failure says so, zazu_service::may_have_moved),
// the balances of the wallets it touched are read again in the background
// (nothing waits for it) and each is announced.
void after_send(std::shared_ptr<DaemonContext> ctx, Touched touched, const zazu_service::Error* failure);
template <class T>
void after_send(std::shared_ptr<DaemonContext> ctx, Touched touched, const zazu_service::Result<T>& r) {
  after_send(std::move(ctx), std::move(touched), r ? nullptr : &r.error());
}

}  // namespace vevad::balances
