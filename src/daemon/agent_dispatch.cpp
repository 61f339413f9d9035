#include "daemon/agent_dispatch.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <type_traits>

#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "daemon/agent_requests.hpp"
#include "daemon/agent_texts.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "db/history.hpp"
#include "db/slk.hpp"
#include "service/pending.hpp"
#include "service/chain.hpp"
#include "service/service.hpp"
#include "telemetry/telemetry.hpp"
#include "wallet/amounts.hpp"
#include "wallet/rpc.hpp"

namespace vevad::agent_listener {

namespace asio = boost::asio;
namespace core = zazu_core::slk;
namespace req = zazu_proto::mcp_request;
namespace resp = zazu_proto::mcp_response;
namespace t = agent_texts;
using zazu_proto::McpRequest;
using zazu_proto::McpResponse;
using zazu_service::ServiceState;
using zazu_wallet::Wallet;
using Key = std::optional<core::KeyGrant>;
using Ctx = std::shared_ptr<DaemonContext>;

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 20;

// ---------------------------------------------------------------- answers

McpResponse error(const std::string& rid, std::string message) { return zazu_proto::error_response(rid, std::move(message)); }

McpResponse refusal(const std::string& rid, core::SlkValidationError e) {
  return McpResponse{resp::SlkValidationError{rid, std::move(e)}};
}

bool is_refusal(const McpResponse& r) { return std::holds_alternative<resp::SlkValidationError>(r.v); }

std::string network_text(const Wallet& w) { return std::string(zazu_wallet::debug_name(w.network)); }

// How a transfer or swap ended.
struct Outcome {
  std::optional<std::string> signature;
  std::string error;
  bool may_have_landed = false;  // sent, and its fate is not known
};

// Whether a failed transfer may still have been submitted: only failures
// that come before anything is sent (a refused request, a locked wallet) and
// chain failures that say nothing was sent count as not.
bool may_have_landed(const zazu_service::Error& e) {
  using K = zazu_service::ErrorKind;
  switch (e.kind) {
    case K::Locked:
    case K::InvalidInput:
    case K::NotFound:
    case K::Ambiguous: return false;
    case K::Chain: return e.text.find("may still land") != std::string::npos;
    case K::Storage:
    case K::Internal: break;
  }
  return true;
}

Outcome outcome_of(const zazu_service::Text& r) {
  if (r) return Outcome{*r, {}, false};
  return Outcome{std::nullopt, r.error().text, may_have_landed(r.error())};
}

std::optional<std::string> failure_of(const Outcome& o) {
  return o.signature ? std::nullopt : std::optional<std::string>(o.error);
}

// ---------------------------------------------------------------- wallets

// The wallet a request names, or the answer that refuses the request.
std::expected<Wallet, McpResponse> lookup(const ServiceState& s, const std::string& rid, const std::string& name) {
  auto found = s.find_wallet(name);
  if (!found) return std::unexpected(error(rid, found.error().text));
  switch (found->lookup) {
    case ServiceState::Lookup::Found: return std::move(found->wallet);
    case ServiceState::Lookup::Ambiguous: return std::unexpected(error(rid, t::kWalletPrefix + name + t::kWalletAmbiguous));
    case ServiceState::Lookup::NotFound: break;
  }
  return std::unexpected(error(rid, t::kWalletPrefix + name + t::kWalletNotFound));
}

// Under the lock: a looked-up wallet and the endpoint its chain calls go to.
auto target_of(Wallet w) {
  return [w = std::move(w)](const ServiceState& s) -> zazu_service::Result<zazu_service::ChainTarget> {
    return zazu_service::ChainTarget{w, s.resolve_wallet_rpc(w)};
  };
}

// Under the lock: the wallet with this id (read again) and its endpoint;
// with its key pair for a signer.
auto target_by_id(std::string id) {
  return [id = std::move(id)](const ServiceState& s) { return s.chain_target(id); };
}
auto signer_by_id(std::string id) {
  return [id = std::move(id)](const ServiceState& s) { return s.signer(id); };
}

// One history entry as agents get it: stored rows carry the amount in
// lamports and may lack a time; they are converted, never dropped.
zazu_proto::TxRecord tx_record_of(const zazu_proto::TransactionEntry& e) {
  if (const auto* chain = std::get_if<zazu_proto::ChainTransaction>(&e)) return *chain;
  const auto& row = std::get<zazu_proto::StoredTransaction>(e);
  zazu_proto::TxRecord r;
  r.signature = row.signature;
  r.direction = row.direction;
  r.timestamp = row.timestamp.value_or(0);
  if (row.amount) {
    const std::int64_t v = *row.amount;
    r.amount = v >= 0 ? zazu_service::sol_amount_text(static_cast<std::uint64_t>(v))
                      : "-" + zazu_service::sol_amount_text(static_cast<std::uint64_t>(-(v + 1)) + 1);
  }
  r.counterparty = row.counterparty;
  r.success = row.success;
  return r;
}

// ---------------------------------------------------------------- keys

std::optional<core::Permission> permission_for(const McpRequest& r) {
  using P = core::Permission;
  auto of = [](const auto& v) -> std::optional<P> {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, req::WalletReceive>) return P::Receive;
    if constexpr (std::is_same_v<V, req::WalletSend>) return P::Send;
    if constexpr (std::is_same_v<V, req::WalletTokenSend>) return P::SendTokens;
    if constexpr (std::is_same_v<V, req::WalletSwap>) return P::Swap;
    if constexpr (std::is_same_v<V, req::WalletList> || std::is_same_v<V, req::WalletDetails> ||
                  std::is_same_v<V, req::WalletBalance> || std::is_same_v<V, req::WalletTokenList> ||
                  std::is_same_v<V, req::WalletTransactions>)
      return P::Balance;
    return std::nullopt;
  };
  return std::visit(of, r.v);
}

