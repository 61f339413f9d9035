#include "web/daemon_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/await.hpp"
#include "client/connection.hpp"
#include "json/json.hpp"
#include "web/texts.hpp"

namespace zazu_web::api {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using zazu_client::connection::DaemonClient;
using zazu_client::connection::CommandFailure;
using zazu_client::connection::DaemonClientError;
using zazu_client::connection::failure_of;
using zazu_client::connection::EventChannel;

namespace {

// Events are never dropped on the shared connection's side: its queue has
// no practical bound (the daemon's own broadcast bounds what it sends).
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max() / 2;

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


// ---- the pool of connections for API calls ----

// Hands a free place to one waiting call.
using Turn = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Pool {
  std::mutex m;
  std::vector<DaemonClient> idle;  // connections kept for the next calls
  std::size_t busy = 0;            // places taken (calls talking to the daemon)
  std::deque<std::shared_ptr<Turn>> waiting;
};

// ---- the one event connection ----

// Tells a stream that it has joined (a null text) or that it is over (an
// error, with the failure's text when there is one).
using Feed = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<const std::string>)>;

// One open stream. Each event's server-sent text is written once and goes
// straight into every stream's connection; the events that come before
// the stream's answer has begun wait here for it.
struct Listener {
  std::shared_ptr<Feed> feed;
  std::optional<zazu_http::server::StreamWriter> writer;
  std::vector<std::shared_ptr<const std::string>> early;
};

struct Hub {
  std::mutex m;
  std::vector<std::shared_ptr<Listener>> listeners;  // every joined or joining stream
  enum class State { Down, Connecting, Up } state = State::Down;
  std::uint64_t generation = 0;              // of the connection now held
  std::shared_ptr<Turn> stop;                // ends the reader of that connection
  std::unique_ptr<asio::thread_pool> helper;  // writes beside it (made on first use)
};

// Streams open from which the fan-out of an event is shared with a second
// thread (below it, waking that thread costs more than it saves).
constexpr std::size_t kSplitFanOut = 16;

}  // namespace

struct DaemonLinks {
  std::filesystem::path socket;
  std::size_t max_streams = kMaxStreams;
  Pool pool;
  Hub hub;
};

std::shared_ptr<DaemonLinks> make_links(std::filesystem::path client_socket, std::size_t max_streams) {
  auto links = std::make_shared<DaemonLinks>();
  links->socket = std::move(client_socket);
  links->max_streams = max_streams;
  return links;
}

namespace {

DaemonLinks& links_of(const WebState& state) {
  // A state made without the server's start gets its links on first use.
  static std::mutex made;
  std::lock_guard lock(made);
  auto& links = const_cast<WebState&>(state).links;
  if (!links) links = make_links(state.socket_dir / zazu_client::connection::kClientSocketName);
  return *links;
}

// Takes a place (waiting for one when all are taken) and a kept
// connection that is still open, if there is one.
asio::awaitable<std::optional<DaemonClient>> take_place(Pool& pool) {
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard lock(pool.m);
    if (pool.busy < kMostCalls) {
      ++pool.busy;
    } else {
      turn = std::make_shared<Turn>(co_await asio::this_coro::executor, 1);
      pool.waiting.push_back(turn);
    }
  }
  if (turn) co_await turn->async_receive(zazu_base::use_tuple);  // the place is handed over
  std::lock_guard lock(pool.m);
  while (!pool.idle.empty()) {
    DaemonClient c = std::move(pool.idle.back());
    pool.idle.pop_back();
    if (!c.peer_closed()) co_return std::optional<DaemonClient>(std::move(c));
  }
  co_return std::nullopt;
}

// Gives the place back (to a waiting call first), keeping `client` for
// reuse when it is set.
void give_back(Pool& pool, std::optional<DaemonClient> client) {
  std::lock_guard lock(pool.m);
  if (client && pool.idle.size() < kPoolSize) pool.idle.push_back(std::move(*client));
  if (!pool.waiting.empty()) {
    auto next = std::move(pool.waiting.front());
    pool.waiting.pop_front();
    next->try_send(boost::system::error_code{});
  } else {
    --pool.busy;
  }
}

// The failures after which the connection still carries commands.
bool connection_usable(const DaemonClientError& e) {
  return e.kind == DaemonClientError::Kind::DaemonError || e.kind == DaemonClientError::Kind::PasswordRequired;
}

}  // namespace

