#pragma once
// Helpers of the row conversions (internal to storage).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zazu_db::detail {

// Reads UUID text: hyphenated (8-4-4-4-12) or 32 digits without hyphens, in
// either letter case. Returns the lower-case hyphenated form.
std::expected<std::string, std::string> parse_uuid(std::string_view text);

}  // namespace zazu_db::detail
