#pragma once
// The steps agent handlers share: the answers, the wallet a request names,
// what a key says to a request, and running a transfer or swap (charged to
// its key first, when it runs under one).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/random.hpp"
#include "base/time.hpp"
#include "daemon/agent/handler.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent_texts.hpp"
#include "daemon/balances.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "db/slk.hpp"
#include "service/chain.hpp"
#include "service/key_spend.hpp"
#include "service/service.hpp"
#include "service/texts.hpp"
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

// The wallet a request names, or the answer that refuses the request (with
// the client socket's texts: handlers::resolve_wallet).
std::expected<Wallet, McpResponse> lookup(const ServiceState& s, const std::string& rid, const std::string& name);

// Under the lock: a looked-up wallet and the endpoint its chain calls go to.
inline auto target_of(Wallet w) {
  return [w = std::move(w)](const ServiceState& s) -> zazu_service::Result<zazu_service::ChainTarget> {
    return zazu_service::Result<zazu_service::ChainTarget>(s.chain_target(w));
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

// The use of a key by a request on `wallet`, before its amount is known: the
// permission and action its handler declares (a request a key cannot carry
// has no use of one).
template <class Req>
core::KeyUse use_of(const Req&, const Wallet* wallet) {
  using H = Handler<Req>;
  static_assert(std::is_same_v<std::decay_t<decltype(H::permission)>, core::Permission>,
                "a request run under a key declares the permission it needs");
  core::KeyUse use;
  use.operation = std::string(H::action);
  use.permission = H::permission;
  if (wallet) use.wallet_id = wallet->id;
  return use;
}

// What a key says to a request that moves nothing: the refusal, or none.
std::optional<McpResponse> refuse(const Key& key, const core::KeyUse& use, const std::string& rid);

// Looks the wallet up and lets the key judge the request without an amount.
boost::asio::awaitable<std::expected<Wallet, McpResponse>> find_wallet(const Call& call, core::KeyUse use,
                                                                       const std::string& name);
template <class Req>
boost::asio::awaitable<std::expected<Wallet, McpResponse>> find_wallet(const Call& call, const Req& r) {
  static_assert(!std::is_null_pointer_v<decltype(Handler<Req>::wallet)>, "the request names a wallet");
  const std::string& name = r.*Handler<Req>::wallet;
  auto use = use_of(r, nullptr);
  co_return co_await find_wallet(call, std::move(use), name);
}

// The amount text of a request that moves money: the member its handler
// declares holding it (its `amount` fact). A request whose handler declares
// none moves nothing: reading one from it does not build.
template <class Req>
const std::string& amount_text(const Req& r) {
  using H = Handler<Req>;
  static_assert(!std::is_null_pointer_v<std::decay_t<decltype(H::amount)>>,
                "a request that moves money declares the member holding its amount (its handler's amount fact)");
  return r.*H::amount;
}

// The amount a transfer or swap moves, read once at the start of its
// handler into base units: that one value is what is signed and, under a
// key, what the key is charged (run_charged). `read` (zazu_service's
// token_amount or swap_amount) runs on the wallet's endpoint, taken under
// the lock, without it: it may read the mint account.
template <class Read>
boost::asio::awaitable<zazu_service::Result<zazu_service::BaseAmount>> read_amount(DaemonContext& ctx, const Wallet& w,
                                                                                   Read read) {
  auto target = target_of(w);
  auto ask = [read = std::move(read)](zazu_service::ChainTarget t) { return read(t.endpoint); };
  co_return co_await prepare_then(ctx, std::move(target), std::move(ask));
}

// The outcome of a transfer that failed before it was built.
Outcome failed(const zazu_service::Error& e);

// ---------------------------------------------------------------- running

// A transfer or swap built and measured, with the signer that signs it.
struct Built {
  zazu_service::Signer signer;
  zazu_service::Prepared prepared;
};

// Runs a transfer or swap of `amount` (read_amount): `prepare` takes what it
// needs under the lock (its signer), `build(ready, amount)` builds and
// measures the transaction without it (a zazu_service::Result<Built>), then
// it is signed and sent. Without a key at once, after a human's approval:
// the transaction's signature, blockhash and wallet are stored on the
// request's row before it is sent (not stored: not sent), so that a daemon
// that stops meanwhile leaves what the next start asks the chain about
// (service/interrupted.hpp). Under a key, that same amount is checked and
// charged in one transaction first, then what the built transaction costs
// beyond that (its fee, rent paid into accounts others own) in a second,
// before it is signed; its outcome is recorded after (the amount and the
// cost are given back when nothing can have moved).
//
// What the send itself answered is kept in `sent` once it was tried (none:
// nothing was sent), for the balances it may have moved.
using SendTried = std::shared_ptr<std::optional<zazu_service::Text>>;
template <class Prepare, class Build>
boost::asio::awaitable<Outcome> execute(DaemonContext& ctx, const std::string& rid, const Wallet& w,
                                        zazu_service::BaseAmount amount, Prepare prepare, Build build,
                                        SendTried sent) {
  using Ready = typename std::invoke_result_t<Prepare&, const ServiceState&>::value_type;
  using Taken = std::pair<Ready, zazu_db::RequestDb>;
  auto take = [prepare = std::move(prepare)](const ServiceState& s) -> zazu_service::Result<Taken> {
    auto ready = prepare(s);
    if (!ready) return std::unexpected(std::move(ready.error()));
    return Taken{std::move(*ready), s.request_store()};
  };
  auto work = [build = std::move(build), amount = std::move(amount), rid, wallet_id = w.id,
               sent](Taken taken) -> zazu_service::Text {
    auto b = build(std::move(taken.first), amount);
    if (!b) return std::unexpected(std::move(b.error()));
    const zazu_db::RequestDb& requests = taken.second;
    // Recorded as the request's own transaction; one another request, key
    // use or send owns is built again over a newer blockhash (or not sent).
    std::string recorded;
    zazu_wallet::rpc::BeforeSend record =
        [&](const zazu_wallet::rpc::Sending& s) -> std::expected<void, zazu_wallet::rpc::NotKept> {
      auto r = requests.record_signed(rid, s.signature, s.blockhash, wallet_id, s.window, s.genesis, s.endpoint);
      if (!r) return std::unexpected(zazu_wallet::rpc::NotKept{zazu_service::texts::kFailedToRecordSigned + r.error().text()});
      if (*r == zazu_db::SignatureRecord::OwnedElsewhere)
        return std::unexpected(zazu_wallet::rpc::NotKept{std::string(zazu_wallet::rpc::kAlreadySent), true});
      recorded = s.signature;
      return {};
    };
    auto r = zazu_service::send_prepared(b->signer, std::move(b->prepared), record);
    // Not sent as its own (nothing of it was handed over): the row no longer
    // names it, so nothing of it is watched or settled as this request's. A
    // transaction handed over is the request's, whatever the send call
    // answered.
    if (!r && r.error().not_sent && !recorded.empty())
      if (auto f = requests.record_not_sent(rid, recorded); !f)
        zazu_telemetry::error(agent_texts::kLogTarget, "Failed to record a transaction as not sent",
                              {{"request_id", rid}, {"error", f.error().text()}});
    // Found nowhere by every read once its blockhash had expired: reads can
    // be wrong, so its agent is told it is not confirmed and may still land
    // (its row stays unknown until the chain settles it), never that it
    // failed.
    if (!r && r.error().absent && !recorded.empty())
      r = std::unexpected(zazu_service::Error{zazu_service::ErrorKind::Chain,
                                              zazu_service::texts::kGivenBackOnAbsence + recorded + ")", {}, true});
    *sent = r;
    return r;
  };
  // From its first read to its outcome, on a thread of its own.
  auto r = co_await prepare_then_send(ctx, std::move(take), std::move(work));
  co_return outcome_of(r);
}

// Under a key the request's id is taken for good in the synced transaction
// of the first charge (the request holds it from its start); an id found
// used there is answered as such, nothing charged. Either way, once a
// transaction was sent, the balances it may have moved (its wallet's, and a
// recipient's that is one of the wallets) are announced (balances.hpp).
template <class Prepare, class Build>
boost::asio::awaitable<std::expected<Outcome, McpResponse>> run_key_spend(DaemonContext& ctx, const Key& key,
                                                                          core::KeyUse use, const Wallet& w,
                                                                          const std::string& rid,
                                                                          zazu_service::BaseAmount amount,
                                                                          Prepare prepare, Build build, SendTried sent);
//
// Only a request whose handler declares its amount moves money: a handler
// that calls this for a request without the fact does not build (the fact
// is what stops its amount before a human is asked, names the wallet that
// signs and settles what a stop left running).
template <class Req, class Prepare, class Build>
boost::asio::awaitable<std::expected<Outcome, McpResponse>> run_charged(const Call& call, const Req& r, core::KeyUse use,
                                                                        const Wallet& w, zazu_service::BaseAmount amount,
                                                                        Prepare prepare, Build build) {
  static_assert(Handler<Req>::sends,
                "a request that moves money declares the member holding its amount (its handler's amount fact)");
  const std::shared_ptr<DaemonContext>& ctx = call.ctx;
  const Key& key = call.key;
  const std::string& rid = call.rid;
  balances::Touched touched{{w.id}, {}};
  if (use.recipient) touched.addresses.push_back(*use.recipient);
  auto sent = std::make_shared<std::optional<zazu_service::Text>>();
  std::expected<Outcome, McpResponse> done;
  if (!key)
    done = co_await execute(*ctx, rid, w, std::move(amount), std::move(prepare), std::move(build), sent);
  else
    done = co_await run_key_spend(*ctx, key, std::move(use), w, rid, std::move(amount), std::move(prepare),
                                  std::move(build), sent);
  if (*sent) balances::after_send(ctx, std::move(touched), **sent);
  co_return done;
}

template <class Prepare, class Build>
boost::asio::awaitable<std::expected<Outcome, McpResponse>> run_key_spend(DaemonContext& ctx, const Key& key,
                                                                          core::KeyUse use, const Wallet& w,
                                                                          const std::string& rid,
                                                                          zazu_service::BaseAmount amount,
                                                                          Prepare prepare, Build build, SendTried sent) {
  namespace ks = zazu_service::key_spend;
  use.movement = ks::movement_of(amount);
  ks::Spend spend;
  spend.request_id = rid;
  spend.key_id = key->key.id;
  spend.usage.id = zazu_base::uuid_v4();
  spend.usage.slk_id = key->key.id;
  spend.usage.timestamp = zazu_base::utc_now();
  spend.usage.operation = use.operation;
  spend.usage.wallet_id = w.id;
  spend.usage.network = std::string(zazu_wallet::to_string(w.network));
  spend.usage.amount = amount.text;
  spend.usage.recipient = use.recipient;
  spend.use = std::move(use);

  // Under the lock: what the transaction needs (its signer) and the key's
  // tables; the spend itself runs without it (service/key_spend.hpp). A
  // prepare that fails (a locked wallet) fails the build, once charged.
  auto take = [prepare = std::move(prepare)](const ServiceState& s) {
    return std::make_pair(prepare(s), s.key_store());
  };
  auto taken = co_await under_read(ctx, std::move(take));
  // Once the daemon's stop has begun, a failure before the transaction was
  // handed over is answered not sent because of the stop (its key given
  // back, its use recorded so).
  auto run = [spend = std::move(spend), keys = std::move(taken.second), ready = std::move(taken.first),
              build = std::move(build), amount = std::move(amount), waits = ctx.waits, sent, events = ctx.events,
              changed = key_changed(key->key), stop = ctx.stop]() mutable {
    ks::Build make = [&]() -> zazu_service::Result<ks::Ready> {
      if (!ready) return std::unexpected(std::move(ready.error()));
      auto b = build(std::move(*ready), amount);
      if (!b) return std::unexpected(zazu_service::unsent_by_stop(stop.get(), std::move(b.error())));
      auto built = std::make_shared<Built>(std::move(*b));
      const std::uint64_t cost = built->prepared.cost_lamports, fee = built->prepared.fee.total();
      auto send = [built, sent, stop](const zazu_wallet::rpc::BeforeSend& before_send) {
        auto r = zazu_service::send_prepared(built->signer, std::move(built->prepared), before_send);
        if (!r) r.error() = zazu_service::unsent_by_stop(stop.get(), std::move(r.error()));
        *sent = r;
        return r;
      };
      auto on_chain = [endpoint = built->signer.endpoint](const std::string& signature,
                                                          std::chrono::steady_clock::time_point deadline) {
        return zazu_service::cost_on_chain(endpoint, signature, deadline);
      };
      return ks::Ready{cost, std::move(send), fee, std::move(on_chain)};
    };
    // What the chain does not say in time is recorded on a thread of its own.
    ks::Later later;
    if (waits)
      later = [waits, events, changed](std::function<void()> job) {
        auto record = [job = std::move(job), events, changed] {
          try {
            job();
          } catch (const std::exception& e) {
            zazu_telemetry::error(agent_texts::kLogTarget, "Failed to record the outcome of a key use", {{"error", e.what()}});
          }
          events->send(changed);
        };
        // Asked on a thread of the pool, which takes it in turn; should the
        // pool refuse it, it is recorded here, late rather than never.
        auto shared = std::make_shared<decltype(record)>(std::move(record));
        if (!waits->post([shared] { (*shared)(); })) (*shared)();
      };
    return ks::spend(keys, spend, make, later);
  };
  auto done = co_await on_own_thread(ctx, std::move(run));
  // The front ends follow the key's use: charged, settled or given back (an
  // outcome the chain tells later is announced when it is recorded).
  ctx.events->send(key_changed(key->key));
  if (!done) co_return std::unexpected(error(rid, std::move(done.error().text)));
  if (std::holds_alternative<ks::IdUsed>(*done)) {
    auto first = [rid](const zazu_service::ServiceState& s) { return duplicate_id_text(s, rid); };
    std::string text = co_await under_read(ctx, std::move(first));
    co_return std::unexpected(error(rid, std::move(text)));
  }
  if (auto* refused = std::get_if<ks::Refused>(&*done)) co_return std::unexpected(refusal(rid, std::move(*refused)));
  auto& ended = std::get<ks::Ended>(*done);
  co_return Outcome{std::move(ended.signature), std::move(ended.error), ended.may_have_landed};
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
