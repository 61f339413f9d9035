#pragma once
// The MCP server over streamable HTTP: its settings and the bound server.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "http/server.hpp"
#include "link/run.hpp"

namespace boost::asio {
class io_context;
}

namespace zazu_link {

struct HttpSettings {
  // Comment lines on quiet event streams.
  std::chrono::milliseconds keepalive{15'000};
  // Reconnection interval announced to clients on event streams.
  std::chrono::milliseconds retry{3'000};
  // Open sessions at most; a new one then replaces the one idle longest.
  std::size_t max_sessions = 64;
  // A session without any exchange or open stream for this long ends.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::hours(1);
  // How long open connections may take to finish at shutdown.
  std::chrono::milliseconds shutdown_deadline{2'000};
};

// The bearer token a client must send when the server listens beyond
// loopback: 32 random bytes as hexadecimal text, new for every run.
std::string new_bearer_token();

class McpHttpServer {
 public:
  // Binds `bind` ("host:port"; a host name is resolved and its addresses
  // tried in turn). A loopback connection is served only when it comes
  // from a socket of this process's user. A loopback bind refuses requests
  // whose Host or Origin is not local; a wider bind requires
  // "Authorization: Bearer " + `token()` on every request.
  static std::expected<McpHttpServer, McpError> bind(boost::asio::io_context& io, const std::string& bind,
                                                     HttpSettings settings = {});
  zazu_http::server::Endpoint endpoint() const;
  // Serves until stop(); ends idle sessions on the way.
  boost::asio::awaitable<std::expected<void, McpError>> run();
  // Ends every session and stops the server (safe from any thread).
  void stop(std::chrono::milliseconds deadline);
  std::size_t session_count() const;
  // The bearer token required off loopback; empty on a loopback bind.
  const std::string& token() const;

  struct State;

 private:
  std::shared_ptr<zazu_http::server::Server> server_;
  std::shared_ptr<State> state_;
};

}  // namespace zazu_link
