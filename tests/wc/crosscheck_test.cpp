// Interoperation with the official WalletConnect JavaScript packages
// (@walletconnect/utils and @walletconnect/relay-auth, run offline): key
// agreement and topics, envelopes both ways byte for byte, pairing URIs
// formatted there and parsed here, and the relay token checked there.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "peers.hpp"
#include "wc/crypto.hpp"
#include "wc/pairing.hpp"

using namespace zazu_wc;
using namespace zazu_wc::crypto;
using nlohmann::json;

namespace {

// Both packages must be present, so a half-finished install counts as not installed.
bool wc_peers_installed() {
  return std::filesystem::exists(zazu_peers::peers_dir() + "/node_modules/@walletconnect/utils/package.json") &&
         std::filesystem::exists(zazu_peers::peers_dir() + "/node_modules/@walletconnect/relay-auth/package.json");
}

// Takes an array of requests and gives an array of answers. The tests read answers by position, so
// inserting a request in the middle of a batch shifts every index after it.
json js(const json& requests) { return zazu_peers::crosscheck(requests, "wc-crosscheck.mjs"); }

std::string hex(std::span<const std::uint8_t> b) { return zazu_base::hex_encode(b); }

// Throws instead of returning an error, so a malformed answer fails the running test without a
// check at each call.
std::vector<std::uint8_t> b64(const std::string& s) {
  auto r = zazu_base::base64_decode(s);
  if (!r) throw std::runtime_error("not base64: " + s);
  return *r;
}

std::string text_of(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

class WcCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing packages show up as a
    // failed test and not as a skipped one.
    if (!wc_peers_installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  }
};

TEST_F(WcCrossCheck, KeyAgreementAndTopicsBothWays) {
  const auto wallet = generate_x25519_keypair();
  const json dapp = js({{{"op", "keypair"}}})[0];
  auto dapp_pub = pubkey_from_hex(dapp["publicKey"].get<std::string>());
  ASSERT_TRUE(dapp_pub);
  auto ours = derive_session_key(wallet.secret, *dapp_pub);
  ASSERT_TRUE(ours);
  // The first two requests pair opposite halves: the dapp's secret with the wallet's public key,
  // then the reverse. X25519 agreement is symmetric, so both must give the key derived here. The
  // third hashes that key into the topic.
  const json answers = js({
      {{"op", "deriveSymKey"}, {"privateKey", dapp["privateKey"]}, {"publicKey", pubkey_to_hex(wallet.public_key)}},
      {{"op", "deriveSymKey"}, {"privateKey", hex(wallet.secret.span())}, {"publicKey", dapp["publicKey"]}},
      {{"op", "hashKey"}, {"key", hex(ours->span())}},
  });
  // Compared without printing the keys.
  EXPECT_TRUE(answers[0].get<std::string>() == hex(ours->span()));
  EXPECT_TRUE(answers[1].get<std::string>() == hex(ours->span()));
  EXPECT_EQ(answers[2].get<std::string>(), derive_topic(*ours));
}

TEST_F(WcCrossCheck, EnvelopesByteForByteAndBothWays) {
  SymKey key;
  zazu_base::random_fill(std::span<std::uint8_t>(key.bytes, 32));
  const std::string key_hex = hex(key.span());
  // Sealing must be repeatable for a byte comparison, so this nonce is fixed and also sent as
  // "iv". The key can still be random because both sides receive it.
  const Nonce nonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Ordinary JSON, an empty message, and text whose 6 characters take 9 bytes in UTF-8, which
  // would expose a length counted in characters.
  const std::string messages[] = {
      R"({"id":1700000000000123,"jsonrpc":"2.0","method":"wc_sessionPropose","params":{"id":1}})",
      "",
      "caf\xc3\xa9 \xe2\x82\xac",
  };
  const auto sender = generate_x25519_keypair();
  for (const auto& m : messages) {
    auto fixed = encrypt_envelope_with_nonce(key, nonce, zazu_base::as_bytes(m));
    auto random = encrypt_envelope(key, zazu_base::as_bytes(m));
    ASSERT_TRUE(fixed && random);
    // Builds a type 1 envelope by hand: the type byte, the sender's 32-byte public key, then the
    // random type 0 envelope without its own first byte. Reusing the sealed part works only if it
    // does not depend on the type byte or the sender key.
    std::vector<std::uint8_t> type1 = {1};
    type1.insert(type1.end(), sender.public_key.begin(), sender.public_key.end());
    type1.insert(type1.end(), random->begin() + 1, random->end());
    const json answers = js({
        {{"op", "encrypt"}, {"symKey", key_hex}, {"message", m}, {"iv", hex(nonce)}},
        {{"op", "decrypt"}, {"symKey", key_hex}, {"encoded", zazu_base::base64_encode(*random)}},
        {{"op", "decrypt"}, {"symKey", key_hex}, {"encoded", zazu_base::base64_encode(type1)}},
        {{"op", "encrypt"}, {"symKey", key_hex}, {"message", m}},
        {{"op", "encrypt"},
         {"symKey", key_hex},
         {"message", m},
         {"type", 1},
         {"senderPublicKey", pubkey_to_hex(sender.public_key)}},
    });
    // Sealed here with a fixed nonce: the same bytes as there.
    EXPECT_EQ(answers[0].get<std::string>(), zazu_base::base64_encode(*fixed));
    // Opened there.
    EXPECT_EQ(answers[1], m);
    EXPECT_EQ(answers[2], m);
    // Opened here: type 0 and type 1 made there.
    auto js_type0 = b64(answers[3]);
    auto js_type1 = b64(answers[4]);
    EXPECT_EQ(js_type0[0], 0);
    EXPECT_EQ(js_type1[0], 1);
    // The same call opens both kinds without being told which it gets, so the type has to come
    // from the envelope itself.
    auto o0 = decrypt_envelope(key, js_type0);
    auto o1 = decrypt_envelope(key, js_type1);
    ASSERT_TRUE(o0) << o0.error().text();
    ASSERT_TRUE(o1) << o1.error().text();
    EXPECT_EQ(text_of(*o0), m);
    EXPECT_EQ(text_of(*o1), m);
  }
}

TEST_F(WcCrossCheck, UrisFormattedThereParseHere) {
  SymKey key;
  zazu_base::random_fill(std::span<std::uint8_t>(key.bytes, 32));
  const std::string key_hex = hex(key.span());
  const std::string topic = derive_topic(key);
  // Holds the request and the values expected after parsing. The expected topic is taken from the
  // request, and an expiry of 0 stands for a URI without one.
  struct Case {
    json request;
    std::string relay;
    std::uint64_t expiry;
  };
  const Case cases[] = {
      {{{"op", "formatUri"}, {"topic", topic}, {"symKey", key_hex}, {"relayProtocol", "irn"}}, "irn", 0},
      {{{"op", "formatUri"},
        {"topic", topic},
        {"symKey", key_hex},
        {"relayProtocol", "irn"},
        {"expiryTimestamp", 1893456000}},
       "irn",
       1893456000},
      {{{"op", "formatUri"},
        {"topic", "abc"},
        {"symKey", key_hex},
        {"relayProtocol", "waku"},
        {"expiryTimestamp", 1700000000},
        {"methods", {"wc_sessionPropose"}}},
       "waku",
       1700000000},
  };
  json requests = json::array();
  for (const auto& c : cases) requests.push_back(c.request);
  const json uris = js(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string uri = uris[i];
    auto p = pairing::parse_pairing_uri(uri);
    ASSERT_TRUE(p) << uri << ": " << p.error().text();
    EXPECT_EQ(p->topic, cases[i].request["topic"]) << uri;
    EXPECT_TRUE(p->sym_key == key) << uri;
    EXPECT_EQ(p->relay_protocol, cases[i].relay) << uri;
    EXPECT_EQ(p->expiry_timestamp, cases[i].expiry) << uri;
  }
  // A failed ASSERT_TRUE in the loop leaves the test, so this dereference is reached only once the
  // same URI has parsed.
  EXPECT_EQ(pairing::parse_pairing_uri(uris[2].get<std::string>())->methods,
            std::vector<std::string>{"wc_sessionPropose"});
}

TEST_F(WcCrossCheck, RelayTokenVerifiedThere) {
  const auto key = generate_relay_signing_key();
  auto token = generate_relay_jwt(key, "wss://relay.example.org");
  ASSERT_TRUE(token);
  std::string tampered = *token;
  const auto dot = tampered.find('.');
  // Changes the third character of the payload, picking a replacement that always differs. A
  // payload starting with {" and a lowercase letter encodes as "eyJ", so here J becomes A.
  tampered[dot + 3] = tampered[dot + 3] == 'A' ? 'B' : 'A';
  const json answers = js({
      {{"op", "verifyJWT"}, {"jwt", *token}},
      {{"op", "decodeJWT"}, {"jwt", *token}},
      {{"op", "verifyJWT"}, {"jwt", tampered}},
  });
  EXPECT_EQ(answers[0], true);
  const json& d = answers[1];
  // Compared as parsed JSON, so member order does not matter.
  EXPECT_EQ(d["header"], json::parse(R"({"alg":"EdDSA","typ":"JWT"})"));
  EXPECT_EQ(d["payload"]["act"], "client_auth");
  EXPECT_EQ(d["payload"]["aud"], "wss://relay.example.org");
  // Lifetime in seconds, exactly one day. If exp were below iat, the unsigned subtraction would
  // wrap to a huge number and still fail.
  EXPECT_EQ(d["payload"]["exp"].get<std::uint64_t>() - d["payload"]["iat"].get<std::uint64_t>(), 86400u);
  EXPECT_EQ(d["payload"]["iss"], did_key_of(key.pubkey().bytes));
  EXPECT_EQ(d["issuerKey"], hex(key.pubkey().bytes));
  // The altered character can break the payload's JSON as well as the signature, so either a false
  // result or a reported error counts as rejection.
  EXPECT_TRUE(answers[2] == false || answers[2].contains("error")) << answers[2].dump();
}
