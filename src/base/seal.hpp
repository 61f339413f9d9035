#pragma once
// Password-based sealing, the one used for wallet secrets at rest and for
// encrypted log exports: Argon2id (19456 KiB, 2 passes, 1 lane) turns the
// password and a 16-byte salt into an AES-256-GCM key; the plain text is
// encrypted without associated data under a 12-byte nonce and the 16-byte tag
// is appended to the ciphertext. Salt and nonce are fresh for every sealing;
// callers store them beside the sealed bytes in their own layout.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/secret.hpp"

namespace zazu_base::seal {

inline constexpr std::uint32_t kArgonMemoryKiB = 19456;
inline constexpr std::uint32_t kArgonPasses = 2;
inline constexpr std::size_t kSaltLen = 16;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kKeyLen = 32;

// What went wrong. `text` says more for KeyDerivation (a bad salt or
// password length, or no memory); for Cipher and Encrypt the OpenSSL error
// queue still holds the library's reason. Open covers a wrong password as
// well as altered or truncated bytes: the two cannot be told apart.
struct Error {
  enum class Kind { KeyDerivation, Cipher, Encrypt, Open };
  Kind kind;
  std::string text;
};

// The AES-256 key for `password` and `salt` (the salt must be 16 bytes).
std::expected<SecretArray<kKeyLen>, Error> derive_key(std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t> salt);

// Seals `plain`: fills `salt` (kSaltLen bytes) and `nonce` (kNonceLen bytes)
// with fresh random bytes and writes the ciphertext followed by the tag into
// `sealed` (plain.size() + kTagLen bytes).
std::expected<void, Error> seal(std::span<const std::uint8_t> password, std::span<const std::uint8_t> plain,
                                std::span<std::uint8_t> salt, std::span<std::uint8_t> nonce,
                                std::span<std::uint8_t> sealed);

// Opens what `seal` wrote; the plain text is returned in a wiped buffer.
std::expected<SecretString, Error> open(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                        std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed);

}  // namespace zazu_base::seal
