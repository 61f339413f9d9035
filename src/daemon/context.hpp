#pragma once
// What the daemon's listener tasks share: the runtime (for its blocking
// pool), the service state behind its lock, the event broadcast and the way
// to ask for an orderly shutdown.
#include <cstdint>
#include <functional>
#include <memory>

#include "daemon/broadcast.hpp"
#include "service/pending.hpp"
#include "base/rwlock.hpp"
#include "service/service.hpp"

namespace boost::asio {
class thread_pool;
}
namespace zazu_base {
struct Runtime;
}
namespace vevad::relay_listener {
class RelayControl;
}
namespace vevad::wc_bridge {
class Bridge;
}

namespace vevad {

class IoThreads;

struct SharedState {
  explicit SharedState(zazu_service::ServiceState s) : state(std::move(s)) {}
  zazu_base::AsyncRwLock lock;
  zazu_service::ServiceState state;
};

struct DaemonContext {
  zazu_base::Runtime* runtime = nullptr;
  std::shared_ptr<SharedState> shared;
  std::shared_ptr<EventBroadcast> events;
  std::shared_ptr<zazu_service::pending::PendingRequests> pending;
  std::function<void()> request_shutdown;
  std::uint32_t pid = 0;
  // The relay connection's control (none in tests that run without one), and
  // the lock that keeps relay commands from running beside each other.
  std::shared_ptr<relay_listener::RelayControl> relay;
  zazu_base::AsyncRwLock relay_commands;
  // Where client connections live; without it, on strands of the runtime.
  std::shared_ptr<IoThreads> client_io;
  // Where calls to the chain and other network peers block (blocking.hpp's
  // `on_network`), apart from the blocking pool so that stalled peers never
  // take the threads SQLite work needs; without it, the blocking pool.
  std::shared_ptr<boost::asio::thread_pool> network;
  // The WalletConnect actor's side in the daemon; none until it is started.
  std::shared_ptr<wc_bridge::Bridge> wc;
};

}  // namespace vevad
