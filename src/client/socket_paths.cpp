#include "client/socket_paths.hpp"

#include "base/utf8.hpp"

#include <cstdlib>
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

bool is_daemon_running(const std::filesystem::path& socket_dir) {
  const auto pid_file = socket_dir / kPidFileName;
  std::error_code ec;
  if (!std::filesystem::exists(pid_file, ec) || ec) return false;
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
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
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
  if (auto d = env_text("ZAZU_SOCKET_DIR")) return *d + "/" + kAgentSocketName;
  if (auto x = env_text("XDG_RUNTIME_DIR")) return *x + "/zazu/" + kAgentSocketName;
  return std::string("/tmp/zazu/") + kAgentSocketName;
}

}  // namespace zazu_client::connection
