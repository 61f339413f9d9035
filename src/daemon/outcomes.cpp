/*
 * Turns the answer an agent got into one Recorded value, stores it on the request's row and tells
 * the front ends to read that row again. of_answer sorts the answer by its type; for_approval and
 * stored_reason then word the same value for the approval's reply and for the row. record stores
 * before it announces, so a front end that reads on the event finds the outcome unless storing
 * failed. Announcements and deletions meet in ctx.deleting, whose mutex guards the ids that
 * announce must keep quiet about.
 */
#include "daemon/outcomes.hpp"

#include <utility>

#include "daemon/agent_texts.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "service/service.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::outcomes {

namespace {

constexpr std::string_view kTarget = "vevad::outcomes";
namespace resp = zazu_proto::mcp_response;

Recorded success() { return {RequestOutcome::Success, std::nullopt, std::nullopt, std::nullopt}; }
Recorded failed(std::string reason) { return {RequestOutcome::Failed, std::move(reason), std::nullopt, std::nullopt}; }

template <class T>
Recorded of_transfer(const T& r) {
  if (r.success) return {RequestOutcome::Success, std::nullopt, r.signature, std::nullopt};
  // An absent flag counts as false, so an unsuccessful transfer is Unknown only when its answer
  // says so. That case keeps the signature, while a plain failure drops it: failed() sets none.
  if (r.outcome_unknown.value_or(false))
    return {RequestOutcome::Unknown, r.error.value_or(std::string(zazu_db::kNotConfirmedReason)), r.signature, std::nullopt};
  return failed(r.error.value_or(agent_texts::kApprovalFailed));
}

// One overload per answer type and no template among them: std::visit does
// not build while a type has none.
struct Classify {
  Recorded operator()(const resp::Error& e) const { return failed(e.message); }
  Recorded operator()(const resp::SlkValidationError& e) const { return failed(e.error.message()); }
  Recorded operator()(const resp::TransactionResult& r) const { return of_transfer(r); }
  Recorded operator()(const resp::TokenTransactionResult& r) const { return of_transfer(r); }
  Recorded operator()(const resp::SwapResult& r) const { return of_transfer(r); }
  Recorded operator()(const resp::WcConnectResult& r) const { return r.success ? success() : failed(r.message); }
  Recorded operator()(const resp::WcDisconnectResult& r) const { return r.success ? success() : failed(r.message); }
  Recorded operator()(const resp::SlkCreated& r) const { return r.approved ? success() : failed(r.message); }
  Recorded operator()(const resp::SlkRevoked& r) const { return r.revoked ? success() : failed(r.message); }
  // Reads: the agent got what it asked for (a key that is not found is an
  // answer too).
  Recorded operator()(const resp::AuthResult&) const { return success(); }
  Recorded operator()(const resp::WalletAddress&) const { return success(); }
  Recorded operator()(const resp::WalletList&) const { return success(); }
  Recorded operator()(const resp::SlkInfo&) const { return success(); }
  Recorded operator()(const resp::TokenList&) const { return success(); }
  Recorded operator()(const resp::WalletDetails&) const { return success(); }
  Recorded operator()(const resp::WalletBalance&) const { return success(); }
  Recorded operator()(const resp::WalletTransactions&) const { return success(); }
  Recorded operator()(const resp::AddressBookEntries&) const { return success(); }
  Recorded operator()(const resp::AddressBookEntry&) const { return success(); }
  Recorded operator()(const resp::WcSessionList&) const { return success(); }
};

}  // namespace

Recorded of_answer(const zazu_proto::McpResponse& answer) { return std::visit(Classify{}, answer.v); }

zazu_proto::ApprovalOutcome for_approval(const Recorded& r) {
  zazu_proto::ApprovalOutcome o;
  switch (r.outcome) {
    case RequestOutcome::Success: o.ok = true; break;
    // Falls through so that an unknown outcome carries both its flag and an error text.
    case RequestOutcome::Unknown: o.outcome_unknown = true; [[fallthrough]];
    case RequestOutcome::Failed:
    case RequestOutcome::Expired:
    case RequestOutcome::NotDelivered:
    case RequestOutcome::Closed:
    case RequestOutcome::NotRecorded: o.error = r.reason.value_or(agent_texts::kApprovalFailed); break;
  }
  o.signature = r.signature;
  // With a signature and the aside "x" the warning is "sent; x"; without a signature it is "x". It
  // is set whatever the outcome, so a failure can carry a warning too.
  if (r.aside) o.warning = (r.signature ? "sent; " : "") + *r.aside;
  return o;
}

std::optional<std::string> stored_reason(const Recorded& r) {
  // An outcome that is not known reads the same wherever it came from.
  std::optional<std::string> reason = r.reason;
  // Replaces the answer's own text on the row only; for_approval still gives that text to the
  // front end.
  if (r.outcome == RequestOutcome::Unknown) reason = std::string(zazu_db::kNotConfirmedReason);
  if (!r.aside) return reason;
  if (!reason) return r.aside;
  // The reason "denied" with the aside "settled" is kept as "denied; settled".
  return *reason + "; " + *r.aside;
}

boost::asio::awaitable<void> record(DaemonContext& ctx, std::string request_id, Recorded r) {
  auto store = [id = request_id, r](const zazu_service::ServiceState& s) {
    return s.record_outcome(id, r.outcome, stored_reason(r), r.signature);
  };
  if (auto done = co_await under_shared(ctx, std::move(store)); !done)
    zazu_telemetry::error(kTarget, "Failed to record the outcome of a request",
                          {{"request_id", request_id}, {"error", done.error().text}});
  // Runs after a failed store too: the request is decided, and the front ends read the row as it
  // stands.
  announce(ctx, request_id);
}

void announce(DaemonContext& ctx, const std::string& request_id) {
  {
    std::lock_guard l(ctx.deleting.m);
    if (ctx.deleting.ids.contains(request_id)) return;
  }
  ctx.events->send(zazu_proto::event::RequestResolved{request_id});
}

// Must be made before the row is changed, since only an announcement that comes after this insert
// is held back.
Deleting::Deleting(DaemonContext& c, std::string id) : ctx(c), request_id(std::move(id)) {
  std::lock_guard l(ctx.deleting.m);
  ctx.deleting.ids.insert(request_id);
}

void Deleting::done() {
  // Clears the flag on the first call, so a second done() announces nothing and the destructor
  // does not erase the id again.
  if (!std::exchange(held, false)) return;
  {
    std::lock_guard l(ctx.deleting.m);
    // Erasing through the iterator takes away one entry, not every equal one as erasing by key
    // would.
    ctx.deleting.ids.erase(ctx.deleting.ids.find(request_id));
  }
  // Comes after the erase and outside the lock: announce takes the same mutex and would return
  // early if it still found this id.
  announce(ctx, request_id);
}

Deleting::~Deleting() {
  if (!held) return;
  std::lock_guard l(ctx.deleting.m);
  ctx.deleting.ids.erase(ctx.deleting.ids.find(request_id));
}

}  // namespace vevad::outcomes
