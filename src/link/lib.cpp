#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

#include "link/run.hpp"
#include "link/stdio.hpp"

namespace zazu_link {

// The MCP server keeps to one thread of its own: a tool call is a few small
// steps between socket waits, and a hand-off between threads would cost
// more than the steps themselves.
std::expected<void, McpError> run_mcp(zazu_base::Runtime&, cli::TransportMode mode, const std::string& bind) {
  boost::asio::io_context io(1);
  if (mode == cli::TransportMode::Http) return serve_http(io, bind);
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  auto result = serve_stdio(io, 0, 1);
  guard.reset();
  io.stop();
  runner.join();
  return result;
}

}  // namespace zazu_link
