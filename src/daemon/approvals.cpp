#include "daemon/approvals.hpp"

#include "config/wallet.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "base/stop.hpp"
#include "base/utf8.hpp"
#include "daemon/agent/dispatch.hpp"
#include "daemon/agent/prelude.hpp"
#include "daemon/agent_texts.hpp"
#include "daemon/balances.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "daemon/handlers/prelude.hpp"
#include "daemon/networks.hpp"
#include "daemon/outcomes.hpp"
#include "daemon/texts.hpp"
#include "daemon/user_log.hpp"
#include "daemon/wc_bridge.hpp"
#include "service/chain.hpp"
#include "service/interrupted.hpp"
#include "service/pending.hpp"
#include "service/service.hpp"
#include "service/texts.hpp"
#include "service/wc_signing.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"
#include "wallet/amounts.hpp"
#include "wallet/rpc.hpp"

namespace vevad::approvals {

namespace asio = boost::asio;
namespace t = agent_texts;
using agent::error;
using zazu_proto::McpRequest;
using zazu_proto::McpResponse;
using zazu_service::ServiceState;
namespace svc = zazu_service;
namespace wcc = zazu_proto::wc_command;
using Ctx = std::shared_ptr<DaemonContext>;
using outcomes::Recorded;
using zazu_db::RequestOutcome;
namespace pending = zazu_service::pending;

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
  // The description without what else leaves the wallet, and that.
  std::string head;
  agent::CostsShown costs;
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
  // With the quote, what else leaves the wallet: the signature's fee and
  // the rent of a new account of the output token, as the chain says them.
  struct Quoted {
    svc::Result<svc::SwapQuoted> quote;
    svc::Result<std::uint64_t> signature_fee = 0;
    svc::Result<std::uint64_t> rent = 0;
  };
  auto ask = [ready = std::move(*ready), r = *swap]() {
    Quoted q{zazu_service::quote_swap(ready.target.endpoint, ready.setup, r.input_mint, r.output_mint, r.amount,
                                      r.slippage_bps, r.platform)};
    if (!q.quote) return q;
    svc::ChainTarget bounded = ready.target;
    bounded.endpoint = svc::with_read_bound(std::move(bounded.endpoint));
    q.signature_fee = svc::signature_fee(bounded);
    q.rent = svc::token_account_rent_due(bounded, r.output_mint);
    return q;
  };
  auto asked = co_await on_network(ctx, std::move(ask));
  auto& quoted = asked.quote;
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
                          quoted->unchecked, ""};
  const std::string head = agent::swap_description(*swap, shown);
  auto costs = agent::swap_costs_shown(asked.signature_fee, asked.rent, swap->output_mint);
  shown.costs = costs.text;
  co_return SwapShown{agent::swap_description(*swap, shown), quoted->minimum(), head, std::move(costs)};
}

// What else leaves the wallet with an agent's send (the network fee, a
// recipient's new token account), read when the request arrives as the send
// would build it: the text its description closes with, and the most it
// lets leave. None for other requests, and when the run refuses the send
// before anything leaves (its wallet not found, its recipient no address).
asio::awaitable<std::optional<agent::CostsShown>> send_cost_for_human(const McpRequest& request, DaemonContext& ctx,
                                                                      const std::string& rid) {
  const auto* sol = std::get_if<req::WalletSend>(&request.v);
  const auto* token = std::get_if<req::WalletTokenSend>(&request.v);
  if (!sol && !token) co_return std::nullopt;
  if (!svc::recipient_address(sol ? sol->recipient : token->recipient)) co_return std::nullopt;
  const std::string& name = sol ? sol->wallet_name : token->wallet_name;
  auto find = [rid, name](const ServiceState& s) -> std::optional<svc::ChainTarget> {
    auto w = agent::lookup(s, rid, name);
    if (!w) return std::nullopt;
    return s.chain_target(std::move(*w));
  };
  auto target = co_await under_read(ctx, std::move(find));
  if (!target) co_return std::nullopt;
  target->endpoint = svc::with_read_bound(std::move(target->endpoint));
  auto measure = [t = std::move(*target), recipient = sol ? sol->recipient : token->recipient,
                  mint = token ? std::optional<std::string>(token->mint) : std::nullopt,
                  text = sol ? sol->amount : token->amount]() -> svc::Result<svc::SendCost> {
    auto amount = mint ? svc::token_amount(t.endpoint, *mint, text) : svc::sol_amount(text);
    if (!amount) return std::unexpected(std::move(amount.error()));
    return svc::send_cost(t, recipient, *amount);
  };
  auto cost = co_await on_network(ctx, std::move(measure));
  co_return agent::send_costs_shown(cost, token != nullptr);
}

// The network the wallet a request names is on, as the human is shown it:
// its endpoint (that one alone) asked again first. None when the request
// names no wallet, or names none there is (its run answers that).
asio::awaitable<std::optional<zazu_config::WalletNetwork>> network_for_human(const McpRequest& request, Ctx ctx,
                                                                            const std::string& rid) {
  const std::string* name = agent::named_wallet(request);
  if (!name) co_return std::nullopt;
  auto find = [rid, name = *name](const ServiceState& s) -> std::optional<std::string> {
    auto w = agent::lookup(s, rid, name);
    if (!w) return std::nullopt;
    return w->id;
  };
  auto id = co_await under_read(*ctx, find);
  if (!id) co_return std::nullopt;
  co_await networks::read_again(ctx, *id);
  auto network = [id = *id](const ServiceState& s) -> std::optional<zazu_config::WalletNetwork> {
    auto target = s.chain_target(id);
    if (!target) return std::nullopt;
    return s.wallet_network(target->wallet);
  };
  co_return co_await under_read(*ctx, std::move(network));
}

}  // namespace

