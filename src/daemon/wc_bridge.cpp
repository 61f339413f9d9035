#include "daemon/wc_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "base/encoding.hpp"
#include "base/stop.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "config/wallet.hpp"
#include "daemon/approvals.hpp"
#include "daemon/blocking.hpp"
#include "daemon/context.hpp"
#include "daemon/networks.hpp"
#include "daemon/outcomes.hpp"
#include "daemon/texts.hpp"
#include "daemon/user_log.hpp"
#include "http/server.hpp"
#include "proto/request_actions.hpp"
#include "proto/wc_methods.hpp"
#include "service/chain.hpp"
#include "service/interrupted.hpp"
#include "service/wc_signing.hpp"
#include "solana/keys.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"
#include "wallet/rpc.hpp"
#include "wc/types.hpp"

namespace vevad::wc_bridge {

namespace asio = boost::asio;
namespace tel = zazu_telemetry;
namespace ev = zazu_wc::session::events;
namespace wcc = zazu_proto::wc_command;
using zazu_service::wc_actor::Outcome;
using zazu_service::ServiceState;

namespace {

constexpr std::string_view kTarget = "vevad::wc";
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

// Text a dapp supplied, set off from the wallet's own words: in double
// quotes, with quotation marks, backslashes and control characters escaped
// (it can neither end the quotation nor begin a line of its own), and
// invisible and bidirectional characters replaced.
std::string set_off(std::string_view s) { return zazu_base::replace_controls(zazu_base::debug_quote(s)); }
std::string set_off_field(std::string_view s) { return set_off(zazu_base::outside_text(s, zazu_base::kMaxFieldChars)); }

// A message to sign as the human reads it, whole: its text quoted, or its
// bytes in hexadecimal when it is no printable text.
std::string shown_message(const std::vector<std::uint8_t>& bytes) {
  if (auto text = zazu_service::wc_signing::message_text(bytes)) return set_off(*text);
  return std::to_string(bytes.size()) + " bytes that are not text, in hexadecimal: " + zazu_base::hex_encode(bytes);
}

// A dapp as the human reads it: its name quoted, and where it says it lives:
// the origin of its URL, or the URL quoted when it does not read as one.
std::string dapp_of(const zazu_wc::types::AppMetadata& m) {
  std::string s = set_off(zazu_base::outside_text(m.name, zazu_base::kMaxNameChars));
  if (m.url.empty()) return s;
  if (auto origin = zazu_http::server::web_origin(m.url)) return s + " (" + *origin + ")";
  return s + " (" + set_off_field(m.url) + ")";
}

// Methods a dapp names: those of the method table by their name, others quoted.
std::string methods_text(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& m : v) {
    const auto* row = zazu_proto::wc_methods::find(m);
    out += (out.empty() ? "" : ", ") + (row ? std::string(row->wire) : set_off_field(m));
  }
  return out;
}

// The text a transaction that is only signed carries: the dapp sends it.
constexpr std::string_view kSignedOnly =
    "Signed only: the dapp submits it itself, so its effect can differ if the chain changes before then";

// A chain as the human reads it: a public cluster's by its name (and the
// chain id when asked for), a network of its own by its chain id; text that
// is no chain id, quoted.
std::string cluster_text(std::string_view chain_id, bool with_id = true) {
  namespace cw = zazu_config::wallet;
  if (!cw::is_solana_chain_id(chain_id)) return set_off_field(chain_id);
  std::string name = cw::chain_name(chain_id);
  return with_id && cw::public_cluster_of_chain(chain_id) ? name + " (" + std::string(chain_id) + ")" : name;
}


// What a dapp's session proposal offers a wallet: the chain its endpoint
// serves, or why it is offered to no dapp.
std::string offered_text(const zazu_config::WalletNetwork& n) {
  if (n.chain_id.empty()) return "offered to no dapp: " + n.chain_unknown;
  return "on " + cluster_text(n.chain_id);
}

// The action a dapp's request is listed under: its method's, or the one of
// a method the wallet does not serve.
std::string action_of(std::string_view method) {
  const auto* row = zazu_proto::wc_methods::find(method);
  if (!row || row->action.empty()) return std::string(zazu_proto::actions::kWcRequest);
  return std::string(row->action);
}

// Refuses a waiting entry to the dapp when nobody decided in time.
asio::awaitable<void> expire_later(std::weak_ptr<DaemonContext> weak, std::string id, std::chrono::milliseconds after) {
  asio::steady_timer t(co_await asio::this_coro::executor, after);
  co_await t.async_wait(asio::use_awaitable);
  // A decision under way is waited for: it ends the entry, or gives it back
  // (a locked wallet), and then the time is up.
  for (;;) {
    auto ctx = weak.lock();
    if (!ctx || !ctx->pending->deciding(id)) break;
    t.expires_after(std::chrono::milliseconds(100));
    co_await t.async_wait(asio::use_awaitable);
  }
  auto ctx = weak.lock();
  if (!ctx || !ctx->wc) co_return;
  auto held = ctx->pending->take(id);
  if (!held) co_return;
  auto rejection = dapp_rejection(*held);
  if (!rejection) co_return;
  // Denied, and kept as expired.
  outcomes::Recorded expired{zazu_db::RequestOutcome::Expired, std::nullopt, std::nullopt};
  co_await outcomes::record(*ctx, id, std::move(expired));
  tel::info(kTarget, "Dapp request not decided in time: refused", {{"request_id", id}});
  (void)co_await ctx->wc->send(std::move(*rejection));
}

// Puts an entry into the requests list and starts its time-out.
asio::awaitable<bool> list_for_human(std::shared_ptr<DaemonContext> ctx, zazu_service::pending::Held held,
                                     std::string action, std::string description) {
  const std::string id = held.id;
  description = zazu_base::outside_text(description, zazu_base::kMaxDescriptionChars);
  // Held before it is listed: a human who sees the row can decide it.
  if (!ctx->pending->hold(std::move(held))) {
    tel::error(kTarget, "A dapp request's id is held already", {{"request_id", id}});
    co_return false;
  }
  auto store = [id, action, description](const ServiceState& s) { return s.record_request(id, action, description); };
  auto stored = co_await under_shared(*ctx, std::move(store));
  if (!stored || !*stored) {
    tel::error(kTarget, "Failed to store a dapp request", {{"request_id", id}});
    (void)ctx->pending->take(id);
    co_return false;
  }
  ctx->events->send(zazu_proto::event::RequestReceived{id, action, description});
  user_log::write(ctx, user_log::request_pending(id, description));
  asio::co_spawn(co_await asio::this_coro::executor,
                 expire_later(std::weak_ptr<DaemonContext>(ctx), id, ctx->pending->wait_limit()), asio::detached);
  co_return true;
}

// Keeps which row a dapp's request is listed as, before the row is stored:
// should the daemon stop before its dapp is answered, the next start tells
// the dapp what that row says.
asio::awaitable<void> link_row(DaemonContext& ctx, const ev::SessionRequest& r, const std::string& id) {
  auto link = [db = ctx.wc->db(), topic = r.topic, rpc_id = r.id, id] { return db.link_seen(topic, rpc_id, id); };
  if (auto linked = co_await on_pool(ctx, std::move(link)); !linked)
    tel::warn(kTarget, "Failed to keep which request a dapp's request is listed as",
              {{"request_id", id}, {"error", linked.error().text()}});
}

// A request refused before the human was asked: listed as refused with the
// reason, and the dapp told why.
asio::awaitable<void> refuse_at_once(std::shared_ptr<DaemonContext> ctx, const ev::SessionRequest& r,
                                     std::string description, std::string reason) {
  const std::string id = zazu_base::uuid_v4();
  const std::string action = action_of(r.method);
  co_await link_row(*ctx, r, id);
  description = zazu_base::outside_text(description, zazu_base::kMaxDescriptionChars);
  auto store = [id, action, description, reason](const ServiceState& s) -> zazu_service::Result<void> {
    auto stored = s.record_request(id, action, description);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto r = s.refuse_request(id); !r) return r;
    return s.record_outcome(id, zazu_db::RequestOutcome::Failed, reason);
  };
  (void)co_await under_shared(*ctx, std::move(store));
  ctx->events->send(zazu_proto::event::RequestReceived{id, action, description});
  tel::info(kTarget, "Dapp request refused",
            {{"request_id", id}, {"reason", zazu_base::outside_text(reason, zazu_base::kMaxDescriptionChars)}});
  zazu_proto::WcCommand command =
      wcc::FailRequest{r.topic, r.id, zazu_wc::types::kUserRejectedCode, texts::kRefusedByWallet + reason};
  (void)co_await ctx->wc->send(std::move(command));
}

