#include "db/convert.hpp"

namespace zazu_db::detail {
namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::expected<std::string, std::string> parse_uuid(std::string_view text) {
  if (text.size() != 36 && text.size() != 32) {
    return std::unexpected("invalid length: expected 36 characters (or 32 without hyphens), found " +
                           std::to_string(text.size()));
  }
  const bool hyphenated = text.size() == 36;
  std::string out;
  out.reserve(36);
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') {
        return std::unexpected("invalid character: expected `-` at position " + std::to_string(i + 1) +
                               ", found `" + std::string(1, c) + "`");
      }
      out.push_back('-');
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) {
      return std::unexpected("invalid character: expected a hexadecimal digit at position " + std::to_string(i + 1) +
                             ", found `" + std::string(1, c) + "`");
    }
    if (!hyphenated && (digits == 8 || digits == 12 || digits == 16 || digits == 20)) out.push_back('-');
    out.push_back("0123456789abcdef"[v]);
    ++digits;
  }
  return out;
}

}  // namespace zazu_db::detail