asio::awaitable<McpResponse> dispatch_pending(agent::Request request, std::shared_ptr<DaemonContext> ctx,
                                              bool id_claimed, agent_listener::Waiting waiting) {
  const std::string rid = agent::extract_request_id(*request);
  // A human is never asked to approve sending nothing, less than nothing, or
  // what is no amount: refused before it is stored or shown.
  if (const std::string* amount = agent::requested_amount(*request))
    if (auto why = zazu_wallet::rpc::amount_refusal(*amount)) co_return error(rid, std::move(*why));
  // A key is only ever made by the human in a front end: approving a request
  // for one could not grant it, so none is offered; it is answered at once.
  if (std::holds_alternative<req::RequestSlk>(request->v)) co_return error(rid, t::kSlkNeedsApproval);
  // Nor to add a contact named by an address (typed, it is that address).
  if (const auto* add = std::get_if<req::AddressBookAdd>(&request->v))
    if (auto why = zazu_service::contact_name_refusal(add->name)) co_return error(rid, std::move(*why));
  const std::string action = agent::request_action_name(*request);
  std::string description = agent::request_description(*request);
  std::string head = description;
  std::optional<std::uint64_t> min_out, most_costs;
  // Its wallet's network first: what follows is read from that endpoint.
  auto network = co_await network_for_human(*request, ctx, rid);
  auto quote = co_await quote_for_human(*request, *ctx, rid);
  if (!quote) co_return std::move(quote.error());
  if (*quote) {
    description = std::move((*quote)->description);
    min_out = (*quote)->min_out;
    head = std::move((*quote)->head);
    most_costs = (*quote)->costs.most;
  }
  if (auto costs = co_await send_cost_for_human(*request, *ctx, rid)) {
    description = zazu_base::outside_text(description + costs->text, zazu_base::kMaxDescriptionChars);
    most_costs = costs->most;
  }
  // The network it runs on, named where its wallet is: an approval holds it
  // (and a request asked again names it after the same head).
  if (network) {
    const std::string& wallet = *agent::named_wallet(*request);
    const std::string named = zazu_config::wallet::network_text(*network);
    description = agent::with_network(description, wallet, named);
    head = agent::with_network(head, wallet, named);
  }
  // Held before it is listed: a human who sees the row can decide it.
  auto executor = co_await asio::this_coro::executor;
  zazu_service::pending::PendingAgentRequest held{rid,       action, description,       *request,
                                                  min_out,   std::move(head), most_costs, network};
  auto ticket = ctx->pending->insert(std::move(held), executor);
  auto store = [rid, action, description, id_claimed, facts = agent::request_facts(*request)](const ServiceState& s) {
    return id_claimed ? s.record_claimed_request(rid, action, description, facts)
                      : s.record_request(rid, action, description, facts);
  };
  auto stored = co_await under_shared(*ctx, std::move(store));
  auto first_run = [rid](const ServiceState& s) { return agent::duplicate_id_text(s, rid); };
  if (!stored || !*stored) {
    if (ticket) ctx->pending->remove(rid);
    if (!stored) co_return error(rid, std::move(stored.error().text));
    std::string text = co_await under_read(*ctx, std::move(first_run));
    co_return error(rid, std::move(text));
  }
  if (!ticket) {
    // Held already (its row was deleted while it waited): this one is refused
    // and its row says so.
    auto deny = [rid](const ServiceState& s) { return s.refuse_request(rid); };
    (void)co_await under_shared(*ctx, std::move(deny));
    std::string text = co_await under_read(*ctx, std::move(first_run));
    co_return error(rid, std::move(text));
  }
  // Held after the stop began (its denial of the waiting requests may have
  // passed it by): nobody will decide it, and it says so at once.
  if (ctx->stop && ctx->stop->begun()) {
    if (auto held = ctx->pending->claim(rid)) {
      ctx->pending->mark_decided(rid);
      co_await refuse_row(*ctx, rid, RequestOutcome::Closed, texts::kStoppedBeforeDecision);
      ctx->pending->answer(rid, error(rid, texts::kDeniedDaemonStopping));
    }
  }
  ctx->events->send(zazu_proto::event::RequestReceived{rid, action, description});
  user_log::write(ctx, user_log::request_pending(rid, description));

  if (waiting) waiting();
  auto outcome = co_await ctx->pending->wait(std::move(*ticket));
  if (auto* answer = std::get_if<McpResponse>(&outcome)) co_return std::move(*answer);
  if (std::holds_alternative<zazu_service::pending::Cancelled>(outcome)) co_return error(rid, t::kRequestCancelled);
  // Nobody decided in time: denied, and kept as expired.
  outcomes::Recorded expired{zazu_db::RequestOutcome::Expired, std::nullopt, std::nullopt};
  co_await outcomes::record(*ctx, rid, std::move(expired));
  co_return error(rid, t::kRequestTimedOut);
}

asio::awaitable<void> abandon(std::string request_id, std::shared_ptr<DaemonContext> ctx) {
  // Only an agent's request, and only while nobody decides it.
  auto waiting = ctx->pending->peek(request_id);
  if (!waiting || !std::holds_alternative<pending::PendingAgentRequest>(waiting->what)) co_return;
  if (!ctx->pending->take(request_id)) co_return;
  auto deny = [id = request_id](const ServiceState& s) { return s.decide_request(id, false); };
  if (auto r = co_await under_shared(*ctx, std::move(deny)); !r)
    zazu_telemetry::error(t::kLogTarget, "Failed to deny a request whose agent hung up",
                          {{"request_id", request_id}, {"error", r.error().text}});
  outcomes::Recorded gone{zazu_db::RequestOutcome::NotDelivered, std::string(t::kAgentGone), std::nullopt};
  co_await outcomes::record(*ctx, std::move(request_id), std::move(gone));
}

