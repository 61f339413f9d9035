/*
 * Converts between bytes and base-58 text by long multiplication over a buffer that holds the
 * lowest digit first. Both directions count the leading zero units, fold the rest of the input in
 * one unit at a time, then write the buffer out backwards behind those zeros. The work grows with
 * the square of the length, which suits keys and signatures.
 */
#include "solana/base58.hpp"

#include <array>

namespace zazu_solana {
namespace {
constexpr std::array<std::int8_t, 128> make_index() {
  std::array<std::int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kBase58Alphabet.size(); ++i) t[static_cast<unsigned char>(kBase58Alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kIndex = make_index();
}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // log(256)/log(58) < 1.37
  std::vector<std::uint8_t> digits((bytes.size() - zeros) * 138 / 100 + 1, 0);
  std::size_t used = 0;  // number of significant digits, stored little-endian
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    std::uint32_t carry = bytes[i];
    std::size_t j = 0;
    // Going past `used` while a carry remains is how the number gains digits: bytes 1, 0 give
    // carry 256, so digits 24 and 4, written "5R".
    for (; j < used || carry != 0; ++j) {
      carry += static_cast<std::uint32_t>(digits[j]) << 8;
      digits[j] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    used = j;
  }
  std::string out(zeros, '1');
  out.reserve(zeros + used);
  for (std::size_t j = used; j-- > 0;) out.push_back(kBase58Alphabet[digits[j]]);
  return out;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  std::vector<std::uint8_t> bytes((text.size() - ones) * 733 / 1000 + 1, 0);  // log(58)/log(256)
  std::size_t used = 0;
  for (std::size_t i = ones; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The range test comes first because the table has only 128 entries.
    if (c >= 128 || kIndex[c] < 0) return std::nullopt;
    std::uint32_t carry = static_cast<std::uint32_t>(kIndex[c]);
    std::size_t j = 0;
    for (; j < used || carry != 0; ++j) {
      carry += static_cast<std::uint32_t>(bytes[j]) * 58;
      bytes[j] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    used = j;
  }
  std::vector<std::uint8_t> out(ones, 0);
  out.reserve(ones + used);
  for (std::size_t j = used; j-- > 0;) out.push_back(bytes[j]);
  return out;
}

}  // namespace zazu_solana
