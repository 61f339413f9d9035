#pragma once
// Fixed texts of the client-socket protocol.
#include <string_view>

namespace zazu_proto::texts {

inline constexpr std::string_view kInvalidCommand = "Invalid command: ";
inline constexpr std::string_view kUnknownError = "Unknown error";

}  // namespace zazu_proto::texts
