// Key texts, topics, X25519 session keys, envelopes, the relay token and the
// error texts.
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <set>

#include "base/encoding.hpp"
#include "http/ws_client.hpp"
#include "json/json.hpp"
#include "solana/base58.hpp"
#include "wc/crypto.hpp"
#include "wc/error.hpp"

using namespace zazu_wc;
using namespace zazu_wc::crypto;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Byte i holds fill + i, so key_of(0) is 00 01 02 ... 1f, the bytes that the hex text in HexTexts
// spells out. Neighbouring fills differ in every byte, which gives the wrong-key cases a key
// unlike the right one.
SymKey key_of(std::uint8_t fill) {
  SymKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(fill + i);
  return k;
}

}  // namespace

TEST(WcError, DisplayTexts) {
  // Each kind puts its own prefix before the detail and adds nothing else. An empty detail still
  // leaves the prefix whole, so protocol("") ends in a colon and a space.
  const std::pair<WcError, std::string> cases[] = {
      {WcError::invalid_pairing_uri("empty topic"), "Invalid pairing URI: empty topic"},
      {WcError::encryption("aead error"), "Encryption failed: aead error"},
      {WcError::decryption("empty envelope"), "Decryption failed: empty envelope"},
      {WcError::invalid_sym_key(31), "Invalid symmetric key: expected 32 bytes, got 31"},
      {WcError::invalid_hex("Odd number of digits"), "Invalid hex: Odd number of digits"},
      {WcError::json(zazu_json::Error{"missing field `id`"}), "JSON error: missing field `id`"},
      {WcError::jwt("clock"), "JWT generation failed: clock"},
      {WcError::protocol(""), "Protocol error: "},
      {WcError(zazu_http::WsError{zazu_http::WsError::Kind::Connect, "connection failed: refused"}),
       "WebSocket error: connection failed: refused"},
      {WcError::connection_closed(), "Relay connection closed"},
      {WcError::timeout("irn_publish (id=5)"), "Relay timeout: irn_publish (id=5)"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text);
  // This kind carries no detail, so its text is just the 23 characters of the sentence, with no
  // colon or space after it.
  EXPECT_EQ(WcError::connection_closed().text().size(), 23u);
}

TEST(WcKeys, HexTexts) {
  const std::string lower = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string upper = lower;
  // The cast to unsigned char matters because std::toupper is undefined for negative values, which
  // a plain char can hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto a = parse_sym_key(lower);
  auto b = parse_sym_key(upper);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  EXPECT_TRUE(*a == key_of(0));
  auto pk = pubkey_from_hex(upper);
  ASSERT_TRUE(pk);
  // Reading takes either case but writing gives lower case only, so a key read from upper-case
  // digits does not come back as it was typed.
  EXPECT_EQ(pubkey_to_hex(*pk), lower);

  struct Bad {
    std::string text;
    std::string error;
  };
  // Positions count bytes from 0, and a bad byte is shown as the character with that code. The
  // two-byte UTF-8 letter C3 A9 is therefore reported by its first byte alone, as U+00C3, which is
  // itself written C3 83. The literal "\x01" "0" is split because a hex escape would otherwise
  // take the following 0 as one more digit.
  const Bad bad[] = {
      {lower.substr(0, 63), "Invalid hex: Odd number of digits"},
      {lower.substr(0, 62), "Invalid symmetric key: expected 32 bytes, got 31"},
      {lower + "aa", "Invalid symmetric key: expected 32 bytes, got 33"},
      {"", "Invalid symmetric key: expected 32 bytes, got 0"},
      {"00g1" + lower.substr(4), "Invalid hex: Invalid character 'g' at position 2"},
      {"0z" + lower.substr(2), "Invalid hex: Invalid character 'z' at position 1"},
      {"0\n" + lower.substr(2), "Invalid hex: Invalid character '\\n' at position 1"},
      {"'0" + lower.substr(2), "Invalid hex: Invalid character '\\'' at position 0"},
      {"\x01" "0" + lower.substr(2), "Invalid hex: Invalid character '\\u{1}' at position 0"},
      {"\xc3\xa9" + lower.substr(2), "Invalid hex: Invalid character '\xc3\x83' at position 0"},
      // A bad character is reported before a wrong length; odd length before both.
      {"zz", "Invalid hex: Invalid character 'z' at position 0"},
      {"zzz", "Invalid hex: Odd number of digits"},
  };
  // Both parsers must give the same text for the same input, so a public key of the wrong length
  // is also reported as a symmetric key.
  for (const auto& c : bad) {
    auto k = parse_sym_key(c.text);
    // The assertion has to come before error(), since reading the error of a std::expected that
    // holds a value is undefined.
    ASSERT_FALSE(k) << c.error;
    EXPECT_EQ(k.error().text(), c.error);
    auto p = pubkey_from_hex(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), c.error);
  }
  EXPECT_EQ(parse_sym_key(lower.substr(0, 62)).error().kind, WcError::Kind::InvalidSymKey);
  // The count is in bytes, not digits: 62 digits make 31.
  EXPECT_EQ(parse_sym_key(lower.substr(0, 62)).error().count, 31u);
}