namespace {

// The wallet a held request signs with, when the daemon holds it locked.
std::optional<std::string> locked_wallet(const ServiceState& s, const McpRequest& request) {
  const std::string* name = agent::signing_wallet(request);
  if (!name) return std::nullopt;
  auto w = agent::lookup(s, agent::extract_request_id(request), *name);
  if (!w) return std::nullopt;  // the run answers that itself
  auto signer = s.signer(w->id);
  if (!signer && signer.error().kind == svc::ErrorKind::Locked) return w->id;
  return std::nullopt;
}

// The id of the wallet a held request names, when there is one.
std::optional<std::string> wallet_named(const ServiceState& s, const McpRequest& request) {
  const std::string* name = agent::named_wallet(request);
  if (!name) return std::nullopt;
  auto w = agent::lookup(s, agent::extract_request_id(request), *name);
  if (!w) return std::nullopt;
  return w->id;
}

// Why an approved request cannot run on the network its wallet is on now,
// having been shown on another: none when it can. Both networks known and
// the same chain, it runs; a read (it moves nothing) also runs while either
// is not known, and its answer says what could not be reached.
std::optional<std::string> moved_since_shown(const ServiceState& s, const pending::PendingAgentRequest& held) {
  const std::string* name = agent::named_wallet(held.request);
  if (!name) return std::nullopt;
  auto w = agent::lookup(s, held.id, *name);
  if (!w) return std::nullopt;  // the run answers that itself
  if (!held.network) return std::string(t::kShownWithoutWallet) + t::kNothingDone;
  const auto now = s.wallet_network(*w);
  const auto& shown = *held.network;
  if (networks::same_chain(shown, now)) return std::nullopt;
  const bool sends = agent::signing_wallet(held.request) != nullptr;
  if (now.chain_id.empty()) return sends ? std::optional(t::kShownNotKnownNow + now.chain_unknown + ")" + t::kNothingDone)
                                         : std::nullopt;
  if (shown.chain_id.empty()) return sends ? std::optional(std::string(t::kShownNotKnown) + t::kNothingDone) : std::nullopt;
  return t::kShownOn + zazu_config::wallet::network_text(shown) + t::kShownButNow +
         zazu_config::wallet::network_text(now) + t::kNothingDone;
}

}  // namespace

asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, std::string wallet_id) {
  auto unlock = [id = std::move(wallet_id)](ServiceState& s) { return s.unlock_if_cleartext(id); };
  if (auto r = co_await under_write(ctx, std::move(unlock)); !r)
    zazu_telemetry::warn(t::kLogTarget, "Could not unlock a wallet without a password", {{"error", r.error().text}});
}

asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, const McpRequest& request) {
  auto check = [&request](const ServiceState& s) { return locked_wallet(s, request); };
  if (auto id = co_await under_read(ctx, std::move(check))) co_await unlock_cleartext(ctx, std::move(*id));
}

