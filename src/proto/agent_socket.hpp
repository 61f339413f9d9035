#pragma once
// The agent socket: the request envelope and the
// daemon side of its line framing (one request line in, one response line
// out).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"
#include "proto/envelope.hpp"
#include "proto/line_reader.hpp"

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
// "Message too large (max 1048576 bytes)"; the client socket gives its own
// limit.
std::string message_too_large_text(std::size_t max = kMaxAgentLine);

// How the agent socket splits its byte stream: a line of at most
// kMaxAgentLine bytes with its line feed; a longer one is dropped up to its
// line feed and answered with message_too_large_text(), and the connection
// goes on. Carriage returns stay (JSON reads them as white space).
inline constexpr LineReader::Options kAgentLineOptions{kMaxAgentLine, LineReader::Overflow::Discard, false};

// The agent socket's line reader.
struct AgentLineReader : LineReader {
  AgentLineReader() : LineReader(kAgentLineOptions) {}
};

// What one request line asks for: the envelope to carry out, or the error
// response to write back (request_id null).
std::expected<McpRequestEnvelope, McpResponse> read_agent_line(std::string_view line);

// What the daemon does with one reader event of the agent socket: carry out
// the request read from its line, write the answer given at once (the line
// was too long, or held no request; request_id null), or, given nothing,
// end the connection (the line is not UTF-8). The daemon's one reading of
// an agent's lines, whatever answers them.
using AgentEvent = std::optional<std::expected<McpRequestEnvelope, McpResponse>>;
AgentEvent read_agent_event(const LineReader::Event& ev);

// The same with a request carried out at once by `run`: the response line to
// write (with its line feed), or nothing when the connection must be closed.
template <class Run>
std::optional<std::string> handle_agent_event(const LineReader::Event& ev, Run&& run) {
  AgentEvent what = read_agent_event(ev);
  if (!what) return std::nullopt;
  const McpResponse resp = *what ? run(std::move(**what)) : std::move(what->error());
  std::string out = mcp_response_to_json(resp);
  out.push_back('\n');
  return out;
}

}  // namespace zazu_proto
