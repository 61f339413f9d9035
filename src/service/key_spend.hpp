#pragma once
// Spending under a short-lived key, as one operation: the use is checked and
// charged, the transaction built and measured, what it costs charged, then it
// is signed, its signature recorded and only then sent, and its outcome
// settled (or the charge given back). The key's tables serialise themselves
// (zazu_db::SlkDb): the operation runs with no service lock held, on a
// thread that may block on the network.
//
// And the other half: at start, the uses an earlier run left in flight
// (killed between the charge and the settlement) are settled from the chain.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/slk.hpp"
#include "core/slk_check.hpp"
#include "core/slk_error.hpp"
#include "db/slk.hpp"
#include "service/chain.hpp"
#include "service/error.hpp"
#include "service/service.hpp"
#include "wallet/effects.hpp"
#include "wallet/rpc.hpp"

namespace zazu_service::key_spend {

namespace core = zazu_core::slk;

// One spend: the key, what the request does as the key judges it (its
// movement: movement_of the amount the request read once, the one that is
// built and signed), and the record of the use.
struct Spend {
  std::string key_id;
  core::KeyUse use;
  core::SlkUsage usage;
  // The id of the request it runs, taken in the transaction of its charge
  // (zazu_db::SlkDb::claim_and_charge); empty: taken before.
  std::string request_id;
};

// What a key counts of an amount read once into base units: the same units
// the transaction is built with, the native mint counted as SOL.
core::Movement movement_of(const BaseAmount& amount);

// A transaction built and measured, ready to be signed: what it costs the
// wallet beyond what it moves (its fee, rent paid for others) and how it is
// signed and sent (calling `before_send` in between) and awaited; the fee
// its message asks for (part of that cost), and how the chain is asked what
// it cost once it landed, by a deadline (none: the measure stands).
struct Ready {
  std::uint64_t cost_lamports = 0;
  std::function<Result<std::string>(const zazu_wallet::rpc::BeforeSend& before_send)> send;
  std::uint64_t fee_lamports = 0;
  std::function<std::optional<zazu_wallet::rpc::LandedCost>(const std::string& signature,
                                                            std::chrono::steady_clock::time_point deadline)>
      on_chain;
};
using Build = std::function<Result<Ready>()>;

// How long a spend's answer waits for the chain to say what its landed
// transaction cost. Beyond it the answer goes with what was charged, and the
// exact figure is settled by `Later` (the use stays in flight meanwhile, so
// that a run that stops first leaves it to the next start).
inline constexpr std::chrono::seconds kCostReadBound{3};
// Runs a job later, off the answer's path; none: at once, in line.
using Later = std::function<void(std::function<void()> job)>;

// How a spend that got past the key ended.
struct Ended {
  std::optional<std::string> signature;  // it landed
  std::string error;                     // else why not
  // Sent, and its fate not known; or given back because every read found it
  // nowhere, which reads can get wrong (it may still land).
  bool may_have_landed = false;
};

// The key refused it (at the charge or at its cost): nothing was signed.
using Refused = core::SlkValidationError;

// Its request id was used before (by any request, ever): nothing was
// charged or signed.
struct IdUsed {};

// Whether a failure may have left a transaction that can still land (its
// money fate unknown, service/error.hpp): only failures before anything is
// sent (a refused request, a locked wallet) and chain failures whose fate is
// known count as not.
bool may_have_landed(const Error& e);

// What a landed use cost the wallet beyond its movement, from what the chain
// says of its transaction: its fee, and whatever else left the wallet's own
// account beyond the SOL it moved (rent it paid); a failed one moved
// nothing and cost its fee. So the key's use of SOL equals what the wallet
// lost, to the lamport: rent is charged to the one use whose transaction
// paid it, not to each that was measured before another paid it.
core::Amount landed_cost(const zazu_wallet::rpc::LandedCost& chain, const std::optional<core::Movement>& movement);

// The protocol:
//   1. the use is checked and charged in one transaction, which takes the
//      request's id when the spend names one (refused, or the id used
//      before: the end);
//   2. `build` builds and measures the transaction; a failure gives the
//      charge back;
//   3. its cost is checked and charged (refused or not stored: given back);
//   4. it is signed, its signature and blockhash stored (synced), then sent
//      and awaited;
//   5. the outcome is recorded: landed → success, charged what the chain
//      says it cost (landed_cost); landed and failed on chain → its movement
//      given back and its fee charged (the chain's, else the measured one);
//      failed before it could land → given back; found nowhere by every
//      read once past its life → given back, watched and held back by the
//      key (zazu_db::SlkDb::held_back), answered as not confirmed (it may
//      still land); fate unknown (no answer to the send, or one refusing it
//      once it was handed over) → kept charged, shown as unknown. Either
//      answer says what the key keeps or holds back of it, and until when
//      (held back for kWatchedFor from the use). A landed one whose cost the chain does
//      not say within kCostReadBound is answered at once and recorded by
//      `later`, once the chain has been asked without that bound.
// The error: the charge or its cost could not be stored (nothing signed).
Result<std::variant<Ended, Refused, IdUsed>> spend(const zazu_db::SlkDb& keys, const Spend& spend, const Build& build,
                                                   const Later& later = {});

// A use left in flight by an earlier run, with the endpoint of its wallet
// (none when the wallet is gone).
using Interrupted = ServiceState::InterruptedUse;

// What settling the interrupted uses came to.
struct Settled {
  int landed = 0;    // success, kept charged
  int refunded = 0;  // never sent, or can no longer land: given back
  int unknown = 0;   // kept charged, shown as unknown
  int failed_to_store = 0;
  int settled_before = 0;  // no longer in flight when its settlement was stored: left as it was
};

// What a use whose outcome or cost is still to be settled came to, by what
// was recorded and what the chain says, from where it stands
// (zazu_db::UseStands), on the rules of settle_interrupted below. Landed with
// a cost the chain does not say: the cost charged stays, marked measured
// (settled again once the chain says it). A use that stands unknown or
// measured has none while the chain still cannot tell (looked at again
// later); one in flight always has one (unknown then).
// When it stays unknown because the wallet's endpoint no longer serves the
// network it was sent on, `elsewhere` (when given) gets what says so.
std::optional<zazu_db::SlkDb::Settlement> settlement_of(const Interrupted& use, std::string* elsewhere = nullptr);

// Settles each use: no signature recorded → given back (nothing was sent);
// a signature → what the chain says: landed → success, charged what it cost
// (landed_cost); landed with an error → its movement given back and its fee
// charged (the chain's; what was charged when the chain cannot say); never
// landed (the chain past its window, and no history holding it) → given
// back; anything else (not found while it still may land until the
// confirmation time runs out, an endpoint that cannot be asked or whose
// history does not reach back, no window kept, no wallet) → unknown, kept
// charged. A use that moved nothing and sent nothing is recorded as unknown.
// The unsent ones are settled first, at once; the signed ones then side by
// side, kSettledAtOnce at a time (each may wait on the chain).
inline constexpr std::size_t kSettledAtOnce = 16;
Settled settle_interrupted(const zazu_db::SlkDb& keys, const std::vector<Interrupted>& uses);

// The test-only stop: when the environment variable ZAZU_TEST_KEY_SPEND_KILL
// names this point of a spend ("charged": its cost is charged and nothing is
// signed; "recorded": its signature is stored and nothing is sent; "sent": it
// was sent and its outcome is not recorded), the process kills itself with
// SIGKILL there. Unset (always, outside tests) it does nothing.
inline constexpr const char* kKillVariable = "ZAZU_TEST_KEY_SPEND_KILL";

}  // namespace zazu_service::key_spend
