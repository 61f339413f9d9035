#include "daemon/agent/prelude.hpp"

#include <type_traits>

#include "daemon/agent/requests.hpp"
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

Outcome outcome_of(const zazu_service::Text& r) {
  if (r) return Outcome{*r, {}, false};
  return Outcome{std::nullopt, r.error().text, may_have_landed(r.error())};
}

std::optional<std::string> failure_of(const Outcome& o) {
  return o.signature ? std::nullopt : std::optional<std::string>(o.error);
}

std::optional<bool> unknown_flag(const Outcome& o) {
  if (o.signature || !o.may_have_landed) return std::nullopt;
  return true;
}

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
  use.wallet_id = w->id;
  if (auto no = refuse(call.key, use, call.rid)) co_return std::unexpected(std::move(*no));
  co_return w;
}

Amount amount_of(const zazu_service::ChainTarget& target, const std::optional<std::string>& mint,
                 const std::string& text) {
  std::uint8_t decimals = 9;
  const bool native = !mint || *mint == core::kNativeMint;
  if (!native) {
    auto d = zazu_service::mint_decimals_of(target, *mint);
    if (!d) return {std::nullopt, std::move(d.error())};
    decimals = *d;
  }
  auto raw = native ? zazu_wallet::rpc::amount_text_to_lamports(text) : zazu_wallet::rpc::amount_text_to_raw(text, decimals);
  if (!raw) return {std::nullopt, raw.error().detail};
  return {core::Movement{native ? std::nullopt : mint, core::from_base_units(*raw, decimals), text}, {}};
}

asio::awaitable<Amount> read_amount(DaemonContext& ctx, Wallet w, std::optional<std::string> mint, std::string text) {
  auto prepare = target_of(std::move(w));
  auto target = co_await under_read(ctx, std::move(prepare));
  auto read = [t = std::move(*target), mint = std::move(mint), text = std::move(text)] { return amount_of(t, mint, text); };
  co_return co_await on_network(ctx, std::move(read));
}

}  // namespace vevad::agent
