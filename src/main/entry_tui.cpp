#include "main/mode_entries.hpp"
#include "tui/tui.hpp"

namespace zazu_main {

ModeResult run_tui_mode(zazu_base::Runtime& rt, const Cli& cli) {
  // Holds secrets: none of them may end up in a core file or be read by
  // another process.
  (void)keep_secrets_out_of_dumps();
  zazu_tui::Options options;
  options.config_dir = cli.config_dir;
  options.data_dir = cli.data_dir;
  options.log_file = cli.log_file;
  options.socket_path = cli.socket_path;
  options.spawn_daemon = [](const std::filesystem::path& dir) {
    spawn_detached(own_executable(), {"daemon", "--socket-dir", dir.string()});
  };
  auto r = zazu_tui::start_tui(rt, options);
  if (!r) return std::unexpected(text_error(r.error().text()));
  return {};
}

}  // namespace zazu_main
