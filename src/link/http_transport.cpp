// The MCP server over streamable HTTP: "/mcp" takes posted JSON-RPC
// messages and answers requests on event streams, GET opens (or resumes) a
// session's event stream, DELETE ends a session; "/health" tells whether
// the daemon's agent socket accepts connections.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <future>
#include <map>
#include <mutex>

#include <unistd.h>

#include <span>

#include "base/await.hpp"
#include "base/ascii.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "client/socket_paths.hpp"
#include "http/server.hpp"
#include "link/http_transport.hpp"
#include "link/mcp.hpp"
#include "link/socket.hpp"
#include "link/stdio.hpp"
#include "link/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_link {

namespace asio = boost::asio;
using zazu_http::server::Request;
using zazu_http::server::Response;

namespace {

// With this token an awaited operation yields its error code in a tuple instead of throwing, as in
// `auto [ec] = co_await ...`.
constexpr auto kTuple = zazu_base::use_tuple;
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";

// Wakes one waiting writer; a wake-up while nobody waits is kept.
struct Waker {
  // Room for one wake-up is enough: try_send drops further ones while the first is unread, and a
  // woken writer looks at the whole state again under the session's lock.
  explicit Waker(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
  void wake() { channel.try_send(boost::system::error_code{}); }
  asio::awaitable<void> wait() { co_await channel.async_receive(kTuple); }
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

// The answers of one POST: delivered in any order, each an event of its
// stream; kept until written whole, so that a client whose connection
// broke can resume it.
struct RequestStream {
  std::uint64_t no = 0;
  std::size_t pending = 0;          // answers still to come
  std::vector<std::string> events;  // answers so far; event k (1-based) is events[k-1]
  std::shared_ptr<Waker> writer;    // the connection writing it, if any
};

// One client session and the event streams open on it. `m` guards everything from `streams` down,
// and also the pending, events and writer fields of each RequestStream; `id` and `mcp` are set
// before the session is published. Where both locks are needed, Store::m is taken first and this
// one second, as Store::create does through idle_since, so code holding this lock must not call
// into the Store.
struct HttpSession {
  std::string id;
  std::shared_ptr<mcp::Session> mcp;
  std::mutex m;
  std::map<std::uint64_t, std::shared_ptr<RequestStream>> streams;
  std::uint64_t next_stream = 1;
  std::vector<std::shared_ptr<Waker>> listeners;  // open GET streams
  std::size_t busy = 0;                           // exchanges in progress
  std::chrono::steady_clock::time_point last_active = std::chrono::steady_clock::now();
  bool closed = false;

  // Ends the session: calls in flight are cancelled and every stream ends.
  void close() {
    // The wakers are collected under the lock and used after it is released, holding shared
    // pointers, so a stream that ends in between does not invalidate them.
    std::vector<std::shared_ptr<Waker>> wake;
    {
      std::lock_guard lock(m);
      if (closed) return;
      closed = true;
      wake = listeners;
      for (auto& [n, s] : streams) {
        if (s->writer) wake.push_back(s->writer);
      }
    }
    // Outside the lock, because ending a call may run its answer callback, and the one set in
    // handle_post locks `m` itself.
    mcp->close();
    for (auto& w : wake) w->wake();
  }
  // True if no exchange or call is running and the last activity lies strictly before `t`. An open
  // event stream holds a Busy and so keeps its session from being idle, however quiet it is.
  bool idle_since(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(m);
    return busy == 0 && mcp->in_flight() == 0 && last_active < t;
  }
};

// Marks an exchange of a session in progress for its lifetime.
struct Busy {
  std::shared_ptr<HttpSession> s;
  // Start and end both refresh last_active, so idle time is counted from the end of the latest
  // exchange.
  explicit Busy(std::shared_ptr<HttpSession> session) : s(std::move(session)) {
    std::lock_guard lock(s->m);
    ++s->busy;
    s->last_active = std::chrono::steady_clock::now();
  }
  ~Busy() {
    std::lock_guard lock(s->m);
    --s->busy;
    s->last_active = std::chrono::steady_clock::now();
  }
};

// The table of live sessions. `m` guards only `sessions`; a session taken out of the table lives
// on while a stream or handler still holds its pointer.
struct Store {
  HttpSettings settings;
  asio::any_io_executor ex;
  std::mutex m;
  std::map<std::string, std::shared_ptr<HttpSession>> sessions;

  std::shared_ptr<HttpSession> find(std::string_view id) {
    std::lock_guard lock(m);
    auto it = sessions.find(std::string(id));
    return it == sessions.end() ? nullptr : it->second;
  }
  // Only takes the session out of the table; the caller closes it, after the table's lock is
  // released.
  std::shared_ptr<HttpSession> remove(std::string_view id) {
    std::lock_guard lock(m);
    auto it = sessions.find(std::string(id));
    if (it == sessions.end()) return nullptr;
    auto s = std::move(it->second);
    sessions.erase(it);
    return s;
  }
  // A new session; at the cap, the session idle the longest makes room.
  std::shared_ptr<HttpSession> create() {
    std::shared_ptr<HttpSession> evicted;
    std::shared_ptr<HttpSession> s;
    {
      std::lock_guard lock(m);
      if (sessions.size() >= settings.max_sessions) {
        const auto now = std::chrono::steady_clock::now();
        // Looks through all sessions for the oldest last activity, passing over busy ones. With
        // idle sessions last active at 10:00 and 10:05, the first is taken.
        for (auto& [id, c] : sessions) {
          if (c->idle_since(now) && (!evicted || c->last_active < evicted->last_active)) evicted = c;
        }
        // Every session is in use, so none is sacrificed; handle_post turns this into a 503.
        if (!evicted) return nullptr;
        sessions.erase(evicted->id);
      }
      s = std::make_shared<HttpSession>();
      s->id = zazu_base::uuid_v4();
      s->mcp = mcp::Session::create(ex);
      sessions[s->id] = s;
    }
    // Closed only now, since close() takes the session's lock and cancels its calls, which should
    // not hold up the whole table.
    if (evicted) evicted->close();
    return s;
  }
  void close_idle() {
    // With a timeout of 10 minutes, a check at 12:00 ends sessions last active before 11:50.
    const auto limit = std::chrono::steady_clock::now() - settings.idle_timeout;
    std::vector<std::shared_ptr<HttpSession>> gone;
    {
      std::lock_guard lock(m);
      for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->second->idle_since(limit)) {
          gone.push_back(std::move(it->second));
          it = sessions.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& s : gone) s->close();
  }
  // The swap empties the table in one step. Calling it again finds nothing to close, which matters
  // because both stop() and the end of run() come here.
  void close_all() {
    std::map<std::string, std::shared_ptr<HttpSession>> all;
    {
      std::lock_guard lock(m);
      all.swap(sessions);
    }
    for (auto& [id, s] : all) s->close();
  }
};

bool accepts(const Request& q, std::string_view type) {
  auto a = q.header("Accept");
  return a && a->find(type) != std::string_view::npos;
}

Response plain(unsigned status, std::string_view text) { return Response::text(status, std::string(text)); }

std::string retry_field(std::chrono::milliseconds retry) { return "retry: " + std::to_string(retry.count()) + "\n\n"; }

// One server-sent event, for example "id: 3/2" and then "data: ...", closed by an empty line.
// `data` must hold no line feed, since a second line would need a "data:" of its own.
// parse_event_id reads the id back.
std::string event(std::uint64_t stream, std::size_t k, std::string_view data) {
  return "id: " + std::to_string(stream) + "/" + std::to_string(k) + "\ndata: " + std::string(data) + "\n\n";
}

// Writes a request stream's events from event `from` + 1 on, until every
// answer is written (the stream is then forgotten) or the peer goes away.
asio::awaitable<void> write_stream(std::shared_ptr<HttpSession> s, std::shared_ptr<RequestStream> rs,
                                   std::size_t from, HttpSettings settings, zazu_http::server::StreamWriter& w) {
  Busy busy(s);
  auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(s->m);
    // A client that resumes takes the stream over: from here on, answers wake this connection and
    // no longer an earlier one.
    rs->writer = waker;
  }
  // Clears the writer on every way out, but only if it is still this one; an old connection ending
  // late must not detach the one that replaced it.
  struct Detach {
    HttpSession& s;
    RequestStream& rs;
    std::shared_ptr<Waker>& me;
    ~Detach() {
      std::lock_guard lock(s.m);
      if (rs.writer == me) rs.writer = nullptr;
    }
  } detach{*s, *rs, waker};
  // The reconnection interval goes out with the first event.
  std::string retry = retry_field(settings.retry);
  // Dropping the second line feed leaves the event open, so the text put in front of the first
  // answer reads "retry: 3000", "id: 1/1", "data: ..." as one event.
  retry.pop_back();
  // The number of events the client already has: with `from` 2, writing goes on at events[2], sent
  // with id 3.
  std::size_t next = from;
  for (;;) {
    // Copied out because the lock cannot be held across the awaited writes, during which an answer
    // may grow and move the vector.
    std::vector<std::string> batch;
    bool complete = false;
    {
      std::lock_guard lock(s->m);
      for (std::size_t k = next; k < rs->events.size(); ++k) batch.push_back(rs->events[k]);
      complete = rs->pending == 0 || s->closed;
    }
    for (auto& e : batch) {
      ++next;
      std::string text = event(rs->no, next, e);
      if (!retry.empty()) {
        text.insert(0, retry);
        retry.clear();
      }
      // The stream stays in the session, so the client can come back for the rest with its last
      // event id.
      if (!co_await w.write(std::move(text))) co_return;
    }
    if (complete) {
      std::lock_guard lock(s->m);
      // Looked at again under the lock: on a closed session, answers may still have come in while
      // the batch was being written, and they are sent before the stream is forgotten.
      if (next >= rs->events.size()) {
        s->streams.erase(rs->no);
        co_return;
      }
      continue;
    }
    // An answer that arrives between the copy above and this wait is not missed, as its wake-up is
    // kept in the channel.
    co_await waker->wait();
  }
}

// A session's own event stream: nothing but keep-alives until the session ends.
asio::awaitable<void> listen_stream(std::shared_ptr<HttpSession> s, HttpSettings settings,
                                    zazu_http::server::StreamWriter& w) {
  Busy busy(s);
  auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor);
  {
    // Checking `closed` and joining the listeners happen under one lock. close() sets the flag and
    // copies the list under the same lock, so this stream either sees the flag or gets the
    // wake-up.
    std::lock_guard lock(s->m);
    if (s->closed) co_return;
    s->listeners.push_back(waker);
  }
  struct Detach {
    HttpSession& s;
    std::shared_ptr<Waker>& me;
    ~Detach() {
      std::lock_guard lock(s.m);
      std::erase(s.listeners, me);
    }
  } detach{*s, waker};
  if (!co_await w.write(retry_field(settings.retry))) co_return;
  for (;;) {
    co_await waker->wait();
    // The lock is released at the end of each round, before the next wait.
    std::lock_guard lock(s->m);
    if (s->closed) co_return;
  }
}

Response event_stream(std::function<asio::awaitable<void>(zazu_http::server::StreamWriter&)> produce,
                      const HttpSettings& settings) {
  zazu_http::server::Stream st;
  st.produce = std::move(produce);
  st.keepalive = settings.keepalive;
  st.keepalive_text = std::string(zazu_http::server::kSseKeepalive);
  Response r = Response::streamed("text/event-stream", std::move(st));
  r.with_header("Cache-Control", "no-cache");
  return r;
}

// Checks the headers, parses the body, finds or opens the session, and hands each message to it. A
// body with nothing to answer gets a 202; otherwise the response is a stream that delivers answers
// as they come.
asio::awaitable<Response> handle_post(std::shared_ptr<Store> store, Request& q) {
  if (!accepts(q, "application/json") || !accepts(q, "text/event-stream")) {
    co_return plain(406, texts::kPostNotAcceptable);
  }
  auto ct = q.header("Content-Type");
  // A prefix test, so that "application/json; charset=utf-8" is accepted too.
  if (!ct || !ct->starts_with("application/json")) co_return plain(415, texts::kUnsupportedMedia);
  auto messages = mcp::parse_messages(q.body);
  if (!messages) co_return Response::json(std::move(messages.error()), 400);

  std::shared_ptr<HttpSession> s;
  bool created = false;
  if (auto id = q.header(kSessionHeader)) {
    s = store->find(*id);
    if (!s) co_return plain(401, texts::kSessionNotFound);
  } else {
    // Without a session id only a lone initialize message is accepted; a batch is refused even if
    // it contains one.
    if (messages->size() != 1 || !mcp::is_initialize(messages->front())) {
      co_return plain(400, "Bad Request: Session ID is required");
    }
    s = store->create();
    if (!s) co_return plain(503, "Service Unavailable: Too many sessions");
    created = true;
  }
  Busy busy(s);

  std::size_t answers = 0;
  // Counted before the messages are moved into the session below.
  for (const auto& m : *messages) answers += mcp::wants_answer(m) ? 1 : 0;
  if (answers == 0) {
    for (auto& m : *messages) s->mcp->handle(std::move(m), [](std::optional<std::string>) {});
    co_return Response::empty(202);
  }
  auto rs = std::make_shared<RequestStream>();
  {
    // The stream is registered with its full count before the first message is handled, because an
    // answer may come back during the handle call and lower `pending`. Stream numbers start at 1
    // in each session.
    std::lock_guard lock(s->m);
    rs->no = s->next_stream++;
    rs->pending = answers;
    s->streams[rs->no] = rs;
  }
  // The callback may be kept by a call of this very session; a shared pointer in it would then
  // make the session keep itself alive.
  std::weak_ptr<HttpSession> weak = s;
  for (auto& m : *messages) {
    s->mcp->handle(std::move(m), [weak, rs](std::optional<std::string> text) {
      auto session = weak.lock();
      if (!session) return;
      std::shared_ptr<Waker> w;
      {
        std::lock_guard lock(session->m);
        // An empty result adds no event but still counts as settled: with two answers awaited, one
        // text and one empty, the stream ends after a single event.
        if (text) rs->events.push_back(std::move(*text));
        --rs->pending;
        // May be null when the answer comes before the response is being written; write_stream
        // then finds the event on its first look.
        w = rs->writer;
      }
      if (w) w->wake();
    });
  }
  const HttpSettings settings = store->settings;
  // write_stream takes the session, stream and settings by value, so its coroutine owns them and
  // does not depend on this lambda's captures.
  Response r = event_stream(
      [s, rs, settings](zazu_http::server::StreamWriter& w) { return write_stream(s, rs, 0, settings, w); }, settings);
  if (created) r.with_header(std::string(kSessionHeader), s->id);
  co_return r;
}

// "3/2": stream 3, two events already received.
std::optional<std::pair<std::uint64_t, std::size_t>> parse_event_id(std::string_view text) {
  // Both numbers must fill their part completely: "3/2" gives 3 and 2, while "3/", "3/2x" and a
  // number too large for 64 bits give nullopt.
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::uint64_t s = 0, k = 0;
  auto a = std::from_chars(text.data(), text.data() + slash, s);
  auto b = std::from_chars(text.data() + slash + 1, text.data() + text.size(), k);
  if (a.ec != std::errc{} || a.ptr != text.data() + slash || b.ec != std::errc{} || b.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return std::pair{s, static_cast<std::size_t>(k)};
}

asio::awaitable<Response> handle_get(std::shared_ptr<Store> store, Request& q) {
  if (!accepts(q, "text/event-stream")) co_return plain(406, texts::kGetNotAcceptable);
  auto id = q.header(kSessionHeader);
  if (!id) co_return plain(401, texts::kSessionRequired);
  auto s = store->find(*id);
  if (!s) co_return plain(401, texts::kSessionNotFound);
  const HttpSettings settings = store->settings;
  // Resumes a POST's stream if the id names one the session still keeps. A malformed id, or a
  // stream already written to its end, falls through to an ordinary listening stream.
  if (auto last = q.header("Last-Event-Id")) {
    if (auto at = parse_event_id(*last)) {
      std::shared_ptr<RequestStream> rs;
      {
        std::lock_guard lock(s->m);
        auto it = s->streams.find(at->first);
        if (it != s->streams.end()) rs = it->second;
      }
      if (rs) {
        const std::size_t from = at->second;
        co_return event_stream(
            [s, rs, from, settings](zazu_http::server::StreamWriter& w) { return write_stream(s, rs, from, settings, w); },
            settings);
      }
    }
  }
  co_return event_stream([s, settings](zazu_http::server::StreamWriter& w) { return listen_stream(s, settings, w); },
                         settings);
}

asio::awaitable<Response> handle_delete(std::shared_ptr<Store> store, Request& q) {
  auto id = q.header(kSessionHeader);
  if (!id) co_return plain(401, texts::kSessionRequired);
  // Taken out of the table first, so that new requests no longer find the session while it closes;
  // of two DELETEs at once, the later gets a 401.
  auto s = store->remove(*id);
  if (!s) co_return plain(401, texts::kSessionNotFound);
  s->close();
  co_return Response::empty(200);
}

asio::awaitable<Response> method_not_allowed(Request&) {
  co_return plain(405, texts::kMethodNotAllowed).with_header("Allow", std::string(texts::kAllowedMethods));
}

// The agent socket answers a probe: "ok"; it takes the connection but
// closes it unanswered (no place left, say): 503 saying so.
asio::awaitable<Response> health(Request&) {
  std::string path = zazu_client::connection::agent_socket_path();
  switch (co_await socket::probe(std::move(path))) {
    case socket::Reach::Answers: co_return plain(200, texts::kHealthOk);
    case socket::Reach::Refuses: co_return plain(503, texts::kHealthRefused);
    case socket::Reach::Unreachable: break;
  }
  co_return plain(503, texts::kHealthDown);
}

// Refuses requests that a web page could make through DNS rebinding or
// from another origin while the server listens on loopback only.
std::optional<Response> local_only(const Request& q) {
  auto host = q.header("Host");
  if (!host || !zazu_http::server::host_is_local(*host)) return plain(403, "Forbidden: Host is not local");
  auto origin = q.header("Origin");
  // A missing Origin is let through, as clients other than browsers usually send none; Host, in
  // contrast, must be present.
  if (origin && !zazu_http::server::origin_is_local(*origin)) return plain(403, "Forbidden: Origin is not local");
  return std::nullopt;
}

// Off loopback: every request carries the run's bearer token.
std::optional<Response> token_only(const std::string& token, const Request& q) {
  auto auth = q.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The length is compared first, so the substr calls stay in range and both spans have equal
  // size. "Bearer " has 7 characters and the token 64, which makes 71. The scheme's case is
  // ignored; the token must match exactly.
  if (auth && auth->size() == kBearer.size() + token.size() &&
      zazu_base::ascii_iequals(auth->substr(0, kBearer.size()), kBearer)) {
    std::string_view given = auth->substr(kBearer.size());
    if (zazu_base::constant_time_equal(
            std::span(reinterpret_cast<const std::uint8_t*>(given.data()), given.size()),
            std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size())))
      return std::nullopt;
  }
  return plain(401, texts::kTokenRequired).with_header("WWW-Authenticate", "Bearer");
}

zazu_http::server::Router routes(std::shared_ptr<Store> store) {
  zazu_http::server::Router r;
  r.get("/health", health);
  // Each route holds its own pointer to the store, which therefore lives as long as the router
  // does.
  auto bind = [store](auto fn) {
    return [store, fn](Request& q) -> asio::awaitable<Response> { return fn(store, q); };
  };
  r.add(zazu_http::server::Method::Post, "/mcp", bind(handle_post));
  r.add(zazu_http::server::Method::Get, "/mcp", bind(handle_get));
  r.add(zazu_http::server::Method::Delete, "/mcp", bind(handle_delete));
  for (auto m : {zazu_http::server::Method::Head, zazu_http::server::Method::Put, zazu_http::server::Method::Patch,
                 zazu_http::server::Method::Options}) {
    r.add(m, "/mcp", method_not_allowed);
  }
  return r;
}

// Host and port of a bind text; IPv6 literals in brackets.
std::optional<std::pair<std::string, std::uint16_t>> split_bind(std::string_view bind) {
  // The last colon separates the port, since an IPv6 address has colons too: "[::1]:8080" gives
  // "::1" and 8080. The port is read into a wider type so that 70000 is refused instead of
  // wrapping.
  auto colon = bind.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = bind.substr(0, colon), port = bind.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned p = 0;
  auto r = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || r.ec != std::errc{} || r.ptr != port.data() + port.size() || p > 65535) return std::nullopt;
  return std::pair{std::string(host), static_cast<std::uint16_t>(p)};
}

}  // namespace

