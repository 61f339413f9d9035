#pragma once
// RFC 3339 text forms of the UTC instants kept with short-lived keys.
#include <expected>
#include <string>
#include <string_view>

#include "core/slk.hpp"

namespace zazu_core::slk {

// "2025-03-01T12:00:00Z", "2025-03-01T12:00:00.250Z": a fraction of 3, 6 or 9
// digits only when the sub-second part is not zero.
std::string format_rfc3339_z(UtcTime t);
// The storage form: the same with the offset written "+00:00".
std::string format_rfc3339_offset(UtcTime t);

// Reads an RFC 3339 date-time and converts it to UTC. Besides the strict form
// it takes "t" or a space for "T", white space before the offset, "z" or "UTC"
// (any case) for "Z", and white space at the end. The error is a short text
// such as "premature end of input".
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// Fixed failure texts of the date-time reader.
inline constexpr std::string_view kTimeTooShort = "premature end of input";
inline constexpr std::string_view kTimeInvalid = "input contains invalid characters";
inline constexpr std::string_view kTimeTrailing = "trailing input";
inline constexpr std::string_view kTimeOutOfRange = "input is out of range";

}  // namespace zazu_core::slk
