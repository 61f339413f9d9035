#include "daemon/handlers/dapps.hpp"

#include "daemon/approvals.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "daemon/outcomes.hpp"
#include "daemon/texts.hpp"
#include "daemon/wc_bridge.hpp"
#include "config/wallet.hpp"
#include "service/texts.hpp"
#include "service/wc_signing.hpp"
#include "wc/types.hpp"
#include "wallet/rpc.hpp"

namespace vevad::handlers {

namespace proto = zazu_proto;
namespace svc = zazu_service;
namespace wcc = zazu_proto::wc_command;
using boost::asio::awaitable;
using Ctx = std::shared_ptr<DaemonContext>;

namespace {

constexpr const char* kNotWaiting = "No dapp request waits under this id: ";
constexpr const char* kRelayLost =
    "The relay connection was lost: the dapp can no longer be answered, and the request was denied: ";

// Why nothing waits under the id.
svc::Error not_waiting(const Ctx& ctx, const std::string& id) {
  if (ctx->wc->was_lost(id)) return svc::not_found(kRelayLost + id).error();
  return svc::not_found(kNotWaiting + id).error();
}
constexpr const char* kRelayGone = "the WalletConnect relay connection is gone: nothing was signed";

// The actor's outcome as a reply: its text on failure.
svc::Result<std::string> from_outcome(zazu_service::wc_actor::Outcome o) {
  if (!o) return svc::internal(std::move(o.error()));
  return std::move(*o);
}

awaitable<svc::Result<void>> mark(const Ctx& ctx, std::string id, bool approve) {
  auto decide = [id, approve](const ServiceState& s) { return s.decide_request(id, approve); };
  co_return co_await under_shared(*ctx, std::move(decide));
}

using outcomes::RequestOutcome;

// A decision sent to the dapp: when the relay could not take it (the actor
// ended, the connection is gone), the request's row says it was not
// delivered; else `delivered` is recorded, or (none) the row is announced.
awaitable<svc::Result<std::string>> tell_dapp(const Ctx& ctx, const std::string& id, zazu_proto::WcCommand command,
                                              std::optional<outcomes::Recorded> delivered) {
  auto r = from_outcome(co_await ctx->wc->send(std::move(command)));
  if (!r) {
    outcomes::Recorded lost{RequestOutcome::NotDelivered, r.error().text, std::nullopt};
    co_await outcomes::record(*ctx, id, std::move(lost));
  } else if (delivered) {
    co_await outcomes::record(*ctx, id, std::move(*delivered));
  } else {
    outcomes::announce(*ctx, id);
  }
  co_return r;
}

// The signature a sign-and-send answer carries, when it has one.
std::optional<std::string> signature_in(const nlohmann::json& result) {
  if (result.is_object() && result.contains("signature") && result["signature"].is_string())
    return result["signature"].get<std::string>();
  return std::nullopt;
}

}  // namespace

// "connected" is the relay connection's real state: the actor connects only
// once there is something to serve, and a lost connection ends the service.
Reply<cmd::WcStatus> Handler<cmd::WcStatus>::run(DaemonContext& ctx, const cmd::WcStatus&) {
  proto::WcStatusResponse r;
  if (ctx.wc) {
    const auto st = ctx.wc->status();
    r.running = !st->ended;
    r.connected = st->connected;
    r.sessions = st->sessions;
    if (!r.running) r.reason = st->reason();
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
  zazu_proto::WcCommand command = wcc::Disconnect{std::move(c.topic)};
  auto r = from_outcome(co_await ctx->wc->send_starting(std::move(command)));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Disconnected{};
}

awaitable<Reply<cmd::WcApproveProposal>> Handler<cmd::WcApproveProposal>::run(Ctx ctx, cmd::WcApproveProposal c) {
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  // The wallet, and the chain it is offered on: its network's.
  struct Chosen {
    zazu_wallet::Wallet w;
    std::string chain_id;
  };
  auto find = [ref = c.wallet_id](const ServiceState& s) -> svc::Result<Chosen> {
    auto f = s.find_wallet(ref);
    if (!f) return std::unexpected(std::move(f.error()));
    if (f->lookup == ServiceState::Lookup::Ambiguous) return svc::ambiguous("Wallet reference is ambiguous: " + ref);
    if (f->lookup == ServiceState::Lookup::NotFound) return svc::not_found("Wallet not found: " + ref);
    std::string chain(zazu_config::wallet::dapp_chain_id(s.wallet_network(f->wallet).cluster));
    return Chosen{std::move(f->wallet), std::move(chain)};
  };
  auto wallet = co_await under_shared(*ctx, std::move(find));
  if (!wallet) co_return std::unexpected(std::move(wallet.error()));
  auto held = ctx->wc->claim(c.request_id);
  if (!held || !std::holds_alternative<wc_bridge::HeldProposal>(held->what)) {
    if (held) ctx->wc->hold(std::move(*held));
    co_return std::unexpected(not_waiting(ctx, c.request_id));
  }
  const auto proposal = std::get<wc_bridge::HeldProposal>(held->what);
  if (auto m = co_await mark(ctx, c.request_id, true); !m) {
    ctx->wc->hold(std::move(*held));
    co_return std::unexpected(std::move(m.error()));
  }
  zazu_proto::WcCommand command = wcc::ApproveProposal{
      wallet->w.id, wallet->w.public_address, wallet->chain_id, proposal.proposal_id};
  std::optional<outcomes::Recorded> connected = outcomes::Recorded{};
  auto r = co_await tell_dapp(ctx, c.request_id, std::move(command), std::move(connected));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Approved{true, c.request_id, std::nullopt};
}

awaitable<Reply<cmd::WcRejectProposal>> Handler<cmd::WcRejectProposal>::run(Ctx ctx, cmd::WcRejectProposal c) {
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  auto held = ctx->wc->claim(c.request_id);
  if (!held || !std::holds_alternative<wc_bridge::HeldProposal>(held->what)) {
    if (held) ctx->wc->hold(std::move(*held));
    co_return std::unexpected(not_waiting(ctx, c.request_id));
  }
  if (auto m = co_await mark(ctx, c.request_id, false); !m) {
    ctx->wc->hold(std::move(*held));
    co_return std::unexpected(std::move(m.error()));
  }
  zazu_proto::WcCommand command = wcc::RejectProposal{std::get<wc_bridge::HeldProposal>(held->what).proposal_id};
  std::optional<outcomes::Recorded> plain_denial;
  auto r = co_await tell_dapp(ctx, c.request_id, std::move(command), std::move(plain_denial));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Denied{true, c.request_id};
}

// Signs with the session's wallet once the human approved: a locked wallet
// asks for its password (as a send does), and the request keeps waiting.
awaitable<Reply<cmd::WcApproveRequest>> Handler<cmd::WcApproveRequest>::run(Ctx ctx, cmd::WcApproveRequest c) {
  namespace sig = zazu_service::wc_signing;
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  // The wallet is made ready before the request is claimed: while its
  // password is asked (or checked), a rejection still finds the request.
  auto waiting = ctx->wc->peek(c.request_id);
  if (!waiting || !std::holds_alternative<wc_bridge::HeldRequest>(waiting->what))
    co_return std::unexpected(not_waiting(ctx, c.request_id));
  const auto request = std::get<wc_bridge::HeldRequest>(waiting->what);
  co_await approvals::unlock_cleartext(*ctx, request.wallet_id);
  auto signer_of = [id = request.wallet_id](const ServiceState& s) { return s.signer(id); };
  auto signer = co_await under_shared(*ctx, signer_of);
  if (!signer && signer.error().kind == svc::ErrorKind::Locked && c.password) {
    auto unlock = [id = request.wallet_id, pw = *c.password](ServiceState& s) { return s.unlock_wallet(id, pw); };
    if (auto u = co_await under_write(*ctx, std::move(unlock)); !u) co_return std::unexpected(std::move(u.error()));
    signer = co_await under_shared(*ctx, signer_of);
  }
  if (!signer) co_return std::unexpected(std::move(signer.error()));
  // Decided meanwhile (rejected, or timed out): nothing is signed.
  auto held = ctx->wc->claim(c.request_id);
  if (!held) co_return std::unexpected(not_waiting(ctx, c.request_id));
  // Nothing is signed or sent for a dapp that can no longer be answered:
  // the request is denied, not delivered.
  if (!ctx->wc->running()) {
    ctx->wc->note_lost(c.request_id);
    (void)co_await mark(ctx, c.request_id, false);
    outcomes::Recorded lost{RequestOutcome::NotDelivered, std::string(kRelayGone), std::nullopt};
    co_await outcomes::record(*ctx, c.request_id, std::move(lost));
    co_return std::unexpected(not_waiting(ctx, c.request_id));
  }
  if (auto m = co_await mark(ctx, c.request_id, true); !m) {
    ctx->wc->hold(std::move(*held));
    co_return std::unexpected(std::move(m.error()));
  }
  // A transaction it sends is recorded on the request's row before it
  // leaves, as an agent's approved transfer is: a daemon that stops
  // meanwhile leaves what the next start asks the chain about.
  auto requests = [](const ServiceState& s) { return s.request_store(); };
  auto store = co_await under_read(*ctx, std::move(requests));
  auto work = [request, sg = std::move(*signer), store = std::move(store),
               id = c.request_id]() -> std::expected<nlohmann::json, std::string> {
    const auto method = sig::method_of(request.method);
    auto wallet = zazu_solana::Pubkey::parse(request.wallet_address);
    if (!method || !wallet) return std::unexpected(std::string("unsupported request"));
    auto prepared = sig::prepare(*method, request.params, *wallet);
    if (!prepared) return std::unexpected(prepared.error());
    if (sg.keypair.pubkey() != *wallet) return std::unexpected(std::string("the session's wallet has another key"));
    auto rpc = zazu_wallet::rpc::SolanaRpc::create(sg.endpoint.url, sg.endpoint.label);
    zazu_wallet::rpc::BeforeSend record = [&](const std::string& signature,
                                              const std::string& blockhash) -> std::expected<void, std::string> {
      if (auto r = store.record_signed(id, signature, blockhash, request.wallet_id); !r)
        return std::unexpected(std::string(zazu_service::texts::kFailedToRecordSigned) + r.error().text());
      return {};
    };
    return sig::sign(*prepared, sg.keypair, rpc, request.allowed, record);
  };
  auto result = co_await on_network(*ctx, std::move(work));
  if (!result) {
    zazu_proto::WcCommand command = wcc::FailRequest{request.topic, request.rpc_id, zazu_wc::types::kUserRejectedCode, "Signing failed: " + result.error()};
    (void)co_await ctx->wc->send(std::move(command));
    outcomes::Recorded failed{RequestOutcome::Failed, result.error(), std::nullopt};
    co_await outcomes::record(*ctx, c.request_id, std::move(failed));
    co_return svc::chain(result.error());
  }
  outcomes::Recorded signed_it{RequestOutcome::Success, std::nullopt, signature_in(*result)};
  zazu_proto::WcCommand command = wcc::ApproveRequest{request.topic, request.rpc_id, std::move(*result)};
  auto r = co_await tell_dapp(ctx, c.request_id, std::move(command), std::move(signed_it));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Approved{true, c.request_id, std::nullopt};
}

awaitable<Reply<cmd::WcRejectRequest>> Handler<cmd::WcRejectRequest>::run(Ctx ctx, cmd::WcRejectRequest c) {
  if (!ctx->wc) co_return svc::internal(texts::kWcNotRunning);
  auto held = ctx->wc->claim(c.request_id);
  if (!held || !std::holds_alternative<wc_bridge::HeldRequest>(held->what)) {
    if (held) ctx->wc->hold(std::move(*held));
    co_return std::unexpected(not_waiting(ctx, c.request_id));
  }
  if (auto m = co_await mark(ctx, c.request_id, false); !m) {
    ctx->wc->hold(std::move(*held));
    co_return std::unexpected(std::move(m.error()));
  }
  const auto& request = std::get<wc_bridge::HeldRequest>(held->what);
  zazu_proto::WcCommand command = wcc::RejectRequest{request.topic, request.rpc_id};
  std::optional<outcomes::Recorded> plain_denial;
  auto r = co_await tell_dapp(ctx, c.request_id, std::move(command), std::move(plain_denial));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return proto::Denied{true, c.request_id};
}

}  // namespace vevad::handlers
