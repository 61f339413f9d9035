/*
 * Derives topics and session keys, seals and opens message envelopes, and signs the token that
 * identifies the client to the relay. For a session, the secret from generate_x25519_keypair and
 * the peer's public key go into derive_session_key, and the resulting key serves derive_topic and
 * the envelope functions. An envelope is a type byte, for type 1 a 32-byte public key, then the
 * nonce and the ciphertext with its tag. Sealing and opening must agree on this layout, and
 * read_envelope_beginning follows it as well.
 */
#include "wc/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <chrono>
#include <optional>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "json/json.hpp"
#include "solana/base58.hpp"
#include "wc/texts.hpp"

namespace zazu_wc::crypto {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte read as the character of the same number, in single quotes, with
// the escapes of a debug form (\n, \', \u{7f} ...).
std::string quote_char(unsigned char b) {
  switch (b) {
    case 0: return "'\\0'";
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  if (b < 0x20 || (b >= 0x7f && b <= 0x9f) || b == 0xad) {
    std::string s = "'\\u{";
    if (b >= 0x10) s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0x0f]);
    return s + "}'";
  }
  std::string s = "'";
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {  // U+0080..U+00FF in UTF-8
    // 0xE9 becomes C3 A9: the top two bits go into the first byte and the low six into the second.
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return s + "'";
}

// Hexadecimal text to exactly 32 bytes written to `out`, with the texts of
// the hex reader; nothing is written on failure.
std::optional<WcError> key_bytes_from_hex(std::string_view text, std::span<std::uint8_t, kKeyLength> out) {
  if (text.size() % 2 != 0) return WcError::invalid_hex(std::string(texts::kHexOddLength));
  // The order of the checks decides the error: "zz" reports the character at position 0, not the
  // wrong length. Positions count bytes, so a multi-byte character is reported by its first byte.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_hex_digit(text[i]))
      return WcError::invalid_hex("Invalid character " + quote_char(static_cast<unsigned char>(text[i])) +
                                  " at position " + std::to_string(i));
  }
  // The error carries the length in bytes: 62 digits report 31.
  if (text.size() / 2 != kKeyLength) return WcError::invalid_sym_key(text.size() / 2);
  auto bytes = zazu_base::hex_decode(text);  // cannot fail after the checks above
  std::copy(bytes->begin(), bytes->end(), out.begin());
  // The decoded copy sits in an ordinary vector that does not wipe itself, so it is cleared before
  // release.
  zazu_base::secure_zero(bytes->data(), bytes->size());
  return std::nullopt;
}

// Fills all of `out`, whose size sets the derived length. No salt or info is passed, so both count
// as empty; a peer must derive the same way to reach the same key.
bool hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<std::uint8_t> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released at once,
  // which also covers the early return below.
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "SHA256";
  // A size of 0 makes OpenSSL measure the digest name itself. The const_cast only satisfies the
  // parameter type; the key is read, not changed.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

std::string hex_of(std::span<const std::uint8_t> b) { return zazu_base::hex_encode(b); }

// The claims of the relay token, in the order they are written.
struct RelayClaims {
  std::string act;
  std::string aud;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::string iss;
  std::string sub;
  static constexpr auto json_table() {
    using T = RelayClaims;
    return zazu_json::table<T>("RelayClaims", zazu_json::field("act", &T::act), zazu_json::field("aud", &T::aud),
                               zazu_json::field("exp", &T::exp), zazu_json::field("iat", &T::iat),
                               zazu_json::field("iss", &T::iss), zazu_json::field("sub", &T::sub));
  }
};

}  // namespace

std::string derive_topic(const SymKey& key) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  // Hashes the 32 raw bytes, not their hexadecimal text, so two holders of one key arrive at the
  // same topic.
  crypto_hash_sha256(digest, key.data(), key.size());
  return hex_of(digest);
}

std::expected<SymKey, WcError> parse_sym_key(std::string_view text) {
  SymKey key;
  if (auto e = key_bytes_from_hex(text, std::span<std::uint8_t, kKeyLength>(key.bytes))) return std::unexpected(*e);
  return key;
}

std::string pubkey_to_hex(const X25519PublicKey& key) { return hex_of(key); }

// Checks only the form, 64 hexadecimal digits. A well-formed key of small order passes here and is
// refused later by derive_session_key.
std::expected<X25519PublicKey, WcError> pubkey_from_hex(std::string_view text) {
  X25519PublicKey key{};
  if (auto e = key_bytes_from_hex(text, key)) return std::unexpected(*e);
  return key;
}

