/*
 * Thin wrappers that hand requests to the JSON codec, and lookups on whichever record the variant
 * holds.
 */
#include "proto/agent_request.hpp"

namespace zazu_proto {

std::optional<std::string> McpRequest::request_id() const {
  // The explicit return type gives std::visit one result type for all alternatives; a record
  // without a request_id member would not compile here.
  return std::visit([](const auto& r) -> std::optional<std::string> { return r.request_id; }, v);
}

std::string_view McpRequest::tag() const { return zazu_json::tag_of(v); }

std::string default_network() { return "solana"; }

std::string mcp_request_to_json(const McpRequest& r) { return zazu_json::write(r); }

std::expected<McpRequest, zazu_json::Error> read_mcp_request(std::string_view text) {
  return zazu_json::read<McpRequest>(text);
}

std::expected<McpRequest, zazu_json::Error> read_mcp_request_value(const nlohmann::json& value) {
  return zazu_json::read_value<McpRequest>(value);
}

}  // namespace zazu_proto
