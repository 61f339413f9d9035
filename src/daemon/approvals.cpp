#include "daemon/approvals.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/agent/dispatch.hpp"
#include "daemon/agent/prelude.hpp"
#include "daemon/agent_texts.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "service/pending.hpp"
#include "service/service.hpp"
#include "telemetry/telemetry.hpp"
#include "wallet/amounts.hpp"

namespace vevad::approvals {

namespace asio = boost::asio;
namespace t = agent_texts;
using agent::error;
using zazu_proto::McpRequest;
using zazu_proto::McpResponse;
using zazu_service::ServiceState;

asio::awaitable<McpResponse> dispatch_pending(agent::Request request, std::shared_ptr<DaemonContext> ctx,
                                              bool id_claimed) {
  const std::string rid = agent::extract_request_id(*request);
  // A human is never asked to approve sending nothing, less than nothing, or
  // what is no amount: refused before it is stored or shown.
  if (const std::string* amount = agent::requested_amount(*request))
    if (auto why = zazu_wallet::rpc::amount_refusal(*amount)) co_return error(rid, std::move(*why));
  const std::string action = agent::request_action_name(*request);
  const std::string description = agent::request_description(*request);
  auto store = [rid, action, description, id_claimed](const ServiceState& s) {
    return id_claimed ? s.record_claimed_request(rid, action, description) : s.record_request(rid, action, description);
  };
  auto stored = co_await read_state(*ctx, std::move(store));
  if (!stored) co_return error(rid, std::move(stored.error().text));
  if (!*stored) co_return error(rid, t::kDuplicatePrefix + rid + t::kDuplicateSuffix);

  auto executor = co_await asio::this_coro::executor;
  zazu_service::pending::PendingAgentRequest held{rid, action, description, *request};
  auto ticket = ctx->pending->insert(std::move(held), executor);
  if (!ticket) {
    // Held already (its row was deleted while it waited): this one is refused
    // and its row says so.
    auto deny = [rid](const ServiceState& s) { return s.refuse_request(rid); };
    (void)co_await read_state(*ctx, std::move(deny));
    co_return error(rid, t::kDuplicatePrefix + rid + t::kDuplicateSuffix);
  }
  ctx->events->send(zazu_proto::DaemonEvent::request_received(rid, action, description));

  auto outcome = co_await ctx->pending->wait(std::move(*ticket));
  if (auto* answer = std::get_if<McpResponse>(&outcome)) co_return std::move(*answer);
  if (std::holds_alternative<zazu_service::pending::Cancelled>(outcome)) co_return error(rid, t::kRequestCancelled);
  auto deny = [rid](const ServiceState& s) { return s.refuse_request(rid); };
  if (auto r = co_await read_state(*ctx, std::move(deny)); !r)
    zazu_telemetry::error(t::kLogTarget, "Failed to mark a timed-out request", {{"request_id", rid}, {"error", r.error().text}});
  co_return error(rid, t::kRequestTimedOut);
}

namespace {

// The wallet a held request signs with, when the daemon holds it locked.
std::optional<std::string> locked_wallet(const ServiceState& s, const McpRequest& request) {
  const std::string* name = agent::signing_wallet(request);
  if (!name) return std::nullopt;
  auto w = agent::lookup(s, agent::extract_request_id(request), *name);
  if (!w) return std::nullopt;  // the run answers that itself
  auto signer = s.signer(w->id);
  if (!signer && signer.error().kind == zazu_service::ErrorKind::Locked) return w->id;
  return std::nullopt;
}

template <class T>
zazu_proto::ApprovalOutcome transfer_outcome(const T& r) {
  zazu_proto::ApprovalOutcome o;
  o.ok = r.success;
  o.signature = r.signature;
  if (!r.success) o.error = r.error.value_or(std::string(t::kApprovalFailed));
  return o;
}

}  // namespace

zazu_proto::ApprovalOutcome outcome_of(const McpResponse& answer) {
  namespace r = zazu_proto::mcp_response;
  if (auto* e = std::get_if<r::Error>(&answer.v)) return {e->message, false, std::nullopt};
  if (std::holds_alternative<r::SlkValidationError>(answer.v)) return {std::string(t::kApprovalFailed), false, std::nullopt};
  if (auto* tx = std::get_if<r::TransactionResult>(&answer.v)) return transfer_outcome(*tx);
  if (auto* tx = std::get_if<r::TokenTransactionResult>(&answer.v)) return transfer_outcome(*tx);
  if (auto* tx = std::get_if<r::SwapResult>(&answer.v)) return transfer_outcome(*tx);
  return {std::nullopt, true, std::nullopt};
}

asio::awaitable<zazu_service::Result<McpResponse>> approve(std::string request_id, std::shared_ptr<DaemonContext> ctx) {
  auto held = ctx->pending->claim(request_id);
  if (!held) co_return zazu_service::not_found(t::kNotWaitingPrefix + request_id + t::kNotWaitingSuffix);
  auto check = [request = held->request](const ServiceState& s) { return locked_wallet(s, request); };
  if (auto locked = co_await read_here(*ctx, std::move(check))) {
    ctx->pending->unclaim(request_id);
    co_return zazu_service::locked(*locked);
  }
  auto mark = [request_id](const ServiceState& s) { return s.decide_request(request_id, true); };
  if (auto r = co_await read_state(*ctx, std::move(mark)); !r) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(std::move(r.error()));
  }
  agent::Request approved = std::make_shared<const McpRequest>(std::move(held->request));
  auto answer = co_await agent::dispatch_approved(std::move(approved), ctx);
  ctx->pending->answer(request_id, answer);
  co_return answer;
}

asio::awaitable<zazu_service::Result<void>> decide(std::string request_id, bool approve_it,
                                                   std::shared_ptr<DaemonContext> ctx) {
  if (approve_it) {
    auto r = co_await approve(std::move(request_id), std::move(ctx));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return zazu_service::Result<void>();
  }
  auto held = ctx->pending->claim(request_id);
  if (!held) co_return zazu_service::not_found(t::kNotWaitingPrefix + request_id + t::kNotWaitingSuffix);
  auto mark = [request_id](const ServiceState& s) { return s.decide_request(request_id, false); };
  if (auto r = co_await read_state(*ctx, std::move(mark)); !r) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(std::move(r.error()));
  }
  ctx->pending->answer(request_id, error(request_id, t::kRequestDenied));
  co_return zazu_service::Result<void>();
}

}  // namespace vevad::approvals
