// Sessions of the inbound HTTP server on Boost.Beast: one coroutine per
// connection on a strand of its own.
#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <deque>

#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "base/await.hpp"
#include "base/fd.hpp"
#include "http/peer_owner.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_http::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "zazu_http::server";
constexpr auto kTuple = zazu_base::use_tuple;
// Bytes a client may send ahead while a stream is open before the
// connection is given up.
constexpr std::size_t kMaxAheadBytes = 64 * 1024;
// How long a refused request's unread body is drained before closing, so
// that the client reads the refusal instead of a reset.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;

Method method_of(bhttp::verb v) {
  switch (v) {
    case bhttp::verb::get: return Method::Get;
    case bhttp::verb::head: return Method::Head;
    case bhttp::verb::post: return Method::Post;
    case bhttp::verb::put: return Method::Put;
    case bhttp::verb::delete_: return Method::Delete;
    case bhttp::verb::patch: return Method::Patch;
    case bhttp::verb::options: return Method::Options;
    default: return Method::Other;
  }
}

enum class State { Idle, Busy, Streaming };

}  // namespace

struct Session : std::enable_shared_from_this<Session> {
  explicit Session(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
  State state = State::Busy;  // touched only on the session's strand
  bool foreign = false;       // a loopback peer of another user: refused
  // The time-out of the read under way: when it fires the socket's
  // operations are cancelled. `armed` tells a stale expiry from the live one.
  asio::steady_timer timer;
  std::uint64_t armed = 0;

  // Cancels the connection's reads unless `disarm` comes first.
  void arm(std::chrono::milliseconds after) {
    const std::uint64_t mine = ++armed;
    timer.expires_after(after);
    timer.async_wait([self = shared_from_this(), mine](const boost::system::error_code& ec) {
      if (ec || self->armed != mine) return;
      boost::system::error_code ignored;
      self->socket.cancel(ignored);
    });
  }
  void disarm() {
    ++armed;
    timer.cancel();
  }
};

// The pieces of one streamed answer not yet on the wire. Whoever holds
// `m` may send on the socket: a piece put on an empty queue goes out on the
// spot from the caller's thread (one system call, no hand-over), and what
// the socket does not take at once is left to the session's pump, which
// writes it as the peer reads.
struct StreamWriter::Impl {
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  using Clock = std::chrono::steady_clock;

  struct Piece {
    std::shared_ptr<const std::string> shared;  // or
    std::string own;
    char head[20] = {};         // the chunk's size line
    std::uint8_t head_len = 0;
    std::uint8_t tail_len = 0;  // the chunk's closing line break
    std::size_t sent = 0;       // bytes of head, data and tail on the wire
    std::string_view data() const { return shared ? std::string_view(*shared) : std::string_view(own); }
    std::size_t size() const { return head_len + data().size() + tail_len; }
  };
  enum class Put { Sent, Queued, Refused };

  Impl(tcp::socket& s, bool chunked_, std::size_t max_backlog_)
      : fd(s.native_handle()), chunked(chunked_), max_backlog(max_backlog_), wake(s.get_executor(), 1),
        room(s.get_executor(), 1) {}

  const int fd;
  const bool chunked;
  const std::size_t max_backlog;
  Signal wake;  // the queue needs the pump (or the stream is over)
  Signal room;  // the queue has room again for a waiting `write`
  std::atomic<bool> open{true};

  std::mutex m;
  std::deque<Piece> queue;     // in order; the pump may be writing its front
  bool ended = false;          // the producer is done: its end mark is queued
  bool wants_room = false;
  Clock::time_point last_write = Clock::now();

