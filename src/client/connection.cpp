/*
 * Carries commands to the daemon over a local stream socket, one JSON line each, and matches the
 * answers by id. connect opens and checks the socket; request and request_raw wrap an action in a
 * command with a fresh id and pass it to send, which reads lines until the matching response
 * arrives. raw_outcome_of then sorts that response into data or a typed failure. The socket and
 * line reader are shared by all exchanges of a client, so only one operation may read at a time.
 */
#include "client/connection.hpp"

#include <poll.h>

#include "base/await.hpp"
#include "base/fd.hpp"
#include "base/utf8.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/random.hpp"
#include "json/json.hpp"
#include "proto/line_io.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_client::connection {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

namespace {
constexpr const char* kTarget = "zazu_client::connection";

std::unexpected<DaemonClientError> fail(DaemonClientError::Kind k, std::string detail = {}) {
  return std::unexpected(DaemonClientError{k, std::move(detail)});
}

// Opens the socket and checks that the daemon at the other end runs as
// this user, before anything (passwords, seed phrases) is sent to it.
asio::awaitable<std::expected<stream::socket, DaemonClientError>> open(const std::filesystem::path& path) {
  stream::socket s(co_await asio::this_coro::executor);
  boost::system::error_code opened;
  s.open(stream(), opened);
  if (opened) co_return fail(DaemonClientError::Kind::Connect, opened.message());
  zazu_base::close_on_exec(s.native_handle());
  auto [ec] = co_await s.async_connect(stream::endpoint(path.string()), zazu_base::use_tuple);
  if (ec) co_return fail(DaemonClientError::Kind::Connect, ec.message());
  // SO_PEERCRED is answered by the kernel, not by the peer itself. A failed lookup is treated like
  // a different user, so the connection is refused in both cases.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(s.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
    co_return fail(DaemonClientError::Kind::Connect, "the socket's daemon runs as another user");
  co_return std::move(s);
}

}  // namespace

// Takes the response by value so that its data or error text can be moved out. A failure keeps its
// outcome_unknown flag as may_still_land, which tells callers that the command may take effect
// despite the error.
std::expected<zazu_json::RawJson, DaemonClientError> raw_outcome_of(zazu_proto::DaemonResponse r) {
  auto o = zazu_proto::outcome(r);
  if (auto* ok = std::get_if<zazu_proto::ResponseOk>(&o)) return std::move(ok->data);
  if (auto* f = std::get_if<zazu_proto::ResponseFailed>(&o)) {
    DaemonClientError e{DaemonClientError::Kind::DaemonError, std::move(f->error)};
    e.may_still_land = f->outcome_unknown;
    e.upgrading = f->upgrading;
    return std::unexpected(std::move(e));
  }
  return fail(DaemonClientError::Kind::PasswordRequired, std::get<zazu_proto::ResponsePasswordRequired>(o).wallet_id);
}

// Here the data text is also parsed, so an "ok" response can still become a Serialization failure.
DaemonClient::Result outcome_of(const zazu_proto::DaemonResponse& r) {
  auto raw = raw_outcome_of(r);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto v = zazu_json::parse_value(raw->text);
  if (!v) return fail(DaemonClientError::Kind::Serialization, v.error().message);
  return std::move(*v);
}

DaemonClient::DaemonClient(stream::socket s)
    : socket_(std::move(s)),
      reader_(zazu_proto::LineReader::Options{kMaxDaemonLine + 1, zazu_proto::LineReader::Overflow::Stop, true}) {}

asio::awaitable<std::expected<DaemonClient, DaemonClientError>> DaemonClient::connect(std::filesystem::path path) {
  auto s = co_await open(path);
  if (!s) co_return std::unexpected(s.error());
  co_return DaemonClient(std::move(*s));
}

