#pragma once
// Hex, base64 and percent-encoded text forms of byte strings.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zazu_base {

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Lower- or upper-case digits, even length; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet; padding required when the length is not a multiple of 4
// unless `allow_unpadded`. Nullopt on any other character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, bool allow_unpadded = false);
// URL-safe alphabet without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// A text as one component of a URL's query: every byte but the unreserved
// ones (letters, digits, "-", ".", "_", "~") as "%XX".
std::string percent_encode(std::string_view text);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace zazu_base
