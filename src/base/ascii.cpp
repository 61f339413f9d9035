/*
 * Lower-cases and compares whole strings byte by byte, independent of locale, through the header's
 * one-character ascii_lower.
 */
#include "base/ascii.hpp"

namespace zazu_base {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  ascii_lower_in_place(out);
  return out;
}

void ascii_lower_in_place(std::string& s) noexcept {
  for (char& c : s) c = ascii_lower(c);
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  // Folding keeps the length, so unequal sizes decide; this also keeps b[i] in range.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace zazu_base
