// Secrets at rest (checked against Python's argon2 + cryptography).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../common/temp_dir.hpp"
#include "base/encoding.hpp"
#include "wallet/crypto.hpp"

using namespace zazu_wallet;
using namespace zazu_wallet::crypto;

namespace {

// The key bytes are multiples of seven cut to eight bits; with the default 32 they run from 0 to
// 217 and do not wrap, so the JSON array holds one-, two- and three-digit numbers.
WalletSecrets sample(std::string phrase = "abandon ability able", std::size_t key_len = 32) {
  WalletSecrets s;
  s.seed_phrase = zazu_base::SecretString(phrase);
  for (std::size_t i = 0; i < key_len; ++i) s.private_key.push_back(static_cast<std::uint8_t>(i * 7));
  return s;
}

// The span owns nothing; callers here pass string literals, whose bytes outlive the call.
std::span<const std::uint8_t> pw(std::string_view s) { return bytes_of(s); }

const char* kId = "3f2a1c9e-0000-4000-8000-000000000001";

}  // namespace

TEST(Secrets, JsonFormExact) {
  WalletSecrets s;
  s.seed_phrase = zazu_base::SecretString("a \"q\" \\ \n\x01 é");
  s.private_key = {0, 9, 10, 99, 100, 255};
  EXPECT_EQ(secrets_to_json(s).view(), "{\"seed_phrase\":\"a \\\"q\\\" \\\\ \\n\\u0001 é\",\"private_key\":[0,9,10,99,100,255]}");
  auto back = secrets_from_json(secrets_to_json(s).view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->seed_phrase.view(), s.seed_phrase.view());
  EXPECT_EQ(back->private_key, s.private_key);

  struct Case {
    std::string json;
    bool ok;
    std::string seed;
  } cases[] = {
      {R"({"private_key":[1,2],"seed_phrase":"x","extra":{"a":[1,{"b":null}]}})", true, "x"},
      {R"( ["x",[1,2]] )", true, "x"},
      {R"({"seed_phrase":"\u00e9\ud83d\ude00","private_key":[]})", true, "\xc3\xa9\xf0\x9f\x98\x80"},
      {R"({"seed_phrase":"x"})", false, ""},
      {R"({"private_key":[1]})", false, ""},
      {R"({"seed_phrase":"x","seed_phrase":"y","private_key":[]})", false, ""},
      {R"({"seed_phrase":"x","private_key":[256]})", false, ""},
      {R"({"seed_phrase":"x","private_key":[-1]})", false, ""},
      {R"({"seed_phrase":"x","private_key":[1.5]})", false, ""},
      {R"({"seed_phrase":"x","private_key":[]} x)", false, ""},
      {R"("text")", false, ""},
      {R"(["x"])", false, ""},
  };
  for (const auto& c : cases) {
    auto r = secrets_from_json(c.json);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    // The seed is compared only where success was expected; a wrongly accepted document has
    // already failed on the line above.
    if (r && c.ok) {
      EXPECT_EQ(r->seed_phrase.view(), c.seed);
    }
  }
  EXPECT_EQ(secrets_from_json("42").error(), "invalid type: expected struct WalletSecrets");
}

