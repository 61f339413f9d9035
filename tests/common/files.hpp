#pragma once
// Whole-file reads and writes for tests (bytes as they are, no line-ending
// translation).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zazu_test {

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zazu_test