// The store plus the bearer token of this run; the token is empty when the server is bound to
// loopback.
struct McpHttpServer::State : Store {
  std::string token;
};

std::string new_bearer_token() { return zazu_base::hex_encode(zazu_base::random_bytes(32)); }

const std::string& McpHttpServer::token() const { return state_->token; }

std::expected<McpHttpServer, McpError> McpHttpServer::bind(asio::io_context& io, const std::string& bind,
                                                           HttpSettings settings) {
  auto state = std::make_shared<State>();
  state->settings = settings;
  state->ex = io.get_executor();
  std::shared_ptr<Store> store = state;

  auto hp = split_bind(bind);
  if (!hp) return std::unexpected(McpError{zazu_base::debug_quote("invalid socket address")});
  std::vector<asio::ip::address> addresses;
  boost::system::error_code ec;
  // A literal address is used as it is; only a name goes to the resolver, which blocks until it
  // has an answer.
  auto literal = asio::ip::make_address(hp->first, ec);
  if (!ec) {
    addresses.push_back(literal);
  } else {
    asio::ip::tcp::resolver resolver(io);
    auto results = resolver.resolve(hp->first, "", ec);
    if (!ec) {
      for (const auto& e : results) addresses.push_back(e.endpoint().address());
    }
  }
  if (addresses.empty()) return std::unexpected(McpError{zazu_base::debug_quote(texts::kCouldNotResolve)});

  std::string last_error;
  // The first address that can be listened on is taken; if all fail, the error of the last one is
  // reported.
  for (const auto& a : addresses) {
    zazu_http::server::ServerOptions opts;
    opts.owner_uid = ::geteuid();
    opts.foreign_user_text = std::string(texts::kForeignUser);
    if (a.is_loopback()) {
      opts.guard = local_only;
      // Drops a token made for an earlier address that could not be bound. Otherwise serve_http
      // would print a token that the loopback guard does not ask for.
      state->token.clear();
    } else {
      if (state->token.empty()) state->token = new_bearer_token();
      opts.guard = [token = state->token](const Request& q) { return token_only(token, q); };
    }
    auto server = zazu_http::server::Server::listen(io, a.to_string(), hp->second, routes(store), std::move(opts));
    if (server) {
      McpHttpServer out;
      out.server_ = std::move(*server);
      out.state_ = std::move(state);
      return out;
    }
    last_error = server.error().text;
  }
  return std::unexpected(McpError{zazu_base::debug_quote(last_error)});
}

