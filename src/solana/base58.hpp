#pragma once
// Base58 with the Bitcoin alphabet, as Solana writes addresses, signatures
// and blockhashes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zazu_solana {

inline constexpr std::string_view kBase58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Every leading zero byte becomes one "1"; the rest is a big-endian base-58 number.
std::string base58_encode(std::span<const std::uint8_t> bytes);
// Nullopt when a character lies outside the alphabet.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

}  // namespace zazu_solana
