#pragma once
// BIP-39 mnemonics with the English word list.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace zazu_wallet::bip39 {

// A checked mnemonic: its words, lower case, joined by single spaces.
struct Mnemonic {
  zazu_base::SecretString phrase;
  std::size_t word_count() const;
};

// The 2048 words, in list order.
std::span<const std::string_view> english_words();

// The mnemonic of 16, 20, 24, 28 or 32 bytes of entropy; other lengths fail
// with the parser's message for the word count they would give.
std::expected<Mnemonic, std::string> from_entropy(std::span<const std::uint8_t> entropy);

// NFKD-normalises the text, splits it at runs of white space, and checks the
// word count, each word and the checksum. Failure texts:
//   "mnemonic has an invalid word count: N. Word count must be 12, 15, 18, 21, or 24"
//   "mnemonic contains an unknown word (word I)" (words counted from 1)
//   "mnemonic is not valid UTF-8 text"
//   "the mnemonic has an invalid checksum"
std::expected<Mnemonic, std::string> parse(std::string_view text);

// The 64-byte seed: PBKDF2-HMAC-SHA512 over the phrase, salt "mnemonic" +
// passphrase, 2048 rounds.
zazu_base::SecretArray<64> to_seed(const Mnemonic& m, std::string_view passphrase = {});

}  // namespace zazu_wallet::bip39
