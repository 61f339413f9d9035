#pragma once
// Requests that wait for a human, and the human's decisions on them. An
// agent's request, a dapp's session proposal and a dapp's signing request
// (read once, when it came, into what is signed) are held in the one table
// of waiting requests with one deciding state (a decision claims a request,
// gives it back or marks it decided), and every decision on any goes
// through here: claim, check, store the decision, run or refuse, record
// what it came to, answer.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/agent/requests.hpp"
#include "daemon/agent_listener.hpp"
#include "db/requests.hpp"
#include "proto/agent_socket.hpp"
#include "proto/answers.hpp"
#include "service/error.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::approvals {

// Who holds a request that waits for a decision (claimed by a decision
// under way or not).
enum class Holder { None, Agent, DappProposal, DappRequest };
Holder holder_of(const DaemonContext& ctx, const std::string& request_id);

// Stores the request, holds it for a decision, announces it with
// `request_received`, and waits; the answer is the decision's. A request id
// used before is refused; `id_claimed`: the caller took this request's id
// itself (a key's request that goes to the human after all). `waiting` is
// called once the request is listed and waits.
boost::asio::awaitable<zazu_proto::McpResponse> dispatch_pending(agent::Request request,
                                                                 std::shared_ptr<DaemonContext> ctx,
                                                                 bool id_claimed = false,
                                                                 agent_listener::Waiting waiting = {});

// The agent that asked `request_id` has hung up: a request still waiting
// for the human (nobody deciding it) is withdrawn, denied, and kept with the
// outcome that says so; nothing of it runs. A request already decided, or
// not waiting, is left as it is.
boost::asio::awaitable<void> abandon(std::string request_id, std::shared_ptr<DaemonContext> ctx);

// Marks a request's row denied and keeps why (`outcome` and `reason`), and
// the front ends are told; its asker's answer is the caller's. A failure to
// store is logged.
boost::asio::awaitable<void> refuse_row(DaemonContext& ctx, std::string id, zazu_db::RequestOutcome outcome,
                                        std::string reason);

// What an approval may carry beyond the request's id: the password of a
// dapp signing request's locked wallet, the wallet a dapp's session
// proposal is given, and the revision of the request's text the human was
// shown (none: the first). A request that reads another revision now runs
// nothing and keeps waiting.
struct Approval {
  std::optional<std::string> password;
  std::optional<std::string> wallet_id;
  std::optional<std::uint64_t> revision;
};

// The human's approval of a waiting request, whoever asked it. A request
// whose wallet is locked is not run (Locked with the wallet's id) and keeps
// waiting; else the stored row is marked, the request runs, what it came to
// is recorded and its asker answered, and the outcome is returned for the
// front end. A dapp's signing request is answered with what ran as soon as
// it ran: its dapp's answer is kept and given apart, and the outcome's
// warning says when the relay has not taken it yet (wc_bridge::tell). A
// session proposal needs `wallet_id`. A request that is not waiting is
// refused, saying what became of it as its row keeps it, and nothing
// changes.
boost::asio::awaitable<zazu_service::Result<zazu_proto::ApprovalOutcome>> approve(std::string request_id,
                                                                                 std::shared_ptr<DaemonContext> ctx,
                                                                                 Approval how = {});
// What a denial says beside itself: for a dapp's request whose answer the
// relay has not taken (or cannot take), why, and when its dapp is told.
struct Denial {
  std::optional<std::string> warning;
};

// The human's denial of a waiting request, whoever asked it: the stored row
// is marked and the asker answered. A dapp's request is answered at once,
// its dapp's answer kept and given apart (wc_bridge::tell); a session
// proposal whose dapp cannot be told: its row says not delivered, and the
// error is returned.
boost::asio::awaitable<zazu_service::Result<Denial>> deny(std::string request_id, std::shared_ptr<DaemonContext> ctx);

// The same, for one kind of dapp request only (the dapp commands): a
// request of another kind, or none, is refused as not waiting (one that no
// longer waits, saying what became of it).
boost::asio::awaitable<zazu_service::Result<zazu_proto::ApprovalOutcome>> approve_dapp(
    std::string request_id, Holder kind, std::shared_ptr<DaemonContext> ctx, Approval how);
boost::asio::awaitable<zazu_service::Result<Denial>> deny_dapp(std::string request_id, Holder kind,
                                                               std::shared_ptr<DaemonContext> ctx);

// Every request still waiting when the daemon stops: denied with the
// reason, its row kept so, and its asker answered (a dapp's request: its
// answer kept and handed over, given by the relay before the daemon ends or
// at the next start; a proposal's dapp while its relay connection serves).
// A request a decision has claimed is that decision's; a decision that
// comes once the stop has claimed one is refused: the row, the asker and
// the front end read the same.
boost::asio::awaitable<void> deny_all_waiting(std::shared_ptr<DaemonContext> ctx);

// A request about to run under a key or after a human's approval that
// signs with a wallet stored without a password, which the daemon holds
// locked: the wallet is unlocked (with the empty password) first. Nothing
// happens for any other request or wallet.
boost::asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, const zazu_proto::McpRequest& request);
boost::asio::awaitable<void> unlock_cleartext(DaemonContext& ctx, std::string wallet_id);

}  // namespace vevad::approvals