// The use of a key by a request on `wallet`, before its amount is known.
core::KeyUse use_of(const McpRequest& r, const Wallet* wallet) {
  core::KeyUse use;
  use.operation = request_action_name(r);
  use.permission = permission_for(r).value_or(core::Permission::Balance);
  if (wallet) use.wallet_id = wallet->id;
  return use;
}

// What a key says to a request that moves nothing: the refusal, or none.
std::optional<McpResponse> refuse(const Key& key, const core::KeyUse& use, const std::string& rid) {
  if (!key) return std::nullopt;
  if (auto e = core::check_use(*key, use, zazu_base::utc_now())) return refusal(rid, std::move(*e));
  return std::nullopt;
}

// The amount a transfer moves as a key counts it, or why it cannot be read
// (answered in the transfer's own shape, as the transfer itself would).
struct Amount {
  std::optional<core::Movement> movement;
  std::string failure;
};

// Runs with no lock held (it may read the mint account).
Amount amount_of(const zazu_service::ChainTarget& target, const std::optional<std::string>& mint,
                 const std::string& text) {
  std::uint8_t decimals = 9;
  const bool native = !mint || *mint == core::kNativeMint;
  if (!native) {
    auto d = zazu_service::mint_decimals_of(target, *mint);
    if (!d) return {std::nullopt, std::move(d.error())};
    decimals = *d;
  }
  auto raw = zazu_wallet::rpc::amount_text_to_raw(text, decimals);
  if (!raw) return {std::nullopt, raw.error().detail};
  return {core::Movement{native ? std::nullopt : mint, core::from_base_units(*raw, decimals), text}, {}};
}

