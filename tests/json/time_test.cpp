// RFC 3339 texts of UTC instants.
#include <gtest/gtest.h>

#include "base/time.hpp"

namespace {

using zazu_base::UtcTime;

constexpr std::int64_t kNoon = 1740916800;  // 2025-03-02T12:00:00Z

// The fraction takes the shortest of 0, 3, 6 or 9 digits that holds the value exactly: 250'000'000
// ns gives ".250", not ".25", and 1'000 ns needs six digits.
TEST(Rfc3339, WritesFractionOnlyWhenNeeded) {
  struct {
    std::uint32_t nanos;
    const char* z;
  } rows[] = {
      {0, "2025-03-02T12:00:00Z"},
      {250'000'000, "2025-03-02T12:00:00.250Z"},
      {1'000, "2025-03-02T12:00:00.000001Z"},
      {1, "2025-03-02T12:00:00.000000001Z"},
      {123'456'000, "2025-03-02T12:00:00.123456Z"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(zazu_base::format_rfc3339_z({kNoon, r.nanos}), r.z);
    std::string off = r.z;
    // The offset form differs only in its ending, so the expected text is made by putting "+00:00"
    // in place of the final Z.
    off.replace(off.size() - 1, 1, "+00:00");
    EXPECT_EQ(zazu_base::format_rfc3339_offset({kNoon, r.nanos}), off);
    EXPECT_EQ(zazu_base::parse_rfc3339(r.z), (UtcTime{kNoon, r.nanos}));
    EXPECT_EQ(zazu_base::parse_rfc3339(off), (UtcTime{kNoon, r.nanos}));
  }
  EXPECT_EQ(zazu_base::format_rfc3339_z({-1, 0}), "1969-12-31T23:59:59Z");
  // Years at and past the four-digit edges.
  EXPECT_EQ(zazu_base::format_rfc3339_z({-62167219200, 0}), "0000-01-01T00:00:00Z");
  EXPECT_EQ(zazu_base::format_rfc3339_z({253402300799, 999'000'000}), "9999-12-31T23:59:59.999Z");
  // One second past the last four-digit year; the year simply grows to five digits.
  EXPECT_EQ(zazu_base::format_rfc3339_offset({253402300800, 0}), "10000-01-01T00:00:00+00:00");
  // One second before year 0000. The sign counts towards the width of four, hence "-001".
  EXPECT_EQ(zazu_base::format_rfc3339_z({-62167219201, 0}), "-001-12-31T23:59:59Z");
  // The display and compact forms have whole seconds, so the 5 ns are dropped.
  EXPECT_EQ(zazu_base::format_display_time({kNoon, 5}), "2025-03-02 12:00:00 UTC");
  EXPECT_EQ(zazu_base::format_compact({kNoon, 5}), "20250302-120000");
}

TEST(Rfc3339, Reads) {
  // secs and nanos count only when err is null. An offset is subtracted: 14:30 at +02:30 is 12:00
  // UTC. Digits after the ninth are cut off, so .1234567891 gives 123456789 ns.
  struct {
    const char* in;
    bool lenient;
    std::int64_t secs;
    std::uint32_t nanos;
    const char* err;
  } rows[] = {
      {"2025-03-02T14:30:00+02:30", false, kNoon, 0, nullptr},
      {"2025-03-02t12:00:00z", false, kNoon, 0, nullptr},
      {"2025-03-02T12:00:00.1234567891Z", false, kNoon, 123456789, nullptr},
      {"2025-03-02 12:00:00Z", false, 0, 0, "input contains invalid characters"},
      {"2025-03-02 12:00:00 utc ", true, kNoon, 0, nullptr},
      {"2025-03-02T12:00:00", false, 0, 0, "premature end of input"},
      {"2025-03-02T12:00:00Zx", false, 0, 0, "trailing input"},
      {"2025-02-29T12:00:00Z", false, 0, 0, "input is out of range"},
      {"2024-02-29T00:00:00Z", false, 1709164800, 0, nullptr},
      {"2025-03-02T12:00:00.Z", false, 0, 0, "input contains invalid characters"},
      {"", false, 0, 0, "premature end of input"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    // Only the lenient reader gets the text with a space for the T, "utc" for the Z and a trailing
    // blank.
    auto t = r.lenient ? zazu_base::parse_rfc3339_lenient(r.in) : zazu_base::parse_rfc3339(r.in);
    if (r.err) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), r.err);
    } else {
      ASSERT_TRUE(t) << t.error();
      EXPECT_EQ(*t, (UtcTime{r.secs, r.nanos}));
    }
  }
}

}  // namespace
