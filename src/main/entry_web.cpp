#include "main/mode_entries.hpp"
#include "web/web.hpp"

namespace zazu_main {

ModeResult run_web_mode(zazu_base::Runtime& rt, const SocketAddress& bind,
                        const std::optional<std::filesystem::path>& socket_dir) {
  // Holds secrets: none of them may end up in a core file or be read by
  // another process.
  (void)keep_secrets_out_of_dumps();
  auto r = zazu_web::run_web(rt, socket_dir, bind.ip, bind.port);
  if (!r) return std::unexpected(text_error(r.error().text));
  return {};
}

}  // namespace zazu_main
