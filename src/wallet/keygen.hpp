#pragma once
// Key generation and import: BIP-39 mnemonics, SLIP-0010 Ed25519 derivation
// along four presets, raw private keys.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/secret.hpp"
#include "wallet/bip39.hpp"
#include "model/model.hpp"

namespace zazu_wallet::keygen {

enum class DerivationType { Bip44, SolanaCli, Legacy, LedgerLive };

// "m/44'/501'/a'/0'", "(raw seed)", "m/44'/501'/a'", "m/44'/501'/a'/0'/0'".
std::string path_string_with_account(DerivationType type, std::uint32_t account);

// The secret material of one wallet; every field is wiped when released.
struct GeneratedWallet {
  zazu_base::SecretString seed_phrase;  // empty after a private-key import
  zazu_base::SecretArray<32> private_key;
  zazu_base::SecretString public_address;
};

inline constexpr std::string_view kSolanaCliAccount = "Solana CLI derivation does not support account index";

std::expected<GeneratedWallet, WalletError> generate_wallet(Network network, bool twenty_four_words, DerivationType type,
                                                            std::uint32_t account);
std::expected<GeneratedWallet, WalletError> import_from_seed_phrase(Network network, std::string_view phrase, DerivationType type,
                                                                    std::uint32_t account);
// Raw bytes: 32 (the private key) or 64 (private key then public key; the
// public half is ignored).
std::expected<GeneratedWallet, WalletError> import_from_private_key(Network network, std::span<const std::uint8_t> private_key);
std::expected<GeneratedWallet, WalletError> derive_solana_keys(const bip39::Mnemonic& mnemonic, DerivationType type,
                                                               std::uint32_t account);
// The 64-byte keypair form: the 32-byte private key then the public key.
std::expected<zazu_base::SecretArray<64>, WalletError> seed_to_keypair_bytes(std::span<const std::uint8_t> private_key);

// SLIP-0010 Ed25519 private key of a seed along hardened indexes.
zazu_base::SecretArray<32> slip10_derive(std::span<const std::uint8_t> seed, std::span<const std::uint32_t> path);

}  // namespace zazu_wallet::keygen
