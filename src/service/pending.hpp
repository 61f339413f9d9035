#pragma once
// Requests that wait for a human decision, agents' and dapps' alike: one
// table keyed by request id, and one deciding protocol over it. An agent's
// entry has a one-shot reply slot on which the agent side waits; a dapp's
// session proposal or signing request is answered to its dapp by the
// deciding side.
//
// The deciding side (an approval or denial from a front end) first claims
// the entry, records its decision, marks it decided and then answers it (or
// gives the claim back when it cannot go on); an entry that is claimed never
// times out, so a request whose approved transfer is running is never
// answered "timed out" (the agent would retry and pay twice). The side that
// times out, or whose asker went away, takes the entry out only while nobody
// has claimed it. The table guards itself; no caller holds a lock while
// waiting.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "config/wallet.hpp"
#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"
#include "service/wc_signing.hpp"
#include "solana/keys.hpp"
#include "wallet/effects.hpp"

namespace zazu_service::pending {

// How long an agent waits for a decision unless the daemon is told otherwise.
inline constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(300);

// An agent's waiting request.
struct PendingAgentRequest {
  std::string id;
  std::string action;
  std::string description;
  zazu_proto::McpRequest request;
  // A swap's least output (base units) as its quote promised when the human
  // was shown it: what an approval binds.
  std::optional<std::uint64_t> min_out;
  // A send's or swap's description without what it names leaving the wallet
  // besides the amount, and the most that names (the network fee and rent;
  // none when they could not be read): the transaction built after an
  // approval is held to it, and a request asked again names new figures
  // after the same head.
  std::string description_head;
  std::optional<std::uint64_t> most_costs;
  // For a request that names a wallet: the network the wallet was on when
  // the human was shown the request (none when it was not found then). An
  // approval runs it on that network, or not at all.
  std::optional<zazu_config::WalletNetwork> network = std::nullopt;
  // Which text of it the human is shown (its row's revision): 1 as it
  // arrived, one more each time it is asked again. An approval runs the
  // revision it names, or nothing.
  std::uint64_t revision = 1;
};

// A dapp's session proposal waiting for the human, with the network each
// wallet was offered on when it was shown: an approval grants the chosen
// wallet only on that network.
struct DappProposal {
  std::uint64_t proposal_id = 0;
  std::map<std::string, zazu_config::WalletNetwork, std::less<>> offered;  // by wallet id
};

// A dapp's signing request waiting for the human, read once, when it came,
// into what an approval signs.
struct DappRequest {
  std::string topic;
  std::uint64_t rpc_id = 0;
  std::string wallet_id;
  zazu_solana::Pubkey wallet;
  // The chain the request names, and the wallet's network it was shown and
  // checked on: it runs there or not at all.
  std::string chain_id;
  zazu_config::WalletNetwork network;
  wc_signing::Prepared prepared;
  // For transactions: what the approval allows each to do (what the human
  // read).
  std::vector<zazu_wallet::rpc::AllowedEffect> allowed;
};

// A waiting request as the deciding side sees it: its id and who asked.
struct Held {
  std::string id;
  std::variant<PendingAgentRequest, DappProposal, DappRequest> what;
};

struct ReplySlot;

// The agent side's hold on its entry.
struct Ticket {
  std::string id;
  std::shared_ptr<ReplySlot> slot;
};

// How a wait ended.
struct TimedOut {};
struct Cancelled {};  // the entry went without an answer
using WaitOutcome = std::variant<zazu_proto::McpResponse, TimedOut, Cancelled>;

class PendingRequests {
 public:
  explicit PendingRequests(std::chrono::milliseconds wait_limit = kDefaultWait) : wait_limit_(wait_limit) {}
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;
  ~PendingRequests();

  std::chrono::milliseconds wait_limit() const { return wait_limit_; }

  // Holds a new agent request. None when a request with this id is already
  // held: ids are compared byte for byte and the earlier request stays as
  // it is. The reply slot completes on `ex`.
  std::optional<Ticket> insert(PendingAgentRequest request, boost::asio::any_io_executor ex);
  // Holds a dapp's request (its proposal or signing request; an agent's
  // goes through `insert`); false when one with this id is already held.
  bool hold(Held held);

  // A copy of a waiting request that nobody has claimed: what an approval
  // looks at (is its wallet locked?) before it claims the request, so that
  // a denial meanwhile is never turned away.
  std::optional<Held> peek(const std::string& id) const;
  // A copy of the request under the id, claimed or not, decided or not.
  std::optional<Held> find(const std::string& id) const;
  // Takes a waiting request for a decision: none when no request with this
  // id waits (none held, or already claimed by another decision).
  std::optional<Held> claim(const std::string& id);
  // Returns a claimed request to waiting (its decision could not be stored,
  // or its wallet turned out locked).
  void unclaim(const std::string& id);
  // Says that the decision on a claimed request is stored: from now on it
  // holds, and another decision is turned away at once. False when the
  // request was taken out meanwhile (a dapp's session ended, its service
  // stopped): nothing may then be done for it.
  bool mark_decided(const std::string& id);
  // Puts a claimed agent request whose approval ran nothing back to waiting,
  // as `request` has it now (what it shows read again): the human is asked
  // again. Its agent's wait starts again, for the whole wait limit. False
  // when no claimed request of an agent is held under its id.
  bool ask_again(PendingAgentRequest request);
  // Whether a decision has claimed this request and not yet stored itself
  // (it may still give the request back): another decision waits for it.
  bool deciding(const std::string& id) const;
  // Ends a claimed agent request with its answer for the agent.
  void answer(const std::string& id, zazu_proto::McpResponse response);
  // Drops a request, claimed or not, without an answer (a dapp's request
  // once its dapp was answered); false when none.
  bool remove(const std::string& id);
  // Takes out a request nobody has claimed (it expired, could not be
  // listed, or its agent went away: an agent's wait ends Cancelled); none
  // when none waits unclaimed (a decision that holds it runs on).
  std::optional<Held> take(const std::string& id);
  // Takes out every undecided request (claimed ones too: their decision
  // finds them gone) for which `which` holds: the requests of a dapp
  // session that ended, or of a WalletConnect service that stopped.
  std::vector<Held> take_undecided(const std::function<bool(const Held&)>& which);

  bool contains(const std::string& id) const;
  std::size_t size() const;
  // The ids of every request held, claimed or not.
  std::vector<std::string> ids() const;

  // Waits for the answer to `ticket`'s request. When the wait limit passes
  // while nobody has claimed the request, the request is removed and the
  // wait ends TimedOut; a claimed request is awaited to its answer.
  boost::asio::awaitable<WaitOutcome> wait(Ticket ticket);

 private:
  struct Entry {
    Held held;
    std::shared_ptr<ReplySlot> slot;  // an agent's; none for a dapp's
    bool claimed = false;
    bool decided = false;
  };
  // Removes the entry of `ticket` when it is still unclaimed.
  bool expire(const Ticket& ticket);
  boost::asio::awaitable<WaitOutcome> wait_on_strand(Ticket ticket);

  mutable std::mutex m_;
  std::unordered_map<std::string, Entry> entries_;
  std::chrono::milliseconds wait_limit_;
};

}  // namespace zazu_service::pending
