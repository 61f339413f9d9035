/*
 * Talks to the daemon over a Unix stream socket, with a new connection for each call. The public
 * functions connect first, then build the request line and hand both socket and line to one shared
 * exchange, which writes, half-closes, reads a single line and parses it. Failures of the system
 * calls, the stream and the parser travel back as SocketError values. A request with a key token
 * adds a check of the peer's user between connecting and writing.
 */
#include "link/socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/await.hpp"
#include "base/fd.hpp"
#include "base/secret.hpp"
#include "link/texts.hpp"
#include "proto/agent_socket.hpp"
#include "proto/line_io.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_link::socket {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;

namespace {

// Half the largest size_t: a cap that no real line reaches, so in effect there is none.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max() / 2;

// Returns the unexpected part alone, which converts to the result of connect as well as to an
// Outcome.
std::unexpected<SocketError> fail(std::string text) { return std::unexpected(SocketError{std::move(text)}); }

// "No such file or directory (os error 2)"
std::string os_error(const boost::system::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

asio::awaitable<std::expected<stream::socket, SocketError>> connect(const std::string& path) {
  stream::socket s(co_await asio::this_coro::executor);
  boost::system::error_code opened;
  s.open(stream(), opened);
  if (opened) co_return fail(os_error(opened));
  // Set before connecting, so that a program started through exec does not inherit the connection.
  // The tuple token below makes a failed connect come back as an error code instead of an
  // exception.
  zazu_base::close_on_exec(s.native_handle());
  auto [ec] = co_await s.async_connect(stream::endpoint(path), zazu_base::use_tuple);
  if (ec) co_return fail(os_error(ec));
  co_return std::move(s);
}

// A key token goes only to a process of this user.
std::optional<SocketError> check_peer_user(stream::socket& s) {
  // SO_PEERCRED asks the kernel who is at the other end, so the answer does not depend on anything
  // the peer sends. If the question itself fails, that is an error too and no token goes out. The
  // comparison uses the effective user, and root gets no exception.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(s.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return SocketError{os_error(boost::system::error_code(errno, boost::system::system_category()))};
  }
  if (cred.uid != ::geteuid()) return SocketError{std::string(texts::kPeerOtherUser)};
  return std::nullopt;
}

// Steps after the line is built: write, half-close, read the first line,
// parse it. The socket is closed when it goes out of scope.
asio::awaitable<Outcome> exchange(stream::socket s, std::string line) {
  line.push_back('\n');
  // The line may hold a key token: wiped however the exchange ends.
  struct Wipe {
    std::string& buf;
    ~Wipe() { zazu_base::secure_zero(buf.data(), buf.capacity()); }
  } wipe{line};
  std::size_t done = 0;
  // One write may take only part of the line, so the loop goes on from the bytes already sent. A
  // write of zero bytes ends it with an error, since it would otherwise never advance.
  while (done < line.size()) {
    auto [ec, n] = co_await s.async_write_some(asio::buffer(line.data() + done, line.size() - done),
                                               zazu_base::use_tuple);
    if (ec) co_return fail(os_error(ec));
    if (n == 0) co_return fail(std::string(texts::kWriteZero));
    done += n;
  }
  boost::system::error_code sec;
  // Tells the daemon that no more input follows while the reading side stays open. An error here
  // is dropped, and the read below shows what became of the connection.
  s.shutdown(stream::socket::shutdown_send, sec);

  // The first line of the answer, however long; what follows it is dropped.
  zazu_proto::LineReader reader({.max_line = kNoLimit, .overflow = zazu_proto::LineReader::Overflow::Stop});
  auto got = co_await zazu_proto::read_line(s, reader);
  if (!got) co_return fail(os_error(got.error()));
  // Only a view, so got and reader must stay alive until the answer is parsed.
  std::string_view answer;  // an empty stream reads as an empty answer
  if (*got) {
    if ((*got)->kind == zazu_proto::LineReader::Kind::InvalidUtf8) {
      co_return fail(std::string(texts::kInvalidUtf8Stream));
    }
    answer = (*got)->line;
  }
  auto r = zazu_proto::read_mcp_response(answer);
  if (!r) co_return fail(std::move(r.error().message));
  // The level is tested first to spare building the debug text when nobody would see it.
  if (zazu_telemetry::enabled(zazu_telemetry::Level::Info, texts::kSocketTarget)) {
    zazu_telemetry::info(texts::kSocketTarget, "TUI response: " + zazu_proto::debug_text(*r));
  }
  co_return std::move(*r);
}

}  // namespace

asio::awaitable<Outcome> send_request(std::string socket_path, zazu_proto::McpRequest request) {
  auto s = co_await connect(socket_path);
  if (!s) co_return std::unexpected(std::move(s.error()));
  std::string line = zazu_proto::mcp_request_to_json(request);
  co_return co_await exchange(std::move(*s), std::move(line));
}

asio::awaitable<Outcome> send_request_with_slk(std::string socket_path, zazu_proto::McpRequest request,
                                               std::optional<std::string> slk) {
  auto s = co_await connect(socket_path);
  if (!s) co_return std::unexpected(std::move(s.error()));
  std::string line;
  if (slk) {
    // Must come before the envelope is built and sent: a peer of another user ends the call with
    // nothing written.
    if (auto bad = check_peer_user(*s)) co_return std::unexpected(std::move(*bad));
    zazu_telemetry::info(texts::kSocketTarget, "Sending request with SLK token");
    line = zazu_proto::envelope_to_json(zazu_proto::McpRequestEnvelope{std::move(slk), std::move(request)});
  } else {
    zazu_telemetry::info(texts::kSocketTarget, "Sending plain request (no SLK)");
    line = zazu_proto::mcp_request_to_json(request);
  }
  co_return co_await exchange(std::move(*s), std::move(line));
}

asio::awaitable<Reach> probe(std::string socket_path) {
  auto s = co_await connect(socket_path);
  if (!s) co_return Reach::Unreachable;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(kProbeWait);
  // Races the exchange against the timer; the first to finish cancels the other. Errors come back
  // as values, so a failed exchange ends the race as well, and index 0 alone does not prove an
  // answer. The time limit covers the exchange, not the connect before it.
  auto r = co_await (exchange(std::move(*s), std::string()) || timer.async_wait(zazu_base::use_tuple));
  co_return r.index() == 0 && std::get<0>(r).has_value() ? Reach::Answers : Reach::Refuses;
}

}  // namespace zazu_link::socket
