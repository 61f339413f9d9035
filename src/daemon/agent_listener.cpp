#include "daemon/agent_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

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

asio::awaitable<McpResponse> answer(const zazu_proto::LineReader::Event& ev, const Dispatch& dispatch) {
  if (ev.kind == zazu_proto::LineReader::Kind::TooLong)
    co_return zazu_proto::error_response(std::nullopt, zazu_proto::message_too_large_text());
  auto envelope = zazu_proto::read_agent_line(ev.line);
  if (!envelope) co_return std::move(envelope.error());
  zazu_telemetry::info(t::kLogTarget, t::kRequestReceived,
                       {{"request_id", agent::extract_request_id(envelope->request)}, {"slk", envelope->slk.has_value()}});
  co_return co_await dispatch(std::move(*envelope));
}

// The slot is held for as long as the connection is open.
asio::awaitable<void> handle_agent_connection(stream::socket socket, Dispatch dispatch,
                                              std::shared_ptr<unix_listener::Slot>) {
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
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), zazu_base::use_tuple);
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

std::shared_ptr<Listener> bind(asio::io_context& io, const std::filesystem::path& path, std::string* error) {
  const unix_listener::Texts tx{t::kLogTarget, t::kListening, t::kAcceptError, t::kRefusedOtherUser,
                                t::kTooManyConnections};
  auto l = unix_listener::bind(io, path, tx, error);
  if (l) l->max_connections = kMaxConnections;
  return l;
}

asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch) {
  // Each connection on a strand of its own.
  auto next = [ex = listener->acceptor.get_executor()]() -> asio::any_io_executor { return asio::make_strand(ex); };
  co_await run(std::move(listener), std::move(dispatch), std::move(next));
}

asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch, unix_listener::NextExecutor next) {
  auto start = [dispatch = std::move(dispatch)](stream::socket sock, std::shared_ptr<unix_listener::Slot> slot) {
    const asio::any_io_executor ex = sock.get_executor();
    asio::co_spawn(ex, handle_agent_connection(std::move(sock), dispatch, std::move(slot)),
                   zazu_telemetry::log_exception(t::kLogTarget));
  };
  co_await unix_listener::accept_loop(std::move(listener), std::move(next), std::move(start));
}

void close(Listener& listener) { unix_listener::close(listener); }

}  // namespace vevad::agent_listener
