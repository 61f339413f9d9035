#pragma once
// The agent socket: the agent link's way into the daemon. One task per
// connection reads request lines (at most 1,048,576 bytes each) and answers
// each with one response line, in order; connections never wait for each
// other.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "daemon/unix_listener.hpp"
#include "proto/agent_socket.hpp"

namespace vevad::agent_listener {

// Carries out one request read from a line and gives its one answer.
using Dispatch = std::function<boost::asio::awaitable<zazu_proto::McpResponse>(zazu_proto::McpRequestEnvelope)>;

// A bound, listening agent socket (mode 0600, any earlier file at the path
// replaced; a path too long for a socket address refused).
using Listener = unix_listener::Listener;
std::shared_ptr<Listener> bind(boost::asio::io_context& io, const std::filesystem::path& path, std::string* error);
// Open connections at most, apart from the client socket's.
inline constexpr std::size_t kMaxConnections = 256;

// Accepts until the listener is closed; one task per connection, from the
// daemon's own user only, each on a strand of the listener's executor or on
// the executor `next` gives.
boost::asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch);
boost::asio::awaitable<void> run(std::shared_ptr<Listener> listener, Dispatch dispatch,
                                 unix_listener::NextExecutor next);
// Stops accepting; open connections go on.
void close(Listener& listener);

}  // namespace vevad::agent_listener
