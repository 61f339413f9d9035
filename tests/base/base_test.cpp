#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "base/ascii.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

using namespace zazu_base;

TEST(Encoding, Base64KnownVectors) {
  // RFC 4648 section 10 test vectors.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, enc] : rows) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), enc);
    auto back = base64_decode(enc);
    ASSERT_TRUE(back) << enc;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Encoding, Base64Refusals) {
  for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zh==", "====", "Zm9vY"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  EXPECT_TRUE(base64_decode("Zm9vYg", true));
}

TEST(Encoding, HexRoundTripAndRefusals) {
  const std::vector<std::uint8_t> v{0x00, 0x7f, 0xff, 0xa5};
  EXPECT_EQ(hex_encode(v), "007fffa5");
  EXPECT_EQ(*hex_decode("007FFFa5"), v);
  EXPECT_FALSE(hex_decode("0"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(Random, UuidV4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto u = uuid_v4();
    ASSERT_TRUE(is_uuid_text(u)) << u;
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    for (char c : u) EXPECT_FALSE(c >= 'A' && c <= 'Z');
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_FALSE(is_uuid_text("0123456789abcdef0123456789abcdef0123"));
}

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"Solana", "solana"},
      {"WSS", "wss"},
      {"Az09-_@[`{", "az09-_@[`{"},
      // UTF-8 sequences pass through untouched (no locale is consulted).
      {"\xC3\x84X\xCE\xA3", "\xC3\x84x\xCE\xA3"},
  };
  for (const auto& [in, lower] : rows) {
    EXPECT_EQ(ascii_lower(in), lower) << in;
    std::string copy = in;
    ascii_lower_in_place(copy);
    EXPECT_EQ(copy, lower) << in;
  }
  EXPECT_EQ(ascii_upper('q'), 'Q');
  EXPECT_EQ(ascii_upper('{'), '{');
}

TEST(Ascii, EqualityIgnoringCase) {
  struct Row {
    std::string_view a, b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},           {"inf", "INF", true},       {"InFiNiTy", "infinity", true},
      {"nan", "na", false},     {"abc", "abd", false},      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // not ASCII: compared as bytes
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ascii_iequals(r.a, r.b), r.equal) << r.a << " / " << r.b;
    EXPECT_EQ(ascii_iequals(r.b, r.a), r.equal) << r.b << " / " << r.a;
  }
}

TEST(Uuid, ReadsHyphenatedAndSimpleForms) {
  const std::string want = "0123abcd-4567-89ef-abcd-ef0123456789";
  for (const char* in : {"0123abcd-4567-89ef-abcd-ef0123456789", "0123ABCD-4567-89EF-ABCD-EF0123456789",
                         "0123abcd456789efabcdef0123456789", "0123ABCD456789efABCDEF0123456789"}) {
    auto id = parse_uuid(in);
    ASSERT_TRUE(id) << in;
    EXPECT_EQ(*id, want) << in;
  }
}

TEST(Uuid, ReportsTheFirstFault) {
  using K = UuidFault::Kind;
  struct Row {
    std::string_view in;
    K kind;
    std::size_t at;
    char found;
  };
  const Row rows[] = {
      {"", K::Length, 0, 0},
      {"0123abcd-4567-89ef-abcd-ef012345678", K::Length, 35, 0},
      {"{0123abcd-4567-89ef-abcd-ef0123456789}", K::Length, 38, 0},
      {"0123abcdx4567-89ef-abcd-ef0123456789", K::Hyphen, 9, 'x'},
      {"0123abcd-4567-89ef-abcd+ef0123456789", K::Hyphen, 24, '+'},
      {"0123abgd-4567-89ef-abcd-ef0123456789", K::Digit, 7, 'g'},
      {"0123abcd-4567-89ef-abcd-ef012345678-", K::Digit, 36, '-'},
      {"0123abcd-456789ef-abcd-ef0123456789", K::Length, 35, 0},
      {"0123abcd456789efabcdef012345678Z", K::Digit, 32, 'Z'},
      {"0123-bcd456789efabcdef0123456789", K::Digit, 5, '-'},
  };
  for (const auto& r : rows) {
    auto id = parse_uuid(r.in);
    ASSERT_FALSE(id) << r.in;
    EXPECT_EQ(id.error().kind, r.kind) << r.in;
    EXPECT_EQ(id.error().at, r.at) << r.in;
    if (r.kind != K::Length) {
      EXPECT_EQ(id.error().found, r.found) << r.in;
    }
  }
}

