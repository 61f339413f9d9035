#include "web/web.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/runtime.hpp"
#include "daemon/client/socket_paths.hpp"
#include "http/server.hpp"
#include "telemetry/telemetry.hpp"
#include "web/api.hpp"
#include "web/texts.hpp"

namespace zazu_web {

namespace {
constexpr std::string_view kTarget = "zazu_web";
}  // namespace

std::expected<void, WebError> run_web(zazu_base::Runtime& rt, const std::optional<std::filesystem::path>& socket_dir,
                                      const std::string& bind_address, std::uint16_t port) {
  zazu_telemetry::init(zazu_telemetry::TelemetryConfig{std::nullopt, zazu_telemetry::BinaryKind::ZazuWeb});
  const std::filesystem::path dir = socket_dir ? *socket_dir : zazu_client::connection::default_socket_dir();
  if (!zazu_client::connection::is_daemon_running(dir)) {
    std::fprintf(stderr, "%s%s\n", std::string(texts::kDaemonNotRunning).c_str(), dir.string().c_str());
    std::fprintf(stderr, "%s\n", std::string(texts::kDaemonRequired).c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  const std::string bind_text = zazu_http::server::Endpoint{bind_address, port}.text();
  zazu_telemetry::info(kTarget, texts::kStarting, {{"bind", bind_text}});
  std::printf("%s%s\n", std::string(texts::kRunningAt).c_str(), bind_text.c_str());
  std::fflush(stdout);

  auto state = std::make_shared<WebState>(WebState{dir, bind_address, port});
  auto server = api::open_server(rt.io, state);
  if (!server) return std::unexpected(WebError{server.error().text});
  auto served = rt.block_on((*server)->run());
  if (!served) return std::unexpected(WebError{served.error().text});
  return {};
}

}  // namespace zazu_web