// The amount a transfer moves as a key counts it: the endpoint taken under
// the lock, the mint read (when it must be) without it.
asio::awaitable<Amount> read_amount(DaemonContext& ctx, Wallet w, std::optional<std::string> mint, std::string text) {
  auto prepare = target_of(std::move(w));
  auto target = co_await read_state(ctx, std::move(prepare));
  auto read = [t = std::move(*target), mint = std::move(mint), text = std::move(text)] { return amount_of(t, mint, text); };
  co_return co_await on_network(ctx, std::move(read));
}

// Runs a transfer or swap: `prepare` takes what it needs under the lock (its
// signer), `work` talks to the chain without it. Without a key at once; under
// a key, what it moves is checked and charged in one transaction first, and
// its outcome recorded after (the amount is given back when nothing can have
// moved).
template <class Prepare, class Work>
asio::awaitable<Outcome> execute(DaemonContext& ctx, Prepare prepare, Work work) {
  auto r = co_await prepare_then(ctx, std::move(prepare), std::move(work));
  co_return outcome_of(r);
}

template <class Prepare, class Work>
asio::awaitable<std::expected<Outcome, McpResponse>> run_charged(DaemonContext& ctx, const Key& key, core::KeyUse use,
                                                                 const Wallet& w, const std::string& rid,
                                                                 Prepare prepare, Work work) {
  if (!key) co_return co_await execute(ctx, std::move(prepare), std::move(work));
  core::SlkUsage usage;
  usage.id = zazu_base::uuid_v4();
  usage.slk_id = key->key.id;
  usage.timestamp = zazu_base::utc_now();
  usage.operation = use.operation;
  usage.wallet_id = w.id;
  usage.network = std::string(zazu_wallet::to_string(w.network));
  if (use.movement) usage.amount = use.movement->amount_text;
  usage.recipient = use.recipient;
  auto charge = [slk_id = key->key.id, use, usage](const ServiceState& s) {
    return s.charge_key(slk_id, use, usage);
  };
  auto charged = co_await read_state(ctx, std::move(charge));
  if (!charged) co_return std::unexpected(error(rid, std::move(charged.error().text)));
  if (*charged) co_return std::unexpected(refusal(rid, std::move(**charged)));

  Outcome outcome = co_await execute(ctx, std::move(prepare), std::move(work));
  zazu_db::SlkDb::Settlement settled;
  settled.success = outcome.signature.has_value();
  settled.tx_id = outcome.signature;
  settled.error = failure_of(outcome);
  settled.refund = !settled.success && !outcome.may_have_landed;
  auto settle = [slk_id = key->key.id, usage_id = usage.id, movement = use.movement, settled](const ServiceState& s) {
    return s.settle_key_use(slk_id, usage_id, movement, settled);
  };
  if (auto r = co_await read_state(ctx, std::move(settle)); !r)
    zazu_telemetry::error(t::kLogTarget, "Failed to record the outcome of a key use", {{"error", r.error().text}});
  co_return outcome;
}

// ---------------------------------------------------------------- one handler per request

struct Run {
  Ctx ctx;
  std::string rid;
  Key key;

  // Looks the wallet up and lets the key judge the request without an amount.
  asio::awaitable<std::expected<Wallet, McpResponse>> wallet(const McpRequest& r, const std::string& name) {
    auto find = [rid = rid, name](const ServiceState& s) { return lookup(s, rid, name); };
    auto w = co_await read_state(*ctx, std::move(find));
    if (!w) co_return w;
    if (auto no = refuse(key, use_of(r, &*w), rid)) co_return std::unexpected(std::move(*no));
    co_return w;
  }

  asio::awaitable<McpResponse> operator()(const req::WalletReceive& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    co_return McpResponse{resp::WalletAddress{rid, w->public_address, network_text(*w)}};
  }

  asio::awaitable<McpResponse> operator()(const req::WalletDetails& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    co_return McpResponse{resp::WalletDetails{rid, w->name, w->short_id(), w->public_address, network_text(*w)}};
  }

