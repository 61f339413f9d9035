/*
 * Derives a key from a password and uses it to encrypt and authenticate a buffer, or to reverse
 * that. Sealing draws the salt before deriving the key, which depends on it; opening derives the
 * same key from the stored salt and splits the tag off the end. Both feed the data to OpenSSL in
 * pieces and finish with the tag, and opening returns plain text only once the tag has matched. No
 * key or cipher state is kept between calls.
 */
#include "base/seal.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/random.hpp"

namespace zazu_base::seal {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

std::unexpected<Error> fail(Error::Kind kind, std::string text = {}) { return std::unexpected(Error{kind, std::move(text)}); }

// Pieces fed to OpenSSL fit an int.
constexpr std::size_t kPiece = std::size_t{1} << 30;

}  // namespace

std::expected<SecretArray<kKeyLen>, Error> derive_key(std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t> salt) {
  if (sodium_init() < 0) std::abort();  // no libsodium: nothing safe can continue
  using K = Error::Kind;
  if (salt.size() < 8) return fail(K::KeyDerivation, "salt is too short");
  if (salt.size() > 64) return fail(K::KeyDerivation, "salt is too long");
  // Only 16 bytes get past here: 7 and 65 fail above, 12 and 32 on this line. libsodium takes the
  // salt as a bare pointer and reads 16 bytes whatever the span holds.
  if (salt.size() != crypto_pwhash_argon2id_SALTBYTES)
    return fail(K::KeyDerivation, "salt length other than 16 bytes is not supported");
  if (password.size() > crypto_pwhash_argon2id_PASSWD_MAX) return fail(K::KeyDerivation, "password is too long");
  SecretArray<kKeyLen> key;
  // An empty password is valid; libsodium wants a readable pointer for it.
  static const char kEmpty = 0;
  const char* pw = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  // The memory limit is in bytes: 19456 * 1024 = 19922944. Passes and memory shape the key, so
  // changing either leaves data sealed earlier unopenable.
  if (crypto_pwhash_argon2id(key.data(), key.size(), pw, password.size(), salt.data(), kArgonPasses,
                             static_cast<std::size_t>(kArgonMemoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return fail(K::KeyDerivation, "memory allocation failed");
  return key;
}

std::expected<void, Error> seal(std::span<const std::uint8_t> password, std::span<const std::uint8_t> plain,
                                std::span<std::uint8_t> salt, std::span<std::uint8_t> nonce,
                                std::span<std::uint8_t> sealed) {
  using K = Error::Kind;
  // OpenSSL writes through bare pointers, so the sizes must be right before it starts: 100 bytes
  // of plain text need 116 in `sealed`.
  if (salt.size() != kSaltLen || nonce.size() != kNonceLen || sealed.size() != plain.size() + kTagLen)
    return fail(K::Encrypt, "buffer sizes do not match");
  random_fill(salt);
  random_fill(nonce);
  auto key = derive_key(password, salt);
  if (!key) return std::unexpected(std::move(key.error()));
  Cipher ctx(EVP_CIPHER_CTX_new());
  // The cipher is set first without key or nonce, because the nonce length must be known before
  // the nonce is passed in.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce.data()) != 1)
    return fail(K::Cipher);
  std::size_t done = 0;
  int len = 0;
  while (done < plain.size()) {
    // The cap keeps the cast to int from overflowing: 2.5 GiB goes in as two pieces of 1 GiB and
    // one of 0.5 GiB.
    const int piece = static_cast<int>(std::min(plain.size() - done, kPiece));
    if (EVP_EncryptUpdate(ctx.get(), sealed.data() + done, &len, plain.data() + done, piece) != 1) return fail(K::Encrypt);
    done += static_cast<std::size_t>(len);
  }
  // GCM has no padding, so the final call adds no bytes; the tag exists only after it.
  if (EVP_EncryptFinal_ex(ctx.get(), sealed.data() + done, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), sealed.data() + plain.size()) != 1)
    return fail(K::Encrypt);
  return {};
}

std::expected<SecretString, Error> open(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                        std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed) {
  using K = Error::Kind;
  auto key = derive_key(password, salt);
  if (!key) return std::unexpected(std::move(key.error()));
  // Must precede the subtraction, which would wrap below 16 bytes. Exactly 16 is valid: a tag over
  // empty plain text.
  if (nonce.size() != kNonceLen || sealed.size() < kTagLen) return fail(K::Open);
  const std::size_t n = sealed.size() - kTagLen;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce.data()) != 1)
    return fail(K::Open);
  SecretString plain(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::size_t done = 0;
  int len = 0;
  while (done < n) {
    const int piece = static_cast<int>(std::min(n - done, kPiece));
    if (EVP_DecryptUpdate(ctx.get(), out + done, &len, sealed.data() + done, piece) != 1) return fail(K::Open);
    done += static_cast<std::size_t>(len);
  }
  // The control call takes a non-const pointer, hence the copy.
  std::uint8_t tag[kTagLen];
  std::copy_n(sealed.data() + n, kTagLen, tag);
  // The final call compares the tags; until it succeeds, the decrypted bytes are unauthenticated
  // and must not leave this function.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + done, &len) != 1)
    return fail(K::Open);
  return plain;
}

}  // namespace zazu_base::seal
