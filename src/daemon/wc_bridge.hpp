#pragma once
// The daemon's side of the WalletConnect actor: starting it, sending it
// commands and waiting for what they came to, and its events. Every event
// goes to every client connection as "wc_session_event"; a dapp's session
// proposal and every dapp signing request become requests of the requests
// list, waiting for the human like an agent's, and are refused to the dapp
// when nobody decides within the approval time-out.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <nlohmann/json.hpp>

#include "db/history.hpp"
#include "proto/agent_response.hpp"
#include "proto/wc_command.hpp"
#include "service/wc_actor.hpp"
#include "wallet/effects.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::wc_bridge {

// A dapp's session proposal waiting for the human.
struct HeldProposal {
  std::uint64_t proposal_id = 0;
};
// A dapp's signing request waiting for the human.
struct HeldRequest {
  std::string topic;
  std::uint64_t rpc_id = 0;
  std::string method;
  nlohmann::json params;
  std::string wallet_id;
  std::string wallet_address;
  // For transactions: what the approval allows each to do (what the human read).
  std::vector<zazu_wallet::rpc::AllowedEffect> allowed;
};
struct Held {
  std::string id;  // the id of its row in the requests list
  std::variant<HeldProposal, HeldRequest> what;
};

// One run of the actor: its command queue, its status and whether the task
// that drains its events has finished.
struct ActorRun {
  std::shared_ptr<zazu_service::wc_actor::CommandQueue> commands;
  std::shared_ptr<zazu_service::wc_actor::ActorStatus> status;
  std::shared_ptr<std::atomic<bool>> drained;
};

class Bridge {
 public:
  Bridge(std::weak_ptr<DaemonContext> ctx, zazu_service::wc_actor::ActorOptions options)
      : ctx_(std::move(ctx)), options_(std::move(options)) {}
  const zazu_db::WcSessionDb& db() const { return options_.db; }

  // Starts an actor (and its event drain) unless one runs or the bridge
  // stopped. An actor that ended (its first connection failed; a relay
  // connection lost later it makes again itself) stays ended until this is
  // called again.
  void start_actor();

  // Sends a command to the running actor and waits until it has carried it
  // out. The error is the actor's text, or "WC actor error: channel closed"
  // once it ended.
  // `dropped`, when given, tells whether the actor ended before it took the
  // command (nothing of it was carried out).
  boost::asio::awaitable<zazu_service::wc_actor::Outcome> send(zazu_proto::WcCommand command, bool* dropped = nullptr);
  // The same for the human's own commands (a pairing, a disconnect): an
  // actor that ended is started again first, with a fresh relay connection;
  // so is one that ends while the command waits for it (once).
  boost::asio::awaitable<zazu_service::wc_actor::Outcome> send_starting(zazu_proto::WcCommand command);

  // The current run's status.
  std::shared_ptr<const zazu_service::wc_actor::ActorStatus> status() const;
  bool running() const { return !status()->ended; }
  // Whether the relay connection is up (a running actor may be between two
  // connections).
  bool connected() const { return status()->connected; }

  // Ends the actor (its commands end) and waits up to `limit` until it and
  // the event drain have finished: their tasks must not outlive the runtime.
  void stop(std::chrono::milliseconds limit);
  bool stopped() const {
    std::lock_guard l(m_);
    return stopped_;
  }

  // The waiting entries, with the same deciding state as the agents'
  // pending table: a decision claims an entry (another one meanwhile waits
  // for it rather than being turned away), gives it back when it cannot go
  // on (a locked wallet, a row that could not be stored), or marks it
  // decided, which takes it out for good.
  void hold(Held h);
  // A copy of a waiting entry nobody has claimed, left waiting (a decision
  // that may still ask for a password looks first and claims after); none
  // when nothing waits.
  std::optional<Held> peek(const std::string& id) const;
  // A copy of the entry under the id, claimed or not.
  std::optional<Held> find(const std::string& id) const;
  // Claims a waiting entry for a decision; none when nothing waits under the
  // id or another decision holds it.
  std::optional<Held> claim(const std::string& id);
  // Takes a waiting entry nobody has claimed out at once (it expired, or it
  // could not be listed).
  std::optional<Held> take(const std::string& id);
  // Gives a claimed entry back to waiting.
  void unclaim(const std::string& id);
  // Whether a decision has claimed this entry and not yet marked it decided.
  bool deciding(const std::string& id) const;
  // The decision on a claimed entry holds: it is taken out. False when it
  // was taken meanwhile (its session ended, its service stopped): nothing
  // may then be signed for it.
  bool mark_decided(const std::string& id);
  // The undecided entries of a session topic, taken (claimed ones too: their
  // decision finds them gone).
  std::vector<Held> claim_topic(const std::string& topic);
  // Every undecided entry, taken (their service ended or the daemon stops).
  std::vector<Held> claim_all();
  // Whether a request was denied because its actor ended before anyone
  // decided it.
  void note_lost(const std::string& id);
  bool was_lost(const std::string& id) const;

 private:
  std::weak_ptr<DaemonContext> ctx_;
  zazu_service::wc_actor::ActorOptions options_;
  mutable std::mutex m_;
  ActorRun run_;
  bool stopped_ = false;
  struct Entry {
    Held held;
    bool claimed = false;
  };
  std::unordered_map<std::string, Entry> held_;
  std::unordered_set<std::string> lost_;
};

// Starts the actor and the task that drains its events; installs the bridge
// in the context.
void start(const std::shared_ptr<DaemonContext>& ctx, zazu_service::wc_actor::ActorOptions options);

// An agent's dapp requests, after the human approved them: pair from a URI,
// list the stored sessions, end a session.
boost::asio::awaitable<zazu_proto::McpResponse> agent_connect(std::shared_ptr<DaemonContext> ctx, std::string rid,
                                                              std::string uri);
boost::asio::awaitable<zazu_proto::McpResponse> agent_sessions(std::shared_ptr<DaemonContext> ctx, std::string rid);
boost::asio::awaitable<zazu_proto::McpResponse> agent_disconnect(std::shared_ptr<DaemonContext> ctx, std::string rid,
                                                                 std::string topic);

}  // namespace vevad::wc_bridge