Holder holder_of(const DaemonContext& ctx, const std::string& id) {
  auto held = ctx.pending->find(id);
  if (!held) return Holder::None;
  struct Who {
    Holder operator()(const pending::PendingAgentRequest&) const { return Holder::Agent; }
    Holder operator()(const pending::DappProposal&) const { return Holder::DappProposal; }
    Holder operator()(const pending::DappRequest&) const { return Holder::DappRequest; }
  };
  return std::visit(Who{}, held->what);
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
asio::awaitable<std::optional<pending::Held>> claim_when_free(DaemonContext& ctx, const std::string& id) {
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

// The same for a request of one kind: one of another kind is given back at
// once, and none is claimed.
template <class Kind>
asio::awaitable<std::optional<Kind>> claim_kind(DaemonContext& ctx, const std::string& id) {
  auto held = co_await claim_when_free(ctx, id);
  if (!held) co_return std::nullopt;
  if (auto* kind = std::get_if<Kind>(&held->what)) co_return std::move(*kind);
  ctx.pending->unclaim(id);
  co_return std::nullopt;
}

// What became of a request no longer waiting, as its row keeps it: the
// refusal of a decision that came too late (another one won, the daemon
// stopped, nobody decided in time) says so.
std::string what_became_of(const std::optional<zazu_db::StoredRequest>& row) {
  using zazu_wallet::RequestStatus;
  if (!row) return t::kBecameUnknownId;
  const std::string reason = row->outcome_reason.value_or("");
  const auto why = [&](const char* text) { return std::string(text) + (reason.empty() ? "" : ": " + reason); };
  const bool approved = row->status == RequestStatus::Approved;
  if (row->outcome) {
    switch (*row->outcome) {
      case RequestOutcome::Success: return approved ? t::kBecameApprovedDone : t::kBecameDenied;
      case RequestOutcome::Failed: return why(approved ? t::kBecameApprovedFailed : t::kBecameDenied);
      case RequestOutcome::Unknown:
        return t::kBecameApprovedUnknown + (reason.empty() ? std::string(zazu_db::kNotConfirmedReason) : reason);
      case RequestOutcome::Expired: return t::kBecameExpired;
      case RequestOutcome::NotDelivered: return why(t::kBecameNotDelivered);
      case RequestOutcome::Closed:
        return t::kBecameClosed + (reason.empty() ? std::string(texts::kStoppedBeforeDecision) : reason);
      case RequestOutcome::NotRecorded: return t::kBecameApprovedUnknown + std::string(zazu_db::kNotRecordedText);
    }
  }
  switch (row->status) {
    case RequestStatus::Approved: return t::kBecameApprovedRunning;
    case RequestStatus::Denied: return t::kBecameDenied;
    case RequestStatus::Pending: break;
  }
  return {};
}

// The request's row as it reads now.
asio::awaitable<std::expected<std::optional<zazu_db::StoredRequest>, zazu_db::DbError>> read_row(DaemonContext& ctx,
                                                                                               const std::string& id) {
  auto find = [id](const ServiceState& s) { return s.request_store().find_request(id); };
  co_return co_await under_read(ctx, std::move(find));
}

// The refusal of a decision on a request that no longer waits, naming what
// became of it (`became`, after the request's id).
svc::Error not_waiting_as(const std::string& id, const std::string& became) {
  return svc::not_found(t::kNotWaitingPrefix + id + t::kNotWaitingSuffix + became).error();
}

// The refusal of a decision on a request that does not wait (here), with
// what became of it.
asio::awaitable<svc::Error> not_waiting(DaemonContext& ctx, const std::string& id) {
  auto row = co_await read_row(ctx, id);
  if (!row) co_return not_waiting_as(id, "");
  co_return not_waiting_as(id, what_became_of(*row));
}

// Why no dapp request waits under the id, said without its row: its relay
// connection was lost, or none waits. For a request taken out by the end
// of its session or service, whose row is written after it was taken.
svc::Error no_dapp_request(const DaemonContext& ctx, const std::string& id) {
  if (ctx.wc && ctx.wc->was_lost(id)) return svc::not_found(texts::kDappRelayLost + id).error();
  return svc::not_found(texts::kDappNotWaiting + id).error();
}

// Why a decision finds no dapp request waiting under the id: its relay
// connection was lost; else what became of it, as its row keeps it (a
// decision and the daemon's stop write it there before they let the
// request go), in the words of any request that no longer waits; else (no
// row, or one that reads as waiting) that none waits.
asio::awaitable<svc::Error> dapp_not_waiting(DaemonContext& ctx, const std::string& id) {
  if (ctx.wc && ctx.wc->was_lost(id)) co_return no_dapp_request(ctx, id);
  auto row = co_await read_row(ctx, id);
  if (row && *row)
    if (std::string became = what_became_of(*row); !became.empty()) co_return not_waiting_as(id, became);
  co_return no_dapp_request(ctx, id);
}

asio::awaitable<svc::Result<void>> mark_row(DaemonContext& ctx, std::string id, bool approve) {
  auto decide = [id = std::move(id), approve](const ServiceState& s) { return s.decide_request(id, approve); };
  co_return co_await under_shared(ctx, std::move(decide));
}

}  // namespace

asio::awaitable<void> refuse_row(DaemonContext& ctx, std::string id, RequestOutcome outcome, std::string reason) {
  auto refuse = [id, outcome, reason](const ServiceState& s) -> svc::Result<void> {
    if (auto r = s.refuse_request(id); !r) return r;
    return s.record_outcome(id, outcome, reason);
  };
  if (auto r = co_await under_shared(ctx, std::move(refuse)); !r)
    zazu_telemetry::warn(t::kLogTarget, "Failed to mark a request denied", {{"request_id", id}, {"error", r.error().text}});
  outcomes::announce(ctx, id);
}

namespace {

// ---- an agent's request

// An approved send or swap whose transaction would take more from the
// wallet than the human was shown, or was approved when nothing could be
// shown: nothing was sent. The request waits for the human again, its
// description naming what would leave now (`now`); the approval is answered
// with the refusal that says so. When it cannot be put back, it ends here,
// failed with that text (the answer for its agent).
asio::awaitable<svc::Result<McpResponse>> ask_again(Ctx ctx, pending::PendingAgentRequest held,
                                                    agent::CostsShown now) {
  const std::string id = held.id;
  const bool unread = !held.most_costs;
  held.description = zazu_base::outside_text(held.description_head + now.text, zazu_base::kMaxDescriptionChars);
  held.most_costs = now.most;
  // Its next revision, as its row counts it: an approval of an earlier one
  // runs nothing.
  ++held.revision;
  auto store = [id, description = held.description](const ServiceState& s) { return s.ask_request_again(id, description); };
  auto stored = co_await under_shared(*ctx, std::move(store));
  if (!stored || !*stored) {
    zazu_telemetry::error(t::kLogTarget, "Failed to ask again for a request whose costs grew",
                          {{"request_id", id}, {"error", stored ? "no such approved request" : stored.error().text}});
    co_return error(id, t::kCostsGrew);
  }
  const std::string description = held.description, action = held.action;
  if (!ctx->pending->ask_again(std::move(held))) {
    // Not held any more (it cannot be, while claimed): the approval stands,
    // and the request ends failed.
    (void)co_await mark_row(*ctx, id, true);
    co_return error(id, t::kCostsGrew);
  }
  ctx->events->send(zazu_proto::event::RequestReceived{id, action, description});
  user_log::write(ctx, user_log::request_pending(id, description));
  co_return svc::chain((unread ? t::kAskedAgainUnread : t::kAskedAgain) + description);
}

// The refusal of an approval given on another revision of the request than
// the one it reads now (`now`, its text, closed as a sentence).
svc::Error changed_since_shown(const std::string& now) {
  std::string text = t::kChangedSinceShown + now;
  if (!text.ends_with('.')) text += '.';
  return svc::invalid_input(text + t::kReadItAgain).error();
}

asio::awaitable<svc::Result<McpResponse>> approve_agent(std::string request_id, Ctx ctx, std::uint64_t shown) {
  // The wallet's lock is looked at before the request is claimed: while the
  // human types the password, the request stays open to a denial.
  auto waiting = ctx->pending->peek(request_id);
  if (!waiting && !ctx->pending->deciding(request_id)) co_return std::unexpected(co_await not_waiting(*ctx, request_id));
  if (waiting) {
    const auto* agent_request = std::get_if<pending::PendingAgentRequest>(&waiting->what);
    if (!agent_request) co_return std::unexpected(co_await not_waiting(*ctx, request_id));
    // No password is asked for a text the request no longer reads.
    if (agent_request->revision != shown) co_return std::unexpected(changed_since_shown(agent_request->description));
    co_await unlock_cleartext(*ctx, agent_request->request);
    auto check = [request = agent_request->request](const ServiceState& s) { return locked_wallet(s, request); };
    if (auto locked = co_await under_read(*ctx, std::move(check))) co_return svc::locked(*locked);
    // Its wallet's endpoint (that one alone) is asked again, while a denial
    // still finds the request.
    auto find = [request = agent_request->request](const ServiceState& s) { return wallet_named(s, request); };
    if (auto id = co_await under_read(*ctx, std::move(find))) co_await networks::read_again(ctx, *id);
  }
  auto held = co_await claim_kind<pending::PendingAgentRequest>(*ctx, request_id);
  if (!held) co_return std::unexpected(co_await not_waiting(*ctx, request_id));
  // Asked again since the human was shown it: given back, still waiting.
  if (held->revision != shown) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(changed_since_shown(held->description));
  }
  // Locked again since it was looked at: given back, still waiting.
  auto check = [request = held->request](const ServiceState& s) { return locked_wallet(s, request); };
  if (auto locked = co_await under_read(*ctx, std::move(check))) {
    ctx->pending->unclaim(request_id);
    co_return svc::locked(*locked);
  }
  if (auto r = co_await mark_row(*ctx, request_id, true); !r) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(std::move(r.error()));
  }
  ctx->pending->mark_decided(request_id);
  outcomes::announce(*ctx, request_id);
  zazu_service::interrupted::approval_kill_point("approved");
  // It runs on the network it was shown on, or not at all.
  auto judge = [&held](const ServiceState& s) { return moved_since_shown(s, *held); };
  const auto moved = co_await under_read(*ctx, std::move(judge));
  McpResponse answer = error(request_id, moved.value_or(""));
  if (!moved) {
    agent::Request approved = std::make_shared<const McpRequest>(held->request);
    // An approved send or swap is held to what the human was shown: a swap's
    // least output, and what leaves the wallet besides the amount.
    agent::Approval approval{held->min_out, held->most_costs};
    answer = co_await agent::dispatch_approved(std::move(approved), ctx, std::nullopt, approval);
    if (*approval.asks_again) {
      auto again = co_await ask_again(ctx, std::move(*held), std::move(**approval.asks_again));
      if (!again) co_return std::unexpected(std::move(again.error()));
      answer = std::move(*again);
    }
  }
  zazu_service::interrupted::approval_kill_point("ran");
  co_await outcomes::record(*ctx, request_id, outcomes::of_answer(answer));
  ctx->pending->answer(request_id, answer);
  co_return answer;
}

