#pragma once
// The steps agent handlers share: the answers, the wallet a request names,
// what a key says to a request, and running a transfer or swap (charged to
// its key first, when it runs under one).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/random.hpp"
#include "base/time.hpp"
#include "daemon/agent/handler.hpp"
#include "daemon/agent_texts.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "db/slk.hpp"
#include "service/chain.hpp"
#include "service/service.hpp"
#include "telemetry/telemetry.hpp"
#include "wallet/amounts.hpp"

namespace vevad::agent {

namespace core = zazu_core::slk;
using zazu_wallet::Wallet;

// ---------------------------------------------------------------- answers

McpResponse error(const std::string& rid, std::string message);
McpResponse refusal(const std::string& rid, core::SlkValidationError e);
bool is_refusal(const McpResponse& r);

std::string network_text(const Wallet& w);

// How a transfer or swap ended.
struct Outcome {
  std::optional<std::string> signature;
  std::string error;
  bool may_have_landed = false;  // sent, and its fate is not known
};

// Whether a failed transfer may still have been submitted: only failures
// that come before anything is sent (a refused request, a locked wallet) and
// chain failures that say nothing was sent count as not.
bool may_have_landed(const zazu_service::Error& e);
Outcome outcome_of(const zazu_service::Text& r);
std::optional<std::string> failure_of(const Outcome& o);

// ---------------------------------------------------------------- wallets

// The wallet a request names, or the answer that refuses the request.
std::expected<Wallet, McpResponse> lookup(const ServiceState& s, const std::string& rid, const std::string& name);

// Under the lock: a looked-up wallet and the endpoint its chain calls go to.
inline auto target_of(Wallet w) {
  return [w = std::move(w)](const ServiceState& s) -> zazu_service::Result<zazu_service::ChainTarget> {
    return zazu_service::ChainTarget{w, s.resolve_wallet_rpc(w)};
  };
}

// Under the lock: the wallet with this id (read again) and its endpoint;
// with its key pair for a signer.
inline auto target_by_id(std::string id) {
  return [id = std::move(id)](const ServiceState& s) { return s.chain_target(id); };
}
inline auto signer_by_id(std::string id) {
  return [id = std::move(id)](const ServiceState& s) { return s.signer(id); };
}

// ---------------------------------------------------------------- keys

std::optional<core::Permission> permission_for(const McpRequest& r);

// The use of a key by a request on `wallet`, before its amount is known.
core::KeyUse use_of(const McpRequest& r, const Wallet* wallet);

// What a key says to a request that moves nothing: the refusal, or none.
std::optional<McpResponse> refuse(const Key& key, const core::KeyUse& use, const std::string& rid);

// Looks the wallet up and lets the key judge the request without an amount.
boost::asio::awaitable<std::expected<Wallet, McpResponse>> find_wallet(const Call& call, const McpRequest& r,
                                                                       const std::string& name);

// The amount a transfer moves as a key counts it, or why it cannot be read
// (answered in the transfer's own shape, as the transfer itself would).
struct Amount {
  std::optional<core::Movement> movement;
  std::string failure;
};

// Runs with no lock held (it may read the mint account).
Amount amount_of(const zazu_service::ChainTarget& target, const std::optional<std::string>& mint,
                 const std::string& text);

// The amount a transfer moves as a key counts it: the endpoint taken under
// the lock, the mint read (when it must be) without it.
boost::asio::awaitable<Amount> read_amount(DaemonContext& ctx, Wallet w, std::optional<std::string> mint,
                                           std::string text);

// ---------------------------------------------------------------- running

// Runs a transfer or swap: `prepare` takes what it needs under the lock (its
// signer), `work` talks to the chain without it. Without a key at once; under
// a key, what it moves is checked and charged in one transaction first, and
// its outcome recorded after (the amount is given back when nothing can have
// moved).
template <class Prepare, class Work>
boost::asio::awaitable<Outcome> execute(DaemonContext& ctx, Prepare prepare, Work work) {
  auto r = co_await prepare_then(ctx, std::move(prepare), std::move(work));
  co_return outcome_of(r);
}

template <class Prepare, class Work>
boost::asio::awaitable<std::expected<Outcome, McpResponse>> run_charged(DaemonContext& ctx, const Key& key,
                                                                        core::KeyUse use, const Wallet& w,
                                                                        const std::string& rid, Prepare prepare,
                                                                        Work work) {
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
    zazu_telemetry::error(agent_texts::kLogTarget, "Failed to record the outcome of a key use",
                          {{"error", r.error().text}});
  co_return outcome;
}

// `prepare` under the lock, `work` without it; a failure of either is the
// `error` answer with its text.
template <class Prepare, class Work>
boost::asio::awaitable<McpResponse> answer_of(const Call& call, Prepare prepare, Work work) {
  auto answer = co_await prepare_then(*call.ctx, std::move(prepare), std::move(work));
  if (!answer) co_return error(call.rid, answer.error().text);
  co_return std::move(*answer);
}

}  // namespace vevad::agent
