#pragma once
// The agent socket: the request envelope and the
// daemon side of its line framing (one request line in, one response line
// out).
#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"
#include "proto/envelope.hpp"

namespace zazu_proto {

// A request with the token of a short-lived key to run it under: `slk` first
// and only when present, then `request`.
using McpRequestEnvelope = Envelope<McpRequest>;

std::string envelope_to_json(const McpRequestEnvelope& e);
// Reads an envelope from one whole JSON text.
std::expected<McpRequestEnvelope, zazu_json::Error> read_envelope(std::string_view text);

// Longest request line, its line feed counted.
inline constexpr std::size_t kMaxAgentLine = 1'048'576;
inline constexpr std::string_view kInvalidRequestPrefix = "Invalid request: ";
// "Message too large (max 1048576 bytes)"
std::string message_too_large_text();

// Splits the byte stream of one agent connection into request lines. It never
// holds more than kMaxAgentLine bytes of one line: a longer line is dropped up
// to its line feed and reported as TooLarge.
class AgentLineReader {
 public:
  struct Event {
    enum class Kind { Line, TooLarge, InvalidUtf8 };
    Kind kind;
    std::string line;  // Line: the bytes without the line feed
  };

  // Takes the next bytes read from the connection.
  void feed(std::string_view bytes);
  // The peer closed its side: a last line without line feed becomes a line.
  void finish();
  // The next complete event, oldest first.
  std::optional<Event> next();

 private:
  void end_line();
  std::string buf_;
  bool discarding_ = false;
  std::deque<Event> events_;
};

// What one request line asks for: the envelope to carry out, or the error
// response to write back (request_id null).
std::expected<McpRequestEnvelope, McpResponse> read_agent_line(std::string_view line);

// The daemon-side handling of one reader event: the response line to write
// (with its line feed), or nothing when the connection must be closed
// (InvalidUtf8). `run` carries out a readable request and returns its answer.
template <class Run>
std::optional<std::string> handle_agent_event(const AgentLineReader::Event& ev, Run&& run) {
  McpResponse resp;
  switch (ev.kind) {
    case AgentLineReader::Event::Kind::InvalidUtf8:
      return std::nullopt;
    case AgentLineReader::Event::Kind::TooLarge:
      resp = error_response(std::nullopt, message_too_large_text());
      break;
    case AgentLineReader::Event::Kind::Line: {
      auto env = read_agent_line(ev.line);
      resp = env ? run(std::move(*env)) : std::move(env.error());
      break;
    }
  }
  std::string out = mcp_response_to_json(resp);
  out.push_back('\n');
  return out;
}

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace zazu_proto
