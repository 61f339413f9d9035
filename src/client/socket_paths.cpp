/*
 * Works out socket paths from the environment and tests whether a daemon is alive. The path
 * functions try variables in a fixed order and fall through to a directory under /tmp.
 * is_daemon_running asks pid_file_lock_holder first and trusts a clear Free or Held; only Unknown
 * leads on to parsing the pid file and looking the process up in /proc. accepts_connections is a
 * separate probe that really connects.
 */
#include "client/socket_paths.hpp"

#include "base/utf8.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zazu_client::connection {

namespace {

// A variable counts as set when it exists and holds valid Unicode text.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Text that is not valid UTF-8 reads as unset, so callers move on to their next variable instead
  // of using a broken path.
  if (v == nullptr || !zazu_base::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::filesystem::path default_socket_dir() {
  if (auto d = env_text("ZAZU_SOCKET_DIR")) return std::filesystem::path(*d);
  if (auto x = env_text("XDG_RUNTIME_DIR")) return std::filesystem::path(*x) / "zazu";
  return "/tmp/zazu";
}

std::filesystem::path default_client_socket() { return default_socket_dir() / kClientSocketName; }

LockHolder pid_file_lock_holder(const std::filesystem::path& pid_file) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the pid file counts as Free, just
  // like a missing file.
  if (::lstat(pid_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {LockHolder::Kind::Free, 0};
  std::ifstream locks("/proc/locks");
  // The default LockHolder is Unknown, which sends is_daemon_running to its fallback on the
  // process id.
  if (!locks) return {};
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953399 0 EOF"; a waiter's line
  // has "->" before the type.
  for (std::string line; std::getline(locks, line);) {
    std::istringstream f(line);
    std::string number, type, mode, access, file;
    long pid = 0;
    if (!(f >> number >> type)) continue;
    if (type == "->" || type != "FLOCK") continue;
    if (!(f >> mode >> access >> pid >> file)) continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: "fe:00:10953399" gives major 254,
    // minor 0 and inode 10953399. All three must match, since an inode number is unique only
    // within its file system.
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    if (major_no == major(st.st_dev) && minor_no == minor(st.st_dev) && inode == st.st_ino)
      return {LockHolder::Kind::Held, pid > 0 ? pid : 0};
  }
  return {LockHolder::Kind::Free, 0};
}

bool accepts_connections(const std::filesystem::path& socket_path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& p = socket_path.native();
  // Refusing an equal length keeps one byte for the terminating zero, which the zeroed struct
  // already holds. Without this check the memcpy could run past sun_path.
  if (p.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, p.data(), p.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The listener sees a real connection that closes without sending anything.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool is_daemon_running(const std::filesystem::path& socket_dir) {
  const auto pid_file = socket_dir / kPidFileName;
  std::error_code ec;
  if (!std::filesystem::exists(pid_file, ec) || ec) return false;
  if (auto holder = pid_file_lock_holder(pid_file); holder.kind != LockHolder::Kind::Unknown)
    return holder.kind == LockHolder::Kind::Held;
  std::ifstream in(pid_file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return false;
  std::string text = buf.str();
  if (!zazu_base::is_valid_utf8(text)) return false;
  std::string_view t = text;
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  // The sign is dropped after trimming, so " +12\n" reads as 12, while "+ 12" fails at the inner
  // space.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Ten digits are enough for 4294967295 and keep the sum below far from overflowing 64 bits;
  // 4294967296 also has ten digits and is turned away by the range check after the loop.
  if (t.empty() || t.size() > 10) return false;
  std::uint64_t pid = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (pid > 0xFFFFFFFFull) return false;
  return std::filesystem::exists("/proc/" + std::to_string(pid), ec) && !ec;
}

std::string agent_socket_path() {
  if (auto p = env_text("ZAZU_SOCKET_PATH")) return *p;
  // Joined as plain text, not as a path, so a directory ending in a slash gives a double slash.
  if (auto d = env_text("ZAZU_SOCKET_DIR")) return *d + "/" + kAgentSocketName;
  if (auto x = env_text("XDG_RUNTIME_DIR")) return *x + "/zazu/" + kAgentSocketName;
  return std::string("/tmp/zazu/") + kAgentSocketName;
}

}  // namespace zazu_client::connection
