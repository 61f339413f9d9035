// Pairing URIs: what the parser reads, what it refuses (in its order of
// checks), and expiry.
#include <gtest/gtest.h>

#include <ctime>

#include "wc/pairing.hpp"

using namespace zazu_wc;
using zazu_wc::pairing::parse_pairing_uri;

namespace {

// 64 hex digits, so 32 bytes. It begins with "587", which the case with the percent sign in
// Refusals relies on.
const std::string kKey = "587d5484ce2a2a6ee3ba1962fdd7e8588e06200c46823bd18fbd67def96ad303";
// SHA-256 of the key bytes.
const std::string kTopic = "59c972aedb6c86a0b0671be5ab622856e50ac00d51dc80c084e3b2a2f035d434";

}  // namespace

TEST(WcPairingUri, Reads) {
  struct Case {
    std::string uri;
    std::string topic;
    std::string relay;
    std::vector<std::string> methods;
    std::uint64_t expiry;
  };
  // A missing relay-protocol reads as "irn" but an empty one stays empty, and a missing
  // expiryTimestamp reads as 0. Of "[wc_sessionPropose],[wc_authRequest]" only the first '[' and
  // the last ']' go before the split, so the inner brackets stay in the names. Encoded brackets
  // are removed too, but %2C is not read as a comma. An empty list adds nothing and does not clear
  // the methods read before it.
  const Case cases[] = {
      {"wc:" + kTopic + "@2?symKey=" + kKey, kTopic, "irn", {}, 0},
      {kTopic + "@2?symKey=" + kKey, kTopic, "irn", {}, 0},
      {"wc:" + kTopic + "@2?relay-protocol=irn&symKey=" + kKey + "&expiryTimestamp=1893456000", kTopic, "irn", {},
       1893456000},
      // The topic is taken as written; unknown and differently cased names are ignored.
      {"wc:any topic?@2?SymKey=zz&symKey=" + kKey + "&x=1&relay-protocol=", "any topic?", "", {}, 0},
      // A later symKey replaces an earlier one.
      {"wc:t@2?symKey=bad&symKey=" + kKey, "t", "irn", {}, 0},
      {"wc:t@2?symKey=" + kKey + "&expiryTimestamp=+5", "t", "irn", {}, 5},
      {"wc:t@2?symKey=" + kKey + "&expiryTimestamp=18446744073709551615", "t", "irn", {}, UINT64_MAX},
      // Methods: only the outermost bracket runs are removed, then split at commas.
      {"wc:t@2?symKey=" + kKey + "&methods=[wc_sessionPropose],[wc_authRequest]", "t", "irn",
       {"wc_sessionPropose]", "[wc_authRequest"}, 0},
      {"wc:t@2?symKey=" + kKey + "&methods=%5Bwc_sessionPropose%5D", "t", "irn", {"wc_sessionPropose"}, 0},
      {"wc:t@2?symKey=" + kKey + "&methods=[[a,b]]", "t", "irn", {"a", "b"}, 0},
      {"wc:t@2?symKey=" + kKey + "&methods=a%2Cb", "t", "irn", {"a%2Cb"}, 0},
      {"wc:t@2?symKey=" + kKey + "&methods=a,,b ", "t", "irn", {"a", "", "b "}, 0},
      {"wc:t@2?symKey=" + kKey + "&methods=[]", "t", "irn", {}, 0},
      {"wc:t@2?methods=x&symKey=" + kKey + "&methods=[]", "t", "irn", {"x"}, 0},
      // The text before "@2?" is the topic, even with other "@" in it.
      {"wc:a@1@2?symKey=" + kKey, "a@1", "irn", {}, 0},
  };
  for (const auto& c : cases) {
    auto p = parse_pairing_uri(c.uri);
    // The error is read only when the assertion fails, because a streamed message is evaluated
    // only then; a successful result has no error to read.
    ASSERT_TRUE(p) << c.uri << ": " << p.error().text();
    EXPECT_EQ(p->topic, c.topic) << c.uri;
    EXPECT_EQ(p->relay_protocol, c.relay) << c.uri;
    EXPECT_EQ(p->methods, c.methods) << c.uri;
    EXPECT_EQ(p->expiry_timestamp, c.expiry) << c.uri;
    // Every case carries kKey, so the key must give kTopic even where the URI names another topic,
    // such as "t". The parser does not compare the two.
    EXPECT_EQ(crypto::derive_topic(p->sym_key), kTopic) << c.uri;
  }
}

