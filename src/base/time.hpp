#pragma once
// UTC instants and their RFC 3339 text forms.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zazu_base {

// A UTC instant with nanosecond precision: whole seconds since the Unix epoch
// and the nanoseconds within that second (0 ..= 999'999'999).
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// An instant moved by a duration (later when it is positive), the
// nanoseconds kept within their second. The one home of that arithmetic:
// the caller keeps the result within the years the RFC 3339 texts hold.
template <class Rep, class Period>
constexpr UtcTime operator+(UtcTime t, std::chrono::duration<Rep, Period> d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  std::int64_t seconds = t.seconds + static_cast<std::int64_t>(whole.count());
  std::int64_t nanos = static_cast<std::int64_t>(t.nanos) +
                       static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole).count());
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  } else if (nanos >= 1'000'000'000) {
    nanos -= 1'000'000'000;
    ++seconds;
  }
  return UtcTime{seconds, static_cast<std::uint32_t>(nanos)};
}
template <class Rep, class Period>
constexpr UtcTime operator-(UtcTime t, std::chrono::duration<Rep, Period> d) {
  return t + (-d);
}

// The wall clock.
UtcTime utc_now();
inline UtcTime from_unix(std::int64_t seconds) { return {seconds, 0}; }

// "2025-03-02T12:00:00Z"; a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero (3 for whole milliseconds, 6 for whole
// microseconds, else 9).
std::string format_rfc3339_z(UtcTime t);
// The same with the offset written "+00:00".
std::string format_rfc3339_offset(UtcTime t);
// "YYYY-MM-DD HH:MM:SS UTC": whole seconds, the fraction dropped.
std::string format_display_time(UtcTime t);
// strftime-like pieces used in file names: "%Y%m%d-%H%M%S".
std::string format_compact(UtcTime t);

// Fixed failure texts of the date-time readers.
inline constexpr std::string_view kTimeTooShort = "premature end of input";
inline constexpr std::string_view kTimeInvalid = "input contains invalid characters";
inline constexpr std::string_view kTimeTrailing = "trailing input";
inline constexpr std::string_view kTimeOutOfRange = "input is out of range";

// Reads an RFC 3339 date-time and converts it to UTC: "YYYY-MM-DDTHH:MM:SS",
// an optional fraction of any number of digits (digits past the ninth are
// dropped), then "Z" or a numeric offset "+hh:mm"/"-hh:mm". "t" and "z" are
// taken for "T" and "Z"; a leap second (60) counts as the next second.
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);
// The lenient form: as parse_rfc3339, and also a space for "T", white space
// before the offset and at the end, and "UTC" (any case) for "Z".
std::expected<UtcTime, std::string> parse_rfc3339_lenient(std::string_view text);

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace zazu_base