// A request larger than the wallet reads (its size in `too_large`): listed
// as refused with what its beginning showed, and its dapp told why.
asio::awaitable<void> refuse_too_large(std::shared_ptr<DaemonContext> ctx, const ev::SessionRequest& r) {
  const auto* row = zazu_proto::wc_methods::find(r.method);
  std::string description = "DApp request: " + dapp_of(r.peer) + " asks wallet " + r.wallet_address;
  if (!r.chain_id.empty()) description += " on " + cluster_text(r.chain_id, false);
  description += " to " + (row ? std::string(row->phrase)
                               : r.method.empty() ? std::string(texts::kUnreadMethod) : "use method " + set_off_field(r.method));
  const std::string reason = texts::kTooLargeIs + std::to_string(r.too_large) + texts::kTooLargeMoreThan +
                             std::to_string(zazu_wc::relay::kMaxFrameBytes) + texts::kTooLargeReads;
  co_await refuse_at_once(ctx, r, description + " \u2014 refused: " + reason, reason);
}

asio::awaitable<void> on_proposal(std::shared_ptr<DaemonContext> ctx, ev::SessionProposed p) {
  std::string asked;
  for (const auto& c : p.required_chains) asked += (asked.empty() ? "" : ", ") + cluster_text(c);
  for (const auto& c : p.optional_chains)
    if (std::find(p.required_chains.begin(), p.required_chains.end(), c) == p.required_chains.end())
      asked += (asked.empty() ? "" : ", ") + cluster_text(c);
  std::string description = "Connect DApp: " + dapp_of(p.proposer) + " asks for a Solana session on " +
                            (asked.empty() ? std::string("no chain it names") : asked);
  std::vector<std::string> methods = p.required_methods;
  methods.insert(methods.end(), p.optional_methods.begin(), p.optional_methods.end());
  if (!methods.empty()) description += " (methods: " + methods_text(methods) + ")";
  // What an approval gives: the wallet chosen, on the network its endpoint
  // serves, as each is shown here (an approval is held to it).
  struct Offer {
    std::string text;
    std::map<std::string, zazu_config::WalletNetwork, std::less<>> networks;
  };
  auto list = [](const ServiceState& s) -> zazu_service::Result<Offer> {
    auto wallets = s.list_wallets();
    if (!wallets) return std::unexpected(std::move(wallets.error()));
    Offer offer;
    for (const auto& w : *wallets) {
      auto network = s.wallet_network(w);
      offer.text += (offer.text.empty() ? "" : ", ") + zazu_base::outside_text(w.name, zazu_base::kMaxNameChars) +
                    " (" + w.public_address + ") " + offered_text(network);
      offer.networks.emplace(w.id, std::move(network));
    }
    return offer;
  };
  // Every wallet's endpoint is asked again (all at once) before the human
  // reads what is offered.
  co_await networks::read_again(ctx);
  Offer offer;
  if (auto listed = co_await under_shared(*ctx, std::move(list))) offer = std::move(*listed);
  description += ". It gets the wallet chosen at approval, on the network that wallet's endpoint serves";
  if (!offer.text.empty()) description += ": " + offer.text;
  zazu_service::pending::Held h{zazu_base::uuid_v4(), zazu_service::pending::DappProposal{p.id, std::move(offer.networks)}};
  if (!co_await list_for_human(ctx, std::move(h), std::string(zazu_proto::actions::kWcSessionProposal), description)) {
    zazu_proto::WcCommand command = wcc::RejectProposal{p.id, {}};
    (void)co_await ctx->wc->send(std::move(command));
  }
}

