#include "base/runtime.hpp"
#include "link/run.hpp"
#include "link/stdio.hpp"

namespace zazu_link {

std::expected<void, McpError> run_mcp(zazu_base::Runtime& rt, cli::TransportMode mode, const std::string& bind) {
  if (mode == cli::TransportMode::Stdio) return serve_stdio(rt, 0, 1);
  return serve_http(rt, bind);
}

}  // namespace zazu_link
