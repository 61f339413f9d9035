#include "service/interrupted.hpp"

#include <signal.h>

#include <cstdlib>
#include <mutex>

#include "proto/request_actions.hpp"
#include "proto/wc_methods.hpp"
#include "service/chain.hpp"
#include "service/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_service::interrupted {

namespace {

constexpr const char* kInterruptedTarget = "zazu_service::interrupted";

// The requests whose run sends a transaction, which records its signature
// before it leaves.
bool sends(std::string_view action) {
  namespace a = zazu_proto::actions;
  return action == a::kWalletSend || action == a::kWalletTokenSend || action == a::kWalletSwap ||
         zazu_proto::wc_methods::sends(action);
}

struct Settlement {
  zazu_db::RequestOutcome outcome = zazu_db::RequestOutcome::Unknown;
  std::optional<std::string> reason;
  std::optional<std::string> signature;
};

Settlement settle_one(const ServiceState::InterruptedRequest& r) {
  using zazu_db::RequestOutcome;
  const auto& row = r.request;
  if (!row.signature || !row.blockhash) {
    if (sends(row.action)) return {RequestOutcome::Failed, std::string(texts::kStoppedBeforeSent), std::nullopt};
    return {RequestOutcome::Unknown, std::string(texts::kInterruptedNoOutcome), std::nullopt};
  }
  using K = zazu_wallet::rpc::Fate::Kind;
  const auto fate = r.target ? fate_of(*r.target, *row.signature, row.window)
                             : zazu_wallet::rpc::Fate{K::Unknown, "the wallet is gone"};
  switch (fate.kind) {
    case K::Landed: return {RequestOutcome::Success, std::nullopt, row.signature};
    case K::Failed: return {RequestOutcome::Failed, texts::kInterruptedFailed + fate.text, std::nullopt};
    case K::CannotLand: return {RequestOutcome::Failed, std::string(texts::kExpiredUnsent), std::nullopt};
    case K::Unknown: break;
  }
  return {RequestOutcome::Unknown, std::string(texts::kInterruptedUnknown), std::nullopt};
}

}  // namespace

SettledRequests settle_requests(const zazu_db::RequestDb& requests,
                                const std::vector<ServiceState::InterruptedRequest>& interrupted) {
  std::mutex counting;
  SettledRequests done;
  const auto record = [&](const ServiceState::InterruptedRequest& r) {
    const Settlement s = settle_one(r);
    const auto stored = requests.record_outcome(r.request.id, s.outcome, s.reason, s.signature);
    std::lock_guard lock(counting);
    if (!stored) {
      ++done.failed_to_store;
      zazu_telemetry::error(kInterruptedTarget, "Failed to settle an interrupted request",
                            {{"request_id", r.request.id}, {"error", stored.error().text()}});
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
