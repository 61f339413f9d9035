#include "daemon/starting.hpp"

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/await.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent_listener.hpp"
#include "daemon/client_listener.hpp"
#include "proto/agent_socket.hpp"
#include "proto/messages.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::starting {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using unix_listener::Listener;
using unix_listener::Slot;

namespace {
constexpr const char* kTarget = "vevad::starting";
}  // namespace

struct Start {
  std::shared_ptr<Listener> client, agent;
  std::mutex m;
  // Under m: what the upgrade does now; whether the sockets accept; the
  // sockets of the front ends' connections answered with it, open until
  // they end.
  std::string doing;
  bool accepting = false;
  std::unordered_set<int> answered;
  // Set once, under m, before `ready`.
  unix_listener::Serve client_serve, agent_serve;
  agent_listener::Dispatch agent_dispatch;
  agent_listener::HangUp agent_hangup;
  unix_listener::NextExecutor next;
  std::atomic<bool> ready{false};
};

namespace {

std::string answer_text(Start& s) {
  std::lock_guard lock(s.m);
  return zazu_proto::upgrading_words(s.doing);
}

// The connection's place among those answered while the upgrade runs, left
// before its socket closes.
struct Answered {
  Start& start;
  int fd;
  ~Answered() {
    std::lock_guard lock(start.m);
    start.answered.erase(fd);
  }
};

// Reads lines until the connection ends (or is closed when the daemon
// serves) and answers each with `answer(event)`: the line to write, or none
// to end the connection.
template <class Answer>
asio::awaitable<void> answer_lines(stream::socket& socket, zazu_proto::LineReader& reader, Slot& slot,
                                   Answer answer) {
  bool eof = false;
  for (;;) {
    while (auto ev = reader.next()) {
      std::optional<std::string> line = answer(*ev);
      if (!line) co_return;
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*line), zazu_base::use_tuple);
      if (ec) co_return;
    }
    if (eof || reader.done()) co_return;
    const std::span<char> room = reader.prepare();
    if (!slot.hold(reader.capacity())) co_return;
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(room.data(), room.size()), zazu_base::use_tuple);
    reader.commit(n);
    if (ec == asio::error::eof) {
      reader.finish();
      eof = true;
    } else if (ec) {
      co_return;
    }
  }
}

// A front end's connection: every command is answered with the upgrade's
// progress, flagged, and carried out never.
asio::awaitable<void> answer_client(stream::socket socket, std::shared_ptr<Start> s, std::shared_ptr<Slot> slot) {
  Answered answered{*s, socket.native_handle()};
  using zazu_proto::LineReader;
  LineReader reader(LineReader::Options{client_listener::kMaxLineBytes + 1, LineReader::Overflow::Stop, true});
  co_await answer_lines(socket, reader, *slot, [&](const LineReader::Event& ev) -> std::optional<std::string> {
    if (ev.kind != LineReader::Kind::Line) return std::nullopt;
    auto cmd = zazu_proto::read_command(ev.line);
    return zazu_proto::response_line(
        zazu_proto::DaemonResponse::upgrading_answer(cmd ? cmd->id : zazu_proto::command_line_id(ev.line), answer_text(*s)));
  });
}

// An agent's connection is read and answered as once the daemon serves
// (agent_listener): until then every request is answered with an error that
// says what the upgrade does (the agent tries again later); from then on the
// daemon serves its requests, on the same connection.
void answer_agent(stream::socket socket, const std::shared_ptr<Start>& s, std::shared_ptr<Slot> slot) {
  agent_listener::Dispatch dispatch = [s](zazu_proto::McpRequestEnvelope env,
                                          agent_listener::Waiting waiting) -> asio::awaitable<zazu_proto::McpResponse> {
    if (s->ready.load(std::memory_order_acquire)) co_return co_await s->agent_dispatch(std::move(env), std::move(waiting));
    co_return zazu_proto::error_response(agent::extract_request_id(env.request), answer_text(*s));
  };
  // The hang-up of an agent whose request waits for the human is heard only
  // once the daemon serves (only then does a request wait).
  agent_listener::HangUp hangup = [s](const std::string& request_id) {
    if (s->ready.load(std::memory_order_acquire)) s->agent_hangup(request_id);
  };
  agent_listener::serve(std::move(dispatch), std::move(hangup))(std::move(socket), std::move(slot));
}

// Starts accepting on both sockets (under the start's mutex): a connection
// is served when the daemon serves, answered with the upgrade's progress
// before.
void start_accepting(const std::shared_ptr<Start>& s) {
  if (s->accepting) return;
  s->accepting = true;
  const auto loop = [&s](const std::shared_ptr<Listener>& listener, bool is_client) {
    if (!listener) return;
    const asio::any_io_executor io = listener->acceptor.get_executor();
    unix_listener::NextExecutor next = [s, io]() -> asio::any_io_executor {
      if (s->ready.load(std::memory_order_acquire)) return s->next();
      return asio::make_strand(io);
    };
    unix_listener::Serve serve = [s, is_client](stream::socket sock, std::shared_ptr<Slot> slot) {
      if (!s->ready.load(std::memory_order_acquire)) {
        std::unique_lock lock(s->m);
        if (!s->ready.load(std::memory_order_relaxed)) {
          if (!is_client) {
            lock.unlock();
            answer_agent(std::move(sock), s, std::move(slot));
            return;
          }
          s->answered.insert(sock.native_handle());
          lock.unlock();
          const asio::any_io_executor ex = sock.get_executor();
          asio::co_spawn(ex, answer_client(std::move(sock), s, std::move(slot)), zazu_telemetry::log_exception(kTarget));
          return;
        }
      }
      (is_client ? s->client_serve : s->agent_serve)(std::move(sock), std::move(slot));
    };
    asio::co_spawn(io, unix_listener::accept_loop(listener, std::move(next), std::move(serve)),
                   zazu_telemetry::log_exception(is_client ? "vevad::client_listener" : "vevad::agent_listener"));
  };
  loop(s->client, true);
  loop(s->agent, false);
}

}  // namespace

std::shared_ptr<Start> begin(std::shared_ptr<Listener> client, std::shared_ptr<Listener> agent) {
  auto s = std::make_shared<Start>();
  s->client = std::move(client);
  s->agent = std::move(agent);
  return s;
}

void progress(const std::shared_ptr<Start>& start, const zazu_db::StepProgress& step) {
  std::string doing = zazu_db::step_text(step);
  std::lock_guard lock(start->m);
  if (!start->accepting)
    zazu_telemetry::info(kTarget, "Upgrading the database; answering clients meanwhile", {{"step", doing}});
  start->doing = std::move(doing);
  start_accepting(start);
}

void serve(const std::shared_ptr<Start>& start, unix_listener::Serve client, agent_listener::Dispatch agent,
           agent_listener::HangUp agent_hangup, unix_listener::NextExecutor next) {
  std::lock_guard lock(start->m);
  start->client_serve = std::move(client);
  start->agent_dispatch = std::move(agent);
  start->agent_hangup = std::move(agent_hangup);
  start->agent_serve = agent_listener::serve(start->agent_dispatch, start->agent_hangup);
  start->next = std::move(next);
  start->ready.store(true, std::memory_order_release);
  // The front ends' connections are closed to be served: they connect
  // again (each socket stays open until its task ends, which takes it off
  // the list first). An agent's goes on, served.
  for (int fd : start->answered) ::shutdown(fd, SHUT_RDWR);
  start_accepting(start);
}

}  // namespace vevad::starting