namespace {

// The full check: every object of the parsed value in order.
bool parsed_and_sorted(std::string_view json) {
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

}  // namespace

// One pass over the text without building anything: keys without escapes
// compare as written (their bytes are their UTF-8); a key with an escape,
// or text that is not well nested, goes to the full check.
bool compact_and_sorted(std::string_view json) {
  struct Level {
    bool object = false;
    bool expect_key = false;
    bool has_last = false;
    std::string_view last;
  };
  if (json.empty()) return false;
  std::vector<Level> levels;
  levels.reserve(16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    switch (c) {
      case ' ': case '\n': case '\r': case '\t':
        return false;
      case '{':
        levels.push_back({true, true, false, {}});
        break;
      case '[':
        levels.push_back({false, false, false, {}});
        break;
      case '}': case ']':
        if (levels.empty() || levels.back().object != (c == '}')) return parsed_and_sorted(json);
        levels.pop_back();
        break;
      case ',':
        if (!levels.empty() && levels.back().object) levels.back().expect_key = true;
        break;
      case '"': {
        const std::size_t begin = i + 1;
        bool escaped = false;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
          if (json[i] == '\\') {
            escaped = true;
            ++i;
          }
        }
        if (i >= json.size()) return parsed_and_sorted(json);
        if (!levels.empty() && levels.back().expect_key) {
          if (escaped) return parsed_and_sorted(json);
          Level& l = levels.back();
          const std::string_view key = json.substr(begin, i - begin);
          if (l.has_last && !(l.last < key)) return false;
          l.last = key;
          l.has_last = true;
          l.expect_key = false;
        }
        break;
      }
      default:
        break;
    }
  }
  if (!levels.empty()) return parsed_and_sorted(json);
  return true;
}

// g++ 12 reports the coroutine frame's own sized delete as mismatched here
// (a false positive of its inliner); the frame comes from Asio's allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<std::string, CommandFailure>> exchange(const WebState& state,
                                                                    zazu_proto::DaemonAction action) {
  DaemonLinks& links = links_of(state);
  std::optional<DaemonClient> client = co_await take_place(links.pool);
  if (!client) {
    auto fresh = co_await DaemonClient::connect(links.socket);
    if (!fresh) {
      give_back(links.pool, std::nullopt);
      co_return std::unexpected(failure_of(fresh.error()));
    }
    client.emplace(std::move(*fresh));
  }
  std::expected<std::string, CommandFailure> out;
  auto answer = co_await client->request_raw(std::move(action));
  if (answer) {
    out = sorted_text(std::move(answer->text));
  } else {
    out = std::unexpected(failure_of(answer.error()));
  }
  const bool keep = answer || connection_usable(answer.error());
  give_back(links.pool, keep ? std::move(client) : std::nullopt);
  co_return out;
}
#pragma GCC diagnostic pop

// ---- the event hub ----

struct EventSubscription {
  std::shared_ptr<DaemonLinks> links;
  std::shared_ptr<Listener> listener;  // absent when refused or failed
  std::string failure;
  bool refused = false;
};

bool refused(const EventSubscription& subscription) { return subscription.refused; }

std::size_t open_streams(const WebState& state) {
  DaemonLinks& links = links_of(state);
  std::lock_guard lock(links.hub.m);
  return links.hub.listeners.size();
}

namespace {

// The server-sent event of one daemon event, written once for every stream.
std::shared_ptr<const std::string> event_text(const zazu_proto::DaemonEvent& event) {
  std::string data;
  try {
    data = zazu_proto::write_event(event);
  } catch (const std::exception&) {
    data.clear();  // an event that cannot be written goes out with empty data
  }
  return std::make_shared<const std::string>(
      zazu_http::server::sse_event(std::string(zazu_proto::display_name(event)), data));
}

// Hands `text` to one stream; false when the stream is to end (it has
// fallen too far behind, or its browser has gone).
bool deliver(Listener& l, const std::shared_ptr<const std::string>& text) {
  if (l.writer) return l.writer->offer(text);
  if (l.early.size() >= kStreamQueue) return false;
  l.early.push_back(text);
  return true;
}

// Sends one event to every stream, in the order they joined; a stream too
// far behind is ended (the browser opens it again). Writing into a
// connection is a system call each: with many streams open, a second
// thread takes the later half of them meanwhile, so the last stream is
// reached in about half the time.
void fan_out(Hub& hub, std::uint64_t generation, const std::shared_ptr<const std::string>& text) {
  std::lock_guard lock(hub.m);
  if (hub.generation != generation) return;
  auto& all = hub.listeners;
  const std::size_t n = all.size();
  std::vector<char> keep(n, 1);
  auto send_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) keep[i] = deliver(*all[i], text);
  };
  if (n >= kSplitFanOut) {
    if (!hub.helper) hub.helper = std::make_unique<asio::thread_pool>(1);
    std::latch done(1);
    asio::post(*hub.helper, [&] {
      send_range(n / 2, n);
      done.count_down();
    });
    send_range(0, n / 2);
    done.wait();
  } else {
    send_range(0, n);
  }
  std::size_t i = 0;
  std::erase_if(all, [&](const std::shared_ptr<Listener>& l) {
    if (keep[i++]) return false;
    l->feed->close();
    return true;
  });
}

// Ends every stream of the connection `generation` (the daemon went away
// or could not be reached), with `failure` as their error event's text.
void end_all(Hub& hub, std::uint64_t generation, const std::string& failure) {
  std::lock_guard lock(hub.m);
  if (hub.generation != generation) return;
  auto text = failure.empty() ? nullptr : std::make_shared<const std::string>(failure);
  for (auto& l : hub.listeners) l->feed->try_send(asio::error::eof, text);
  hub.listeners.clear();
  hub.state = Hub::State::Down;
  hub.stop.reset();
}