TEST(Uuid, NormalizesWrappedForms) {
  const std::string want = "0123abcd-4567-89ef-abcd-ef0123456789";
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"0123abcd-4567-89ef-abcd-ef0123456789", want},
      {"0123ABCD456789EFABCDEF0123456789", want},
      {"{0123ABCD-4567-89ef-abcd-ef0123456789}", want},
      {"urn:uuid:0123abcd-4567-89ef-abcd-ef0123456789", want},
      // Only the hyphenated form is taken inside braces or after the prefix.
      {"{0123abcd456789efabcdef0123456789}", ""},
      {"urn:uuid:0123abcd456789efabcdef0123456789", ""},
      {"URN:UUID:0123abcd-4567-89ef-abcd-ef0123456789", ""},
      {"{0123abcd-4567-89ef-abcd-ef0123456789", ""},
      {"not a uuid", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(normalize_uuid(in), out) << in;
}

TEST(Secret, WipeClearsContent) {
  SecretString s("correct horse battery staple");
  const char* p = s.data();
  const auto cap = s.capacity();
  s.wipe();
  EXPECT_TRUE(s.empty());
  for (std::size_t i = 0; i < cap; ++i) EXPECT_EQ(p[i], '\0');
  EXPECT_TRUE(constant_time_equal(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("ab")));
}

