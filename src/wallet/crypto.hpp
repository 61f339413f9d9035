#pragma once
// Wallet secrets at rest: the secrets' JSON text sealed under the password
// (base/seal.hpp: Argon2id, AES-256-GCM, the tag appended); salt and nonce
// are fresh for every encryption and stored beside the ciphertext.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "model/model.hpp"

namespace zazu_wallet {

// The decrypted secrets of one wallet; wiped when released.
struct WalletSecrets {
  zazu_base::SecretString seed_phrase;  // empty for a wallet imported from a private key
  zazu_base::SecretBytes private_key;   // the 32-byte Ed25519 private key
};

namespace crypto {

std::expected<EncryptedWallet, WalletError> encrypt_secrets(std::string_view wallet_id, const WalletSecrets& secrets,
                                                            std::span<const std::uint8_t> password);
std::expected<WalletSecrets, WalletError> decrypt_secrets(const EncryptedWallet& stored, std::span<const std::uint8_t> password);
// Lower-case hex SHA-256 of the bytes (64 characters).
std::string hash_private_key(std::span<const std::uint8_t> private_key);

// The compact JSON form {"seed_phrase":"...","private_key":[1,2,...]}.
zazu_base::SecretString secrets_to_json(const WalletSecrets& secrets);
// Reads the JSON form (an object, or the two values as an array); the text
// is the reader's message.
std::expected<WalletSecrets, std::string> secrets_from_json(std::string_view text);

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace crypto
}  // namespace zazu_wallet
