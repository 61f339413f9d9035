#include "daemon/agent/wallets.hpp"

#include "daemon/agent/prelude.hpp"
#include "daemon/agent/requests.hpp"

namespace vevad::agent {

namespace asio = boost::asio;
namespace resp = zazu_proto::mcp_response;

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 20;
// A wallet's balance that was never read on its network, where a figure
// would stand.
constexpr std::string_view kBalanceNotRead = "not read";

// An amount in base units as text in its asset's decimals ("-" before a
// negative one).
std::string units_text(std::int64_t v, std::uint8_t decimals) {
  if (v >= 0) return zazu_wallet::rpc::token_raw_to_ui(static_cast<std::uint64_t>(v), decimals);
  return "-" + zazu_wallet::rpc::token_raw_to_ui(static_cast<std::uint64_t>(-(v + 1)) + 1, decimals);
}

// A history entry as the agent protocol's record: a token's amount in its own
// decimals with its mint and symbol, as the chain gave them; a token row
// whose decimals are not known gives its raw units.
zazu_proto::TxRecord tx_record_of(const zazu_proto::TransactionEntry& e) {
  if (const auto* chain = std::get_if<zazu_proto::ChainTransaction>(&e)) return *chain;
  const auto& row = std::get<zazu_proto::StoredTransaction>(e);
  zazu_proto::TxRecord r;
  r.signature = row.signature;
  r.direction = row.direction;
  r.timestamp = row.timestamp.value_or(0);
  if (row.amount) {
    const bool known = row.decimals && *row.decimals >= 0 && *row.decimals <= 255;
    if (known) r.amount = units_text(*row.amount, static_cast<std::uint8_t>(*row.decimals));
    else r.amount = row.token_mint ? std::to_string(*row.amount) : units_text(*row.amount, 9);
  }
  r.counterparty = row.counterparty;
  r.token_mint = row.token_mint;
  r.token_symbol = row.token_symbol;
  r.memo = row.memo;
  r.success = row.success;
  return r;
}

}  // namespace

asio::awaitable<McpResponse> Handler<req::WalletReceive>::run(const Call& call, const req::WalletReceive& r) {
  auto w = co_await find_wallet(call, r);
  if (!w) co_return std::move(w.error());
  co_return McpResponse{resp::WalletAddress{call.rid, w->public_address, network_text(*w)}};
}

asio::awaitable<McpResponse> Handler<req::WalletDetails>::run(const Call& call, const req::WalletDetails& r) {
  auto w = co_await find_wallet(call, r);
  if (!w) co_return std::move(w.error());
  co_return McpResponse{resp::WalletDetails{call.rid, w->name, w->short_id(), w->public_address, network_text(*w)}};
}

asio::awaitable<McpResponse> Handler<req::WalletList>::run(const Call& call, const req::WalletList& r) {
  if (auto no = refuse(call.key, use_of(r, nullptr), call.rid)) co_return std::move(*no);
  using Targets = std::vector<zazu_service::ChainTarget>;
  auto rows = [key = call.key](const ServiceState& s) -> zazu_service::Result<Targets> {
    auto all = s.list_wallets();
    if (!all) return std::unexpected(std::move(all.error()));
    Targets out;
    for (auto& w : *all) {
      if (key && !core::wallet_in_scope(*key, w.id)) continue;
      out.push_back(s.chain_target(std::move(w)));
    }
    return out;
  };
  // The balances are read side by side, each within a balance read's bound;
  // a wallet whose endpoint cannot be asked shows its stored balance, marked
  // stale with the time it was read.
  auto balances = [rid = call.rid, records = call.ctx->shared->state.chain_records()](
                      Targets targets) -> zazu_service::Result<McpResponse> {
    const auto read = zazu_service::refresh_balances(records, targets);
    resp::WalletList answer{rid, {}};
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const auto& w = targets[i].wallet;
      const auto& b = read[i];
      zazu_proto::WalletInfo info{w.short_id(), w.name, w.public_address, network_text(w),
                                  b.unknown ? std::string(kBalanceNotRead) : zazu_service::sol_amount_text(b.lamports)};
      info.stale = b.stale;
      if (b.read_at) info.as_of = zazu_base::format_rfc3339_z(*b.read_at);
      if (b.unknown) info.balance_unknown = true;
      if (b.outdated) info.balance_outdated = true;
      answer.wallets.push_back(std::move(info));
    }
    return McpResponse{std::move(answer)};
  };
  co_return co_await answer_of(call, std::move(rows), std::move(balances));
}

