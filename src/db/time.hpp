#pragma once
// RFC 3339 text of the instants stored in the database: written as a UTC
// instant with the offset "+00:00" and a fraction of 0, 3, 6 or 9 digits (the
// fewest that hold the value exactly); read with any offset and converted to UTC.
#include <expected>
#include <string>
#include <string_view>

#include "wallet/model.hpp"

namespace zazu_db {

using UtcTime = zazu_wallet::UtcTime;

UtcTime utc_now();
// "2025-03-01T12:00:00+00:00", "2025-03-01T12:00:00.250+00:00".
std::string format_rfc3339(UtcTime t);
// Reads "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)" ("t" or a blank for
// "T", "z" for "Z"). The error is a short text such as "premature end of input".
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace zazu_db
