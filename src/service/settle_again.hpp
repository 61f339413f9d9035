#pragma once
// Outcomes that could not be known when they were recorded, settled once the
// chain can tell: key uses left unknown (sent, whether they landed not known)
// or landed with a measured cost (the chain had not said what they cost), and
// approved requests whose outcome is unknown. And sends given back as never
// landed: a give-back is never final while the chain can still show the
// transaction, so one that appears after all is charged again (its request
// reads success). Looked at while the daemon runs
// and at its start, a bounded number at a time; each is settled exactly once
// (the stores settle a use or a request only from where it stood, so a
// concurrent settlement finds it settled and leaves it).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "db/requests.hpp"
#include "db/slk.hpp"
#include "service/error.hpp"
#include "service/service.hpp"

namespace zazu_service::settle_again {

// A pass at most this often (and one at the start); an entry is looked at no
// more often than that.
inline constexpr std::chrono::seconds kEvery{60};
// How many entries of each kind (key uses, requests) a pass looks at: those
// never looked at first, then the least recently looked at.
inline constexpr std::size_t kPerPass = 32;
// How many of them are looked at side by side.
inline constexpr std::size_t kAtOnce = 8;
// How long after its use (its decision, for a request) an entry is looked
// at; beyond that it stays as it is. A key holds back what a use given back
// gave back for as long (zazu_db::kWatchedFor).
inline constexpr std::chrono::hours kFor = zazu_db::kWatchedFor;
// How long one look waits on the chain for a status (and no exchange of it
// goes on beyond that and a read's bound).
inline constexpr std::chrono::seconds kLook{5};

// What a pass looks at, each with its wallet's endpoint (none: the wallet
// is gone, looked at again until it is back or the entry is too old).
struct Found {
  std::vector<ServiceState::InterruptedUse> uses;
  std::vector<ServiceState::InterruptedRequest> requests;
  bool empty() const { return uses.empty() && requests.empty(); }
};
// Read under the service's lock: the entries due at `now`, an entry looked
// at again no sooner than `every` after its last look.
Result<Found> due(const ServiceState& s, std::chrono::milliseconds every = kEvery);

// What a pass did.
struct Passed {
  std::vector<std::string> keys;      // the keys whose uses it settled, once each
  std::vector<std::string> requests;  // the requests it settled
  int settled = 0;
  int still_unknown = 0;  // the chain cannot tell yet
  int settled_before = 0;
  int failed_to_store = 0;
};
// Looks at each entry on the chain (kAtOnce at a time, each look bounded by
// kLook) and settles what the chain tells: landed, charged the cost the
// chain reports (one given back before: its movement charged again);
// never landed (past the life of its blockhash, no history holding it),
// given back; still unknown, noted as looked at (saying on which network
// it was sent when the wallet's endpoint now serves another). `stopping`,
// when set, ends the pass before the next look.
Passed pass(const zazu_db::SlkDb& keys, const zazu_db::RequestDb& requests, Found found,
            const std::atomic<bool>* stopping = nullptr);

}  // namespace zazu_service::settle_again
