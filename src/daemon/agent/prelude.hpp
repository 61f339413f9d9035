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
// chain failures whose transaction's fate is known count as not. The chain
// failure says so itself where it happens (its flag, never its text).
bool may_have_landed(const zazu_service::Error& e);
Outcome outcome_of(const zazu_service::Text& r);
std::optional<std::string> failure_of(const Outcome& o);
// The answer's flag for an outcome that is not known: true, or left out.
std::optional<bool> unknown_flag(const Outcome& o);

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

// A transfer or swap built and measured, with the signer that signs it.
struct Built {
  zazu_service::Signer signer;
  zazu_service::Prepared prepared;
};

// Runs a transfer or swap: `prepare` takes what it needs under the lock (its
// signer), `build` builds and measures the transaction without it (a
// zazu_service::Result<Built>), then it is signed and sent. Without a key at
// once; under a key, what it moves is checked and charged in one transaction
// first, then what the built transaction costs beyond that (its fee, rent
// paid into accounts others own) in a second, before it is signed; its
// outcome is recorded after (the amount and the cost are given back when
// nothing can have moved).
template <class Prepare, class Build>
boost::asio::awaitable<Outcome> execute(DaemonContext& ctx, Prepare prepare, Build build) {
  auto work = [build = std::move(build)](auto ready) -> zazu_service::Text {
    auto b = build(std::move(ready));
    if (!b) return std::unexpected(std::move(b.error()));
    return zazu_service::send_prepared(b->signer, std::move(b->prepared));
  };
  auto r = co_await prepare_then(ctx, std::move(prepare), std::move(work));
  co_return outcome_of(r);
}

template <class Prepare, class Build>
boost::asio::awaitable<std::expected<Outcome, McpResponse>> run_charged(DaemonContext& ctx, const Key& key,
                                                                        core::KeyUse use, const Wallet& w,
                                                                        const std::string& rid, Prepare prepare,
                                                                        Build build) {
  if (!key) co_return co_await execute(ctx, std::move(prepare), std::move(build));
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

  zazu_db::SlkDb::Settlement settled;
  core::Amount cost = 0;
  const auto settle = [&]() -> boost::asio::awaitable<void> {
    auto job = [slk_id = key->key.id, usage_id = usage.id, movement = use.movement, settled, cost](const ServiceState& s) {
      return s.settle_key_use(slk_id, usage_id, movement, settled, cost);
    };
    if (auto r = co_await read_state(ctx, std::move(job)); !r)
      zazu_telemetry::error(agent_texts::kLogTarget, "Failed to record the outcome of a key use",
                            {{"error", r.error().text}});
  };

  // Built and measured before anything is signed.
  auto built = co_await prepare_then(ctx, std::move(prepare), std::move(build));
  if (!built) {
    Outcome failed = outcome_of(zazu_service::Text(std::unexpect, std::move(built.error())));
    settled.error = failure_of(failed);
    settled.refund = true;
    co_await settle();
    co_return failed;
  }
  cost = core::from_base_units(built->prepared.cost_lamports, 9);
  auto charge_cost = [slk_id = key->key.id, usage_id = usage.id, movement = use.movement, cost](const ServiceState& s) {
    return s.charge_key_cost(slk_id, usage_id, movement, cost);
  };
  auto costed = co_await read_state(ctx, std::move(charge_cost));
  if (!costed) {
    // Not charged: nothing is signed, and the amount goes back.
    settled.error = costed.error().text;
    settled.refund = true;
    cost = 0;
    co_await settle();
    co_return std::unexpected(error(rid, std::move(costed.error().text)));
  }
  if (*costed) co_return std::unexpected(refusal(rid, std::move(**costed)));

  auto send = [b = std::move(*built)]() mutable { return zazu_service::send_prepared(b.signer, std::move(b.prepared)); };
  Outcome outcome = outcome_of(co_await on_network(ctx, std::move(send)));
  settled.success = outcome.signature.has_value();
  settled.tx_id = outcome.signature;
  settled.error = failure_of(outcome);
  settled.refund = !settled.success && !outcome.may_have_landed;
  co_await settle();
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
