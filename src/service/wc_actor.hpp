#pragma once
// The daemon's WalletConnect actor: one task that owns the relay connection
// and the session manager, restores stored sessions, and then serves three
// sources one item at a time (the manager's events, the relay's deliveries,
// the commands), choosing among ready ones at random so none is starved.
// Events go to the daemon on `events`; the daemon keeps that queue drained.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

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
  // For an answer to a dapp's request: called once, on the actor's task,
  // when the answer is kept but the relay connection was lost before the
  // relay took it, so that it waits for the next connection (`done` follows
  // once it is given then). May be empty.
  std::function<void()> waits = {};
};
using CommandQueue = zazu_wc::BoundedQueue<CommandItem>;
using EventQueue = zazu_wc::session::EventQueue;

// While a lost relay connection is being made again, or a first one that
// failed: why (it was lost; the relay cannot be reached), the number of the
// next attempt and when it is due (or under way, once due).
struct Reconnecting {
  std::string why;
  unsigned attempt = 0;
  std::chrono::steady_clock::time_point due;
};

// The actor's state as others may read it.
struct ActorStatus {
  std::atomic<bool> connected{false};  // the relay connection is up
  std::atomic<bool> ended{false};
  std::atomic<std::size_t> sessions{0};
  // Why the actor ended, such as "stopped"; empty before.
  void set_reason(std::string r) {
    std::lock_guard l(m_);
    if (reason_.empty()) reason_ = std::move(r);
  }
  std::string reason() const {
    std::lock_guard l(m_);
    return reason_;
  }
  void set_reconnecting(std::optional<Reconnecting> r) {
    std::lock_guard l(m_);
    reconnecting_ = std::move(r);
  }
  std::optional<Reconnecting> reconnecting() const {
    std::lock_guard l(m_);
    return reconnecting_;
  }

 private:
  mutable std::mutex m_;
  std::string reason_;
  std::optional<Reconnecting> reconnecting_;
};

// The owner's word that the actor's time with the relay is up (a stop whose
// grace is over), given once, from any thread. The connection the actor
// holds is dropped then, so that every wait on the relay ends at once as
// when the connection is lost (an answer the relay has not taken waits,
// kept, for the next start); a connection being made is abandoned, and
// none is made again. The actor ends as soon as its commands have ended.
class RelayCutoff {
 public:
  explicit RelayCutoff(boost::asio::any_io_executor ex) : signal_(std::move(ex), 1) {}
  RelayCutoff(const RelayCutoff&) = delete;
  RelayCutoff& operator=(const RelayCutoff&) = delete;

  void cut();
  bool is_cut() const;
  // Ends once the cut has come (at once when it came already).
  boost::asio::awaitable<void> wait();
  // The actor's connection from now on: `drop` drops it when the cut comes
  // (at once when it came already).
  void hold(std::function<void()> drop);

 private:
  mutable std::mutex m_;
  bool cut_ = false;
  std::function<void()> drop_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal_;
};

// The state as the human reads it while the connection is being made again,
// such as "relay connection lost; connecting again in 4 s (attempt 3)".
std::string reconnecting_text(const Reconnecting& r, std::chrono::steady_clock::time_point now);

// Why an actor ended.
inline constexpr std::string_view kRelayLost = "relay connection lost";
inline constexpr std::string_view kStopped = "stopped";

struct ActorOptions {
  std::string project_id;
  std::optional<std::string> relay_url;
  zazu_db::WcSessionDb db;
  // How often sessions are checked for expiry (each session also ends at
  // its own expiry).
  std::chrono::milliseconds expiry_check = std::chrono::seconds(60);
  // After a lost relay connection (or a first one that failed): the pause
  // before the next attempt, doubled after each failed one up to the limit.
  std::chrono::milliseconds reconnect_first = std::chrono::seconds(1);
  std::chrono::milliseconds reconnect_limit = std::chrono::seconds(60);
  // Called on the actor's task each time its relay connection is up with
  // the stored sessions served: the first one, and each one made again
  // after a loss. May be empty.
  std::function<void()> connected = {};
  // The owner's cut-off of the actor's relay work (RelayCutoff); none: the
  // relay's own time limits alone bound it.
  std::shared_ptr<RelayCutoff> cutoff = {};
};

// A dapp's answer as the relay is handed it: the request it answers (its
// session topic and the dapp's JSON-RPC id) and the response.
struct AnswerToDapp {
  std::string topic;
  std::uint64_t id = 0;
  zazu_wc::types::JsonRpcResponse response;
};
// The answer a command gives a dapp's request (ApproveRequest,
// RejectRequest, FailRequest, AnswerEarlier); none for the other commands.
std::optional<AnswerToDapp> answer_of(const zazu_proto::WcCommand& command);
// Keeps `answer` in `db` as the one its request is about to be given
// (synced), unless one was kept for it before: the answer to give, that
// earlier one or `answer`. An error when it cannot be kept, or the earlier
// one read (nothing may be handed to the relay then). Whoever hands an
// answer over keeps it first, so an answer given again after a stop is
// this same one. `along`: written with it, in the same synced transaction
// (the request row's part of a decision, WcSessionDb::keep_answer): all of
// it is stored, or none of it.
std::expected<zazu_wc::types::JsonRpcResponse, std::string> keep_answer(const zazu_db::WcSessionDb& db,
                                                                       const AnswerToDapp& answer,
                                                                       const zazu_db::WriteIn& along = {});

// The wallet's own display metadata, put into every settlement.
zazu_wc::types::AppMetadata wallet_metadata();

// Every answer to a dapp request (ApproveRequest, RejectRequest,
// FailRequest, AnswerEarlier) is kept in `ActorOptions::db` before the relay
// is handed it, and the request kept as answered once the relay took it: a
// request it holds as awaiting its answer is one no run told its dapp for
// sure, and one with a kept answer is given that answer, never another. An
// answer the relay connection is lost under before the relay took it is
// given again once the connection is made again: its command is told at
// once that it waits (CommandItem::waits), and what came of it once it is
// given (or that the actor ended, when it ends first).
// Connects to the relay once stored sessions or a command need it, then
// runs until the commands end or `Shutdown`. With sessions stored, a first
// connection that fails is made again as a lost one is (the status says
// why); a command with nothing stored fails when the relay cannot be
// reached, and the next command tries again. A relay connection lost later
// is made again by itself after a pause that grows with each failed attempt
// (a command meanwhile tries at once); the sessions, pairings and requests
// held stay.
boost::asio::awaitable<void> run_wc_actor(std::shared_ptr<CommandQueue> commands, std::shared_ptr<EventQueue> events,
                                          ActorOptions options, std::shared_ptr<ActorStatus> status);

}  // namespace zazu_service::wc_actor