  // Queues `p` (framed as a chunk unless `raw`), sending at once when the
  // queue was empty. `bound`: refused beyond that many queued pieces.
  Put put(Piece p, bool raw, std::size_t bound) {
    if (p.data().empty() && !raw) return Put::Sent;  // an empty chunk would end the body
    if (chunked && !raw) {
      p.head_len = static_cast<std::uint8_t>(std::snprintf(p.head, sizeof p.head, "%zx\r\n", p.data().size()));
      p.tail_len = 2;
    }
    bool wake_pump = false;
    Put result = Put::Queued;
    {
      std::lock_guard lock(m);
      if (!open.load()) return Put::Refused;
      if (queue.size() >= bound) {
        // Too far behind: the connection is cut (which also ends a write of
        // the pump's that waits for the peer).
        close_locked();
        ::shutdown(fd, SHUT_RDWR);
        result = Put::Refused;
      } else {
        const bool was_empty = queue.empty();
        queue.push_back(std::move(p));
        if (was_empty && !flush_locked()) {
          close_locked();
          result = Put::Refused;
        } else if (queue.empty()) {
          result = Put::Sent;
        }
        wake_pump = was_empty && result == Put::Queued;
      }
      wake_pump = wake_pump || result == Put::Refused;
    }
    if (wake_pump) wake.try_send(boost::system::error_code{});
    return result;
  }

  // Sends what the socket takes without waiting; false when it failed.
  bool flush_locked() {
    constexpr std::size_t kBatch = 64;
    iovec iov[kBatch * 3];
    while (!queue.empty()) {
      std::size_t n = 0, total = 0;
      for (std::size_t i = 0; i < queue.size() && i < kBatch; ++i) {
        const Piece& p = queue[i];
        std::size_t skip = i == 0 ? p.sent : 0;
        auto add = [&](const char* data, std::size_t len) {
          if (skip >= len) {
            skip -= len;
            return;
          }
          iov[n++] = iovec{const_cast<char*>(data + skip), len - skip};
          total += len - skip;
          skip = 0;
        };
        add(p.head, p.head_len);
        add(p.data().data(), p.data().size());
        add("\r\n", p.tail_len);
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = n;
      const ssize_t sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      consume_locked(static_cast<std::size_t>(sent));
      if (static_cast<std::size_t>(sent) < total) return true;  // the socket is full
    }
    return true;
  }

  // Takes `n` written bytes off the front of the queue.
  void consume_locked(std::size_t n) {
    if (n > 0) last_write = Clock::now();
    while (n > 0 && !queue.empty()) {
      Piece& p = queue.front();
      const std::size_t left = p.size() - p.sent;
      if (n < left) {
        p.sent += n;
        break;
      }
      n -= left;
      queue.pop_front();
    }
    if (wants_room && queue.size() < kWriteAhead) {
      wants_room = false;
      room.try_send(boost::system::error_code{});
    }
  }

  // Nothing more goes out; the pump ends the connection. The queue stays
  // as it is: the pump may be writing from it.
  void close_locked() {
    open = false;
    if (wants_room) {
      wants_room = false;
      room.try_send(boost::system::error_code{});
    }
  }

  // Pieces `write` lets the producer queue before it waits.
  static constexpr std::size_t kWriteAhead = 16;
};

asio::awaitable<bool> StreamWriter::write(std::string data) {
  Impl::Piece p;
  p.own = std::move(data);
  if (impl_->put(std::move(p), false, std::numeric_limits<std::size_t>::max()) == Impl::Put::Refused) co_return false;
  {
    std::lock_guard lock(impl_->m);
    if (!impl_->open.load()) co_return false;
    if (impl_->queue.size() < Impl::kWriteAhead) co_return true;
    impl_->wants_room = true;
  }
  auto [ec] = co_await impl_->room.async_receive(kTuple);
  co_return !ec && impl_->open.load();
}

bool StreamWriter::offer(std::shared_ptr<const std::string> piece) {
  if (!piece) return impl_->open.load();
  Impl::Piece p;
  p.shared = std::move(piece);
  return impl_->put(std::move(p), false, impl_->max_backlog) != Impl::Put::Refused;
}

bool StreamWriter::open() const { return impl_->open.load(); }

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::io_context& io_, Router r, ServerOptions o)
      : io(io_), strand(asio::make_strand(io_)), acceptor(strand), router(std::move(r)), options(std::move(o)) {}

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  Router router;
  ServerOptions options;
  Endpoint endpoint;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> bodies{0};  // requests with a body under way
  // When another user was last refused (logged once a minute at most).
  std::atomic<std::int64_t> last_foreign_log{std::numeric_limits<std::int64_t>::min() / 2};
  mutable std::mutex mutex;
  std::unordered_set<std::shared_ptr<Session>> sessions;

