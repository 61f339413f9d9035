#include "service/wc_actor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>

#include "base/await.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"
#include "service/interrupted.hpp"
#include "telemetry/telemetry.hpp"
#include "wc/crypto.hpp"
#include "wc/relay.hpp"
#include "wc/settings.hpp"
#include "wc/storage.hpp"

namespace zazu_service::wc_actor {

namespace asio = boost::asio;
namespace tel = zazu_telemetry;
namespace ev = zazu_wc::session::events;
namespace cmd = zazu_proto::wc_command;
using namespace asio::experimental::awaitable_operators;
using asio::awaitable;
using zazu_wc::WcError;
using zazu_wc::session::SessionManager;
using zazu_wc::session::short_topic;
using zazu_wc::session::WcEvent;
using zazu_wc::types::JsonRpcResponse;

namespace {

constexpr std::string_view kTarget = "zazu_service::wc_actor";

// The relay URL without its query.
std::string without_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

std::string short_address(const std::string& a) {
  if (a.size() <= 12) return a;
  return a.substr(0, 5) + "..." + a.substr(a.size() - 4);
}

// The text after "wc:" up to the first "@", or "unknown".
std::string pairing_label(std::string_view uri) {
  if (uri.size() < 3 || !uri.starts_with("wc:")) return "unknown";
  uri.remove_prefix(3);
  return std::string(uri.substr(0, uri.find('@')));
}

// How a dapp's request is answered, for the log.
enum class Answering { Approve, Reject, Refuse, Earlier };
Answering answering_of(const zazu_proto::WcCommand& c) {
  if (std::holds_alternative<cmd::ApproveRequest>(c)) return Answering::Approve;
  if (std::holds_alternative<cmd::RejectRequest>(c)) return Answering::Reject;
  if (std::holds_alternative<cmd::FailRequest>(c)) return Answering::Refuse;
  return Answering::Earlier;
}

// The wallet's relay identity, kept across runs: a relay keeps undelivered
// messages per client and gives a new one what the old one had already
// received. The first run makes one and keeps it.
zazu_wc::crypto::RelaySigningKey relay_identity(const zazu_db::WcSessionDb& db) {
  if (auto kept = db.relay_identity(); kept && *kept && (*kept)->size() == 32) {
    auto key = zazu_solana::Keypair::from_seed(std::span<const std::uint8_t, 32>((*kept)->data(), 32));
    zazu_base::secure_zero((*kept)->data(), (*kept)->size());
    return key;
  } else if (!kept) {
    tel::warn(kTarget, "Failed to read the relay identity: " + kept.error().text());
  }
  auto key = zazu_wc::crypto::generate_relay_signing_key();
  std::vector<std::uint8_t> seed(key.bytes.bytes, key.bytes.bytes + 32);
  if (auto r = db.save_relay_identity(seed); !r) tel::warn(kTarget, "Failed to keep the relay identity: " + r.error().text());
  zazu_base::secure_zero(seed.data(), seed.size());
  return key;
}

class Actor {
 public:
  Actor(std::shared_ptr<CommandQueue> commands, std::shared_ptr<EventQueue> events, ActorOptions options,
        std::shared_ptr<ActorStatus> status)
      : commands_(std::move(commands)), events_(std::move(events)), options_(std::move(options)),
        status_(std::move(status)) {}

  awaitable<void> run();
  // Ends the relay connection in order and waits for its reader task.
  awaitable<void> close_relay() {
    if (!manager_) co_return;
    // Within the daemon's wait for the actor at shutdown, also when
    // the relay does not answer the close.
    co_await manager_->relay().close(std::chrono::seconds(1));
    status_->connected = false;
  }

