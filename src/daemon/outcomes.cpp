#include "daemon/outcomes.hpp"

#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "service/service.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::outcomes {

namespace {

constexpr std::string_view kTarget = "vevad::outcomes";

template <class T>
Recorded of_transfer(const T& r) {
  if (r.success) return {RequestOutcome::Success, std::nullopt, r.signature};
  if (r.outcome_unknown.value_or(false)) return {RequestOutcome::Unknown, std::string(zazu_db::kNotConfirmedReason), std::nullopt};
  return {RequestOutcome::Failed, r.error, std::nullopt};
}

}  // namespace

Recorded of_answer(const zazu_proto::McpResponse& answer) {
  namespace resp = zazu_proto::mcp_response;
  if (const auto* e = std::get_if<resp::Error>(&answer.v)) return {RequestOutcome::Failed, e->message, std::nullopt};
  if (const auto* e = std::get_if<resp::SlkValidationError>(&answer.v))
    return {RequestOutcome::Failed, e->error.message(), std::nullopt};
  if (const auto* tx = std::get_if<resp::TransactionResult>(&answer.v)) return of_transfer(*tx);
  if (const auto* tx = std::get_if<resp::TokenTransactionResult>(&answer.v)) return of_transfer(*tx);
  if (const auto* tx = std::get_if<resp::SwapResult>(&answer.v)) return of_transfer(*tx);
  // A dapp pairing or disconnect that did not happen failed.
  if (const auto* c = std::get_if<resp::WcConnectResult>(&answer.v); c && !c->success)
    return {RequestOutcome::Failed, c->message, std::nullopt};
  if (const auto* d = std::get_if<resp::WcDisconnectResult>(&answer.v); d && !d->success)
    return {RequestOutcome::Failed, d->message, std::nullopt};
  return {};
}

boost::asio::awaitable<void> record(DaemonContext& ctx, std::string request_id, Recorded r) {
  auto store = [id = request_id, r](const zazu_service::ServiceState& s) {
    return s.record_outcome(id, r.outcome, r.reason, r.signature);
  };
  if (auto done = co_await under_shared(ctx, std::move(store)); !done)
    zazu_telemetry::error(kTarget, "Failed to record the outcome of a request",
                          {{"request_id", request_id}, {"error", done.error().text}});
  announce(ctx, request_id);
}

void announce(DaemonContext& ctx, const std::string& request_id) {
  ctx.events->send(zazu_proto::DaemonEvent::request_resolved(request_id));
}

}  // namespace vevad::outcomes