  asio::awaitable<McpResponse> operator()(const req::WalletSend& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    if (!zazu_wallet::rpc::is_amount_text(r.amount)) co_return error(rid, t::kInvalidAmountPrefix + r.amount);
    auto use = use_of(whole, &*w);
    use.recipient = r.recipient;
    if (key) {
      auto a = co_await read_amount(*ctx, *w, std::nullopt, r.amount);
      if (!a.movement) co_return McpResponse{resp::TransactionResult{rid, false, std::nullopt, a.failure}};
      use.movement = a.movement;
    }
    auto send = [r](zazu_service::Signer sg) { return zazu_service::send_sol(sg, r.recipient, r.amount); };
    auto prepare = signer_by_id(w->id);
    auto o = co_await run_charged(*ctx, key, std::move(use), *w, rid, std::move(prepare), std::move(send));
    if (!o) co_return std::move(o.error());
    co_return McpResponse{resp::TransactionResult{rid, o->signature.has_value(), o->signature, failure_of(*o)}};
  }

  asio::awaitable<McpResponse> operator()(const req::WalletTokenSend& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    if (!zazu_wallet::rpc::is_amount_text(r.amount)) co_return error(rid, t::kInvalidAmountPrefix + r.amount);
    auto use = use_of(whole, &*w);
    use.recipient = r.recipient;
    if (key) {
      auto a = co_await read_amount(*ctx, *w, r.mint, r.amount);
      if (!a.movement) co_return McpResponse{resp::TokenTransactionResult{rid, false, std::nullopt, a.failure, r.mint}};
      use.movement = a.movement;
    }
    auto send = [r](zazu_service::Signer sg) { return zazu_service::send_token(sg, r.mint, r.recipient, r.amount); };
    auto prepare = signer_by_id(w->id);
    auto o = co_await run_charged(*ctx, key, std::move(use), *w, rid, std::move(prepare), std::move(send));
    if (!o) co_return std::move(o.error());
    co_return McpResponse{resp::TokenTransactionResult{rid, o->signature.has_value(), o->signature, failure_of(*o), r.mint}};
  }

