#pragma once
// The one way the daemon listens on a Unix socket, used by the client and the
// agent socket alike: the socket file bound with mode 0600 (an earlier file at
// the path replaced, a path too long for a socket address refused), and an
// accept loop that lets in only the daemon's own user, holds open connections
// to a limit and pauses after failed accepts (out of file descriptors, for
// instance) instead of spinning.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace vevad::unix_listener {

using stream = boost::asio::local::stream_protocol;

// What a listener writes to the log, under its own target. Each kind of
// refusal is logged at most once a minute (with the count refused since).
struct Texts {
  const char* target;
  const char* listening;           // once accepting, with the path
  const char* accept_error;        // prefix of the reason; once per burst of failures
  const char* refused_other_user;  // with the peer's user id
  const char* too_many;            // with the limit
  const char* too_many_from_peer = nullptr;  // with the peer's process id and the limit
  const char* made_room = nullptr;           // an idle connection closed for a new one
};

// How often one kind of refused connection is logged at most.
inline constexpr std::chrono::seconds kRefusalLogInterval{60};
// Bytes held for unfinished lines by the connections of one listener
// together, unless the listener says otherwise.
inline constexpr std::size_t kDefaultMaxBuffered = 64 * 1024 * 1024;
// Of those, what the connections of one peer process may hold together: a
// quarter, so that no process alone takes them all.
inline constexpr std::size_t kDefaultMaxBufferedPerPeer = kDefaultMaxBuffered / 4;
// What each connection holds without drawing on either budget: room for a
// command of ordinary size, so that a small command is always read, however
// much others hold.
inline constexpr std::size_t kUncountedBytes = 64 * 1024;

struct Slot;

struct Listener {
  Listener(boost::asio::io_context& io, Texts t) : acceptor(io), texts(t) {}
  stream::acceptor acceptor;
  std::filesystem::path path;
  Texts texts;
  // Open connections at most; one more is closed at once (with a log line
  // for the first of a burst of refusals, and told why: refused_line).
  std::size_t max_connections = std::numeric_limits<std::size_t>::max();
  // Of those, the last `reserved` are kept for peers `may_use_reserve` admits
  // (given the connection's descriptor); others are refused once only the
  // reserve is left.
  std::size_t reserved = 0;
  std::function<bool(int fd)> may_use_reserve;
  // Open connections of one peer process at most (by the process that
  // connected, as the socket says).
  std::size_t max_per_peer = std::numeric_limits<std::size_t>::max();
  // Room is made for a new connection by closing an idle one (one that waits
  // for a request: its connection marks it, Slot::waiting), the one that has
  // waited longest: when every place is taken, whichever connection that is
  // (the process a connection names may be gone, its connection passed to
  // another, or be one of many holding one each: no count of places per
  // process is to be trusted); when the new connection's process holds its
  // share already, of that process. A connection whose request is in flight
  // (waiting for the human, running) is never closed; when none can be, the
  // new one is refused. So however the places are held, a process that
  // connects and sends a request is served (a new connection is the newest
  // idle one: every other idle place goes before it). A connection with
  // bytes waiting to be read is not idle: a request sent on a connection
  // before it is read never loses its place.
  bool make_room_of_idle = false;
  // The line a connection closed to make room is told before it closes
  // (with its line feed), given the limit reached: of all connections
  // (`of_peer` false) or of one process's. None: closed without a word.
  std::function<std::string(bool of_peer, std::size_t limit)> gave_way_line;
  // The same for a connection refused at once (no idle one could make room
  // for it). None: closed without a word.
  std::function<std::string(bool of_peer, std::size_t limit)> refused_line;
  // A connection with no request in flight is closed after this long
  // without one (zero: never).
  std::chrono::milliseconds idle_timeout{0};
  // Bytes the connections' line readers hold at most beyond kUncountedBytes
  // each: all together, and those of one peer process (its share).
  std::size_t max_buffered = kDefaultMaxBuffered;
  std::size_t max_buffered_per_peer = kDefaultMaxBufferedPerPeer;
  std::atomic<std::size_t> open_connections{0};
  // Of those, closed to make room and not yet gone.
  std::atomic<std::size_t> leaving{0};
  std::atomic<std::size_t> buffered{0};
  std::atomic<bool> trim_wanted{false};  // big buffers were let go since the last trim
  // What each peer process (by id; -1 when not known) holds: its open
  // connections and the counted bytes of their readers.
  struct PeerUse {
    std::size_t connections = 0;
    std::size_t leaving = 0;  // of those, closed to make room and not yet gone
    std::size_t buffered = 0;
  };
  std::mutex peers_mutex;
  std::unordered_map<long, PeerUse> per_peer;
  // The connections waiting for a request, the longest waiting first
  // (under peers_mutex).
  std::set<std::pair<std::chrono::steady_clock::time_point, Slot*>> idle;
  // Open connections of process `pid`, those closed to make room aside.
  std::size_t peer_connections(long pid);
  // Closes the idle connection that has waited longest (of process
  // `of_peer` only, when given) to make room (see make_room_of_idle), after
  // telling it why; false when none waits.
  bool close_one_idle(std::optional<long> of_peer);