  void add(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mutex);
    sessions.insert(s);
  }
  void remove(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mutex);
    sessions.erase(s);
  }
  std::vector<std::shared_ptr<Session>> snapshot() const {
    std::lock_guard lock(mutex);
    return {sessions.begin(), sessions.end()};
  }

  void begin_stop();
  asio::awaitable<std::expected<void, ServerError>> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Session> s);
  asio::awaitable<void> session_loop(Session& s);
  bool is_foreign(Session& s);
  asio::awaitable<bool> read_head(Session& s, bhttp::request_parser<bhttp::string_body>& parser);
  asio::awaitable<bool> read_body(Session& s, bhttp::request_parser<bhttp::string_body>& parser, unsigned version);
  asio::awaitable<Response> answer(Request& request);
  asio::awaitable<bool> write_response(Session& s, Response& res, unsigned version, bool keep_alive, bool head);
  asio::awaitable<bool> stream_response(Session& s, Response& res, unsigned version, bool head);
  asio::awaitable<void> refuse(Session& s, unsigned status, std::string body, unsigned version);
};

namespace {

void add_headers(bhttp::fields& fields, const std::vector<Header>& headers) {
  for (const auto& h : headers) fields.insert(h.name, h.value);
}

// The answer's own headers, then the server's defaults it does not set.
void add_headers(bhttp::fields& fields, const std::vector<Header>& headers, const std::vector<Header>& defaults) {
  add_headers(fields, headers);
  for (const auto& h : defaults)
    if (fields.find(h.name) == fields.end()) fields.insert(h.name, h.value);
}

Request to_request(bhttp::request<bhttp::string_body>&& msg, const Session& s) {
  Request r;
  r.method = method_of(msg.method());
  r.target = std::string(msg.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& f : msg) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  r.body = std::move(msg.body());
  boost::system::error_code ec;
  auto ep = s.socket.remote_endpoint(ec);
  if (!ec) {
    const std::string a = ep.address().to_string();
    r.remote = ep.address().is_v6() ? "[" + a + "]:" + std::to_string(ep.port()) : a + ":" + std::to_string(ep.port());
  }
  return r;
}

// Closes after draining what the client still sends for a while.
asio::awaitable<void> linger_close(Session& s) {
  boost::system::error_code ec;
  s.socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  auto drain = [](Session& s) -> asio::awaitable<void> {
    std::array<char, 16384> scratch;
    std::size_t total = 0;
    while (total < kLingerBytes) {
      auto [e, n] = co_await s.socket.async_read_some(asio::buffer(scratch), kTuple);
      if (e) co_return;
      total += n;
    }
  };
  auto wait = [](Session& s) -> asio::awaitable<void> {
    asio::steady_timer t(s.socket.get_executor(), kLinger);
    co_await t.async_wait(kTuple);
  };
  co_await (drain(s) || wait(s));
}

}  // namespace

void Server::Impl::begin_stop() {
  if (stopping.exchange(true)) return;
  asio::post(strand, [self = shared_from_this()] {
    boost::system::error_code ec;
    self->acceptor.close(ec);
  });
  for (auto& s : snapshot()) {
    asio::post(s->socket.get_executor(), [s] {
      // A connection waiting for its next request, or holding a stream,
      // ends now; one whose request is being answered ends after it.
      if (s->state != State::Busy) {
        boost::system::error_code ec;
        s->socket.cancel(ec);
      }
    });
  }
}

