#pragma once
// One entry per mode whose code lives outside this component: the seam
// where that mode plugs in.
#include <filesystem>
#include <optional>
#include <string>

#include "main/modes.hpp"

namespace zazu_main {

// Terminal UI (whole command line; reads config_dir, data_dir, socket_path, log_file).
ModeResult run_tui_mode(zazu_base::Runtime& rt, const Cli& cli);
// Daemon (`daemon`): its socket_dir, foreground and stop exactly as parsed.
ModeResult run_daemon_mode(zazu_base::Runtime& rt, const std::optional<std::filesystem::path>& socket_dir,
                           bool foreground, bool stop);
// Web UI: bind address and the socket directory as given (absent: default).
ModeResult run_web_mode(zazu_base::Runtime& rt, const SocketAddress& bind,
                        const std::optional<std::filesystem::path>& socket_dir);
// MCP server of the agent link.
ModeResult run_mcp_server(zazu_base::Runtime& rt, TransportMode mode, const std::string& bind);
// One-shot agent command; returns the process exit code (0 or 1).
int run_agent_command(zazu_base::Runtime& rt, const zazu_link::cli::Command& command, const std::string& socket_path,
                      bool json);

}  // namespace zazu_main
