#pragma once
// The installation's human-readable device name ("adjective-colour-animal"),
// derived from its stored 64-bit seed. The same seed always gives the same
// name; the name itself is never stored.
#include <array>
#include <cstdint>
#include <string>

namespace zazu_config::settings {

std::string device_name_from_seed(std::uint64_t seed);

}  // namespace zazu_config::settings

// The generators behind the device name, exposed for their tests.
namespace zazu_config::rng {

// One PCG32 step as used to expand a 64-bit seed: advances `state` with the
// 64-bit LCG and returns the XSH-RR output of the new state.
std::uint32_t pcg32_seed_step(std::uint64_t& state) noexcept;
// The XSH-RR output function of PCG32 applied to a state.
std::uint32_t pcg32_output(std::uint64_t state) noexcept;

// The ChaCha block function with `rounds` rounds (8, 12 or 20) over a
// 256-bit key, a 64-bit block counter and a 64-bit stream number.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                           std::uint64_t stream, int rounds) noexcept;

// The same with the last four input words given directly (words 12 to 15).
std::array<std::uint32_t, 16> chacha_block_words(const std::array<std::uint32_t, 8>& key,
                                                 const std::array<std::uint32_t, 4>& tail, int rounds) noexcept;

}  // namespace zazu_config::rng
