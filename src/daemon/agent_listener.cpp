#include "daemon/agent_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>
#include <tuple>

#include "base/await.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent_texts.hpp"
#include "daemon/unix_listener.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::agent_listener {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using zazu_proto::AgentLineReader;
using zazu_proto::McpResponse;

namespace {

namespace t = agent_texts;

// One response line.
asio::awaitable<boost::system::error_code> write_response(stream::socket& s, const McpResponse& response) {
  std::string line;
  line.reserve(128);
  zazu_proto::write_mcp_response(response, line);
  line.push_back('\n');
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(line), zazu_base::use_tuple);
  co_return ec;
}

// While a request is in flight (waiting for the human, say), whether its
// agent hangs up: the socket turns readable and the peer has closed both
// ways (an agent that only ended its sending side still reads its answer).
// The first bytes of a next request end the watch (they are read once the
// answer is written); so does the answer. Started only once the request
// waits for the human (only such a request is withdrawn when its agent
// goes): one answered at once pays for no wait on its socket. A plain
// completion handler on the connection's strand.
struct HangUpWatch {
  explicit HangUpWatch(stream::socket& s) : socket(s) {}
  stream::socket& socket;
  bool started = false;
  bool done = false;
};

void watch_hangup(const std::shared_ptr<HangUpWatch>& watch, std::string rid, const HangUp& hangup) {
  watch->socket.async_wait(stream::socket::wait_read,
                           [watch, rid = std::move(rid), &hangup](const boost::system::error_code& ec) {
                             if (watch->done || ec == asio::error::operation_aborted) return;
                             pollfd p{watch->socket.native_handle(), POLLIN, 0};
                             if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) hangup(rid);
                           });
}

asio::awaitable<McpResponse> answer(zazu_proto::McpRequestEnvelope envelope, const Dispatch& dispatch,
                                    stream::socket& socket, const HangUp& hangup) {
  std::string rid = agent::extract_request_id(envelope.request);
  zazu_telemetry::info(t::kLogTarget, t::kRequestReceived, {{"request_id", rid}, {"slk", envelope.slk.has_value()}});
  if (!hangup) co_return co_await dispatch(std::move(envelope), Waiting{});
  auto watch = std::make_shared<HangUpWatch>(socket);
  Waiting waiting = [watch, rid = std::move(rid), &hangup] {
    if (watch->started || watch->done) return;
    watch->started = true;
    watch_hangup(watch, rid, hangup);
  };
  McpResponse response = co_await dispatch(std::move(envelope), std::move(waiting));
  // The watch ends before the socket is used again.
  watch->done = true;
  if (watch->started) {
    boost::system::error_code ignored;
    socket.cancel(ignored);
  }
  co_return response;
}

