/*
 * Keeps one WebSocket to a relay open and answers the requests that arrive on it. start() and
 * stop() post to a strand, on which the current listener is replaced or ended and run() goes
 * through its cycle: connect, read until the connection ends, back off, try again. Requests leave
 * that strand and run in answer_request, which counts itself under a mutex so that wait_answered
 * can wait for the count to reach zero. The coroutines share ownership of Shared and Listener, so
 * both outlive a RelayControl that is destroyed while they run.
 */
#include "daemon/relay_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "http/ws_client.hpp"
#include "proto/relay_message.hpp"
#include "service/relay_ops.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::relay_listener {

namespace asio = boost::asio;
using zazu_http::WsConnection;
using zazu_proto::RelayMessage;
using zazu_service::relay_ops::redacted_url;

namespace {

constexpr const char* kTarget = "vevad::relay_listener";
constexpr const char* kControlTarget = "vevad";
constexpr std::chrono::seconds kMaxBackoff{60};
constexpr std::string_view kPing = R"({"type":"ping"})";
constexpr std::string_view kPong = R"({"type":"pong"})";

}  // namespace

zazu_proto::McpRequestEnvelope route_envelope(zazu_proto::McpRequestEnvelope envelope) {
  // A request for a new key loses its token even when the token is filled in. For other requests
  // an empty string becomes no token, so dispatch sees one form of "none".
  if (std::holds_alternative<zazu_proto::McpRequest::RequestSlk>(envelope.request.v) ||
      (envelope.slk && envelope.slk->empty()))
    envelope.slk.reset();
  return envelope;
}

struct RelayControl::Listener {
  // The log form is built from the member url because u has already been moved from, so url must
  // stay declared before shown. The secret itself is not kept.
  Listener(std::string u, std::string s) : url(std::move(u)), shown(redacted_url(url, s)) {}
  std::string url;
  std::string shown;  // for log lines
  bool stopped = false;  // on the strand
  WsConnection ws;
  std::optional<asio::steady_timer> backoff_timer;
};

struct RelayControl::Shared {
  Shared(asio::any_io_executor ex, Dispatch d, Options o)
      : strand(asio::make_strand(std::move(ex))), dispatch(std::move(d)), options(std::move(o)) {}
  asio::strand<asio::any_io_executor> strand;
  Dispatch dispatch;
  Options options;
  // Atomic because connected() reads it from any thread, while the writes happen on the strand.
  std::atomic<bool> connected{false};
  std::shared_ptr<Listener> current;  // on the strand
  // Forwarded requests whose answers are not handed over yet.
  mutable std::mutex answers_mutex;
  mutable std::condition_variable all_answered;
  std::size_t unanswered = 0;
};