asio::awaitable<void> on_request(std::shared_ptr<DaemonContext> ctx, ev::SessionRequest r) {
  namespace sig = zazu_service::wc_signing;
  namespace wm = zazu_proto::wc_methods;
  if (r.too_large > 0) co_return co_await refuse_too_large(ctx, r);
  // The wallet's own words first; what the dapp wrote comes quoted, and its
  // message last.
  const auto* row = wm::find(r.method);
  const std::string head = "DApp request: " + dapp_of(r.peer) + " asks wallet " + r.wallet_address + " on " +
                           cluster_text(r.chain_id, false) + " to " +
                           (row ? std::string(row->phrase) : "use method " + set_off_field(r.method));
  const auto method = sig::method_of(r.method);
  if (!method)
    co_return co_await refuse_at_once(ctx, r, head + " \u2014 refused: the wallet does not serve this method",
                                      "unsupported method: " + set_off_field(r.method));
  std::string description = head;
  auto wallet = zazu_solana::Pubkey::parse(r.wallet_address);
  if (!wallet) co_return co_await refuse_at_once(ctx, r, description, "unsupported request");
  auto prepared = sig::prepare(*method, r.params, *wallet);
  if (!prepared) {
    description += " \u2014 refused: " + prepared.error();
    co_return co_await refuse_at_once(ctx, r, description, prepared.error());
  }
  // The wallet's network now, with the endpoint it is checked on: the
  // request runs on the network it names, or not at all.
  struct Bound {
    ServiceState::ChainTarget target;
    zazu_config::WalletNetwork network;
  };
  auto bound_of = [id = r.wallet_id](const ServiceState& s) -> zazu_service::Result<Bound> {
    auto target = s.chain_target(id);
    if (!target) return std::unexpected(std::move(target.error()));
    auto network = s.wallet_network(target->wallet);
    return Bound{std::move(*target), std::move(network)};
  };
  // Its wallet's endpoint (that one alone) is asked again before the
  // request is judged and shown (a request refused for it ends its
  // session below, once the dapp is told why).
  (void)co_await networks::learn(ctx, networks::Which::All, r.wallet_id);
  auto bound = co_await under_read(*ctx, std::move(bound_of));
  if (!bound) {
    description += " \u2014 refused: " + bound.error().text;
    co_return co_await refuse_at_once(ctx, r, description, bound.error().text);
  }
  if (auto moved = network_refusal(r.chain_id, bound->network)) {
    description += " \u2014 refused: " + *moved;
    co_await refuse_at_once(ctx, r, description, *moved);
    // Its session names a network its wallet left: it ends too.
    co_return co_await follow_networks(ctx);
  }
  std::vector<zazu_wallet::rpc::AllowedEffect> allowed;
  if (const auto* m = std::get_if<sig::MessageRequest>(&prepared->what)) {
    description += ": " + shown_message(m->bytes);
  } else {
    // Simulated on the wallet's endpoint, the state's lock not held meanwhile.
    auto check = [txs = std::get<sig::TransactionRequest>(prepared->what), w = *wallet,
                  endpoint = bound->target.endpoint]() -> zazu_service::Result<sig::CheckedTransactions> {
      auto effect = sig::check_transactions(zazu_service::rpc_of(endpoint), txs, w);
      if (!effect) return zazu_service::invalid_input(effect.error());
      return *effect;
    };
    auto effect = co_await on_network(*ctx, std::move(check));
    if (!effect) {
      description += " \u2014 refused: " + effect.error().text;
      co_return co_await refuse_at_once(ctx, r, description, effect.error().text);
    }
    description += ". Simulation: " + effect->text;
    if (wm::row_of(*method).handling == wm::Handling::SignsOnly) description += ". " + std::string(kSignedOnly);
    allowed = std::move(effect->allowed);
  }
  // What is signed is what the human reads, whole: a request whose text
  // would be cut is refused instead.
  if (const std::size_t n = zazu_base::count_chars(description); n > zazu_base::kMaxDescriptionChars) {
    const std::size_t count = std::holds_alternative<sig::TransactionRequest>(prepared->what)
                                  ? std::get<sig::TransactionRequest>(prepared->what).transactions.size()
                                  : 1;
    const std::string reason = "its description (" + std::to_string(n) + " characters for " + std::to_string(count) +
                               (count == 1 ? " item" : " items") + ") is longer than the " +
                               std::to_string(zazu_base::kMaxDescriptionChars) +
                               " characters that can be shown whole; ask for fewer at once";
    co_return co_await refuse_at_once(ctx, r, head + " \u2014 refused: " + reason, reason);
  }
  zazu_service::pending::Held h{
      zazu_base::uuid_v4(), zazu_service::pending::DappRequest{r.topic, r.id, r.wallet_id, *wallet, r.chain_id,
                                                               std::move(bound->network), std::move(*prepared),
                                                               std::move(allowed)}};
  co_await link_row(*ctx, r, h.id);
  if (!co_await list_for_human(ctx, std::move(h), action_of(r.method), description)) {
    zazu_proto::WcCommand command = wcc::RejectRequest{r.topic, r.id};
    (void)co_await ctx->wc->send(std::move(command));
  }
}

// The actor's event, as the front ends get it: its record read from the
// event's own JSON by the event record's table.
void announce_wc_event(DaemonContext& ctx, const zazu_wc::session::WcEvent& e) {
  auto data = zazu_json::read_value<zazu_proto::event::WcSessionEvent>(zazu_wc::session::event_to_json(e));
  if (!data) {
    tel::warn(kTarget, "A dapp event could not be announced", {{"error", data.error().text()}});
    return;
  }
  ctx.events->send(std::move(*data));
}

// Which waiting requests are of a session.
std::function<bool(const zazu_service::pending::Held&)> of_topic(std::string topic) {
  return [topic = std::move(topic)](const zazu_service::pending::Held& h) {
    const auto* r = std::get_if<zazu_service::pending::DappRequest>(&h.what);
    return r && r->topic == topic;
  };
}

// Why a waiting request of an ended session reads as denied: who ended it.
std::string_view ended_reason(ev::SessionDeleted::By by) {
  switch (by) {
    case ev::SessionDeleted::By::Dapp:
    case ev::SessionDeleted::By::Refusal: return texts::kEndedByDapp;
    case ev::SessionDeleted::By::Wallet: return texts::kEndedByWallet;
    case ev::SessionDeleted::By::Expiry: return texts::kEndedByExpiry;
  }
  return texts::kEndedByDapp;
}

asio::awaitable<void> on_deleted(std::shared_ptr<DaemonContext> ctx, ev::SessionDeleted d) {
  // Requests of an ended session can no longer be answered.
  const std::string reason(ended_reason(d.by));
  for (auto& h : ctx->pending->take_undecided(of_topic(d.topic)))
    co_await approvals::refuse_row(*ctx, h.id, zazu_db::RequestOutcome::Failed, reason);
}

// The actor ended: the dapp requests still waiting can no longer be
// answered. Each is denied, and the reason said.
asio::awaitable<void> on_actor_ended(std::shared_ptr<DaemonContext> ctx, std::string reason) {
  auto held = ctx->pending->take_undecided(
      [](const zazu_service::pending::Held& h) { return dapp_rejection(h).has_value(); });
  for (auto& h : held) {
    ctx->wc->note_lost(h.id);
    co_await approvals::refuse_row(*ctx, h.id, zazu_db::RequestOutcome::NotDelivered, reason);
    tel::info(kTarget, "Dapp request denied: " + reason, {{"request_id", h.id}});
  }
  if (held.empty()) co_return;
  zazu_wc::session::WcEvent e = ev::Log{
      "warn", "WC: " + reason + ": " + std::to_string(held.size()) + " waiting dapp request(s) denied"};
  announce_wc_event(*ctx, e);
}

asio::awaitable<void> drain(std::shared_ptr<zazu_service::wc_actor::EventQueue> events, std::weak_ptr<DaemonContext> weak,
                            std::shared_ptr<std::atomic<bool>> drained,
                            std::shared_ptr<const zazu_service::wc_actor::ActorStatus> status) {
  struct Done {
    std::atomic<bool>& d;
    ~Done() { d = true; }
  } done{*drained};
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto e = co_await events->pop();
    if (!e) break;
    auto ctx = weak.lock();
    if (!ctx) co_return;
    announce_wc_event(*ctx, *e);
    // The work an event starts runs beside the drain: the queue never fills.
    if (auto* p = std::get_if<ev::SessionProposed>(&*e))
      asio::co_spawn(ex, on_proposal(ctx, std::move(*p)), tel::log_exception(kTarget));
    else if (auto* r = std::get_if<ev::SessionRequest>(&*e))
      asio::co_spawn(ex, on_request(ctx, std::move(*r)), tel::log_exception(kTarget));
    else if (auto* d = std::get_if<ev::SessionDeleted>(&*e))
      asio::co_spawn(ex, on_deleted(ctx, std::move(*d)), tel::log_exception(kTarget));
  }
  // The events end with the actor.
  auto ctx = weak.lock();
  if (!ctx || !ctx->wc || ctx->wc->stopped()) co_return;
  std::string reason = status->reason();
  if (reason.empty()) reason = std::string(zazu_service::wc_actor::kRelayLost);
  co_await on_actor_ended(ctx, std::move(reason));
}

