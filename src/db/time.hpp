#pragma once
// RFC 3339 text of the instants stored in the database: written as a UTC
// instant with the offset "+00:00" and a fraction of 0, 3, 6 or 9 digits (the
// fewest that hold the value exactly); read with any offset and converted to UTC.
#include <expected>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace zazu_db {

using UtcTime = zazu_base::UtcTime;

inline UtcTime utc_now() { return zazu_base::utc_now(); }
// "2025-03-01T12:00:00+00:00", "2025-03-01T12:00:00.250+00:00".
inline std::string format_rfc3339(UtcTime t) { return zazu_base::format_rfc3339_offset(t); }
// Any offset, converted to UTC; the error is the date parser's short text.
inline std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  return zazu_base::parse_rfc3339(text);
}

}  // namespace zazu_db