TEST(WcKeys, Topics) {
  // SHA-256 of 32 zero bytes.
  EXPECT_EQ(derive_topic(SymKey{}), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
  // Random keys catch a byte written without its leading zero. About one byte in 16 is below 0x10,
  // so 20 topics of 32 bytes hold some 40 of them, and each one written short would make its text
  // shorter than 64.
  for (int i = 0; i < 20; ++i) {
    const auto kp = generate_x25519_keypair();
    SymKey k;
    // The X25519 secret serves here only as 32 random bytes for a symmetric key; no key agreement
    // takes place.
    std::copy(kp.secret.bytes, kp.secret.bytes + 32, k.bytes);
    const std::string t = derive_topic(k);
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(WcKeys, SessionKeyAgreesOnBothSides) {
  const auto wallet = generate_x25519_keypair();
  const auto dapp = generate_x25519_keypair();
  EXPECT_NE(wallet.public_key, dapp.public_key);
  EXPECT_EQ(x25519_public_key(wallet.secret), wallet.public_key);
  // Each side joins its own secret with the other's public key. X25519 gives both the same shared
  // value, so they reach one key, and from it one topic, without ever sending the key.
  auto a = derive_session_key(wallet.secret, dapp.public_key);
  auto b = derive_session_key(dapp.secret, wallet.public_key);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(derive_topic(*a), derive_topic(*b));
  // A peer key of small order would make the key public: refused.
  auto weak = derive_session_key(wallet.secret, X25519PublicKey{});
  ASSERT_FALSE(weak);
  EXPECT_EQ(weak.error().text(), "Protocol error: peer public key is of small order");
}

TEST(WcEnvelope, SealAndOpen) {
  const SymKey key = key_of(7);
  auto empty = encrypt_envelope(key, {});
  ASSERT_TRUE(empty);
  // An envelope of nothing is the smallest there is: 1 type byte, 12 of nonce and 16 of tag make
  // 29. This is the minimum that the type-0 length check in Refusals names.
  EXPECT_EQ(empty->size(), 29u);
  EXPECT_EQ((*empty)[0], 0);
  auto opened = decrypt_envelope(key, *empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  const auto msg = bytes_of(R"({"id":1,"jsonrpc":"2.0","method":"wc_sessionPing","params":{}})");
  auto e1 = encrypt_envelope(key, msg);
  auto e2 = encrypt_envelope(key, msg);
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->size(), 1 + 12 + msg.size() + 16);
  // Bytes 1 to 12 are the nonce, which must be new for each call. With a repeated nonce, the same
  // message under the same key would seal to the same bytes.
  EXPECT_NE(std::vector<std::uint8_t>(e1->begin() + 1, e1->begin() + 13),
            std::vector<std::uint8_t>(e2->begin() + 1, e2->begin() + 13));
  EXPECT_EQ(*decrypt_envelope(key, *e1), msg);
  EXPECT_EQ(*decrypt_envelope(key, *e2), msg);

  // A type-1 envelope is opened with the caller's key, whatever key it carries.
  std::vector<std::uint8_t> t1 = {1};
  const auto other = generate_x25519_keypair();
  t1.insert(t1.end(), other.public_key.begin(), other.public_key.end());
  // A type-1 envelope has a 32-byte public key between the type byte and the nonce; the rest is
  // laid out as in type 0. The nonce, ciphertext and tag of a type-0 envelope can therefore be
  // moved over as they are. This opens only while the tag covers neither the type byte nor the
  // carried key.
  t1.insert(t1.end(), e1->begin() + 1, e1->end());
  EXPECT_EQ(*decrypt_envelope(key, t1), msg);
  std::vector<std::uint8_t> t1_empty = {1};
  t1_empty.insert(t1_empty.end(), 32, 0xAB);
  t1_empty.insert(t1_empty.end(), empty->begin() + 1, empty->end());
  // 1 type byte, 32 of public key, 12 of nonce and 16 of tag make 61, the type-1 minimum.
  ASSERT_EQ(t1_empty.size(), 61u);
  EXPECT_TRUE(decrypt_envelope(key, t1_empty)->empty());
}

TEST(WcEnvelope, Refusals) {
  const SymKey key = key_of(7);
  auto good = *encrypt_envelope(key, bytes_of("hello"));
  auto tampered = good;
  // The last byte belongs to the tag, so one flipped bit there must refuse the message although
  // its ciphertext is unchanged.
  tampered.back() ^= 1;
  std::vector<std::uint8_t> t1 = {1};
  t1.insert(t1.end(), 32, 0);
  t1.insert(t1.end(), tampered.begin() + 1, tampered.end());
  const auto wrong_key = *encrypt_envelope(key_of(8), bytes_of("hello"));

  struct Case {
    std::vector<std::uint8_t> envelope;
    std::string error;
  };
  // The checks run in the order empty, type, length, tag. A lone byte 2 is reported as an unknown
  // type and not as too short, while 28 zero bytes pass as type 0 and miss the minimum by one. At
  // 29 zero bytes the length is enough and the tag check refuses.
  const Case cases[] = {
      {{}, "Decryption failed: empty envelope"},
      {std::vector<std::uint8_t>(28, 0), "Decryption failed: type-0 envelope too short: 28 bytes (min 29)"},
      {{0}, "Decryption failed: type-0 envelope too short: 1 bytes (min 29)"},
      {[] {
         // 60 bytes is one below the type-1 minimum. The lambda is there because the first byte
         // must differ from the rest.
         std::vector<std::uint8_t> v(60, 0);
         v[0] = 1;
         return v;
       }(),
       "Decryption failed: type-1 envelope too short: 60 bytes (min 61)"},
      {{2}, "Decryption failed: unsupported envelope type: 2 (expected 0 or 1)"},
      {std::vector<std::uint8_t>(100, 255), "Decryption failed: unsupported envelope type: 255 (expected 0 or 1)"},
      {std::vector<std::uint8_t>(29, 0), "Decryption failed: type-0 decryption failed: aead error"},
      {tampered, "Decryption failed: type-0 decryption failed: aead error"},
      {wrong_key, "Decryption failed: type-0 decryption failed: aead error"},
      {t1, "Decryption failed: type-1 decryption failed: aead error"},
  };
  for (const auto& c : cases) {
    auto r = decrypt_envelope(key, c.envelope);
    ASSERT_FALSE(r) << c.error;
    // A wrong length, an unknown type and a failed tag all share one kind; only the text tells
    // them apart.
    EXPECT_EQ(r.error().kind, WcError::Kind::Decryption);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// The beginning of a sealed message, read from the beginning of its
// envelope alone (type 0 and type 1): as far as it reaches, the message's
// own bytes; nothing for a beginning that ends before the message does.
TEST(WcEnvelope, TheBeginningOfAnEnvelopeReadsAsTheBeginningOfItsMessage) {
  const SymKey key = key_of(7);
  std::string text = R"({"id":1765432109876543,"jsonrpc":"2.0","method":"wc_sessionRequest","params":{)";
  // The padding makes the message far longer than the cut of 1000, so that cut ends inside the
  // message.
  text += std::string(5000, 'x');
  const auto msg = bytes_of(text);
  const auto sealed = *encrypt_envelope(key, msg);
  std::vector<std::uint8_t> t1 = {1};
  t1.insert(t1.end(), 32, 0xAB);
  t1.insert(t1.end(), sealed.begin() + 1, sealed.end());
  // head is the number of bytes before the ciphertext: 1 + 12 = 13 for type 0, and 1 + 32 + 12 =
  // 45 for type 1.
  for (const auto& [envelope, head] : {std::pair{sealed, std::size_t{13}}, std::pair{t1, std::size_t{45}}}) {
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{64}, std::size_t{65},
                            std::size_t{1000}, msg.size()}) {
      // The ciphertext is as long as the message, so head + cut bytes must read as exactly cut
      // bytes. A cut of 0 leaves only the header, and a cut of msg.size() leaves out just the tag.
      const std::vector<std::uint8_t> beginning(envelope.begin(), envelope.begin() + head + cut);
      const auto read = read_envelope_beginning(key, beginning);
      ASSERT_TRUE(read) << cut;
      EXPECT_EQ(*read, std::vector<std::uint8_t>(msg.begin(), msg.begin() + cut)) << cut;
    }
    // Five bytes end inside the nonce, so nothing can be read yet. That is an empty success here,
    // whereas decrypt_envelope refuses such a short envelope.
    EXPECT_TRUE(read_envelope_beginning(key, std::vector<std::uint8_t>(envelope.begin(), envelope.begin() + 5))->empty());
  }
  // Another key reads other bytes (nothing here tells it apart: the tag is
  // not at hand); a type the wallet does not know reads nothing.
  EXPECT_NE(*read_envelope_beginning(key_of(8), std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + 100)),
            std::vector<std::uint8_t>(msg.begin(), msg.begin() + 87));
  // The type is judged from the first byte, so an unknown one is refused even when the rest is too
  // short to read.
  EXPECT_EQ(read_envelope_beginning(key, std::vector<std::uint8_t>{2, 0, 0}).error().text(),
            "Decryption failed: unsupported envelope type: 2 (expected 0 or 1)");
  EXPECT_EQ(read_envelope_beginning(key, {}).error().text(), "Decryption failed: empty envelope");
}

TEST(WcRelayToken, Form) {
  const auto key = generate_relay_signing_key();
  const std::string aud = "wss://relay.example.org";
  // The clock the token reads (std::time may lag it by a tick at a second's turn).
  const auto seconds_now = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  // The two readings enclose the token's own, so the check of iat holds even when the second turns
  // during the call.
  const auto before = seconds_now();
  auto token = generate_relay_jwt(key, aud);
  const auto after = seconds_now();
  ASSERT_TRUE(token);
  // The parts are base64url without padding: no '=' at the end, and '-' and '_' in place of '+'
  // and '/'.
  EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);
  const auto dot1 = token->find('.');
  const auto dot2 = token->find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos);
  EXPECT_EQ(token->find('.', dot2 + 1), std::string::npos);
  auto header = zazu_base::base64url_decode(token->substr(0, dot1));
  ASSERT_TRUE(header);
  EXPECT_EQ(std::string(header->begin(), header->end()), R"({"alg":"EdDSA","typ":"JWT"})");
  // The length dot2 - dot1 - 1 leaves out both dots.
  auto claims_bytes = zazu_base::base64url_decode(token->substr(dot1 + 1, dot2 - dot1 - 1));
  ASSERT_TRUE(claims_bytes);
  const std::string claims_text(claims_bytes->begin(), claims_bytes->end());
  auto claims = nlohmann::json::parse(claims_text);
  EXPECT_EQ(claims["act"], "client_auth");
  EXPECT_EQ(claims["aud"], aud);
  // The token is valid for 86400 seconds, one day.
  EXPECT_EQ(claims["exp"].get<std::uint64_t>() - claims["iat"].get<std::uint64_t>(), 86400u);
  EXPECT_GE(claims["iat"].get<std::uint64_t>(), before);
  EXPECT_LE(claims["iat"].get<std::uint64_t>(), after);
  const std::string sub = claims["sub"];
  EXPECT_EQ(sub.size(), 64u);
  EXPECT_EQ(sub.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Members in this order, compact.
  const std::string expected_prefix = R"({"act":"client_auth","aud":")" + aud + R"(","exp":)";
  // The order and spacing are checked on the raw text, since the parsed object no longer shows
  // either.
  EXPECT_TRUE(claims_text.starts_with(expected_prefix)) << claims_text;
  EXPECT_NE(claims_text.find(R"(,"iat":)"), std::string::npos);
  EXPECT_LT(claims_text.find(R"("iat")"), claims_text.find(R"("iss")"));
  EXPECT_LT(claims_text.find(R"("iss")"), claims_text.find(R"("sub")"));

  // The issuer is the did:key of the public key.
  const std::string iss = claims["iss"];
  ASSERT_TRUE(iss.starts_with("did:key:z"));
  // "did:key:z" is 9 characters, and its 'z' marks base58btc, so the encoded key starts at index
  // 9.
  auto decoded = zazu_solana::base58_decode(iss.substr(9));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 34u);
  // ED 01 is the multicodec prefix of an Ed25519 public key; the 32 key bytes after it make 34.
  EXPECT_EQ((*decoded)[0], 0xED);
  EXPECT_EQ((*decoded)[1], 0x01);
  EXPECT_TRUE(std::equal(decoded->begin() + 2, decoded->end(), key.pubkey().bytes.begin()));

  // The signature verifies over the first two parts.
  auto sig = zazu_base::base64url_decode(token->substr(dot2 + 1));
  ASSERT_TRUE(sig);
  ASSERT_EQ(sig->size(), 64u);
  zazu_solana::Signature s;
  std::copy(sig->begin(), sig->end(), s.bytes.begin());
  // What is signed is the encoded text up to the second dot, without that dot, and not the decoded
  // JSON.
  EXPECT_TRUE(zazu_solana::ed25519_verify(key.pubkey(), zazu_base::as_bytes(token->substr(0, dot2)), s));

  // A fresh subject every time; the audience copied as given.
  auto again = relay_jwt_at(key, aud + "/", 1700000000);
  auto again_claims = nlohmann::json::parse([&] {
    auto b = *zazu_base::base64url_decode(again.substr(again.find('.') + 1, again.rfind('.') - again.find('.') - 1));
    return std::string(b.begin(), b.end());
  }());
  EXPECT_EQ(again_claims["aud"], aud + "/");
  EXPECT_EQ(again_claims["iat"], 1700000000u);
  // With the time passed in, the expiry is exact: 1700000000 + 86400 = 1700086400.
  EXPECT_EQ(again_claims["exp"], 1700086400u);
  EXPECT_NE(again_claims["sub"], claims["sub"]);
}

TEST(WcRelayToken, DidKeyOfAKnownKey) {
  // The all-zero public key: 0xED 0x01 then 32 zeros in base58btc.
  std::array<std::uint8_t, 32> zero{};
  // Only the first two bytes are given; the language sets the other 32 to zero.
  std::array<std::uint8_t, 34> prefixed{0xED, 0x01};
  EXPECT_EQ(did_key_of(zero), "did:key:z" + zazu_solana::base58_encode(prefixed));
  EXPECT_TRUE(did_key_of(zero).starts_with("did:key:z6Mk"));
}
