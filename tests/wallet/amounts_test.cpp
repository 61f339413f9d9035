// The exact amount conversions and the amount grammar of the interfaces.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wallet/amounts.hpp"

using namespace zazu_wallet;

// Digits past the ninth place pass only when they are zeros: 0.0000000010 is 1 lamport, while
// 0.0000000019 is refused instead of rounded. Space around the amount is trimmed, Unicode spaces
// included, but space inside it is an error. The two overflow messages differ by stage:
// 99999999999999999999 does not fit 64 bits even as a whole number, whereas 18446744074 fits and
// overflows only once multiplied by 1'000'000'000.
TEST(Amounts, SolToLamports) {
  struct Case {
    std::string input;
    // Compared only when error is empty. The 0 in a refused row is filler, but the 0 for "." is a
    // real expectation: this conversion accepts a zero amount, which amount_text_to_lamports
    // refuses.
    std::uint64_t value;
    std::string error;  // empty: succeeds with value
  } cases[] = {
      {"1.5", 1'500'000'000, ""},
      {"1.005", 1'005'000'000, ""},
      {" 0.000000001 ", 1, ""},
      {"\u00a00.1\u3000", 100'000'000, ""},
      {"0.0000000019", 0, "Invalid amount: 0.0000000019 (SOL has 9 decimal places)"},
      {"0.0000000010", 1, ""},
      {"1.500000000000", 1'500'000'000, ""},
      {"1.", 1'000'000'000, ""},
      {".5", 500'000'000, ""},
      {".", 0, ""},
      {"", 0, "Amount cannot be empty"},
      {"   ", 0, "Amount cannot be empty"},
      {"-1", 0, "Amount cannot be negative"},
      {"-0", 0, "Amount cannot be negative"},
      {"INF", 0, "Invalid amount: INF"},
      {"NaN", 0, "Invalid amount: NaN"},
      {"Infinity", 0, "Invalid amount: Infinity"},
      {"+1", 0, "Invalid amount: +1"},
      {"1e9", 0, "Invalid amount: 1e9"},
      {"1 000", 0, "Invalid amount: 1 000"},
      {"1.2.3", 0, "Invalid amount format: 1.2.3"},
      {"1-2", 0, "Amount too large or invalid: 1-2"},
      {"18446744073.709551615", 18'446'744'073'709'551'615ull, ""},
      {"18446744073.709551616", 0, "Amount too large: 18446744073.709551616"},
      {"18446744074", 0, "Amount too large: 18446744074"},
      {"99999999999999999999", 0, "Amount too large or invalid: 99999999999999999999"},
      {"1.-5", 0, "Invalid amount: 1.-5"},
  };
  for (const auto& c : cases) {
    auto r = rpc::sol_to_lamports(c.input);
    if (c.error.empty()) {
      // A fatal check, because the next line dereferences r and must not run when r holds an
      // error. It also ends the whole test, so rows after a failing one are not tried.
      ASSERT_TRUE(r) << c.input << ": " << r.error().text();
      EXPECT_EQ(*r, c.value) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      // text() puts "RPC error: " in front of the message and the table stores the message without
      // it. The token tests below compare detail, which has no such prefix.
      EXPECT_EQ(r.error().text(), "RPC error: " + c.error) << c.input;
    }
  }
}

// The number of places now comes from the caller. Only zeros may be cut off, so at 2 decimals
// 12.34000 becomes 1234 while 12.3450 fails on its 5. The upper limit follows from 64 bits: 10^19
// still fits, 2 x 10^19 does not, and at 20 decimals even a single whole token is too large. The
// error quotes the trimmed input.
TEST(Amounts, TokenUiToRawAndBack) {
  struct Case {
    std::string input;
    std::uint8_t decimals;
    std::uint64_t value;
    std::string error;
  } cases[] = {
      {"1.5", 0, 0, "Invalid amount: 1.5 (this token has 0 decimal places)"},
      {"1.0", 0, 1, ""},
      {"1.50", 1, 15, ""},
      {"1.55", 1, 0, "Invalid amount: 1.55 (this token has 1 decimal place)"},
      {"12.3450", 2, 0, "Invalid amount: 12.3450 (this token has 2 decimal places)"},
      {"12.34000", 2, 1234, ""},
      {" 0.0000001 ", 6, 0, "Invalid amount: 0.0000001 (this token has 6 decimal places)"},
      {"1", 19, 10'000'000'000'000'000'000ull, ""},
      {"2", 19, 0, "Amount too large: 2"},
      {"1", 20, 0, "Decimals too large: 20"},
      {"0.5", 20, 0, "Invalid fractional part: 0.5"},
      {"-1.5", 6, 0, "Amount cannot be negative"},
      {"0.000001", 6, 1, ""},
      {"5", 0, 5, ""},
  };
  for (const auto& c : cases) {
    auto r = rpc::token_ui_to_raw(c.input, c.decimals);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(*r, c.value) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().detail, c.error) << c.input;
    }
  }
  // The fraction is padded to exactly the given number of places and its trailing zeros stay, so
  // 1'500'000 at 6 gives 1.500000. With 0 decimals there is no point at all.
  EXPECT_EQ(rpc::token_raw_to_ui(1'500'000, 6), "1.500000");
  EXPECT_EQ(rpc::token_raw_to_ui(5, 6), "0.000005");
  EXPECT_EQ(rpc::token_raw_to_ui(123, 0), "123");
  EXPECT_EQ(rpc::token_raw_to_ui(0, 9), "0.000000000");
  // Formatting also works for more places than token_ui_to_raw can scale to: the 20 digits get
  // five zeros in front to fill 25 places. The round trip below goes up to 19 decimals, where the
  // largest raw value reads 1.8446744073709551615.
  EXPECT_EQ(rpc::token_raw_to_ui(18'446'744'073'709'551'615ull, 25), "0.0000018446744073709551615");
  // Every raw amount survives the way back.
  for (std::uint64_t v : {0ull, 1ull, 999'999ull, 18'446'744'073'709'551'615ull})
    for (std::uint8_t d : {0, 6, 9, 19}) EXPECT_EQ(*rpc::token_ui_to_raw(rpc::token_raw_to_ui(v, d), d), v);
}

// Precision drops as the amount grows: nine places below 100'000 lamports, six from there, four
// from 1'000'000'000. The bracket is chosen by the lamports before rounding, which is why
// 999'999'999 shows as 1.000000 and not 1.0000. The last row rounds 1234.567890123 up to
// 1234.5679, so this text is for display and cannot give back the exact amount.
TEST(Amounts, FormatLamportsAsSol) {
  struct Case {
    std::uint64_t lamports;
    std::string text;
  } cases[] = {{0, "0.000000000 SOL"},       {1, "0.000000001 SOL"},          {5'000, "0.000005000 SOL"},
               {99'999, "0.000099999 SOL"},  {100'000, "0.000100 SOL"},         {50'000'000, "0.050000 SOL"},
               {999'999'999, "1.000000 SOL"}, {1'000'000'000, "1.0000 SOL"}, {1'234'567'890'123, "1234.5679 SOL"}};
  for (const auto& c : cases) EXPECT_EQ(rpc::format_lamports_as_sol(c.lamports), c.text);
}

// Only the shape of the text is judged here. "-1", "NaN" and "inf" count as amounts although the
// conversions to base units refuse them later, with their own messages.
TEST(AmountGrammar, WhichTextsAreAmounts) {
  for (const char* yes : {"1.5", ".5", "5.", "1e-3", "-1", "+2", "NaN", "inf", "-Infinity", "1E+10", "0", "007"})
    EXPECT_TRUE(rpc::is_amount_text(yes)) << yes;
  // At most one sign is allowed, a digit must stand on at least one side of the point, and an
  // exponent needs digits both before and after the e. Unlike sol_to_lamports, nothing is trimmed,
  // so a single space at either end is enough to fail.
  for (const char* no : {"abc", "1,5", " 1.5", "1.5 ", "", ".", "1e", "e5", "--1", "0x10", "1_000", "infinit", "1e+", "+-1"})
    EXPECT_FALSE(rpc::is_amount_text(no)) << no;
}

// The interface grammar to base units: exponents move the point, every
// refusal reads "Invalid amount..." and names the amount as given.
TEST(AmountGrammar, ToBaseUnits) {
  // The places are counted after the exponent is applied: at 0 decimals 1000e-3 is 1, while 150e-2
  // is 1.5 and refused. Exponents too long for any integer type must still give the right refusal.
  // The rows also fix which check wins: a zero is reported as zero even with a huge exponent, the
  // minus sign is reported before the zero in "-0", and "-NaN" is quoted as invalid, not called
  // negative.
  struct Case {
    std::string input;
    int decimals;  // -1: SOL
    std::uint64_t value;
    std::string error;  // empty: succeeds with value
  } cases[] = {
      {"1.005", -1, 1'005'000'000, ""},
      {"+1.005", -1, 1'005'000'000, ""},
      {"5e-3", -1, 5'000'000, ""},
      {"1.5E2", -1, 150'000'000'000, ""},
      {"0.0000000010", -1, 1, ""},
      {"1e-9", -1, 1, ""},
      {"0.0000000001", -1, 0, "Invalid amount: 0.0000000001 (SOL has 9 decimal places)"},
      {"1e-10", -1, 0, "Invalid amount: 1e-10 (SOL has 9 decimal places)"},
      {"5e-100000000000000000000", -1, 0, "Invalid amount: 5e-100000000000000000000 (SOL has 9 decimal places)"},
      {"0e-100000000000000000000", -1, 0, "Invalid amount: 0e-100000000000000000000 (must be greater than zero)"},
      {"0.000e400", -1, 0, "Invalid amount: 0.000e400 (must be greater than zero)"},
      {"18446744073.709551615", -1, 18'446'744'073'709'551'615ull, ""},
      {"18446744073.709551616", -1, 0, "Invalid amount: Amount too large: 18446744073.709551616"},
      {"1e30", -1, 0, "Invalid amount: Amount too large: 1e30"},
      {"1e99999999999999999999", -1, 0, "Invalid amount: Amount too large: 1e99999999999999999999"},
      {"0.00000000000000000000000000001e30", -1, 10'000'000'000, ""},
      {"-1", -1, 0, "Invalid amount: Amount cannot be negative"},
      {"-0", -1, 0, "Invalid amount: Amount cannot be negative"},
      {"inf", -1, 0, "Invalid amount: inf"},
      {"-NaN", -1, 0, "Invalid amount: -NaN"},
      {" 1", -1, 0, "Invalid amount:  1"},
      {"1,5", -1, 0, "Invalid amount: 1,5"},
      {"1.5", 0, 0, "Invalid amount: 1.5 (this token has 0 decimal places)"},
      {"1.50", 1, 15, ""},
      {"15e-1", 0, 0, "Invalid amount: 15e-1 (this token has 0 decimal places)"},
      {"150e-2", 0, 0, "Invalid amount: 150e-2 (this token has 0 decimal places)"},
      {"1000e-3", 0, 1, ""},
      {"0.01", 2, 1, ""},
      {"0.001", 2, 0, "Invalid amount: 0.001 (this token has 2 decimal places)"},
      {"2.000001", 6, 2'000'001, ""},
      {"2.0000001", 6, 0, "Invalid amount: 2.0000001 (this token has 6 decimal places)"},
      {"1", 19, 10'000'000'000'000'000'000ull, ""},
      {"2", 19, 0, "Invalid amount: Amount too large: 2"},
      // Nothing is moved for nothing.
      {"0", -1, 0, "Invalid amount: 0 (must be greater than zero)"},
      {"0.000000000", -1, 0, "Invalid amount: 0.000000000 (must be greater than zero)"},
      {"+0", 6, 0, "Invalid amount: +0 (must be greater than zero)"},
      {".0e5", 0, 0, "Invalid amount: .0e5 (must be greater than zero)"},
      {"-0.5", 6, 0, "Invalid amount: Amount cannot be negative"},
  };
  for (const auto& c : cases) {
    // The field is an int so that it can hold -1, which picks the SOL conversion with its nine
    // places. Other values are cast back to the 8 bits the token conversion takes.
    auto r = c.decimals < 0 ? rpc::amount_text_to_lamports(c.input)
                            : rpc::amount_text_to_raw(c.input, static_cast<std::uint8_t>(c.decimals));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.input << ": " << r.error().detail;
      EXPECT_EQ(*r, c.value) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().detail, c.error) << c.input;
    }
  }
}

// Amounts in texts a human reads are written in plain decimal.
TEST(AmountGrammar, PlainText) {
  // The point moves by the exponent and a plus sign is dropped, but the digits otherwise stay as
  // typed: 0.50 keeps its zero and .5 gains none. nullopt means there is no plain form, which
  // covers words, malformed text and also 1e30, although its shape is valid.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"1e3", "1000"},      {"1E3", "1000"},         {"+1000", "1000"}, {"0.50", "0.50"},
      {"5e-3", "0.005"},    {"1.5e2", "150"},        {"-2e1", "-20"},   {"12.345", "12.345"},
      {".5", ".5"},         {"1e-10", "0.0000000001"}, {"inf", std::nullopt}, {"-NaN", std::nullopt},
      {"1,5", std::nullopt}, {"", std::nullopt},    {"1e30", std::nullopt},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(rpc::plain_amount_text(in), want) << in;
}

// What a request that arrives may ask: never nothing, never less than nothing.
TEST(AmountGrammar, RefusedOnArrival) {
  // Here nullopt means the amount may pass, the reverse of its meaning for plain_amount_text. Zero
  // is tested before the sign, so "-0" is reported as not greater than zero, where
  // amount_text_to_lamports calls it negative.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"1", std::nullopt},
      {"0.000000001", std::nullopt},
      {"1e3", std::nullopt},
      {"0.0000000001", std::nullopt},  // finer than SOL: refused once the asset is known
      {"0", "Invalid amount: 0 (must be greater than zero)"},
      {"0.000", "Invalid amount: 0.000 (must be greater than zero)"},
      {"-0", "Invalid amount: -0 (must be greater than zero)"},
      {"0e5", "Invalid amount: 0e5 (must be greater than zero)"},
      {"-1", "Invalid amount: Amount cannot be negative"},
      {"-1e-3", "Invalid amount: Amount cannot be negative"},
      {"inf", "Invalid amount: inf"},
      {"NaN", "Invalid amount: NaN"},
      {"abc", "Invalid amount: abc"},
      {"", "Invalid amount: "},
  };
  // Comparing optionals keeps "no refusal" apart from any message: nullopt equals only nullopt, so
  // a refusal with an unexpected text and a missing refusal both fail the row.
  for (const auto& [in, want] : rows) EXPECT_EQ(rpc::amount_refusal(in), want) << in;
}
