#pragma once
// A reader's refusal message without its " at line L column C" suffix, for
// tests that compare the message alone.
#include <string>

namespace zazu_test {

inline std::string strip_pos(std::string m) {
  const auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

}  // namespace zazu_test
