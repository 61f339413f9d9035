/*
 * Answers an agent's requests to view, revoke or ask for a short-lived key, and words each one for
 * the human who approves it. A view is read from the state handed in, while a revocation first
 * looks the key up by its token, then takes the write lock, revokes by id and sends the event that
 * front ends follow. Asking for a key grants nothing here: its run answers with an error, and its
 * description spells out what a grant would allow.
 */
#include "daemon/agent/keys.hpp"

#include "daemon/agent/prelude.hpp"
#include "daemon/agent/requests.hpp"

namespace vevad::agent {

namespace asio = boost::asio;
namespace resp = zazu_proto::mcp_response;
namespace t = agent_texts;

// Without a token the first key with Active status is shown, in the order the list comes in. A key
// found by token is not filtered by status here, so the status field has to be read along with the
// rest.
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
  // Finding no key is a normal answer with its flag false; the error answer is kept for reads that
  // failed.
  if (!found) return McpResponse{resp::SlkInfo{rid, false, std::nullopt}};
  const core::Slk& k = *found;
  auto held = s.keys_held(k.id);
  if (!held) return error(rid, std::move(held.error().text));
  // No entry means nothing is held back: the budget is then computed from the key as it stands and
  // amount_held stays unset. A hold without SOL leaves amount_held unset too.
  const auto kept = held->find(k.id);
  zazu_proto::SlkInfoData d;
  d.name = k.name;
  d.status = std::string(core::status_text(k.status()));
  // What it holds back is not left to spend.
  d.remaining_budget = core::remaining_budget(kept == held->end() ? k : core::counting_held(k, kept->second));
  d.amount_used = k.amount_used;
  if (kept != held->end() && kept->second.sol > 0) d.amount_held = core::amount_text(kept->second.sol);
  d.valid_until = zazu_base::format_rfc3339_offset(k.valid_until);
  d.valid_from = zazu_base::format_rfc3339_offset(k.valid_from);
  for (const auto& id : k.wallet_ids) d.wallets.push_back({id, "", ""});
  d.permissions = k.permissions;
  d.constraints = k.constraints;  // the agent reads the per-mint limits without what they used
  return McpResponse{resp::SlkInfo{rid, true, std::move(d)}};
}

// The lookup finishes before the write lock is requested, so the key may change in between; the
// result of revoke_key, not the copy read earlier, decides the answer. An unknown token is
// answered as not revoked, a failed lookup as an error.
asio::awaitable<McpResponse> Handler<req::SlkRevoke>::run(const Call& call, const req::SlkRevoke& r) {
  auto find = [token = r.token](const ServiceState& s) { return s.key_by_token(token); };
  auto k = co_await under_read(*call.ctx, std::move(find));
  if (!k) co_return error(call.rid, std::move(k.error().text));
  if (!*k) co_return McpResponse{resp::SlkRevoked{call.rid, false, t::kSlkNotFoundShort}};
  // The guard lives until the coroutine returns, so the lock covers both the revocation and the
  // sending of the event.
  auto guard = co_await call.ctx->shared->lock.write();
  auto revoke = [s = &call.ctx->shared->state, id = (*k)->id] { return s->revoke_key(id); };
  auto done = co_await on_pool(*call.ctx, std::move(revoke));
  if (!done) co_return McpResponse{resp::SlkRevoked{call.rid, false, std::move(done.error().text)}};
  // Every front end shows the key revoked.
  call.ctx->events->send(key_changed(**k));
  co_return McpResponse{resp::SlkRevoked{call.rid, true, t::kSlkRevoked}};
}

McpResponse Handler<req::RequestSlk>::run(const Call& call, const req::RequestSlk&) {
  return error(call.rid, t::kSlkNeedsApproval);
}

namespace {

// "1 day 2 h 5 min" style, with the exact seconds after it.
std::string duration_text(std::uint64_t secs) {
  // Each remainder feeds the next smaller unit: 93900 gives 1 day, 2 h, 5 min and 0 s, shown as "1
  // day 2 h 5 min (93900 s)".
  const std::uint64_t d = secs / 86400, h = secs % 86400 / 3600, m = secs % 3600 / 60, s = secs % 60;
  std::string out;
  auto part = [&](std::uint64_t n, const std::string& unit) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(n) + unit;
  };
  part(d, d == 1 ? " day" : " days");
  part(h, " h");
  part(m, " min");
  part(s, " s");
  if (out.empty()) return "0 s";
  // Under a minute the text is already exact, so 45 stays "45 s" while 60 becomes "1 min (60 s)".
  if (secs >= 60) out += " (" + std::to_string(secs) + " s)";
  return out;
}