namespace {

using Shared = RelayControl::Shared;
using Listener = RelayControl::Listener;

// Wakes run() from a read or a back-off wait. While run() is still connecting, ws does not hold
// the new connection yet, so run() has to check the flag itself once connect returns. Call it on
// the strand.
void end_listener(Listener& l) {
  l.stopped = true;
  l.ws.abort();
  if (l.backoff_timer) l.backoff_timer->cancel();
}

// Takes shared ownership of the timer because this coroutine may resume after
// handle_relay_connection, which cancels it, has returned. The cancelled wait reports an error and
// ends the loop, as does a failed send.
asio::awaitable<void> keep_alive(WsConnection ws, std::shared_ptr<asio::steady_timer> timer,
                                 std::chrono::milliseconds interval) {
  for (;;) {
    timer->expires_after(interval);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto sent = co_await ws.send_text(std::string(kPing));
    if (!sent) co_return;
  }
}

// One forwarded request: its answer goes back tagged with the frame's id.
// An answer for a connection that has ended is dropped.
asio::awaitable<void> answer_request(std::shared_ptr<Shared> shared, WsConnection ws,
                                     std::shared_ptr<zazu_proto::relay_message::Request> request) {
  {
    std::lock_guard lock(shared->answers_mutex);
    ++shared->unanswered;
  }
  // Counts down in a destructor so that an exception from dispatch cannot leave the count raised.
  // With two requests running, the first to end leaves 1 and wakes nobody; the second reaches 0
  // and wakes the waiters.
  struct Answered {
    Shared& s;
    ~Answered() {
      std::lock_guard lock(s.answers_mutex);
      if (--s.unanswered == 0) s.all_answered.notify_all();
    }
  } answered{*shared};
  // Only the envelope is moved out; request_id is still needed below to tag the response.
  auto response = co_await shared->dispatch(route_envelope(std::move(request->envelope)));
  const std::string frame = zazu_proto::relay_to_json(
      RelayMessage{zazu_proto::relay_message::Response{request->request_id, std::move(response)}});
  (void)co_await ws.send_text(frame);
}

asio::awaitable<void> handle_relay_connection(std::shared_ptr<Shared> shared, std::shared_ptr<Listener> l,
                                              WsConnection ws) {
  auto ping_timer = std::make_shared<asio::steady_timer>(shared->strand);
  asio::co_spawn(shared->strand, keep_alive(ws, ping_timer, shared->options.ping_interval),
                 zazu_telemetry::log_exception(kTarget));
  for (;;) {
    auto frame = co_await ws.read();
    if (!frame) {
      // A read that fails because the listener was stopped, or because the connection closed, is
      // expected and not logged as an error.
      if (!l->stopped && frame.error().kind != zazu_http::WsError::Kind::Closed)
        zazu_telemetry::error(kTarget, "WebSocket read error", {{"error", frame.error().text}});
      break;
    }
    if (frame->kind == zazu_http::WsFrame::Kind::Close) {
      zazu_telemetry::info(kTarget, "Relay server closed connection");
      break;
    }
    if (frame->kind == zazu_http::WsFrame::Kind::Dropped) {
      zazu_telemetry::warn(kTarget, "Relay frame dropped: larger than the limit", {{"bytes", frame->dropped_bytes}});
      // An oversized frame costs only itself: the connection stays up and the next frame is read.
      continue;
    }
    if (frame->kind != zazu_http::WsFrame::Kind::Text) continue;
    auto message = zazu_proto::read_relay_message(frame->data);
    if (!message) {
      zazu_telemetry::warn(kTarget, "Invalid relay message", {{"error", message.error().message}});
      continue;
    }
    if (auto* request = std::get_if<zazu_proto::relay_message::Request>(&message->v)) {
      // Requests run beside the reader, off the listener's strand.
      asio::co_spawn(shared->strand.get_inner_executor(),
                     answer_request(shared, ws, std::make_shared<zazu_proto::relay_message::Request>(std::move(*request))),
                     zazu_telemetry::log_exception(kTarget));
    } else if (std::holds_alternative<zazu_proto::relay_message::Ping>(message->v)) {
      (void)co_await ws.send_text(std::string(kPong));
    }
  }
  ping_timer->cancel();
  ws.abort();
}

asio::awaitable<void> wait_backoff(std::shared_ptr<Shared> shared, std::shared_ptr<Listener> l,
                                   std::chrono::seconds d) {
  // A replaced sleep has no timer for end_listener to cancel, so a stop is noticed only when that
  // sleep returns.
  if (shared->options.sleep) {
    co_await shared->options.sleep(d);
    co_return;
  }
  l->backoff_timer.emplace(shared->strand, d);
  boost::system::error_code ec;
  co_await l->backoff_timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  l->backoff_timer.reset();
}

void set_connected(Shared& shared, const Listener& l, bool value) {
  // A replaced listener may finish after its successor has connected; comparing with current keeps
  // its late "false" from hiding the new connection.
  if (shared.current.get() == &l) shared.connected = value;
}

asio::awaitable<void> run(std::shared_ptr<Shared> shared, std::shared_ptr<Listener> l) {
  const std::string& shown = l->shown;
  std::chrono::seconds backoff{1};
  while (!l->stopped) {
    zazu_telemetry::info(kTarget, "Connecting to relay", {{"url", shown}});
    auto ws = co_await WsConnection::connect(l->url);
    // The stop may have come during the connect, when there was no connection to abort, so a
    // socket opened meanwhile is dropped here.
    if (l->stopped) {
      if (ws) ws->abort();
      break;
    }
    if (!ws) {
      zazu_telemetry::error(kTarget, "Failed to connect to relay",
                            {{"error", ws.error().text}, {"backoff", static_cast<std::int64_t>(backoff.count())}});
    } else {
      zazu_telemetry::info(kTarget, "Connected to relay");
      backoff = std::chrono::seconds(1);
      // Kept on the listener so that end_listener can abort the connection while the read below is
      // waiting.
      l->ws = *ws;
      set_connected(*shared, *l, true);
      co_await handle_relay_connection(shared, l, *ws);
      set_connected(*shared, *l, false);
      l->ws = WsConnection();
    }
    if (l->stopped) break;
    co_await wait_backoff(shared, l, backoff);
    // Repeated failures wait 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped. A successful
    // connect sets it back to 1, so a lost connection is first retried after 1 s.
    backoff = std::min(backoff * 2, kMaxBackoff);
  }
}

}  // namespace

RelayControl::RelayControl(asio::any_io_executor ex, Dispatch dispatch, Options options)
    : shared_(std::make_shared<Shared>(std::move(ex), std::move(dispatch), std::move(options))) {}

// Does not wait for the listener to end: the posted work holds its own reference to the shared
// state.
RelayControl::~RelayControl() { stop(); }

void RelayControl::start(std::string url, std::string secret) {
  asio::post(shared_->strand, [shared = shared_, url = std::move(url), secret = std::move(secret)]() mutable {
    if (shared->current) {
      zazu_telemetry::info(kControlTarget, "Stopping existing relay listener");
      end_listener(*shared->current);
    }
    // Cleared here because the old listener is no longer current once replaced, and its own
    // set_connected would then change nothing.
    shared->connected = false;
    shared->current = std::make_shared<Listener>(std::move(url), std::move(secret));
    zazu_telemetry::info(kControlTarget, "Starting relay listener (runtime)", {{"url", shared->current->shown}});
    // Spawned after current is set, since run() reports its connection only for the current
    // listener.
    asio::co_spawn(shared->strand, run(shared, shared->current), zazu_telemetry::log_exception(kTarget));
  });
}

void RelayControl::stop() {
  asio::post(shared_->strand, [shared = shared_] {
    // Makes a repeated stop, or one before any start, do nothing; the destructor relies on this
    // after an explicit stop().
    if (!shared->current) return;
    zazu_telemetry::info(kControlTarget, "Stopping relay listener");
    end_listener(*shared->current);
    shared->current.reset();
    shared->connected = false;
  });
}

asio::awaitable<void> RelayControl::stop_and_wait() {
  stop();
  // The strand runs its work in order: this comes after the stop.
  co_await asio::post(shared_->strand, asio::use_awaitable);
}

bool RelayControl::connected() const { return shared_->connected; }

// Blocks the calling thread, so do not call it from a thread the requests need to finish. It
// returns true at once when nothing is unanswered, and false if some still are at the deadline.
bool RelayControl::wait_answered(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(shared_->answers_mutex);
  return shared_->all_answered.wait_until(lock, until, [this] { return shared_->unanswered == 0; });
}

}  // namespace vevad::relay_listener
