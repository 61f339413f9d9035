#pragma once
// The agent link's two ways to run: the MCP server until it ends, or one
// agent operation from the command line.
#include <expected>
#include <string>

#include "link/cli.hpp"

namespace zazu_base {
struct Runtime;
}

namespace zazu_link {

// A failure of the MCP server; `debug` is the form written after "Error: ".
struct McpError {
  std::string debug;
};

// Serves the tools over standard input/output or streamable HTTP on `bind`
// until the client goes (stdio) or Ctrl-C (HTTP).
std::expected<void, McpError> run_mcp(zazu_base::Runtime& rt, cli::TransportMode mode, const std::string& bind);

namespace cli {

// Runs one `link` operation (not `serve`) against the agent socket at
// `socket_path`, prints its outcome and returns the exit code (0 or 1).
int execute(zazu_base::Runtime& rt, const Command& command, const std::string& socket_path, bool json);

}  // namespace cli

}  // namespace zazu_link