  asio::awaitable<McpResponse> operator()(const req::WalletSwap& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    if (!zazu_wallet::rpc::is_amount_text(r.amount)) co_return error(rid, t::kInvalidAmountPrefix + r.amount);
    resp::SwapResult answer;
    answer.request_id = rid;
    answer.input_mint = r.input_mint;
    answer.output_mint = r.output_mint;
    answer.input_amount = r.amount;
    auto use = use_of(whole, &*w);
    use.other_mints = {r.output_mint};
    use.slippage_bps = r.slippage_bps.value_or(kDefaultSlippageBps);
    if (key) {
      auto a = co_await read_amount(*ctx, *w, r.input_mint, r.amount);
      if (!a.movement) {
        answer.error = a.failure;
        co_return McpResponse{std::move(answer)};
      }
      use.movement = a.movement;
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
    auto swap = [r](Ready ready) {
      return zazu_service::swap(ready.signer, ready.setup, r.input_mint, r.output_mint, r.amount, r.slippage_bps,
                                r.platform);
    };
    auto o = co_await run_charged(*ctx, key, std::move(use), *w, rid, std::move(prepare), std::move(swap));
    if (!o) co_return std::move(o.error());
    answer.success = o->signature.has_value();
    answer.signature = o->signature;
    answer.error = failure_of(*o);
    if (answer.success) answer.platform = r.platform;
    co_return McpResponse{std::move(answer)};
  }

  // The wallet rows and their endpoints are taken under the lock; the
  // balances are read after it is released, one wallet after another.
  asio::awaitable<McpResponse> operator()(const req::WalletList& r) {
    if (auto no = refuse(key, use_of(McpRequest{r}, nullptr), rid)) co_return std::move(*no);
    using Targets = std::vector<zazu_service::ChainTarget>;
    auto rows = [key = key](const ServiceState& s) -> zazu_service::Result<Targets> {
      auto all = s.list_wallets();
      if (!all) return std::unexpected(std::move(all.error()));
      Targets out;
      for (auto& w : *all) {
        if (key && !core::wallet_in_scope(*key, w.id)) continue;
        auto ep = s.resolve_wallet_rpc(w);
        out.push_back({std::move(w), std::move(ep)});
      }
      return out;
    };
    auto balances = [rid = rid](Targets targets) -> zazu_service::Result<McpResponse> {
      resp::WalletList answer{rid, {}};
      for (const auto& t : targets) {
        const auto& w = t.wallet;
        const std::uint64_t lamports = zazu_service::sol_balance(t).value_or(w.balance);
        answer.wallets.push_back({w.short_id(), w.name, w.public_address, network_text(w),
                                  zazu_service::sol_amount_text(lamports)});
      }
      return McpResponse{std::move(answer)};
    };
    co_return co_await answer_of(std::move(rows), std::move(balances));
  }

  asio::awaitable<McpResponse> operator()(const req::WalletBalance& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    auto balance = [rid = rid](zazu_service::ChainTarget t) -> zazu_service::Result<McpResponse> {
      auto lamports = zazu_service::sol_balance(t);
      if (!lamports) return std::unexpected(std::move(lamports.error()));
      resp::WalletBalance answer{rid, zazu_service::sol_amount_text(*lamports), {}};
      if (auto tokens = zazu_service::token_balances(t)) {
        for (const auto& tb : *tokens) answer.tokens.push_back({tb.mint, std::nullopt, std::nullopt, tb.amount_ui, tb.decimals});
      }
      return McpResponse{std::move(answer)};
    };
    auto prepare = target_of(std::move(*w));
    co_return co_await answer_of(std::move(prepare), std::move(balance));
  }

  asio::awaitable<McpResponse> operator()(const req::WalletTokenList& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    auto tokens = [rid = rid](zazu_service::ChainTarget t) -> zazu_service::Result<McpResponse> {
      auto all = zazu_service::token_balances(t);
      if (!all) return std::unexpected(std::move(all.error()));
      resp::TokenList answer{rid, {}};
      for (const auto& tb : *all) answer.tokens.push_back({tb.mint, tb.symbol, tb.name, tb.amount_ui, tb.decimals});
      return McpResponse{std::move(answer)};
    };
    auto prepare = target_by_id(w->id);
    co_return co_await answer_of(std::move(prepare), std::move(tokens));
  }

  asio::awaitable<McpResponse> operator()(const req::WalletTransactions& r) {
    const McpRequest whole{r};
    auto w = co_await wallet(whole, r.wallet_name);
    if (!w) co_return std::move(w.error());
    const std::uint32_t limit = r.filter && r.filter->limit ? *r.filter->limit : kDefaultHistoryLimit;
    auto history = [rid = rid, records = ctx->shared->state.chain_records(),
                    limit](zazu_service::ChainTarget t) -> zazu_service::Result<McpResponse> {
      auto entries = zazu_service::transactions(records, t, limit);
      if (!entries) return std::unexpected(std::move(entries.error()));
      resp::WalletTransactions answer{rid, {}, 0};
      for (const auto& v : *entries) answer.transactions.push_back(tx_record_of(v));
      answer.total_count = static_cast<std::uint32_t>(answer.transactions.size());
      return McpResponse{std::move(answer)};
    };
    auto prepare = target_by_id(w->id);
    co_return co_await answer_of(std::move(prepare), std::move(history));
  }

  // `prepare` under the lock, `work` without it; a failure of either is the
  // `error` answer with its text.
  template <class Prepare, class Work>
  asio::awaitable<McpResponse> answer_of(Prepare prepare, Work work) {
    auto answer = co_await prepare_then(*ctx, std::move(prepare), std::move(work));
    if (!answer) co_return error(rid, answer.error().text);
    co_return std::move(*answer);
  }

  asio::awaitable<McpResponse> operator()(const req::AddressBookList&) {
    auto list = [rid = rid](const ServiceState& s) -> McpResponse {
      auto rows = s.list_contacts();
      if (!rows) return error(rid, std::move(rows.error().text));
      resp::AddressBookEntries answer{rid, {}};
      for (auto& c : *rows) answer.contacts.push_back({c.id, c.name, c.address, c.network, c.memo});
      return McpResponse{std::move(answer)};
    };
    co_return co_await read_state(*ctx, std::move(list));
  }

  asio::awaitable<McpResponse> operator()(const req::AddressBookAdd& r) {
    auto add = [rid = rid, r](const ServiceState& s) -> McpResponse {
      auto id = s.add_contact(r.name, r.address, r.network, r.memo);
      if (!id) return error(rid, std::move(id.error().text));
      return McpResponse{resp::AddressBookEntry{rid, *id, r.name, r.address, r.network, r.memo}};
    };
    co_return co_await read_state(*ctx, std::move(add));
  }

  asio::awaitable<McpResponse> operator()(const req::GetSlkInfo& r) {
    auto info = [rid = rid, token = r.token](const ServiceState& s) -> McpResponse {
      std::optional<core::Slk> found;
      if (token.empty()) {
        auto all = s.list_keys();
        if (!all) return error(rid, std::move(all.error().text));
        for (auto& k : *all)
          if (k.status() == core::SlkStatus::Active) {
            found = std::move(k);
            break;
          }
      } else {
        auto k = s.key_by_token(token);
        if (!k) return error(rid, std::move(k.error().text));
        found = std::move(*k);
      }
      if (!found) return McpResponse{resp::SlkInfo{rid, false, std::nullopt}};
      const core::Slk& k = *found;
      zazu_proto::SlkInfoData d;
      d.name = k.name;
      d.status = std::string(core::status_text(k.status()));
      d.remaining_budget = core::remaining_budget(k);
      d.total_budget = k.constraints.total_amount;
      d.amount_used = k.amount_used;
      d.valid_until = zazu_base::format_rfc3339_offset(k.valid_until);
      d.valid_from = zazu_base::format_rfc3339_offset(k.valid_from);
      for (const auto& id : k.wallet_ids) d.wallets.push_back({id, "", ""});
      d.can_balance = k.permissions.can_balance;
      d.can_receive = k.permissions.can_receive;
      d.can_send = k.permissions.can_send;
      d.can_sign = k.permissions.can_sign;
      d.can_swap = k.permissions.can_swap;
      d.can_send_tokens = k.permissions.can_send_tokens;
      d.allowed_tokens = k.permissions.allowed_tokens;
      d.denied_tokens = k.permissions.denied_tokens;
      d.max_slippage_bps = k.constraints.max_slippage_bps;
      d.max_amount_per_tx = k.constraints.max_amount_per_tx;
      d.whitelist = k.constraints.whitelist;
      return McpResponse{resp::SlkInfo{rid, true, std::move(d)}};
    };
    co_return co_await read_state(*ctx, std::move(info));
  }

  asio::awaitable<McpResponse> operator()(const req::SlkRevoke& r) {
    auto find = [token = r.token](const ServiceState& s) { return s.key_by_token(token); };
    auto k = co_await read_state(*ctx, std::move(find));
    if (!k) co_return error(rid, std::move(k.error().text));
    if (!*k) co_return McpResponse{resp::SlkRevoked{rid, false, t::kSlkNotFoundShort}};
    auto guard = co_await ctx->shared->lock.write();
    auto revoke = [s = &ctx->shared->state, id = (*k)->id] { return s->revoke_key(id); };
    auto done = co_await on_pool(*ctx, std::move(revoke));
    if (!done) co_return McpResponse{resp::SlkRevoked{rid, false, std::move(done.error().text)}};
    co_return McpResponse{resp::SlkRevoked{rid, true, t::kSlkRevoked}};
  }

  asio::awaitable<McpResponse> operator()(const req::RequestSlk&) { co_return error(rid, t::kSlkNeedsApproval); }

  asio::awaitable<McpResponse> not_via_relay(std::string action) {
    co_return error(rid, t::kNotViaRelayPrefix + action + t::kNotViaRelaySuffix);
  }
  asio::awaitable<McpResponse> operator()(const req::WcConnect& r) { return not_via_relay(request_action_name(McpRequest{r})); }
  asio::awaitable<McpResponse> operator()(const req::WcSessions& r) { return not_via_relay(request_action_name(McpRequest{r})); }
  asio::awaitable<McpResponse> operator()(const req::WcDisconnect& r) { return not_via_relay(request_action_name(McpRequest{r})); }
};

}  // namespace