asio::awaitable<void> read_shared_events(DaemonClient& client, Hub& hub, std::uint64_t generation) {
  for (;;) {
    auto event = co_await client.next_event();
    if (!event) co_return;
    fan_out(hub, generation, event_text(*event));
  }
}

// Holds the shared connection: relays its events until the daemon closes
// it or the last stream leaves.
asio::awaitable<void> hold_event_connection(std::shared_ptr<DaemonLinks> links, DaemonClient client,
                                            std::shared_ptr<Turn> stop, std::uint64_t generation) {
  co_await (read_shared_events(client, links->hub, generation) ||
            stop->async_receive(zazu_base::use_tuple));
  end_all(links->hub, generation, {});
}

// Opens the shared connection for the streams waiting on it: subscribed
// once the daemon has answered `DaemonStatus`; events pushed meanwhile go
// to them too.
asio::awaitable<void> open_event_connection(std::shared_ptr<DaemonLinks> links, std::uint64_t generation) {
  auto ex = co_await asio::this_coro::executor;
  auto client = co_await DaemonClient::connect(links->socket);
  if (!client) {
    end_all(links->hub, generation, std::string(texts::kConnectionFailed) + client.error().text());
    co_return;
  }
  auto early = std::make_shared<EventChannel>(ex, kUnbounded);
  client->set_event_channel(early);
  (void)co_await client->request(zazu_proto::DaemonAction(zazu_proto::cmd::DaemonStatus{}));
  client->set_event_channel(nullptr);
  auto stop = std::make_shared<Turn>(ex, 1);
  {
    std::lock_guard lock(links->hub.m);
    if (links->hub.generation != generation) co_return;  // every stream left meanwhile
    links->hub.state = Hub::State::Up;
    links->hub.stop = stop;
    for (auto& l : links->hub.listeners) l->feed->try_send(boost::system::error_code{}, nullptr);
  }
  // What the daemon pushed before its answer follows the "joined" mark.
  std::vector<zazu_proto::DaemonEvent> before;
  while (early->try_receive([&](boost::system::error_code, zazu_proto::DaemonEvent e) { before.push_back(std::move(e)); })) {
  }
  for (const auto& e : before) fan_out(links->hub, generation, event_text(e));
  co_await hold_event_connection(links, std::move(*client), stop, generation);
}

// A stream leaves; the last one closes the shared connection.
void leave(DaemonLinks& links, const std::shared_ptr<Listener>& listener) {
  std::lock_guard lock(links.hub.m);
  std::erase(links.hub.listeners, listener);
  if (!links.hub.listeners.empty() || links.hub.state == Hub::State::Down) return;
  if (links.hub.stop) links.hub.stop->try_send(boost::system::error_code{});
  links.hub.stop.reset();
  links.hub.state = Hub::State::Down;
  ++links.hub.generation;
}

}  // namespace

asio::awaitable<std::shared_ptr<EventSubscription>> subscribe_events(const WebState& state) {
  auto sub = std::make_shared<EventSubscription>();
  links_of(state);
  sub->links = state.links;
  Hub& hub = sub->links->hub;
  auto ex = co_await asio::this_coro::executor;
  bool open_it = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(hub.m);
    if (hub.listeners.size() >= sub->links->max_streams) {
      sub->refused = true;
      co_return sub;
    }
    sub->listener = std::make_shared<Listener>();
    // Room for "joined" and the end.
    sub->listener->feed = std::make_shared<Feed>(ex, 2);
    hub.listeners.push_back(sub->listener);
    if (hub.state == Hub::State::Up) co_return sub;
    if (hub.state == Hub::State::Down) {
      hub.state = Hub::State::Connecting;
      generation = ++hub.generation;
      open_it = true;
    }
  }
  if (open_it) asio::co_spawn(ex, open_event_connection(sub->links, generation), asio::detached);
  // Joined once the daemon has taken the connection.
  auto [ec, text] = co_await sub->listener->feed->async_receive(zazu_base::use_tuple);
  if (ec) {
    sub->failure = text ? *text : std::string(texts::kConnectionFailed) + "Connection closed";
    sub->listener.reset();
  }
  co_return sub;
}

asio::awaitable<void> relay_events(std::shared_ptr<EventSubscription> sub, zazu_http::server::StreamWriter& writer) {
  if (!sub->listener) {
    co_await writer.write(zazu_http::server::sse_event("error", sub->failure));
    co_return;
  }
  struct Leave {
    std::shared_ptr<EventSubscription> sub;
    ~Leave() { leave(*sub->links, sub->listener); }
  } leave_at_end{sub};
  {
    // What came before the answer began goes first; from here on every
    // event is written into the connection as it comes.
    std::lock_guard lock(sub->links->hub.m);
    Listener& l = *sub->listener;
    for (const auto& text : l.early)
      if (!writer.offer(text)) break;
    l.early.clear();
    l.writer = writer;
  }
  // Until the daemon's connection ends, this stream falls too far behind
  // or the browser goes away.
  for (;;) {
    auto [ec, text] = co_await sub->listener->feed->async_receive(zazu_base::use_tuple);
    if (ec) co_return;
  }
}

}  // namespace zazu_web::api
