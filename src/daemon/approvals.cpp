#include "daemon/approvals.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "daemon/agent/dispatch.hpp"
#include "daemon/agent/prelude.hpp"
#include "daemon/agent_texts.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "daemon/outcomes.hpp"
#include "service/chain.hpp"
#include "service/interrupted.hpp"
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

namespace {

namespace req = zazu_proto::mcp_request;

// The human decides on an agent's swap with its quote in view: fetched when
// the request arrives (the wallet's endpoint and the swap settings taken
// under the lock, the quote without it) and checked against the other
// platform's. None for other requests, or when the wallet is not found (the
// run answers that); a quote that cannot be had or is refused answers the
// request at once.
struct SwapShown {
  std::string description;
  std::uint64_t min_out = 0;
};

asio::awaitable<std::expected<std::optional<SwapShown>, McpResponse>> quote_for_human(const McpRequest& request, DaemonContext& ctx,
                                                                                    const std::string& rid) {
  const auto* swap = std::get_if<req::WalletSwap>(&request.v);
  if (!swap) co_return std::nullopt;
  struct Ready {
    zazu_service::ChainTarget target;
    zazu_service::SwapSetup setup;
  };
  auto find = [rid, name = swap->wallet_name](const ServiceState& s) -> std::optional<Ready> {
    auto w = agent::lookup(s, rid, name);
    if (!w) return std::nullopt;
    return Ready{s.chain_target(std::move(*w)), zazu_service::swap_setup(s)};
  };
  auto ready = co_await under_read(ctx, std::move(find));
  if (!ready) co_return std::nullopt;
  auto ask = [ready = std::move(*ready), r = *swap]() {
    return zazu_service::quote_swap(ready.target.endpoint, ready.setup, r.input_mint, r.output_mint, r.amount, r.slippage_bps,
                                    r.platform);
  };
  auto quoted = co_await on_network(ctx, std::move(ask));
  if (!quoted) {
    zazu_proto::mcp_response::SwapResult answer;
    answer.request_id = rid;
    answer.input_mint = swap->input_mint;
    answer.output_mint = swap->output_mint;
    answer.input_amount = swap->amount;
    answer.error = quoted.error().text;
    co_return std::unexpected(McpResponse{std::move(answer)});
  }
  const auto& q = quoted->quote;
  const auto units = [&](std::uint64_t raw) { return zazu_wallet::rpc::token_raw_to_ui(raw, q.output_decimals); };
  const bool jupiter = q.platform == "jupiter";
  agent::QuoteShown shown{jupiter ? "Jupiter" : "Raydium", units(q.out_amount), units(quoted->minimum()),
                          jupiter ? "Raydium" : "Jupiter", quoted->reference ? units(quoted->reference->out_amount) : "",
                          quoted->unchecked};
  co_return SwapShown{agent::swap_description(*swap, shown), quoted->minimum()};
}

}  // namespace

asio::awaitable<McpResponse> dispatch_pending(agent::Request request, std::shared_ptr<DaemonContext> ctx,
                                              bool id_claimed) {
  const std::string rid = agent::extract_request_id(*request);
  // A human is never asked to approve sending nothing, less than nothing, or
  // what is no amount: refused before it is stored or shown.
  if (const std::string* amount = agent::requested_amount(*request))
    if (auto why = zazu_wallet::rpc::amount_refusal(*amount)) co_return error(rid, std::move(*why));
  const std::string action = agent::request_action_name(*request);
  std::string description = agent::request_description(*request);
  std::optional<std::uint64_t> min_out;
  auto quote = co_await quote_for_human(*request, *ctx, rid);
  if (!quote) co_return std::move(quote.error());
  if (*quote) {
    description = std::move((*quote)->description);
    min_out = (*quote)->min_out;
  }
  // Held before it is listed: a human who sees the row can decide it.
  auto executor = co_await asio::this_coro::executor;
  zazu_service::pending::PendingAgentRequest held{rid, action, description, *request, min_out};
  auto ticket = ctx->pending->insert(std::move(held), executor);
  auto store = [rid, action, description, id_claimed](const ServiceState& s) {
    return id_claimed ? s.record_claimed_request(rid, action, description) : s.record_request(rid, action, description);
  };
  auto stored = co_await under_shared(*ctx, std::move(store));
  if (!stored || !*stored) {
    if (ticket) ctx->pending->remove(rid);
    if (!stored) co_return error(rid, std::move(stored.error().text));
    co_return error(rid, t::kDuplicatePrefix + rid + t::kDuplicateSuffix);
  }
  if (!ticket) {
    // Held already (its row was deleted while it waited): this one is refused
    // and its row says so.
    auto deny = [rid](const ServiceState& s) { return s.refuse_request(rid); };
    (void)co_await under_shared(*ctx, std::move(deny));
    co_return error(rid, t::kDuplicatePrefix + rid + t::kDuplicateSuffix);
  }
  ctx->events->send(zazu_proto::DaemonEvent::request_received(rid, action, description));

  auto outcome = co_await ctx->pending->wait(std::move(*ticket));
  if (auto* answer = std::get_if<McpResponse>(&outcome)) co_return std::move(*answer);
  if (std::holds_alternative<zazu_service::pending::Cancelled>(outcome)) co_return error(rid, t::kRequestCancelled);
  // Nobody decided in time: denied, and kept as expired.
  outcomes::Recorded expired{zazu_db::RequestOutcome::Expired, std::nullopt, std::nullopt};
  co_await outcomes::record(*ctx, rid, std::move(expired));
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
  if (!r.success && r.outcome_unknown.value_or(false)) o.outcome_unknown = true;
  return o;
}

}  // namespace