// Text from agents, dapps and token metadata: what would change how it shows
// (escape sequences, line breaks, direction changes) or hide text (zero-width
// and tag characters) is replaced by a visible mark, and an over-long text is
// cut with a visible mark.
TEST(OutsideText, ReplacesAndCuts) {
  const std::string fffd = "\uFFFD";
  const std::string cut(kCutMark);
  struct Row {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const Row rows[] = {
      {"plain name", 100, "plain name"},
      {"\x1b[31mred\x1b[0m", 100, fffd + "[31mred" + fffd + "[0m"},
      {"\x1b]8;;https://evil\x07link\x1b]8;;\x07", 100, fffd + "]8;;https://evil" + fffd + "link" + fffd + "]8;;" + fffd},
      {std::string("a\0b", 3), 100, "a" + fffd + "b"},
      {"pay\u202Eevil\u2066x\u2069", 100, "pay" + fffd + "evil" + fffd + "x" + fffd},
      {"zero\u200Bwidth\u200C\u200D\u2060\uFEFF\u180E", 100, "zero" + fffd + "width" + fffd + fffd + fffd + fffd + fffd},
      {"tag\U000E0041\U000E007F", 100, "tag" + fffd + fffd},
      {"bad \xC3", 100, "bad " + fffd},
      // Ordinary non-ASCII text stays, and counts by characters, not bytes.
      {"caf\u00e9 \u4e2d\U0001F600", 100, "caf\u00e9 \u4e2d\U0001F600"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde" + cut},
      {"\u4e2d\u4e2d\u4e2d\u4e2d", 3, "\u4e2d\u4e2d" + cut},
      {"\x1b\x1b\x1b\x1b", 2, fffd + cut},
      {"x", 0, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(outside_text(r.in, r.max), r.want) << debug_quote(r.in);
  // A long text: exactly the documented number of characters, the mark last.
  const std::string long_text(10068, 'd');
  const std::string stored = outside_text(long_text, kMaxDescriptionChars);
  EXPECT_EQ(stored.size(), kMaxDescriptionChars - 1 + cut.size());
  EXPECT_TRUE(stored.ends_with(cut));
}

TEST(Unicode, LowerAndWhiteSpace) {
  EXPECT_EQ(to_lower("MainNet-Beta"), "mainnet-beta");
  EXPECT_EQ(to_lower("ÉCOLE"), "école");
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // one-to-many mapping
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");     // final sigma
  EXPECT_EQ(trim_white_space("\u2003 x y\u0085\n"), "x y");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero width space is not White_Space
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_TRUE(is_valid_utf8("é"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  // Long runs of ASCII are read in words: a bad or cut-short sequence at
  // any place among them, and a good one, are still told apart.
  for (std::size_t at = 0; at <= 24; ++at) {
    std::string text(24, 'a');
    EXPECT_TRUE(is_valid_utf8(std::string(text).insert(at, "\u00E9"))) << at;
    EXPECT_TRUE(is_valid_utf8(std::string(text).insert(at, "\U0001F600"))) << at;
    EXPECT_FALSE(is_valid_utf8(std::string(text).insert(at, "\xFF"))) << at;
    EXPECT_FALSE(is_valid_utf8(std::string(text).insert(at, "\xE2\x82"))) << at;
    EXPECT_FALSE(is_valid_utf8(std::string(text).insert(at, "\xED\xA0\x80"))) << at;
  }
}

// A malformed sequence gives no value and moves on by one byte, so that each
// of its bytes counts as one character; the encoder writes into a secret
// string as into any other.
TEST(Unicode, DecodeStepsOverMalformedBytesOneByOne) {
  struct Row {
    std::string text;
    std::vector<std::optional<char32_t>> values;
  };
  const Row rows[] = {
      {"a\u00E9\u20AC\U0001F600", {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}},
      {"\xE2\x82", {std::nullopt, std::nullopt}},               // cut short
      {"\xC0\xAF", {std::nullopt, std::nullopt}},               // overlong
      {"\xED\xA0\x80", {std::nullopt, std::nullopt, std::nullopt}},  // surrogate
      {"\xF4\x90\x80\x80", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},  // past U+10FFFF
  };
  for (const auto& row : rows) {
    std::vector<std::optional<char32_t>> got;
    for (std::size_t pos = 0; pos < row.text.size();) got.push_back(decode_utf8(row.text, pos));
    EXPECT_EQ(got, row.values) << debug_quote(row.text);
    EXPECT_EQ(count_chars(row.text), row.values.size()) << debug_quote(row.text);
  }
  SecretString secret;
  std::string plain;
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) {
    append_utf8(secret, c);
    append_utf8(plain, c);
  }
  EXPECT_EQ(secret.view(), plain);
  EXPECT_EQ(plain, "a\u00E9\u20AC\U0001F600");
}

// An instant moved by a duration keeps its nanoseconds within their second,
// whichever way it moves and whatever the duration's unit.
TEST(Time, AnInstantMovedByADuration) {
  using namespace std::chrono;
  using zazu_base::UtcTime;
  const UtcTime t{100, 999'000'000};
  EXPECT_EQ(t + milliseconds(1), (UtcTime{101, 0}));
  EXPECT_EQ(t - milliseconds(1'000), (UtcTime{99, 999'000'000}));
  EXPECT_EQ(t - nanoseconds(999'000'001), (UtcTime{99, 999'999'999}));
  EXPECT_EQ((UtcTime{5, 0}) - nanoseconds(1), (UtcTime{4, 999'999'999}));
  EXPECT_EQ(t + hours(24 * 7), (UtcTime{100 + 7 * 86'400, 999'000'000}));
  EXPECT_EQ(t - seconds(200), (UtcTime{-100, 999'000'000}));
  // A duration of seconds too long for nanoseconds moves whole seconds.
  EXPECT_EQ((UtcTime{0, 1}) + seconds(253'402'300'799), (UtcTime{253'402'300'799, 1}));
}
