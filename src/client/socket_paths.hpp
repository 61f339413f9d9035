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

// Whether a daemon runs for `socket_dir`: a running daemon holds an
// exclusive lock on its "vevad.pid" for its whole life, so a pid file whose
// lock is free is stale, whatever process id it names. (Where the system's
// lock table cannot be read: the file holds a decimal process id, white space
// around it and a leading '+' allowed, at most 4294967295, and "/proc/<pid>"
// exists.)
bool is_daemon_running(const std::filesystem::path& socket_dir);

// Who holds the lock on the pid file at `pid_file`.
struct LockHolder {
  enum class Kind {
    Free,     // nobody: the file is stale (or missing)
    Held,     // `pid` holds it (0 when the holder is not visible from here)
    Unknown,  // the system's lock table cannot be read
  };
  Kind kind = Kind::Unknown;
  long pid = 0;
};
// Read from the kernel's lock table without taking the lock (a daemon that
// starts meanwhile would find it taken).
LockHolder pid_file_lock_holder(const std::filesystem::path& pid_file);

// Whether a Unix socket at `socket_path` accepts a connection now.
bool accepts_connections(const std::filesystem::path& socket_path);

// The agent socket's path as agents look for it: ZAZU_SOCKET_PATH when set
// (unchanged, even when empty), else ZAZU_SOCKET_DIR + "/link.sock", else
// XDG_RUNTIME_DIR + "/zazu/link.sock", else "/tmp/zazu/link.sock". Read
// anew from the environment on every call.
std::string agent_socket_path();

}  // namespace zazu_client::connection