TEST(Secrets, EncryptDecryptRoundTrips) {
  const auto s = sample();
  // Encrypting the same secrets twice with one password shows that salt and nonce are drawn afresh
  // on each call, so equal inputs do not give equal ciphertexts.
  auto a = encrypt_secrets(kId, s, pw("hunter2"));
  auto b = encrypt_secrets(kId, s, pw("hunter2"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->wallet_id, kId);
  EXPECT_EQ(a->salt.size(), 16u);
  EXPECT_EQ(a->nonce.size(), 12u);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  // GCM keeps the plaintext's length and appends a 16-byte tag, so the size is exactly the JSON
  // plus 16.
  EXPECT_EQ(a->ciphertext.size(), secrets_to_json(s).size() + 16);
  for (const auto* e : {&*a, &*b}) {
    auto d = decrypt_secrets(*e, pw("hunter2"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->seed_phrase.view(), s.seed_phrase.view());
    EXPECT_EQ(d->private_key, s.private_key);
  }
  // Empty password, empty phrase.
  const auto k = sample("", 32);
  auto e = encrypt_secrets(kId, k, pw(""));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ciphertext.size(), secrets_to_json(k).size() + 16);
  EXPECT_TRUE(secrets_to_json(k).view().starts_with(R"({"seed_phrase":"","private_key":[0,7,)"));
  EXPECT_TRUE(decrypt_secrets(*e, pw("")));
}

TEST(Secrets, FailuresReadAlike) {
  auto e = *encrypt_secrets(kId, sample(), pw("pw"));
  // A wrong password, damaged data and a wrong-sized nonce share one text, so the message does not
  // tell a caller which of them happened.
  const std::string kDecryption = "decryption error: wrong password or corrupted data";
  EXPECT_EQ(decrypt_secrets(e, pw("PW")).error().text(), kDecryption);
  // Each turn damages a fresh copy, so just one bit of one field is wrong at a time. A changed
  // salt yields another key; a changed nonce or ciphertext fails the tag check.
  for (auto field : {&EncryptedWallet::ciphertext, &EncryptedWallet::salt, &EncryptedWallet::nonce}) {
    auto bad = e;
    (bad.*field)[0] ^= 1;
    EXPECT_EQ(decrypt_secrets(bad, pw("pw")).error().text(), kDecryption);
  }
  auto short_nonce = e;
  short_nonce.nonce.resize(8);
  EXPECT_EQ(decrypt_secrets(short_nonce, pw("pw")).error().text(), kDecryption);
  auto stub = e;
  // Ten bytes cannot even hold the 16-byte tag.
  stub.ciphertext.resize(10);
  EXPECT_EQ(decrypt_secrets(stub, pw("pw")).error().text(), kDecryption);
  auto short_salt = e;
  short_salt.salt.resize(4);
  // The salt is used before any decryption, so a bad one surfaces as a key derivation error.
  // Argon2 needs at least 8 bytes and gets 4.
  EXPECT_EQ(decrypt_secrets(short_salt, pw("pw")).error().text(), "key derivation error: salt is too short");
}

TEST(Secrets, KeyHash) {
  // This is the SHA-256 digest of empty input, so an empty key is hashed like any other and is not
  // an error.
  EXPECT_EQ(hash_private_key({}), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
  std::vector<std::uint8_t> k(32, 1);
  auto h = hash_private_key(k);
  // 32 digest bytes at two lowercase hex digits each.
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The stored form decrypts with independent implementations: Python's argon2
// (libargon2) and cryptography (OpenSSL) from Debian.
TEST(CrossCheck, PythonDecryptsStoredSecrets) {
  const auto s = sample("legal winner thank year wave sausage worth useful legal winner thank yellow");
  auto e = encrypt_secrets(kId, s, pw("correct horse \xc3\xa9"));
  ASSERT_TRUE(e);
  const zazu_test::TempDir dir("zazu-py");
  const auto script = dir / "decrypt.py";
  // The stream is a temporary that is flushed and closed at the end of this statement, before
  // Python opens the script. The Argon2 settings inside must equal those used by encrypt_secrets,
  // or the keys differ and decryption fails.
  std::ofstream(script) << R"PY(
import sys, json
from argon2.low_level import hash_secret_raw, Type
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
salt, nonce, ct = (bytes.fromhex(x) for x in sys.argv[1:4])
key = hash_secret_raw("correct horse \u00e9".encode(), salt, time_cost=2, memory_cost=19456, parallelism=1, hash_len=32,
                      type=Type.ID, version=19)
plain = AESGCM(key).decrypt(nonce, ct, None)
obj = json.loads(plain)
print(obj["seed_phrase"])
print(",".join(str(b) for b in obj["private_key"]))
print(plain.decode())
# The other way: a row written by this independent implementation.
salt2, nonce2 = bytes(range(16)), bytes(range(100, 112))
key2 = hash_secret_raw(b"py-password", salt2, time_cost=2, memory_cost=19456, parallelism=1, hash_len=32, type=Type.ID, version=19)
ct2 = AESGCM(key2).encrypt(nonce2, json.dumps({"seed_phrase": "from python", "private_key": [7] * 32}).encode(), None)
print(ct2.hex())
)PY";
  // The arguments follow the order in which the script unpacks them: salt, nonce, ciphertext.
  const std::string cmd = "/usr/bin/python3 " + script.string() + " " + zazu_base::hex_encode(e->salt) + " " +
                          zazu_base::hex_encode(e->nonce) + " " + zazu_base::hex_encode(e->ciphertext);
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A Python exception, such as a failed tag check, gives a non-zero exit status and ends the test
  // here.
  ASSERT_EQ(pclose(p), 0) << out;
  std::string keys;
  for (std::size_t i = 0; i < s.private_key.size(); ++i) keys += (i ? "," : "") + std::to_string(s.private_key[i]);
  // The script's third line is the decrypted plaintext itself, so this also compares the stored
  // JSON exactly, not just its parsed values.
  const std::string expected = std::string(s.seed_phrase.view()) + "\n" + keys + "\n" + std::string(secrets_to_json(s).view()) + "\n";
  ASSERT_TRUE(out.starts_with(expected)) << out;
  std::string ct_hex = out.substr(expected.size());
  // What remains is the hex of Python's own ciphertext plus the newline that print adds, which is
  // not a hex digit.
  ct_hex.pop_back();
  EncryptedWallet theirs;
  theirs.wallet_id = kId;
  theirs.ciphertext = *zazu_base::hex_decode(ct_hex);
  // Salt 0 to 15 and nonce 100 to 111 repeat the byte ranges fixed in the script.
  for (std::uint8_t i = 0; i < 16; ++i) theirs.salt.push_back(i);
  for (std::uint8_t i = 100; i < 112; ++i) theirs.nonce.push_back(i);
  auto d = decrypt_secrets(theirs, pw("py-password"));
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->seed_phrase.view(), "from python");
  // json.dumps puts blanks after colons and commas, which secrets_to_json does not, so this also
  // shows that the reader accepts them.
  EXPECT_EQ(d->private_key, zazu_base::SecretBytes(32, 7));
}