 private:
  // Events the actor builds itself go into an outbox by a plain call, then
  // to the daemon (waiting for room; dropped when nobody receives).
  void post(WcEvent e) { outbox_.push_back(zazu_wc::session::outside_event(std::move(e))); }
  void note(std::string level, std::string message) { post(ev::Log{std::move(level), std::move(message)}); }
  awaitable<void> flush() {
    while (!outbox_.empty()) {
      WcEvent e = std::move(outbox_.front());
      outbox_.pop_front();
      (void)co_await events_->push(std::move(e));
    }
  }
  // Forwards a manager event; false when the daemon's receiving end is gone.
  awaitable<bool> forward(WcEvent e);
  // Takes one delivery and acknowledges it once kept; false when the
  // daemon's receiving end is gone.
  awaitable<bool> handle_delivery(zazu_wc::relay::RelayMessage m);
  awaitable<bool> handle_command(CommandItem item);  // false on Shutdown
  // A command carried out without a relay connection (none could be made):
  // it fails with `why`. False on Shutdown.
  bool refuse_command(CommandItem item, const std::string& why);
  // A dapp's answer on its way to the relay: the kept one, and whoever
  // waits for what came of it (`waits`: told once that it waits for the
  // next connection).
  struct Answer {
    std::string topic;
    std::uint64_t id = 0;
    JsonRpcResponse kept;
    Answering how;
    std::function<void(Outcome)> done;
    std::function<void()> waits;
  };
  // Answers a dapp's request: kept before the relay is handed it (or the
  // answer kept for it before: one given again is that same answer; nothing
  // is handed over when it cannot be kept), and tells `done` what came of
  // it (see `hand_over`).
  awaitable<void> answer(AnswerToDapp given, Answering how, std::function<void(Outcome)> done,
                         std::function<void()> waits);
  // Hands a kept answer to the relay; once the relay took it, the request is
  // kept as answered. One the relay connection is lost under waits in
  // `unsent_` for the next connection, and so does its `done` (its `waits`
  // is told at once): false then (a relay that does not answer in time has
  // not dropped the connection: that fails the answer). `again`: one handed
  // over before, whose request this run no longer waits on.
  awaitable<bool> hand_over(Answer a, bool again);
  // Gives the answers the last connection was lost under on the one just
  // made, in their order (those a loss meanwhile leaves wait again).
  awaitable<void> give_unsent();
  // Says why an answer failed; its outcome.
  Outcome answer_failed(Answering how, const std::string& topic, std::uint64_t id, const std::string& why);
  awaitable<void> check_expiry();
  // A new relay connection, with the wallet's kept identity.
  awaitable<std::expected<zazu_wc::relay::RelayClient, WcError>> connect();
  // A new relay connection taken into use (the sessions subscribed on it).
  awaitable<std::expected<void, WcError>> connect_and_use();
  // The first relay connection: the session manager made on it and the
  // stored sessions restored. On an error nothing of it is kept.
  awaitable<std::expected<void, WcError>> start_serving();
  // Serves deliveries, commands and expiries until the relay connection is
  // lost (true) or the actor is to end (false).
  awaitable<bool> serve();
  // Deliveries the connection passed over (its queue was full while a
  // request waited for its answer), all the others taken: a fresh
  // connection in its place, on which the relay hands them over again.
  // False when none could be made (the connection counts as lost).
  awaitable<bool> fetch_passed_over();
  // Makes the relay connection again (the first one, when none was made
  // yet), pausing between attempts, the first pause before `next`; false
  // when the actor is to end meanwhile.
  awaitable<bool> reconnect(Reconnecting next);
  // When the next expiry check is due: the periodic one, or the first
  // session's own expiry when that comes sooner.
  std::chrono::steady_clock::time_point next_expiry() const;
  void save(const std::string& topic);
  // The relay took the answer to a dapp's request: kept as answered.
  void answered(const std::string& topic, std::uint64_t id);
  // The relay connection is up and the sessions served (ActorOptions::connected).
  void tell_connected() {
    if (options_.connected) options_.connected();
  }
  void count_sessions() { status_->sessions = manager_->sessions().size(); }