asio::awaitable<svc::Result<void>> deny_agent(std::string request_id, Ctx ctx) {
  auto held = co_await claim_kind<pending::PendingAgentRequest>(*ctx, request_id);
  if (!held) co_return std::unexpected(co_await not_waiting(*ctx, request_id));
  if (auto r = co_await mark_row(*ctx, request_id, false); !r) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(std::move(r.error()));
  }
  ctx->pending->mark_decided(request_id);
  ctx->pending->answer(request_id, error(request_id, t::kRequestDenied));
  outcomes::announce(*ctx, request_id);
  co_return svc::Result<void>();
}

// ---- a dapp's request

// Sends the decision to the dapp; the error's text when it could not go.
asio::awaitable<std::optional<std::string>> tell_dapp(DaemonContext& ctx, zazu_proto::WcCommand command) {
  auto r = co_await ctx.wc->send(std::move(command));
  if (r) co_return std::nullopt;
  co_return std::move(r.error());
}

// A claimed dapp request whose answer cannot reach its dapp now, checked
// before anything is signed: none when the relay connection serves. With
// the service ended the request is denied for good (the lost text); while
// its connection is being made again it is given back and keeps waiting.
asio::awaitable<std::optional<svc::Error>> cannot_answer(DaemonContext& ctx, const std::string& id) {
  if (!ctx.wc->running()) {
    ctx.wc->note_lost(id);
    (void)ctx.pending->remove(id);
    co_await refuse_row(ctx, id, RequestOutcome::NotDelivered, texts::kDappRelayGone);
    co_return no_dapp_request(ctx, id);
  }
  if (!ctx.wc->connected()) {
    ctx.pending->unclaim(id);
    co_return svc::chain(texts::kDappRelayDown).error();
  }
  co_return std::nullopt;
}

// Stores the approval of a claimed dapp request and marks it decided; an
// error (the request given back, or gone) otherwise. The caller takes it
// out of the table once its dapp is answered.
asio::awaitable<std::optional<svc::Error>> store_approval(DaemonContext& ctx, const std::string& id) {
  if (auto r = co_await mark_row(ctx, id, true); !r) {
    ctx.pending->unclaim(id);
    co_return std::move(r.error());
  }
  if (!ctx.pending->mark_decided(id)) {
    // Its session ended in the meantime, which denied it: so it stays (and
    // its row says why once what took it has written it).
    (void)co_await mark_row(ctx, id, false);
    co_return no_dapp_request(ctx, id);
  }
  outcomes::announce(ctx, id);
  co_return std::nullopt;
}

asio::awaitable<svc::Result<zazu_proto::ApprovalOutcome>> approve_proposal(std::string id, Ctx ctx,
                                                                           std::string wallet_ref) {
  // The wallet, and the network it is on now: its endpoint (that one alone)
  // is asked again first.
  struct Chosen {
    zazu_wallet::Wallet w;
    zazu_config::WalletNetwork network;
    std::string chain_id;
  };
  auto find = [ref = std::move(wallet_ref)](const ServiceState& s) -> svc::Result<Chosen> {
    auto w = handlers::resolve_wallet(s, ref);
    if (!w) return std::unexpected(std::move(w.error()));
    auto network = s.wallet_network(*w);
    return Chosen{std::move(*w), network, network.chain_id};
  };
  auto wallet = co_await under_shared(*ctx, find);
  if (!wallet) co_return std::unexpected(std::move(wallet.error()));
  co_await networks::read_again(ctx, wallet->w.id);
  wallet = co_await under_shared(*ctx, std::move(find));
  if (!wallet) co_return std::unexpected(std::move(wallet.error()));
  // A wallet whose endpoint's network is not known is offered to no dapp.
  if (wallet->chain_id.empty()) co_return svc::invalid_input(texts::kNotOffered + wallet->network.chain_unknown);
  auto proposal = co_await claim_kind<pending::DappProposal>(*ctx, id);
  if (!proposal) co_return std::unexpected(co_await dapp_not_waiting(*ctx, id));
  // It grants the network it showed for that wallet, or nothing: the
  // proposal keeps waiting for another choice or a denial.
  const auto shown = proposal->offered.find(wallet->w.id);
  if (shown == proposal->offered.end()) {
    ctx->pending->unclaim(id);
    co_return svc::invalid_input(texts::kNotAmongOffered);
  }
  if (!networks::same_chain(shown->second, wallet->network)) {
    ctx->pending->unclaim(id);
    co_return svc::invalid_input(texts::kOfferedOn + wc_bridge::dapp_network_text(shown->second) + texts::kOfferedButNow +
                                 wc_bridge::dapp_network_text(wallet->network) + texts::kOfferedChooseAgain);
  }
  if (auto no = co_await cannot_answer(*ctx, id)) co_return std::unexpected(std::move(*no));
  if (auto no = co_await store_approval(*ctx, id)) co_return std::unexpected(std::move(*no));
  zazu_proto::WcCommand command = wcc::ApproveProposal{wallet->w.id, wallet->w.public_address, wallet->chain_id,
                                                       proposal->proposal_id};
  auto lost = co_await tell_dapp(*ctx, std::move(command));
  (void)ctx->pending->remove(id);
  if (lost) {
    // Named: g++ 12 destroys an aggregate made inside an awaited call's
    // arguments twice.
    const Recorded not_delivered{RequestOutcome::NotDelivered, *lost, std::nullopt, std::nullopt};
    co_await outcomes::record(*ctx, id, not_delivered);
    co_return svc::internal(std::move(*lost));
  }
  // The relay took the settlement: that the dapp received it, the wallet
  // cannot tell.
  Recorded done{RequestOutcome::Success, std::nullopt, std::nullopt, std::string(texts::kHandedToRelay)};
  co_await outcomes::record(*ctx, id, done);
  co_return outcomes::for_approval(done);
}

