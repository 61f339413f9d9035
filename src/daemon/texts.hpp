#pragma once
// The daemon's user-visible texts.
namespace vevad::texts {

// Start-up and shutdown.
inline constexpr const char* kStarting = "Starting ZAZU daemon";
inline constexpr const char* kInitialized = "Daemon initialized";
inline constexpr const char* kListening = "Listening on sockets";
inline constexpr const char* kShuttingDown = "Shutting down daemon";
inline constexpr const char* kAgentsUnansweredAtShutdown =
    "Stopping with agent requests not yet answered (still running, or their agents do not read)";
inline constexpr const char* kClientsUnansweredAtShutdown =
    "Stopping with front-end commands not yet answered (still running, or their front ends do not read)";
inline constexpr const char* kRelayUnansweredAtShutdown = "Stopping with relayed requests not yet answered";
inline constexpr const char* kCheckpointAtShutdownFailed =
    "Stopping with the database's log not written back into its file (the next start does it)";
inline constexpr const char* kStoppedWhileStarting =
    "Stopped while starting: any database upgrade step under way was rolled back, and the next start takes it up";
// The threads the daemon needs for its whole life, made at start.
inline constexpr const char* kNoThreadsAtStart = "Cannot start: the system gives no more threads: ";
// A job that waits on the chain, for which no thread could be made (none of
// those that wait runs, and the system gives no more): it did not run.
inline constexpr const char* kNoThread =
    "Not done: the daemon could make no thread for it (the system's limit on processes and threads is "
    "reached); nothing was sent, try again later";
// A dapp's request given up as it waited for a thread when the stop began.
inline constexpr const char* kDappNotRunStopping =
    "the daemon is stopping, and nothing of this request was signed or handed to the network";
inline constexpr const char* kNoDaemonRunning = "No daemon running (PID file not found)";
inline constexpr const char* kSentSigterm = "Sent SIGTERM to daemon (PID ";
inline constexpr const char* kStalePidFile = "No daemon running (the PID file names no running zazu daemon: PID ";
inline constexpr const char* kInvalidPid = "Invalid PID in PID file ";
inline constexpr const char* kPidFileTooLarge = "PID file holds more than ";
inline constexpr const char* kPidFileTooLargeEnd = " bytes: ";
inline constexpr const char* kAlreadyRunning = "A daemon is already running (PID ";
inline constexpr const char* kAlreadyRunningSuffix = ") with socket directory ";
inline constexpr const char* kSocketDirNotDir = "Socket directory is not a directory: ";
inline constexpr const char* kSocketDirSymlink = "Socket directory is a symbolic link: ";
inline constexpr const char* kSocketDirOwner = "Socket directory is owned by another user: ";
inline constexpr const char* kSocketDirAccess = "Socket directory is writable by other users: ";
inline constexpr const char* kPidFileNotRegular = "PID file is not a regular file: ";
inline constexpr const char* kStalePendingDenied = "Request denied: the daemon stopped while it waited";
inline constexpr const char* kStalePendingFailed = "Failed to deny the requests of an earlier run: ";
inline constexpr const char* kInterruptedUsesFailed = "Failed to read the key uses an earlier run left in flight: ";
inline constexpr const char* kSettlingInterruptedUses = "Settling the key uses an earlier run left in flight";
inline constexpr const char* kSettledInterruptedUses = "Settled the key uses an earlier run left in flight";
inline constexpr const char* kInterruptedRequestsFailed = "Failed to read the approved requests an earlier run left running: ";
inline constexpr const char* kDappSendUnknownFailed = "Failed to mark a dapp's send an earlier run left as unknown: ";
inline constexpr const char* kSettlingInterruptedRequests = "Settling the approved requests an earlier run left running";
inline constexpr const char* kReadingOutdatedBalances =
    "Reading again the balances stored before the last transaction of their wallets";
inline constexpr const char* kSettledInterruptedRequests = "Settled the approved requests an earlier run left running";
inline constexpr const char* kSettleAgainFailed = "Failed to read the outcomes still to be settled: ";
inline constexpr const char* kSettledAgain = "Settled outcomes that were not known, once the chain could tell";

// Client socket.
inline constexpr const char* kBindFailed = "Failed to bind client socket: ";
inline constexpr const char* kClientListening = "Client socket listening";
inline constexpr const char* kSocketPathTooLong = "socket path is longer than a Unix socket address holds: ";
inline constexpr const char* kAcceptError = "Client socket accept error: ";
inline constexpr const char* kTooManyClients = "Refused a client socket connection: too many open connections";
inline constexpr const char* kRefusedOtherUser = "Refused a client socket connection from another user";

// Dispatch.
inline constexpr const char* kWalletRefPrefix = "Wallet '";
inline constexpr const char* kWalletRefNotFound = "' not found";
inline constexpr const char* kWalletRefAmbiguous = "' is ambiguous: it matches more than one wallet; use the full id";
inline constexpr const char* kInvalidAmount = "Invalid amount";
inline constexpr const char* kUnknownNetwork = "Unknown network: ";
inline constexpr const char* kProvideSecret = "Provide either seed_phrase or private_key";
inline constexpr const char* kUnknownDerivation = "Unknown derivation: ";
inline constexpr const char* kShutdownRequested = "Shutdown requested by client";
inline constexpr const char* kShutdownInitiated = "shutdown initiated";
inline constexpr const char* kTaskFailed = "Task failed: ";
inline constexpr const char* kWcNotRunning = "WalletConnect actor not running";

// Decisions on dapp requests.
inline constexpr const char* kDappNotWaiting = "No dapp request waits under this id: ";
inline constexpr const char* kDappRelayLost =
    "The relay connection was lost: the dapp can no longer be answered, and the request was denied: ";
inline constexpr const char* kDappRelayGone = "the WalletConnect relay connection is gone: nothing was signed";
inline constexpr const char* kDappRelayDown =
    "The WalletConnect relay connection is down and being made again: the dapp cannot be answered now, so nothing "
    "was signed; the request still waits";
inline constexpr const char* kProposalNeedsWallet =
    "A dapp's session proposal is approved with the wallet its session gets: name the wallet";
inline constexpr const char* kDappNotTold = "the dapp could not be told: ";
// Beside a decision whose answer for its dapp the relay has not taken yet:
// the answer is kept, and the dapp given it then (the request's row says
// when it is).
inline constexpr const char* kDappToldOnceBack = "the relay connection is down: the dapp is told once it is back";
inline constexpr const char* kDappToldByNextStart = "the daemon is stopping: the dapp is told by its next start at the latest";
inline constexpr const char* kDappToldAtNextStart =
    "the WalletConnect service ended: the dapp is told at the daemon's next start";
inline constexpr const char* kDappNotTakenYet =
    "the relay has not taken the answer for the dapp yet: it is kept, and the request's row says when the dapp is told";
// What the wallet knows of a dapp's answer that went out: the relay took it
// (whether the dapp received it, the wallet cannot tell). Said beside the
// approval of a dapp's signing that sent no transaction, kept beside a
// session proposal's approval, and read so on the rows of such signings an
// older build kept without a reason.
inline constexpr const char* kHandedToRelay = "the answer was handed to the relay for the dapp";
inline constexpr const char* kSigningFailed = "Signing failed: ";
// What a dapp is told, and its row says beside its success, of a signing
// whose answer a build before this one lost: it recorded what ran, and was
// stopped before it kept the answer (the signature, which the row does not
// hold).
inline constexpr const char* kAnswerLost =
    "signed, but the daemon stopped before it kept the signature for the dapp: ask again";
// What a dapp is told of a request refused before anyone was asked.
inline constexpr const char* kRefusedByWallet = "Refused by the wallet: ";
// Why a waiting dapp request was denied without the human.
inline constexpr const char* kEndedByDapp = "the dapp ended its session before a decision";
inline constexpr const char* kEndedByWallet = "the session was ended from the wallet before a decision";
inline constexpr const char* kEndedByExpiry = "the session expired before a decision";
// A dapp's request for a network its wallet no longer uses ("it is for
// devnet, but the wallet is now on mainnet"), and the session of a wallet
// that moved to another network ("the wallet's network changed from devnet
// to mainnet"), which ends.
inline constexpr const char* kNetworkIsFor = "it is for ";
inline constexpr const char* kNetworkButNow = ", but the wallet is now on ";
inline constexpr const char* kNetworkChangedFrom = "the wallet's network changed from ";
inline constexpr const char* kNetworkChangedTo = " to ";
// A dapp's request for a wallet whose endpoint's network is not known.
inline constexpr const char* kNetworkNotKnown = "the network the wallet's endpoint serves is not known: ";
// A proposal approved with such a wallet (the proposal still waits).
inline constexpr const char* kNotOffered =
    "This wallet is offered to no dapp: the network its endpoint serves is not known: ";
// A proposal approved with a wallet it did not offer when it was shown (made
// since), or one whose network changed since ("This wallet was offered on
// devnet, but it is now on mainnet: …"): the proposal still waits.
inline constexpr const char* kNotAmongOffered =
    "This wallet was not among those offered when the proposal was shown: choose one it offered, or deny it";
inline constexpr const char* kOfferedOn = "This wallet was offered on ";
inline constexpr const char* kOfferedButNow = ", but it is now on ";
inline constexpr const char* kOfferedChooseAgain =
    ": choose another wallet, or deny the proposal and pair again to be offered its network now";
// Why a session whose wallet was deleted ends, and its waiting requests are
// refused.
inline constexpr const char* kSessionWalletDeleted = "the session's wallet was deleted";
// A request still waiting when the daemon stops (or left waiting by one
// that was killed): closed, nobody decided it. Kept with it and shown.
inline constexpr const char* kStoppedBeforeDecision = "closed when the daemon stopped, before anyone decided";
// A dapp's request larger than the wallet reads, refused: "the request is
// 776213 bytes, more than the 524288 the wallet reads"; what it asked when
// its beginning does not say.
inline constexpr const char* kTooLargeIs = "the request is ";
inline constexpr const char* kTooLargeMoreThan = " bytes, more than the ";
inline constexpr const char* kTooLargeReads = " the wallet reads";
inline constexpr const char* kUnreadMethod = "do what the beginning of its request does not show";
inline constexpr const char* kDeniedDaemonStopping = "Request denied: the daemon stopped before a decision";
// A front end's send whose confirmation named less than it would now take
// from the wallet besides its amount: "Not sent: besides the amount, <the
// figures now> would now leave the wallet, more than the <X> SOL confirmed.
// Send again to see and confirm the new figures."
inline constexpr const char* kCostsGrewPrefix = "Not sent: besides the amount, ";
inline constexpr const char* kCostsGrewMiddle = " would now leave the wallet, more than the ";
inline constexpr const char* kCostsGrewSuffix = " SOL confirmed. Send again to see and confirm the new figures.";
// A front end's send or swap whose confirmation named another network than
// the one its wallet is on when it runs: "Not sent: the confirmation named
// devnet, the wallet is now on mainnet; nothing was sent" ("no known
// network" for a confirmation that named none known; a network not known
// now says why, in brackets).
inline constexpr const char* kConfirmedOn = "Not sent: the confirmation named ";
inline constexpr const char* kConfirmedNone = "no known network";
inline constexpr const char* kConfirmedButNow = ", the wallet is now on ";
inline constexpr const char* kConfirmedNothingSent = "; nothing was sent";

}  // namespace vevad::texts
