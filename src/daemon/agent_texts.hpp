#pragma once
// The texts of the daemon's agent side: the agent socket, approvals, the
// short-lived key path and the execution of agent requests.
#include <cstddef>
#include <string>

namespace vevad::agent_texts {

// The log target of the agent side.
inline constexpr const char* kLogTarget = "vevad::agent_listener";

// Agent socket.
inline constexpr const char* kListening = "Agent socket listening";
inline constexpr const char* kBindFailed = "Failed to bind agent socket: ";
inline constexpr const char* kAcceptError = "Agent socket accept error: ";
inline constexpr const char* kRefusedOtherUser = "Refused an agent socket connection from another user";
inline constexpr const char* kTooManyConnections = "Refused an agent socket connection: too many open connections";
inline constexpr const char* kTooManyFromPeer =
    "Refused an agent socket connection: its process holds too many open connections";
inline constexpr const char* kIdleClosed = "Closed an idle agent connection";
inline constexpr const char* kMadeRoom =
    "Closed the agent connection that waited longest for a request, to make room for a new one";
// What a connection closed to make room is told (an error line with no
// request id) before it closes: "Closed to make room for a new connection:
// the agent socket keeps 256 open at most, and this one had waited longest
// for a request. Connect again to send one."
inline std::string made_room_text(std::size_t limit) {
  return "Closed to make room for a new connection: the agent socket keeps " + std::to_string(limit) +
         " open at most, and this one had waited longest for a request. Connect again to send one.";
}
// The same when the new connection's process holds its share already.
inline std::string made_room_of_process_text(std::size_t limit) {
  return "Closed to make room for a new connection of the same process: one process keeps " + std::to_string(limit) +
         " agent socket connections open at most, and this one had waited longest for a request. Connect again to "
         "send one.";
}
// What a connection refused at once is told (an error line with no request
// id) before it closes, when no connection waiting for a request could make
// room for it: "Refused: the agent socket keeps 256 connections open at
// most, and each has a request in flight. Connect again once one is
// answered."
inline std::string refused_text(std::size_t limit) {
  return "Refused: the agent socket keeps " + std::to_string(limit) +
         " connections open at most, and each has a request in flight. Connect again once one is answered.";
}
// The same when the new connection's process holds its share already.
inline std::string refused_of_process_text(std::size_t limit) {
  return "Refused: one process keeps " + std::to_string(limit) +
         " agent socket connections open at most, and each of this process's has a request in flight. Connect "
         "again once one is answered.";
}
inline constexpr const char* kConnectionError = "Agent connection error: ";
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kRequestReceived = "Agent request received";

// Approval.
inline constexpr const char* kRequestCancelled = "Request cancelled (approval channel dropped)";
inline constexpr const char* kRequestTimedOut = "Request timed out waiting for approval (5 minutes)";
// The outcome kept with a waiting request whose agent hung up.
inline constexpr const char* kAgentGone = "the agent disconnected before anyone decided; nothing was done";
inline constexpr const char* kRequestDenied = "Request denied by user";
inline constexpr const char* kApprovalFailed = "The request failed";
// A send or swap whose transaction, built after the approval, would take
// more from the wallet than its description named (or was approved when
// nothing could be named): nothing is sent; the human is asked again, with
// the request's new description after the text.
inline constexpr const char* kCostsGrew = "Not sent: more would leave the wallet than was approved";
inline constexpr const char* kAskedAgain =
    "Not sent: more would leave the wallet than was approved. The request waits for your decision again: ";
inline constexpr const char* kAskedAgainUnread =
    "Not sent: what else would leave the wallet could not be read when the request was shown. The request waits "
    "for your decision again: ";
// An approval given on another text of the request than it reads now (it
// was asked again since): nothing runs, and the request keeps waiting; its
// text now stands between the two (with a full stop after it).
inline constexpr const char* kChangedSinceShown = "The request changed since it was shown: ";
inline constexpr const char* kReadItAgain = " Read it again and decide.";
// A request id that came before: refused, saying what became of the first
// request with it ("Request id '…' was already received, and a request id
// runs only once: " and one of the fates below), never inviting a second
// run of what may have run.
inline constexpr const char* kDuplicatePrefix = "Request id '";
inline constexpr const char* kDuplicateSuffix = "' was already received, and a request id runs only once";
inline constexpr const char* kFirstWaits = "it waits for the human's decision";
inline constexpr const char* kFirstRunning = "it is still running";
inline constexpr const char* kFirstAnswered = "it was answered";
inline constexpr const char* kFirstLanded = "it ran, and its transaction landed (signature ";
inline constexpr const char* kFirstFailed = "it failed: ";
inline constexpr const char* kFirstNotRun = "it did not run: ";
inline constexpr const char* kFirstRefused = "its key refused it: ";
inline constexpr const char* kFirstNotConfirmed =
    "its transaction is not confirmed yet: check the history before sending again (signature ";
inline constexpr const char* kFirstNotKnown = "its outcome is not known yet: check the history before sending again";
inline constexpr const char* kFirstFoundNowhere =
    "its transaction was found nowhere, but it may still land: check the history before sending again (signature ";
inline constexpr const char* kFirstNotRecorded = "its outcome was not recorded: check the history before sending again";

inline constexpr const char* kRequestIdNotUuid =
    "Invalid request_id: it must be a UUID (for example 3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b)";

// An approved request whose wallet is not on the network it was shown on
// ("Refused: it was shown on devnet, but the wallet is now on mainnet;
// nothing was done"), or whose network cannot be told.
inline constexpr const char* kShownOn = "Refused: it was shown on ";
inline constexpr const char* kShownButNow = ", but the wallet is now on ";
inline constexpr const char* kShownNotKnownNow = "Refused: the network the wallet's endpoint serves is not known (";
inline constexpr const char* kShownNotKnown =
    "Refused: it was shown while the network its wallet's endpoint serves was not known";
inline constexpr const char* kShownWithoutWallet = "Refused: its wallet was not found when it was shown";
inline constexpr const char* kNothingDone = "; nothing was done";

inline constexpr const char* kNotWaitingPrefix = "Request '";
inline constexpr const char* kNotWaitingSuffix = "' is not waiting for approval";
// What became of it, after the suffix: ": it was already approved and
// done", ...; a reason kept with it follows after ": ".
inline constexpr const char* kBecameApprovedRunning = ": it was already approved and is running";
inline constexpr const char* kBecameApprovedDone = ": it was already approved and done";
inline constexpr const char* kBecameApprovedFailed = ": it was already approved and failed";
inline constexpr const char* kBecameApprovedUnknown = ": it was already approved; ";
inline constexpr const char* kBecameDenied = ": it was already denied";
inline constexpr const char* kBecameExpired = ": it expired: nobody decided in time";
inline constexpr const char* kBecameClosed = ": it was ";
inline constexpr const char* kBecameNotDelivered = ": it was not delivered";
inline constexpr const char* kBecameUnknownId = ": no request has this id (it may have been deleted)";

// Key path.
inline constexpr const char* kSlkNotFound = "SLK not found or invalid";
inline constexpr const char* kSlkIsPrefix = "SLK is ";
inline constexpr const char* kSlkIsSuffix = ", not active";

// Execution.
inline constexpr const char* kInvalidAmountPrefix = "Invalid amount: ";
inline constexpr const char* kRpcErrorPrefix = "RPC error: ";
inline constexpr const char* kSlkNeedsApproval =
    "SLK creation requires human approval. Use the TUI or Web UI to approve.";
inline constexpr const char* kNotViaRelayPrefix = "Operation '";
inline constexpr const char* kNotViaRelaySuffix = "' is not supported via relay";
inline constexpr const char* kSlkNotFoundShort = "SLK not found";
inline constexpr const char* kSlkRevoked = "SLK revoked";

}  // namespace vevad::agent_texts
