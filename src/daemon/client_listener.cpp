#include "daemon/client_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/runtime.hpp"
#include "daemon/texts.hpp"
#include "proto/line_io.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::client_listener {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr const char* kTarget = "vevad::client_listener";

// The user id of the process at the other end, or -1.
long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

asio::awaitable<bool> write_line(stream::socket& s, const std::string& line) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<void> handle_client(stream::socket socket, std::shared_ptr<DaemonContext> ctx,
                                    std::shared_ptr<EventReceiver> events) {
  using zazu_proto::LineReader;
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
      // Take what the socket holds; when it holds nothing, wait for bytes or
      // for an event (waiting for readiness loses no bytes when an event wins).
      ec = zazu_proto::read_available_into(socket, reader);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        auto res = co_await (socket.async_wait(stream::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                             events->ready.async_receive(asio::as_tuple(asio::use_awaitable)));
        if (res.index() == 0 && std::get<0>(std::get<0>(res))) co_return;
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
    if (!co_await write_line(socket, zazu_proto::response_line(reply))) co_return;
    if (shutdown && ctx->request_shutdown) ctx->request_shutdown();
  }
}

}  // namespace

struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io) {}
  stream::acceptor acceptor;
  std::filesystem::path path;
};

std::shared_ptr<Listener> bind(asio::io_context& io, const std::filesystem::path& path, std::string* error) {
  auto l = std::make_shared<Listener>(io);
  l->path = path;
  std::error_code fec;
  std::filesystem::remove(path, fec);
  boost::system::error_code ec;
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
  for (;;) {
    auto [ec, sock] = co_await listener->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
    if (ec) {
      zazu_telemetry::warn(kTarget, std::string(texts::kAcceptError) + ec.message());
      continue;
    }
    const long uid = peer_uid(sock.native_handle());
    if (uid != own_uid) {
      zazu_telemetry::warn(kTarget, texts::kRefusedOtherUser, {{"peer_uid", static_cast<std::int64_t>(uid)}});
      boost::system::error_code ignore;
      sock.close(ignore);
      continue;
    }
    auto strand = asio::make_strand(ctx->runtime->io);
    auto receiver = ctx->events->subscribe(strand);
    asio::co_spawn(strand, handle_client(std::move(sock), ctx, std::move(receiver)), asio::detached);
  }
}

void close(Listener& listener) {
  asio::post(listener.acceptor.get_executor(), [&listener] {
    boost::system::error_code ignore;
    listener.acceptor.close(ignore);
  });
}

}  // namespace vevad::client_listener
