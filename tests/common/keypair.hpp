#pragma once
// A Solana key pair from a random seed: a fresh account for a test.
#include <array>
#include <cstdint>

#include "base/random.hpp"
#include "solana/keys.hpp"

namespace zazu_test {

inline zazu_solana::Keypair fresh_keypair() {
  std::array<std::uint8_t, 32> seed;
  zazu_base::random_fill(seed);
  return zazu_solana::Keypair::from_seed(seed);
}

}  // namespace zazu_test
