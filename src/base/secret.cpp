/*
 * Wipes secret bytes and compares them through libsodium, settling null, empty and unequal-length
 * input before the library is reached.
 */
#include "base/secret.hpp"

#include <sodium.h>

namespace zazu_base {

void secure_zero(void* p, std::size_t n) noexcept {
  if (p != nullptr && n > 0) sodium_memzero(p, n);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zazu_base