X25519PublicKey x25519_public_key(const X25519Secret& secret) {
  X25519PublicKey pub{};
  crypto_scalarmult_curve25519_base(pub.data(), secret.data());
  return pub;
}

X25519KeyPair generate_x25519_keypair() {
  X25519KeyPair kp;
  // Any 32 bytes will do as a secret, because the clamping happens inside the multiplication.
  zazu_base::random_fill(std::span<std::uint8_t>(kp.secret.bytes, kKeyLength));
  kp.public_key = x25519_public_key(kp.secret);
  return kp;
}

std::expected<SymKey, WcError> derive_session_key(const X25519Secret& own_secret, const X25519PublicKey& peer_public) {
  zazu_base::SecretArray<kKeyLength> shared;
  // Own secret times peer key equals peer secret times own key, which is why both sides get the
  // same value. libsodium returns non-zero when the result is all zeros.
  if (crypto_scalarmult_curve25519(shared.data(), own_secret.data(), peer_public.data()) != 0)
    return std::unexpected(WcError::protocol(std::string(texts::kWeakPeerKey)));
  SymKey key;
  // The shared secret is a curve coordinate, not uniform bytes, so it goes through HKDF before it
  // serves as a cipher key.
  const bool ok = hkdf_sha256(std::span<const std::uint8_t>(shared.data(), shared.size()),
                              std::span<std::uint8_t>(key.bytes, kKeyLength));
  if (!ok) return std::unexpected(WcError::protocol("HKDF-SHA-256 unavailable"));
  return key;
}

std::expected<std::vector<std::uint8_t>, WcError> encrypt_envelope_with_nonce(const SymKey& key, const Nonce& nonce,
                                                                              std::span<const std::uint8_t> message) {
  // Tested before anything is allocated, since libsodium treats an oversized message as misuse and
  // aborts the process instead of returning an error.
  if (message.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX - 1)
    return std::unexpected(WcError::encryption(std::string(texts::kCipherError)));
  // A 5-byte message gives 1 + 12 + 5 + 16 = 34 bytes.
  std::vector<std::uint8_t> out(1 + kNonceLength + message.size() + kTagLength);
  out[0] = 0;
  std::copy(nonce.begin(), nonce.end(), out.begin() + 1);
  unsigned long long written = 0;
  // No additional data is authenticated here, so decrypt_envelope must pass none either, or the
  // tag would not match.
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 1 + kNonceLength, &written, message.data(), message.size(),
                                                nullptr, 0, nullptr, nonce.data(), key.data()) != 0)
    return std::unexpected(WcError::encryption(std::string(texts::kCipherError)));
  return out;
}

std::expected<std::vector<std::uint8_t>, WcError> encrypt_envelope(const SymKey& key,
                                                                   std::span<const std::uint8_t> message) {
  Nonce nonce{};
  // Each message needs its own nonce: two messages under the same key and nonce would share a
  // keystream and reveal their XOR.
  zazu_base::random_fill(nonce);
  return encrypt_envelope_with_nonce(key, nonce, message);
}

std::expected<std::vector<std::uint8_t>, WcError> decrypt_envelope(const SymKey& key,
                                                                   std::span<const std::uint8_t> envelope) {
  const std::size_t n = envelope.size();
  if (n == 0) return std::unexpected(WcError::decryption("empty envelope"));
  std::size_t nonce_at = 0;
  std::string_view label;
  // The minimum length is checked per type before any pointer is formed, and the subtractions
  // further down rely on it.
  switch (envelope[0]) {
    case 0:
      if (n < kType0MinLength)
        return std::unexpected(
            WcError::decryption("type-0 envelope too short: " + std::to_string(n) + " bytes (min 29)"));
      nonce_at = 1;
      label = "type-0";
      break;
    case 1:
      if (n < kType1MinLength)
        return std::unexpected(
            WcError::decryption("type-1 envelope too short: " + std::to_string(n) + " bytes (min 61)"));
      nonce_at = 1 + kKeyLength;  // the sender's public key is not needed: the caller gives the key
      label = "type-1";
      break;
    default:
      return std::unexpected(WcError::decryption("unsupported envelope type: " + std::to_string(envelope[0]) +
                                                 " (expected 0 or 1)"));
  }
  const std::uint8_t* nonce = envelope.data() + nonce_at;
  const std::uint8_t* sealed = nonce + kNonceLength;
  // At least 16 after the length checks: 29 - 1 - 12 for type 0 and 61 - 33 - 12 for type 1. The
  // smallest envelope therefore opens to an empty message, which is not an error.
  const std::size_t sealed_len = n - nonce_at - kNonceLength;
  std::vector<std::uint8_t> plain(sealed_len - kTagLength);
  unsigned long long plain_len = 0;
  // The tag is verified as part of this call, so a wrong key or a changed ciphertext ends here and
  // no plaintext is returned.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed, sealed_len, nullptr, 0,
                                                nonce, key.data()) != 0)
    return std::unexpected(WcError::decryption(std::string(label) + " decryption failed: " +
                                               std::string(texts::kCipherError)));
  plain.resize(plain_len);
  return plain;
}

