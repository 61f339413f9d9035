#pragma once
// The agent link's client of the daemon's agent socket: one exchange per
// operation (connect, write one request line, half-close, read one answer
// line, close). Include only where Asio is wanted.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"

namespace zazu_link::socket {

// A failed exchange. Its text is the cause alone (an operating system
// description with its number, "write zero", "stream did not contain valid
// UTF-8", or the JSON reader's message with its position); callers put
// their own prefix before it.
struct SocketError {
  std::string message;
  const std::string& text() const { return message; }
  friend bool operator==(const SocketError&, const SocketError&) = default;
};

using Outcome = std::expected<zazu_proto::McpResponse, SocketError>;

// Sends the bare request and reads the one answer.
boost::asio::awaitable<Outcome> send_request(std::string socket_path, zazu_proto::McpRequest request);

// With a token, sends the request in an envelope carrying it (an empty token
// is a token); without, exactly what send_request sends. Before a token is
// written, the process at the other end must run as this user.
boost::asio::awaitable<Outcome> send_request_with_slk(std::string socket_path, zazu_proto::McpRequest request,
                                                      std::optional<std::string> slk);

// Whether the agent socket serves: it answers an empty line (with an error
// line) within kProbeWait, it accepts but closes without an answer (full,
// say) or does not answer in time, or no connection can be made.
enum class Reach { Answers, Refuses, Unreachable };
inline constexpr std::chrono::seconds kProbeWait{3};
boost::asio::awaitable<Reach> probe(std::string socket_path);

}  // namespace zazu_link::socket
