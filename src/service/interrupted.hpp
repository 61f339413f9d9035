#pragma once
// The approved requests an earlier run left running (the daemon stopped
// between the approval and the request's outcome), settled at start from
// what their rows recorded and what the chain says: the same rules as a key's
// uses left in flight (service/key_spend.hpp).
#include <cstddef>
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
};

// Settles each request: a transaction signature recorded → what the chain
// says (landed → success; landed with an error, or never landed (the chain
// past its window, no history holding it) → failed; anything else, or no
// wallet to ask about → unknown). None recorded: a request that sends (a transfer, a swap,
// a dapp's sign-and-send) never sent it → failed; any other request may
// have been carried out → unknown. Those without a transaction are settled
// first, at once; the others side by side, kRequestsSettledAtOnce at a time.
inline constexpr std::size_t kRequestsSettledAtOnce = 16;
SettledRequests settle_requests(const zazu_db::RequestDb& requests,
                                const std::vector<ServiceState::InterruptedRequest>& interrupted);

// The test-only stop of an approved request: when the environment variable
// ZAZU_TEST_APPROVAL_KILL names this point ("approved": the row is marked
// approved and nothing has run; "ran": it ran and its outcome is not
// recorded), the process kills itself with SIGKILL there. Unset (always,
// outside tests) it does nothing.
inline constexpr const char* kApprovalKillVariable = "ZAZU_TEST_APPROVAL_KILL";
void approval_kill_point(std::string_view point);

}  // namespace zazu_service::interrupted
