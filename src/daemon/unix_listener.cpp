#include "daemon/unix_listener.hpp"

#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/await.hpp"
#include "base/fd.hpp"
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
  if (!ec) zazu_base::close_on_exec(l->acceptor.native_handle());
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

// A reader that lets go of at least this much marks the listener's memory
// for returning to the system.
constexpr std::size_t kBigRelease = 1024 * 1024;

void release(Listener& l, std::size_t n) {
  if (n == 0) return;
  const std::size_t left = l.buffered.fetch_sub(n) - n;
  if (n >= kBigRelease) l.trim_wanted = true;
  // The burst is over once the connections hold little again: the freed
  // memory goes back to the system (the allocator keeps it otherwise).
  if (left <= l.max_buffered / 16 && l.trim_wanted.exchange(false)) ::malloc_trim(0);
}

}  // namespace

Slot::Slot(std::shared_ptr<Listener> l, long peer_pid) : listener(std::move(l)), peer(peer_pid > 0 ? peer_pid : -1) {
  ++listener->open_connections;
  std::lock_guard lock(listener->peers_mutex);
  ++listener->per_peer[peer].connections;
}

Slot::~Slot() {
  {
    std::lock_guard lock(listener->peers_mutex);
    if (is_idle) listener->idle.erase({idle_since, this});
    if (evicted) --listener->leaving;
    auto it = listener->per_peer.find(peer);
    if (it != listener->per_peer.end()) {
      it->second.buffered -= std::min(it->second.buffered, held);
      if (evicted) --it->second.leaving;
      if (--it->second.connections == 0) listener->per_peer.erase(it);
    }
  }
  release(*listener, held);
  --listener->open_connections;
}

bool Slot::hold(std::size_t bytes) {
  const std::size_t counted = bytes > kUncountedBytes ? bytes - kUncountedBytes : 0;
  if (counted == held) return true;
  Listener& l = *listener;
  if (counted < held) {
    const std::size_t less = held - counted;
    {
      std::lock_guard lock(l.peers_mutex);
      auto& mine = l.per_peer[peer];
      mine.buffered -= std::min(mine.buffered, less);
    }
    held = counted;
    release(l, less);
    return true;
  }
  const std::size_t more = counted - held;
  std::lock_guard lock(l.peers_mutex);
  auto& mine = l.per_peer[peer];
  if (mine.buffered + more > l.max_buffered_per_peer) return false;
  if (l.buffered.fetch_add(more) + more > l.max_buffered) {
    l.buffered.fetch_sub(more);
    return false;
  }
  mine.buffered += more;
  held = counted;
  return true;
}

void Slot::waiting(int socket_fd) {
  std::lock_guard lock(listener->peers_mutex);
  if (evicted) return;
  fd = socket_fd;
  if (is_idle) listener->idle.erase({idle_since, this});
  idle_since = std::chrono::steady_clock::now();
  listener->idle.emplace(idle_since, this);
  is_idle = true;
  read_while_idle = false;
}

bool Slot::reading() {
  std::lock_guard lock(listener->peers_mutex);
  if (evicted) return false;
  if (is_idle) {
    listener->idle.erase({idle_since, this});
    is_idle = false;
    read_while_idle = true;
  }
  return true;
}

void Slot::not_yet() {
  std::lock_guard lock(listener->peers_mutex);
  if (evicted || !read_while_idle) return;
  read_while_idle = false;
  listener->idle.emplace(idle_since, this);
  is_idle = true;
}

bool Slot::request_arrived() {
  std::lock_guard lock(listener->peers_mutex);
  if (is_idle) listener->idle.erase({idle_since, this});
  is_idle = false;
  read_while_idle = false;
  return !evicted;
}

void Slot::gone() { (void)request_arrived(); }

