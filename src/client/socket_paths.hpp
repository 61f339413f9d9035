#pragma once
// Where the daemon's sockets and pid file live, and whether a daemon runs.
// None of these fails or creates anything; every failure reads as a
// default or as false.
#include <filesystem>
#include <string>

#include "proto/socket_names.hpp"

namespace zazu_client::connection {

// File names inside the socket directory.
using zazu_proto::kAgentSocketName;
using zazu_proto::kClientSocketName;
using zazu_proto::kPidFileName;

// ZAZU_SOCKET_DIR when set and valid Unicode (also when empty), else
// XDG_RUNTIME_DIR joined with "zazu", else "/tmp/zazu".
std::filesystem::path default_socket_dir();

// default_socket_dir() joined with "zazu.sock".
std::filesystem::path default_client_socket();

// True when "vevad.pid" in `socket_dir` holds a decimal process id (white
// space around it and a leading '+' allowed, at most 4294967295) and
// "/proc/<pid>" exists.
bool is_daemon_running(const std::filesystem::path& socket_dir);

// The agent socket's path as agents look for it: ZAZU_SOCKET_PATH when set
// (unchanged, even when empty), else ZAZU_SOCKET_DIR + "/link.sock", else
// XDG_RUNTIME_DIR + "/zazu/link.sock", else "/tmp/zazu/link.sock". Read
// anew from the environment on every call.
std::string agent_socket_path();

}  // namespace zazu_client::connection
