#include "daemon/unix_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

#include "base/await.hpp"
#include "daemon/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::unix_listener {

namespace asio = boost::asio;

long peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.pid);
}

long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

std::shared_ptr<Listener> bind(asio::io_context& io, const std::filesystem::path& path, Texts texts,
                               std::string* error) {
  auto l = std::make_shared<Listener>(io, texts);
  l->path = path;
  std::error_code fec;
  std::filesystem::remove(path, fec);
  // The endpoint refuses (throws on) a path longer than a Unix socket
  // address holds.
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    if (error) *error = std::string(texts::kSocketPathTooLong) + path.string();
    return nullptr;
  }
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

namespace {

void close_refused(stream::socket& sock) {
  boost::system::error_code ignore;
  sock.close(ignore);
}

// Whether one more connection fits: below the limit less the reserve, or in
// the reserve for a peer that may use it.
bool has_room(const Listener& l, int fd) {
  const std::size_t open = l.open_connections.load();
  if (open >= l.max_connections) return false;
  if (l.max_connections - open > l.reserved) return true;
  return l.may_use_reserve && l.may_use_reserve(fd);
}

}  // namespace

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener, NextExecutor next, Serve serve) {
  const Texts& tx = listener->texts;
  zazu_telemetry::info(tx.target, tx.listening, {{"path", listener->path.string()}});
  const long own_uid = static_cast<long>(::geteuid());
  // After a failed accept: a pause from 10 ms doubling to 1 s, one log line
  // per burst of failures.
  std::chrono::milliseconds backoff{0};
  bool refusing = false;  // the last connection was refused for want of room
  asio::steady_timer pause(listener->acceptor.get_executor());
  for (;;) {
    auto [ec, sock] = co_await listener->acceptor.async_accept(next(), zazu_base::use_tuple);
    if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
    if (ec) {
      if (backoff.count() == 0) zazu_telemetry::warn(tx.target, std::string(tx.accept_error) + ec.message());
      backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
      pause.expires_after(backoff);
      co_await pause.async_wait(zazu_base::use_tuple);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    const long uid = peer_uid(sock.native_handle());
    if (uid != own_uid) {
      zazu_telemetry::warn(tx.target, tx.refused_other_user, {{"peer_uid", static_cast<std::int64_t>(uid)}});
      close_refused(sock);
      continue;
    }
    if (!has_room(*listener, sock.native_handle())) {
      // A flood of refused connections logs one line until one is let in.
      if (!refusing)
        zazu_telemetry::warn(tx.target, tx.too_many, {{"limit", static_cast<std::int64_t>(listener->max_connections)}});
      refusing = true;
      close_refused(sock);
      continue;
    }
    refusing = false;
    serve(std::move(sock), std::make_shared<Slot>(listener));
  }
}

void close(Listener& listener) {
  asio::post(listener.acceptor.get_executor(), [&listener] {
    boost::system::error_code ignore;
    listener.acceptor.close(ignore);
  });
}

}  // namespace vevad::unix_listener
