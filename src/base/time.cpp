/*
 * Converts UTC instants to text and back with integer arithmetic. Formatting starts in split,
 * which separates the day from the second of the day and passes the day to civil_from_days; the
 * formatters then write out the fields. Parsing moves a Cursor left to right through digits and
 * expect, checks the date and clock ranges once the whole text has been read, and returns to
 * seconds through days_from_civil. Divisions of negative values are adjusted to round down, so
 * remainders stay non-negative.
 */
#include "base/time.hpp"

#include <chrono>
#include <cstdio>

namespace zazu_base {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which the next line
  // moves to the following civil year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

UtcTime utc_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t r = ns % 1'000'000'000;
  // Division truncates toward zero, so a clock before 1970 leaves a negative remainder: -1 ns
  // becomes second -1 with 999'999'999 ns.
  if (r < 0) {
    r += 1'000'000'000;
    --s;
  }
  return {s, static_cast<std::uint32_t>(r)};
}

namespace {

struct Parts {
  std::int64_t y;
  unsigned mo, d;
  int h, mi, s;
};

Parts split(UtcTime t) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t sod = t.seconds % 86400;
  // The same borrow for days: second -1 becomes day -1 and second 86399, that is
  // 1969-12-31T23:59:59.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  Parts p{};
  civil_from_days(days, p.y, p.mo, p.d);
  p.h = static_cast<int>(sod / 3600);
  p.mi = static_cast<int>(sod / 60 % 60);
  p.s = static_cast<int>(sod % 60);
  return p;
}

