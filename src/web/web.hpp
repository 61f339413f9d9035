#pragma once
// The web UI: an HTTP server that serves the browser's JSON API under
// "/api/" and the event stream, relaying every call to the daemon over the
// client socket. It holds no wallet state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zazu_base {
struct Runtime;
}

namespace zazu_web {

// Shared by every handler; set once at start, never changed.
struct WebState {
  std::filesystem::path socket_dir;  // holds the daemon's "zazu.sock" and pid file
  std::string bind_address;          // the address served, for the Host and Origin checks
  std::uint16_t port = 0;
};

struct WebError {
  std::string text;
};

// Serves until the server fails. With no daemon running in the socket
// directory (given, else the default), writes two lines to standard error
// and ends the process with status 1.
std::expected<void, WebError> run_web(zazu_base::Runtime& rt, const std::optional<std::filesystem::path>& socket_dir,
                                      const std::string& bind_address, std::uint16_t port);

}  // namespace zazu_web
