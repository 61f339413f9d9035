#include "base/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <string_view>

namespace zazu_base {
namespace {
void ensure_sodium() noexcept {
  static const bool ok = [] { return sodium_init() >= 0; }();
  if (!ok) std::abort();  // no random source: nothing safe can continue
}
}  // namespace

void random_fill(std::span<std::uint8_t> out) noexcept {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  random_fill(v);
  return v;
}

std::uint32_t random_below(std::uint32_t upper) noexcept {
  ensure_sodium();
  return randombytes_uniform(upper);
}

std::string uuid_v4() {
  std::uint8_t b[16];
  random_fill(b);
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
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace zazu_base
