#include <cstdio>

#include "main/mode_entries.hpp"

namespace zazu_main {

ModeResult run_mcp_server(zazu_base::Runtime&, TransportMode, const std::string&) {
  return std::unexpected(text_error("the MCP server of the agent link is not built yet"));
}

int run_agent_command(zazu_base::Runtime&, const zazu_link::cli::Command&, const std::string&, bool) {
  std::fputs("ERROR: one-shot agent commands are not built yet\n", stderr);
  return 1;
}

}  // namespace zazu_main
