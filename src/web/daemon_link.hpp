#pragma once
// The web UI's use of the daemon client library: API calls share a small
// pool of daemon connections, and one daemon connection carries the pushed
// events for every open event stream.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "client/failure.hpp"
#include "http/server.hpp"
#include "proto/action.hpp"
#include "web/web.hpp"

namespace zazu_web::api {

// Daemon connections kept open for the next API calls.
inline constexpr std::size_t kPoolSize = 8;
// At most this many API calls talk to the daemon at once, each on a
// connection of its own: a kept one, else one opened for it (kept after
// while fewer than kPoolSize are). A call may wait long on the chain (a send,
// a balance from an endpoint that does not answer): the others never wait
// behind it, only behind this many at once (well below the daemon's own cap
// of client connections).
inline constexpr std::size_t kMostCalls = 64;
// Open event streams at most, well below the daemon's own connection cap
// (they share one daemon connection, but each holds a socket here).
inline constexpr std::size_t kMaxStreams = 128;
// Events one stream may fall behind before it is ended (the browser then
// opens it again).
inline constexpr std::size_t kStreamQueue = 256;

// The daemon connections of one web server: the pool and the event hub.
struct DaemonLinks;
std::shared_ptr<DaemonLinks> make_links(std::filesystem::path client_socket, std::size_t max_streams = kMaxStreams);

// Sends `action` on a pooled connection and waits for its answer: the
// answer's data as compact JSON with every object's members in ascending
// order ("null" when there is none), or the failure.
boost::asio::awaitable<std::expected<std::string, zazu_client::connection::CommandFailure>> exchange(
    const WebState& state, zazu_proto::DaemonAction action);

// True when `json` is compact (no white space outside strings) and every
// object in it has its members in strictly ascending byte order: such text
// goes into an answer unchanged.
bool compact_and_sorted(std::string_view json);

// The event stream in two steps, so that the browser's stream opens only
// once nothing the daemon broadcasts can be missed. `subscribe_events`
// joins the shared event connection (opening it, and waiting for the
// daemon's answer to `DaemonStatus`, when no stream holds it yet);
// `relay_events` then writes one server-sent event per daemon event until
// the daemon closes the connection or the browser goes away. A daemon that
// could not be reached is one "error" event. With `max_streams` streams
// open, `refused` is set and nothing is joined.
struct EventSubscription;
boost::asio::awaitable<std::shared_ptr<EventSubscription>> subscribe_events(const WebState& state);
bool refused(const EventSubscription& subscription);
boost::asio::awaitable<void> relay_events(std::shared_ptr<EventSubscription> subscription,
                                          zazu_http::server::StreamWriter& writer);

// Streams joined to the event connection now.
std::size_t open_streams(const WebState& state);

}  // namespace zazu_web::api
