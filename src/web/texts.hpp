/*
 * Holds the wording the web server prints, logs or answers with, as constants with no logic of
 * their own. Entries that end in a space or in "://" are openings: the detail is appended
 * directly, so that ending is part of the text. `run_web` copies a view into a std::string before
 * printf, which needs a terminated string.
 */
#pragma once
// Every fixed text of the web UI.
#include <string_view>

namespace zazu_web::texts {

// Start-up.
inline constexpr std::string_view kDaemonNotRunning = "Daemon not running. Start it with: zazu daemon --socket-dir ";
inline constexpr std::string_view kDaemonRequired = "The web UI requires the daemon to be running.";
// Logged with the bind address before the port is bound; kRunningAt is printed only once binding
// has worked.
inline constexpr std::string_view kStarting = "Starting ZAZU Web UI";
inline constexpr std::string_view kRunningAt = "ZAZU Web UI running at http://";
inline constexpr std::string_view kNetworkWarning =
    "Warning: the web UI is reachable from the network. Only a browser that opened the address below "
    "(with its key) can use it; keep that address private.";
inline constexpr std::string_view kOpenWithKey = "Open: ";
// The query member that carries the run's secret, and the cookie it becomes.
inline constexpr std::string_view kKeyParam = "key";
// Serves as a cookie name, so it must stay free of spaces, "=" and ";".
inline constexpr std::string_view kKeyCookie = "zazu_key";

// Answers built from the daemon exchange.
inline constexpr std::string_view kFailedToConnect = "Failed to connect to daemon: ";
inline constexpr std::string_view kConnectionFailed = "Connection failed: ";

// Refused input (plain text bodies).
inline constexpr std::string_view kExpectedJson = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBufferFailed = "Failed to buffer the request body: ";
inline constexpr std::string_view kLengthLimit = "length limit exceeded";
inline constexpr std::string_view kJsonSyntax = "Failed to parse the request body as JSON: ";
// For a body that is well-formed JSON but does not fit the type wanted, unlike kJsonSyntax.
inline constexpr std::string_view kJsonData = "Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view kQuery = "Failed to deserialize query string: ";

// Requests refused because of where they come from.
inline constexpr std::string_view kForeignHost = "Request refused: the Host header does not name this server";
inline constexpr std::string_view kForeignOrigin = "Request refused: the request comes from another site";
inline constexpr std::string_view kForeignUser =
    "Request refused: this web UI serves only the user who started it";
inline constexpr std::string_view kKeyMissing =
    "Request refused: open the web UI through the address with its key that the server printed at start";

inline constexpr std::string_view kTooManyStreams =
    "Too many pages of this UI are open at once; close some and this one reconnects by itself";

// Content types.
inline constexpr std::string_view kJsonType = "application/json";
// A browser's EventSource accepts this type alone and gives up on a stream sent with another.
inline constexpr std::string_view kEventStreamType = "text/event-stream";

}  // namespace zazu_web::texts
