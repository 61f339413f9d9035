#pragma once
// Values the key tests share.
#include <cstdint>

#include "core/slk.hpp"

namespace zazu_core::slk::test_values {

// One whole unit: amounts are kept with 12 decimals.
inline constexpr Amount E12 = 1'000'000'000'000ULL;

// The time `s` seconds and `ns` nanoseconds after the epoch.
inline UtcTime at(std::int64_t s, std::uint32_t ns = 0) { return UtcTime{s, ns}; }

}  // namespace zazu_core::slk::test_values
