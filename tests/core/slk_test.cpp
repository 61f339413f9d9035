/*
 * Checks the arithmetic and time rules behind a key: turning decimal text into fixed-point
 * amounts, working out what is left of a budget, and deciding a key's status at a given moment.
 * The amount tables count in units of 10^-12, with E12 as one whole. The status rules run on fixed
 * times through status_at, and one further test uses the real clock.
 */
#include <gtest/gtest.h>

#include "core/slk.hpp"
#include "slk_values.hpp"

using namespace zazu_core::slk;

namespace {

using zazu_core::slk::test_values::at;
using zazu_core::slk::test_values::E12;

// Builds expected values too large for an integer literal, digit by digit. It checks neither the
// characters nor overflow, so pass only digits of a number that fits.
Amount u128(std::string_view s) {
  Amount v = 0;
  for (char c : s) v = v * 10 + static_cast<Amount>(c - '0');
  return v;
}

TEST(ParseAmount, Table) {
  struct Row {
    // Non-ASCII white space is given as UTF-8 bytes. The literals are split because a hex escape
    // would otherwise swallow a digit that follows it.
    std::string in;
    Amount want;
  };
  // Only the first 12 fraction bytes count: a 13th digit is cut off, not rounded, and "xyz" after
  // twelve zeros is ignored, while the x in "1.5x" spoils the amount. A plus leading the fraction
  // takes up a decimal place, so "1.+5" is 1.05. An empty fraction is fine, an empty integer part
  // is not.
  const Row rows[] = {
      {"1.5", 1'500'000'000'000ULL},
      {"0.000000000001", 1},
      {"0.0000000000019", 1},
      {"2.", 2 * E12},
      {" 3 ", 3 * E12},
      {"\t\n3\r\v\f", 3 * E12},
      {"\xC2\xA0" "3" "\xE3\x80\x80", 3 * E12},                 // U+00A0 .. U+3000
      {"\xE2\x80\xAF" "4" "\xC2\x85", 4 * E12},                 // U+202F .. U+0085
      {"\xE1\x9A\x80\xE2\x80\x8A" "5" "\xE2\x81\x9F\xE2\x80\xA8", 5 * E12},
      {"1.+5", 1'050'000'000'000ULL},
      {"+7", 7 * E12},
      {"1.000000000000xyz", E12},
      {"0.5", 500'000'000'000ULL},
      {"0", 0},
      {"00012.000100", 12 * E12 + 100'000'000ULL},
      // malformed: 0
      {"-1", 0},
      {"1e5", 0},
      {"1,5", 0},
      {"abc", 0},
      {"1.5.3", 0},
      {"", 0},
      {"   ", 0},
      {"+", 0},
      {"+.", 0},
      {".", 0},
      {".5", 0},
      {"1.-", 0},
      {"-", 0},
      {"++1", 0},
      {"1.++5", 0},
      {"1.5x", 0},
      {"1.\xC3\xA9", 0},            // multi-byte character inside the first 12 fraction bytes
      {"1 .5", 0},
      {"\xE2\x80\x8B" "1", 0},     // U+200B is not white space
      {"340282366920938463463374607431768211456", 0},  // 2^128 as integer part
  };
  for (const auto& r : rows) {
    EXPECT_TRUE(parse_amount(r.in) == r.want) << "input [" << r.in << "] gave " << amount_to_decimal(parse_amount(r.in));
  }
}

TEST(ParseAmount, LargeValues) {
  // Largest integer part whose scaled value fits.
  EXPECT_EQ(amount_to_decimal(parse_amount("340282366920938463463374607.431768211455")),
            "340282366920938463463374607431768211455");
  // Beyond that the result saturates instead of wrapping.
  const Amount max = ~Amount{0};
  // Here the fraction tips the sum over the maximum by one unit; in the next line scaling the
  // integer part is already too much.
  EXPECT_TRUE(parse_amount("340282366920938463463374607.431768211456") == max);
  EXPECT_TRUE(parse_amount("340282366920938463463374608") == max);
  // This integer part is 2^128 - 1, which still fits before scaling, so it saturates; one more, in
  // the table above, gives 0.
  EXPECT_TRUE(parse_amount("340282366920938463463374607431768211455") == max);
  EXPECT_TRUE(parse_amount("18446744073709551616") == u128("18446744073709551616000000000000"));
}

Slk key_with(std::optional<std::string> total, std::string used) {
  Slk k;
  k.constraints.total_amount = std::move(total);
  k.amount_used = std::move(used);
  return k;
}

TEST(RemainingBudget, Table) {
  struct Row {
    std::optional<std::string> total;
    std::string used;
    std::optional<std::string> want;
  };
  // No total means no limit and no result. Otherwise the answer has nine decimals, cut off and not
  // rounded, and stops at zero when more was used than allowed. Unreadable text counts as 0 on
  // either side: a total of "abc" leaves nothing, a used amount of "garbage" leaves the whole 5.
  const Row rows[] = {
      {std::nullopt, "0", std::nullopt},
      {"1.5", "0", "1.500000000"},
      {"2", "3", "0.000000000"},
      {"abc", "0", "0.000000000"},
      {"0.000000001999", "0", "0.000000001"},
      {"10", "2.25", "7.750000000"},
      {"5", "garbage", "5.000000000"},
      {"1000000000000000000000", "0", "1000000000000000000000.000000000"},
  };
  for (const auto& r : rows) EXPECT_EQ(remaining_budget(key_with(r.total, r.used)), r.want) << r.used;
}

TEST(SlkStatusRule, Table) {
  struct Row {
    bool revoked;
    UtcTime from, until, now;
    SlkStatus want;
  };
  // Revoked wins over the times. Both ends of the period are inclusive, to the nanosecond. The
  // start is checked before the end, so with from 300 and until 200 the key is Pending at 299 and
  // Expired at 300.
  const Row rows[] = {
      {false, at(100), at(200), at(150), SlkStatus::Active},
      {false, at(100), at(200), at(100), SlkStatus::Active},
      {false, at(100), at(200, 5), at(200, 5), SlkStatus::Active},
      {false, at(100), at(200, 5), at(200, 6), SlkStatus::Expired},
      {false, at(100, 1), at(200), at(100, 0), SlkStatus::Pending},
      {true, at(100), at(200), at(50), SlkStatus::Revoked},
      {true, at(100), at(200), at(150), SlkStatus::Revoked},
      {false, at(300), at(200), at(299), SlkStatus::Pending},
      {false, at(300), at(200), at(300), SlkStatus::Expired},
  };
  for (const auto& r : rows) {
    Slk k;
    k.revoked = r.revoked;
    k.valid_from = r.from;
    k.valid_until = r.until;
    EXPECT_EQ(k.status_at(r.now), r.want);
    EXPECT_EQ(k.is_active_at(r.now), r.want == SlkStatus::Active);
  }
}

TEST(SlkStatusRule, ClockAndTexts) {
  Slk k;
  // status() and is_active() take no time, so the period is set widely around now to keep slow
  // runs inside it.
  const auto now = utc_now();
  k.valid_from = at(now.seconds - 60);
  k.valid_until = at(now.seconds + 3600);
  EXPECT_EQ(k.status(), SlkStatus::Active);
  EXPECT_TRUE(k.is_active());
  EXPECT_EQ(status_text(SlkStatus::Active), "Active");
  EXPECT_EQ(status_text(SlkStatus::Expired), "Expired");
  EXPECT_EQ(status_text(SlkStatus::Revoked), "Revoked");
  EXPECT_EQ(status_text(SlkStatus::Pending), "Pending");
}

}  // namespace
