/*
 * Connects the link mode to zazu_link: a failure of the MCP server becomes a ModeError with its
 * debug text, while an agent command's integer result passes through unchanged.
 */
#include "link/run.hpp"
#include "main/mode_entries.hpp"

namespace zazu_main {

ModeResult run_mcp_server(zazu_base::Runtime& rt, TransportMode mode, const std::string& bind) {
  auto r = zazu_link::run_mcp(rt, mode, bind);
  if (!r) return std::unexpected(ModeError{r.error().debug});
  return {};
}

int run_agent_command(zazu_base::Runtime& rt, const zazu_link::cli::Command& command, const std::string& socket_path,
                      bool json) {
  return zazu_link::cli::execute(rt, command, socket_path, json);
}

}  // namespace zazu_main