zazu_http::server::Endpoint McpHttpServer::endpoint() const { return server_->local_endpoint(); }

std::size_t McpHttpServer::session_count() const {
  std::lock_guard lock(state_->m);
  return state_->sessions.size();
}

void McpHttpServer::stop(std::chrono::milliseconds deadline) {
  // Closing the sessions first ends their open event streams, which would otherwise still be
  // running when the server is told to stop.
  state_->close_all();
  server_->stop(deadline);
}

asio::awaitable<std::expected<void, McpError>> McpHttpServer::run() {
  // Idle sessions end on their own, checked every minute (or sooner when
  // the idle limit is shorter).
  auto reaper = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  // Timer and state are passed as parameters, so the detached coroutine holds them itself and does
  // not depend on run() still being there.
  auto reap = [](std::shared_ptr<asio::steady_timer> t, std::shared_ptr<State> st) -> asio::awaitable<void> {
    // A timeout of 20 seconds is checked every 20 seconds, one of 10 minutes every minute, so a
    // session may outlast that limit by about a minute.
    const auto every = std::min<std::chrono::steady_clock::duration>(st->settings.idle_timeout, std::chrono::minutes(1));
    for (;;) {
      t->expires_after(every);
      auto [ec] = co_await t->async_wait(kTuple);
      if (ec) co_return;
      st->close_idle();
    }
  };
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, reap(reaper, state_), asio::detached);
  auto server = server_;
  auto result = co_await server->run();
  // Ends the reaper's wait with an error, which is its signal to return. The sessions are closed
  // here as well, for a server that ended without stop().
  reaper->cancel();
  state_->close_all();
  if (!result) co_return std::unexpected(McpError{zazu_base::debug_quote(result.error().text)});
  co_return std::expected<void, McpError>{};
}