  std::shared_ptr<CommandQueue> commands_;
  std::shared_ptr<EventQueue> events_;
  ActorOptions options_;
  std::shared_ptr<ActorStatus> status_;
  std::unique_ptr<SessionManager> manager_;
  std::shared_ptr<EventQueue> manager_events_;
  std::deque<WcEvent> outbox_;
  // Answers the relay connection was lost under before the relay took them.
  std::deque<Answer> unsent_;
};

awaitable<bool> Actor::forward(WcEvent e) {
  tel::info(kTarget, "WC actor forwarding event: " + std::string(zazu_wc::session::event_name(e)));
  if (const auto* d = std::get_if<ev::SessionDeleted>(&e)) {
    if (auto r = options_.db.delete_session(d->topic); !r)
      tel::warn(kTarget, "Failed to delete WC session from DB: " + r.error().text());
  }
  if (!co_await events_->push(std::move(e))) {
    tel::warn(kTarget, "WC event channel closed, shutting down actor");
    co_return false;
  }
  count_sessions();
  co_return true;
}

void Actor::save(const std::string& topic) {
  const auto* s = manager_->get_session(topic);
  if (!s) return;
  if (auto r = options_.db.save_session(zazu_wc::storage::wc_session_to_row(*s)); !r)
    tel::warn(kTarget, "WC [" + short_topic(topic) + "]: failed to persist session: " + r.error().text());
}

void Actor::answered(const std::string& topic, std::uint64_t id) {
  if (auto r = options_.db.mark_answered(topic, id); !r)
    tel::warn(kTarget, "WC [" + short_topic(topic) + "]: failed to keep a dapp request as answered: " + r.error().text(),
              {{"request_id", id}});
}

awaitable<bool> Actor::handle_delivery(zazu_wc::relay::RelayMessage m) {
  if (m.dropped_bytes > 0) {
    // Said wherever the daemon logs, whatever its filter says of the relay
    // client; a dapp's request among them is refused to its dapp.
    tel::warn(kTarget, "Relay frame dropped: larger than the limit",
              {{"bytes", m.dropped_bytes},
               {"limit", static_cast<std::uint64_t>(zazu_wc::relay::kMaxFrameBytes)},
               {"topic", short_topic(m.topic)}});
    note("warn", "WC" + (m.topic.empty() ? std::string() : " [" + short_topic(m.topic) + "]") +
                     ": relay frame of " + std::to_string(m.dropped_bytes) + " bytes dropped: larger than the " +
                     std::to_string(zazu_wc::relay::kMaxFrameBytes) + " bytes the wallet reads");
    co_await flush();
  }
  auto handled = co_await manager_->handle_message(m);
  if (!handled) {
    tel::warn(kTarget, "Error processing relay message: " + handled.error().text());
    note("warn", "WC: relay message error: " + handled.error().text());
    co_await flush();
  }
  for (const auto& topic : manager_->take_changed()) save(topic);
  // What the message started reaches the daemon before the relay hears that
  // it is taken.
  while (auto e = manager_events_->try_pop())
    if (!co_await forward(std::move(*e))) co_return false;
  if (!handled && handled.error().connection_lost()) {
    // Its answer could not go out: not acknowledged, so the relay hands it
    // over again and it is answered then.
    tel::info(kTarget, "Relay message left unacknowledged: " + handled.error().text());
    co_return true;
  }
  co_await manager_->relay().acknowledge(m);
  co_return true;
}

Outcome Actor::answer_failed(Answering how, const std::string& topic, std::uint64_t id, const std::string& why) {
  switch (how) {
    case Answering::Approve:
      tel::error(kTarget, "Approve request failed: " + why);
      note("error", "WC: approve request failed: " + why);
      break;
    case Answering::Reject:
      tel::error(kTarget, "Reject request failed: " + why);
      note("error", "WC: reject request failed: " + why);
      break;
    case Answering::Refuse:
      tel::error(kTarget, "Refuse request failed: " + why);
      note("error", "WC: refuse request failed: " + why);
      break;
    case Answering::Earlier:
      tel::warn(kTarget, "Answer to a request of an earlier run failed: " + why,
                {{"topic", short_topic(topic)}, {"request_id", id}});
      break;
  }
  return std::unexpected(why);
}

awaitable<void> Actor::answer(AnswerToDapp given, Answering how, std::function<void(Outcome)> done,
                              std::function<void()> waits) {
  auto kept = keep_answer(options_.db, given);
  if (!kept) {
    Outcome out = answer_failed(how, given.topic, given.id, kept.error());
    co_await flush();
    if (done) done(std::move(out));
    co_return;
  }
  Answer a{std::move(given.topic), given.id, std::move(*kept), how, std::move(done), std::move(waits)};
  (void)co_await hand_over(std::move(a), false);
}

awaitable<bool> Actor::hand_over(Answer a, bool again) {
  const std::string n = std::to_string(a.id);
  const std::string refusal = a.kept.error ? a.kept.error->message : std::string();
  const bool refused = a.kept.error.has_value();
  // A copy: the kept answer stays with `a`, should it have to wait.
  JsonRpcResponse response = a.kept;
  std::expected<void, WcError> sent;
  if (again || a.how == Answering::Earlier) sent = co_await manager_->answer_earlier(a.topic, a.id, std::move(response));
  else sent = co_await manager_->answer_request(a.topic, a.id, std::move(response));
  if (!sent && (sent.error().kind == WcError::Kind::ConnectionClosed || sent.error().kind == WcError::Kind::WebSocket)) {
    // The relay did not take it (or it cannot be told whether it did): the
    // same answer goes again on the next connection.
    tel::warn(kTarget, "WC [" + short_topic(a.topic) + "]: the relay connection was lost before the relay took a dapp's "
                       "answer; it is given again once the connection is back",
              {{"request_id", a.id}, {"error", sent.error().text()}});
    note("warn", "WC: the relay connection was lost as the answer to request " + n +
                     " was handed over; it is given again once the connection is back");
    co_await flush();
    // Whoever waits for it hears at once that it waits.
    if (auto waits = std::exchange(a.waits, nullptr)) waits();
    unsent_.push_back(std::move(a));
    co_return false;
  }
  if (!sent) {
    Outcome out = answer_failed(a.how, a.topic, a.id, sent.error().text());
    co_await flush();
    if (a.done) a.done(std::move(out));
    co_return true;
  }
  // The relay took it; a stop right here leaves the kept answer to be given
  // again.
  zazu_service::interrupted::approval_kill_point("answered");
  answered(a.topic, a.id);
  zazu_service::interrupted::approval_kill_point("marked");
  switch (a.how) {
    case Answering::Approve: note("info", "WC: request " + n + " approved on relay"); break;
    case Answering::Reject: note("info", "WC: request " + n + " rejected on relay"); break;
    case Answering::Refuse: note("info", "WC: request " + n + " refused: " + refusal); break;
    case Answering::Earlier:
      note("info", "WC [" + short_topic(a.topic) + "]: request " + n + ", left by an earlier run, " +
                       (refused ? "refused: " + refusal : std::string("answered")));
      break;
  }
  co_await flush();
  if (a.done) a.done(std::string());
  co_return true;
}

awaitable<void> Actor::give_unsent() {
  std::deque<Answer> waiting;
  waiting.swap(unsent_);
  if (!waiting.empty())
    tel::info(kTarget, "Dapp answers the lost relay connection did not take, given again", {{"count", waiting.size()}});
  while (!waiting.empty()) {
    Answer a = std::move(waiting.front());
    waiting.pop_front();
    if (!co_await hand_over(std::move(a), true)) break;
  }
  // Lost again: the rest wait, behind the one just put back.
  for (auto& a : waiting) unsent_.push_back(std::move(a));
}

bool Actor::refuse_command(CommandItem item, const std::string& why) {
  const bool shutdown = std::holds_alternative<cmd::Shutdown>(item.command);
  if (item.done) item.done(shutdown ? Outcome(std::string()) : Outcome(std::unexpected(why)));
  return !shutdown;
}

awaitable<void> Actor::check_expiry() {
  (void)co_await manager_->remove_expired(zazu_wc::session::now_unix());
  (void)options_.db.prune_expired(static_cast<std::int64_t>(zazu_wc::session::now_unix()));
}

awaitable<bool> Actor::handle_command(CommandItem item) {
  Outcome outcome;
  bool go_on = true;
  if (auto* c = std::get_if<cmd::Pair>(&item.command)) {
    const std::string label = pairing_label(c->uri);
    note("info", "WC [" + short_topic(label) + "]: pairing with URI");
    co_await flush();
    auto r = co_await manager_->pair(c->uri);
    if (r) {
      post(ev::PairingSubscribed{label, *r});
      co_await flush();
      note("info", "WC [" + short_topic(*r) + "]: subscribed, waiting for proposal");
      co_await flush();
      outcome = *r;
    } else {
      tel::error(kTarget, "Pairing failed: " + r.error().text());
      post(ev::PairingFailed{label, r.error().text()});
      co_await flush();
      note("error", "WC [" + short_topic(label) + "]: pairing failed: " + r.error().text());
      co_await flush();
      outcome = std::unexpected(r.error().text());
    }
  } else if (auto* c = std::get_if<cmd::ApproveProposal>(&item.command)) {
    note("info", "WC: approving proposal " + std::to_string(c->proposal_id) + " with wallet " +
                             short_address(c->wallet_address));
    co_await flush();
    auto r = co_await manager_->approve_proposal(c->proposal_id, c->wallet_id, c->wallet_address, c->chain_id);
    if (r) {
      tel::info(kTarget, "WC [" + short_topic(*r) + "]: session settled, persisting to DB");
      save(*r);
      outcome = *r;
    } else {
      tel::error(kTarget, "Approve proposal failed: " + r.error().text());
      note("error", "WC: approve proposal failed: " + r.error().text());
      co_await flush();
      outcome = std::unexpected(r.error().text());
    }
  } else if (auto* c = std::get_if<cmd::RejectProposal>(&item.command)) {
    auto r = co_await manager_->reject_proposal(c->proposal_id, c->message);
    if (r) {
      note("info", "WC: proposal " + std::to_string(c->proposal_id) + " rejected on relay");
      co_await flush();
      outcome = std::string();
    } else {
      tel::error(kTarget, "Reject proposal failed: " + r.error().text());
      note("error", "WC: reject proposal failed: " + r.error().text());
      co_await flush();
      outcome = std::unexpected(r.error().text());
    }
  } else if (auto given = answer_of(item.command)) {
    co_await answer(std::move(*given), answering_of(item.command), std::exchange(item.done, nullptr),
                    std::exchange(item.waits, nullptr));
  } else if (auto* c = std::get_if<cmd::Disconnect>(&item.command)) {
    auto r = co_await manager_->delete_session(c->topic, c->reason);
    const std::string st = short_topic(c->topic);
    if (r) {
      if (auto d = options_.db.delete_session(c->topic); !d)
        tel::warn(kTarget, "WC [" + st + "]: failed to delete session from DB: " + d.error().text());
      note("info", "WC [" + st + "]: session deleted on relay");
      co_await flush();
      outcome = std::string();
    } else {
      tel::error(kTarget, "Delete session failed: " + r.error().text());
      note("error", "WC [" + st + "]: delete session failed: " + r.error().text());
      co_await flush();
      outcome = std::unexpected(r.error().text());
    }
  } else {
    go_on = false;
    outcome = std::string();
  }
  count_sessions();
  if (item.done) item.done(std::move(outcome));
  co_return go_on;
}

awaitable<std::expected<zazu_wc::relay::RelayClient, WcError>> Actor::connect() {
  using zazu_wc::relay::RelayClient;
  const auto cut_off = [] { return WcError::timeout("the WalletConnect service is ending: its time with the relay is up"); };
  const std::shared_ptr<RelayCutoff> cutoff = options_.cutoff;
  if (cutoff && cutoff->is_cut()) co_return std::unexpected(cut_off());
  const std::string relay_url = zazu_wc::settings::effective_relay_url(options_.relay_url);
  const auto identity = relay_identity(options_.db);
  auto token = zazu_wc::crypto::generate_relay_jwt(identity, relay_url);
  if (!token) co_return std::unexpected(token.error());
  std::string url = zazu_wc::relay::build_relay_url(relay_url, *token, options_.project_id);
  if (!cutoff) co_return co_await RelayClient::connect_to_url(std::move(url));
  // A relay that takes the connection and never answers holds its handshake
  // up to the connect time-out: the cut abandons it. (The connection is made
  // on the actor's executor, the race run on a strand.)
  auto ex = co_await asio::this_coro::executor;
  auto race = (asio::co_spawn(ex, RelayClient::connect_to_url(std::move(url)), asio::use_awaitable) || cutoff->wait());
  auto won = co_await zazu_base::on_strand(std::move(race));
  if (won.index() == 1) co_return std::unexpected(cut_off());
  std::expected<RelayClient, WcError> made = std::move(std::get<0>(won));
  if (made) cutoff->hold(made->dropper());
  co_return made;
}

std::chrono::steady_clock::time_point Actor::next_expiry() const {
  auto next = std::chrono::steady_clock::now() + options_.expiry_check;
  const auto now_wall = zazu_wc::session::now_unix();
  for (const auto& [topic, s] : manager_->sessions()) {
    // One second past its expiry: `remove_expired` ends a session at or after it.
    const auto in = std::chrono::seconds(s.expiry > now_wall ? s.expiry - now_wall + 1 : 0);
    next = std::min(next, std::chrono::steady_clock::now() + in);
  }
  return next;
}

awaitable<std::expected<void, WcError>> Actor::start_serving() {
  auto ex = co_await asio::this_coro::executor;
  auto connected = co_await connect();
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  auto [manager, manager_events] = SessionManager::create(ex, std::move(*connected), wallet_metadata());
  manager_ = std::move(manager);
  manager_events_ = std::move(manager_events);
  manager_->set_seen_check([db = options_.db](const std::string& topic, std::uint64_t id) {
    auto fresh = db.mark_seen(topic, id, static_cast<std::int64_t>(zazu_wc::session::now_unix()));
    if (!fresh) {
      // This run still remembers it; the next may not.
      tel::warn(kTarget, "Failed to keep a dapp request as seen: " + fresh.error().text());
      return true;
    }
    return *fresh;
  });
  auto restored =
      co_await zazu_wc::storage::restore_sessions(options_.db, *manager_, *events_, [this] { count_sessions(); });
  if (!restored) {
    // Lost while the sessions were restored: they are all restored on the
    // next connection, into a manager of its own.
    co_await manager_->relay().close(std::chrono::milliseconds(500));
    manager_.reset();
    manager_events_.reset();
    status_->sessions = 0;
    co_return std::unexpected(std::move(restored.error()));
  }
  count_sessions();
  co_return std::expected<void, WcError>{};
}

awaitable<void> Actor::run() {
  const std::string relay_url = zazu_wc::settings::effective_relay_url(options_.relay_url);
  for (;;) {
    // The relay is contacted only when there is something to serve:
    // sessions stored by an earlier run, or a command.
    std::optional<CommandItem> first;
    if (auto stored = options_.db.list_active(static_cast<std::int64_t>(zazu_wc::session::now_unix()));
        !stored || stored->empty()) {
      auto c = co_await commands_->pop();
      if (!c || std::holds_alternative<cmd::Shutdown>(c->command)) {
        if (c && c->done) c->done(std::string());
        tel::info(kTarget, "WC actor shutting down");
        co_return;
      }
      first = std::move(*c);
    }
    auto started = co_await start_serving();
    if (started) {
      status_->connected = true;
      tel::info(kTarget, "WalletConnect relay connected (" + without_query(relay_url) + ")");
      note("info", "WC: relay connected to " + without_query(relay_url));
      co_await flush();
      tell_connected();
      if (first && !co_await handle_command(std::move(*first))) {
        tel::info(kTarget, "WC actor shutting down");
        note("info", "WC: actor shutting down");
        co_await flush();
        co_return;
      }
      break;
    }
    const std::string why = started.error().text();
    tel::error(kTarget, "Failed to connect to WalletConnect relay: " + why);
    note("error", "WC: failed to connect to relay: " + why);
    co_await flush();
    if (first) {
      // Nothing to serve but the command, which fails; the next one tries
      // again.
      (void)refuse_command(std::move(*first), "Failed to connect to WalletConnect relay: " + why);
      continue;
    }
    // Stored sessions wait to be served: the relay is tried again as after
    // a lost connection, until it is reached. (No temporary in an awaited
    // call inside a condition: g++ 12 destroys it twice.)
    Reconnecting next{"cannot reach the relay: " + why, 2, std::chrono::steady_clock::now() + options_.reconnect_first};
    const bool made = co_await reconnect(std::move(next));
    if (!made) co_return;
    break;
  }
  for (;;) {
    const bool lost = co_await serve();
    if (!lost) co_return;
    Reconnecting next{std::string(kRelayLost), 1, std::chrono::steady_clock::now() + options_.reconnect_first};
    const bool made = co_await reconnect(std::move(next));
    if (!made) co_return;
  }
}

awaitable<bool> Actor::serve() {
  auto ex = co_await asio::this_coro::executor;
  auto next_check = next_expiry();
  asio::steady_timer timer(ex);
  for (;;) {
    // Read again each time: fetching what was passed over puts a fresh
    // connection, with its own queue, in place of the one before.
    auto& deliveries = manager_->relay().messages();
    // The manager's own events first, all of them: its queue never fills
    // while the actor works on something else.
    while (auto e = manager_events_->try_pop())
      if (!co_await forward(std::move(*e))) co_return false;
    if (manager_events_->ended()) {
      tel::info(kTarget, "WC event source closed, shutting down actor");
      status_->set_reason("the session manager's events ended");
      note("warn", "WC: event source closed, actor shutting down");
      co_await flush();
      co_return false;
    }
    if (std::chrono::steady_clock::now() >= next_check) {
      co_await check_expiry();
      next_check = next_expiry();
      continue;
    }
    // Deliveries and commands: the first ready one from a random start.
    bool took = false;
    const bool deliveries_first = zazu_base::random_below(2) == 0;
    for (int i = 0; i < 2 && !took; ++i) {
      if ((i == 0) == deliveries_first) {
        if (auto m = deliveries.try_pop()) {
          took = true;
          if (!co_await handle_delivery(std::move(*m))) co_return false;
        } else if (deliveries.ended()) {
          tel::warn(kTarget, "Relay connection closed");
          status_->connected = false;
          note("warn", "WC: relay connection closed");
          co_await flush();
          co_return true;
        }
      } else {
        if (auto c = commands_->try_pop()) {
          took = true;
          if (!co_await handle_command(std::move(*c))) {
            tel::info(kTarget, "WC actor shutting down");
            note("info", "WC: actor shutting down");
            co_await flush();
            co_return false;
          }
        } else if (commands_->ended()) {
          tel::info(kTarget, "WC actor shutting down");
          note("info", "WC: actor shutting down");
          co_await flush();
          co_return false;
        }
      }
    }
    if (took) {
      // A command may have settled a session: its expiry counts from now on.
      next_check = std::min(next_check, next_expiry());
      continue;
    }
    if (manager_->relay().passed_over() > 0) {
      if (!co_await fetch_passed_over()) co_return true;
      continue;
    }
    timer.expires_at(next_check);
    auto race = (manager_events_->wait_ready() || deliveries.wait_ready() || commands_->wait_ready() ||
                 timer.async_wait(zazu_base::use_tuple));
    (void)co_await zazu_base::on_strand(std::move(race));
  }
}

awaitable<std::expected<void, WcError>> Actor::connect_and_use() {
  // (No co_await inside a conditional expression: g++ 12 destroys its
  // temporaries twice.)
  auto fresh = co_await connect();
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  co_return co_await manager_->use_relay(std::move(*fresh));
}

awaitable<bool> Actor::fetch_passed_over() {
  const std::size_t passed = manager_->relay().passed_over();
  tel::info(kTarget, "Relay deliveries were passed over while the queue was full: connecting again for them",
            {{"passed_over", passed}});
  note("info", "WC: " + std::to_string(passed) +
                   " relay deliveries waited while the wallet's queue was full; connecting again so that the relay "
                   "hands them over");
  co_await flush();
  const auto ready = co_await connect_and_use();
  if (ready) {
    co_await give_unsent();
    co_return true;
  }
  tel::warn(kTarget, "Failed to connect to the WalletConnect relay again: " + ready.error().text());
  status_->connected = false;
  note("warn", "WC: relay connection lost: " + ready.error().text());
  co_await flush();
  co_return false;
}

awaitable<bool> Actor::reconnect(Reconnecting next) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  status_->connected = false;
  const bool first = !manager_;
  auto pause = options_.reconnect_first;
  for (;;) {
    status_->set_reconnecting(next);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    note("warn", "WC: " + next.why + "; connecting again in " + std::to_string((ms + 999) / 1000) + " s (attempt " +
                     std::to_string(next.attempt) + ")");
    co_await flush();
    // The pause, cut short by a command: whoever sends one wants the relay now.
    timer.expires_at(next.due);
    auto race = (commands_->wait_ready() || timer.async_wait(zazu_base::use_tuple));
    (void)co_await zazu_base::on_strand(std::move(race));
    if (commands_->ended()) {
      status_->set_reconnecting(std::nullopt);
      tel::info(kTarget, "WC actor shutting down");
      note("info", "WC: actor shutting down");
      co_await flush();
      co_return false;
    }
    // Made for the first time (the sessions restored), or again.
    std::expected<void, WcError> ready;
    if (manager_) ready = co_await connect_and_use();
    else ready = co_await start_serving();
    if (ready) {
      status_->connected = true;
      status_->set_reconnecting(std::nullopt);
      const std::string relay_url = without_query(zazu_wc::settings::effective_relay_url(options_.relay_url));
      tel::info(kTarget, first ? "WalletConnect relay connected (" + relay_url + ")" : "WalletConnect relay connected again",
                {{"attempt", next.attempt}});
      note("info", first ? "WC: relay connected to " + relay_url : std::string("WC: relay connected again"));
      co_await flush();
      co_await give_unsent();
      tell_connected();
      co_return true;
    }
    tel::warn(kTarget, "Failed to connect to the WalletConnect relay again: " + ready.error().text(),
              {{"attempt", next.attempt}});
    pause = std::min(pause * 2, options_.reconnect_limit);
    next = Reconnecting{"cannot reach the relay: " + ready.error().text(), next.attempt + 1,
                        std::chrono::steady_clock::now() + pause};
    status_->set_reconnecting(next);
    // The commands that waited for this attempt are carried out as far as
    // they can be without the relay (each answers with what failed). Only
    // those: one sent meanwhile (even by whoever was just answered) has an
    // attempt of its own, at once.
    for (std::size_t waited = commands_->size(); waited > 0; --waited) {
      auto c = commands_->try_pop();
      if (!c) break;
      bool go_on = false;
      if (manager_) go_on = co_await handle_command(std::move(*c));
      else go_on = refuse_command(std::move(*c), "Failed to connect to WalletConnect relay: " + ready.error().text());
      if (!go_on) {
        status_->set_reconnecting(std::nullopt);
        co_return false;
      }
    }
  }
}

}  // namespace

