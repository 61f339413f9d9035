#include "tui/app/services.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>

#include "telemetry/telemetry.hpp"

namespace zazu_tui::app {

asio::awaitable<DaemonClient::Result> daemon_request(App& app, zazu_proto::DaemonAction action) {
  if (!app.services || !app.services->daemon)
    co_return std::unexpected(DaemonClientError{DaemonClientError::Kind::Closed, {}});
  co_return co_await app.services->daemon->request(std::move(action));
}

void spawn_task(const Services& services, asio::awaitable<void> task) {
  auto done = [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      zazu_telemetry::error("zazu_tui", std::string("Background task failed: ") + ex.what());
    } catch (...) {
      zazu_telemetry::error("zazu_tui", "Background task failed");
    }
  };
  asio::co_spawn(services.executor, std::move(task), done);
}

asio::awaitable<void> post_result(std::shared_ptr<ResultChannel> channel, RpcResult result) {
  if (!channel || !channel->is_open()) co_return;
  boost::system::error_code ec;
  co_await channel->async_send(boost::system::error_code{}, std::move(result),
                               asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace zazu_tui::app
