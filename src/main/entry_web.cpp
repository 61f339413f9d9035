#include "main/mode_entries.hpp"
#include "web/web.hpp"

namespace zazu_main {

ModeResult run_web_mode(zazu_base::Runtime& rt, const SocketAddress& bind,
                        const std::optional<std::filesystem::path>& socket_dir) {
  auto r = zazu_web::run_web(rt, socket_dir, bind.ip, bind.port);
  if (!r) return std::unexpected(text_error(r.error().text));
  return {};
}

}  // namespace zazu_main
