#pragma once
// The daemon's side of the WalletConnect actor: starting it, sending it
// commands and waiting for what they came to, and its events. Every event
// goes to every client connection as "wc_session_event"; a dapp's session
// proposal and every dapp signing request become requests of the requests
// list, held in the one table of waiting requests like an agent's, and are
// refused to the dapp when nobody decides within the approval time-out. A
// dapp's request runs on the network the human was shown, or not at all: a
// session whose wallet moved to another network is ended.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/wallet.hpp"
#include "daemon/outcomes.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "proto/agent_response.hpp"
#include "proto/wc_command.hpp"
#include "service/pending.hpp"
#include "service/wc_actor.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::wc_bridge {

// How long a decision waits for the relay to take the answer for its dapp
// while the relay connection serves (tell): a moment, so that a relay that
// answers at once is said to have taken it; one that lags holds nobody.
inline constexpr std::chrono::seconds kRelayWordWait{3};

// One run of the actor: its command queue, its status, whether the task
// that drains its events has finished, and the cut-off of its relay work.
struct ActorRun {
  std::shared_ptr<zazu_service::wc_actor::CommandQueue> commands;
  std::shared_ptr<zazu_service::wc_actor::ActorStatus> status;
  std::shared_ptr<std::atomic<bool>> drained;
  std::shared_ptr<zazu_service::wc_actor::RelayCutoff> cutoff;
};

class Bridge {
 public:
  Bridge(std::weak_ptr<DaemonContext> ctx, zazu_service::wc_actor::ActorOptions options,
         std::chrono::milliseconds answer_wait = kRelayWordWait)
      : ctx_(std::move(ctx)), options_(std::move(options)), answer_wait_(answer_wait) {}
  const zazu_db::WcSessionDb& db() const { return options_.db; }
  // How long a decision waits for the relay's word on its dapp's answer.
  std::chrono::milliseconds answer_wait() const { return answer_wait_; }

  // Starts an actor (and its event drain) unless one runs or the bridge
  // stopped. An actor that ended (its session manager's events ended; a
  // relay connection that fails or is lost it makes again itself) stays
  // ended until this is called again.
  void start_actor();

  // Sends a command to the running actor and waits until it has carried it
  // out. The error is the actor's text, or "WC actor error: channel closed"
  // once it ended.
  // `dropped`, when given, tells whether the actor ended before it took the
  // command (nothing of it was carried out), or with it still waiting for
  // the relay. `waits`: see CommandItem::waits.
  boost::asio::awaitable<zazu_service::wc_actor::Outcome> send(zazu_proto::WcCommand command, bool* dropped = nullptr,
                                                               std::function<void()> waits = {});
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

  // Ends the actor: its commands end, and it hands over what it holds until
  // `cut_at` (a stop's deadline), when its relay work is cut off
  // (RelayCutoff: an answer the relay has not taken by then stays kept for
  // the next start). Waits until the actor, its event drain and every task
  // that handed it a command (Busy) have finished, up to `limit` after the
  // cut: none may be left for the runtime's teardown, which destroys the
  // services their tasks' frames refer to before it destroys the frames.
  void stop(std::chrono::steady_clock::time_point cut_at, std::chrono::milliseconds limit = std::chrono::seconds(3));
  bool stopped() const {
    std::lock_guard l(m_);
    return stopped_;
  }

  // Held by each task that hands the actor a command and waits for what
  // came of it (the hand-over of a dapp's answer, any `send`), from before
  // it is started until it ends: `stop` waits for none to be left. Whoever
  // holds one holds the bridge too.
  class Busy {
   public:
    explicit Busy(Bridge& b) : b_(&b) { b_->busy_.fetch_add(1); }
    Busy(Busy&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    Busy& operator=(Busy&&) = delete;
    ~Busy() {
      if (b_) b_->busy_.fetch_sub(1);
    }

   private:
    Bridge* b_;
  };

  // Whether a request was denied because its actor ended before anyone
  // decided it.
  void note_lost(const std::string& id);
  bool was_lost(const std::string& id) const;

  // The dapp requests an earlier run left unanswered (it stopped first),
  // read at start before the actor takes anything: each is answered by
  // answer_left once what became of it is known, and then dropped.
  void leave(std::vector<zazu_db::WcAwaitedAnswer> left);
  std::vector<zazu_db::WcAwaitedAnswer> left() const;
  void drop_left(const zazu_db::WcAwaitedAnswer& done);
  // One pass of answer_left at a time: false when one runs already (it
  // runs once more when it is done, true from end_answering).
  bool begin_answering();
  bool end_answering();