asio::awaitable<std::expected<void, ServerError>> Server::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    asio::any_io_executor ex = asio::make_strand(io);
    auto [ec, socket] = co_await acceptor.async_accept(ex, kTuple);
    if (stopping.load()) co_return std::expected<void, ServerError>{};
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return std::expected<void, ServerError>{};
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
          ec.value() == ENFILE || ec == asio::error::connection_reset) {
        zazu_telemetry::warn(kTarget, "Accepting a connection failed", {{"error", ec.message()}});
        asio::steady_timer t(strand, std::chrono::milliseconds(50));
        co_await t.async_wait(kTuple);
        continue;
      }
      co_return std::unexpected(ServerError{ec, "accept failed: " + ec.message()});
    }
    zazu_base::close_on_exec(socket.native_handle());
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(std::move(socket));
    add(session);
    asio::co_spawn(ex, serve(session), asio::detached);
  }
}

asio::awaitable<void> Server::Impl::serve(std::shared_ptr<Session> s) {
  auto self = shared_from_this();
  s->foreign = is_foreign(*s);
  try {
    co_await session_loop(*s);
  } catch (const std::exception& e) {
    zazu_telemetry::warn(kTarget, "Connection ended with an error", {{"error", e.what()}});
  }
  s->disarm();
  boost::system::error_code ec;
  s->socket.shutdown(tcp::socket::shutdown_both, ec);
  s->socket.close(ec);
  remove(s);
}

asio::awaitable<void> Server::Impl::refuse(Session& s, unsigned status, std::string body, unsigned version) {
  Response r = body.empty() ? Response::empty(status) : Response::text(status, std::move(body));
  co_await write_response(s, r, version, false, false);
  co_await linger_close(s);
}

// A loopback peer whose socket belongs to another user than the owner (or
// whose owner the kernel cannot tell).
bool Server::Impl::is_foreign(Session& s) {
  if (!options.owner_uid) return false;
  boost::system::error_code e1, e2;
  const auto local = s.socket.local_endpoint(e1);
  const auto remote = s.socket.remote_endpoint(e2);
  if (e1 || e2) return true;
  const std::string peer = remote.address().to_string();
  if (!is_loopback_address(peer)) return false;
  auto uid = tcp_peer_uid(TcpEnd{local.address().to_string(), local.port()}, TcpEnd{peer, remote.port()});
  if (uid && *uid == *options.owner_uid) return false;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = last_foreign_log.load();
  if (now - last >= 60 && last_foreign_log.compare_exchange_strong(last, now)) {
    zazu_telemetry::warn(kTarget, "Refused a local connection of another user",
                         {{"user", uid ? std::to_string(*uid) : std::string("unknown")}, {"peer", peer}});
  }
  return true;
}

namespace {

// Holds one of the server's places for requests with a body.
struct BodySlot {
  std::atomic<std::size_t>* count = nullptr;
  BodySlot() = default;
  BodySlot(const BodySlot&) = delete;
  BodySlot& operator=(const BodySlot&) = delete;
  ~BodySlot() {
    if (count) count->fetch_sub(1);
  }
  bool take(std::atomic<std::size_t>& c, std::size_t cap) {
    std::size_t now = c.load();
    do {
      if (now >= cap) return false;
    } while (!c.compare_exchange_weak(now, now + 1));
    count = &c;
    return true;
  }
};

bool malformed_request(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

// Waits for the next request (at most the idle time), then reads its head
// (at most the head time from its first byte). False when the connection
// is to end; a request that cannot be read has been refused.
asio::awaitable<bool> Server::Impl::read_head(Session& s, bhttp::request_parser<bhttp::string_body>& parser) {
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX)));
  parser.body_limit(options.body_limit);
  if (s.buffer.size() == 0) {
    s.arm(options.idle_timeout);
    auto [ec] = co_await s.socket.async_wait(tcp::socket::wait_read, kTuple);
    if (ec) co_return false;
  }
  s.arm(options.header_timeout);
  auto [ec, n] = co_await bhttp::async_read_header(s.socket, s.buffer, parser, kTuple);
  s.disarm();
  if (!ec) co_return true;
  // A closed, reset, timed-out or cancelled connection ends quietly; a
  // request that cannot be read is refused.
  if (ec == bhttp::error::header_limit) {
    co_await refuse(s, 431, "", 11);
  } else if (ec == bhttp::error::body_limit) {  // the declared length is too large
    co_await refuse(s, 413, options.body_too_large_text, parser.get().version() >= 11 ? 11 : 10);
  } else if (malformed_request(ec)) {
    co_await refuse(s, 400, "", 11);
  }
  co_return false;
}

