#pragma once
// The client socket: the front ends' way into the daemon. One task per
// connection reads DaemonCommand lines, answers each with one
// DaemonResponse line and writes every broadcast DaemonEvent between
// answers.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>

#include "daemon/context.hpp"
#include "daemon/unix_listener.hpp"
#include "proto/messages.hpp"

namespace vevad::client_listener {

// Longest command line accepted; a longer one ends the connection.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
// Open connections at most; one more is closed at once (with a log line).
inline constexpr std::size_t kMaxConnections = 256;
// Of those, the last ones are kept for the human's front ends: processes
// running this program's own executable (the terminal UI, the web UI). Other
// processes of the user (agents among them) cannot take them.
inline constexpr std::size_t kReservedForFrontEnds = 16;

// A bound, listening client socket (mode 0600, any earlier file at the path
// replaced).
using Listener = unix_listener::Listener;
std::shared_ptr<Listener> bind(boost::asio::io_context& io, const std::filesystem::path& path, std::string* error);
// Accepts until the listener is closed; one task per connection, from the
// same user only.
boost::asio::awaitable<void> run(std::shared_ptr<Listener> listener, std::shared_ptr<DaemonContext> ctx);
// What `run` does with each accepted connection (its tasks), and where it
// accepts the next (a thread of `ctx->client_io`, or a strand).
unix_listener::Serve serve(std::shared_ptr<DaemonContext> ctx);
unix_listener::NextExecutor next_executor(std::shared_ptr<DaemonContext> ctx);
// Stops accepting; open connections go on.
void close(Listener& listener);

// Executes one command and builds its one answer.
boost::asio::awaitable<zazu_proto::DaemonResponse> dispatch(zazu_proto::DaemonCommand command,
                                                            std::shared_ptr<DaemonContext> ctx);

zazu_proto::DaemonResponse err_response(std::string id, std::string message);

}  // namespace vevad::client_listener
