#pragma once
// The approved requests an earlier run left running (the daemon stopped
// between the approval and the request's outcome), settled at start from
// what their rows recorded and what the chain says: the same rules as a key's
// uses left in flight (service/key_spend.hpp).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/requests.hpp"
#include "service/service.hpp"

namespace zazu_service::interrupted {

// What settling the interrupted requests came to.
struct SettledRequests {
  int landed = 0;   // success, with the signature
  int failed = 0;   // never sent, or can no longer land
  int unknown = 0;  // shown as unknown
  int failed_to_store = 0;
  int settled_before = 0;  // an outcome recorded meanwhile: left as it was
};

// Whether an approved request of `action` sends a transaction once run
// (recording its signature before it leaves): told by the daemon from its
// handlers' own facts and the WalletConnect methods' table, never listed
// here.
using Sends = std::function<bool(std::string_view action)>;

// What an approved request whose transaction's fate is not known came to,
// by what its row recorded and what the chain says, on the rules of
// settle_requests below: `stopped`, left without an outcome by an earlier
// run (always settled: unknown when the chain cannot tell); else recorded
// unknown, or failed and given back (zazu_db::InterruptedRequest::given_back:
// settled again only when the chain shows it landed, or landed and failed),
// and none while the chain still cannot tell (looked at again later).
struct RequestSettlement {
  zazu_db::RequestOutcome outcome = zazu_db::RequestOutcome::Unknown;
  std::optional<std::string> reason;
  std::optional<std::string> signature;
};
// When it stays unknown because the wallet's endpoint no longer serves the
// network it was sent on, `elsewhere` (when given) gets what says so.
std::optional<RequestSettlement> settlement_of(const ServiceState::InterruptedRequest& r, bool stopped,
                                               const Sends& sends, std::string* elsewhere = nullptr);

// Settles each request: a transaction signature recorded → what the chain
// says (landed → success; landed with an error, or never landed (the chain
// past its window, no history holding it) → failed; anything else, or no
// wallet to ask about → unknown). None recorded: a request that sends (a transfer, a swap,
// a dapp's sign-and-send) never sent it → failed; any other request may
// have been carried out → unknown. Those without a transaction are settled
// first, at once; the others side by side, kRequestsSettledAtOnce at a time.
inline constexpr std::size_t kRequestsSettledAtOnce = 16;
// Each is recorded only while it still has no outcome (zazu_db::RequestDb::
// settle_outcome).
SettledRequests settle_requests(const zazu_db::RequestDb& requests,
                                const std::vector<ServiceState::InterruptedRequest>& interrupted, const Sends& sends);

// The test-only stop of an approved request: when the environment variable
// ZAZU_TEST_APPROVAL_KILL names this point ("approved": the row is marked
// approved and nothing has run; "ran": it ran and its outcome is not
// recorded; "answered": the relay took a dapp's answer, which is not yet
// kept as answered), the process kills itself with SIGKILL there. Unset
// (always, outside tests) it does nothing. A decision on a dapp's request
// has three more: "recorded" (what ran and that its dapp waits are written,
// its answer not kept yet), "kept" (all of it stored, nothing handed to the
// relay) and "marked" (the relay took an answer and it is kept as answered).
inline constexpr const char* kApprovalKillVariable = "ZAZU_TEST_APPROVAL_KILL";
void approval_kill_point(std::string_view point);

}  // namespace zazu_service::interrupted
