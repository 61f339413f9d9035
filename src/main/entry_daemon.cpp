#include "daemon/daemon.hpp"
#include "main/mode_entries.hpp"

namespace zazu_main {

ModeResult run_daemon_mode(zazu_base::Runtime& rt, const std::optional<std::filesystem::path>& socket_dir,
                           bool foreground, bool stop) {
  auto r = vevad::run_daemon(rt, socket_dir, foreground, stop);
  if (!r) return std::unexpected(text_error(r.error().text));
  return {};
}

}  // namespace zazu_main
