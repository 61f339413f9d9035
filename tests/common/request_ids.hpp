#pragma once
// Request ids for tests: the agent socket takes only UUIDs, so a test names
// its requests and turns each name into a fixed UUID (one name, one id).
#include <cstdint>
#include <cstdio>
#include <string>

namespace zazu_test {

inline std::string rid(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(h & 0xffffffffffffull));
  return buf;
}

}  // namespace zazu_test
