/*
 * Answers the settings commands from the service state, and reads the user log in two steps: its
 * path under the shared lock, then the file on the pool.
 */
#include "daemon/handlers/settings.hpp"

#include "daemon/blocking.hpp"
#include "daemon/log_tail.hpp"
#include "service/service.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::handlers {

namespace {

constexpr std::uint32_t kDefaultLogCount = 200;

}  // namespace

Reply<cmd::GetSettings> Handler<cmd::GetSettings>::run(const ServiceState& s, const cmd::GetSettings&) {
  return s.settings_view();
}

Reply<cmd::UpdateSettings> Handler<cmd::UpdateSettings>::run(ServiceState& s, const cmd::UpdateSettings& c) {
  auto r = s.update_settings(c.settings_json);
  if (!r) return std::unexpected(std::move(r.error()));
  return zazu_proto::Saved{};
}

Reply<cmd::UpdateRpcOverrides> Handler<cmd::UpdateRpcOverrides>::run(ServiceState& s, const cmd::UpdateRpcOverrides& c) {
  // The three values go by position, so their order here must stay devnet, testnet, mainnet.
  auto r = s.update_rpc_overrides({c.devnet_rpc_url, c.testnet_rpc_url, c.mainnet_rpc_url});
  if (!r) return std::unexpected(std::move(r.error()));
  return zazu_proto::Saved{};
}

// The state's lock only while the path is read; the file is read without it.
boost::asio::awaitable<Reply<cmd::GetLogs>> Handler<cmd::GetLogs>::run(std::shared_ptr<DaemonContext> ctx,
                                                                      cmd::GetLogs c) {
  auto where = [](const ServiceState& s) { return s.user_log_path(); };
  const auto path = co_await under_shared(*ctx, std::move(where));
  // The job holds its own path, limit and level, as it runs outside this coroutine's thread of
  // control. A command without a limit asks for 200 records.
  auto read = [path, limit = c.limit.value_or(kDefaultLogCount), level = std::move(c.level)] {
    // Without a log path the answer is an empty list, not an error.
    return path ? log_tail::newest(*path, limit, level) : log_tail::Tail{};
  };
  auto tail = co_await on_pool(*ctx, std::move(read));
  if (tail.unreadable > 0)
    zazu_telemetry::debug("vevad::client_listener", "Log lines passed over",
                          {{"count", static_cast<std::uint64_t>(tail.unreadable)}});
  // The move is explicit because a member of a local is not moved implicitly on return.
  co_return std::move(tail.records);
}

}  // namespace vevad::handlers
