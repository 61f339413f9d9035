#include "daemon/client_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "base/await.hpp"
#include "base/runtime.hpp"
#include "daemon/daemon.hpp"
#include "daemon/io_threads.hpp"
#include "daemon/texts.hpp"
#include "daemon/unix_listener.hpp"
#include "proto/agent_socket.hpp"
#include "proto/line_io.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::client_listener {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

namespace {
constexpr const char* kTarget = "vevad::client_listener";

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
  auto [wec, n] = co_await asio::async_write(s, rest(), zazu_base::use_tuple);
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
    auto [ec] = co_await events->ready.async_receive(zazu_base::use_tuple);
    if (ec || c->closed) co_return;
    c->events_pending = true;
    if (c->waiting) {
      boost::system::error_code ignore;
      c->socket.cancel(ignore);
    }
  }
}

// The size error: the line over the limit, or the bytes beyond what the
// connections may hold together, are refused before the connection closes.
asio::awaitable<void> refuse_too_large(stream::socket& socket) {
  const auto reply = zazu_proto::DaemonResponse::failure("", zazu_proto::message_too_large_text(kMaxLineBytes));
  const auto pieces = zazu_proto::response_pieces(reply);
  (void)co_await write_pieces(socket, {pieces.head, pieces.data, pieces.tail});
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> c, std::shared_ptr<DaemonContext> ctx,
                                       std::shared_ptr<EventReceiver> events, unix_listener::Slot& slot) {
  using zazu_proto::LineReader;
  auto& socket = c->socket;
  LineReader reader(LineReader::Options{kMaxLineBytes + 1, LineReader::Overflow::Stop, true});
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  for (;;) {
    // Events first: whatever was broadcast while the last command ran goes
    // out after its answer and before the next one. Events this connection
    // fell too far behind to get are said first: its front end reads
    // everything again.
    std::uint64_t lost = 0;
    auto taken = events->take(&lost);
    if (lost > 0 && !co_await write_line(socket, zazu_proto::event_line(zazu_proto::event::EventsLost{lost})))
      co_return;
    for (auto& ev : taken) {
      if (!co_await write_line(socket, zazu_proto::event_line(ev))) co_return;
    }
    auto ev = reader.next();
    if (!ev) {
      if (reader.done()) co_return;
      // Take what the socket holds; when it holds nothing, wait for bytes
      // (an event cancels the wait; waiting for readiness loses no bytes).
      ec = zazu_proto::read_available_into(socket, reader);
      if (!slot.hold(reader.capacity())) {
        co_await refuse_too_large(socket);
        co_return;
      }
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (std::exchange(c->events_pending, false)) continue;
        c->waiting = true;
        auto [wec] = co_await socket.async_wait(stream::socket::wait_read, zazu_base::use_tuple);
        c->waiting = false;
        c->events_pending = false;
        if (wec && wec != asio::error::operation_aborted) co_return;
      } else if (ec) {
        co_return;
      }
      continue;
    }
    // An over-long line (answered first) or one that is not UTF-8 ends the
    // connection.
    if (ev->kind == LineReader::Kind::TooLong) {
      co_await refuse_too_large(socket);
      co_return;
    }
    if (ev->kind != LineReader::Kind::Line) co_return;
    zazu_proto::DaemonResponse reply;
    bool shutdown = false;
    // Counted until its answer is written: a stop answers what it let run
    // (a send, say) before the connection closes.
    Listener& listener = *slot.listener;
    listener.answering();
    struct Answered {
      Listener& l;
      ~Answered() { l.answered(); }
    } answered{listener};
    auto cmd = zazu_proto::read_command(ev->line);
    if (!cmd) {
      reply = zazu_proto::DaemonResponse::invalid_command(cmd.error(), ev->line);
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

std::shared_ptr<Listener> bind(asio::io_context& io, const std::filesystem::path& path, std::string* error) {
  const unix_listener::Texts tx{kTarget, texts::kClientListening, texts::kAcceptError, texts::kRefusedOtherUser,
                                texts::kTooManyClients};
  auto l = unix_listener::bind(io, path, tx, error);
  if (l) {
    l->max_connections = kMaxConnections;
    l->reserved = kReservedForFrontEnds;
    l->may_use_reserve = [](int fd) { return is_this_program(unix_listener::peer_pid(fd)); };
  }
  return l;
}

unix_listener::NextExecutor next_executor(std::shared_ptr<DaemonContext> ctx) {
  // The connection's executor: a thread of its own, or a strand.
  return [ctx]() -> asio::any_io_executor {
    if (ctx->client_io) return ctx->client_io->next().get_executor();
    return asio::make_strand(ctx->runtime->io);
  };
}

asio::awaitable<void> run(std::shared_ptr<Listener> listener, std::shared_ptr<DaemonContext> ctx) {
  auto next = next_executor(ctx);
  co_await unix_listener::accept_loop(std::move(listener), std::move(next), serve(std::move(ctx)));
}

unix_listener::Serve serve(std::shared_ptr<DaemonContext> ctx) {
  return [ctx](stream::socket sock, std::shared_ptr<unix_listener::Slot> slot) {
    const asio::any_io_executor ex = sock.get_executor();
    auto conn = std::make_shared<Connection>(std::move(sock));
    auto receiver = ctx->events->subscribe(ex);
    // The watcher ends when the connection closes its receiver. The slot is
    // held in the frame for as long as the connection is served.
    auto serve = [](std::shared_ptr<unix_listener::Slot> slot, std::shared_ptr<Connection> c,
                    std::shared_ptr<DaemonContext> ctx, std::shared_ptr<EventReceiver> events) -> asio::awaitable<void> {
      struct Done {
        Connection& c;
        EventReceiver& events;
        ~Done() {
          c.closed = true;
          events.ready.close();
        }
      } done{*c, *events};
      co_await serve_connection(c, std::move(ctx), events, *slot);
    };
    asio::co_spawn(ex, watch_events(conn, receiver), zazu_telemetry::log_exception(kTarget));
    asio::co_spawn(ex, serve(std::move(slot), std::move(conn), ctx, std::move(receiver)),
                   zazu_telemetry::log_exception(kTarget));
  };
}

void close(Listener& listener) { unix_listener::close(listener); }

}  // namespace vevad::client_listener