void RelayCutoff::cut() {
  std::function<void()> drop;
  {
    std::lock_guard l(m_);
    if (cut_) return;
    cut_ = true;
    drop = std::move(drop_);
  }
  if (drop) drop();
  signal_.try_send(boost::system::error_code{});
}

bool RelayCutoff::is_cut() const {
  std::lock_guard l(m_);
  return cut_;
}

awaitable<void> RelayCutoff::wait() {
  if (!is_cut()) (void)co_await signal_.async_receive(zazu_base::use_tuple);
  // Whoever waits next hears of it too (a wait cancelled before the cut
  // passes nothing on).
  if (is_cut()) signal_.try_send(boost::system::error_code{});
}

void RelayCutoff::hold(std::function<void()> drop) {
  {
    std::lock_guard l(m_);
    if (!cut_) {
      drop_ = std::move(drop);
      return;
    }
  }
  if (drop) drop();
}

std::string reconnecting_text(const Reconnecting& r, std::chrono::steady_clock::time_point now) {
  std::string when = "now";
  if (r.due > now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.due - now).count();
    when = "in " + std::to_string((ms + 999) / 1000) + " s";
  }
  return r.why + "; connecting again " + when + " (attempt " + std::to_string(r.attempt) + ")";
}

std::optional<AnswerToDapp> answer_of(const zazu_proto::WcCommand& command) {
  if (const auto* c = std::get_if<cmd::ApproveRequest>(&command))
    return AnswerToDapp{c->topic, c->request_id, JsonRpcResponse::success(c->request_id, c->result)};
  if (const auto* c = std::get_if<cmd::RejectRequest>(&command))
    return AnswerToDapp{c->topic, c->request_id, JsonRpcResponse::user_rejected(c->request_id)};
  if (const auto* c = std::get_if<cmd::FailRequest>(&command))
    return AnswerToDapp{c->topic, c->request_id, JsonRpcResponse::make_error(c->request_id, c->code, c->message)};
  if (const auto* c = std::get_if<cmd::AnswerEarlier>(&command))
    return AnswerToDapp{c->topic, c->request_id,
                        c->result ? JsonRpcResponse::success(c->request_id, *c->result)
                                  : JsonRpcResponse::make_error(c->request_id, c->code, c->message)};
  return std::nullopt;
}

