#pragma once
// The MCP server's transports, started by run_mcp.
#include <expected>
#include <string>

namespace boost::asio {
class io_context;
}

#include "link/run.hpp"

namespace zazu_link {

// Serves one MCP session on the two file descriptors until the input ends.
// Fails when the first exchange is not the client's initialisation. The
// session's work runs on `io`, which another thread runs meanwhile.
std::expected<void, McpError> serve_stdio(boost::asio::io_context& io, int in_fd, int out_fd);

// Serves MCP over streamable HTTP on `bind` until Ctrl-C, running `io` on
// the calling thread.
std::expected<void, McpError> serve_http(boost::asio::io_context& io, const std::string& bind);

}  // namespace zazu_link