// Reads the rest of a request whose head has come (at most the body
// time). False when the connection is to end.
asio::awaitable<bool> Server::Impl::read_body(Session& s, bhttp::request_parser<bhttp::string_body>& parser,
                                              unsigned version) {
  if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [we, wn] = co_await asio::async_write(s.socket, asio::buffer(kContinue), kTuple);
    if (we) co_return false;
  }
  s.arm(options.body_timeout);
  auto [be, bn] = co_await bhttp::async_read(s.socket, s.buffer, parser, kTuple);
  s.disarm();
  if (be == bhttp::error::body_limit) {
    co_await refuse(s, 413, options.body_too_large_text, version);
    co_return false;
  }
  co_return !be;
}

asio::awaitable<void> Server::Impl::session_loop(Session& s) {
  for (;;) {
    if (stopping.load()) co_return;
    s.state = State::Idle;
    bhttp::request_parser<bhttp::string_body> parser;
    const bool read = co_await read_head(s, parser);
    s.state = State::Busy;
    if (!read) co_return;
    const unsigned version = parser.get().version() >= 11 ? 11 : 10;
    if (s.foreign) {
      co_await refuse(s, 403, options.foreign_user_text, version);
      co_return;
    }
    if (parser.get().count(bhttp::field::host) > 1) {
      co_await refuse(s, 400, "More than one Host header", version);
      co_return;
    }
    if (auto len = parser.content_length(); len && *len > options.body_limit) {
      co_await refuse(s, 413, options.body_too_large_text, version);
      co_return;
    }
    BodySlot slot;
    if (!parser.is_done()) {
      if (!slot.take(bodies, options.max_body_requests)) {
        Response busy = Response::text(503, "Too many requests at once; try again shortly");
        busy.with_header("Retry-After", "1");
        co_await write_response(s, busy, version, false, false);
        co_await linger_close(s);
        co_return;
      }
      if (!co_await read_body(s, parser, version)) co_return;
    }
    const bool keep_alive = parser.get().keep_alive();
    Request request = to_request(parser.release(), s);
    const bool head = request.method == Method::Head;
    Response response = co_await answer(request);
    bool ok;
    if (response.stream) {
      s.state = State::Streaming;
      ok = co_await stream_response(s, response, version, head);
      s.state = State::Busy;
    } else {
      ok = co_await write_response(s, response, version, keep_alive, head);
    }
    if (!ok || !keep_alive || response.close) co_return;
  }
}

asio::awaitable<Response> Server::Impl::answer(Request& request) {
  if (options.guard) {
    if (auto refused = options.guard(request)) co_return std::move(*refused);
  }
  Router::Match m = router.match(request);
  if (m.handler) {
    try {
      co_return co_await (*m.handler)(request);
    } catch (const std::exception& e) {
      zazu_telemetry::error(kTarget, "Handler failed", {{"path", request.path}, {"error", e.what()}});
    }
    co_return Response::empty(500);
  }
  if (m.status == 405) co_return Response::empty(405).with_header("Allow", m.allow);
  if (m.status == 400) co_return Response::text(400, std::move(m.text));
  co_return Response::empty(404);
}

asio::awaitable<bool> Server::Impl::write_response(Session& s, Response& res, unsigned version, bool keep_alive,
                                                   bool head) {
  const bool keep = keep_alive && !res.close && !stopping.load();
  if (head) {
    bhttp::response<bhttp::empty_body> r{static_cast<bhttp::status>(res.status), version};
    add_headers(r, res.headers, options.default_headers);
    r.content_length(res.body.size());
    r.keep_alive(keep);
    auto [ec, n] = co_await bhttp::async_write(s.socket, r, kTuple);
    co_return !ec && keep;
  }
  bhttp::response<bhttp::string_body> r{static_cast<bhttp::status>(res.status), version};
  add_headers(r, res.headers, options.default_headers);
  r.body() = std::move(res.body);
  r.keep_alive(keep);
  r.prepare_payload();
  auto [ec, n] = co_await bhttp::async_write(s.socket, r, kTuple);
  co_return !ec && keep;
}

