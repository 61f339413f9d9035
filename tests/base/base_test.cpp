#include <gtest/gtest.h>

#include <set>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"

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
