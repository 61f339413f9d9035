#pragma once
// Every fixed text of the web UI.
#include <string_view>

namespace zazu_web::texts {

// Start-up.
inline constexpr std::string_view kDaemonNotRunning = "Daemon not running. Start it with: zazu daemon --socket-dir ";
inline constexpr std::string_view kDaemonRequired = "The web UI requires the daemon to be running.";
inline constexpr std::string_view kStarting = "Starting ZAZU Web UI";
inline constexpr std::string_view kRunningAt = "ZAZU Web UI running at http://";

// Answers built from the daemon exchange.
inline constexpr std::string_view kFailedToConnect = "Failed to connect to daemon: ";
inline constexpr std::string_view kConnectionFailed = "Connection failed: ";

// Refused input (plain text bodies).
inline constexpr std::string_view kExpectedJson = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBufferFailed = "Failed to buffer the request body: ";
inline constexpr std::string_view kLengthLimit = "length limit exceeded";
inline constexpr std::string_view kJsonSyntax = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kJsonData = "Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view kQuery = "Failed to deserialize query string: ";

// Requests refused because of where they come from.
inline constexpr std::string_view kForeignHost = "Request refused: the Host header does not name this server";
inline constexpr std::string_view kForeignOrigin = "Request refused: the request comes from another site";

// Content types.
inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kEventStreamType = "text/event-stream";

}  // namespace zazu_web::texts
