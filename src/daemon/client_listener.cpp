#include "daemon/client_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "base/runtime.hpp"
#include "daemon/io_threads.hpp"
#include "daemon/texts.hpp"
#include "proto/line_io.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::client_listener {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

namespace {
constexpr const char* kTarget = "vevad::client_listener";

// The user id of the process at the other end, or -1.
long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

// The socket is non-blocking: the pieces of a line are written at once as far
// as the socket takes them (usually whole, in one call), and only the rest
// waits for room.
asio::awaitable<bool> write_pieces(stream::socket& s, std::array<std::string_view, 3> pieces) {
  std::size_t k = 0;  // the first piece not yet written whole
  auto consume = [&](std::size_t n) {
    for (; k < pieces.size() && n >= pieces[k].size(); ++k) n -= pieces[k].size();
    if (k < pieces.size()) pieces[k].remove_prefix(n);
  };
  auto rest = [&] {
    std::array<asio::const_buffer, 3> b{};
    for (std::size_t i = k; i < pieces.size(); ++i) b[i - k] = asio::buffer(pieces[i]);
    return b;
  };
  consume(0);
  boost::system::error_code ec;
  while (k < pieces.size()) {
    consume(s.write_some(rest(), ec));
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) co_return false;
  }
  if (k == pieces.size()) co_return true;
  auto [wec, n] = co_await asio::async_write(s, rest(), asio::as_tuple(asio::use_awaitable));
  co_return !wec;
}

asio::awaitable<bool> write_line(stream::socket& s, const std::string& line) {
  co_return co_await write_pieces(s, {line, {}, {}});
}

// A connection's socket and what its two tasks share. Both run on the
// connection's one executor, so no lock is needed.
struct Connection {
  explicit Connection(stream::socket s) : socket(std::move(s)) {}
  stream::socket socket;
  bool waiting = false;         // the reader waits for bytes
  bool events_pending = false;  // a broadcast arrived since the last look
  bool closed = false;
};

// Wakes the connection's reader when events are broadcast: a reader waiting
// for bytes is cancelled and goes round to write them out.
asio::awaitable<void> watch_events(std::shared_ptr<Connection> c, std::shared_ptr<EventReceiver> events) {
  for (;;) {
    auto [ec] = co_await events->ready.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || c->closed) co_return;
    c->events_pending = true;
    if (c->waiting) {
      boost::system::error_code ignore;
      c->socket.cancel(ignore);
    }
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> c, std::shared_ptr<DaemonContext> ctx,
                                       std::shared_ptr<EventReceiver> events) {
  using zazu_proto::LineReader;
  auto& socket = c->socket;
  LineReader reader(LineReader::Options{kMaxLineBytes + 1, LineReader::Overflow::Stop, true});
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  for (;;) {
    // Events first: whatever was broadcast while the last command ran goes
    // out after its answer and before the next one.
    for (auto& ev : events->take()) {
      if (!co_await write_line(socket, zazu_proto::event_line(ev))) co_return;
    }
    auto ev = reader.next();
    if (!ev) {
      if (reader.done()) co_return;
      // Take what the socket holds; when it holds nothing, wait for bytes
      // (an event cancels the wait; waiting for readiness loses no bytes).
      ec = zazu_proto::read_available_into(socket, reader);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (std::exchange(c->events_pending, false)) continue;
        c->waiting = true;
        auto [wec] = co_await socket.async_wait(stream::socket::wait_read, asio::as_tuple(asio::use_awaitable));
        c->waiting = false;
        c->events_pending = false;
        if (wec && wec != asio::error::operation_aborted) co_return;
      } else if (ec) {
        co_return;
      }
      continue;
    }
    // An over-long line or one that is not UTF-8 ends the connection.
    if (ev->kind != LineReader::Kind::Line) co_return;
    zazu_proto::DaemonResponse reply;
    bool shutdown = false;
    auto cmd = zazu_proto::read_command(ev->line);
    if (!cmd) {
      reply = zazu_proto::DaemonResponse::invalid_command(cmd.error());
    } else {
      shutdown = std::holds_alternative<zazu_proto::cmd::DaemonShutdown>(cmd->action);
      reply = co_await dispatch(std::move(*cmd), ctx);
    }
    // The answer's data text goes out as it is, not copied into the line.
    const auto pieces = zazu_proto::response_pieces(reply);
    if (!co_await write_pieces(socket, {pieces.head, pieces.data, pieces.tail})) co_return;
    if (shutdown && ctx->request_shutdown) ctx->request_shutdown();
  }
}

}  // namespace

struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io) {}
  stream::acceptor acceptor;
  std::filesystem::path path;
  std::size_t max_connections = kMaxConnections;
  std::atomic<std::size_t> open_connections{0};
};

std::shared_ptr<Listener> bind(asio::io_context& io, const std::filesystem::path& path, std::string* error) {
  auto l = std::make_shared<Listener>(io);
  l->path = path;
  std::error_code fec;
  std::filesystem::remove(path, fec);
  boost::system::error_code ec;
  // The endpoint refuses (throws on) a path longer than a Unix socket
  // address holds.
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    if (error) *error = std::string(texts::kSocketPathTooLong) + path.string();
    return nullptr;
  }
  l->acceptor.open(stream(), ec);
  if (!ec) l->acceptor.bind(stream::endpoint(path.string()), ec);
  if (!ec && ::chmod(path.c_str(), 0600) != 0) ec = boost::system::error_code(errno, boost::system::system_category());
  if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = ec.message();
    return nullptr;
  }
  return l;
}

asio::awaitable<void> run(std::shared_ptr<Listener> listener, std::shared_ptr<DaemonContext> ctx) {
  zazu_telemetry::info(kTarget, "Client socket listening", {{"path", listener->path.string()}});
  const long own_uid = static_cast<long>(::geteuid());
  // After a failed accept (out of file descriptors, for instance): a pause
  // from 10 ms doubling to 1 s, one log line per burst of failures.
  std::chrono::milliseconds backoff{0};
  asio::steady_timer pause(listener->acceptor.get_executor());
  for (;;) {
    // The connection's executor: a thread of its own, or a strand.
    asio::any_io_executor ex = ctx->client_io ? asio::any_io_executor(ctx->client_io->next().get_executor())
                                              : asio::any_io_executor(asio::make_strand(ctx->runtime->io));
    auto [ec, sock] = co_await listener->acceptor.async_accept(ex, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
    if (ec) {
      if (backoff.count() == 0) zazu_telemetry::warn(kTarget, std::string(texts::kAcceptError) + ec.message());
      backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    const long uid = peer_uid(sock.native_handle());
    if (uid != own_uid) {
      zazu_telemetry::warn(kTarget, texts::kRefusedOtherUser, {{"peer_uid", static_cast<std::int64_t>(uid)}});
      boost::system::error_code ignore;
      sock.close(ignore);
      continue;
    }
    if (listener->open_connections.load() >= listener->max_connections) {
      zazu_telemetry::warn(kTarget, texts::kTooManyClients,
                           {{"limit", static_cast<std::int64_t>(listener->max_connections)}});
      boost::system::error_code ignore;
      sock.close(ignore);
      continue;
    }
    ++listener->open_connections;
    auto conn = std::make_shared<Connection>(std::move(sock));
    auto receiver = ctx->events->subscribe(ex);
    // The watcher ends when the connection closes its receiver.
    auto serve = [](std::shared_ptr<Listener> l, std::shared_ptr<Connection> c, std::shared_ptr<DaemonContext> ctx,
                    std::shared_ptr<EventReceiver> events) -> asio::awaitable<void> {
      struct Done {
        Listener& l;
        Connection& c;
        EventReceiver& events;
        ~Done() {
          c.closed = true;
          events.ready.close();
          --l.open_connections;
        }
      } done{*l, *c, *events};
      co_await serve_connection(c, std::move(ctx), events);
    };
    asio::co_spawn(ex, watch_events(conn, receiver), zazu_telemetry::log_exception(kTarget));
    asio::co_spawn(ex, serve(listener, std::move(conn), ctx, std::move(receiver)),
                   zazu_telemetry::log_exception(kTarget));
  }
}

void close(Listener& listener) {
  asio::post(listener.acceptor.get_executor(), [&listener] {
    boost::system::error_code ignore;
    listener.acceptor.close(ignore);
  });
}

void set_max_connections(Listener& listener, std::size_t n) { listener.max_connections = n; }

}  // namespace vevad::client_listener