namespace {

// Whether the socket holds bytes not read yet.
bool bytes_waiting(int fd) {
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

}  // namespace

bool Listener::close_one_idle(std::optional<long> of_peer) {
  std::lock_guard lock(peers_mutex);
  // Whoever holds it: the process a connection names may be gone (its
  // connections passed to another), or be one of many that hold one each.
  // The longest waiting first; one whose socket holds bytes has sent
  // something that is read next (a request, perhaps) and is passed over.
  Slot* victim = nullptr;
  for (const auto& [since, s] : idle) {
    if (of_peer && s->peer != *of_peer) continue;
    if (bytes_waiting(s->fd)) continue;
    victim = s;
    break;
  }
  if (!victim) return false;
  // Its socket is open while it is listed (it leaves the list before it
  // closes): it is told why, and its wait for a request ends at once, with
  // the end of stream. Nothing else writes to it while it waits (its task
  // writes only answers, and lists it again only once one is written).
  idle.erase({victim->idle_since, victim});
  victim->is_idle = false;
  victim->evicted = true;
  ++leaving;
  if (auto it = per_peer.find(victim->peer); it != per_peer.end()) ++it->second.leaving;
  if (gave_way_line) {
    const std::string why = gave_way_line(of_peer.has_value(), of_peer ? max_per_peer : max_connections);
    (void)!::send(victim->fd, why.data(), why.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ::shutdown(victim->fd, SHUT_RDWR);
  return true;
}

void Listener::answering() {
  std::lock_guard lock(answers_mutex);
  ++unanswered;
}

void Listener::answered() {
  std::lock_guard lock(answers_mutex);
  if (unanswered > 0 && --unanswered == 0) all_answered.notify_all();
}

bool Listener::wait_answered(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(answers_mutex);
  return all_answered.wait_until(lock, until, [this] { return unanswered == 0; });
}

std::size_t Listener::peer_connections(long pid) {
  std::lock_guard lock(peers_mutex);
  auto it = per_peer.find(pid);
  return it == per_peer.end() ? 0 : it->second.connections - it->second.leaving;
}

namespace {

// One kind of refusal: logged at most once a minute, with how many were
// refused since the last line.
struct RefusalLog {
  std::optional<std::chrono::steady_clock::time_point> last;
  std::int64_t since = 0;
  // The count to log when a line is due now.
  std::optional<std::int64_t> due() {
    ++since;
    const auto now = std::chrono::steady_clock::now();
    if (last && now - *last < kRefusalLogInterval) return std::nullopt;
    last = now;
    return std::exchange(since, 0);
  }
};

void close_refused(stream::socket& sock) {
  boost::system::error_code ignore;
  sock.close(ignore);
}

// Closes a connection refused at once, after telling it why when the
// listener has a line for that (given the limit reached: of all
// connections, or of one process's). The new socket's buffer is empty: the
// line goes whole, or not at all, and nothing waits for the peer.
void close_refused(const Listener& l, stream::socket& sock, bool of_peer) {
  if (l.refused_line) {
    const std::string why = l.refused_line(of_peer, of_peer ? l.max_per_peer : l.max_connections);
    (void)!::send(sock.native_handle(), why.data(), why.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  close_refused(sock);
}

// Whether one more connection fits: below the limit less the reserve, or in
// the reserve for a peer that may use it. Connections closed to make room
// and not yet gone hold no place.
bool has_room(const Listener& l, int fd) {
  const std::size_t open_now = l.open_connections.load(), leaving = l.leaving.load();
  const std::size_t open = open_now > leaving ? open_now - leaving : 0;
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
  RefusalLog other_user, too_many, too_many_from_peer, made_room;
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
    zazu_base::close_on_exec(sock.native_handle());
    const long uid = peer_uid(sock.native_handle());
    if (uid != own_uid) {
      if (auto n = other_user.due())
        zazu_telemetry::warn(tx.target, tx.refused_other_user,
                             {{"peer_uid", static_cast<std::int64_t>(uid)}, {"refused", *n}});
      close_refused(sock);
      continue;
    }
    const long pid = peer_pid(sock.native_handle());
    // A process at its share: its own connection that has waited longest
    // gives way, or, with none waiting, the new one is refused.
    if (pid > 0 && listener->peer_connections(pid) >= listener->max_per_peer &&
        !(listener->make_room_of_idle && listener->close_one_idle(pid))) {
      if (auto n = too_many_from_peer.due())
        zazu_telemetry::warn(tx.target, tx.too_many_from_peer ? tx.too_many_from_peer : tx.too_many,
                             {{"peer_pid", static_cast<std::int64_t>(pid)},
                              {"limit", static_cast<std::int64_t>(listener->max_per_peer)},
                              {"refused", *n}});
      close_refused(*listener, sock, true);
      continue;
    }
    if (!has_room(*listener, sock.native_handle())) {
      if (listener->make_room_of_idle && listener->close_one_idle(std::nullopt)) {
        if (auto n = made_room.due())
          zazu_telemetry::info(tx.target, tx.made_room ? tx.made_room : tx.too_many,
                               {{"limit", static_cast<std::int64_t>(listener->max_connections)}, {"closed", *n}});
      } else {
        if (auto n = too_many.due())
          zazu_telemetry::warn(tx.target, tx.too_many,
                               {{"limit", static_cast<std::int64_t>(listener->max_connections)}, {"refused", *n}});
        close_refused(*listener, sock, false);
        continue;
      }
    }
    auto slot = std::make_shared<Slot>(listener, pid);
    // Idle from the moment it is accepted, not only once its task has
    // started: on a busy machine a burst of new connections whose tasks
    // have not run yet would otherwise leave nothing that may make room.
    if (listener->make_room_of_idle) slot->waiting(sock.native_handle());
    serve(std::move(sock), std::move(slot));
  }
}

void close(Listener& listener) {
  asio::post(listener.acceptor.get_executor(), [&listener] {
    boost::system::error_code ignore;
    listener.acceptor.close(ignore);
  });
}

}  // namespace vevad::unix_listener
