#include "daemon/handlers/dapps.hpp"

#include "daemon/texts.hpp"

namespace vevad::handlers {

// The WalletConnect actor does not run in this daemon yet: both commands say
// so rather than report a pairing or disconnection that never happens.
Reply<cmd::WcConnect> Handler<cmd::WcConnect>::run(DaemonContext&, const cmd::WcConnect&) {
  return zazu_service::internal(texts::kWcNotRunning);
}

Reply<cmd::WcDisconnect> Handler<cmd::WcDisconnect>::run(DaemonContext&, const cmd::WcDisconnect&) {
  return zazu_service::internal(texts::kWcNotRunning);
}

}  // namespace vevad::handlers
