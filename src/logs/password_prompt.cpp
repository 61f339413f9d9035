// The export's no-echo password prompt.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "logs/export_logs.hpp"

namespace zazu_logs {
namespace {


// write() may take only part of the text, so the loop drops what was written and goes on with the
// rest. A signal that interrupts the call only causes another try; on other failures errno is left
// for the caller to read.
bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Raw mode on the terminal (standard input, else the controlling terminal)
// for as long as it lives; the former mode comes back when it goes.
class RawMode {
 public:
  std::expected<void, ExportError> enable() {
    fd_ = STDIN_FILENO;
    if (!::isatty(fd_)) {
      // Used when standard input is redirected. `owned_` is set only after a successful open, so
      // the destructor closes this descriptor but leaves standard input open.
      fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) return std::unexpected(ExportError::last_os_error());
      owned_ = true;
    }
    if (::tcgetattr(fd_, &saved_) != 0) return std::unexpected(ExportError::last_os_error());
    termios raw = saved_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) return std::unexpected(ExportError::last_os_error());
    // Set only once the mode has really changed, so a failed enable() leaves nothing for disable()
    // to restore.
    active_ = true;
    return {};
  }
  std::expected<void, ExportError> disable() {
    if (active_) {
      // Cleared before the restore, so that the destructor does nothing after an explicit
      // disable().
      active_ = false;
      if (::tcsetattr(fd_, TCSANOW, &saved_) != 0) return std::unexpected(ExportError::last_os_error());
    }
    return {};
  }
  ~RawMode() {
    (void)disable();
    if (owned_) ::close(fd_);
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool active_ = false;
  termios saved_{};
};

}  // namespace

std::expected<zazu_base::SecretString, ExportError> read_password(std::string_view prompt) {
  if (!write_all(STDERR_FILENO, prompt)) return std::unexpected(ExportError::last_os_error());
  RawMode raw;
  if (auto r = raw.enable(); !r) return std::unexpected(r.error());
  zazu_base::SecretString text;
  text.reserve(256);
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(STDIN_FILENO, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of input before Enter is an error, not an empty password. The error is taken before
      // disable(), whose terminal call could change errno.
      ExportError err = n == 0 ? ExportError::make_io(IoError::custom("failed to fill whole buffer")) : ExportError::last_os_error();
      (void)raw.disable();
      return std::unexpected(err);
    }
    // Raw mode no longer turns carriage return into line feed, so Enter arrives as '\r'. The
    // former mode is back before the line feed is written, and its failure is reported instead of
    // the password.
    if (b == '\r' || b == '\n') {
      if (auto r = raw.disable(); !r) return std::unexpected(r.error());
      if (!write_all(STDERR_FILENO, "\n")) return std::unexpected(ExportError::last_os_error());
      return text;
    }
    if (b == 8 || b == 127) {
      // Each character is one byte (below 0x80) or two (U+0080..U+00FF).
      if (!text.empty()) {
        // A last byte of 0x80 or more is the second half of a pair, so both halves must go or a
        // broken character would remain.
        bool two = static_cast<unsigned char>(text.back()) >= 0x80;
        text.pop_back();
        if (two && !text.empty()) text.pop_back();
      }
      continue;
    }
    // Raw mode also switches off the signal keys: Ctrl-C arrives as byte 3 and is dropped here.
    if (b < 32) continue;
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      // The byte is taken as the character of the same code.
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      // The low six bits go into the second byte: 0xE9 is stored as 0xC3 0xA9.
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

}  // namespace zazu_logs
