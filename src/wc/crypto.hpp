#pragma once
// Cryptography of the WalletConnect wallet side: symmetric keys and the relay
// topics derived from them, X25519 key agreement with HKDF-SHA-256 for session
// keys, ChaCha20-Poly1305 envelopes (type 0 and type 1), and the Ed25519-signed
// relay token. Plain functions without state; secret material lives in buffers
// wiped when released and is never logged.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "solana/keys.hpp"
#include "wc/error.hpp"

namespace zazu_wc::crypto {

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;
inline constexpr std::size_t kType0MinLength = 1 + kNonceLength + kTagLength;               // 29
inline constexpr std::size_t kType1MinLength = 1 + kKeyLength + kNonceLength + kTagLength;  // 61

// The key of one pairing or one session.
using SymKey = zazu_base::SecretArray<kKeyLength>;
using X25519Secret = zazu_base::SecretArray<kKeyLength>;
using X25519PublicKey = std::array<std::uint8_t, kKeyLength>;
using Nonce = std::array<std::uint8_t, kNonceLength>;

struct X25519KeyPair {
  X25519Secret secret;
  X25519PublicKey public_key{};
};

// SHA-256 of the key bytes in lower-case hexadecimal: the relay topic.
std::string derive_topic(const SymKey& key);

// 64 hexadecimal characters (either case) to a key.
std::expected<SymKey, WcError> parse_sym_key(std::string_view text);

std::string pubkey_to_hex(const X25519PublicKey& key);
std::expected<X25519PublicKey, WcError> pubkey_from_hex(std::string_view text);

// A fresh key pair from the operating system's random source.
X25519KeyPair generate_x25519_keypair();
// The public key of a secret (X25519 base-point multiple, with the usual clamping).
X25519PublicKey x25519_public_key(const X25519Secret& secret);

// HKDF-SHA-256 (no salt, empty info, 32 bytes) over the X25519 shared secret.
// A peer key of small order, which would make the shared secret all zeros and
// so the session key public, is refused.
std::expected<SymKey, WcError> derive_session_key(const X25519Secret& own_secret, const X25519PublicKey& peer_public);

// A type-0 envelope: 0x00, a random 12-byte nonce, the ciphertext with its tag.
std::expected<std::vector<std::uint8_t>, WcError> encrypt_envelope(const SymKey& key,
                                                                   std::span<const std::uint8_t> message);
// The same with a given nonce (for peers' known-answer checks; never reuse one).
std::expected<std::vector<std::uint8_t>, WcError> encrypt_envelope_with_nonce(const SymKey& key, const Nonce& nonce,
                                                                              std::span<const std::uint8_t> message);
// Opens a type-0 or type-1 envelope with the caller's key.
std::expected<std::vector<std::uint8_t>, WcError> decrypt_envelope(const SymKey& key,
                                                                   std::span<const std::uint8_t> envelope);
// The beginning of the message inside the beginning of a type-0 or type-1
// envelope (all of it but its last 16 bytes may be message). NOT
// authenticated: the tag that would prove it is at the envelope's end. For
// reading whose a message too large to take is, never for acting on what
// it asks.
std::expected<std::vector<std::uint8_t>, WcError> read_envelope_beginning(const SymKey& key,
                                                                          std::span<const std::uint8_t> beginning);

// ---------------------------------------------------------------------------
// Relay token
// ---------------------------------------------------------------------------

// The client's identity towards the relay: an Ed25519 key pair, wiped when released.
using RelaySigningKey = zazu_solana::Keypair;
RelaySigningKey generate_relay_signing_key();

// "did:key:z" + base58btc(0xED 0x01 || public key).
std::string did_key_of(std::span<const std::uint8_t, 32> ed25519_public_key);

// An EdDSA JWT whose issuer is the key's did:key, audience `audience`,
// valid for 24 hours from now, with a fresh random subject.
std::expected<std::string, WcError> generate_relay_jwt(const RelaySigningKey& key, std::string_view audience);
// The same at a given time (whole seconds since the Unix epoch).
std::string relay_jwt_at(const RelaySigningKey& key, std::string_view audience, std::uint64_t iat);

}  // namespace zazu_wc::crypto
