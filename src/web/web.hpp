#pragma once
// The web UI: an HTTP server that serves the browser's JSON API under
// "/api/" and the event stream, relaying every call to the daemon over the
// client socket. It holds no wallet state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zazu_base {
struct Runtime;
}

namespace zazu_web {

namespace api {
struct DaemonLinks;
}

// Shared by every handler; set once at start, never changed.
struct WebState {
  std::filesystem::path socket_dir;  // holds the daemon's "zazu.sock" and pid file
  std::string bind_address;          // the address served, for the Host and Origin checks
  std::uint16_t port = 0;
  // Bound beyond loopback: the run's secret that the browser must hold
  // (as a cookie) for every API and event request. Empty on loopback.
  std::string secret;
  // Whether the human's changes made in the browser go to the user log
  // (set by `run_web`; off for a server made on its own).
  bool user_log = false;
  // The daemon connections (made by the server's start when absent).
  std::shared_ptr<api::DaemonLinks> links;
};

// True when `bind_address` is a loopback address (only this machine can
// connect).
bool binds_loopback_only(const std::string& bind_address);
// The run's secret: 32 random bytes as hexadecimal text.
std::string new_secret();

struct WebError {
  std::string text;
};

// Serves until the server fails. With no daemon running in the socket
// directory (given, else the default), writes two lines to standard error
// and ends the process with status 1.
std::expected<void, WebError> run_web(zazu_base::Runtime& rt, const std::optional<std::filesystem::path>& socket_dir,
                                      const std::string& bind_address, std::uint16_t port);

}  // namespace zazu_web
