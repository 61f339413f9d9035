/*
 * Makes random UUIDs and turns UUID text into one canonical lower-case hyphenated spelling.
 * normalize_uuid strips an optional wrapper and hands the rest to parse_uuid, which checks and
 * rewrites it in one pass. Nothing here keeps state between calls.
 */
#include "base/uuid.hpp"

#include "base/ascii.hpp"
#include "base/random.hpp"

namespace zazu_base {
namespace {
constexpr bool is_dash_position(std::size_t i) noexcept { return i == 8 || i == 13 || i == 18 || i == 23; }
constexpr bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

std::string uuid_v4() {
  std::uint8_t b[16];
  random_fill(b);
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B. The top two bits of byte
  // 8 become 10, so its first digit is 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}

bool is_uuid_text(std::string_view s) noexcept {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_dash_position(i) ? s[i] != '-' : !is_hex_digit(s[i])) return false;
  }
  return true;
}

std::expected<std::string, UuidFault> parse_uuid(std::string_view text) {
  if (text.size() != 36 && text.size() != 32) return std::unexpected(UuidFault{UuidFault::Kind::Length, text.size()});
  const bool hyphenated = text.size() == 36;
  // Written by index into a string of the final size: every stored id goes
  // through here when a list is read.
  std::string out(36, '-');
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (hyphenated && is_dash_position(i)) {
      if (c != '-') return std::unexpected(UuidFault{UuidFault::Kind::Hyphen, i + 1, c});
      ++o;
      continue;
    }
    if (!is_hex_digit(c)) return std::unexpected(UuidFault{UuidFault::Kind::Digit, i + 1, c});
    // `out` already holds its hyphens, so the write index only steps over them: digit 8 of the
    // simple form lands at 9, digit 12 at 14.
    if (!hyphenated && (i == 8 || i == 12 || i == 16 || i == 20)) ++o;
    out[o++] = ascii_lower(c);
  }
  return out;
}

std::string normalize_uuid(std::string_view s) {
  // The exact lengths leave 36 characters in both cases, so wrapped simple forms are refused.
  if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") s.remove_prefix(9);
  else if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  auto id = parse_uuid(s);
  return id ? std::move(*id) : std::string();
}

}  // namespace zazu_base
