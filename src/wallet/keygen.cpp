/*
 * Turns a mnemonic or raw private key into a Solana wallet: a 32-byte Ed25519 private key and its
 * base58 address. Generation and phrase import both end in derive_solana_keys, which stretches the
 * mnemonic to a seed and either takes its start as the key or walks a hardened path with
 * slip10_derive. Importing a raw key skips derivation and leaves the phrase empty. Secrets are
 * held in the Secret types on the way through.
 */
#include "wallet/keygen.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "base/random.hpp"
#include "solana/keys.hpp"

namespace zazu_wallet::keygen {
namespace {

// `out` must have room for 64 bytes, the full SHA-512 length.
void hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, std::uint8_t out[64]) {
  unsigned int len = 64;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &len);
}

zazu_base::SecretString address_of(std::span<const std::uint8_t, 32> key) {
  return zazu_base::SecretString(zazu_solana::ed25519_public_key(key).to_base58());
}

std::expected<void, WalletError> require_solana(Network n) {
  if (n != Network::Solana) return std::unexpected(WalletError::unsupported_network(std::string(to_string(n))));
  return {};
}

}  // namespace

std::string path_string_with_account(DerivationType type, std::uint32_t account) {
  const std::string a = std::to_string(account);
  // The account appears in each form but SolanaCli, which has no path. Account 3 gives
  // "m/44'/501'/3'/0'" for Bip44.
  switch (type) {
    case DerivationType::Bip44: return "m/44'/501'/" + a + "'/0'";
    case DerivationType::SolanaCli: return "(raw seed)";
    case DerivationType::Legacy: return "m/44'/501'/" + a + "'";
    case DerivationType::LedgerLive: return "m/44'/501'/" + a + "'/0'/0'";
  }
  return {};
}

// Each HMAC yields 64 bytes: the left half is the private key, the right half the chain code that
// keys the next step. An empty path gives the master key.
zazu_base::SecretArray<32> slip10_derive(std::span<const std::uint8_t> seed, std::span<const std::uint32_t> path) {
  static constexpr char kCurve[] = "ed25519 seed";
  zazu_base::SecretArray<64> node;
  // The size less one leaves out the literal's closing NUL, which is not part of the HMAC key;
  // including it would change every derived key.
  hmac_sha512(std::span(reinterpret_cast<const std::uint8_t*>(kCurve), sizeof(kCurve) - 1), seed, node.data());
  zazu_base::SecretArray<37> data;
  for (std::uint32_t index : path) {
    // Ed25519 has hardened derivation only, so the top bit is set here and callers pass plain
    // numbers: 501 becomes 0x800001F5, written below as the bytes 80 00 01 F5.
    const std::uint32_t i = index | 0x80000000u;
    // A hardened step hashes a zero byte, the 32-byte parent key and the big-endian index, 37
    // bytes in all.
    data.bytes[0] = 0;
    std::memcpy(data.bytes + 1, node.bytes, 32);
    data.bytes[33] = static_cast<std::uint8_t>(i >> 24);
    data.bytes[34] = static_cast<std::uint8_t>(i >> 16);
    data.bytes[35] = static_cast<std::uint8_t>(i >> 8);
    data.bytes[36] = static_cast<std::uint8_t>(i);
    // The chain code is copied out because the HMAC it keys writes its result over `node`.
    zazu_base::SecretArray<32> chain;
    std::memcpy(chain.bytes, node.bytes + 32, 32);
    hmac_sha512(chain.span(), data.span(), node.data());
  }
  zazu_base::SecretArray<32> key;
  std::memcpy(key.bytes, node.bytes, 32);
  return key;
}

std::expected<GeneratedWallet, WalletError> derive_solana_keys(const bip39::Mnemonic& mnemonic, DerivationType type,
                                                               std::uint32_t account) {
  const auto seed = bip39::to_seed(mnemonic);
  GeneratedWallet w;
  switch (type) {
    case DerivationType::SolanaCli:
      // A non-zero account is refused rather than ignored: this form has no place for it, so each
      // number would give the same key.
      if (account != 0) return std::unexpected(WalletError::key_derivation(std::string(kSolanaCliAccount)));
      std::memcpy(w.private_key.bytes, seed.bytes, 32);
      break;
    case DerivationType::Bip44: {
      const std::uint32_t path[] = {44, 501, account, 0};
      w.private_key = slip10_derive(seed.span(), path);
      break;
    }
    case DerivationType::Legacy: {
      const std::uint32_t path[] = {44, 501, account};
      w.private_key = slip10_derive(seed.span(), path);
      break;
    }
    case DerivationType::LedgerLive: {
      const std::uint32_t path[] = {44, 501, account, 0, 0};
      w.private_key = slip10_derive(seed.span(), path);
      break;
    }
  }
  // The address is computed from the finished key, whichever preset produced it.
  w.public_address = address_of(w.private_key.span());
  w.seed_phrase = mnemonic.phrase;
  return w;
}

std::expected<GeneratedWallet, WalletError> generate_wallet(Network network, bool twenty_four_words, DerivationType type,
                                                            std::uint32_t account) {
  // By BIP-39, 16 bytes of entropy make 12 words and 32 bytes make 24.
  zazu_base::SecretBytes entropy(twenty_four_words ? 32 : 16, 0);
  zazu_base::random_fill(entropy);
  auto m = bip39::from_entropy(entropy);
  if (!m) return std::unexpected(WalletError::key_derivation(m.error()));
  if (auto ok = require_solana(network); !ok) return std::unexpected(ok.error());
  return derive_solana_keys(*m, type, account);
}

std::expected<GeneratedWallet, WalletError> import_from_seed_phrase(Network network, std::string_view phrase, DerivationType type,
                                                                    std::uint32_t account) {
  // As a person types it: the word list's words in any letter case (the
  // parser takes any white space between them).
  zazu_base::SecretString typed(phrase);
  // Only ASCII capitals change; other bytes reach the parser as typed. The copy is a SecretString
  // because it holds the phrase.
  for (char& c : typed)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto m = bip39::parse(typed.view());
  if (!m) return std::unexpected(WalletError::invalid_seed_phrase(m.error()));
  // The phrase is judged before the network, so with both wrong the caller hears of the phrase.
  if (auto ok = require_solana(network); !ok) return std::unexpected(ok.error());
  return derive_solana_keys(*m, type, account);
}

std::expected<GeneratedWallet, WalletError> import_from_private_key(Network network, std::span<const std::uint8_t> private_key) {
  if (auto ok = require_solana(network); !ok) return std::unexpected(ok.error());
  // The length check must precede the copy, which reads 32 bytes whatever the span's size.
  if (private_key.size() != 32 && private_key.size() != 64) return std::unexpected(WalletError::invalid_private_key());
  GeneratedWallet w;
  std::memcpy(w.private_key.bytes, private_key.data(), 32);
  w.public_address = address_of(w.private_key.span());
  return w;
}

std::expected<zazu_base::SecretArray<64>, WalletError> seed_to_keypair_bytes(std::span<const std::uint8_t> private_key) {
  // Unlike the import, this takes no 64-byte form. The exact size also meets the precondition of
  // `first<32>()`.
  if (private_key.size() != 32) return std::unexpected(WalletError::invalid_private_key());
  auto kp = zazu_solana::Keypair::from_seed(private_key.first<32>());
  return kp.bytes;
}

}  // namespace zazu_wallet::keygen