namespace {

using Clock = std::chrono::steady_clock;

// Runs the producer of a streamed answer, then queues the end mark.
asio::awaitable<void> run_stream_producer(const Stream& stream, StreamWriter& writer, StreamWriter::Impl& impl) {
  try {
    co_await stream.produce(writer);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted)
      zazu_telemetry::debug(kTarget, "Stream ended with an error", {{"error", e.what()}});
  } catch (const std::exception& e) {
    zazu_telemetry::warn(kTarget, "Stream ended with an error", {{"error", e.what()}});
  }
  // The end mark is queued before the pump may see the end.
  if (impl.chunked) {
    StreamWriter::Impl::Piece last;
    last.own = "0\r\n\r\n";
    impl.put(std::move(last), true, std::numeric_limits<std::size_t>::max());
  }
  {
    std::lock_guard lock(impl.m);
    impl.ended = true;
  }
  impl.wake.try_send(boost::system::error_code{});
}

// Writes what could not be sent on the spot, as the peer takes it; true
// when the stream ended properly, false when the peer went away, fell too
// far behind or the connection failed.
asio::awaitable<bool> pump_stream(Session& s, StreamWriter::Impl& impl) {
  using Impl = StreamWriter::Impl;
  std::vector<asio::const_buffer> pending;
  for (;;) {
    pending.clear();
    {
      std::lock_guard lock(impl.m);
      if (!impl.open.load()) break;
      if (impl.queue.empty() && impl.ended) co_return impl.chunked;
      // The pieces stay in the queue (and in place) until written.
      for (std::size_t i = 0; i < impl.queue.size() && i < 64; ++i) {
        const Impl::Piece& p = impl.queue[i];
        std::size_t skip = i == 0 ? p.sent : 0;
        auto add = [&](const char* data, std::size_t len) {
          if (skip >= len) {
            skip -= len;
            return;
          }
          pending.emplace_back(data + skip, len - skip);
          skip = 0;
        };
        add(p.head, p.head_len);
        add(p.data().data(), p.data().size());
        add("\r\n", p.tail_len);
      }
    }
    if (pending.empty()) {
      auto [ec] = co_await impl.wake.async_receive(kTuple);
      if (ec) break;
      continue;
    }
    auto [we, wn] = co_await asio::async_write(s.socket, pending, kTuple);
    std::lock_guard lock(impl.m);
    if (we) {
      impl.close_locked();
      break;
    }
    impl.consume_locked(wn);
  }
  {
    std::lock_guard lock(impl.m);
    impl.close_locked();
  }
  boost::system::error_code ignored;
  s.socket.cancel(ignored);
  co_return false;
}

// Returns when the peer closes or resets the connection (or sends far more
// than a client should while it reads a stream).
asio::awaitable<void> watch_stream_peer(Session& s) {
  for (;;) {
    if (s.buffer.size() > kMaxAheadBytes) co_return;
    auto [ec, n] = co_await s.socket.async_read_some(s.buffer.prepare(4096), kTuple);
    if (ec) co_return;
    s.buffer.commit(n);
  }
}

