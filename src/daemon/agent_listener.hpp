#pragma once
// The agent socket: the agent link's way into the daemon. One task per
// connection reads request lines (at most 1,048,576 bytes each) and answers
// each with one response line, in order; connections never wait for each
// other.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "daemon/unix_listener.hpp"
#include "proto/agent_socket.hpp"

namespace vevad::agent_listener {

// Called by a request, on its connection's executor, when it starts to wait
// for the human: from then on its agent's hang-up is watched (a request
// answered at once costs no watch).
using Waiting = std::function<void()>;
// Carries out one request read from a line and gives its one answer.
using Dispatch =
    std::function<boost::asio::awaitable<zazu_proto::McpResponse>(zazu_proto::McpRequestEnvelope, Waiting)>;
// Told the id of a request still in flight whose agent has hung up (its
// connection ended while the answer was awaited). Called on the
// connection's executor; it must not block.
using HangUp = std::function<void(const std::string& request_id)>;

// A bound, listening agent socket (mode 0600, any earlier file at the path
// replaced; a path too long for a socket address refused).
using Listener = unix_listener::Listener;
std::shared_ptr<Listener> bind(boost::asio::io_context& io, const std::filesystem::path& path, std::string* error);
// Open connections at most, apart from the client socket's. With all taken,
// a new one takes the place of the one that has waited longest for a
// request, whoever holds it (Listener::make_room_of_idle).
inline constexpr std::size_t kMaxConnections = 256;
// Open connections of one process at most: one agent alone does not push
// every other out (the MCP server answers at most 32 requests with bodies
// at once, each on a connection of its own). Beyond it, its own connection
// that has waited longest gives way.
inline constexpr std::size_t kMaxConnectionsPerPeer = 64;
// A connection with no request in flight is closed after this long without
// one.
inline constexpr std::chrono::minutes kIdleTimeout{5};

// Accepts until the listener is closed; one task per connection, from the
// daemon's own user only, each on a strand of the listener's executor or on
// the executor `next` gives.
boost::asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch);
boost::asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch,
                                 unix_listener::NextExecutor next, HangUp hangup = {});
// What `run` does with each accepted connection: its task.
unix_listener::Serve serve(Dispatch dispatch, HangUp hangup = {});
// Stops accepting; open connections go on.
void close(Listener& listener);

}  // namespace vevad::agent_listener