bool DaemonClient::peer_closed() const {
  if (!socket_.is_open()) return true;
  // A timeout of 0 makes poll return at once. Only the hang-up and error bits are tested, so
  // unread data does not count as closed, while a failing poll does.
  pollfd p{const_cast<stream::socket&>(socket_).native_handle(), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

asio::awaitable<std::expected<std::string_view, DaemonClientError>> DaemonClient::read_line() {
  auto ev = co_await zazu_proto::read_line(socket_, reader_);
  if (!ev) co_return fail(DaemonClientError::Kind::Receive, ev.error().message());
  // An empty result without an error is the end of the input, reported as Closed and not as
  // Receive.
  if (!*ev) co_return fail(DaemonClientError::Kind::Closed);
  switch ((*ev)->kind) {
    case zazu_proto::LineReader::Kind::Line: co_return (*ev)->line;
    case zazu_proto::LineReader::Kind::InvalidUtf8:
      co_return fail(DaemonClientError::Kind::Receive, "stream did not contain valid UTF-8");
    case zazu_proto::LineReader::Kind::TooLong: break;
  }
  co_return fail(DaemonClientError::Kind::Receive, "line longer than " + std::to_string(kMaxDaemonLine) + " bytes");
}

// Lines are taken in whatever order they come until the id matches. A response with another id is
// logged and dropped, so two overlapping sends on one client would lose each other's answers.
asio::awaitable<std::expected<zazu_proto::DaemonResponse, DaemonClientError>> DaemonClient::send(
    zazu_proto::DaemonCommand command) {
  std::string line;
  try {
    line = zazu_proto::command_line(command);
  } catch (const std::exception& e) {
    co_return fail(DaemonClientError::Kind::Serialization, e.what());
  }
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(line), zazu_base::use_tuple);
  if (ec) co_return fail(DaemonClientError::Kind::Send, ec.message());
  if (n == 0) co_return fail(DaemonClientError::Kind::Send, "failed to write whole buffer");
  for (;;) {
    auto l = co_await read_line();
    if (!l) {
      DaemonClientError lost = l.error();
      // The command has already been written, so the daemon may have acted on it; the flag
      // separates this from failures before or during the write.
      lost.after_send = true;
      co_return std::unexpected(std::move(lost));
    }
    auto m = zazu_proto::read_daemon_line(*l);
    if (!m) {
      zazu_telemetry::warn(kTarget, "Unrecognized message from daemon: " + std::string(*l));
      continue;
    }
    if (auto* r = std::get_if<zazu_proto::DaemonResponse>(&*m)) {
      if (r->id == command.id) co_return std::move(*r);
      zazu_telemetry::warn(kTarget, "Received response for unknown command: " + r->id);
      continue;
    }
    // try_send does not wait, so a slow event consumer cannot hold up the answer. Without a
    // channel the event is dropped.
    if (events_) events_->try_send(boost::system::error_code{}, std::get<zazu_proto::DaemonEvent>(std::move(*m)));
  }
}

asio::awaitable<DaemonClient::Result> DaemonClient::request(zazu_proto::DaemonAction action) {
  zazu_proto::DaemonCommand c{zazu_base::uuid_v4(), std::move(action)};
  auto r = co_await send(std::move(c));
  if (!r) co_return std::unexpected(r.error());
  co_return outcome_of(*r);
}

// g++ 12 reports the coroutine frame's own sized delete as mismatched here
// (a false positive of its inliner); the frame comes from Asio's allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<zazu_json::RawJson, DaemonClientError>> DaemonClient::request_raw_within(
    zazu_proto::DaemonAction action, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The first side to finish cancels the other. A request that ends with an error value also
  // counts as finished, so index 0 covers failures as well as answers.
  auto race = (request_raw(std::move(action)) || timer.async_wait(asio::use_awaitable));
  auto r = co_await zazu_base::on_strand(std::move(race));
  if (r.index() == 0) co_return std::get<0>(std::move(r));
  boost::system::error_code ignore;
  // Closing makes is_open false and peer_closed true, so a holder of the client can see that it is
  // spent.
  socket_.close(ignore);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  DaemonClientError late{DaemonClientError::Kind::Timeout,
                         ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"};
  late.after_send = true;  // written at once on the local socket; unanswered
  co_return std::unexpected(std::move(late));
}
#pragma GCC diagnostic pop

asio::awaitable<std::expected<zazu_json::RawJson, DaemonClientError>> DaemonClient::request_raw(
    zazu_proto::DaemonAction action) {
  zazu_proto::DaemonCommand c{zazu_base::uuid_v4(), std::move(action)};
  auto r = co_await send(std::move(c));
  if (!r) co_return std::unexpected(r.error());
  co_return raw_outcome_of(std::move(*r));
}

// Responses read here are discarded, so calling this while a send is waiting could swallow its
// answer.
asio::awaitable<std::expected<zazu_proto::DaemonEvent, DaemonClientError>> DaemonClient::next_event() {
  for (;;) {
    auto l = co_await read_line();
    if (!l) co_return std::unexpected(l.error());
    if (auto e = zazu_proto::read_event(*l)) co_return std::move(*e);
  }
}

}  // namespace zazu_client::connection