// Queues the keep-alive text whenever the stream has been quiet for the
// interval. Never returns on its own.
asio::awaitable<void> stream_keepalives(const Stream& stream, StreamWriter::Impl& impl) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (;;) {
    if (stream.keepalive.count() <= 0) {
      t.expires_at(Clock::time_point::max());
      co_await t.async_wait(asio::use_awaitable);
      continue;
    }
    Clock::time_point last;
    {
      std::lock_guard lock(impl.m);
      last = impl.last_write;
    }
    if (Clock::now() - last >= stream.keepalive) {
      {
        std::lock_guard lock(impl.m);
        impl.last_write = Clock::now();
      }
      StreamWriter::Impl::Piece p;
      p.own = stream.keepalive_text;
      impl.put(std::move(p), false, impl.max_backlog);
      continue;
    }
    t.expires_at(last + stream.keepalive);
    co_await t.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<bool> Server::Impl::stream_response(Session& s, Response& res, unsigned version, bool head) {
  const bool chunked = version >= 11;
  bhttp::response<bhttp::empty_body> h{static_cast<bhttp::status>(res.status), version};
  add_headers(h, res.headers, options.default_headers);
  if (chunked) {
    h.chunked(true);
  } else {
    h.keep_alive(false);
  }
  bhttp::response_serializer<bhttp::empty_body> sr{h};
  {
    auto [ec, n] = co_await bhttp::async_write_header(s.socket, sr, kTuple);
    if (ec) co_return false;
  }
  if (head) co_return chunked;
  if (stopping.load()) co_return false;

  const Stream& stream = *res.stream;
  auto impl = std::make_shared<StreamWriter::Impl>(s.socket, chunked, stream.max_backlog);
  StreamWriter writer(impl);
  auto result = co_await ((run_stream_producer(stream, writer, *impl) && pump_stream(s, *impl)) ||
                          watch_stream_peer(s) || stream_keepalives(stream, *impl));
  {
    // From here on nobody else touches the socket (it is closed or reused
    // for the next request once this returns).
    std::lock_guard lock(impl->m);
    impl->close_locked();
    impl->queue.clear();
  }
  impl->wake.close();
  impl->room.close();
  co_return result.index() == 0 && std::get<0>(result) && chunked && !stopping.load();
}

std::uint64_t raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : lim.rlim_cur;
}

// ---- Server ----

Server::~Server() = default;

std::expected<std::shared_ptr<Server>, ServerError> Server::listen(asio::io_context& io, std::string_view address,
                                                                  std::uint16_t port, Router router,
                                                                  ServerOptions options) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(address), ec);
  if (ec) return std::unexpected(ServerError{ec, "invalid bind address `" + std::string(address) + "`"});
  auto impl = std::make_shared<Impl>(io, std::move(router), std::move(options));
  tcp::endpoint ep(ip, port);
  auto fail = [&](std::string_view what) {
    return std::unexpected(ServerError{ec, std::string(what) + " " + Endpoint{ip.to_string(), port}.text() + ": " +
                                               ec.message()});
  };
  impl->acceptor.open(ep.protocol(), ec);
  if (ec) return fail("cannot open a socket for");
  zazu_base::close_on_exec(impl->acceptor.native_handle());
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ip.is_v6()) impl->acceptor.set_option(asio::ip::v6_only(false), ec);
  impl->acceptor.bind(ep, ec);
  if (ec) return fail("cannot bind");
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on");
  auto local = impl->acceptor.local_endpoint(ec);
  impl->endpoint = Endpoint{local.address().to_string(), local.port()};
  return std::make_shared<Server>(std::move(impl));
}

Endpoint Server::local_endpoint() const { return impl_->endpoint; }

asio::awaitable<std::expected<void, ServerError>> Server::run() {
  co_return co_await asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::use_awaitable);
}

void Server::stop(std::chrono::milliseconds deadline) {
  impl_->begin_stop();
  auto impl = impl_;
  auto force = [](std::shared_ptr<Impl> impl, std::chrono::milliseconds deadline) -> asio::awaitable<void> {
    asio::steady_timer t(impl->strand, deadline);
    co_await t.async_wait(kTuple);
    for (auto& s : impl->snapshot()) {
      asio::post(s->socket.get_executor(), [s] {
        boost::system::error_code ec;
        s->socket.close(ec);
      });
    }
  };
  asio::co_spawn(impl->strand, force(impl, deadline), asio::detached);
}

asio::awaitable<void> Server::shutdown(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  stop(deadline);
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (connection_count() > 0 && std::chrono::steady_clock::now() < until) {
    t.expires_after(std::chrono::milliseconds(5));
    co_await t.async_wait(kTuple);
  }
}

std::size_t Server::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions.size();
}

}  // namespace zazu_http::server
