#pragma once
// ASCII letter case. Only 'A'..'Z' and 'a'..'z' change; every other byte
// (digits, punctuation, UTF-8 sequences) is kept as it is.
#include <string>
#include <string_view>

namespace zazu_base {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A lower-cased copy of `s`.
std::string ascii_lower(std::string_view s);
// Lower-cases `s` in place.
void ascii_lower_in_place(std::string& s) noexcept;
// True when `a` and `b` are equal ignoring ASCII letter case.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace zazu_base
