/*
 * Resolves where configuration, data and the user log live. Each lookup tries its sources in order
 * and returns at the first that yields a path, so a later source is consulted only when the
 * earlier ones gave nothing. The lookups build on one another: the file functions call the
 * directory functions, which fall back to the platform directories and finally to the home
 * directory. Only the private log directory is ever created here; the other functions just compute
 * paths.
 */
#include "config/dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/texts.hpp"
#include "base/utf8.hpp"

namespace zazu_config::dirs {
namespace fs = std::filesystem;
namespace {

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!zazu_base::is_valid_utf8(s)) return std::nullopt;
  return s;
}

// Relative and empty values count as unset, so the caller moves on to its next source instead of
// using a path that depends on the working directory.
std::optional<fs::path> absolute_env(const char* name) {
  auto v = env_text(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the fallback size. The strings in pw
  // point into buf, so the path is copied out before buf goes away.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only a non-null result means one was
  // found.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr && result->pw_dir != nullptr &&
      result->pw_dir[0] == '/') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> platform_config_dir() {
  if (auto x = absolute_env("XDG_CONFIG_HOME")) return x;
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> platform_data_dir() {
  if (auto x = absolute_env("XDG_DATA_HOME")) return x;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::expected<fs::path, ConfigError> config_dir(const std::optional<fs::path>& explicit_dir) {
  if (explicit_dir) return *explicit_dir;
  // Unlike the XDG variables, this value may be relative and is used as it stands, without the
  // application's directory name appended.
  if (auto v = env_text("ZAZU_CONFIG_DIR")) return fs::path(*v);
  if (auto base = platform_config_dir()) return *base / texts::kAppDirName;
  return std::unexpected(ConfigError::no_config_dir());
}

std::optional<fs::path> data_dir(const std::optional<fs::path>& explicit_dir) {
  if (explicit_dir) return *explicit_dir;
  if (auto v = env_text("ZAZU_DATA_DIR")) return fs::path(*v);
  if (auto base = platform_data_dir()) return *base / texts::kAppDirName;
  return std::nullopt;
}

std::optional<fs::path> user_log_file(const std::optional<fs::path>& configured,
                                      const std::optional<fs::path>& explicit_data_dir, const fs::path& tmp) {
  if (configured && !configured->empty()) return *configured;
  if (auto dir = data_dir(explicit_data_dir)) return *dir / texts::kUserLogFileName;
  return private_log_file(tmp);
}

std::optional<fs::path> private_log_file(const fs::path& tmp) {
  const fs::path dir = tmp / ("zazu-" + std::to_string(::geteuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // The mkdir result is ignored because the directory usually exists from an earlier run; this
  // check decides instead. lstat does not follow a link, so a symbolic link at this path fails the
  // directory test below.
  if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
  // Only a real directory of this user that nobody else can write to.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return std::nullopt;
  return dir / texts::kUserLogFileName;
}

std::expected<fs::path, ConfigError> config_file(const std::optional<fs::path>& explicit_dir) {
  auto dir = config_dir(explicit_dir);
  if (!dir) return std::unexpected(dir.error());
  return *dir / texts::kConfigFileName;
}

}  // namespace zazu_config::dirs