// The permissions as the human reads them before granting the key.
using P = zazu_core::slk::SlkPermissions;
// The order here is the order in which the human reads the permissions.
constexpr zazu_core::slk::PermissionWord kPermissionWords[] = {
    {&P::can_balance, "balance"}, {&P::can_receive, "receive"},   {&P::can_send, "send SOL"},
    {&P::can_sign, "sign"},       {&P::can_send_tokens, "send tokens"}, {&P::can_swap, "swap"},
};
static_assert(zazu_core::slk::lists_every_permission_once(kPermissionWords),
              "the key request's description names every permission flag");

}  // namespace

// Everything a key request would grant, as the human approves it: scope,
// permissions, limits and budgets, duration, then the lists that narrow it.
std::string Handler<req::RequestSlk>::describe(const req::RequestSlk& r) {
  std::string d = "Request SLK '" + agent_name(r.name) + "' — wallets: ";
  d += r.wallet_names.empty() ? "none named" : listed(r.wallet_names, quoted_name);
  const auto& p = r.permissions;
  const auto& c = r.constraints;
  std::vector<std::string_view> perms;
  for (const auto& w : kPermissionWords)
    if (p.*w.flag) perms.push_back(w.word);
  d += "; permissions: ";
  if (perms.empty()) d += "none";
  for (std::size_t i = 0; i < perms.size(); ++i) {
    if (i > 0) d += ", ";
    d += perms[i];
  }
  // A missing limit is written out, so the human sees that nothing bounds the key there.
  d += "; SOL limits: ";
  d += c.max_amount_per_tx ? "at most " + agent_amount(*c.max_amount_per_tx) + " SOL per transaction"
                           : "no per-transaction limit";
  d += c.total_amount ? ", " + agent_amount(*c.total_amount) + " SOL in all (fees and rent count against it)"
                      : ", no total budget";
  d += "; duration: " + duration_text(r.duration_secs);
  d += "; recipients: " + (c.whitelist.empty() ? std::string("any") : "only " + listed(c.whitelist, shown));
  // Token lists are shown even when the key may neither send tokens nor swap, so a list in the
  // request does not go unmentioned.
  if (p.can_send_tokens || p.can_swap || !p.allowed_tokens.empty() || !p.denied_tokens.empty()) {
    d += "; tokens: ";
    if (!p.allowed_tokens.empty()) d += "only " + listed(p.allowed_tokens, shown);
    else d += "any";
    if (!p.denied_tokens.empty()) d += ", never " + listed(p.denied_tokens, shown);
  }
  std::size_t n = 0;
  for (const auto& [mint, t] : c.token_constraints) {
    // The count is compared before it grows, so exactly kListedEntries tokens are written out
    // before the rest are summed up. Were it 5, a request with 7 tokens would end in "limits for 2
    // more tokens"; with 5 the line is not reached.
    if (n++ == kListedEntries) {
      d += "; limits for " + std::to_string(c.token_constraints.size() - kListedEntries) + " more tokens";
      break;
    }
    d += "; token " + shown(mint) + ": ";
    d += t.max_amount_per_tx ? "at most " + agent_amount(*t.max_amount_per_tx) + " per transaction"
                             : "no per-transaction limit";
    d += t.total_budget ? ", " + agent_amount(*t.total_budget) + " in all" : ", no total budget";
    if (!t.recipient_whitelist.empty()) d += ", recipients only " + listed(t.recipient_whitelist, shown);
  }
  if (c.max_slippage_bps) d += "; max slippage: " + std::to_string(*c.max_slippage_bps) + " bps";
  return d;
}

std::string Handler<req::GetSlkInfo>::describe(const req::GetSlkInfo&) { return "Get SLK info"; }
std::string Handler<req::SlkRevoke>::describe(const req::SlkRevoke&) { return "Revoke SLK"; }

}  // namespace vevad::agent
