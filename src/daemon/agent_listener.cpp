#include "daemon/agent_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "daemon/agent_requests.hpp"
#include "daemon/agent_texts.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::agent_listener {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using zazu_proto::AgentLineReader;
using zazu_proto::McpResponse;

namespace {

namespace t = agent_texts;

// The user id of the process at the other end, or -1.
long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

// One response line.
asio::awaitable<boost::system::error_code> write_response(stream::socket& s, const McpResponse& response) {
  std::string line;
  line.reserve(128);
  zazu_proto::write_mcp_response(response, line);
  line.push_back('\n');
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

asio::awaitable<McpResponse> answer(const zazu_proto::LineReader::Event& ev, const Dispatch& dispatch) {
  if (ev.kind == zazu_proto::LineReader::Kind::TooLong)
    co_return zazu_proto::error_response(std::nullopt, zazu_proto::message_too_large_text());
  auto envelope = zazu_proto::read_agent_line(ev.line);
  if (!envelope) co_return std::move(envelope.error());
  zazu_telemetry::info(t::kLogTarget, t::kRequestReceived,
                       {{"request_id", extract_request_id(envelope->request)}, {"slk", envelope->slk.has_value()}});
  co_return co_await dispatch(std::move(*envelope));
}

asio::awaitable<void> handle_agent_connection(stream::socket socket, Dispatch dispatch) {
  AgentLineReader reader;
  std::array<char, 8192> buf{};
  bool eof = false;
  for (;;) {
    while (auto ev = reader.next()) {
      if (ev->kind == zazu_proto::LineReader::Kind::InvalidUtf8) {
        zazu_telemetry::error(t::kLogTarget, std::string(t::kConnectionError) + t::kInvalidUtf8);
        co_return;
      }
      const McpResponse response = co_await answer(*ev, dispatch);
      if (auto ec = co_await write_response(socket, response)) {
        zazu_telemetry::error(t::kLogTarget, std::string(t::kConnectionError) + ec.message());
        co_return;
      }
    }
    if (eof) co_return;
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      reader.finish();
      eof = true;
    } else if (ec) {
      zazu_telemetry::error(t::kLogTarget, std::string(t::kConnectionError) + ec.message());
      co_return;
    } else {
      reader.feed(std::string_view(buf.data(), n));
    }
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

asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch) {
  zazu_telemetry::info(t::kLogTarget, t::kListening, {{"path", listener->path.string()}});
  const long own_uid = static_cast<long>(::geteuid());
  for (;;) {
    auto [ec, sock] = co_await listener->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
    if (ec) {
      zazu_telemetry::warn(t::kLogTarget, std::string(t::kAcceptError) + ec.message());
      continue;
    }
    const long uid = peer_uid(sock.native_handle());
    if (uid != own_uid) {
      zazu_telemetry::warn(t::kLogTarget, t::kRefusedOtherUser, {{"peer_uid", static_cast<std::int64_t>(uid)}});
      boost::system::error_code ignore;
      sock.close(ignore);
      continue;
    }
    auto strand = asio::make_strand(listener->acceptor.get_executor());
    asio::co_spawn(strand, handle_agent_connection(std::move(sock), dispatch), asio::detached);
  }
}

void close(Listener& listener) {
  asio::post(listener.acceptor.get_executor(), [&listener] {
    boost::system::error_code ignore;
    listener.acceptor.close(ignore);
  });
}

}  // namespace vevad::agent_listener