// Keeps on a dapp's request row whether its dapp was given its answer, and
// tells the front ends; a failure to store is logged.
asio::awaitable<void> keep_told(DaemonContext& ctx, const std::string& id, zazu_db::DappAnswer fact) {
  auto keep = [db = ctx.shared->state.request_store(), id, fact] { return db.record_dapp_answer(id, fact); };
  if (auto kept = co_await on_pool(ctx, std::move(keep)); !kept)
    tel::warn(kTarget, "Failed to keep whether a dapp was told its answer",
              {{"request_id", id}, {"error", kept.error().text()}});
  outcomes::announce(ctx, id);
}

// What a dapp request an earlier run left unanswered is told now, by what
// its row says (none: it was never listed, or its row is gone): `wait`
// while that is not known yet; no answer when nothing is left to tell.
// `reason`: what its row says of it from now on (the reason kept with its
// outcome), written before its dapp is told.
struct Told {
  bool wait = false;
  std::optional<wcc::AnswerEarlier> answer;
  std::optional<std::string> reason = {};
};

Told told_after_stop(const zazu_db::WcAwaitedAnswer& left, const std::optional<zazu_db::StoredRequest>& row) {
  using zazu_db::RequestOutcome;
  using zazu_wallet::RequestStatus;
  const auto refused = [&](std::string message) {
    return Told{false, wcc::AnswerEarlier{left.topic, left.id, std::nullopt, zazu_wc::types::kUserRejectedCode,
                                          std::move(message)}};
  };
  const auto reason = [&](std::string_view otherwise) {
    return row && row->outcome_reason ? *row->outcome_reason : std::string(otherwise);
  };
  // Never listed, or still pending (nothing in this run can decide it):
  // what a stop by SIGTERM tells a dapp that waits.
  if (!row || row->status == RequestStatus::Pending) return refused(texts::kStoppedBeforeDecision);
  if (row->status == RequestStatus::Denied) {
    // Refused by the wallet, or closed (the daemon stopped, its relay went
    // away) with why; else denied, or not decided in time.
    if (row->outcome == RequestOutcome::Failed) return refused(texts::kRefusedByWallet + reason(""));
    if (row->outcome == RequestOutcome::Closed || row->outcome == RequestOutcome::NotDelivered)
      return refused(reason(texts::kStoppedBeforeDecision));
    return refused(std::string(zazu_wc::types::kUserRejectedMessage));
  }
  // Approved: still settled from what its row recorded.
  if (!row->outcome) return {true, std::nullopt};
  switch (*row->outcome) {
    case RequestOutcome::Success: {
      if (row->tx_signature)
        return {false, wcc::AnswerEarlier{left.topic, left.id, nlohmann::json{{"signature", *row->tx_signature}}, 0, {}}};
      // An older build recorded it so only once the relay took its answer:
      // nothing to tell. This one keeps the answer (a signature the row does
      // not hold) with what ran, and that is what is given; one whose row
      // says its dapp waits with no answer kept was left by a build that
      // wrote them apart, stopped in between: the answer is lost, and its
      // dapp is told so (and its row says so).
      if (!row->dapp_answer) return {};
      Told lost = refused(texts::kAnswerLost);
      lost.reason = texts::kAnswerLost;
      return lost;
    }
    case RequestOutcome::Unknown:
      // A send is told once the chain can tell whether it landed.
      if (row->tx_signature) return {true, std::nullopt};
      return refused(reason(zazu_db::kNotConfirmedReason));
    case RequestOutcome::Failed: return refused(texts::kSigningFailed + reason(""));
    case RequestOutcome::NotDelivered: return refused(reason(texts::kStoppedBeforeDecision));
    case RequestOutcome::Expired:
    case RequestOutcome::Closed:
    case RequestOutcome::NotRecorded: break;
  }
  return {};
}

// What a dapp request is told whose answer was kept as it was about to be
// handed to the relay (the earlier run may have been stopped before the
// relay's word was kept): that same answer. The actor hands over the kept
// answer itself; this one says what it is.
Told told_as_kept(const zazu_db::WcAwaitedAnswer& left) {
  wcc::AnswerEarlier answer{left.topic, left.id, std::nullopt, 0, {}};
  if (auto kept = zazu_wc::types::read_text<zazu_wc::types::JsonRpcResponse>(*left.answer)) {
    if (kept->error) {
      answer.code = kept->error->code;
      answer.message = kept->error->message;
    } else {
      answer.result = kept->result.value_or(nlohmann::json());
    }
  }
  return {false, std::move(answer)};
}

