#include "web/daemon_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>
#include <memory>
#include <optional>

#include "client/connection.hpp"
#include "json/json.hpp"
#include "web/texts.hpp"

namespace zazu_web::api {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using zazu_client::connection::DaemonClient;
using zazu_client::connection::DaemonClientError;
using zazu_client::connection::EventChannel;

namespace {

std::filesystem::path client_socket(const WebState& state) {
  return state.socket_dir / zazu_client::connection::kClientSocketName;
}

// Events are never dropped on this side: the queue between the daemon
// connection and the browser has no practical bound.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max() / 2;

// Reads the event connection into the queue; at its end queues the end
// mark, then waits to be cancelled.
asio::awaitable<void> read_events(DaemonClient& client, EventChannel& queue) {
  for (;;) {
    auto event = co_await client.next_event();
    if (!event) break;
    queue.try_send(boost::system::error_code{}, std::move(*event));
  }
  queue.try_send(asio::error::eof, zazu_proto::DaemonEvent{});
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Writes the queued events to the browser, in order, until the end mark
// or until the browser has gone.
asio::awaitable<void> write_events(EventChannel& queue, zazu_http::server::StreamWriter& writer) {
  for (;;) {
    auto [ec, event] = co_await queue.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    std::string data;
    try {
      data = zazu_proto::write_event(event);
    } catch (const std::exception&) {
      data.clear();  // an event that cannot be written goes out with empty data
    }
    if (!co_await writer.write(zazu_http::server::sse_event(std::string(zazu_proto::display_name(event.event)), data))) co_return;
  }
}

// Checks every object of the value at i; returns the index past it, or
// nothing when an object's members are out of order.
std::optional<std::uint32_t> sorted_from(const zazu_json::Doc& doc, std::uint32_t i) {
  using zazu_json::Kind;
  const auto& toks = doc.toks;
  if (toks[i].kind == Kind::ObjBegin) {
    std::string previous, key;
    std::uint32_t j = i + 1;
    for (bool first = true; toks[j].kind == Kind::Str; first = false) {
      zazu_json::decode_string(doc, toks[j], key);
      if (!first && !(previous < key)) return std::nullopt;
      previous.swap(key);
      auto next = sorted_from(doc, j + 1);
      if (!next) return std::nullopt;
      j = *next;
    }
    return j + 1;
  }
  if (toks[i].kind == Kind::ArrBegin) {
    std::uint32_t j = i + 1;
    while (toks[j].kind != Kind::ArrEnd) {
      auto next = sorted_from(doc, j);
      if (!next) return std::nullopt;
      j = *next;
    }
    return j + 1;
  }
  return i + 1;
}

// The answer's data as it goes into the envelope: the daemon's own text
// when it is already compact and in order (the usual case), else written
// again from a value whose objects are ordered.
std::string sorted_text(std::string text) {
  if (text.empty()) return "null";
  if (compact_and_sorted(text)) return text;
  auto value = zazu_json::parse_value(text);
  return value ? zazu_json::dump(*value) : text;
}

}  // namespace

bool compact_and_sorted(std::string_view json) {
  bool in_string = false, escaped = false;
  for (char c : json) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      return false;
    }
  }
  const zazu_json::Doc doc = zazu_json::parse(json);
  if (doc.fault != zazu_json::kNoFault || doc.toks.empty()) return false;
  return sorted_from(doc, 0).has_value();
}

// g++ 12 reports the coroutine frame's own sized delete as mismatched here
// (a false positive of its inliner); the frame comes from Asio's allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<std::string, DaemonFailure>> exchange(const WebState& state,
                                                                   zazu_proto::DaemonAction action) {
  std::expected<std::string, DaemonFailure> out;
  auto client = co_await DaemonClient::connect(client_socket(state));
  if (!client) {
    out = std::unexpected(DaemonFailure{DaemonFailure::Kind::Connect, client.error().text(), {}});
  } else if (auto answer = co_await client->request_raw(std::move(action))) {
    out = sorted_text(std::move(answer->text));
  } else if (answer.error().kind == DaemonClientError::Kind::PasswordRequired) {
    out = std::unexpected(DaemonFailure{DaemonFailure::Kind::PasswordRequired, answer.error().text(), answer.error().detail});
  } else {
    out = std::unexpected(DaemonFailure{DaemonFailure::Kind::Other, answer.error().text(), {}});
  }
  co_return out;
}
#pragma GCC diagnostic pop

struct EventSubscription {
  std::optional<DaemonClient> client;  // absent when the daemon could not be reached
  std::shared_ptr<EventChannel> queue;
  std::string failure;
};

asio::awaitable<std::shared_ptr<EventSubscription>> subscribe_events(const WebState& state) {
  auto sub = std::make_shared<EventSubscription>();
  auto client = co_await DaemonClient::connect(client_socket(state));
  if (!client) {
    sub->failure = std::string(texts::kConnectionFailed) + client.error().text();
    co_return sub;
  }
  sub->queue = std::make_shared<EventChannel>(co_await asio::this_coro::executor, kUnbounded);
  client->set_event_channel(sub->queue);
  // The answer proves the daemon has taken the connection (and so
  // subscribed it); events pushed while it is awaited are queued.
  (void)co_await client->request(zazu_proto::DaemonAction(zazu_proto::cmd::DaemonStatus{}));
  sub->client.emplace(std::move(*client));
  co_return sub;
}

asio::awaitable<void> relay_events(std::shared_ptr<EventSubscription> sub, zazu_http::server::StreamWriter& writer) {
  if (!sub->client) {
    co_await writer.write(zazu_http::server::sse_event("error", sub->failure));
    co_return;
  }
  // Owned here, so the daemon connection closes when the stream ends.
  DaemonClient client = std::move(*sub->client);
  sub->client.reset();
  co_await (write_events(*sub->queue, writer) || read_events(client, *sub->queue));
}

}  // namespace zazu_web::api
