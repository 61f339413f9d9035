#include "service/interrupted.hpp"

#include <signal.h>

#include <cstdlib>
#include <mutex>

#include "service/chain.hpp"
#include "service/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_service::interrupted {

namespace {

constexpr const char* kInterruptedTarget = "zazu_service::interrupted";

}  // namespace

std::optional<RequestSettlement> settlement_of(const ServiceState::InterruptedRequest& r, bool stopped,
                                               const Sends& sends, std::string* elsewhere) {
  using zazu_db::RequestOutcome;
  const auto& row = r.request;
  if (!row.signature || (stopped && !row.blockhash)) {
    if (!stopped) return std::nullopt;  // nothing to ask the chain about
    if (sends(row.action)) return RequestSettlement{RequestOutcome::Failed, std::string(texts::kStoppedBeforeSent), std::nullopt};
    return RequestSettlement{RequestOutcome::Unknown, std::string(texts::kInterruptedNoOutcome), std::nullopt};
  }
  // A transaction another owns is not this request's: nothing of it is
  // asked of the chain for this request, which sent nothing of its own.
  if (row.owned_elsewhere) {
    if (row.given_back) return std::nullopt;
    return RequestSettlement{RequestOutcome::Failed, std::string(texts::kAnotherOwnsIt), std::nullopt};
  }
  using K = zazu_wallet::rpc::Fate::Kind;
  const auto fate = r.target ? fate_of(*r.target, *row.signature, row.blockhash, row.window, row.genesis)
                             : zazu_wallet::rpc::Fate{K::Unknown, "the wallet is gone"};
  switch (fate.kind) {
    case K::Landed: return RequestSettlement{RequestOutcome::Success, std::nullopt, row.signature};
    case K::Failed: return RequestSettlement{RequestOutcome::Failed, texts::kInterruptedFailed + fate.text, std::nullopt};
    case K::CannotLand:
      if (row.given_back) return std::nullopt;  // failed already, and still watched
      return RequestSettlement{RequestOutcome::Failed, std::string(stopped ? texts::kExpiredUnsent : texts::kNeverLanded),
                               std::nullopt};
    case K::Unknown: break;
  }
  if (fate.elsewhere && elsewhere) *elsewhere = fate.text;
  if (!stopped) return std::nullopt;  // still not known: looked at again later
  std::string reason = texts::kInterruptedUnknown;
  if (fate.elsewhere) reason += " (" + fate.text + ")";
  return RequestSettlement{RequestOutcome::Unknown, std::move(reason), std::nullopt};
}

SettledRequests settle_requests(const zazu_db::RequestDb& requests,
                                const std::vector<ServiceState::InterruptedRequest>& interrupted, const Sends& sends) {
  std::mutex counting;
  SettledRequests done;
  const auto record = [&](const ServiceState::InterruptedRequest& r) {
    const auto settled = settlement_of(r, true, sends);
    if (!settled) return;  // a request left running always has one
    const RequestSettlement& s = *settled;
    // Only while it still has no outcome.
    const auto stored = requests.settle_outcome(r.request.id, std::nullopt, s.outcome, s.reason, s.signature);
    std::lock_guard lock(counting);
    if (!stored) {
      ++done.failed_to_store;
      zazu_telemetry::error(kInterruptedTarget, "Failed to settle an interrupted request",
                            {{"request_id", r.request.id}, {"error", stored.error().text()}});
    } else if (!*stored) {
      ++done.settled_before;
    } else if (s.outcome == zazu_db::RequestOutcome::Success) {
      ++done.landed;
    } else if (s.outcome == zazu_db::RequestOutcome::Failed) {
      ++done.failed;
    } else {
      ++done.unknown;
    }
  };
  // What recorded no transaction needs no chain: settled first, at once;
  // the others side by side (each may wait on the chain).
  std::vector<const ServiceState::InterruptedRequest*> sent;
  for (const auto& r : interrupted) {
    if (r.request.signature && r.request.blockhash) sent.push_back(&r);
    else record(r);
  }
  side_by_side(sent.size(), kRequestsSettledAtOnce, [&](std::size_t i) { record(*sent[i]); });
  return done;
}

void approval_kill_point(std::string_view point) {
  static const char* const wanted = std::getenv(kApprovalKillVariable);
  if (wanted && point == wanted) ::raise(SIGKILL);
}

}  // namespace zazu_service::interrupted