asio::awaitable<McpResponse> Handler<req::WalletBalance>::run(const Call& call, const req::WalletBalance& r) {
  auto w = co_await find_wallet(call, r);
  if (!w) co_return std::move(w.error());
  // An endpoint that does not answer costs a balance read's bound; an
  // endpoint whose token accounts cannot be read fails the answer (its
  // tokens are not left out unsaid).
  auto balance = [rid = call.rid](zazu_service::ChainTarget t) -> zazu_service::Result<McpResponse> {
    t.endpoint = zazu_service::with_balance_bound(std::move(t.endpoint));
    auto lamports = zazu_service::sol_balance(t);
    if (!lamports) return std::unexpected(std::move(lamports.error()));
    auto tokens = zazu_service::token_balances(t);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    resp::WalletBalance answer{rid, zazu_service::sol_amount_text(*lamports), {}};
    for (const auto& tb : *tokens) answer.tokens.push_back({tb.mint, std::nullopt, std::nullopt, tb.amount_ui, tb.decimals});
    return McpResponse{std::move(answer)};
  };
  auto prepare = target_of(std::move(*w));
  co_return co_await answer_of(call, std::move(prepare), std::move(balance));
}

asio::awaitable<McpResponse> Handler<req::WalletTokenList>::run(const Call& call, const req::WalletTokenList& r) {
  auto w = co_await find_wallet(call, r);
  if (!w) co_return std::move(w.error());
  auto tokens = [rid = call.rid](zazu_service::ChainTarget t) -> zazu_service::Result<McpResponse> {
    auto all = zazu_service::token_balances(t);
    if (!all) return std::unexpected(std::move(all.error()));
    resp::TokenList answer{rid, {}};
    for (const auto& tb : *all) answer.tokens.push_back({tb.mint, tb.symbol, tb.name, tb.amount_ui, tb.decimals});
    return McpResponse{std::move(answer)};
  };
  auto prepare = target_by_id(w->id);
  co_return co_await answer_of(call, std::move(prepare), std::move(tokens));
}

asio::awaitable<McpResponse> Handler<req::WalletTransactions>::run(const Call& call, const req::WalletTransactions& r) {
  auto w = co_await find_wallet(call, r);
  if (!w) co_return std::move(w.error());
  const std::uint32_t limit = r.filter && r.filter->limit ? *r.filter->limit : kDefaultHistoryLimit;
  const std::optional<std::uint32_t> offset = r.filter ? r.filter->offset : std::nullopt;
  auto history = [rid = call.rid, records = call.ctx->shared->state.chain_records(), limit,
                  offset](zazu_service::ChainTarget t) -> zazu_service::Result<McpResponse> {
    auto entries = zazu_service::transactions(records, t, limit, offset);
    if (!entries) return std::unexpected(std::move(entries.error()));
    resp::WalletTransactions answer{rid, {}, 0, std::nullopt};
    for (const auto& v : *entries) {
      answer.transactions.push_back(tx_record_of(v));
      if (const auto* row = std::get_if<zazu_proto::StoredTransaction>(&v); row && row->stale) answer.stale = true;
    }
    answer.total_count = static_cast<std::uint32_t>(answer.transactions.size());
    return McpResponse{std::move(answer)};
  };
  auto prepare = target_by_id(w->id);
  co_return co_await answer_of(call, std::move(prepare), std::move(history));
}

// What the human approves.
std::string Handler<req::WalletReceive>::describe(const req::WalletReceive& r) {
  return "Get receive address for '" + agent_name(r.wallet_name) + "'";
}
std::string Handler<req::WalletDetails>::describe(const req::WalletDetails& r) {
  return "Get details for '" + agent_name(r.wallet_name) + "'";
}
std::string Handler<req::WalletList>::describe(const req::WalletList&) { return "List wallets"; }
std::string Handler<req::WalletBalance>::describe(const req::WalletBalance& r) {
  return "Get balance for '" + agent_name(r.wallet_name) + "'";
}
std::string Handler<req::WalletTokenList>::describe(const req::WalletTokenList& r) {
  return "List tokens for '" + agent_name(r.wallet_name) + "'";
}
std::string Handler<req::WalletTransactions>::describe(const req::WalletTransactions& r) {
  return "Get transactions for '" + agent_name(r.wallet_name) + "'";
}

}  // namespace vevad::agent
