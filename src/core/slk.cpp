/*
 * Tells whether a key may be used at a given time, and does the exact decimal arithmetic of its
 * amounts. An Amount made by parse_amount counts units of 10^-12, so sums need no floating point;
 * amount_text and budget_text turn it back into text. remaining_budget goes the whole way: it
 * parses both texts, subtracts and prints.
 */
#include "core/slk.hpp"

#include <limits>

namespace zazu_core::slk {

std::string_view status_text(SlkStatus s) {
  switch (s) {
    case SlkStatus::Active: return "Active";
    case SlkStatus::Expired: return "Expired";
    case SlkStatus::Revoked: return "Revoked";
    case SlkStatus::Pending: return "Pending";
  }
  return "Active";
}

// The order matters: a revoked key is Revoked whatever the time. Both ends of the period belong to
// it, so a key is still Active at exactly valid_until.
SlkStatus Slk::status_at(UtcTime now) const {
  if (revoked) return SlkStatus::Revoked;
  if (now < valid_from) return SlkStatus::Pending;
  if (now > valid_until) return SlkStatus::Expired;
  return SlkStatus::Active;
}

SlkStatus Slk::status() const { return status_at(utc_now()); }

// True exactly when status_at gives Active for a valid period; a change to the bounds must be made
// in both.
bool Slk::is_active_at(UtcTime now) const { return !revoked && valid_from <= now && now <= valid_until; }

bool Slk::is_active() const { return is_active_at(utc_now()); }

namespace {

constexpr Amount kScale = 1'000'000'000'000ULL;  // 10^12

// Length of the Unicode White_Space character that starts `s`, 0 if none.
std::size_t leading_space_len(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || b == ' ') return 1;
  if (s.size() >= 2 && b == 0xC2) {
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == 0x85 || c == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (s.size() >= 3) {
    const auto c = static_cast<unsigned char>(s[1]);
    const auto d = static_cast<unsigned char>(s[2]);
    if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;  // U+1680
    if (b == 0xE2 && c == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the Unicode White_Space character that ends `s`, 0 if none.
std::size_t trailing_space_len(std::string_view s) {
  // Tries the last one, two and three bytes, and takes a length only when a single space character
  // fills it. U+00A0 is C2 A0: A0 alone is no match, both bytes are.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (leading_space_len(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// An unsigned decimal: optional single "+", then one or more ASCII digits,
// value below 2^128. Nullopt when malformed or too large.
std::optional<Amount> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  Amount v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const Amount d = static_cast<Amount>(ch - '0');
    // Tested before multiplying, so v * 10 + d cannot pass kMaxAmount.
    if (v > (kMaxAmount - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// Empty or malformed text gives 0, not an error, so a caller cannot tell it from a real zero.
Amount parse_amount(std::string_view text) {
  for (std::size_t n; (n = leading_space_len(text)) != 0;) text.remove_prefix(n);
  for (std::size_t n; (n = trailing_space_len(text)) != 0;) text.remove_suffix(n);
  if (text.empty()) return 0;

  const auto dot = text.find('.');
  const std::string_view int_part = text.substr(0, dot);
  const std::string_view frac_part = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);

  const auto whole = read_unsigned(int_part);
  if (!whole) return 0;

  Amount frac = 0;
  if (!frac_part.empty()) {
    // Digits after the twelfth are dropped, not rounded. For "1.5" the cut is "5", eleven zeros
    // follow, and the result is 1,500,000,000,000.
    const std::string_view cut = frac_part.substr(0, 12);
    const auto f = read_unsigned(cut);
    if (!f) return 0;
    frac = *f;
    for (std::size_t i = cut.size(); i < 12; ++i) frac *= 10;
  }

  // The scaled value saturates rather than wrapping.
  if (*whole > (kMaxAmount - frac) / kScale) return kMaxAmount;
  return *whole * kScale + frac;
}

std::string amount_to_decimal(Amount v) {
  // The loop below would leave zero as an empty text.
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {out.rbegin(), out.rend()};
}

std::string amount_text(Amount v) {
  std::string out = amount_to_decimal(v / kScale);
  std::string frac = amount_to_decimal(v % kScale);
  if (frac == "0") return out;
  // Puts back the leading zeros the number lost: 50,000,000,000 has 11 digits, becomes
  // "050000000000", and is trimmed to "05". A zero fraction has returned already, so the trimming
  // stops at some other digit.
  frac.insert(0, 12 - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

std::string budget_text(Amount v) {
  // Dividing by 1000 keeps nine of the twelve places and rounds down. All nine are shown: 1.5
  // reads "1.500000000".
  std::string frac = amount_to_decimal((v % kScale) / 1000);
  if (frac.size() < 9) frac.insert(0, 9 - frac.size(), '0');
  return amount_to_decimal(v / kScale) + "." + frac;
}

std::optional<std::string> remaining_budget(const Slk& key) {
  if (!key.constraints.total_amount) return std::nullopt;
  const Amount total = parse_amount(*key.constraints.total_amount);
  const Amount used = parse_amount(key.amount_used);
  // Amounts are unsigned, so an overspent budget is held at 0 where the subtraction would wrap.
  return budget_text(total >= used ? total - used : 0);
}

}  // namespace zazu_core::slk