 private:
  std::weak_ptr<DaemonContext> ctx_;
  zazu_service::wc_actor::ActorOptions options_;
  std::chrono::milliseconds answer_wait_;
  mutable std::mutex m_;
  ActorRun run_;
  bool stopped_ = false;
  std::unordered_set<std::string> lost_;
  std::vector<zazu_db::WcAwaitedAnswer> left_;
  bool answering_ = false;
  bool answer_again_ = false;
  std::atomic<std::size_t> busy_{0};
};

// What a decision on a dapp's request can say of its dapp's answer when it
// is answered: whether the relay took it (as the request's row keeps it),
// and beside the decision, when it did not, why and when the dapp is told
// (none once the relay took it).
struct DappTold {
  zazu_db::DappAnswer fact = zazu_db::DappAnswer::Waiting;
  std::optional<std::string> note;
};

// Gives a dapp the answer decided on its request (an answer command of the
// actor), listed as `request_id`: the answer is kept first (what a later
// connection, or the next start, gives should the relay not take it now),
// the request's row reads that its dapp waits for it (both in one synced
// transaction: all of it is stored or none), and the actor is handed it
// (which, once the relay took it, keeps it as answered and the row as told
// in one transaction). The decision waits for the relay's word only while the
// connection serves, up to the bridge's answer_wait() (once a stop has
// begun, no longer than its grace), never for a connection being made
// again; `wait_for_relay` false: not at all. The row keeps what came of it,
// also when the relay takes it (told) or refuses it (not told) after the
// decision stopped waiting. `ran`: what the decision ran, recorded on the
// row first, in the same transaction as the answer.
boost::asio::awaitable<DappTold> tell(std::shared_ptr<DaemonContext> ctx, std::string request_id,
                                  zazu_proto::WcCommand answer, bool wait_for_relay = true,
                                  std::optional<outcomes::Recorded> ran = std::nullopt);

// The answer that refuses a waiting dapp request (its proposal or signing
// request) to its dapp; none for an agent's.
std::optional<zazu_proto::WcCommand> dapp_rejection(const zazu_service::pending::Held& held);
// The same, telling the dapp `reason` instead of a refusal by the user
// (with the same code).
std::optional<zazu_proto::WcCommand> dapp_closing(const zazu_service::pending::Held& held, std::string reason);

// A wallet's network as a dapp's texts name it: the network its endpoint
// serves (or that it is not known), and for a custom cluster the origin of
// its endpoint.
std::string dapp_network_text(const zazu_config::WalletNetwork& n);

// Why a dapp's request naming `chain_id` cannot run on the wallet's network
// `now` (nor, when given, on `now` after it was shown on `shown`): a text
// naming both networks, such as "it is for devnet, but the wallet is now on
// mainnet"; none when it can.
std::optional<std::string> network_refusal(std::string_view chain_id, const zazu_config::WalletNetwork& now,
                                           const zazu_config::WalletNetwork* shown = nullptr);

// Ends every dapp session whose wallet is no longer on the network the
// session names (its wallet's network changed), or is gone: its waiting
// requests are refused and the dapp told, both with the reason (naming the
// two networks). A request still waiting for a wallet that is gone is
// refused too.
boost::asio::awaitable<void> follow_networks(std::shared_ptr<DaemonContext> ctx);

// Starts the actor and the task that drains its events; installs the bridge
// in the context; reads the networks the wallets' endpoints serve, then ends
// the stored sessions whose wallet left their network, or is gone. The dapp
// requests an earlier run left unanswered are read first (Bridge::leave),
// and answered each time the relay connection is up.
void start(const std::shared_ptr<DaemonContext>& ctx, zazu_service::wc_actor::ActorOptions options,
           std::chrono::milliseconds answer_wait = kRelayWordWait);

// Tells the dapps of the requests an earlier run left unanswered what became
// of each, while the relay connection serves: one whose answer was kept as
// it was about to be handed to the relay, that same answer (the run may
// have stopped before the relay's word was kept); else as its row says: one
// that waited for the human, what a stop by SIGTERM tells it (nobody decided);
// a decision, what it would have been told then (a send, its signature
// once it landed, or why it failed); one whose outcome the chain cannot
// tell yet (a send whose outcome is unknown, an approved request whose
// outcome is still being settled) is left for a later pass. Each is told
// once: kept as answered once the relay took it (and its row as told); one
// whose session is gone can no longer be told (its row says so). A signing
// whose row says its dapp waits, with no answer kept (a build before
// recorded what ran apart from the answer, and was stopped in between), is
// told that its signature was lost, and its row says so. Run when the relay
// connection is up and whenever requests were settled.
boost::asio::awaitable<void> answer_left(std::shared_ptr<DaemonContext> ctx);
// The same, started beside the caller.
void answer_left_soon(const std::shared_ptr<DaemonContext>& ctx);

// An agent's dapp requests, after the human approved them: pair from a URI,
// list the stored sessions, end a session.
boost::asio::awaitable<zazu_proto::McpResponse> agent_connect(std::shared_ptr<DaemonContext> ctx, std::string rid,
                                                              std::string uri);
boost::asio::awaitable<zazu_proto::McpResponse> agent_sessions(std::shared_ptr<DaemonContext> ctx, std::string rid);
boost::asio::awaitable<zazu_proto::McpResponse> agent_disconnect(std::shared_ptr<DaemonContext> ctx, std::string rid,
                                                                 std::string topic);

}  // namespace vevad::wc_bridge
