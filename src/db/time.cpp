/*
 * Converts between RFC 3339 text and nanosecond UTC instants. The parser walks the text once, left
 * to right, with a Cursor that the steps advance, and stops at the first failure with one of four
 * fixed messages. The date and time of day are range-checked only after the whole text has been
 * read. The formatter splits an instant into calendar fields and then chooses the length of the
 * fraction.
 */
#include "db/time.hpp"

#include <chrono>
#include <cstdio>

namespace zazu_db {
namespace {

constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool at_end() const { return i >= s.size(); }
  // Exactly n digits.
  std::expected<int, std::string_view> digits(int n) {
    // Callers ask for at most four digits, so v cannot overflow. A failure leaves the cursor past
    // the digits already read, so the parse has to stop there and not retry.
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return std::unexpected(kTooShort);
      const char c = s[i];
      if (c < '0' || c > '9') return std::unexpected(kInvalid);
      v = v * 10 + (c - '0');
      ++i;
    }
    return v;
  }
  std::expected<void, std::string_view> expect(char c) {
    if (at_end()) return std::unexpected(kTooShort);
    if (s[i] != c) return std::unexpected(kInvalid);
    ++i;
    return {};
  }
};

}  // namespace

UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_rfc3339(UtcTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, which keeps instants before 1970 right: one nanosecond before
  // the epoch falls on 1969-12-31 with t - day just under 24 hours, so no field turns negative.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  const long long ns = hms.subseconds().count();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (ns != 0) {
    if (ns % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", ns);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  auto fail = [](std::string_view why) { return std::unexpected(std::string(why)); };
  auto y = c.digits(4);
  if (!y) return fail(y.error());
  if (auto r = c.expect('-'); !r) return fail(r.error());
  auto mo = c.digits(2);
  if (!mo) return fail(mo.error());
  if (auto r = c.expect('-'); !r) return fail(r.error());
  auto d = c.digits(2);
  if (!d) return fail(d.error());
  if (c.at_end()) return fail(kTooShort);
  if (c.s[c.i] != 'T' && c.s[c.i] != 't' && c.s[c.i] != ' ') return fail(kInvalid);
  ++c.i;
  auto h = c.digits(2);
  if (!h) return fail(h.error());
  if (auto r = c.expect(':'); !r) return fail(r.error());
  auto mi = c.digits(2);
  if (!mi) return fail(mi.error());
  if (auto r = c.expect(':'); !r) return fail(r.error());
  auto se = c.digits(2);
  if (!se) return fail(se.error());
  long long nanos = 0;
  if (!c.at_end() && c.s[c.i] == '.') {
    ++c.i;
    int count = 0;
    while (!c.at_end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
      // Digits after the ninth are checked but dropped, not rounded. With ".25" nanos is 25 and
      // count 2, and the seven multiplications below make it 250'000'000.
      if (count < 9) nanos = nanos * 10 + (c.s[c.i] - '0');
      ++count;
      ++c.i;
    }
    if (count == 0) return fail(c.at_end() ? kTooShort : kInvalid);
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  if (c.at_end()) return fail(kTooShort);
  int offset_minutes = 0;
  const char z = c.s[c.i];
  if (z == 'Z' || z == 'z') {
    ++c.i;
  } else if (z == '+' || z == '-') {
    ++c.i;
    auto oh = c.digits(2);
    if (!oh) return fail(oh.error());
    if (auto r = c.expect(':'); !r) return fail(r.error());
    auto om = c.digits(2);
    if (!om) return fail(om.error());
    if (*oh > 23 || *om > 59) return fail(kOutOfRange);
    // "+02:00" gives 120 and is subtracted below, so 12:00 becomes 10:00 UTC; "-05:30" gives -330
    // and moves the time later.
    offset_minutes = (*oh * 60 + *om) * (z == '-' ? -1 : 1);
  } else {
    return fail(kInvalid);
  }
  if (!c.at_end()) return fail(kTrailing);

  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // ok() refuses dates such as February 30. Second 60 is accepted for leap seconds and carries
  // over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return fail(kOutOfRange);
  // Whole seconds since the epoch first (any four-digit year fits), then the
  // range check of the nanosecond clock.
  const long long secs = static_cast<long long>(sys_days{ymd}.time_since_epoch().count()) * 86400 + *h * 3600LL +
                         *mi * 60LL + *se - offset_minutes * 60LL;
  // The limit is 9'223'372'035 seconds, one below the largest whole second, so adding up to
  // 999'999'999 nanoseconds cannot overflow.
  constexpr long long kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) return fail(kOutOfRange);
  return UtcTime{nanoseconds{secs * 1'000'000'000LL + nanos}};
}

}  // namespace zazu_db
