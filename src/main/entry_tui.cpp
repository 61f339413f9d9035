#include "main/mode_entries.hpp"

namespace zazu_main {

ModeResult run_tui_mode(zazu_base::Runtime&, const Cli&) {
  return std::unexpected(text_error("the terminal UI (tui) is not built yet"));
}

}  // namespace zazu_main