// What a signing came to: its outcome, and the dapp's answer.
struct Signing {
  Recorded outcome;
  zazu_proto::WcCommand answer;
};

Signing settle_signing(const pending::DappRequest& request,
                       std::expected<zazu_service::wc_signing::Signed, zazu_service::wc_signing::SignFailure> result) {
  if (result) {
    // A message or a transaction only signed sent nothing: no signature of
    // a transaction to keep or link.
    Recorded done{RequestOutcome::Success, std::nullopt, result->sent, std::nullopt};
    return {std::move(done), wcc::ApproveRequest{request.topic, request.rpc_id, std::move(result->result)}};
  }
  auto& f = result.error();
  if (f.may_still_land && f.signature) {
    // Sent, and whether it landed is not known: not a failure. The dapp gets
    // the signature, as it would once it landed.
    Recorded unknown{RequestOutcome::Unknown, std::string(zazu_db::kNotConfirmedReason), f.signature, std::nullopt};
    return {std::move(unknown), wcc::ApproveRequest{request.topic, request.rpc_id, nlohmann::json{{"signature", *f.signature}}}};
  }
  Recorded failed{RequestOutcome::Failed, f.text, std::nullopt, std::nullopt};
  return {std::move(failed), wcc::FailRequest{request.topic, request.rpc_id, zazu_wc::types::kUserRejectedCode,
                                              texts::kSigningFailed + f.text}};
}

// An approved signing's answer for the front end: what ran, and beside it
// what the wallet knows of its dapp's answer: that the relay has not taken
// it yet (why, and when the dapp is told), or cannot; that the relay took
// it, for a signing that sent nothing (whether the dapp received it, the
// wallet cannot tell).
zazu_proto::ApprovalOutcome approval_of(const Recorded& ran, const wc_bridge::DappTold& told) {
  auto out = outcomes::for_approval(ran);
  if (told.note) out.warning = (ran.signature ? "sent; " : "") + *told.note;
  else if (ran.outcome == RequestOutcome::Success && !ran.signature) out.warning = texts::kHandedToRelay;
  return out;
}

// The session's wallet ready to sign, and its network as it is now (read
// together, under one lock).
struct SigningWallet {
  ServiceState::Signer signer;
  zazu_config::WalletNetwork network;
};

