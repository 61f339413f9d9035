#include "daemon/handlers/daemon.hpp"

#include "daemon/context.hpp"
#include "daemon/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace vevad::handlers {

// The device name is set once at start-up and never changes: it is read
// without the state's lock.
Reply<cmd::DaemonStatus> Handler<cmd::DaemonStatus>::run(DaemonContext& ctx, const cmd::DaemonStatus&) {
  return zazu_proto::DaemonStatusResponse{"running", ctx.pid, ctx.shared->state.device_name()};
}

Reply<cmd::DaemonShutdown> Handler<cmd::DaemonShutdown>::run(DaemonContext&, const cmd::DaemonShutdown&) {
  zazu_telemetry::info("vevad::client_listener", texts::kShutdownRequested);
  return zazu_proto::ShutdownStarted{texts::kShutdownInitiated};
}

Reply<cmd::Subscribe> Handler<cmd::Subscribe>::run(DaemonContext&, const cmd::Subscribe&) {
  return zazu_proto::Subscribed{};
}

}  // namespace vevad::handlers
