#pragma once
// The executable's command line: the parsed record and its parser.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/cli.hpp"

namespace zazu_main {

inline constexpr const char* kVersion = "0.1.5";

namespace cli {
// The value set of --log-level.
enum class LogLevel { Error, Warn, Info, Debug, Trace };
}  // namespace cli

using zazu_link::cli::TransportMode;

// An IP address and a port, as given to `web --bind`.
struct SocketAddress {
  std::string ip;  // the address in its canonical text form, without brackets
  std::uint16_t port = 0;
  bool v6 = false;
  std::string text() const;  // "127.0.0.1:8080" or "[::1]:8080"
  bool operator==(const SocketAddress&) const = default;
};
std::optional<SocketAddress> parse_socket_address(const std::string& text);

struct Export {
  std::optional<std::filesystem::path> output;
  std::optional<std::string> category, level, since, until;
  bool encrypt = false;
  bool operator==(const Export&) const = default;
};

struct Tui {
  bool operator==(const Tui&) const = default;
};
struct Logs {
  std::variant<Export> command;
  bool operator==(const Logs&) const = default;
};
struct Daemon {
  bool foreground = true;
  std::optional<std::filesystem::path> socket_dir;
  bool stop = false;
  bool operator==(const Daemon&) const = default;
};
struct Link {
  std::optional<TransportMode> mode;
  std::optional<std::string> bind;
  std::optional<std::string> link_socket_path;
  bool json = false;
  std::optional<zazu_link::cli::Command> command;
  bool operator==(const Link&) const = default;
};
struct Web {
  SocketAddress bind{"127.0.0.1", 8080, false};
  std::optional<std::filesystem::path> socket_dir;
  bool operator==(const Web&) const = default;
};

using Command = std::variant<Tui, Logs, Daemon, Link, Web>;

struct Cli {
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> data_dir;
  std::filesystem::path socket_path;
  std::optional<std::filesystem::path> log_file;
  std::optional<cli::LogLevel> log_level;
  std::optional<Command> command;

  // Parses the process arguments. Help, version and usage errors end the
  // process here (status 0 on standard output, status 2 on standard error).
  static Cli parse(int argc, char** argv);
};

// The parse without ending the process: either the record, or what to
// print and the status to end with. `args` excludes the program name.
struct ParseExit {
  int code = 0;
  std::string out;
  std::string err;
};
std::variant<Cli, ParseExit> parse_args(const std::vector<std::string>& args);

// The whole grammar's help page of a command path, e.g. {"link", "wallet"}
// (for tests and tooling); long form as --help shows it.
std::string help_page(const std::vector<std::string>& path, bool long_form);

}  // namespace zazu_main
