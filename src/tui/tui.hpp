#pragma once
// The terminal UI mode: start-up, the loop, shutdown.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zazu_base {
struct Runtime;
}

namespace zazu_tui {

struct Options {
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> log_file;
  std::filesystem::path socket_path;  // only its directory is used
  // Starts a daemon for the socket directory, detached (the program entry
  // knows how this program is run again).
  std::function<void(const std::filesystem::path& socket_dir)> spawn_daemon;
};

// The error that ended the terminal UI: its display text.
struct Error {
  std::string message;
  const std::string& text() const { return message; }
};

// The whole life of the terminal UI; success when the user quit.
std::expected<void, Error> start_tui(zazu_base::Runtime& rt, const Options& options);

inline constexpr std::string_view kCrashMessage = "ZAZU crashed. Details in log file.";
inline constexpr std::string_view kDaemonStartFailed = "Failed to start daemon. Start manually: zazu daemon";
inline constexpr std::string_view kDaemonNotAvailable = "Daemon not available";
inline constexpr std::string_view kDaemonStoppedStarting = "The daemon stopped before it served";
// Followed by the file's path: the terminal UI reads the daemon's own
// database (the default one) as the daemon makes and upgrades it, and never
// makes that file itself.
inline constexpr std::string_view kDatabaseNotMade =
    "No database made by the daemon (the daemon keeps its own in the default data directory; the terminal UI never "
    "makes that one itself) at ";


}  // namespace zazu_tui
