#pragma once
// The one secure random source of the process (the kernel's, through libsodium).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/uuid.hpp"  // uuid_v4, made from this source

namespace zazu_base {

// Fills `out` with secure random bytes. Never fails once libsodium is up.
void random_fill(std::span<std::uint8_t> out) noexcept;
std::vector<std::uint8_t> random_bytes(std::size_t n);
// A uniform random number in [0, upper) (upper > 0).
std::uint32_t random_below(std::uint32_t upper) noexcept;

}  // namespace zazu_base
