/*
 * Turns entropy or typed text into a checked English mnemonic, and a mnemonic into its seed. Both
 * from_entropy and parse reduce their input to a list of 11-bit word indexes, and from_indexes
 * builds the phrase from that list, so the two paths give the same canonical spelling. to_seed
 * hashes the phrase byte for byte and relies on that form. Words, indexes and bits in between are
 * held in zeroing or secret containers.
 */
#include "wallet/bip39.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/utf8.hpp"

namespace zazu_wallet::bip39 {

extern const std::string_view kEnglishWords[2048];  // generated from data/bip39-english.txt

namespace {

constexpr std::string_view kBadCount1 = "mnemonic has an invalid word count: ";
constexpr std::string_view kBadCount2 = ". Word count must be 12, 15, 18, 21, or 24";

std::string bad_count(std::size_t n) { return std::string(kBadCount1) + std::to_string(n) + std::string(kBadCount2); }

int word_index(std::string_view w) {
  auto words = english_words();
  // The binary search needs the list in ascending byte order; in an unsorted list, valid words
  // would come back as -1.
  auto it = std::lower_bound(words.begin(), words.end(), w);
  if (it == words.end() || *it != w) return -1;
  return static_cast<int>(it - words.begin());
}

using U16 = std::vector<UChar, zazu_base::ZeroingAllocator<UChar>>;

// NFKD of UTF-8 text; nullopt when the text is not UTF-8.
std::optional<U16> nfkd(std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  // UTF-8 never yields more UTF-16 units than it has bytes; the extra unit leaves room for a
  // terminator.
  U16 in(text.size() + 1);
  int32_t len = 0;
  // Bytes that are not UTF-8 become U+FFFD, so the word holding them is unknown.
  u_strFromUTF8WithSub(in.data(), static_cast<int32_t>(in.size()), &len, text.data(), static_cast<int32_t>(text.size()), 0xfffd,
                       nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  const UNormalizer2* n = unorm2_getNFKDInstance(&err);
  if (U_FAILURE(err)) return std::nullopt;
  // Four times the input is only a first guess, since one character can decompose into more units
  // than that. On overflow ICU returns the length needed, and the second call uses it.
  U16 out(static_cast<std::size_t>(len) * 4 + 16);
  int32_t out_len = unorm2_normalize(n, in.data(), len, out.data(), static_cast<int32_t>(out.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // ICU functions return at once when handed a failure code, so it must be cleared before the
    // retry.
    err = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(out_len) + 1, 0);
    out_len = unorm2_normalize(n, in.data(), len, out.data(), static_cast<int32_t>(out.size()), &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::expected<Mnemonic, std::string> from_indexes(std::span<const int> idx) {
  Mnemonic m;
  // The longest English word has 8 letters; with its space that is 9, so the phrase does not
  // regrow while it is built.
  m.phrase.reserve(idx.size() * 9);
  for (std::size_t i = 0; i < idx.size(); ++i) {
    if (i) m.phrase.push_back(' ');
    m.phrase.append(english_words()[static_cast<std::size_t>(idx[i])]);
  }
  return m;
}

}  // namespace

std::size_t Mnemonic::word_count() const {
  if (phrase.empty()) return 0;
  return static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' ')) + 1;
}

std::span<const std::string_view> english_words() { return kEnglishWords; }

std::expected<Mnemonic, std::string> from_entropy(std::span<const std::uint8_t> entropy) {
  const std::size_t bits = entropy.size() * 8;
  if (bits < 128 || bits > 256 || bits % 32 != 0) return std::unexpected(bad_count(bits / 32 * 3));
  std::uint8_t hash[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), entropy.size(), hash);
  // One checksum bit per 32 entropy bits: 128 + 4 = 132 bits make 12 words, 256 + 8 = 264 make 24.
  const std::size_t words = (bits + bits / 32) / 11;
  std::vector<int, zazu_base::ZeroingAllocator<int>> idx(words, 0);
  for (std::size_t i = 0; i < words * 11; ++i) {
    const std::size_t byte = i / 8;
    // Bits are taken highest first and run on from the entropy into the hash: with 16 bytes, i =
    // 128 to 131 read the top four bits of hash[0].
    const bool bit = byte < entropy.size() ? (entropy[byte] >> (7 - i % 8)) & 1 : (hash[byte - entropy.size()] >> (7 - i % 8)) & 1;
    idx[i / 11] = (idx[i / 11] << 1) | (bit ? 1 : 0);
  }
  zazu_base::secure_zero(hash, sizeof hash);
  return from_indexes(idx);
}

std::expected<Mnemonic, std::string> parse(std::string_view text) {
  auto norm = nfkd(text);
  if (!norm) return std::unexpected(std::string("mnemonic is not valid UTF-8 text"));
  // Split at white space.
  std::vector<zazu_base::SecretString> words;
  zazu_base::SecretString cur;
  // U16_NEXT advances i itself, by two units for a surrogate pair.
  for (int32_t i = 0; i < static_cast<int32_t>(norm->size());) {
    UChar32 c;
    U16_NEXT(norm->data(), i, static_cast<int32_t>(norm->size()), c);
    if (u_isUWhiteSpace(c)) {
      if (!cur.empty()) words.push_back(std::move(cur)), cur = {};
    } else {
      zazu_base::append_utf8(cur, static_cast<char32_t>(c));
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  const std::size_t n = words.size();
  // This check also bounds the arithmetic below: cs_bits stays within 4 to 8.
  if (n < 12 || n > 24 || n % 3 != 0) return std::unexpected(bad_count(n));

  std::vector<int, zazu_base::ZeroingAllocator<int>> idx;
  for (std::size_t i = 0; i < n; ++i) {
    const int k = word_index(words[i].view());
    if (k < 0) return std::unexpected("mnemonic contains an unknown word (word " + std::to_string(i + 1) + ")");
    idx.push_back(k);
  }
  // Entropy bits followed by the checksum bits.
  const std::size_t total = n * 11, cs_bits = total / 33, ent_bytes = (total - cs_bits) / 8;
  // Twelve words give 132 bits in 17 bytes: 16 of entropy, then one whose top four bits are the
  // checksum.
  zazu_base::SecretBytes bits((total + 7) / 8, 0);
  for (std::size_t i = 0; i < total; ++i)
    if ((idx[i / 11] >> (10 - i % 11)) & 1) bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  std::uint8_t hash[SHA256_DIGEST_LENGTH];
  SHA256(bits.data(), ent_bytes, hash);
  // Only the top cs_bits count: the mask is 0xf0 for 12 words and 0xff for 24.
  const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - cs_bits));
  const bool ok = (bits[ent_bytes] & mask) == (hash[0] & mask);
  zazu_base::secure_zero(hash, sizeof hash);
  if (!ok) return std::unexpected(std::string("the mnemonic has an invalid checksum"));
  return from_indexes(idx);
}

zazu_base::SecretArray<64> to_seed(const Mnemonic& m, std::string_view passphrase) {
  zazu_base::SecretString salt("mnemonic");
  salt.append(passphrase);
  zazu_base::SecretArray<64> seed;
  // The round count, hash and output length all shape the seed; changing one gives existing
  // phrases different seeds.
  PKCS5_PBKDF2_HMAC(m.phrase.data(), static_cast<int>(m.phrase.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), 2048, EVP_sha512(), 64, seed.data());
  return seed;
}

}  // namespace zazu_wallet::bip39
