#include "daemon/handlers/settings.hpp"

#include "config/dirs.hpp"
#include "config/settings.hpp"
#include "daemon/blocking.hpp"
#include "daemon/log_tail.hpp"
#include "service/service.hpp"
#include "service/settings_ops.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::handlers {

namespace ops = zazu_service::settings_ops;

namespace {

constexpr std::uint32_t kDefaultLogCount = 200;

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& p) {
  return p ? std::optional<std::string>(p->string()) : std::nullopt;
}

}  // namespace

std::filesystem::path user_log_path(const zazu_config::Settings& settings) {
  if (settings.log_file_path && !settings.log_file_path->empty()) return *settings.log_file_path;
  if (auto dir = zazu_config::dirs::data_dir(std::nullopt)) return *dir / "zazu.log";
  return "/tmp/zazu.log";
}

// Theme and log level under their capitalised names; the relay members and
// the terminal UI's key mode are not part of the view.
Reply<cmd::GetSettings> Handler<cmd::GetSettings>::run(const ServiceState& s, const cmd::GetSettings&) {
  const auto& st = s.config.settings;
  const auto& o = s.config.wallet.solana.overrides;
  zazu_proto::SettingsView v;
  v.theme = std::string(zazu_config::settings::debug_name(st.theme));
  v.log_level = std::string(zazu_config::settings::debug_name(st.log_level));
  v.log_to_file = st.log_to_file;
  v.log_file_path = path_text(st.log_file_path);
  v.log_max_size_mb = st.log_max_size_mb;
  v.max_log_entries = st.max_log_entries;
  v.show_dashboard_animation = st.show_dashboard_animation;
  v.hide_balance = st.hide_balance;
  v.devnet_rpc_url = o.devnet_rpc_url;
  v.testnet_rpc_url = o.testnet_rpc_url;
  v.mainnet_rpc_url = o.mainnet_rpc_url;
  return v;
}

Reply<cmd::UpdateSettings> Handler<cmd::UpdateSettings>::run(ServiceState& s, const cmd::UpdateSettings& c) {
  auto r = ops::update_settings(s.config, s.config_db, c.settings_json);
  if (!r) return std::unexpected(std::move(r.error()));
  return zazu_proto::Saved{};
}

Reply<cmd::UpdateRpcOverrides> Handler<cmd::UpdateRpcOverrides>::run(ServiceState& s, const cmd::UpdateRpcOverrides& c) {
  auto r = ops::update_rpc_overrides(s.config, s.config_db, {c.devnet_rpc_url, c.testnet_rpc_url, c.mainnet_rpc_url});
  if (!r) return std::unexpected(std::move(r.error()));
  return zazu_proto::Saved{};
}

// The state's lock only while the path is read; the file is read without it.
boost::asio::awaitable<Reply<cmd::GetLogs>> Handler<cmd::GetLogs>::run(std::shared_ptr<DaemonContext> ctx,
                                                                      cmd::GetLogs c) {
  auto where = [](const ServiceState& s) { return user_log_path(s.config.settings); };
  const auto path = co_await read_state(*ctx, std::move(where));
  auto read = [path, limit = c.limit.value_or(kDefaultLogCount), level = std::move(c.level)] {
    return log_tail::newest(path, limit, level);
  };
  auto tail = co_await on_pool(*ctx, std::move(read));
  if (tail.unreadable > 0)
    zazu_telemetry::debug("vevad::client_listener", "Log lines passed over",
                          {{"count", static_cast<std::uint64_t>(tail.unreadable)}});
  co_return std::move(tail.records);
}

}  // namespace vevad::handlers
