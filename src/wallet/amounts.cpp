/*
 * Converts amount texts to integer base units and formats base units as text. Typed amounts are
 * trimmed and go straight to `to_raw`; amounts from the program's interfaces are first checked by
 * `is_amount_text`, then rid of their exponent by `plain_decimal`, and only then reach `to_raw`,
 * so both routes share one set of precision and overflow checks. `plain_decimal` relies on that
 * grammar check having run. The functions share no state and report bad input through their
 * results. Only `format_lamports_as_sol` uses floating point, and its output is for display.
 */
#include "wallet/amounts.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/ascii.hpp"

namespace zazu_wallet::rpc {
namespace {

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
  // U+FFFD, which `decode_at` reports for malformed bytes, is not in this set, so trimming stops
  // at such a byte and leaves it for the converter to refuse.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one UTF-8 sequence starting at s[i]; returns its length (1 for a
// byte that starts no valid sequence, which then counts as no white space).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so three bytes. A continuation byte
  // in lead position matches none of the patterns and gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // Must precede the loop below: it keeps a sequence cut off by the end of the text from being
  // read past that end.
  if (n == 0 || i + n > s.size()) {
    cp = 0xfffd;
    return 1;
  }
  // Keeps the lead byte's payload bits; each continuation byte then adds six. E2 80 89 gives 0x02,
  // then 0x80, then 0x2009, a thin space.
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

// Returns a view into the caller's text, so the result is valid only as long as that text is.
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
    // Walks back over continuation bytes to the likely lead byte, four bytes at most, the longest
    // sequence there is.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && s.size() - start < 4) --start;
    char32_t cp;
    const std::size_t n = decode_at(s, start, cp);
    // The decoded sequence must end exactly at the end of the text. For "A" followed by a stray
    // 0x80, decoding starts at "A" with length 1, misses the end and stops the trimming.
    if (start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// Accepts digits only, and the whole text: "12x" stops early and fails, as does a value beyond 64
// bits. `out` may already have been written by then, so use it only when this returns true.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}


// Selects the wording of the error texts only; the arithmetic depends on `decimals` alone.
enum class Asset { Sol, Token };

// " (SOL has 9 decimal places)", " (this token has 1 decimal place)".
std::string places_text(Asset asset, std::uint8_t decimals) {
  return std::string(asset == Asset::Sol ? " (SOL has " : " (this token has ") + std::to_string(decimals) +
         (decimals == 1 ? " decimal place)" : " decimal places)");
}

// The converter's steps on a trimmed input; texts name `shown`, the amount
// as the caller received it.
std::expected<std::uint64_t, WalletError> to_raw(std::string_view input, std::uint8_t decimals, Asset asset,
                                                 std::string_view shown) {
  if (input.empty()) return fail("Amount cannot be empty");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is pushed too: "1.5" gives "1"
  // and "5", and "1." gives "1" and an empty fraction.
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '.') {
      parts.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 2) return fail("Invalid amount format: " + std::string(shown));
  const std::string_view whole = parts[0];
  const std::string_view frac = parts.size() > 1 ? parts[1] : std::string_view{};
  // The minus sign is let through here so that a negative amount gets its own message below.
  for (char c : whole)
    if (!((c >= '0' && c <= '9') || c == '-')) return fail("Invalid amount: " + std::string(shown));
  for (char c : frac)
    if (!(c >= '0' && c <= '9')) return fail("Invalid amount: " + std::string(shown));

  std::uint64_t whole_value = 0;
  // An empty whole part stays 0, which makes ".5" read as 0.5.
  if (!whole.empty()) {
    if (whole.front() == '-') return fail("Amount cannot be negative");
    if (!parse_u64(whole, whole_value)) return fail("Amount too large or invalid: " + std::string(shown));
  }
  // Digits beyond the asset's decimals must be zeros: what is sent is what
  // was asked.
  if (frac.size() > decimals && frac.substr(decimals).find_first_not_of('0') != std::string_view::npos)
    return fail("Invalid amount: " + std::string(shown) + places_text(asset, decimals));
  // Padding turns the fraction into base units: for "1.005" with 9 decimals, "005" becomes
  // "005000000", that is 5,000,000, and the result is 1,000,000,000 + 5,000,000. The cut loses
  // nothing, since the check above has refused non-zero digits beyond it.
  std::string frac_text(frac.substr(0, decimals));
  frac_text.resize(decimals, '0');
  std::uint64_t frac_value = 0;
  // With 0 decimals the text is empty, which `parse_u64` would refuse, so the parse is skipped and
  // the value stays 0.
  if (decimals != 0 && !parse_u64(frac_text, frac_value)) return fail("Invalid fractional part: " + std::string(shown));

  std::uint64_t multiplier = 1;
  for (unsigned i = 0; i < decimals; ++i) {
    // 10^19 still fits in 64 bits and 10^20 does not, so 20 or more decimals are refused whatever
    // the amount.
    if (__builtin_mul_overflow(multiplier, 10u, &multiplier)) return fail("Decimals too large: " + std::to_string(decimals));
  }
  std::uint64_t result;
  // Both steps can overflow. 18446744073.709551615 SOL is exactly the largest 64-bit value; one
  // lamport more fails in the addition.
  if (__builtin_mul_overflow(whole_value, multiplier, &result) || __builtin_add_overflow(result, frac_value, &result))
    return fail("Amount too large: " + std::string(shown));
  return result;
}

// Rewrites an amount of the interface grammar with an exponent ("1.5e-3") as
// plain decimal text ("0.0015") by moving the point. The error is the cause.
std::expected<std::string, std::string> plain_decimal(std::string_view text) {
  std::string_view s = text;
  std::string sign;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    if (s.front() == '-') sign = "-";
    s.remove_prefix(1);
  }
  const auto epos = s.find_first_of("eE");
  // Without an exponent the text is kept as it stands apart from a plus sign. That includes inf
  // and nan, which `to_raw` then refuses by their letters.
  if (epos == std::string_view::npos) return sign + std::string(s);
  const std::string_view mant = s.substr(0, epos);
  std::string_view exp_text = s.substr(epos + 1);
  // `from_chars` takes a minus sign but no plus sign.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  long long exponent = 0;
  auto [p, ec] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // On overflow `from_chars` leaves `exponent` at 0, which would read a huge exponent as none at
  // all; a large value of the right sign stands in for it.
  if (ec == std::errc::result_out_of_range) exponent = exp_text.front() == '-' ? -(1LL << 40) : (1LL << 40);
  else if (ec != std::errc() || p != exp_text.data() + exp_text.size()) return std::unexpected("Invalid amount: " + std::string(text));
  // Bounds the exponent so that adding it to `point` cannot overflow.
  exponent = std::clamp(exponent, -(1LL << 40), 1LL << 40);

