#pragma once
// The MCP server's transports, started by run_mcp.
#include <expected>
#include <string>

#include "link/run.hpp"

namespace zazu_link {

// Serves one MCP session on the two file descriptors until the input ends.
// Fails when the first exchange is not the client's initialisation.
std::expected<void, McpError> serve_stdio(zazu_base::Runtime& rt, int in_fd, int out_fd);

// Serves MCP over streamable HTTP on `bind` until Ctrl-C.
std::expected<void, McpError> serve_http(zazu_base::Runtime& rt, const std::string& bind);

}  // namespace zazu_link
