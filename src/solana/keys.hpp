#pragma once
// Addresses, signatures, Ed25519 keypairs and program-derived addresses.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.hpp"

namespace zazu_solana {

// The one error type of the Solana layer; `text` is shown to users as is.
struct Error {
  std::string text;
};

// Parser texts users see (the address and signature parsers).
inline constexpr std::string_view kPubkeyWrongSize = "String is the wrong size";
inline constexpr std::string_view kPubkeyInvalid = "Invalid Base58 string";
inline constexpr std::string_view kSignatureWrongSize = "string decoded to wrong size for signature";
inline constexpr std::string_view kSignatureInvalid = "failed to decode string to signature";

// A 32-byte address (also used for blockhashes).
struct Pubkey {
  std::array<std::uint8_t, 32> bytes{};

  static std::expected<Pubkey, Error> parse(std::string_view base58);
  static Pubkey from_bytes(std::span<const std::uint8_t, 32> b);
  std::string to_base58() const;
  auto operator<=>(const Pubkey&) const = default;
};
using Hash = Pubkey;

// Whether text reads as a Solana address: white space around it aside, base58
// of 32 bytes. Such text is that address wherever it is typed: a recipient
// field takes it as that address, never as a contact's name, and no contact
// may be named by one.
bool reads_as_address(std::string_view text);

struct Signature {
  std::array<std::uint8_t, 64> bytes{};

  static std::expected<Signature, Error> parse(std::string_view base58);
  std::string to_base58() const;
  bool operator==(const Signature&) const = default;
};

// An Ed25519 keypair: the 32-byte secret seed followed by the 32-byte public
// key, wiped when released.
struct Keypair {
  zazu_base::SecretArray<64> bytes;

  // From the 32-byte secret seed (RFC 8032 private key).
  static Keypair from_seed(std::span<const std::uint8_t, 32> seed);
  // From the 64-byte Solana layout; only the first half is trusted: the
  // public half is recomputed.
  static std::expected<Keypair, Error> from_bytes(std::span<const std::uint8_t> bytes);
  Pubkey pubkey() const;
  Signature sign(std::span<const std::uint8_t> message) const;
};

// Ed25519 public key of a 32-byte secret seed.
Pubkey ed25519_public_key(std::span<const std::uint8_t, 32> seed);
bool ed25519_verify(const Pubkey& key, std::span<const std::uint8_t> message, const Signature& sig);

// True when the 32 bytes decompress to a point of the Ed25519 curve
// (the y coordinate has a matching x); no check of order or canonical form.
bool is_on_curve(std::span<const std::uint8_t, 32> bytes);

inline constexpr std::string_view kMaxSeedLengthExceeded = "Length of the seed is too long for address generation";
inline constexpr std::string_view kInvalidSeeds = "Provided seeds do not result in a valid address";
inline constexpr std::string_view kNoBumpFound = "Unable to find a viable program address bump seed";

using Seeds = std::vector<std::span<const std::uint8_t>>;
// sha256(seeds... || program id || "ProgramDerivedAddress"), refused when on the curve.
std::expected<Pubkey, Error> create_program_address(const Seeds& seeds, const Pubkey& program_id);
// The first off-curve address trying bump seeds 255 down to 0.
std::expected<std::pair<Pubkey, std::uint8_t>, Error> find_program_address(const Seeds& seeds, const Pubkey& program_id);

}  // namespace zazu_solana
