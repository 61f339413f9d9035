#include "daemon/agent/transfers.hpp"

#include <functional>

#include "daemon/agent/prelude.hpp"
#include "daemon/agent/requests.hpp"
#include "wallet/swap/clients.hpp"
#include "daemon/approvals.hpp"
#include "wallet/rpc.hpp"

namespace vevad::agent {

namespace asio = boost::asio;
namespace resp = zazu_proto::mcp_response;
namespace t = agent_texts;

namespace {

using zazu_service::BaseAmount;

// What a send moves, in base units: SOL's from its text alone; a token's
// with its mint's decimals, read on the wallet's endpoint (read_amount).
asio::awaitable<zazu_service::Result<BaseAmount>> sol_to_send(const Call&, const Wallet&, const req::WalletSend& r) {
  co_return zazu_service::sol_amount(amount_text(r));
}
asio::awaitable<zazu_service::Result<BaseAmount>> tokens_to_send(const Call& call, const Wallet& w,
                                                                 const req::WalletTokenSend& r) {
  auto read = [mint = r.mint, text = amount_text(r)](const ServiceState::Endpoint& e) {
    return zazu_service::token_amount(e, mint, text);
  };
  co_return co_await read_amount(*call.ctx, w, std::move(read));
}

// What a built transaction shows leaving the wallet besides its amount, by
// its measure: the fee its message asks for, and the rest of its cost as
// rent (a send's, for the recipient's new token account; a swap's, for the
// wallet's new account of its output).
std::uint64_t rent_of(const zazu_service::Prepared& p) {
  const std::uint64_t fee = p.fee.total();
  return p.cost_lamports > fee ? p.cost_lamports - fee : 0;
}
CostsShown send_costs_of(const zazu_service::Prepared& p, bool token) {
  return send_costs_shown(zazu_service::SendCost{p.fee.total(), rent_of(p)}, token);
}
CostsShown swap_costs_of(const zazu_service::Prepared& p, const std::string& output_mint) {
  return swap_costs_shown(p.fee.signatures, rent_of(p), output_mint);
}

// A send or swap built after a human's approval, held to what they were
// shown leaving the wallet besides its amount: none when it takes no more.
// When it would take more, or when nothing could be shown, nothing is sent:
// what it takes now (`now`) is kept for the human to be asked again with.
std::optional<zazu_service::Error> beyond_approval(const std::optional<Approval>& approval, const zazu_service::Prepared& p,
                                                   const std::function<CostsShown()>& now) {
  if (!approval || (approval->most_costs && p.cost_lamports <= *approval->most_costs)) return std::nullopt;
  *approval->asks_again = now();
  return zazu_service::chain(t::kCostsGrew).error();
}

// A send of SOL or of a token to the request's recipient: the wallet it
// names, its amount text checked and then read once by `amount_of` (before
// anything else is done with it: the same value goes to the key's charge and
// to what `prepare_send` builds and is signed), run under its key or at
// once. The outcome, or the answer that refuses the request before anything
// is read; an amount that does not read is a failed outcome.
template <class Req, class AmountOf, class PrepareSend>
asio::awaitable<std::expected<Outcome, McpResponse>> send_to_recipient(const Call& call, const Req& r, AmountOf amount_of,
                                                                       PrepareSend prepare_send) {
  auto w = co_await find_wallet(call, r);
  if (!w) co_return std::unexpected(std::move(w.error()));
  if (!zazu_wallet::rpc::is_amount_text(amount_text(r)))
    co_return std::unexpected(error(call.rid, t::kInvalidAmountPrefix + amount_text(r)));
  // A recipient that is no address is refused before the chain is asked.
  if (auto to = zazu_service::recipient_address(r.recipient); !to)
    co_return std::unexpected(error(call.rid, std::move(to.error().text)));
  auto amount = co_await amount_of(call, *w, r);
  if (!amount) co_return failed(amount.error());
  auto use = use_of(r, &*w);
  use.recipient = r.recipient;
  // Approved by a human: held to the fee and rent they were shown.
  auto build = [recipient = r.recipient, prepare_send, approval = call.approval](
                   zazu_service::Signer sg, const BaseAmount& a) -> zazu_service::Result<Built> {
    auto p = prepare_send(sg, recipient, a);
    if (!p) return std::unexpected(std::move(p.error()));
    if (auto grew = beyond_approval(approval, *p, [&] { return send_costs_of(*p, a.mint.has_value()); }))
      return std::unexpected(std::move(*grew));
    return Built{std::move(sg), std::move(*p)};
  };
  auto prepare = signer_by_id(w->id);
  co_return co_await run_charged(call, r, std::move(use), *w, std::move(*amount), std::move(prepare), std::move(build));
}

}  // namespace

asio::awaitable<McpResponse> Handler<req::WalletSend>::run(const Call& call, const req::WalletSend& r) {
  auto o = co_await send_to_recipient(call, r, sol_to_send, zazu_service::prepare_send_sol);
  if (!o) co_return std::move(o.error());
  co_return McpResponse{
      resp::TransactionResult{call.rid, o->signature.has_value(), o->signature, failure_of(*o), unknown_flag(*o)}};
}

asio::awaitable<McpResponse> Handler<req::WalletTokenSend>::run(const Call& call, const req::WalletTokenSend& r) {
  auto o = co_await send_to_recipient(call, r, tokens_to_send, zazu_service::prepare_send_token);
  if (!o) co_return std::move(o.error());
  co_return McpResponse{
      resp::TokenTransactionResult{call.rid, o->signature.has_value(), o->signature, failure_of(*o), r.mint,
                                   unknown_flag(*o)}};
}

asio::awaitable<McpResponse> Handler<req::WalletSwap>::run(const Call& call, const req::WalletSwap& r) {
  auto w = co_await find_wallet(call, r);
  if (!w) co_return std::move(w.error());
  if (!zazu_wallet::rpc::is_amount_text(amount_text(r))) co_return error(call.rid, t::kInvalidAmountPrefix + amount_text(r));
  resp::SwapResult answer;
  answer.request_id = call.rid;
  answer.input_mint = r.input_mint;
  answer.output_mint = r.output_mint;
  answer.input_amount = r.amount;
  auto read = [mint = r.input_mint, text = amount_text(r)](const ServiceState::Endpoint& e) {
    return zazu_service::swap_amount(e, mint, text);
  };
  auto amount = co_await read_amount(*call.ctx, *w, std::move(read));
  if (!amount) {
    answer.error = std::move(amount.error().text);
    co_return McpResponse{std::move(answer)};
  }
  auto use = use_of(r, &*w);
  use.other_mints = {r.output_mint};
  use.slippage_bps = r.slippage_bps.value_or(zazu_proto::kDefaultSlippageBps);
  // Under a key that lets the human decide what it refuses, a quote that no
  // reference can check goes to the human, with its quote.
  if (call.key && call.key->key.fallback_to_approval) {
    struct Target {
      zazu_service::ChainTarget target;
      zazu_service::SwapSetup setup;
    };
    auto find = [id = w->id](const ServiceState& s) -> zazu_service::Result<Target> {
      auto t = s.chain_target(id);
      if (!t) return std::unexpected(std::move(t.error()));
      return Target{std::move(*t), zazu_service::swap_setup(s)};
    };
    auto ask = [r, input = *amount](Target t) {
      return zazu_service::quote_swap(t.target.endpoint, t.setup, input, r.output_mint, r.slippage_bps, r.platform);
    };
    auto quoted = co_await prepare_then(*call.ctx, std::move(find), std::move(ask));
    if (quoted && !quoted->reference) {
      // The key's path holds this request's id. The request and the context
      // are named locals: no temporaries live across the wait.
      Request whole = std::make_shared<const McpRequest>(McpRequest{r});
      std::shared_ptr<DaemonContext> ctx = call.ctx;
      McpResponse decided =
          co_await approvals::dispatch_pending(std::move(whole), std::move(ctx), /*id_claimed=*/true, call.waiting);
      co_return decided;
    }
  }
  struct Ready {
    zazu_service::Signer signer;
    zazu_service::SwapSetup setup;
  };
  auto prepare = [id = w->id](const ServiceState& s) -> zazu_service::Result<Ready> {
    auto sg = s.signer(id);
    if (!sg) return std::unexpected(std::move(sg.error()));
    return Ready{std::move(*sg), zazu_service::swap_setup(s)};
  };
  // Under a key no human looks at the quote: one that no reference can
  // check is refused. Approved by a human, it is held to the least output of
  // the quote the human was shown, and to the fee and rent they were shown.
  const std::optional<std::uint64_t> min_out = call.approval ? call.approval->min_out : std::nullopt;
  auto build = [r, bounds = zazu_service::SwapBounds{min_out, call.key.has_value()}, approval = call.approval](
                   Ready ready, const zazu_service::BaseAmount& input) -> zazu_service::Result<Built> {
    auto p = zazu_service::prepare_swap(ready.signer, ready.setup, input, r.output_mint, r.slippage_bps, r.platform, bounds);
    if (!p) return std::unexpected(std::move(p.error()));
    if (auto grew = beyond_approval(approval, *p, [&] { return swap_costs_of(*p, r.output_mint); }))
      return std::unexpected(std::move(*grew));
    return Built{std::move(ready.signer), std::move(*p)};
  };
  auto o = co_await run_charged(call, r, std::move(use), *w, std::move(*amount), std::move(prepare), std::move(build));
  if (!o) co_return std::move(o.error());
  answer.success = o->signature.has_value();
  answer.signature = o->signature;
  answer.error = failure_of(*o);
  answer.outcome_unknown = unknown_flag(*o);
  if (answer.success) answer.platform = r.platform;
  co_return McpResponse{std::move(answer)};
}

// What the human approves.
std::string Handler<req::WalletSend>::describe(const req::WalletSend& r) {
  return "Send " + agent_amount(r.amount) + " SOL from '" + agent_name(r.wallet_name) + "' to " + shown(r.recipient);
}
std::string Handler<req::WalletTokenSend>::describe(const req::WalletTokenSend& r) {
  return "Send " + agent_amount(r.amount) + " of token " + shown(r.mint) + " from '" + agent_name(r.wallet_name) + "' to " +
         shown(r.recipient);
}
// The least that must arrive is the quote's output less the slippage,
// checked against the simulated transaction before it is signed (with the
// quote in view when one could be had: swap_description).
std::string Handler<req::WalletSwap>::describe(const req::WalletSwap& r) { return swap_description_without_quote(r); }

}  // namespace vevad::agent