zazu_proto::ApprovalOutcome outcome_of(const McpResponse& answer) {
  namespace r = zazu_proto::mcp_response;
  if (auto* e = std::get_if<r::Error>(&answer.v)) return {e->message, false, std::nullopt, std::nullopt};
  if (std::holds_alternative<r::SlkValidationError>(answer.v)) return {std::string(t::kApprovalFailed), false, std::nullopt, std::nullopt};
  if (auto* tx = std::get_if<r::TransactionResult>(&answer.v)) return transfer_outcome(*tx);
  if (auto* tx = std::get_if<r::TokenTransactionResult>(&answer.v)) return transfer_outcome(*tx);
  if (auto* tx = std::get_if<r::SwapResult>(&answer.v)) return transfer_outcome(*tx);
  // A dapp pairing or disconnect that did not happen failed.
  if (auto* c = std::get_if<r::WcConnectResult>(&answer.v); c && !c->success)
    return {c->message, false, std::nullopt, std::nullopt};
  if (auto* d = std::get_if<r::WcDisconnectResult>(&answer.v); d && !d->success)
    return {d->message, false, std::nullopt, std::nullopt};
  return {std::nullopt, true, std::nullopt, std::nullopt};
}

asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, std::string wallet_id) {
  auto unlock = [id = std::move(wallet_id)](ServiceState& s) { return s.unlock_if_cleartext(id); };
  if (auto r = co_await under_write(ctx, std::move(unlock)); !r)
    zazu_telemetry::warn(t::kLogTarget, "Could not unlock a wallet without a password", {{"error", r.error().text}});
}

asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, const McpRequest& request) {
  auto check = [&request](const ServiceState& s) { return locked_wallet(s, request); };
  if (auto id = co_await under_read(ctx, std::move(check))) co_await unlock_cleartext(ctx, std::move(*id));
}

namespace {

// How long a decision waits for another one that has claimed the same
// request and not yet stored itself (a check of the wallet's lock, a write
// of the row: moments), and how often it looks again.
constexpr auto kClaimWait = std::chrono::seconds(10);
constexpr auto kClaimRecheck = std::chrono::milliseconds(10);

// Claims a waiting request for a decision. While another decision holds it
// without having stored itself (it may still give it back: its wallet was
// locked), this one waits for the outcome instead of being turned away, so
// a Deny that meets an Approve asking for a password is never lost. None
// when no request with this id waits, or once another decision is stored.
asio::awaitable<std::optional<zazu_service::pending::PendingAgentRequest>> claim_when_free(DaemonContext& ctx,
                                                                                          const std::string& id) {
  const auto until = std::chrono::steady_clock::now() + kClaimWait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto held = ctx.pending->claim(id)) co_return held;
    if (!ctx.pending->deciding(id) || std::chrono::steady_clock::now() >= until) co_return std::nullopt;
    timer.expires_after(kClaimRecheck);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

zazu_service::Error not_waiting(const std::string& id) {
  return zazu_service::not_found(t::kNotWaitingPrefix + id + t::kNotWaitingSuffix).error();
}

}  // namespace

asio::awaitable<zazu_service::Result<McpResponse>> approve(std::string request_id, std::shared_ptr<DaemonContext> ctx) {
  // The wallet's lock is looked at before the request is claimed: while the
  // human types the password, the request stays open to a denial.
  auto waiting = ctx->pending->peek(request_id);
  if (!waiting && !ctx->pending->deciding(request_id)) co_return std::unexpected(not_waiting(request_id));
  if (waiting) {
    co_await unlock_cleartext(*ctx, waiting->request);
    auto check = [request = waiting->request](const ServiceState& s) { return locked_wallet(s, request); };
    if (auto locked = co_await under_read(*ctx, std::move(check))) co_return zazu_service::locked(*locked);
  }
  auto held = co_await claim_when_free(*ctx, request_id);
  if (!held) co_return std::unexpected(not_waiting(request_id));
  // Locked again since it was looked at: given back, still waiting.
  auto check = [request = held->request](const ServiceState& s) { return locked_wallet(s, request); };
  if (auto locked = co_await under_read(*ctx, std::move(check))) {
    ctx->pending->unclaim(request_id);
    co_return zazu_service::locked(*locked);
  }
  auto mark = [request_id](const ServiceState& s) { return s.decide_request(request_id, true); };
  if (auto r = co_await under_shared(*ctx, std::move(mark)); !r) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(std::move(r.error()));
  }
  ctx->pending->mark_decided(request_id);
  outcomes::announce(*ctx, request_id);
  zazu_service::interrupted::approval_kill_point("approved");
  agent::Request approved = std::make_shared<const McpRequest>(std::move(held->request));
  // An approved swap is held to the least output the human was shown.
  auto answer = co_await agent::dispatch_approved(std::move(approved), ctx, std::nullopt, held->min_out);
  zazu_service::interrupted::approval_kill_point("ran");
  outcomes::Recorded ran = outcomes::of_answer(answer);
  co_await outcomes::record(*ctx, request_id, std::move(ran));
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
  auto held = co_await claim_when_free(*ctx, request_id);
  if (!held) co_return std::unexpected(not_waiting(request_id));
  auto mark = [request_id](const ServiceState& s) { return s.decide_request(request_id, false); };
  if (auto r = co_await under_shared(*ctx, std::move(mark)); !r) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(std::move(r.error()));
  }
  ctx->pending->mark_decided(request_id);
  ctx->pending->answer(request_id, error(request_id, t::kRequestDenied));
  outcomes::announce(*ctx, request_id);
  co_return zazu_service::Result<void>();
}

}  // namespace vevad::approvals
