#pragma once
// What the daemon's listener tasks share: the runtime (for its blocking
// pool), the service state behind its lock, the event broadcast and the way
// to ask for an orderly shutdown.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "daemon/broadcast.hpp"
#include "service/pending.hpp"
#include "base/rwlock.hpp"
#include "service/service.hpp"

namespace zazu_base {
struct Runtime;
class FixedPool;
class GrowingPool;
class Stop;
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
  std::shared_ptr<zazu_base::FixedPool> network;
  // Where work that waits on the chain for long runs (blocking.hpp's
  // `on_own_thread`: a send, from its first read to its outcome; the passes
  // that settle outcomes not known): each job on a thread of its own, made
  // as needed, so that however many such waits run, none takes a thread of
  // the network pool that reads need, or of the blocking pool. None: the
  // network pool. A job no thread can be made for waits for one of those
  // running, or, with none, fails without running (nothing of it done).
  std::shared_ptr<zazu_base::GrowingPool> waits;
  // The WalletConnect actor's side in the daemon; none until it is started.
  std::shared_ptr<wc_bridge::Bridge> wc;
  // The daemon's stop as the chain work hears of it (the wallets' endpoints
  // carry it: zazu_wallet::rpc::RpcOptions::stop): begun by the shutdown,
  // after which nothing more is handed to the network and a send under way
  // is answered within kStopGrace.
  std::shared_ptr<zazu_base::Stop> stop;
  // Requests whose rows a deletion is taking away: what is announced of
  // them meanwhile (their denial) is held back, and the deletion announces
  // each once, when its row is gone (outcomes::Deleting).
  struct Deleting {
    std::mutex m;
    std::unordered_multiset<std::string> ids;
  };
  Deleting deleting;
};

// How long the sends handed over before a stop are awaited once it begins:
// beyond it they are answered as not confirmed, and settled from the chain
// at the next start.
inline constexpr std::chrono::seconds kStopGrace{5};

// What the daemon's context is made of, besides the runtime: its state's
// configuration, database and device name, the swap aggregators' base URLs
// (empty: the public services), how long an agent waits for a decision, and
// the way to ask for an orderly shutdown.
struct ContextSetup {
  zazu_config::Config config;
  zazu_db::RequestDb db;
  std::string device_name;
  std::string jupiter_url, raydium_url;
  std::chrono::milliseconds wait_limit = zazu_service::pending::kDefaultWait;
  std::function<void()> request_shutdown;
};

// The context every listener task shares: the service state, the pools, the
// event broadcast, the pending table and the relay connection's control (idle
// until started). No socket is opened and no WalletConnect bridge started:
// the caller does that, or (in tests) drives the dispatch directly. The
// network pool and the pool of waits are the caller's to stop and join
// before the context goes. The network pool's threads are made here: throws
// std::system_error when the system does not give them.
std::shared_ptr<DaemonContext> make_context(zazu_base::Runtime& rt, ContextSetup setup);

}  // namespace vevad