std::expected<void, McpError> serve_http(asio::io_context& io, const std::string& bind) {
  zazu_telemetry::info(texts::kTarget, "Starting ZAZU Link server (HTTP) on " + bind);
  const HttpSettings settings;
  auto server = McpHttpServer::bind(io, bind, settings);
  if (!server) return std::unexpected(server.error());
  zazu_http::server::raise_descriptor_limit();
  if (!server->token().empty()) {
    // To the terminal only, never to the log.
    std::fprintf(stderr, "%s\n%s%s\n", std::string(texts::kNetworkWarning).c_str(),
                 std::string(texts::kTokenIntro).c_str(), server->token().c_str());
    std::fflush(stderr);
  }
  zazu_telemetry::info(texts::kTarget, "Listening on " + server->endpoint().text());

  // The shutdown step: the first interrupt (or SIGTERM) ends the server
  // gracefully; from then on a second one ends the process at once.
  asio::signal_set signals(io);
  boost::system::error_code sec;
  signals.add(SIGINT, sec);
  // Skipped if the first add failed, so that `sec` keeps that error.
  if (!sec) signals.add(SIGTERM, sec);
  std::optional<McpError> signal_failure;
  if (sec) {
    const std::string why = std::string(texts::kCtrlCFailed) + ": " + sec.message();
    std::fprintf(stderr, "%s\n", why.c_str());
    signal_failure = McpError{zazu_base::debug_quote(why)};
    // The stopped server still goes through run() below, so both cases share one way out; the
    // signal error then takes precedence over its result.
    server->stop(std::chrono::milliseconds(0));
  } else {
    // A copy that shares the server's state, so stopping it stops the server run below.
    McpHttpServer srv = *server;
    signals.async_wait([srv, deadline = settings.shutdown_deadline](const boost::system::error_code& ec,
                                                                    int) mutable {
      // Set when the wait was cancelled because the server ended by itself; there is nothing left
      // to shut down.
      if (ec) return;
      zazu_telemetry::info(texts::kTarget, "Shutting down HTTP server");
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      srv.stop(deadline);
    });
  }
  // Everything runs on this thread: no hand-off between threads per request.
  std::expected<void, McpError> result;
  // The references point to locals of serve_http, which stay valid because io.run() below does not
  // return before this coroutine has stored its result or the context has stopped.
  auto serve = [](McpHttpServer s, std::expected<void, McpError>& out, asio::signal_set& sig,
                  asio::io_context& ctx) -> asio::awaitable<void> {
    out = co_await s.run();
    boost::system::error_code ignored;
    sig.cancel(ignored);
    // Lets io.run() return even if other work is still queued.
    ctx.stop();
  };
  asio::co_spawn(io, serve(*server, result, signals, io), asio::detached);
  io.run();
  if (signal_failure) return std::unexpected(*signal_failure);
  return result;
}

}  // namespace zazu_link
