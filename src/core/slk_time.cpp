/*
 * Converts between UTC instants, held as seconds since 1970 plus nanoseconds, and RFC 3339 text.
 * Both formatters share one routine and differ in the suffix. The parser moves a cursor left to
 * right through date, time, fraction and offset and stops at the first part that does not fit.
 * Date and clock ranges are checked after the whole text is read, so a malformed ending is
 * reported ahead of an impossible date.
 */
#include "core/slk_time.hpp"

#include <chrono>
#include <cstdio>

namespace zazu_core::slk {

namespace {

std::string format_base(UtcTime t) {
  using namespace std::chrono;
  std::int64_t days = t.seconds / 86400;
  std::int64_t sod = t.seconds % 86400;
  // Division truncates toward zero, so instants before 1970 need a borrow: -1 second gives day 0
  // and -1, corrected to day -1 and 86399, which prints as 1969-12-31T23:59:59.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(sod / 3600),
                static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  std::string out = buf;
  if (t.nanos != 0) {
    // Picks the shortest width that loses nothing: 250,000,000 prints as .250, and 1,500,000 as
    // .001500.
    if (t.nanos % 1'000'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1'000'000);
    } else if (t.nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    }
    out += buf;
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool at_end() const { return i >= s.size(); }
  // Has no bounds check, so callers test at_end first.
  char peek() const { return s[i]; }
};

using Fail = std::unexpected<std::string>;

// Exactly `n` digits.
std::expected<int, std::string> digits(Cursor& c, int n) {
  int v = 0;
  for (int k = 0; k < n; ++k) {
    if (c.at_end()) return Fail(std::string(kTimeTooShort));
    const char ch = c.peek();
    if (ch < '0' || ch > '9') return Fail(std::string(kTimeInvalid));
    v = v * 10 + (ch - '0');
    ++c.i;
  }
  return v;
}

std::expected<void, std::string> expect(Cursor& c, char want) {
  if (c.at_end()) return Fail(std::string(kTimeTooShort));
  if (c.peek() != want) return Fail(std::string(kTimeInvalid));
  ++c.i;
  return {};
}

}  // namespace

std::string format_rfc3339_z(UtcTime t) { return format_base(t) + "Z"; }
std::string format_rfc3339_offset(UtcTime t) { return format_base(t) + "+00:00"; }

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  const auto year = digits(c, 4);
  if (!year) return Fail(year.error());
  if (auto r = expect(c, '-'); !r) return Fail(r.error());
  const auto month = digits(c, 2);
  if (!month) return Fail(month.error());
  if (auto r = expect(c, '-'); !r) return Fail(r.error());
  const auto day = digits(c, 2);
  if (!day) return Fail(day.error());
  if (c.at_end()) return Fail(std::string(kTimeTooShort));
  if (const char sep = c.peek(); sep == 'T' || sep == 't' || sep == ' ') {
    ++c.i;
  } else {
    return Fail(std::string(kTimeInvalid));
  }
  const auto hour = digits(c, 2);
  if (!hour) return Fail(hour.error());
  if (auto r = expect(c, ':'); !r) return Fail(r.error());
  const auto minute = digits(c, 2);
  if (!minute) return Fail(minute.error());
  if (auto r = expect(c, ':'); !r) return Fail(r.error());
  const auto second = digits(c, 2);
  if (!second) return Fail(second.error());

  std::uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    ++c.i;
    int n = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates the fraction and keeps
      // nanos below one billion.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return Fail(c.at_end() ? std::string(kTimeTooShort) : std::string(kTimeInvalid));
    // Scales a short fraction to nanoseconds: ".25" gives 25 after two digits, then seven
    // multiplications make 250,000,000.
    for (int k = n; k < 9; ++k) nanos *= 10;
  }

  while (!c.at_end() && is_space(c.peek())) ++c.i;
  if (c.at_end()) return Fail(std::string(kTimeTooShort));

  std::int64_t offset_secs = 0;
  const char o = c.peek();
  if (o == 'Z' || o == 'z') {
    ++c.i;
  } else if (o == 'U' || o == 'u') {
    const auto rest = text.substr(c.i);
    if (rest.size() < 3) return Fail(std::string(kTimeTooShort));
    auto lower = [](char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); };
    if (lower(rest[1]) != 't' || lower(rest[2]) != 'c') return Fail(std::string(kTimeInvalid));
    c.i += 3;
  } else if (o == '+' || o == '-') {
    ++c.i;
    const auto oh = digits(c, 2);
    if (!oh) return Fail(oh.error());
    if (auto r = expect(c, ':'); !r) return Fail(r.error());
    const auto om = digits(c, 2);
    if (!om) return Fail(om.error());
    if (*oh > 23 || *om > 59) return Fail(std::string(kTimeOutOfRange));
    // Seconds east of UTC, subtracted later: 00:30 at +01:00 becomes 23:30 of the previous day.
    offset_secs = (*oh * 3600 + *om * 60) * (o == '-' ? -1 : 1);
  } else {
    return Fail(std::string(kTimeInvalid));
  }
  while (!c.at_end() && is_space(c.peek())) ++c.i;
  if (!c.at_end()) return Fail(std::string(kTimeTrailing));

  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                           std::chrono::day{static_cast<unsigned>(*day)}};
  // Must precede the sys_days conversion, which would roll 30 February over into March. A seconds
  // value of 60 is refused too, so leap seconds are not accepted.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return Fail(std::string(kTimeOutOfRange));
  const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  const std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_secs;
  return UtcTime{secs, nanos};
}

}  // namespace zazu_core::slk
