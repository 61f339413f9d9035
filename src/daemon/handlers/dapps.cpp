#include "daemon/handlers/dapps.hpp"

#include "daemon/approvals.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "daemon/texts.hpp"
#include "daemon/wc_bridge.hpp"

namespace vevad::handlers {

namespace proto = zazu_proto;
namespace svc = zazu_service;
namespace wcc = zazu_proto::wc_command;
using boost::asio::awaitable;
using Ctx = std::shared_ptr<DaemonContext>;

namespace {

// The actor's outcome as a reply: its text on failure.
svc::Result<std::string> from_outcome(zazu_service::wc_actor::Outcome o) {
  if (!o) return svc::internal(std::move(o.error()));
  return std::move(*o);
}

}  // namespace

// "connected" is the relay connection's real state: the actor connects only
// once there is something to serve, and makes a lost connection again.
Reply<cmd::WcStatus> Handler<cmd::WcStatus>::run(DaemonContext& ctx, const cmd::WcStatus&) {
  proto::WcStatusResponse r;
  if (ctx.wc) {
    const auto st = ctx.wc->status();
    r.running = !st->ended;
    r.connected = st->connected;
    r.sessions = st->sessions;
    if (!r.running) {
      r.reason = st->reason();
    } else if (auto again = st->reconnecting(); again && !r.connected) {
      r.reconnecting = true;
      r.reason = zazu_service::wc_actor::reconnecting_text(*again, std::chrono::steady_clock::now());
    }
  } else {
    r.reason = std::string(texts::kWcNotRunning);
  }
  return r;
}

// The answer says "pairing initiated" only once the actor listens on the
// pairing's topic; a URI it cannot use is reported with its reason.
awaitable<Reply<cmd::WcConnect>> Handler<cmd::WcConnect>::run(Ctx ctx, cmd::WcConnect c) {
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  zazu_proto::WcCommand command = wcc::Pair{std::move(c.uri)};
  auto r = from_outcome(co_await ctx->wc->send_starting(std::move(command)));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::PairingStarted{};
}

awaitable<Reply<cmd::WcDisconnect>> Handler<cmd::WcDisconnect>::run(Ctx ctx, cmd::WcDisconnect c) {
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  zazu_proto::WcCommand command = wcc::Disconnect{std::move(c.topic), {}};
  auto r = from_outcome(co_await ctx->wc->send_starting(std::move(command)));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Disconnected{};
}

// The human's decisions on a dapp's requests: each is the decision every
// front end sends as ApproveRequest/DenyRequest (approvals.hpp), for that
// kind of dapp request only.
awaitable<Reply<cmd::WcApproveProposal>> Handler<cmd::WcApproveProposal>::run(Ctx ctx, cmd::WcApproveProposal c) {
  approvals::Approval how{std::nullopt, std::move(c.wallet_id), std::nullopt};
  auto r = co_await approvals::approve_dapp(c.request_id, approvals::Holder::DappProposal, std::move(ctx), std::move(how));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Approved{true, c.request_id, std::nullopt};
}

awaitable<Reply<cmd::WcRejectProposal>> Handler<cmd::WcRejectProposal>::run(Ctx ctx, cmd::WcRejectProposal c) {
  auto r = co_await approvals::deny_dapp(c.request_id, approvals::Holder::DappProposal, std::move(ctx));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Denied{true, c.request_id, std::move(r->warning)};
}

// A locked wallet asks for its password (as a send does), and the request
// keeps waiting; the answer carries what the approval came to.
awaitable<Reply<cmd::WcApproveRequest>> Handler<cmd::WcApproveRequest>::run(Ctx ctx, cmd::WcApproveRequest c) {
  approvals::Approval how{std::move(c.password), std::nullopt, std::nullopt};
  auto r = co_await approvals::approve_dapp(c.request_id, approvals::Holder::DappRequest, std::move(ctx), std::move(how));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Approved{true, c.request_id, std::move(*r)};
}

awaitable<Reply<cmd::WcRejectRequest>> Handler<cmd::WcRejectRequest>::run(Ctx ctx, cmd::WcRejectRequest c) {
  auto r = co_await approvals::deny_dapp(c.request_id, approvals::Holder::DappRequest, std::move(ctx));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Denied{true, c.request_id, std::move(r->warning)};
}

}  // namespace vevad::handlers
