/*
 * Turns results of the service layer into the answers and outcomes agent handlers work with, and
 * lets a key judge a request before it runs. A wallet is looked up under the lock first, because
 * the key's check needs its id.
 */
#include "daemon/agent/prelude.hpp"

#include <type_traits>

#include "daemon/agent/requests.hpp"
#include "daemon/handlers/prelude.hpp"
#include "wallet/rpc.hpp"

namespace vevad::agent {

namespace asio = boost::asio;
namespace resp = zazu_proto::mcp_response;
namespace t = agent_texts;

McpResponse error(const std::string& rid, std::string message) { return zazu_proto::error_response(rid, std::move(message)); }

McpResponse refusal(const std::string& rid, core::SlkValidationError e) {
  return McpResponse{resp::SlkValidationError{rid, std::move(e)}};
}

bool is_refusal(const McpResponse& r) { return std::holds_alternative<resp::SlkValidationError>(r.v); }

std::string network_text(const Wallet& w) { return std::string(zazu_wallet::debug_name(w.network)); }

bool may_have_landed(const zazu_service::Error& e) { return zazu_service::key_spend::may_have_landed(e); }

// A signature marks success throughout: failure_of and unknown_flag test it before they look at
// the other fields.
Outcome outcome_of(const zazu_service::Text& r) {
  if (r) return Outcome{*r, {}, false};
  return Outcome{std::nullopt, r.error().text, may_have_landed(r.error())};
}

std::optional<std::string> failure_of(const Outcome& o) {
  return o.signature ? std::nullopt : std::optional<std::string>(o.error);
}

// Never returns false: a known outcome leaves the flag out of the answer.
std::optional<bool> unknown_flag(const Outcome& o) {
  if (o.signature || !o.may_have_landed) return std::nullopt;
  return true;
}

std::expected<Wallet, McpResponse> lookup(const ServiceState& s, const std::string& rid, const std::string& name) {
  auto w = handlers::resolve_wallet(s, name);
  if (!w) return std::unexpected(error(rid, std::move(w.error().text)));
  return std::move(*w);
}

// Without a key a human has approved the request, so there is nothing to check. With one, the key
// is judged at the current time.
std::optional<McpResponse> refuse(const Key& key, const core::KeyUse& use, const std::string& rid) {
  if (!key) return std::nullopt;
  if (auto e = core::check_use(*key, use, zazu_base::utc_now())) return refusal(rid, std::move(*e));
  return std::nullopt;
}

asio::awaitable<std::expected<Wallet, McpResponse>> find_wallet(const Call& call, core::KeyUse use,
                                                                const std::string& name) {
  auto find = [rid = call.rid, name](const ServiceState& s) { return lookup(s, rid, name); };
  auto w = co_await under_read(*call.ctx, std::move(find));
  if (!w) co_return w;
  // The id is known only now; the caller's use arrives without it, and the key must judge the
  // wallet actually found.
  use.wallet_id = w->id;
  if (auto no = refuse(call.key, use, call.rid)) co_return std::unexpected(std::move(*no));
  co_return w;
}

Outcome failed(const zazu_service::Error& e) { return Outcome{std::nullopt, e.text, may_have_landed(e)}; }

}  // namespace vevad::agent
