/*
 * Turns what arrives on a line into a request, an error answer ready to send back, or nothing, and
 * writes envelopes as JSON.
 */
#include "proto/agent_socket.hpp"

namespace zazu_proto {

std::string envelope_to_json(const McpRequestEnvelope& e) { return write_envelope(e); }

std::expected<McpRequestEnvelope, zazu_json::Error> read_envelope(std::string_view text) {
  // The explicit template argument selects the template; a plain call would pick this function
  // again and recurse forever.
  return read_envelope<McpRequest>(text);
}

std::expected<McpRequestEnvelope, McpResponse> read_agent_line(std::string_view line) {
  // Read as an envelope first, else as a bare request; the failure reported
  // is the bare read's.
  auto env = read_envelope_or_bare<McpRequest>(line);
  if (env) return std::move(*env);
  return std::unexpected(error_response(std::nullopt, std::string(kInvalidRequestPrefix) + env.error().message));
}

AgentEvent read_agent_event(const LineReader::Event& ev) {
  switch (ev.kind) {
    case LineReader::Kind::InvalidUtf8:
      // Bad UTF-8 yields no event, so unlike an over-long line it gets no error answer.
      return std::nullopt;
    case LineReader::Kind::TooLong:
      return std::unexpected(error_response(std::nullopt, message_too_large_text()));
    case LineReader::Kind::Line:
      return read_agent_line(ev.line);
  }
  return std::nullopt;
}

std::string message_too_large_text(std::size_t max) {
  return "Message too large (max " + std::to_string(max) + " bytes)";
}

}  // namespace zazu_proto