  // Requests read whose answers are not written yet (under answers_mutex).
  // The daemon waits for them before it stops, so that a request it answers
  // at shutdown (denied, say) is answered before the process ends.
  std::mutex answers_mutex;
  std::condition_variable all_answered;
  std::size_t unanswered = 0;
  void answering();
  void answered();
  // Whether every request read was answered by `until`.
  bool wait_answered(std::chrono::steady_clock::time_point until);
};

// A bound, listening socket, or null with the reason in `error`.
std::shared_ptr<Listener> bind(boost::asio::io_context& io, const std::filesystem::path& path, Texts texts,
                               std::string* error);

// A connection's place among the listener's open connections and its share
// of the bytes they may hold, given back when the last copy goes.
struct Slot {
  Slot(std::shared_ptr<Listener> l, long peer_pid);
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();
  // The connection's line reader now holds `bytes`: false when what it holds
  // beyond kUncountedBytes fits neither in its process's share nor in the
  // listener's budget (the connection is answered with the size error and
  // closed). Memory given back after a burst is returned to the system once
  // the listener's connections hold little again.
  bool hold(std::size_t bytes);
  // The connection (its socket `fd`) waits for a request from now on: it may
  // be closed to make room (Listener::make_room_of_idle). Its socket stays
  // open at least until `request_arrived` or `gone`.
  void waiting(int fd);
  // The connection's socket turned readable and is read now: the connection
  // leaves the idle list while its bytes are taken (what the socket holds
  // keeps it off that list until then). False when it was closed to make
  // room (it was told why).
  bool reading();
  // What was read made no whole request: the connection waits again, as
  // long as it had waited before (bytes do not keep a place).
  void not_yet();
  // A whole request has been read: the connection is no longer idle. False
  // when it was closed to make room meanwhile (the request is not served).
  bool request_arrived();
  // The connection ends: it is no longer idle. Called before its socket closes.
  void gone();
  std::shared_ptr<Listener> listener;
  long peer = -1;
  std::size_t held = 0;  // counted bytes
  // Under the listener's peers_mutex: listed among the idle, since when, on
  // which socket; off the list while its bytes are read (`reading`); closed
  // to make room.
  bool is_idle = false;
  bool read_while_idle = false;
  std::chrono::steady_clock::time_point idle_since{};
  int fd = -1;
  bool evicted = false;
};

// Where the next connection lives (it is accepted onto that executor).
using NextExecutor = std::function<boost::asio::any_io_executor()>;
// Starts serving an accepted connection of the daemon's own user; the
// connection keeps its slot for as long as it is open.
using Serve = std::function<void(stream::socket, std::shared_ptr<Slot>)>;

// Accepts until the listener is closed.
boost::asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener, NextExecutor next, Serve serve);

// Stops accepting; open connections go on.
void close(Listener& listener);

// The user id of the process at the other end of a Unix socket, or -1.
long peer_uid(int fd);
// The process id at the other end of a Unix socket, or -1.
long peer_pid(int fd);

}  // namespace vevad::unix_listener
