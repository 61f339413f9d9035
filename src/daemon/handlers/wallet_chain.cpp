#include "daemon/handlers/wallet_chain.hpp"

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/blocking.hpp"
#include "daemon/handlers/prelude.hpp"
#include "daemon/networks.hpp"
#include "daemon/texts.hpp"
#include "service/chain.hpp"
#include "service/service.hpp"
#include "service/texts.hpp"
#include "wallet/amounts.hpp"

namespace vevad::handlers {

namespace asio = boost::asio;
namespace proto = zazu_proto;
namespace svc = zazu_service;
using Ctx = std::shared_ptr<DaemonContext>;

namespace {

// Under the lock: the wallet a reference names and its endpoint.
auto target_of(std::string ref) {
  return [ref = std::move(ref)](const ServiceState& s) -> svc::Result<svc::ChainTarget> {
    auto w = resolve_wallet(s, ref);
    if (!w) return std::unexpected(std::move(w.error()));
    return s.chain_target(std::move(*w));
  };
}

// Under the lock: the wallet a transfer runs from (resolved, unlocked, with
// a readable amount) and its signer.
auto signer_of(std::string ref, std::string amount) {
  return [ref = std::move(ref), amount = std::move(amount)](const ServiceState& s) -> svc::Result<svc::Signer> {
    auto w = transfer_wallet(s, ref, amount);
    if (!w) return std::unexpected(std::move(w.error()));
    return s.signer(std::move(*w));
  };
}

// Why a send or swap whose confirmation named the network `named` (its
// chain id; empty when it named none known) cannot run on the network the
// wallet is on `now`: none when it can (both known, and the same chain).
std::optional<std::string> moved_since_confirmed(const std::string& named, const zazu_config::WalletNetwork& now) {
  if (!now.chain_id.empty() && now.chain_id == named) return std::nullopt;
  std::string out = texts::kConfirmedOn;
  out += named.empty() ? std::string(texts::kConfirmedNone) : zazu_config::wallet::chain_name(named);
  out += texts::kConfirmedButNow + zazu_config::wallet::network_text(now);
  if (now.chain_id.empty() && !now.chain_unknown.empty()) out += " (" + now.chain_unknown + ")";
  return out + texts::kConfirmedNothingSent;
}

// Under the lock: the signer of a transfer or swap (as signer_of) whose
// confirmation named the network `confirmed`, when it named one: refused,
// nothing sent, when the wallet is on another network now; else its
// endpoint sends only to that network.
auto confirmed_signer_of(std::string ref, std::string amount, std::optional<std::string> confirmed) {
  return [sign = signer_of(ref, amount), ref, confirmed = std::move(confirmed)](
             const ServiceState& s) -> svc::Result<svc::Signer> {
    if (confirmed) {
      if (auto w = resolve_wallet(s, ref))
        if (auto moved = moved_since_confirmed(*confirmed, s.wallet_network(*w))) return svc::chain(std::move(*moved));
    }
    return sign(s);
  };
}

// Before what a confirmation named a network for runs: the network of the
// wallet a reference names, read again from its endpoint (that one alone).
asio::awaitable<void> read_network_again(Ctx ctx, std::string ref) {
  auto find = [ref = std::move(ref)](const ServiceState& s) -> std::optional<std::string> {
    auto w = resolve_wallet(s, ref);
    if (!w) return std::nullopt;
    return std::move(w->id);
  };
  if (auto id = co_await under_read(*ctx, std::move(find))) co_await networks::read_again(ctx, std::move(*id));
}

// What a front end's send runs with: its signer, and the store that keeps
// the transaction it sends as this send's own.
struct FrontSend {
  svc::Signer signer;
  zazu_db::RequestDb store;
};
// Whose confirmation named a network (`confirmed`) runs only on that one
// (confirmed_signer_of).
auto front_send_of(std::string ref, std::string amount, std::optional<std::string> confirmed) {
  return [sign = confirmed_signer_of(std::move(ref), std::move(amount), std::move(confirmed))](
             const ServiceState& s) -> svc::Result<FrontSend> {
    auto sg = sign(s);
    if (!sg) return std::unexpected(std::move(sg.error()));
    return FrontSend{std::move(*sg), s.request_store()};
  };
}

// A front end's send keeps its transaction as its own before it leaves: one
// transaction, one owner. One that another request, key use or send owns
// already (the same transfer over the same blockhash) is built again over a
// newer blockhash (a swap's, built elsewhere, is not sent).
zazu_wallet::rpc::BeforeSend kept_as_own(zazu_db::RequestDb store) {
  return [store = std::move(store), id = zazu_base::uuid_v4()](
             const zazu_wallet::rpc::Sending& s) -> std::expected<void, zazu_wallet::rpc::NotKept> {
    auto r = store.record_send(s.signature, id);
    if (!r) return std::unexpected(zazu_wallet::rpc::NotKept{svc::texts::kFailedToRecordSent + r.error().text()});
    if (!*r) return std::unexpected(zazu_wallet::rpc::NotKept{std::string(zazu_wallet::rpc::kAlreadySent), true});
    return {};
  };
}

}  // namespace

asio::awaitable<Reply<cmd::WalletBalance>> Handler<cmd::WalletBalance>::run(Ctx ctx, cmd::WalletBalance c) {
  // The stored balance, marked stale with the time it was read, when the
  // chain cannot be asked; a fresh one is stored.
  auto ask = [records = ctx->shared->state.chain_records()](svc::ChainTarget t) -> Reply<cmd::WalletBalance> {
    const svc::BalanceReading b = svc::refresh_balance(records, t);
    proto::BalanceResponse r{t.wallet.id, t.wallet.name, b.lamports, svc::sol_amount_text(b.lamports)};
    if (b.read_at) r.as_of = zazu_base::format_rfc3339_z(*b.read_at);
    r.stale = b.stale;
    if (b.unknown) r.balance_unknown = true;
    if (b.outdated) r.balance_outdated = true;
    return r;
  };
  auto prepare = target_of(std::move(c.wallet_id));
  co_return co_await prepare_then(*ctx, std::move(prepare), std::move(ask));
}

asio::awaitable<Reply<cmd::WalletTokenList>> Handler<cmd::WalletTokenList>::run(Ctx ctx, cmd::WalletTokenList c) {
  auto ask = [](svc::ChainTarget t) -> Reply<cmd::WalletTokenList> {
    auto tokens = svc::token_balances(t);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    std::vector<proto::TokenBalanceResponse> out;
    out.reserve(tokens->size());
    for (auto& tb : *tokens)
      out.push_back({std::move(tb.mint), std::move(tb.token_account), tb.amount, std::move(tb.amount_ui), tb.decimals,
                     std::move(tb.symbol), std::move(tb.name)});
    return out;
  };
  auto prepare = target_of(std::move(c.wallet_id));
  co_return co_await prepare_then(*ctx, std::move(prepare), std::move(ask));
}

asio::awaitable<Reply<cmd::WalletTransactions>> Handler<cmd::WalletTransactions>::run(Ctx ctx,
                                                                                      cmd::WalletTransactions c) {
  auto ask = [records = ctx->shared->state.chain_records(), limit = c.limit, offset = c.offset](svc::ChainTarget t) {
    return svc::transactions(records, t, limit, offset);
  };
  auto prepare = target_of(std::move(c.wallet_id));
  co_return co_await prepare_then(*ctx, std::move(prepare), std::move(ask));
}

namespace {

// A send whose confirmation named what else leaves the wallet (`confirmed`,
// lamports): built and measured, and sent only when it takes no more; else
// refused, nothing sent, naming what it would take now. `amount` is the
// amount read (SOL's, or the token's in its mint's decimals).
svc::Text send_as_confirmed(const svc::Signer& sg, const std::string& recipient, const svc::BaseAmount& amount,
                            std::uint64_t confirmed, const zazu_wallet::rpc::BeforeSend& before_send) {
  auto p = amount.mint ? svc::prepare_send_token(sg, recipient, amount) : svc::prepare_send_sol(sg, recipient, amount);
  if (!p) return std::unexpected(std::move(p.error()));
  if (p->cost_lamports > confirmed) {
    const std::uint64_t fee = p->fee.total();
    const svc::SendCost now{fee, p->cost_lamports > fee ? p->cost_lamports - fee : 0};
    return svc::chain(texts::kCostsGrewPrefix + agent::send_cost_figures(now, amount.mint.has_value()) +
                      texts::kCostsGrewMiddle + zazu_wallet::rpc::exact_sol_text(confirmed) + texts::kCostsGrewSuffix);
  }
  return svc::send_prepared(sg, std::move(*p), before_send);
}

}  // namespace

asio::awaitable<Reply<cmd::WalletSend>> Handler<cmd::WalletSend>::run(Ctx ctx, cmd::WalletSend c) {
  // A recipient that is no address is refused first, before a locked
  // wallet's password is asked for or the chain is.
  if (auto to = svc::recipient_address(c.recipient); !to) co_return std::unexpected(std::move(to.error()));
  auto send = [c](FrontSend f) -> Reply<cmd::WalletSend> {
    const svc::Signer& sg = f.signer;
    const auto own = kept_as_own(std::move(f.store));
    svc::Text sig;
    if (c.confirmed_costs) {
      auto amount = svc::sol_amount(c.amount);
      if (!amount) return std::unexpected(std::move(amount.error()));
      sig = send_as_confirmed(sg, c.recipient, *amount, *c.confirmed_costs, own);
    } else {
      sig = svc::send_sol(sg, c.recipient, c.amount, own);
    }
    if (!sig) return std::unexpected(std::move(sig.error()));
    return proto::SolSent{std::move(*sig), c.amount, c.recipient};
  };
  if (c.confirmed_chain_id) co_await read_network_again(ctx, c.wallet_id);
  auto prepare = front_send_of(c.wallet_id, c.amount, c.confirmed_chain_id);
  co_return co_await prepare_then_send(*ctx, std::move(prepare), std::move(send));
}

asio::awaitable<Reply<cmd::WalletTokenSend>> Handler<cmd::WalletTokenSend>::run(Ctx ctx, cmd::WalletTokenSend c) {
  if (auto to = svc::recipient_address(c.recipient); !to) co_return std::unexpected(std::move(to.error()));
  auto send = [c](FrontSend f) -> Reply<cmd::WalletTokenSend> {
    const svc::Signer& sg = f.signer;
    const auto own = kept_as_own(std::move(f.store));
    svc::Text sig;
    if (c.confirmed_costs) {
      auto amount = svc::token_amount(sg.endpoint, c.mint, c.amount);
      if (!amount) return std::unexpected(std::move(amount.error()));
      sig = send_as_confirmed(sg, c.recipient, *amount, *c.confirmed_costs, own);
    } else {
      sig = svc::send_token(sg, c.mint, c.recipient, c.amount, own);
    }
    if (!sig) return std::unexpected(std::move(sig.error()));
    return proto::TokenSent{std::move(*sig), c.mint};
  };
  if (c.confirmed_chain_id) co_await read_network_again(ctx, c.wallet_id);
  auto prepare = front_send_of(c.wallet_id, c.amount, c.confirmed_chain_id);
  co_return co_await prepare_then_send(*ctx, std::move(prepare), std::move(send));
}

// What else a send would take, as the send would build it (a locked wallet
// too), within a read's bound.
asio::awaitable<Reply<cmd::WalletSendCost>> Handler<cmd::WalletSendCost>::run(Ctx ctx, cmd::WalletSendCost c) {
  if (auto to = svc::recipient_address(c.recipient); !to) co_return std::unexpected(std::move(to.error()));
  auto ask = [c](svc::ChainTarget t) -> Reply<cmd::WalletSendCost> {
    t.endpoint = svc::with_read_bound(std::move(t.endpoint));
    auto amount = c.mint ? svc::token_amount(t.endpoint, *c.mint, c.amount) : svc::sol_amount(c.amount);
    if (!amount) return std::unexpected(std::move(amount.error()));
    auto cost = svc::send_cost(t, c.recipient, *amount);
    if (!cost) return std::unexpected(std::move(cost.error()));
    return proto::SendCostResponse{cost->fee, cost->rent};
  };
  auto prepare = target_of(std::move(c.wallet_id));
  co_return co_await prepare_then(*ctx, std::move(prepare), std::move(ask));
}

asio::awaitable<Reply<cmd::WalletSwap>> Handler<cmd::WalletSwap>::run(Ctx ctx, cmd::WalletSwap c) {
  struct Ready {
    FrontSend send;
    svc::SwapSetup setup;
  };
  if (c.confirmed_chain_id) co_await read_network_again(ctx, c.wallet_id);
  auto prepare = [sign = front_send_of(c.wallet_id, c.amount, c.confirmed_chain_id)](
                     const ServiceState& s) -> svc::Result<Ready> {
    auto sg = sign(s);
    if (!sg) return std::unexpected(std::move(sg.error()));
    return Ready{std::move(*sg), svc::swap_setup(s)};
  };
  auto swap = [c](Ready r) -> Reply<cmd::WalletSwap> {
    auto sig = svc::swap(r.send.signer, r.setup, c.input_mint, c.output_mint, c.amount, c.slippage_bps, c.platform,
                         c.min_out_amount, kept_as_own(std::move(r.send.store)));
    if (!sig) return std::unexpected(std::move(sig.error()));
    return proto::Swapped{std::move(*sig), c.input_mint, c.output_mint};
  };
  co_return co_await prepare_then_send(*ctx, std::move(prepare), std::move(swap));
}

// The quote as the swap would run it (a locked wallet may be quoted).
asio::awaitable<Reply<cmd::WalletSwapQuote>> Handler<cmd::WalletSwapQuote>::run(Ctx ctx, cmd::WalletSwapQuote c) {
  struct Ready {
    svc::ChainTarget target;
    svc::SwapSetup setup;
  };
  auto prepare = [find = target_of(c.wallet_id)](const ServiceState& s) -> svc::Result<Ready> {
    auto t = find(s);
    if (!t) return std::unexpected(std::move(t.error()));
    return Ready{std::move(*t), svc::swap_setup(s)};
  };
  auto ask = [c](Ready r) -> Reply<cmd::WalletSwapQuote> {
    auto quoted = svc::quote_swap(r.target.endpoint, r.setup, c.input_mint, c.output_mint, c.amount, c.slippage_bps, c.platform);
    if (!quoted) return std::unexpected(std::move(quoted.error()));
    const auto& q = quoted->quote;
    const auto units = [&](std::uint64_t raw) { return zazu_wallet::rpc::token_raw_to_ui(raw, q.output_decimals); };
    const bool jupiter = q.platform == "jupiter";
    proto::SwapQuoteResponse a;
    a.platform = jupiter ? "Jupiter" : "Raydium";
    a.input_mint = q.input_mint;
    a.output_mint = q.output_mint;
    a.out_amount = units(q.out_amount);
    a.min_out = units(quoted->minimum());
    a.min_out_amount = quoted->minimum();
    a.slippage_bps = q.slippage_bps;
    a.price_impact = q.price_impact;
    a.route_label = q.route_label;
    a.platform_fee_bps = q.platform_fee_bps;
    a.reference_platform = jupiter ? "Raydium" : "Jupiter";
    if (quoted->reference) a.reference_out_amount = units(quoted->reference->out_amount);
    else a.unchecked = quoted->unchecked;
    // What the swap costs beyond its amount and fee: opening the output account.
    a.output_account_rent = svc::new_token_account_rent(r.target, q.output_mint);
    return a;
  };
  co_return co_await prepare_then(*ctx, std::move(prepare), std::move(ask));
}

// A locked wallet is reported with the service's text here, not with a
// request for the password.
asio::awaitable<Reply<cmd::WalletCloseTokenAccount>> Handler<cmd::WalletCloseTokenAccount>::run(
    Ctx ctx, cmd::WalletCloseTokenAccount c) {
  auto prepare = [ref = c.wallet_id](const ServiceState& s) -> svc::Result<svc::Signer> {
    auto w = resolve_wallet(s, ref);
    if (!w) return std::unexpected(std::move(w.error()));
    auto sg = s.signer(std::move(*w));
    if (!sg) return std::unexpected(svc::as_text_error(std::move(sg.error())));
    return sg;
  };
  auto close = [account = c.token_account](svc::Signer sg) -> Reply<cmd::WalletCloseTokenAccount> {
    auto sig = svc::close_token_account(sg, account);
    if (!sig) return std::unexpected(svc::as_text_error(std::move(sig.error())));
    return proto::Signature{std::move(*sig)};
  };
  co_return co_await prepare_then_send(*ctx, std::move(prepare), std::move(close));
}

asio::awaitable<Reply<cmd::WalletAirdrop>> Handler<cmd::WalletAirdrop>::run(Ctx ctx, cmd::WalletAirdrop c) {
  auto drop = [amount = c.amount_sol](svc::ChainTarget t) -> Reply<cmd::WalletAirdrop> {
    auto sig = svc::airdrop(t, amount);
    if (!sig) return std::unexpected(std::move(sig.error()));
    return proto::Signature{std::move(*sig)};
  };
  auto prepare = target_of(std::move(c.wallet_id));
  co_return co_await prepare_then_on_own_thread(*ctx, std::move(prepare), std::move(drop));
}

}  // namespace vevad::handlers
