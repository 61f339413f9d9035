/*
 * Queues a log record and returns at once: a coroutine on the daemon's io context looks up the log
 * path under the state's read lock, then a pool thread appends to the file. The caller gets no
 * result; a failed append shows only as a telemetry warning.
 */
#include "daemon/user_log.hpp"

#include <boost/asio/co_spawn.hpp>

#include "daemon/blocking.hpp"
#include "service/service.hpp"
#include "telemetry/detached.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::user_log {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "vevad::user_log";

asio::awaitable<void> append(std::shared_ptr<DaemonContext> ctx, zazu_logs::LogEntry entry) {
  auto where = [](const zazu_service::ServiceState& s) { return s.user_log_to_write(); };
  const auto path = co_await under_read(*ctx, std::move(where));
  if (!path) co_return;
  // The path is copied, not moved, because the warning below still names it.
  auto write_line = [path = *path, entry = std::move(entry)] { return zazu_logs::append_to_file(path, entry); };
  if (!co_await on_pool(*ctx, std::move(write_line)))
    zazu_telemetry::warn(kTarget, "Failed to write to the user log", {{"path", path->string()}});
}

}  // namespace

void write(std::shared_ptr<DaemonContext> ctx, zazu_logs::LogEntry entry) {
  if (!ctx || !ctx->runtime || !ctx->shared) return;
  // Bound before the spawn, since moving ctx into append leaves the local pointer empty.
  auto& io = ctx->runtime->io;
  asio::co_spawn(io, append(std::move(ctx), std::move(entry)), zazu_telemetry::log_exception(kTarget));
}

zazu_logs::LogEntry request_pending(std::string request_id, const std::string& description) {
  using namespace zazu_logs;
  // An empty description gives "New request pending: unknown".
  return LogEntry::create(LogLevel::Info, LogCategory::Request, LogAction::Pending,
                          "New request pending: " + (description.empty() ? std::string("unknown") : description))
      .with_request(std::move(request_id));
}

}  // namespace vevad::user_log