// One pass of answer_left.
asio::awaitable<void> answer_left_once(const std::shared_ptr<DaemonContext>& ctx) {
  for (const auto& left : ctx->wc->left()) {
    if (!ctx->wc->connected() || ctx->wc->stopped()) co_return;
    std::optional<zazu_db::StoredRequest> row;
    if (left.request_id && !left.answer) {
      auto find = [id = *left.request_id](const ServiceState& s) { return s.request_store().find_request(id); };
      auto found = co_await under_read(*ctx, std::move(find));
      if (!found) {
        tel::warn(kTarget, "Failed to read a dapp request an earlier run left unanswered",
                  {{"request_id", *left.request_id}, {"error", found.error().text()}});
        continue;
      }
      row = std::move(*found);
    }
    const Told told = left.answer ? told_as_kept(left) : told_after_stop(left, row);
    if (told.wait) continue;
    const std::string listed = left.request_id.value_or("");
    if (told.reason && row) {
      auto note = [db = ctx->shared->state.request_store(), id = listed, from = row->outcome, reason = *told.reason] {
        return db.settle_outcome(id, from, *from, reason);
      };
      if (auto noted = co_await on_pool(*ctx, std::move(note)); !noted)
        tel::warn(kTarget, "Failed to keep what a dapp is told on its request's row",
                  {{"request_id", listed}, {"error", noted.error().text()}});
    }
    // A row without the word says now that its dapp waits for the answer
    // given it: the relay's taking of it then makes the row read told in
    // the same transaction (WcSessionDb::mark_answered).
    if (told.answer && row && !row->dapp_answer) {
      auto waits = [db = ctx->shared->state.request_store(), id = listed] {
        return db.record_dapp_answer(id, zazu_db::DappAnswer::Waiting);
      };
      if (auto kept = co_await on_pool(*ctx, std::move(waits)); !kept)
        tel::warn(kTarget, "Failed to keep that a dapp waits for its answer",
                  {{"request_id", listed}, {"error", kept.error().text()}});
    }
    if (!told.answer) {
      auto mark = [db = ctx->wc->db(), left] { return db.mark_answered(left.topic, left.id); };
      if (auto marked = co_await on_pool(*ctx, std::move(mark)); !marked)
        tel::warn(kTarget, "Failed to keep a dapp request as answered", {{"error", marked.error().text()}});
      ctx->wc->drop_left(left);
      continue;
    }
    // Kept as answered by the actor once the relay took it, and so is its
    // row.
    const auto sent = co_await ctx->wc->send(*told.answer);
    if (sent) {
      tel::info(kTarget, "Dapp told what became of its request, which an earlier run left unanswered",
                {{"request_id", listed}, {"topic", zazu_wc::session::short_topic(left.topic)}});
      if (left.request_id) co_await keep_told(*ctx, *left.request_id, zazu_db::DappAnswer::Told);
      ctx->wc->drop_left(left);
      continue;
    }
    // Its session gone, it can no longer be told; else (the relay
    // connection, the actor) it is told on a later pass.
    auto list = [db = ctx->wc->db()] { return db.list_active(static_cast<std::int64_t>(zazu_wc::session::now_unix())); };
    auto sessions = co_await on_pool(*ctx, std::move(list));
    if (!sessions) continue;
    if (std::any_of(sessions->begin(), sessions->end(), [&](const auto& s) { return s.topic == left.topic; })) {
      tel::warn(kTarget,
                "A dapp could not be told what became of its request, which an earlier run left unanswered: " + sent.error(),
                {{"request_id", listed}});
      continue;
    }
    tel::info(kTarget, "A dapp request an earlier run left unanswered cannot be answered: its session has ended",
              {{"request_id", listed}});
    if (left.request_id) co_await keep_told(*ctx, *left.request_id, zazu_db::DappAnswer::NotTold);
    ctx->wc->drop_left(left);
  }
}

}  // namespace

namespace {

// What the actor's word on a dapp's answer comes to on its row: told once
// the relay took it; not told when it failed; none (still waiting) when the
// actor ended with it: the next start gives what was kept.
std::optional<zazu_db::DappAnswer> fact_of(const Outcome& word, bool dropped) {
  if (word) return zazu_db::DappAnswer::Told;
  if (dropped) return std::nullopt;
  return zazu_db::DappAnswer::NotTold;
}

// The actor's word on a dapp's answer, shared by the decision that waits
// for it and the task that hands the answer over; whoever is last to know
// keeps it on the row. `wake` wakes the decision as soon as there is word.
struct Word {
  explicit Word(const asio::any_io_executor& ex) : wake(ex, 1) {}
  std::mutex m;
  std::optional<Outcome> outcome;
  bool dropped = false;
  bool waits = false;  // lost with the connection: it waits for the next one
  bool left = false;   // the decision no longer waits: the task keeps what comes
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  void woken() { (void)wake.try_send(boost::system::error_code{}); }
};

// How often a decision that waits for the relay's word looks again at what
// has no wake of its own (the connection; the stop's deadline has its own).
constexpr std::chrono::milliseconds kLookAgain{100};

// Hands a dapp's answer to the actor and waits for its word, holding no
// context meanwhile (the bridge's stop waits for it: `busy`).
asio::awaitable<void> hand_over(std::weak_ptr<DaemonContext> weak, std::shared_ptr<Bridge> wc,
                                [[maybe_unused]] Bridge::Busy busy, std::string id, zazu_proto::WcCommand answer,
                                std::shared_ptr<Word> word) {
  bool dropped = false;
  std::function<void()> waits = [word] {
    {
      std::lock_guard l(word->m);
      word->waits = true;
    }
    word->woken();
  };
  Outcome outcome = co_await wc->send(std::move(answer), &dropped, std::move(waits));
  {
    std::unique_lock l(word->m);
    if (!word->left) {
      word->outcome = outcome;
      word->dropped = dropped;
      l.unlock();
      word->woken();
      co_return;
    }
  }
  if (!outcome && !dropped)
    tel::warn(kTarget, "A dapp could not be told the answer decided on its request: " + outcome.error(),
              {{"request_id", id}});
  const auto fact = fact_of(outcome, dropped);
  auto ctx = weak.lock();
  if (!ctx || !fact) co_return;
  co_await keep_told(*ctx, id, *fact);
}

}  // namespace

