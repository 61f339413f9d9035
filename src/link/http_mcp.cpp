/*
 * Refuses to serve over HTTP, returning a fixed, already quoted error text.
 */
#include "link/stdio.hpp"

namespace zazu_link {

std::expected<void, McpError> serve_http(zazu_base::Runtime&, const std::string&) {
  return std::unexpected(McpError{"\"the HTTP transport is not built yet\""});
}

}  // namespace zazu_link
