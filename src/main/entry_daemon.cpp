#include "main/mode_entries.hpp"

namespace zazu_main {

ModeResult run_daemon_mode(zazu_base::Runtime&, const std::optional<std::filesystem::path>&, bool, bool) {
  return std::unexpected(text_error("the daemon mode is not built yet"));
}

}  // namespace zazu_main