std::expected<std::vector<std::uint8_t>, WcError> read_envelope_beginning(const SymKey& key,
                                                                          std::span<const std::uint8_t> beginning) {
  if (beginning.empty()) return std::unexpected(WcError::decryption("empty envelope"));
  // 0 can stand for an unknown type because offset 0 is the type byte, where no nonce can start.
  const std::size_t nonce_at = beginning[0] == 0 ? 1 : beginning[0] == 1 ? 1 + kKeyLength : 0;
  if (nonce_at == 0)
    return std::unexpected(WcError::decryption("unsupported envelope type: " + std::to_string(beginning[0]) +
                                               " (expected 0 or 1)"));
  // Too short to reach the message is a success with no bytes, not an error: 13 bytes of a type-0
  // envelope give nothing, 14 give one byte.
  if (beginning.size() <= nonce_at + kNonceLength) return std::vector<std::uint8_t>{};
  // The cipher's stream from its second block, as the sealing used it: the
  // first block keys the tag, which this beginning does not reach.
  const std::uint8_t* nonce = beginning.data() + nonce_at;
  const std::uint8_t* sealed = nonce + kNonceLength;
  // If the whole envelope is passed in, its tag goes through the stream too and the last 16 bytes
  // of the result are noise.
  std::vector<std::uint8_t> plain(beginning.size() - nonce_at - kNonceLength);
  // A wrong key is not noticed here; it simply yields meaningless bytes.
  crypto_stream_chacha20_ietf_xor_ic(plain.data(), sealed, plain.size(), nonce, 1, key.data());
  return plain;
}

RelaySigningKey generate_relay_signing_key() {
  // Ed25519 takes any 32 bytes as a seed. The seed determines the whole key pair, so it is held in
  // a buffer that wipes itself.
  zazu_base::SecretArray<32> seed;
  zazu_base::random_fill(std::span<std::uint8_t>(seed.bytes, 32));
  return zazu_solana::Keypair::from_seed(seed.span());
}

std::string did_key_of(std::span<const std::uint8_t, 32> ed25519_public_key) {
  // ED 01 is the multicodec prefix for an Ed25519 public key, and the "z" below marks base58btc.
  // With this prefix the identifiers start with did:key:z6Mk.
  std::array<std::uint8_t, 34> prefixed{0xED, 0x01};
  std::copy(ed25519_public_key.begin(), ed25519_public_key.end(), prefixed.begin() + 2);
  return "did:key:z" + zazu_solana::base58_encode(prefixed);
}

std::string relay_jwt_at(const RelaySigningKey& key, std::string_view audience, std::uint64_t iat) {
  std::array<std::uint8_t, 32> sub{};
  // The random subject makes two tokens differ even when they are issued in the same second for
  // the same audience.
  zazu_base::random_fill(sub);
  const auto pub = key.pubkey();
  // Filled by position: act, aud, exp, iat, iss, sub. exp and iat have the same type, so swapping
  // them would still compile.
  RelayClaims claims{"client_auth", std::string(audience), iat + texts::kRelayTokenTtl, iat,
                     did_key_of(pub.bytes), hex_of(sub)};
  std::string input = zazu_base::base64url_encode(zazu_base::as_bytes(texts::kJwtHeader));
  input += '.';
  input += zazu_base::base64url_encode(zazu_base::as_bytes(zazu_json::write(claims)));
  // The signature covers exactly this encoded text, header and claims with the dot between them,
  // so it has to be sent unchanged as the token's first two parts.
  const auto sig = key.sign(zazu_base::as_bytes(input));
  return input + "." + zazu_base::base64url_encode(sig.bytes);
}

std::expected<std::string, WcError> generate_relay_jwt(const RelaySigningKey& key, std::string_view audience) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast to unsigned, where a time before 1970 would turn into a huge number.
  if (since.count() < 0) return std::unexpected(WcError::jwt(std::string(texts::kClockBeforeEpoch)));
  // Cuts off the fraction of a second, as relay_jwt_at expects whole seconds.
  const auto iat = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return relay_jwt_at(key, audience, iat);
}

}  // namespace zazu_wc::crypto
