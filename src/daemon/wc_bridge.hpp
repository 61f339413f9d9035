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

class Bridge {
 public:
  Bridge(std::shared_ptr<zazu_service::wc_actor::CommandQueue> commands,
         std::shared_ptr<zazu_service::wc_actor::ActorStatus> status, zazu_db::WcSessionDb db)
      : commands_(std::move(commands)), status_(std::move(status)), db_(std::move(db)) {}
  const zazu_db::WcSessionDb& db() const { return db_; }

  // Sends a command and waits until the actor has carried it out. The error
  // is the actor's text, or "WC actor error: channel closed" once it ended.
  boost::asio::awaitable<zazu_service::wc_actor::Outcome> send(zazu_proto::WcCommand command);

  const zazu_service::wc_actor::ActorStatus& status() const { return *status_; }

  // Ends the actor (its commands end) and waits up to `limit` until it and
  // the event drain have finished: their tasks must not outlive the runtime.
  void stop(std::chrono::milliseconds limit);
  std::atomic<bool> drained{false};

  void hold(Held h);
  // A copy of a waiting entry, left waiting (a decision that may still ask
  // for a password looks first and claims after); none when nothing waits.
  std::optional<Held> peek(const std::string& id) const;
  // Takes a waiting entry for a decision; none when nothing waits under the id.
  std::optional<Held> claim(const std::string& id);
  // The entries of a session topic, taken.
  std::vector<Held> claim_topic(const std::string& topic);

 private:
  std::shared_ptr<zazu_service::wc_actor::CommandQueue> commands_;
  std::shared_ptr<zazu_service::wc_actor::ActorStatus> status_;
  zazu_db::WcSessionDb db_;
  mutable std::mutex m_;
  std::unordered_map<std::string, Held> held_;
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

// The WalletConnect chain id of a wallet's cluster.
std::string chain_id_of(const std::optional<std::string>& cluster);

}  // namespace vevad::wc_bridge
