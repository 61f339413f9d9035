/*
 * Divides lamports by 1e9 to give SOL text.
 */
#include "proto/payloads.hpp"

#include <cstdio>

namespace zazu_proto {

std::string lamports_to_sol_text(std::uint64_t lamports) {
  // Longest result: 11 digits, point, 9 decimals.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9f", static_cast<double>(lamports) / 1'000'000'000.0);
  return buf;
}

}  // namespace zazu_proto