TEST(WcPairingUri, Refusals) {
  // The order is separator, topic, query parts, then the key. An empty query counts as one empty
  // part, so "wc:t@2?" is malformed and not short of a key. 18446744073709551616 is 2^64, one more
  // than the field can hold. In the last case "%35" stands in for three digits, which keeps the
  // length at 64, so the '%' itself is reported and not an odd length.
  const std::pair<std::string, std::string> cases[] = {
      {"wc:" + kTopic + "?symKey=" + kKey, "Invalid pairing URI: missing '@2?' separator"},
      {"wc:" + kTopic + "@2symKey=" + kKey, "Invalid pairing URI: missing '@2?' separator"},
      {"", "Invalid pairing URI: missing '@2?' separator"},
      {"wc:@2?symKey=" + kKey, "Invalid pairing URI: empty topic"},
      {"@2?", "Invalid pairing URI: empty topic"},
      {"wc:t@2?", "Invalid pairing URI: malformed query param: "},
      {"wc:t@2?symKey=" + kKey + "&", "Invalid pairing URI: malformed query param: "},
      {"wc:t@2?symKey=" + kKey + "&&x=1", "Invalid pairing URI: malformed query param: "},
      {"wc:t@2?flag&symKey=" + kKey, "Invalid pairing URI: malformed query param: flag"},
      // Query parts are checked left to right, before the key.
      {"wc:t@2?symKey=zz&expiryTimestamp=-1", "Invalid pairing URI: invalid expiryTimestamp: -1"},
      {"wc:t@2?symKey=" + kKey + "&expiryTimestamp=", "Invalid pairing URI: invalid expiryTimestamp: "},
      {"wc:t@2?symKey=" + kKey + "&expiryTimestamp=+", "Invalid pairing URI: invalid expiryTimestamp: +"},
      {"wc:t@2?symKey=" + kKey + "&expiryTimestamp=1e9", "Invalid pairing URI: invalid expiryTimestamp: 1e9"},
      {"wc:t@2?symKey=" + kKey + "&expiryTimestamp=18446744073709551616",
       "Invalid pairing URI: invalid expiryTimestamp: 18446744073709551616"},
      {"wc:t@2?symkey=" + kKey, "Invalid pairing URI: missing symKey parameter"},
      {"wc:t@2?relay-protocol=irn", "Invalid pairing URI: missing symKey parameter"},
      // Key failures keep their own kinds.
      {"wc:t@2?symKey=" + kKey.substr(0, 63), "Invalid hex: Odd number of digits"},
      {"wc:t@2?symKey=" + kKey.substr(0, 62), "Invalid symmetric key: expected 32 bytes, got 31"},
      {"wc:t@2?symKey=", "Invalid symmetric key: expected 32 bytes, got 0"},
      {"wc:t@2?symKey=%35" + kKey.substr(3), "Invalid hex: Invalid character '%' at position 0"},
  };
  for (const auto& [uri, text] : cases) {
    auto p = parse_pairing_uri(uri);
    ASSERT_FALSE(p) << uri;
    EXPECT_EQ(p.error().text(), text) << uri;
  }
  EXPECT_EQ(parse_pairing_uri("wc:@2?").error().kind, WcError::Kind::InvalidPairingUri);
  // One digit is an odd length, and this failure keeps the hex kind; it is not wrapped as an
  // invalid pairing URI.
  EXPECT_EQ(parse_pairing_uri("wc:t@2?symKey=0").error().kind, WcError::Kind::InvalidHex);
}

TEST(WcPairingUri, Expiry) {
  auto p = parse_pairing_uri("wc:t@2?symKey=" + kKey);
  ASSERT_TRUE(p);
  EXPECT_FALSE(pairing::is_pairing_expired(*p));
  // An expiry of 0 means that none was given, so the pairing does not expire even at the largest
  // possible time.
  EXPECT_FALSE(pairing::is_pairing_expired_at(*p, UINT64_MAX));
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  p->expiry_timestamp = now - 1;
  EXPECT_TRUE(pairing::is_pairing_expired(*p));
  // An hour ahead leaves room for a slow run; the exact limit is tested below with a given time.
  p->expiry_timestamp = now + 3600;
  EXPECT_FALSE(pairing::is_pairing_expired(*p));
  p->expiry_timestamp = 1000;
  // The moment of expiry already counts as expired: with 1000, the pairing is good at 999 and
  // expired from 1000 on.
  EXPECT_TRUE(pairing::is_pairing_expired_at(*p, 1000));
  EXPECT_TRUE(pairing::is_pairing_expired_at(*p, 1001));
  EXPECT_FALSE(pairing::is_pairing_expired_at(*p, 999));
}

// The URI as it may be stored and shown: the pairing's secret left out,
// whatever its case or place in the query; the rest as given.
TEST(WcPairingUri, WithoutItsSecret) {
  // The name is matched whole and in any case, so SYMKEY goes although the parser ignores it,
  // while symKeyX stays. A bare symKey without '=' goes as well. The remaining parts are joined
  // again with no stray '&', "@2?" stays even when nothing follows it, and a text without a query
  // comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"wc:" + kTopic + "@2?relay-protocol=irn&symKey=" + kKey + "&expiryTimestamp=1900000000",
       "wc:" + kTopic + "@2?relay-protocol=irn&expiryTimestamp=1900000000"},
      {"wc:t@2?symKey=" + kKey, "wc:t@2?"},
      {"wc:t@2?symKey=" + kKey + "&relay-protocol=irn", "wc:t@2?relay-protocol=irn"},
      {"wc:t@2?SYMKEY=" + kKey + "&symkey=" + kKey + "&methods=[a,b]", "wc:t@2?methods=[a,b]"},
      {"wc:t@2?symKey&relay-protocol=irn", "wc:t@2?relay-protocol=irn"},
      {"wc:t@2?symKeyX=1", "wc:t@2?symKeyX=1"},
      {"no query at all", "no query at all"},
  };
  for (const auto& [uri, shown] : cases) {
    EXPECT_EQ(pairing::without_sym_key(uri), shown) << uri;
    // This holds whatever the expected text says: a table entry that kept the key by mistake would
    // still fail here.
    EXPECT_EQ(pairing::without_sym_key(uri).find(kKey), std::string::npos) << uri;
  }
}