asio::awaitable<McpResponse> dispatch(zazu_proto::McpRequestEnvelope envelope, Ctx ctx) {
  auto request = std::make_shared<const McpRequest>(std::move(envelope.request));
  if (envelope.slk) return dispatch_with_slk(std::move(request), std::move(*envelope.slk), std::move(ctx));
  return dispatch_pending(std::move(request), std::move(ctx));
}

asio::awaitable<McpResponse> dispatch_pending(Request request, Ctx ctx) {
  const std::string rid = extract_request_id(*request);
  const std::string action = request_action_name(*request);
  const std::string description = request_description(*request);
  auto store = [rid, action, description](const ServiceState& s) {
    return s.record_request(rid, action, description);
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

asio::awaitable<McpResponse> dispatch_with_slk(Request request, std::string token, Ctx ctx) {
  const std::string rid = extract_request_id(*request);
  auto find = [token = std::move(token)](const ServiceState& s) { return s.grant_by_token(token); };
  auto grant = co_await read_state(*ctx, std::move(find));
  if (!grant) co_return error(rid, std::move(grant.error().text));
  if (!*grant) co_return error(rid, t::kSlkNotFound);
  if (const auto status = (*grant)->key.status(); status != core::SlkStatus::Active)
    co_return error(rid, t::kSlkIsPrefix + std::string(core::status_text(status)) + t::kSlkIsSuffix);
  const bool fallback = (*grant)->key.fallback_to_approval;
  Key key = std::move(*grant);
  auto answer = co_await dispatch_approved(request, ctx, std::move(key));
  // A key that refuses lets the human decide when it was made to.
  if (fallback && is_refusal(answer)) co_return co_await dispatch_pending(std::move(request), std::move(ctx));
  co_return answer;
}

asio::awaitable<zazu_service::Result<void>> decide(std::string request_id, bool approve, Ctx ctx) {
  auto held = ctx->pending->claim(request_id);
  if (!held) co_return zazu_service::not_found(t::kNotWaitingPrefix + request_id + t::kNotWaitingSuffix);
  auto mark = [request_id, approve](const ServiceState& s) { return s.decide_request(request_id, approve); };
  if (auto r = co_await read_state(*ctx, std::move(mark)); !r) {
    ctx->pending->unclaim(request_id);
    co_return std::unexpected(std::move(r.error()));
  }
  if (!approve) {
    ctx->pending->answer(request_id, error(request_id, t::kRequestDenied));
    co_return zazu_service::Result<void>();
  }
  Request approved = std::make_shared<const McpRequest>(std::move(held->request));
  auto answer = co_await dispatch_approved(std::move(approved), ctx);
  ctx->pending->answer(request_id, std::move(answer));
  co_return zazu_service::Result<void>();
}

asio::awaitable<McpResponse> dispatch_approved(Request request, Ctx ctx, Key key) {
  Run run{std::move(ctx), extract_request_id(*request), std::move(key)};
  auto visit = [&run](const auto& r) { return run(r); };
  co_return co_await std::visit(visit, request->v);
}

}  // namespace vevad::agent_listener
