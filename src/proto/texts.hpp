#pragma once
// Fixed texts of the client-socket protocol.
#include <string_view>

namespace zazu_proto::texts {

inline constexpr std::string_view kInvalidCommand = "Invalid command: ";
inline constexpr std::string_view kUnknownError = "Unknown error";
// Around what an upgrade of the database at the daemon's start does, in
// every answer it gives meanwhile: "The daemon is upgrading its database:
// copying the history rows to the table kept per network (120000 of 400019
// rows); it serves again once that is done".
inline constexpr std::string_view kUpgradingPrefix = "The daemon is upgrading its database: ";
inline constexpr std::string_view kUpgradingSuffix = "; it serves again once that is done";

}  // namespace zazu_proto::texts
