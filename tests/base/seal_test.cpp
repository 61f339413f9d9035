// Password-based sealing: what is sealed opens with the same password only,
// and any changed byte of salt, nonce, ciphertext or tag is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/seal.hpp"

using namespace zazu_base;

namespace {

// Seals short texts and opens them again, intact or altered. Salt and nonce get their full size up
// front and seal::seal fills them, while the body holds the ciphertext followed by the tag. The
// tests read these parts back from one Sealed value and change copies of it.
struct Sealed {
  std::vector<std::uint8_t> salt = std::vector<std::uint8_t>(seal::kSaltLen);
  std::vector<std::uint8_t> nonce = std::vector<std::uint8_t>(seal::kNonceLen);
  std::vector<std::uint8_t> body;
};

Sealed seal_text(std::string_view password, std::string_view plain) {
  Sealed s;
  s.body.resize(plain.size() + seal::kTagLen);
  auto r = seal::seal(as_bytes(password), as_bytes(plain), s.salt, s.nonce, s.body);
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return s;
}

TEST(Seal, RoundTripsWithFreshSaltAndNonce) {
  // The length 31 is given because a view made from the bare literal would stop at the zero byte,
  // after 14 characters.
  for (std::string_view plain : {std::string_view(""), std::string_view("x"), std::string_view("a longer text\n\0with a zero byte", 31)}) {
    for (std::string_view password : {"", "correct horse"}) {
      const auto a = seal_text(password, plain);
      const auto b = seal_text(password, plain);
      EXPECT_NE(a.salt, b.salt);
      EXPECT_NE(a.nonce, b.nonce);
      auto opened = seal::open(as_bytes(password), a.salt, a.nonce, a.body);
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->view(), plain);
    }
  }
}

TEST(Seal, WrongPasswordAndChangedBytesAreRefused) {
  const auto s = seal_text("pw-one", "the secret words");
  EXPECT_EQ(seal::open(as_bytes("pw-two"), s.salt, s.nonce, s.body).error().kind, seal::Error::Kind::Open);
  EXPECT_EQ(seal::open(as_bytes("PW-ONE"), s.salt, s.nonce, s.body).error().kind, seal::Error::Kind::Open);
  struct Row {
    const char* what;
    std::vector<std::uint8_t> Sealed::*field;
    std::size_t at;
  };
  // The plaintext "the secret words" has 16 bytes, so body index 16 + 3 is the fourth byte of the
  // tag.
  const Row rows[] = {
      {"salt", &Sealed::salt, 0},          {"salt", &Sealed::salt, seal::kSaltLen - 1},
      {"nonce", &Sealed::nonce, 5},        {"ciphertext", &Sealed::body, 0},
      {"tag", &Sealed::body, 16 + 3},
  };
  for (const auto& r : rows) {
    // A fresh copy for each row, so exactly one bit differs from what was sealed.
    auto bad = s;
    (bad.*r.field)[r.at] ^= 0x01;
    auto opened = seal::open(as_bytes("pw-one"), bad.salt, bad.nonce, bad.body);
    ASSERT_FALSE(opened) << r.what << " " << r.at;
    EXPECT_EQ(opened.error().kind, seal::Error::Kind::Open) << r.what;
  }
  auto cut = s;
  // One byte less than a tag: there is no room even for an empty ciphertext.
  cut.body.resize(seal::kTagLen - 1);
  EXPECT_EQ(seal::open(as_bytes("pw-one"), cut.salt, cut.nonce, cut.body).error().kind, seal::Error::Kind::Open);
  auto short_nonce = s;
  short_nonce.nonce.resize(8);
  EXPECT_EQ(seal::open(as_bytes("pw-one"), short_nonce.salt, short_nonce.nonce, short_nonce.body).error().kind,
            seal::Error::Kind::Open);
  auto short_salt = s;
  short_salt.salt.resize(4);
  // A short salt fails while the key is derived, before anything is opened, hence the other kind.
  auto e = seal::open(as_bytes("pw-one"), short_salt.salt, short_salt.nonce, short_salt.body);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, seal::Error::Kind::KeyDerivation);
  EXPECT_EQ(e.error().text, "salt is too short");
}

}  // namespace