// `width` decimal digits of `v` (which has no more) at `p`; past them.
char* put_digits(char* p, unsigned v, int width) {
  // Filled from the right, so short values get leading zeros: 7 at width 4 gives "0007".
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// "YYYY-MM-DDTHH:MM:SS", the fraction when there is one, then `suffix`.
// Written digit by digit (this runs for every time in every listing); a year
// outside 0..9999 or an out-of-range fraction takes the general path.
std::string format_base(UtcTime t, std::string_view suffix = {}) {
  const Parts p = split(t);
  char buf[96];
  char* e = buf;
  if (p.y >= 0 && p.y <= 9999) {
    e = put_digits(e, static_cast<unsigned>(p.y), 4);
    *e++ = '-';
    e = put_digits(e, p.mo, 2);
    *e++ = '-';
    e = put_digits(e, p.d, 2);
    *e++ = 'T';
    e = put_digits(e, static_cast<unsigned>(p.h), 2);
    *e++ = ':';
    e = put_digits(e, static_cast<unsigned>(p.mi), 2);
    *e++ = ':';
    e = put_digits(e, static_cast<unsigned>(p.s), 2);
  } else {
    e += std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(p.y), p.mo, p.d,
                       p.h, p.mi, p.s);
  }
  std::string out;
  // The extra 10 covers the point and nine digits of a fraction.
  out.reserve(static_cast<std::size_t>(e - buf) + 10 + suffix.size());
  out.append(buf, e);
  if (t.nanos != 0) {
    // buf can be reused because its contents were already copied into out.
    char* f = buf;
    *f++ = '.';
    // The shortest of 3, 6 or 9 digits that loses nothing: 5'000'000 gives ".005", 120'000 gives
    // ".000120" and 1'500 gives ".000001500".
    if (t.nanos >= 1'000'000'000) f += std::snprintf(f, sizeof buf - 1, "%09u", t.nanos);
    else if (t.nanos % 1'000'000 == 0) f = put_digits(f, t.nanos / 1'000'000, 3);
    else if (t.nanos % 1000 == 0) f = put_digits(f, t.nanos / 1000, 6);
    else f = put_digits(f, t.nanos, 9);
    out.append(buf, f);
  }
  out += suffix;
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

using Fail = std::unexpected<std::string>;

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool at_end() const { return i >= s.size(); }
  char peek() const { return s[i]; }
};

// Reads exactly n digits. On failure the cursor stays at the offending place, and the error tells
// input that ended early from a wrong character.
bool digits(Cursor& c, int n, int& v, std::string& err) {
  v = 0;
  for (int k = 0; k < n; ++k) {
    if (c.at_end()) {
      err = kTimeTooShort;
      return false;
    }
    const char ch = c.peek();
    if (ch < '0' || ch > '9') {
      err = kTimeInvalid;
      return false;
    }
    v = v * 10 + (ch - '0');
    ++c.i;
  }
  return true;
}

bool expect(Cursor& c, char want, std::string& err) {
  if (c.at_end()) {
    err = kTimeTooShort;
    return false;
  }
  if (c.peek() != want) {
    err = kTimeInvalid;
    return false;
  }
  ++c.i;
  return true;
}

std::expected<UtcTime, std::string> parse(std::string_view text, bool lenient) {
  Cursor c{text};
  std::string err;
  int year, month, day, hour, minute, second;
  if (!digits(c, 4, year, err) || !expect(c, '-', err) || !digits(c, 2, month, err) || !expect(c, '-', err) ||
      !digits(c, 2, day, err))
    return Fail(err);
  if (c.at_end()) return Fail(std::string(kTimeTooShort));
  const char sep = c.peek();
  if (sep == 'T' || sep == 't' || (lenient && sep == ' ')) ++c.i;
  else return Fail(std::string(kTimeInvalid));
  if (!digits(c, 2, hour, err) || !expect(c, ':', err) || !digits(c, 2, minute, err) || !expect(c, ':', err) ||
      !digits(c, 2, second, err))
    return Fail(err);
  std::uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    ++c.i;
    int n = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Later digits are consumed but not added, which truncates rather than rounds and keeps
      // nanos below 1'000'000'000.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return Fail(c.at_end() ? std::string(kTimeTooShort) : std::string(kTimeInvalid));
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 and multiplied by ten eight
    // times.
    for (int k = n; k < 9; ++k) nanos *= 10;
  }
  if (lenient)
    while (!c.at_end() && is_space(c.peek())) ++c.i;
  if (c.at_end()) return Fail(std::string(kTimeTooShort));
  std::int64_t offset = 0;
  const char o = c.peek();
  if (o == 'Z' || o == 'z') {
    ++c.i;
  } else if (lenient && (o == 'U' || o == 'u')) {
    const auto rest = text.substr(c.i);
    if (rest.size() < 3) return Fail(std::string(kTimeTooShort));
    auto lower = [](char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); };
    if (lower(rest[1]) != 't' || lower(rest[2]) != 'c') return Fail(std::string(kTimeInvalid));
    c.i += 3;
  } else if (o == '+' || o == '-') {
    ++c.i;
    int oh, om;
    if (!digits(c, 2, oh, err) || !expect(c, ':', err) || !digits(c, 2, om, err)) return Fail(err);
    if (oh > 23 || om > 59) return Fail(std::string(kTimeOutOfRange));
    // The offset is how far local time runs ahead of UTC, so it is subtracted below:
    // 12:00:00+02:00 gives 7200 and becomes 10:00:00Z.
    offset = (oh * 3600 + om * 60) * (o == '-' ? -1 : 1);
  } else {
    return Fail(std::string(kTimeInvalid));
  }
  if (lenient)
    while (!c.at_end() && is_space(c.peek())) ++c.i;
  if (!c.at_end()) return Fail(std::string(kTimeTrailing));
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must be tested first, since it indexes kDays; the short-circuit keeps a month of 0
  // or 13 from reading outside the table.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > kDays[month - 1] + (month == 2 && leap ? 1u : 0u) || hour > 23 || minute > 59 ||
      second > 60)
    return Fail(std::string(kTimeOutOfRange));
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Second 60 needs no special case: 23:59:60 adds up to 86400, which is midnight of the next day.
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return UtcTime{secs, nanos};
}

}  // namespace

std::string format_rfc3339_z(UtcTime t) { return format_base(t, "Z"); }
std::string format_rfc3339_offset(UtcTime t) { return format_base(t, "+00:00"); }

std::string format_display_time(UtcTime t) {
  std::string s = format_base(UtcTime{t.seconds, 0});
  // After a four-digit year, index 10 holds the 'T'.
  s[10] = ' ';
  return s + " UTC";
}

std::string format_compact(UtcTime t) {
  // The nanoseconds are not written, so instants within the same second give the same text.
  const Parts p = split(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02d%02d%02d", static_cast<long long>(p.y), p.mo, p.d, p.h, p.mi,
                p.s);
  return buf;
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) { return parse(text, false); }
std::expected<UtcTime, std::string> parse_rfc3339_lenient(std::string_view text) { return parse(text, true); }

}  // namespace zazu_base