// The idle limit of one connection, kept by one timer for the connection's
// whole life: a request moves its deadline (a store, no timer call), and the
// timer, when it fires, waits again for the deadline it finds, or ends the
// connection's wait for a request when that has passed with none in flight.
struct IdleClock {
  explicit IdleClock(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point deadline{};
  bool in_flight = false;
  bool ended = false;      // the connection is gone: the timer touches nothing more
  bool timed_out = false;  // the limit passed: the socket's wait was cancelled
};

void watch_idle(const std::shared_ptr<IdleClock>& clock, stream::socket& socket) {
  clock->timer.expires_at(clock->deadline);
  clock->timer.async_wait([clock, &socket](const boost::system::error_code& ec) {
    if (clock->ended || ec == asio::error::operation_aborted) return;
    if (clock->in_flight || std::chrono::steady_clock::now() < clock->deadline) {
      watch_idle(clock, socket);
      return;
    }
    clock->timed_out = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
}

// The slot is held for as long as the connection is open. Only the time
// waited for a request counts as idle: one in flight (waiting for the human,
// say) keeps the connection whatever it takes. Idle time runs from the last
// answer (or the connection's start), not from the last byte: bytes that
// never make a whole request do not keep the connection. While idle the
// connection may also be closed to make room for a new one (it is told why
// in a line); one in flight never is, nor one whose socket holds bytes not
// read yet: bytes are read only once the connection has left the idle list
// (Slot::reading), so a request that was sent is read and answered.
asio::awaitable<void> handle_agent_connection(stream::socket socket, Dispatch dispatch,
                                              std::shared_ptr<unix_listener::Slot> slot, HangUp hangup) {
  // The connection leaves the idle list before its socket closes (the
  // socket, a parameter, outlives this local).
  struct Leave {
    unix_listener::Slot& slot;
    ~Leave() { slot.gone(); }
  } leave{*slot};
  // Idle since its accept (the listener marks it); again after each answer.
  AgentLineReader reader;
  const HangUp no_watch;
  Listener& listener = *slot->listener;
  const std::chrono::milliseconds idle = listener.idle_timeout;
  std::shared_ptr<IdleClock> clock;
  if (idle.count() > 0) {
    clock = std::make_shared<IdleClock>(socket.get_executor());
    clock->deadline = std::chrono::steady_clock::now() + idle;
    watch_idle(clock, socket);
  }
  struct EndClock {
    std::shared_ptr<IdleClock>& clock;
    ~EndClock() {
      if (!clock) return;
      clock->ended = true;
      clock->timer.cancel();
    }
  } end_clock{clock};
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  const int fd = socket.native_handle();
  bool eof = false;
  bool answered = false;  // since the connection last waited
  for (;;) {
    // Every whole line held is answered before the connection waits again.
    if (auto ev = reader.next()) {
      if (!slot->request_arrived()) {
        zazu_telemetry::debug(t::kLogTarget, t::kMadeRoom);
        co_return;
      }
      zazu_proto::AgentEvent what = zazu_proto::read_agent_event(*ev);
      if (!what) {
        zazu_telemetry::error(t::kLogTarget, std::string(t::kConnectionError) + t::kInvalidUtf8);
        co_return;
      }
      // After the agent ended its sending side, its end of stream is no
      // hang-up: not watched. (A named value, not a temporary, goes into
      // the co_await.)
      const HangUp& watch = eof ? no_watch : hangup;
      if (clock) clock->in_flight = true;
      listener.answering();
      struct Answered {
        Listener& l;
        ~Answered() { l.answered(); }
      } done{listener};
      McpResponse response;
      if (*what)
        response = co_await answer(std::move(**what), dispatch, socket, watch);
      else
        response = std::move(what->error());
      if (auto ec = co_await write_response(socket, response)) {
        zazu_telemetry::error(t::kLogTarget, std::string(t::kConnectionError) + ec.message());
        co_return;
      }
      if (clock) {
        clock->in_flight = false;
        clock->deadline = std::chrono::steady_clock::now() + idle;
      }
      answered = true;
      continue;
    }
    if (eof) co_return;
    // Waits for a request: from the answer on, or as before when what was
    // read made none.
    if (std::exchange(answered, false))
      slot->waiting(fd);
    else
      slot->not_yet();
    auto [wec] = co_await socket.async_wait(stream::socket::wait_read, zazu_base::use_tuple);
    if (clock && clock->timed_out) {
      zazu_telemetry::debug(t::kLogTarget, t::kIdleClosed);
      co_return;
    }
    if (wec) {
      zazu_telemetry::error(t::kLogTarget, std::string(t::kConnectionError) + wec.message());
      co_return;
    }
    if (!slot->reading()) {
      zazu_telemetry::debug(t::kLogTarget, t::kMadeRoom);
      co_return;
    }
    const std::span<char> room = reader.prepare();
    // The connections together hold a bounded number of bytes: beyond it
    // this one is answered with the size error and closed.
    if (!slot->hold(reader.capacity())) {
      (void)co_await write_response(socket,
                                    zazu_proto::error_response(std::nullopt, zazu_proto::message_too_large_text()));
      co_return;
    }
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(room.data(), room.size()), ec);
    reader.commit(n);
    if (ec == asio::error::eof) {
      reader.finish();
      eof = true;
    } else if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      zazu_telemetry::error(t::kLogTarget, std::string(t::kConnectionError) + ec.message());
      co_return;
    }
  }
}

// An error line with no request id: what a connection the socket's limits
// close is told.
std::string error_line(const std::string& text) {
  std::string out;
  zazu_proto::write_mcp_response(zazu_proto::error_response(std::nullopt, text), out);
  out.push_back('\n');
  return out;
}

}  // namespace

std::shared_ptr<Listener> bind(asio::io_context& io, const std::filesystem::path& path, std::string* error) {
  const unix_listener::Texts tx{t::kLogTarget,       t::kListening,          t::kAcceptError,
                                t::kRefusedOtherUser, t::kTooManyConnections, t::kTooManyFromPeer,
                                t::kMadeRoom};
  auto l = unix_listener::bind(io, path, tx, error);
  if (l) {
    l->max_connections = kMaxConnections;
    l->max_per_peer = kMaxConnectionsPerPeer;
    l->idle_timeout = kIdleTimeout;
    l->make_room_of_idle = true;
    l->gave_way_line = [](bool of_peer, std::size_t limit) {
      return error_line(of_peer ? t::made_room_of_process_text(limit) : t::made_room_text(limit));
    };
    l->refused_line = [](bool of_peer, std::size_t limit) {
      return error_line(of_peer ? t::refused_of_process_text(limit) : t::refused_text(limit));
    };
  }
  return l;
}

asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch) {
  // Each connection on a strand of its own.
  auto next = [ex = listener->acceptor.get_executor()]() -> asio::any_io_executor { return asio::make_strand(ex); };
  co_await run(std::move(listener), std::move(dispatch), std::move(next));
}

unix_listener::Serve serve(Dispatch dispatch, HangUp hangup) {
  return [dispatch = std::move(dispatch), hangup = std::move(hangup)](stream::socket sock,
                                                                       std::shared_ptr<unix_listener::Slot> slot) {
    const asio::any_io_executor ex = sock.get_executor();
    asio::co_spawn(ex, handle_agent_connection(std::move(sock), dispatch, std::move(slot), hangup),
                   zazu_telemetry::log_exception(t::kLogTarget));
  };
}

asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch, unix_listener::NextExecutor next,
                          HangUp hangup) {
  co_await unix_listener::accept_loop(std::move(listener), std::move(next),
                                      serve(std::move(dispatch), std::move(hangup)));
}

void close(Listener& listener) { unix_listener::close(listener); }

}  // namespace vevad::agent_listener
