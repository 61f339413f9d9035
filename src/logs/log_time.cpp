/*
 * Turns instants into clock text, dates into instants, and moves instants back in time, all by
 * integer arithmetic on a signed count of seconds. Failures come back as an empty optional, and
 * the nanoseconds are only carried along.
 */
#include "logs/log_time.hpp"

#include <cstdio>

namespace zazu_logs {
namespace {

constexpr std::int64_t kSecsPerDay = 86400;
// Bounds of the supported range: -262143-01-01T00:00:00Z ..= +262142-12-31T23:59:59Z.
const std::int64_t kMinSecs = zazu_base::days_from_civil(-262143, 1, 1) * kSecsPerDay;
const std::int64_t kMaxSecs = zazu_base::days_from_civil(262142, 12, 31) * kSecsPerDay + kSecsPerDay - 1;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Needs m in 1..12, because it indexes the table with m - 1. Of the century years only multiples
// of 400 are leap years: 2000 gives 29 for February, 1900 gives 28.
unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2) return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : 28;
  return kDays[m - 1];
}

}  // namespace

std::string format_time_of_day(UtcTime t) {
  std::int64_t rem = t.seconds % kSecsPerDay;
  // In C++ the remainder keeps the sign of the dividend, so a negative count needs one day added:
  // -1 becomes 86399, shown as 23:59:59.
  if (rem < 0) rem += kSecsPerDay;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(rem / 3600),
                static_cast<unsigned>(rem / 60 % 60), static_cast<unsigned>(rem % 60));
  return buf;
}

std::optional<UtcTime> parse_date(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::size_t start = pos;
  std::int64_t year = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    year = year * 10 + (s[pos] - '0');
    // Checked after each digit, so a long run of digits stops here before the multiplication could
    // overflow.
    if (year > 262143) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  if (negative) year = -year;
  // Takes one or two digits and fails on none. "2024-1-5" is read, while "2024-001-05" fails
  // because a third digit stands where the hyphen must be.
  auto small = [&](unsigned& out) {
    std::size_t b = pos;
    unsigned v = 0;
    while (pos < s.size() && is_digit(s[pos]) && pos - b < 2) v = v * 10 + static_cast<unsigned>(s[pos++] - '0');
    out = v;
    return pos > b;
  };
  unsigned month = 0, day = 0;
  if (pos >= s.size() || s[pos++] != '-' || !small(month)) return std::nullopt;
  if (pos >= s.size() || s[pos++] != '-' || !small(day)) return std::nullopt;
  if (pos != s.size()) return std::nullopt;
  // The month is tested first, which keeps the call to days_in_month inside its table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return UtcTime{zazu_base::days_from_civil(year, month, day) * kSecsPerDay, 0};
}

std::optional<UtcTime> minus_seconds(UtcTime t, std::int64_t secs) {
  std::int64_t r = 0;
  // An extreme `secs` is caught here instead of overflowing. A negative one moves the instant
  // forward, so both bounds are tested.
  if (__builtin_sub_overflow(t.seconds, secs, &r)) return std::nullopt;
  if (r < kMinSecs || r > kMaxSecs) return std::nullopt;
  return UtcTime{r, t.nanos};
}

}  // namespace zazu_logs
