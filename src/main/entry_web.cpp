#include "main/mode_entries.hpp"

namespace zazu_main {

ModeResult run_web_mode(zazu_base::Runtime&, const SocketAddress&, const std::optional<std::filesystem::path>&) {
  return std::unexpected(text_error("the web UI is not built yet"));
}

}  // namespace zazu_main
