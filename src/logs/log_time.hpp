#pragma once
// UTC instants with nanosecond resolution for log records and the export's
// time window: RFC 3339 text in and out, calendar dates, relative times.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace zazu_logs {

using UtcTime = zazu_base::UtcTime;
using zazu_base::utc_now;

// "%H:%M:%S" of the UTC time.
std::string format_time_of_day(UtcTime t);

// Reads "%Y-%m-%d" (the whole text) as 00:00:00 UTC of that day.
std::optional<UtcTime> parse_date(std::string_view text);

// t minus `secs` seconds, or nothing when the result leaves the range of
// years -262143 ..= 262142.
std::optional<UtcTime> minus_seconds(UtcTime t, std::int64_t secs);

}  // namespace zazu_logs
