#include "daemon/daemon.hpp"
#include "main/mode_entries.hpp"

namespace zazu_main {

ModeResult run_daemon_mode(zazu_base::Runtime& rt, const std::optional<std::filesystem::path>& socket_dir,
                           bool foreground, bool stop) {
  // Holds secrets: none of them may end up in a core file or be read by
  // another process.
  (void)keep_secrets_out_of_dumps();
  auto r = vevad::run_daemon(rt, socket_dir, foreground, stop);
  if (!r) return std::unexpected(text_error(r.error().text));
  return {};
}

}  // namespace zazu_main
