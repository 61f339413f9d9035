#include "web/web.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "client/socket_paths.hpp"
#include "http/peer_owner.hpp"
#include "http/server.hpp"
#include "telemetry/telemetry.hpp"
#include "web/api.hpp"
#include "web/texts.hpp"

namespace zazu_web {

namespace {
constexpr std::string_view kTarget = "zazu_web";

// The address a browser on this machine uses for the server.
std::string browser_host(const std::string& bind_address, std::uint16_t port) {
  const bool any = bind_address == "0.0.0.0" || bind_address == "::";
  return zazu_http::server::Endpoint{any ? std::string("127.0.0.1") : bind_address, port}.text();
}
}  // namespace

bool binds_loopback_only(const std::string& bind_address) { return zazu_http::is_loopback_address(bind_address); }

std::string new_secret() { return zazu_base::hex_encode(zazu_base::random_bytes(32)); }

std::expected<void, WebError> run_web(zazu_base::Runtime&, const std::optional<std::filesystem::path>& socket_dir,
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
  // Many browser tabs and streams each hold a descriptor.
  zazu_http::server::raise_descriptor_limit();
  auto state = std::make_shared<WebState>();
  state->socket_dir = dir;
  state->bind_address = bind_address;
  state->port = port;
  if (!binds_loopback_only(bind_address)) state->secret = new_secret();
  state->user_log = true;
  // Every answer builds and frees a few hundred KiB; returning that to the
  // system after each request and faulting it in again for the next one
  // cost more than the request itself.
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  // The server runs on one I/O thread of its own (this one): each request
  // is a few small steps between two sockets, and handing them between
  // the worker threads of a shared context costs more than the steps.
  boost::asio::io_context io(1);
  auto server = api::open_server(io, state);
  if (!server) return std::unexpected(WebError{server.error().text});
  // Said once the port is bound (a taken port ends the start above).
  std::printf("%s%s\n", std::string(texts::kRunningAt).c_str(),
              zazu_http::server::Endpoint{bind_address, state->port}.text().c_str());
  std::fflush(stdout);
  if (!state->secret.empty()) {
    // The secret goes to the terminal only, never to the log.
    std::fprintf(stderr, "%s\n", std::string(texts::kNetworkWarning).c_str());
    std::printf("%shttp://%s/?%s=%s\n", std::string(texts::kOpenWithKey).c_str(),
                browser_host(bind_address, state->port).c_str(), std::string(texts::kKeyParam).c_str(),
                state->secret.c_str());
  }
  std::fflush(nullptr);
  auto served = boost::asio::co_spawn(io, (*server)->run(), boost::asio::use_future);
  io.run();
  auto result = served.get();
  if (!result) return std::unexpected(WebError{result.error().text});
  return {};
}

}  // namespace zazu_web