std::expected<JsonRpcResponse, std::string> keep_answer(const zazu_db::WcSessionDb& db, const AnswerToDapp& answer,
                                                       const zazu_db::WriteIn& along) {
  const std::string written = zazu_wc::types::write_message(answer.response);
  zazu_db::WriteIn first;
  if (along)
    first = [&along](zazu_db::Connection& c) -> std::expected<void, zazu_db::DbError> {
      if (auto r = along(c); !r) return r;
      zazu_service::interrupted::approval_kill_point("recorded");
      return {};
    };
  auto kept = db.keep_answer(answer.topic, answer.id, written, first);
  if (!kept) return std::unexpected("Failed to keep the answer before handing it to the relay: " + kept.error().text());
  // None: not kept as awaiting its answer (answered already, or never seen).
  if (!*kept || **kept == written) return answer.response;
  auto earlier = zazu_wc::types::read_text<JsonRpcResponse>(**kept);
  if (!earlier || earlier->id != answer.id)
    return std::unexpected(std::string("The answer kept for the request earlier cannot be read") +
                           (earlier ? std::string(": it names another request") : ": " + earlier.error().text()));
  tel::info(kTarget, "WC [" + short_topic(answer.topic) + "]: a dapp request is given the answer kept for it earlier",
            {{"request_id", answer.id}});
  return std::move(*earlier);
}

zazu_wc::types::AppMetadata wallet_metadata() {
  return {"ZAZU Wallet", "A Solana wallet for AI agents: every signature waits for its human",
          "https://zazu.example.org", {"https://zazu.example.org/icon.png"}};
}

awaitable<void> run_wc_actor(std::shared_ptr<CommandQueue> commands, std::shared_ptr<EventQueue> events,
                             ActorOptions options, std::shared_ptr<ActorStatus> status) {
  struct End {
    std::shared_ptr<CommandQueue>& commands;
    std::shared_ptr<EventQueue>& events;
    std::shared_ptr<ActorStatus>& status;
    ~End() {
      // From now on every command send fails; the sender reports it. The
      // daemon's event drain sees the end of the events.
      commands->close_receiver();
      events->close_sender();
      status->connected = false;
      status->set_reason(std::string(kStopped));
      status->ended = true;
    }
  } end{commands, events, status};
  Actor actor(commands, events, std::move(options), status);
  co_await actor.run();
  // Nothing of the relay outlives the actor: no reader left behind to be torn
  // down with the runtime.
  co_await actor.close_relay();
}

}  // namespace zazu_service::wc_actor
