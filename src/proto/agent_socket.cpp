#include "proto/agent_socket.hpp"

#include "base/utf8.hpp"

namespace zazu_proto {

std::string envelope_to_json(const McpRequestEnvelope& e) { return write_envelope(e); }

std::expected<McpRequestEnvelope, zazu_json::Error> read_envelope(std::string_view text) {
  return read_envelope<McpRequest>(text);
}

std::expected<McpRequestEnvelope, McpResponse> read_agent_line(std::string_view line) {
  // Read as an envelope first, else as a bare request; the failure reported
  // is the bare read's.
  auto env = read_envelope_or_bare<McpRequest>(line);
  if (env) return std::move(*env);
  return std::unexpected(error_response(std::nullopt, std::string(kInvalidRequestPrefix) + env.error().message));
}

bool is_valid_utf8(std::string_view s) {
  return zazu_base::is_valid_utf8(s);
}

std::string message_too_large_text() {
  return "Message too large (max " + std::to_string(kMaxAgentLine) + " bytes)";
}

void AgentLineReader::end_line() {
  if (discarding_) {
    events_.push_back({Event::Kind::TooLarge, {}});
  } else if (!is_valid_utf8(buf_)) {
    events_.push_back({Event::Kind::InvalidUtf8, {}});
  } else {
    events_.push_back({Event::Kind::Line, std::move(buf_)});
  }
  buf_.clear();
  discarding_ = false;
}

void AgentLineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    const std::string_view part = bytes.substr(0, lf);
    if (!discarding_) {
      // A line may hold kMaxAgentLine bytes with its line feed; without one
      // (the last line of the stream) it may hold kMaxAgentLine bytes too, so
      // the buffer keeps at most kMaxAgentLine bytes and decides on the next.
      const std::size_t room = kMaxAgentLine - buf_.size();
      const bool fits = lf == std::string_view::npos ? part.size() <= room : part.size() + 1 <= room;
      if (fits) {
        buf_.append(part);
      } else {
        discarding_ = true;
        buf_.clear();
        buf_.shrink_to_fit();
      }
    }
    if (lf == std::string_view::npos) return;
    end_line();
    bytes.remove_prefix(lf + 1);
  }
}

void AgentLineReader::finish() {
  if (discarding_ || !buf_.empty()) end_line();
}

std::optional<AgentLineReader::Event> AgentLineReader::next() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

}  // namespace zazu_proto
