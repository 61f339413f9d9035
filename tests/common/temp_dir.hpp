#pragma once
// A fresh temporary directory for a test, removed with everything in it when
// the object goes.
#include <stdlib.h>

#include <cerrno>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zazu_test {

class TempDir {
 public:
  // Made under /tmp rather than $TMPDIR: Unix socket paths inside it must
  // stay within the 108 bytes of a socket address.
  explicit TempDir(std::string_view prefix = "zazu-test") {
    std::string tmpl = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory " + tmpl + ": " +
                               std::generic_category().message(errno));
    }
    path = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }

  std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }
  std::string string() const { return path.string(); }

  std::filesystem::path path;
};

}  // namespace zazu_test