// Signs with the session's wallet once the human approved: a locked wallet
// asks for its password (as a send does), and the request keeps waiting.
asio::awaitable<svc::Result<zazu_proto::ApprovalOutcome>> approve_signing(std::string id, Ctx ctx,
                                                                          std::optional<std::string> password) {
  namespace sig = zazu_service::wc_signing;
  auto signer_of = [](std::string wallet_id) {
    return [wid = std::move(wallet_id)](const ServiceState& s) -> svc::Result<SigningWallet> {
      auto signer = s.signer(wid);
      if (!signer) return std::unexpected(std::move(signer.error()));
      auto network = s.wallet_network(signer->wallet);
      return SigningWallet{std::move(*signer), std::move(network)};
    };
  };
  // Its wallet's endpoint (that one alone) is asked again before anything
  // is judged: it runs on the network it was shown on, or not at all (and
  // its session ends once the dapp is told why).
  if (auto found = ctx->pending->find(id))
    if (const auto* request = std::get_if<pending::DappRequest>(&found->what))
      (void)co_await networks::learn(ctx, networks::Which::All, request->wallet_id);
  // The wallet is made ready before the request is claimed: while its
  // password is asked (or checked), a denial still finds the request.
  if (auto waiting = ctx->pending->peek(id)) {
    const auto* request = std::get_if<pending::DappRequest>(&waiting->what);
    if (!request) co_return std::unexpected(co_await dapp_not_waiting(*ctx, id));
    co_await unlock_cleartext(*ctx, request->wallet_id);
    auto signer = co_await under_shared(*ctx, signer_of(request->wallet_id));
    if (!signer && signer.error().kind == svc::ErrorKind::Locked && password) {
      auto unlock = [wid = request->wallet_id, pw = *password](ServiceState& s) { return s.unlock_wallet(wid, pw); };
      if (auto u = co_await under_write(*ctx, std::move(unlock)); !u) co_return std::unexpected(std::move(u.error()));
      signer = co_await under_shared(*ctx, signer_of(request->wallet_id));
    }
    if (!signer) co_return std::unexpected(std::move(signer.error()));
  } else if (!ctx->pending->deciding(id)) {
    co_return std::unexpected(co_await dapp_not_waiting(*ctx, id));
  }
  auto claimed = co_await claim_kind<pending::DappRequest>(*ctx, id);
  if (!claimed) co_return std::unexpected(co_await dapp_not_waiting(*ctx, id));
  const pending::DappRequest request = std::move(*claimed);
  // Locked again since it was looked at: given back, still waiting.
  auto signer = co_await under_shared(*ctx, signer_of(request.wallet_id));
  if (!signer) {
    ctx->pending->unclaim(id);
    co_return std::unexpected(std::move(signer.error()));
  }
  // Nothing is signed or sent for a dapp that cannot be answered.
  if (auto no = co_await cannot_answer(*ctx, id)) co_return std::unexpected(std::move(*no));
  if (auto no = co_await store_approval(*ctx, id)) co_return std::unexpected(std::move(*no));
  // It runs on the network the human was shown, or not at all: the
  // wallet's network now, read with the key and endpoint it signs with.
  auto moved = wc_bridge::network_refusal(request.chain_id, signer->network, &request.network);
  // A transaction it sends is recorded on the request's row before it
  // leaves, as an agent's approved transfer is: a daemon that stops
  // meanwhile leaves what the next start asks the chain about.
  auto requests = [](const ServiceState& s) { return s.request_store(); };
  auto store = co_await under_read(*ctx, std::move(requests));
  using Result = std::expected<sig::Signed, sig::SignFailure>;
  auto work = [&request, sg = std::move(signer->signer), store = std::move(store), id, moved]() -> Result {
    auto refused = [](std::string text) { return std::unexpected(sig::SignFailure{std::move(text), false, std::nullopt}); };
    if (moved) return refused(*moved);
    if (sg.keypair.pubkey() != request.wallet) return refused("the session's wallet has another key");
    auto rpc = zazu_service::rpc_of(sg.endpoint);
    // Recorded as the request's own transaction; one another request, key
    // use or send owns is not sent (a dapp's cannot be built again).
    zazu_wallet::rpc::BeforeSend record =
        [&](const zazu_wallet::rpc::Sending& s) -> std::expected<void, zazu_wallet::rpc::NotKept> {
      auto r = store.record_signed(id, s.signature, s.blockhash, request.wallet_id, s.window, s.genesis, s.endpoint);
      if (!r)
        return std::unexpected(
            zazu_wallet::rpc::NotKept{std::string(zazu_service::texts::kFailedToRecordSigned) + r.error().text()});
      if (*r == zazu_db::SignatureRecord::OwnedElsewhere)
        return std::unexpected(zazu_wallet::rpc::NotKept{std::string(zazu_wallet::rpc::kAlreadySent), true});
      return {};
    };
    auto signed_it = sig::sign(request.prepared, sg.keypair, rpc, request.allowed, record);
    // Not sent as its own (nothing of it was handed over): the row no longer
    // names it, so nothing of it is watched or settled as this request's. A
    // transaction handed over is the request's, whatever the send call
    // answered.
    if (!signed_it && signed_it.error().not_sent && signed_it.error().signature) {
      if (auto f = store.record_not_sent(id, *signed_it.error().signature); !f)
        zazu_telemetry::error(t::kLogTarget, "Failed to record a transaction as not sent",
                              {{"request_id", id}, {"error", f.error().text()}});
      signed_it.error().signature.reset();
    }
    return signed_it;
  };
  // With no thread for it, nothing is signed or sent.
  auto no_thread = [] { return Result(std::unexpect, sig::SignFailure{texts::kNoThread, false, std::nullopt, false, true}); };
  // Still waiting for a thread when the daemon's stop begins: given up,
  // nothing of it signed or sent.
  auto given_up = [] {
    return Result(std::unexpect, sig::SignFailure{texts::kDappNotRunStopping, false, std::nullopt, false, true});
  };
  auto result = co_await on_own_thread(*ctx, std::move(work), std::move(no_thread), std::move(given_up));
  // The signing wallet's balance follows a transaction that left, or may
  // have (its fee at least): a failure is judged by the one rule, as a chain
  // failure. A message or a transaction only signed moved nothing.
  if (!result) {
    const auto& f = result.error();
    const svc::Error failure{svc::ErrorKind::Chain, f.text, {}, f.may_still_land, f.landed};
    balances::after_send(ctx, {{request.wallet_id}, {}}, &failure);
  } else if (result->sent) {
    balances::after_send(ctx, {{request.wallet_id}, {}}, nullptr);
  }
  Signing done = settle_signing(request, std::move(result));
  // The row reads what ran at once, whatever the relay does (recorded with
  // the dapp's answer, before it is handed over); whether the dapp was told
  // is kept beside it.
  (void)ctx->pending->remove(id);
  const auto told = co_await wc_bridge::tell(ctx, id, std::move(done.answer), true, done.outcome);
  // Refused for a network its wallet left: its session ends too.
  if (moved) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, wc_bridge::follow_networks(ctx), zazu_telemetry::log_exception("vevad::wc"));
  }
  co_return approval_of(done.outcome, told);
}

asio::awaitable<svc::Result<Denial>> deny_dapp_request(std::string id, Ctx ctx, Holder kind) {
  auto held = co_await claim_when_free(*ctx, id);
  if (!held) co_return std::unexpected(co_await dapp_not_waiting(*ctx, id));
  auto rejection = wc_bridge::dapp_rejection(*held);
  const bool proposal = std::holds_alternative<pending::DappProposal>(held->what);
  if (!rejection || (kind != Holder::None && proposal != (kind == Holder::DappProposal))) {
    ctx->pending->unclaim(id);
    co_return std::unexpected(co_await dapp_not_waiting(*ctx, id));
  }
  if (auto r = co_await mark_row(*ctx, id, false); !r) {
    ctx->pending->unclaim(id);
    co_return std::unexpected(std::move(r.error()));
  }
  // Taken meanwhile by what closes it undecided (the end of its session or
  // of the WalletConnect service): that decides its row and its dapp's
  // answer, and this denial came too late. Its dapp is not told twice, nor
  // the human told of a denial its row does not keep (nor what the row
  // says: what took it writes it after).
  if (!ctx->pending->mark_decided(id)) co_return std::unexpected(no_dapp_request(*ctx, id));
  if (!proposal) {
    // Denied, whatever the relay does: the dapp's answer is kept and given
    // apart, and the human hears at once.
    (void)ctx->pending->remove(id);
    outcomes::announce(*ctx, id);
    auto told = co_await wc_bridge::tell(ctx, id, std::move(*rejection));
    co_return Denial{std::move(told.note)};
  }
  auto lost = co_await tell_dapp(*ctx, std::move(*rejection));
  (void)ctx->pending->remove(id);
  if (lost) {
    // Named: g++ 12 destroys an aggregate made inside an awaited call's
    // arguments twice.
    const Recorded not_delivered{RequestOutcome::NotDelivered, *lost, std::nullopt, std::nullopt};
    co_await outcomes::record(*ctx, id, not_delivered);
    co_return svc::internal(std::move(*lost));
  }
  outcomes::announce(*ctx, id);
  co_return Denial{};
}

}  // namespace

