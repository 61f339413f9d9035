#pragma once
// The file names inside the daemon's socket directory.
namespace zazu_proto {

inline constexpr const char* kPidFileName = "vevad.pid";
inline constexpr const char* kClientSocketName = "zazu.sock";
inline constexpr const char* kAgentSocketName = "link.sock";

}  // namespace zazu_proto
