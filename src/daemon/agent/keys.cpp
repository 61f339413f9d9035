#include "daemon/agent/keys.hpp"

#include "daemon/agent/prelude.hpp"

namespace vevad::agent {

namespace asio = boost::asio;
namespace resp = zazu_proto::mcp_response;
namespace t = agent_texts;

McpResponse Handler<req::GetSlkInfo>::run(const ServiceState& s, const std::string& rid, const req::GetSlkInfo& r) {
  std::optional<core::Slk> found;
  if (r.token.empty()) {
    auto all = s.list_keys();
    if (!all) return error(rid, std::move(all.error().text));
    for (auto& k : *all)
      if (k.status() == core::SlkStatus::Active) {
        found = std::move(k);
        break;
      }
  } else {
    auto k = s.key_by_token(r.token);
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
  for (const auto& [mint, c] : k.constraints.token_constraints)
    d.token_constraints.emplace(mint, zazu_proto::TokenConstraintInput{c.max_amount_per_tx, c.total_budget,
                                                                       c.recipient_whitelist});
  return McpResponse{resp::SlkInfo{rid, true, std::move(d)}};
}

asio::awaitable<McpResponse> Handler<req::SlkRevoke>::run(const Call& call, const req::SlkRevoke& r) {
  auto find = [token = r.token](const ServiceState& s) { return s.key_by_token(token); };
  auto k = co_await under_read(*call.ctx, std::move(find));
  if (!k) co_return error(call.rid, std::move(k.error().text));
  if (!*k) co_return McpResponse{resp::SlkRevoked{call.rid, false, t::kSlkNotFoundShort}};
  auto guard = co_await call.ctx->shared->lock.write();
  auto revoke = [s = &call.ctx->shared->state, id = (*k)->id] { return s->revoke_key(id); };
  auto done = co_await on_pool(*call.ctx, std::move(revoke));
  if (!done) co_return McpResponse{resp::SlkRevoked{call.rid, false, std::move(done.error().text)}};
  co_return McpResponse{resp::SlkRevoked{call.rid, true, t::kSlkRevoked}};
}

McpResponse Handler<req::RequestSlk>::run(const Call& call, const req::RequestSlk&) {
  return error(call.rid, t::kSlkNeedsApproval);
}

}  // namespace vevad::agent
