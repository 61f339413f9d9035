/*
 * Reads and replaces whole text files and creates directories through POSIX calls, turning each
 * failure's errno into a ConfigError. A write goes to a temporary file first and reaches the
 * target name only by the final rename, so a failure before that leaves the old file untouched.
 * The target's directory must already exist when writing; create_dirs can make it.
 */
#include "config/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/random.hpp"
#include "base/utf8.hpp"

namespace zazu_config::files {
namespace fs = std::filesystem;

// For example, ENOENT on Linux gives "No such file or directory (os error 2)".
std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

bool exists(const fs::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::string, ConfigError> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ConfigError::read(os_error_text(errno)));
  std::string out;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(ConfigError::read(os_error_text(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the complete text, since a multi-byte character may be split between two reads.
  if (!zazu_base::is_valid_utf8(out)) return std::unexpected(ConfigError::read("stream did not contain valid UTF-8"));
  return out;
}

std::expected<void, ConfigError> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(ConfigError::read(os_error_text(EEXIST)));
  }
  // Parents come first: for /a/b/c with only /a present, the recursion stops at /a, then makes
  // /a/b and /a/b/c. The comparison ends it at the root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_dirs(dir.parent_path()); !r) return r;
  }
  // EEXIST is accepted because another process may have made the directory since the stat call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(ConfigError::read(os_error_text(errno)));
  }
  return {};
}

std::expected<void, ConfigError> write_atomic(const fs::path& path, std::string_view text) {
  const fs::path dir = path.parent_path();
  // It sits beside the target because rename cannot cross file systems. The random suffix keeps
  // concurrent writers apart, and O_EXCL below refuses a name already taken.
  const fs::path tmp = dir / ("." + path.filename().string() + ".tmp-" + zazu_base::uuid_v4().substr(0, 8));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(ConfigError::read(os_error_text(errno)));
  auto fail = [&](int err) -> std::expected<void, ConfigError> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(ConfigError::read(os_error_text(err)));
  };
  // The umask may have narrowed the mode further; make it exactly 0600.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // write may accept fewer bytes than asked, so the loop continues from the first unwritten one.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  // Handled without fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(ConfigError::read(os_error_text(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(ConfigError::read(os_error_text(err)));
  }
  return {};
}

}  // namespace zazu_config::files
