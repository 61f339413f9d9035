/*
 * Turns responses into JSON text, debug text and names, and reads them back, by handing each job
 * to zazu_json with McpResponse as the type.
 */
#include "proto/agent_response.hpp"

#include "json/debug.hpp"


namespace zazu_proto {

std::string_view McpResponse::tag() const { return zazu_json::tag_of(v); }

std::string_view McpResponse::name() const {
  // `a` is a const reference, so `decltype(a)` is a reference type; `decay_t` strips that before
  // `::` can reach the static table.
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::json_table().name; }, v);
}

McpResponse error_response(std::optional<std::string> request_id, std::string message) {
  return McpResponse{McpResponse::Error{std::move(request_id), std::move(message)}};
}

void write_mcp_response(const McpResponse& r, std::string& out, Layout layout) {
  if (layout == Layout::Compact) {
    zazu_json::write_to(out, r);
  } else {
    // Indenting works on a finished text, so the response is built separately, then appended;
    // `out` keeps its earlier content.
    out += indent_json(zazu_json::write(r));
  }
}

std::string mcp_response_to_json(const McpResponse& r, Layout layout) {
  std::string out;
  write_mcp_response(r, out, layout);
  return out;
}

std::expected<McpResponse, zazu_json::Error> read_mcp_response(std::string_view text) {
  return zazu_json::read<McpResponse>(text);
}

std::expected<McpResponse, zazu_json::Error> read_mcp_response_value(const nlohmann::json& value) {
  return zazu_json::read_value<McpResponse>(value);
}

std::string debug_text(const McpResponse& r) { return zazu_json::debug_text(r); }

}  // namespace zazu_proto
