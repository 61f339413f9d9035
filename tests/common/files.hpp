#pragma once
// Whole-file reads and writes for tests (bytes as they are, no line-ending
// translation).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

// A stand-in daemon's pid file: `text` written into it and its lock held,
// as a running daemon holds it, until the object goes.
class PidFileLock {
 public:
  PidFileLock(const std::filesystem::path& p, const std::string& text) {
    write_file(p, text);
    fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~PidFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PidFileLock(const PidFileLock&) = delete;
  PidFileLock& operator=(const PidFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace zazu_test