  const auto dot = mant.find('.');
  std::string digits(mant.substr(0, dot));
  // `point` is the decimal point's position within `digits`. "1.5e-3" gives digits "15" and point
  // 1, moved to -2, which is written as "0.0015".
  long long point = static_cast<long long>(digits.size());
  if (dot != std::string_view::npos) digits += mant.substr(dot + 1);
  const auto first = digits.find_first_not_of('0');
  // Zero leaves before the size check, so "0e99" is 0 and not too large.
  if (first == std::string::npos) return sign + "0";
  digits.erase(0, first);
  // Dropping leading zeros shifts the point as well: "0.005e3" becomes digits "5" with point -2,
  // then 1 after the exponent, giving "5".
  point -= static_cast<long long>(first);
  point += exponent;
  // Twenty whole digits exceed 64 bits; a point this far left leaves
  // non-zero digits beyond any decimals count, which the converter refuses.
  if (point > 20) return std::unexpected("Amount too large: " + std::string(text));
  // Limits the zeros written below. `decimals` is at most 255, so a digit behind 300 zeros is
  // still refused.
  point = std::max(point, -300LL);
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<long long>(digits.size())) {
    // "1.5e3" has digits "15" and point 4, so two zeros are added: "1500".
    out = digits + std::string(static_cast<std::size_t>(point - static_cast<long long>(digits.size())), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

std::expected<std::uint64_t, WalletError> from_amount_text(std::string_view text, std::uint8_t decimals, Asset asset) {
  const std::string prefix = "Invalid amount: ";
  if (!is_amount_text(text)) return fail(prefix + std::string(text));
  auto plain = plain_decimal(text);
  if (!plain) return fail(plain.error().starts_with("Invalid amount") ? plain.error() : prefix + plain.error());
  // Passes the original text along, so an error names "1e-12" as it was given and not its expanded
  // form.
  auto r = to_raw(*plain, decimals, asset, text);
  if (!r && !r.error().detail.starts_with("Invalid amount")) return fail(prefix + r.error().detail);
  // Nothing is sent or swapped for nothing: a transaction of 0 would still
  // cost its fee.
  if (r && *r == 0) return fail(prefix + std::string(text) + " (must be greater than zero)");
  return r;
}

}  // namespace

// Unlike `amount_text_to_raw`, this accepts zero and refuses exponents; a caller that needs a
// positive amount has to check for it.
std::expected<std::uint64_t, WalletError> token_ui_to_raw(std::string_view text, std::uint8_t decimals) {
  const std::string_view input = trim(text);
  return to_raw(input, decimals, Asset::Token, input);
}

std::expected<std::uint64_t, WalletError> sol_to_lamports(std::string_view text) {
  const std::string_view input = trim(text);
  if (input.empty()) return fail("Amount cannot be empty");
  if (input.front() == '-') return fail("Amount cannot be negative");
  if (zazu_base::ascii_iequals(input, "inf") || zazu_base::ascii_iequals(input, "nan") || zazu_base::ascii_iequals(input, "infinity"))
    return fail("Invalid amount: " + std::string(input));
  return to_raw(input, 9, Asset::Sol, input);
}

std::expected<std::uint64_t, WalletError> amount_text_to_lamports(std::string_view amount) {
  return from_amount_text(amount, 9, Asset::Sol);
}

std::expected<std::uint64_t, WalletError> amount_text_to_raw(std::string_view amount, std::uint8_t decimals) {
  return from_amount_text(amount, decimals, Asset::Token);
}

std::string token_raw_to_ui(std::uint64_t raw, std::uint8_t decimals) {
  if (decimals == 0) return std::to_string(raw);
  // Digit arithmetic on the decimal text: exact for any decimals count.
  std::string digits = std::to_string(raw);
  // Pads to one digit more than `decimals`, so a digit always precedes the point: raw 5 with 3
  // decimals becomes "0005", then "0.005".
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, 1, '.');
  return digits;
}

std::string format_lamports_as_sol(std::uint64_t lamports) {
  // A double cannot hold every lamport count above 2^53, so never turn this text back into an
  // amount; `exact_sol_text` is the exact form.
  const double sol = static_cast<double>(lamports) / 1e9;
  const int digits = sol < 0.0001 ? 9 : sol < 1 ? 6 : 4;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f SOL", digits, sol);
  return buf;
}

std::string exact_sol_text(std::uint64_t lamports) {
  std::string whole = std::to_string(lamports / 1'000'000'000);
  std::string frac = std::to_string(lamports % 1'000'000'000);
  // Restores the leading zeros lost by `to_string`: 5,000 lamports give "000005000", then "000005"
  // once trailing zeros go. The remainder has at most 9 digits, so the subtraction cannot wrap.
  frac.insert(0, 9 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole : whole + "." + frac;
}

std::optional<std::string> plain_amount_text(std::string_view text) {
  if (!is_amount_text(text)) return std::nullopt;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  // The grammar admits inf and nan, so the first character after the sign decides whether this is
  // a number.
  if (rest.empty() || !((rest.front() >= '0' && rest.front() <= '9') || rest.front() == '.')) return std::nullopt;  // inf, nan
  auto plain = plain_decimal(text);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

std::optional<std::string> amount_refusal(std::string_view text) {
  auto plain = plain_amount_text(text);
  if (!plain) return "Invalid amount: " + std::string(text);
  // Looks for a non-zero digit, which needs no decimals count. Zero takes precedence over the
  // sign, so "-0" is reported as zero and not as negative.
  const bool zero = plain->find_first_of("123456789") == std::string::npos;
  if (!zero && plain->front() == '-') return std::string("Invalid amount: Amount cannot be negative");
  if (zero) return "Invalid amount: " + std::string(text) + " (must be greater than zero)";
  return std::nullopt;
}

bool is_amount_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  if (zazu_base::ascii_iequals(rest, "inf") || zazu_base::ascii_iequals(rest, "infinity") || zazu_base::ascii_iequals(rest, "nan")) return true;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over, a trailing space included, makes the text invalid, since this grammar is
  // never trimmed.
  return i == s.size();
}

}  // namespace zazu_wallet::rpc