asio::awaitable<svc::Result<zazu_proto::ApprovalOutcome>> approve(std::string request_id, Ctx ctx, Approval how) {
  const std::uint64_t shown = how.revision.value_or(1);
  const Holder holder = holder_of(*ctx, request_id);
  // A dapp's request is never asked again: it reads its first revision.
  if (shown != 1 && (holder == Holder::DappProposal || holder == Holder::DappRequest)) {
    auto find = [request_id](const ServiceState& s) { return s.request_store().find_request(request_id); };
    auto row = co_await under_read(*ctx, std::move(find));
    co_return std::unexpected(changed_since_shown(row && *row ? (*row)->description : std::string()));
  }
  switch (holder) {
    case Holder::Agent: {
      auto answer = co_await approve_agent(std::move(request_id), std::move(ctx), shown);
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      co_return outcomes::for_approval(outcomes::of_answer(*answer));
    }
    case Holder::DappProposal:
      if (!how.wallet_id) co_return svc::invalid_input(texts::kProposalNeedsWallet);
      co_return co_await approve_proposal(std::move(request_id), std::move(ctx), std::move(*how.wallet_id));
    case Holder::DappRequest:
      co_return co_await approve_signing(std::move(request_id), std::move(ctx), std::move(how.password));
    case Holder::None: break;
  }
  if (ctx->wc && ctx->wc->was_lost(request_id)) co_return std::unexpected(no_dapp_request(*ctx, request_id));
  co_return std::unexpected(co_await not_waiting(*ctx, request_id));
}

asio::awaitable<svc::Result<Denial>> deny(std::string request_id, Ctx ctx) {
  switch (holder_of(*ctx, request_id)) {
    case Holder::Agent: {
      auto denied = co_await deny_agent(std::move(request_id), std::move(ctx));
      if (!denied) co_return std::unexpected(std::move(denied.error()));
      co_return Denial{};
    }
    case Holder::DappProposal:
    case Holder::DappRequest: co_return co_await deny_dapp_request(std::move(request_id), std::move(ctx), Holder::None);
    case Holder::None: break;
  }
  if (ctx->wc && ctx->wc->was_lost(request_id)) co_return std::unexpected(no_dapp_request(*ctx, request_id));
  co_return std::unexpected(co_await not_waiting(*ctx, request_id));
}

asio::awaitable<svc::Result<zazu_proto::ApprovalOutcome>> approve_dapp(std::string request_id, Holder kind, Ctx ctx,
                                                                      Approval how) {
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  const Holder holder = holder_of(*ctx, request_id);
  if (holder != kind || (kind != Holder::DappProposal && kind != Holder::DappRequest))
    co_return std::unexpected(co_await dapp_not_waiting(*ctx, request_id));
  co_return co_await approve(std::move(request_id), std::move(ctx), std::move(how));
}

asio::awaitable<svc::Result<Denial>> deny_dapp(std::string request_id, Holder kind, Ctx ctx) {
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  co_return co_await deny_dapp_request(std::move(request_id), std::move(ctx), kind);
}

asio::awaitable<void> deny_all_waiting(Ctx ctx) {
  // Each request is claimed as a decision claims it, so that whichever
  // claims it first decides its row, its asker's answer and the front end's
  // answer alike: one a decision holds is that decision's (the stop waits
  // the moment it takes to store itself, and closes it when it is given
  // back); a decision that comes while the stop holds one waits for it, and
  // is refused with what its row says then. A dapp's requests first: their
  // dapps are told while the relay connection serves.
  const bool serving = ctx->wc && ctx->wc->running() && ctx->wc->connected();
  const auto of_dapp = [&](const std::string& id) {
    const auto held = ctx->pending->find(id);
    return held && !std::holds_alternative<pending::PendingAgentRequest>(held->what);
  };
  for (const bool dapps : {true, false}) {
    for (const auto& id : ctx->pending->ids()) {
      if (of_dapp(id) != dapps) continue;
      auto held = co_await claim_when_free(*ctx, id);
      if (!held) continue;  // decided: its decision answers it
      // Its row first, while it is held.
      co_await refuse_row(*ctx, id, RequestOutcome::Closed, texts::kStoppedBeforeDecision);
      // Taken meanwhile by the end of its dapp's session, which tells it.
      if (!ctx->pending->mark_decided(id)) continue;
      if (!dapps) {
        ctx->pending->answer(id, error(id, texts::kDeniedDaemonStopping));
        continue;
      }
      (void)ctx->pending->remove(id);
      // Told what the row says: nobody decided it.
      auto command = wc_bridge::dapp_closing(*held, texts::kStoppedBeforeDecision);
      if (!command) continue;
      if (std::holds_alternative<pending::DappRequest>(held->what)) {
        // Kept and handed over, not waited for: the relay gives it before the
        // daemon ends, or the next start does.
        (void)co_await wc_bridge::tell(ctx, id, std::move(*command), false);
        continue;
      }
      if (serving) (void)co_await tell_dapp(*ctx, std::move(*command));
    }
  }
}

}  // namespace vevad::approvals