asio::awaitable<DappTold> tell(std::shared_ptr<DaemonContext> ctx, std::string id, zazu_proto::WcCommand answer,
                           bool wait_for_relay, std::optional<outcomes::Recorded> ran) {
  using zazu_db::DappAnswer;
  namespace wa = zazu_service::wc_actor;
  std::shared_ptr<Bridge> wc = ctx->wc;
  // What ran, that its dapp waits and the dapp's answer are stored whole,
  // in one synced transaction, before anything of it is handed over (the
  // actor finds the answer kept): a stop at any point leaves all of it or
  // none of it (the row without what ran, which the next start settles and
  // then tells the dapp). One trip to the pool and one sync: this is the
  // way to the dapp. (An answer kept before is not written again.)
  const bool recorded = ran.has_value();
  auto keep = [db = wc->db(), id, given = wa::answer_of(answer), ran]() -> std::expected<void, std::string> {
    if (!given) return std::unexpected(std::string("it is no answer to a dapp's request"));
    const zazu_db::WriteIn row = [&](zazu_db::Connection& c) -> std::expected<void, zazu_db::DbError> {
      if (ran)
        if (auto r = zazu_db::write_outcome(c, id, std::nullopt, ran->outcome, outcomes::stored_reason(*ran), ran->signature);
            !r)
          return std::unexpected(std::move(r.error()));
      if (auto w = zazu_db::write_dapp_answer(c, id, DappAnswer::Waiting); !w) return std::unexpected(std::move(w.error()));
      return {};
    };
    if (auto kept = wa::keep_answer(db, *given, row); !kept) return std::unexpected(std::move(kept.error()));
    return {};
  };
  if (auto kept = co_await on_pool(*ctx, std::move(keep)); !kept) {
    // None of it is stored: what ran is recorded alone, and nothing is
    // handed over (its row says its dapp is not told).
    tel::error(kTarget, "A dapp's answer could not be kept, so it is not given: " + kept.error(), {{"request_id", id}});
    if (ran) {
      auto alone = [rows = ctx->shared->state.request_store(), id, r = *ran] {
        return rows.record_outcome(id, r.outcome, outcomes::stored_reason(r), r.signature);
      };
      if (auto done = co_await on_pool(*ctx, std::move(alone)); !done)
        tel::error(kTarget, "Failed to record the outcome of a request", {{"request_id", id}, {"error", done.error().text()}});
    }
    co_await keep_told(*ctx, id, DappAnswer::NotTold);
    co_return DappTold{DappAnswer::NotTold, texts::kDappNotTold + kept.error()};
  }
  zazu_service::interrupted::approval_kill_point("kept");
  auto word = std::make_shared<Word>(ctx->runtime->io.get_executor());
  asio::co_spawn(ctx->runtime->io,
                 hand_over(std::weak_ptr<DaemonContext>(ctx), wc, Bridge::Busy(*wc), id, std::move(answer), word),
                 tel::log_exception(kTarget));
  // The front ends read what ran.
  if (recorded) outcomes::announce(*ctx, id);
  // The relay's word, while the connection serves and for a moment; never
  // a connection being made again.
  const auto until = std::chrono::steady_clock::now() + wc->answer_wait();
  const auto stopping = [&] { return ctx->stop && ctx->stop->begun(); };
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<Outcome> outcome;
  bool dropped = false;
  const char* note = nullptr;
  for (;;) {
    {
      std::lock_guard l(word->m);
      if (word->outcome) {
        outcome = std::move(word->outcome);
        dropped = word->dropped;
        break;
      }
      if (word->waits || !wc->connected()) note = texts::kDappToldOnceBack;
      else if (!wait_for_relay || std::chrono::steady_clock::now() >= until) note = texts::kDappNotTakenYet;
      if (note && stopping()) note = texts::kDappToldByNextStart;
      else if (!note && stopping() && ctx->stop->past_deadline()) note = texts::kDappToldByNextStart;
      if (note) {
        word->left = true;
        break;
      }
    }
    auto next = std::min(std::chrono::steady_clock::now() + kLookAgain, until);
    if (const auto end = ctx->stop ? ctx->stop->deadline() : std::nullopt) next = std::min(next, *end);
    timer.expires_at(next);
    using namespace asio::experimental::awaitable_operators;
    (void)co_await (word->wake.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  }
  if (note) {
    outcomes::announce(*ctx, id);
    co_return DappTold{DappAnswer::Waiting, std::string(note)};
  }
  const auto fact = fact_of(*outcome, dropped);
  if (!fact) {
    outcomes::announce(*ctx, id);
    co_return DappTold{DappAnswer::Waiting, std::string(stopping() ? texts::kDappToldByNextStart : texts::kDappToldAtNextStart)};
  }
  co_await keep_told(*ctx, id, *fact);
  if (*fact == DappAnswer::Told) co_return DappTold{DappAnswer::Told, std::nullopt};
  tel::warn(kTarget, "A dapp could not be told the answer decided on its request: " + outcome->error(), {{"request_id", id}});
  co_return DappTold{DappAnswer::NotTold, texts::kDappNotTold + outcome->error()};
}

asio::awaitable<void> answer_left(std::shared_ptr<DaemonContext> ctx) {
  if (!ctx->wc) co_return;
  Bridge::Busy busy(*ctx->wc);
  if (!ctx->wc->begin_answering()) co_return;
  do {
    co_await answer_left_once(ctx);
  } while (ctx->wc->end_answering());
}

void answer_left_soon(const std::shared_ptr<DaemonContext>& ctx) {
  if (!ctx->wc || ctx->wc->left().empty()) return;
  asio::co_spawn(ctx->runtime->io, answer_left(ctx), tel::log_exception(kTarget));
}

asio::awaitable<Outcome> Bridge::send(zazu_proto::WcCommand command, bool* dropped, std::function<void()> waits) {
  Busy busy(*this);
  std::shared_ptr<zazu_service::wc_actor::CommandQueue> commands;
  {
    std::lock_guard l(m_);
    commands = run_.commands;
  }
  auto closed = std::make_shared<bool>(false);
  auto closed_answer = [&]() -> Outcome {
    if (dropped) *dropped = true;
    return std::unexpected(std::string("WC actor error: channel closed"));
  };
  if (!commands) co_return closed_answer();
  auto ch = std::make_shared<OutcomeChannel>(co_await asio::this_coro::executor, 1);
  // A command dropped unanswered (the actor ended first) still answers.
  struct Once {
    Once(std::shared_ptr<OutcomeChannel> c, std::shared_ptr<bool> d) : ch(std::move(c)), dropped(std::move(d)) {}
    Once(const Once&) = delete;
    std::shared_ptr<OutcomeChannel> ch;
    std::shared_ptr<bool> dropped;
    bool done = false;
    void operator()(Outcome o) {
      done = true;
      ch->try_send(boost::system::error_code{}, std::move(o));
    }
    ~Once() {
      if (done) return;
      *dropped = true;
      ch->try_send(boost::system::error_code{}, std::unexpected(std::string("WC actor error: channel closed")));
    }
  };
  auto once = std::make_shared<Once>(ch, closed);
  zazu_service::wc_actor::CommandItem item{std::move(command), [once](Outcome o) { (*once)(std::move(o)); },
                                           std::move(waits)};
  once.reset();
  if (!co_await commands->push(std::move(item))) co_return closed_answer();
  auto answer = co_await ch->async_receive(asio::use_awaitable);
  if (*closed && dropped) *dropped = true;
  co_return answer;
}

asio::awaitable<Outcome> Bridge::send_starting(zazu_proto::WcCommand command) {
  if (!running()) {
    tel::info(kTarget, "Starting the WalletConnect service again");
    start_actor();
  }
  zazu_proto::WcCommand again = command;
  bool dropped = false;
  auto answer = co_await send(std::move(command), &dropped);
  if (!dropped) co_return answer;
  // The actor ended while the command waited for it: once it has wound
  // down, a fresh one takes it.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < 500 && running(); ++i) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (running()) co_return answer;
  tel::info(kTarget, "Starting the WalletConnect service again");
  start_actor();
  co_return co_await send(std::move(again));
}

void Bridge::start_actor() {
  auto ctx = ctx_.lock();
  if (!ctx) return;
  auto ex = ctx->runtime->io.get_executor();
  ActorRun run{nullptr, std::make_shared<zazu_service::wc_actor::ActorStatus>(), std::make_shared<std::atomic<bool>>(false),
               std::make_shared<zazu_service::wc_actor::RelayCutoff>(ex)};
  {
    std::lock_guard l(m_);
    if (stopped_ || (run_.status && !run_.status->ended)) return;
    run.commands = std::make_shared<zazu_service::wc_actor::CommandQueue>(ex, zazu_service::wc_actor::kCommandCapacity);
    run_ = run;
  }
  auto events = std::make_shared<zazu_service::wc_actor::EventQueue>(ex, zazu_wc::session::kEventCapacity);
  auto options = options_;
  options.cutoff = run.cutoff;
  asio::co_spawn(ex, drain(events, ctx_, run.drained, run.status), tel::log_exception(kTarget));
  asio::co_spawn(ex, zazu_service::wc_actor::run_wc_actor(run.commands, events, std::move(options), run.status),
                 tel::log_exception("zazu_service::wc_actor"));
}

std::shared_ptr<const zazu_service::wc_actor::ActorStatus> Bridge::status() const {
  std::lock_guard l(m_);
  if (run_.status) return run_.status;
  static const auto none = [] {
    auto s = std::make_shared<zazu_service::wc_actor::ActorStatus>();
    s->ended = true;
    return s;
  }();
  return none;
}

void Bridge::stop(std::chrono::steady_clock::time_point cut_at, std::chrono::milliseconds limit) {
  ActorRun run;
  {
    std::lock_guard l(m_);
    stopped_ = true;
    run = run_;
  }
  if (!run.commands) return;
  run.commands->close_sender();
  const auto ended = [&] { return run.status->ended && *run.drained && busy_.load() == 0; };
  const auto wait_until = [&](std::chrono::steady_clock::time_point until) {
    while (!ended() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ended();
  };
  if (wait_until(cut_at)) return;
  tel::info(kTarget, "The WalletConnect service's time with the relay is up: the answers the relay has not taken are "
                     "given by the next start");
  run.cutoff->cut();
  if (!wait_until(std::chrono::steady_clock::now() + limit))
    tel::warn(kTarget, "The WalletConnect service did not end in time", {{"tasks", busy_.load()}});
}

void Bridge::note_lost(const std::string& id) {
  std::lock_guard l(m_);
  lost_.insert(id);
}

bool Bridge::was_lost(const std::string& id) const {
  std::lock_guard l(m_);
  return lost_.contains(id);
}

void Bridge::leave(std::vector<zazu_db::WcAwaitedAnswer> left) {
  std::lock_guard l(m_);
  left_ = std::move(left);
}

std::vector<zazu_db::WcAwaitedAnswer> Bridge::left() const {
  std::lock_guard l(m_);
  return left_;
}

void Bridge::drop_left(const zazu_db::WcAwaitedAnswer& done) {
  std::lock_guard l(m_);
  std::erase(left_, done);
}

bool Bridge::begin_answering() {
  std::lock_guard l(m_);
  if (answering_) {
    answer_again_ = true;
    return false;
  }
  answering_ = true;
  return true;
}

bool Bridge::end_answering() {
  std::lock_guard l(m_);
  answering_ = std::exchange(answer_again_, false);
  return answering_;
}

asio::awaitable<zazu_proto::McpResponse> agent_connect(std::shared_ptr<DaemonContext> ctx, std::string rid,
                                                       std::string uri) {
  namespace resp = zazu_proto::mcp_response;
  if (!ctx->wc) co_return zazu_proto::McpResponse{resp::WcConnectResult{rid, false, "WalletConnect actor not running"}};
  zazu_proto::WcCommand command = wcc::Pair{std::move(uri)};
  auto r = co_await ctx->wc->send_starting(std::move(command));
  if (!r) co_return zazu_proto::McpResponse{resp::WcConnectResult{rid, false, r.error()}};
  co_return zazu_proto::McpResponse{
      resp::WcConnectResult{rid, true, "Pairing initiated: the dapp's proposal waits for the human's approval"}};
}

asio::awaitable<zazu_proto::McpResponse> agent_sessions(std::shared_ptr<DaemonContext> ctx, std::string rid) {
  namespace resp = zazu_proto::mcp_response;
  if (!ctx->wc) co_return zazu_proto::error_response(rid, "WalletConnect actor not running");
  auto list = [db = ctx->wc->db()] { return db.list_active(static_cast<std::int64_t>(zazu_wc::session::now_unix())); };
  auto rows = co_await on_pool(*ctx, std::move(list));
  if (!rows) co_return zazu_proto::error_response(rid, rows.error().text());
  std::vector<zazu_proto::WcSessionData> sessions;
  for (const auto& row : *rows)
    sessions.push_back({row.topic, row.peer_name, row.peer_url, row.wallet_address,
                        static_cast<std::uint64_t>(row.expiry), static_cast<std::uint64_t>(row.created_at)});
  co_return zazu_proto::McpResponse{resp::WcSessionList{rid, std::move(sessions)}};
}

asio::awaitable<zazu_proto::McpResponse> agent_disconnect(std::shared_ptr<DaemonContext> ctx, std::string rid,
                                                          std::string topic) {
  namespace resp = zazu_proto::mcp_response;
  if (!ctx->wc) co_return zazu_proto::McpResponse{resp::WcDisconnectResult{rid, false, "WalletConnect actor not running"}};
  // The session named by its whole topic, a topic prefix of 8 or more
  // characters, or its dapp's name: exactly one.
  auto list = [db = ctx->wc->db()] { return db.list_active(static_cast<std::int64_t>(zazu_wc::session::now_unix())); };
  auto rows = co_await on_pool(*ctx, std::move(list));
  if (!rows) co_return zazu_proto::McpResponse{resp::WcDisconnectResult{rid, false, rows.error().text()}};
  std::vector<std::string> matches;
  for (const auto& row : *rows) {
    if (row.topic == topic) {
      matches = {row.topic};
      break;
    }
    if ((topic.size() >= 8 && row.topic.starts_with(topic)) || (!topic.empty() && row.peer_name == topic))
      matches.push_back(row.topic);
  }
  if (matches.empty()) co_return zazu_proto::McpResponse{resp::WcDisconnectResult{rid, false, "No session matches: " + topic}};
  if (matches.size() > 1)
    co_return zazu_proto::McpResponse{resp::WcDisconnectResult{rid, false, "More than one session matches: " + topic}};
  zazu_proto::WcCommand command = wcc::Disconnect{matches.front(), {}};
  auto r = co_await ctx->wc->send_starting(std::move(command));
  if (!r) co_return zazu_proto::McpResponse{resp::WcDisconnectResult{rid, false, r.error()}};
  co_return zazu_proto::McpResponse{resp::WcDisconnectResult{rid, true, "Session disconnected"}};
}

std::string dapp_network_text(const zazu_config::WalletNetwork& n) {
  std::string out = zazu_config::wallet::network_text(n);
  if (n.cluster == zazu_config::SolanaNetwork::Custom)
    out += " (custom endpoint " + zazu_http::server::web_origin(n.rpc_url).value_or(set_off_field(n.rpc_url)) + ")";
  return out;
}

std::optional<zazu_proto::WcCommand> dapp_rejection(const zazu_service::pending::Held& held) {
  namespace pd = zazu_service::pending;
  struct Of {
    std::optional<zazu_proto::WcCommand> operator()(const pd::PendingAgentRequest&) const { return std::nullopt; }
    std::optional<zazu_proto::WcCommand> operator()(const pd::DappProposal& p) const {
      return wcc::RejectProposal{p.proposal_id, {}};
    }
    std::optional<zazu_proto::WcCommand> operator()(const pd::DappRequest& r) const {
      return wcc::RejectRequest{r.topic, r.rpc_id};
    }
  };
  return std::visit(Of{}, held.what);
}

std::optional<zazu_proto::WcCommand> dapp_closing(const zazu_service::pending::Held& held, std::string reason) {
  namespace pd = zazu_service::pending;
  if (const auto* p = std::get_if<pd::DappProposal>(&held.what)) return wcc::RejectProposal{p->proposal_id, std::move(reason)};
  if (const auto* r = std::get_if<pd::DappRequest>(&held.what))
    return wcc::FailRequest{r->topic, r->rpc_id, zazu_wc::types::kUserRejectedCode, std::move(reason)};
  return std::nullopt;
}

std::optional<std::string> network_refusal(std::string_view chain_id, const zazu_config::WalletNetwork& now,
                                           const zazu_config::WalletNetwork* shown) {
  const std::string now_text = dapp_network_text(now);
  if (now.chain_id.empty()) return texts::kNetworkNotKnown + now.chain_unknown;
  if (now.chain_id != chain_id)
    return texts::kNetworkIsFor + cluster_text(chain_id, false) + texts::kNetworkButNow + now_text;
  if (shown && zazu_service::network_key(*shown) != zazu_service::network_key(now))
    return texts::kNetworkIsFor + dapp_network_text(*shown) + texts::kNetworkButNow + now_text;
  return std::nullopt;
}

asio::awaitable<void> follow_networks(std::shared_ptr<DaemonContext> ctx) {
  if (!ctx->wc) co_return;
  auto list = [db = ctx->wc->db()] { return db.list_active(static_cast<std::int64_t>(zazu_wc::session::now_unix())); };
  auto rows = co_await on_pool(*ctx, std::move(list));
  if (!rows) {
    tel::warn(kTarget, "Failed to read the dapp sessions", {{"error", rows.error().text()}});
    co_return;
  }
  // A session names the chain it was granted on; its wallet's network now
  // is the one rule's. A session whose wallet is gone signs nothing.
  struct Stale {
    std::string topic;
    std::string reason;
  };
  struct Judged {
    std::vector<Stale> stale;
    std::unordered_set<std::string> wallets;  // every wallet there is; none when they could not be read
    bool listed = false;
  };
  auto judge = [rows = std::move(*rows)](const ServiceState& s) {
    Judged out;
    if (auto all = s.list_wallets()) {
      out.listed = true;
      for (const auto& w : *all) out.wallets.insert(w.id);
    }
    for (const auto& row : rows) {
      auto target = s.chain_target(row.wallet_id);
      if (!target) {
        if (target.error().kind == zazu_service::ErrorKind::NotFound)
          out.stale.push_back({row.topic, std::string(texts::kSessionWalletDeleted)});
        continue;
      }
      const auto network = s.wallet_network(target->wallet);
      // A network not known (an endpoint that did not answer) ends
      // nothing: its requests are refused until it is known.
      if (network.chain_id.empty()) continue;
      std::vector<std::string> chains;
      if (auto ns = zazu_wc::types::read_namespaces(row.namespaces))
        for (const auto& [name, n] : *ns) chains.insert(chains.end(), n.chains.begin(), n.chains.end());
      if (chains.empty() || std::find(chains.begin(), chains.end(), network.chain_id) != chains.end()) continue;
      out.stale.push_back({row.topic, texts::kNetworkChangedFrom + cluster_text(chains.front(), false) +
                                          texts::kNetworkChangedTo + dapp_network_text(network)});
    }
    return out;
  };
  const auto judged = co_await under_read(*ctx, std::move(judge));
  // Refuses a waiting request with the reason, on its row and to its dapp.
  auto refuse = [&ctx](zazu_service::pending::Held h, const std::string& reason) -> asio::awaitable<void> {
    co_await approvals::refuse_row(*ctx, h.id, zazu_db::RequestOutcome::Failed, reason);
    const auto& request = std::get<zazu_service::pending::DappRequest>(h.what);
    zazu_proto::WcCommand told = wcc::FailRequest{request.topic, request.rpc_id, zazu_wc::types::kUserRejectedCode,
                                                  texts::kRefusedByWallet + reason};
    (void)co_await ctx->wc->send(std::move(told));
  };
  for (const auto& session : judged.stale) {
    // Its waiting requests are refused with the reason, each to its dapp
    // too; then the session ends, and the dapp is told why.
    for (auto& h : ctx->pending->take_undecided(of_topic(session.topic))) co_await refuse(std::move(h), session.reason);
    tel::info(kTarget, "Dapp session ended: " + session.reason, {{"topic", zazu_wc::session::short_topic(session.topic)}});
    zazu_proto::WcCommand command = wcc::Disconnect{session.topic, session.reason};
    if (auto r = co_await ctx->wc->send_starting(std::move(command)); !r)
      tel::warn(kTarget, "A dapp session whose wallet left its network, or is gone, could not be ended: " + r.error(),
                {{"topic", zazu_wc::session::short_topic(session.topic)}});
  }
  // A request still waiting for a wallet that is gone (its session not
  // kept) is refused all the same.
  if (!judged.listed) co_return;
  auto orphaned = [&wallets = judged.wallets](const zazu_service::pending::Held& h) {
    const auto* r = std::get_if<zazu_service::pending::DappRequest>(&h.what);
    return r && !wallets.contains(r->wallet_id);
  };
  for (auto& h : ctx->pending->take_undecided(orphaned))
    co_await refuse(std::move(h), std::string(texts::kSessionWalletDeleted));
}

asio::awaitable<void> learn_then_follow(std::shared_ptr<DaemonContext> ctx) {
  (void)co_await networks::learn(ctx, networks::Which::All);
  co_await follow_networks(ctx);
}

void start(const std::shared_ptr<DaemonContext>& ctx, zazu_service::wc_actor::ActorOptions options,
           std::chrono::milliseconds answer_wait) {
  // What a build before left of its dapps' answers is settled first, from
  // the dapp requests' own record (rows that say their dapp waits once it
  // was told, and requests marked answered though nothing was told).
  if (auto settled = options.db.settle_answers(); !settled)
    tel::error(kTarget, "Failed to settle the dapp answers an earlier run left: " + settled.error().text());
  else if (settled->told > 0 || settled->awaited_again > 0)
    tel::info(kTarget, "Dapp answers an earlier run left settled",
              {{"rows_told", settled->told}, {"awaited_again", settled->awaited_again}});
  // What an earlier run left unanswered, read before this run's actor takes
  // anything: told each time the relay connection is up.
  auto left = options.db.awaiting_answers();
  if (!left) tel::error(kTarget, "Failed to read the dapp requests an earlier run left unanswered: " + left.error().text());
  std::weak_ptr<DaemonContext> weak(ctx);
  options.connected = [weak] {
    if (auto c = weak.lock()) answer_left_soon(c);
  };
  ctx->wc = std::make_shared<Bridge>(weak, std::move(options), answer_wait);
  if (left && !left->empty()) {
    tel::info(kTarget, "Dapp requests an earlier run left unanswered, to be answered", {{"count", left->size()}});
    ctx->wc->leave(std::move(*left));
  }
  ctx->wc->start_actor();
  // What network each wallet's endpoint serves is read first; a wallet may
  // have moved to another network while the daemon was stopped (its
  // configuration edited, or its endpoint now serving another), or been
  // deleted: its stored sessions end.
  asio::co_spawn(ctx->runtime->io, learn_then_follow(ctx), tel::log_exception(kTarget));
}

}  // namespace vevad::wc_bridge
