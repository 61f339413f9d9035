/*
 * Hands out random bytes and numbers from libsodium, with each path to the library going through
 * one initialisation check, so callers need no set-up call.
 */
#include "base/random.hpp"

#include <sodium.h>

#include <cstdlib>

namespace zazu_base {
namespace {
void ensure_sodium() noexcept {
  // sodium_init returns 1 when already initialised, which counts as success.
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

}  // namespace zazu_base
