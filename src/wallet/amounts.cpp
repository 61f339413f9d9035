#include "wallet/amounts.hpp"

#include <charconv>
#include <cstdio>
#include <vector>

namespace zazu_wallet::rpc {
namespace {

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one UTF-8 sequence starting at s[i]; returns its length (1 for a
// byte that starts no valid sequence, which then counts as no white space).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xfffd;
    return 1;
  }
  cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) {
      cp = 0xfffd;
      return 1;
    }
    cp = (cp << 6) | (d & 0x3f);
  }
  return n;
}

std::string_view trim(std::string_view s) {
  // Leading.
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const std::size_t n = decode_at(s, i, cp);
    if (!is_white_space(cp)) break;
    i += n;
  }
  s.remove_prefix(i);
  // Trailing: find the start of each code point from the end.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && s.size() - start < 4) --start;
    char32_t cp;
    const std::size_t n = decode_at(s, start, cp);
    if (start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::unexpected<WalletError> fail(std::string text) { return std::unexpected(WalletError::rpc(std::move(text))); }

bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool ascii_lower_equals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<std::uint64_t, WalletError> token_ui_to_raw(std::string_view text, std::uint8_t decimals) {
  const std::string_view input = trim(text);
  if (input.empty()) return fail("Amount cannot be empty");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '.') {
      parts.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 2) return fail("Invalid amount format: " + std::string(input));
  const std::string_view whole = parts[0];
  const std::string_view frac = parts.size() > 1 ? parts[1] : std::string_view{};
  for (char c : whole)
    if (!((c >= '0' && c <= '9') || c == '-')) return fail("Invalid amount: " + std::string(input));
  for (char c : frac)
    if (!(c >= '0' && c <= '9')) return fail("Invalid amount: " + std::string(input));

  std::uint64_t whole_value = 0;
  if (!whole.empty()) {
    if (whole.front() == '-') return fail("Amount cannot be negative");
    if (!parse_u64(whole, whole_value)) return fail("Amount too large or invalid: " + std::string(input));
  }
  std::string frac_text(frac.substr(0, decimals));
  frac_text.resize(decimals, '0');
  std::uint64_t frac_value = 0;
  if (decimals != 0 && !parse_u64(frac_text, frac_value)) return fail("Invalid fractional part: " + std::string(input));

  std::uint64_t multiplier = 1;
  for (unsigned i = 0; i < decimals; ++i) {
    if (__builtin_mul_overflow(multiplier, 10u, &multiplier)) return fail("Decimals too large: " + std::to_string(decimals));
  }
  std::uint64_t result;
  if (__builtin_mul_overflow(whole_value, multiplier, &result) || __builtin_add_overflow(result, frac_value, &result))
    return fail("Amount too large: " + std::string(input));
  return result;
}

std::expected<std::uint64_t, WalletError> sol_to_lamports(std::string_view text) {
  const std::string_view input = trim(text);
  if (input.empty()) return fail("Amount cannot be empty");
  if (input.front() == '-') return fail("Amount cannot be negative");
  if (ascii_lower_equals(input, "inf") || ascii_lower_equals(input, "nan") || ascii_lower_equals(input, "infinity"))
    return fail("Invalid amount: " + std::string(input));
  return token_ui_to_raw(input, 9);
}

std::string token_raw_to_ui(std::uint64_t raw, std::uint8_t decimals) {
  if (decimals == 0) return std::to_string(raw);
  // Digit arithmetic on the decimal text: exact for any decimals count.
  std::string digits = std::to_string(raw);
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, 1, '.');
  return digits;
}

std::string format_lamports_as_sol(std::uint64_t lamports) {
  const double sol = static_cast<double>(lamports) / 1e9;
  const int digits = sol < 0.0001 ? 9 : sol < 1 ? 6 : 4;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f SOL", digits, sol);
  return buf;
}

}  // namespace zazu_wallet::rpc
