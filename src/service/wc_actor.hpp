#pragma once
// The daemon's WalletConnect actor: one task that owns the relay connection
// and the session manager, restores stored sessions, and then serves three
// sources one item at a time (the manager's events, the relay's deliveries,
// the commands), choosing among ready ones at random so none is starved.
// Events go to the daemon on `events`; the daemon keeps that queue drained.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/history.hpp"
#include "http/ws_client.hpp"
#include "proto/wc_command.hpp"
#include "wc/queue.hpp"
#include "wc/session.hpp"

namespace zazu_service::wc_actor {

inline constexpr std::size_t kCommandCapacity = 32;

// What a command came to: a text on success (the pairing or session topic,
// or empty), else the error's display text.
using Outcome = std::expected<std::string, std::string>;

struct CommandItem {
  zazu_proto::WcCommand command;
  // Called once with the outcome, on the actor's task; may be empty.
  std::function<void(Outcome)> done;
};
using CommandQueue = zazu_wc::BoundedQueue<CommandItem>;
using EventQueue = zazu_wc::session::EventQueue;

// The actor's state as others may read it.
struct ActorStatus {
  std::atomic<bool> connected{false};  // the relay connection is up
  std::atomic<bool> ended{false};
  std::atomic<std::size_t> sessions{0};
  // Why the actor ended, such as "relay connection lost"; empty before.
  void set_reason(std::string r) {
    std::lock_guard l(m_);
    if (reason_.empty()) reason_ = std::move(r);
  }
  std::string reason() const {
    std::lock_guard l(m_);
    return reason_;
  }

 private:
  mutable std::mutex m_;
  std::string reason_;
};

// Why an actor ended.
inline constexpr std::string_view kRelayLost = "relay connection lost";
inline constexpr std::string_view kStopped = "stopped";

struct ActorOptions {
  std::string project_id;
  std::optional<std::string> relay_url;
  zazu_db::WcSessionDb db;
  // How often sessions are checked for expiry.
  std::chrono::milliseconds expiry_check = std::chrono::seconds(60);
};

// The wallet's own display metadata, put into every settlement.
zazu_wc::types::AppMetadata wallet_metadata();

// Connects to the relay once stored sessions or the first command need it,
// then runs until the relay connection ends, the commands end or `Shutdown`.
boost::asio::awaitable<void> run_wc_actor(std::shared_ptr<CommandQueue> commands, std::shared_ptr<EventQueue> events,
                                          ActorOptions options, std::shared_ptr<ActorStatus> status);

}  // namespace zazu_service::wc_actor
