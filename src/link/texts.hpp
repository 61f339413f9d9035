/*
 * The wording that the link shows to agents, HTTP clients and the log, held as compile-time views
 * over string literals. Being inline constexpr, each constant has one definition however many
 * sources include it, and no start-up order matters. Texts that end in a colon and a space are
 * prefixes: the tool bodies turn them into a std::string and append a cause, while the others
 * stand as whole messages. Changing a text here changes what clients read, with no other edit.
 */
#pragma once
// Every fixed text of the agent link: server information, the instructions
// for agents, log targets, failure causes and the prefixes of tool texts.
#include <string_view>

namespace zazu_link::texts {

// Log targets.
inline constexpr std::string_view kTarget = "zazu_link";
// Target of the events that the tool bodies write, both the request notices and the errors.
inline constexpr std::string_view kToolsTarget = "zazu_link::tools";
inline constexpr std::string_view kSocketTarget = "zazu_link::socket";

// Server information.
inline constexpr std::string_view kServerName = "zazu-link";
inline constexpr std::string_view kServerVersion = "0.1.5-dev";
// Also the first entry of kSpokenVersions below; a newer version has to be entered in both places,
// or it would be offered as the fallback without being accepted as asked.
inline constexpr std::string_view kProtocolVersion = "2025-03-26";
// Protocol versions answered as asked; any other is answered with kProtocolVersion.
inline constexpr std::string_view kSpokenVersions[] = {"2025-03-26", "2024-11-05"};

// The adjacent literals join into one string, so each piece but the last must end in its own
// space. Tool names are plain text here, whereas the registry takes them from each request's
// action: a renamed tool needs an edit here too.
inline constexpr std::string_view kInstructions =
    "ZAZU: Human-in-the-loop authorization for AI agents with SLK support. Use 'wallet_list' to list wallets "
    "(requires TUI approval to select which wallets to expose). Use 'wallet_details' to get wallet name, address, "
    "and network. Use 'wallet_balance' to get SOL and token balances (triggers RPC refresh). Use 'wallet_receive' "
    "to get a wallet's receive address (use wallet ID from wallet_list). Use 'wallet_send' to send funds (use "
    "wallet ID from wallet_list). Use 'wallet_transactions' to get transaction history with optional filters. Use "
    "'wallet_token_list' to list SPL tokens. Use 'wallet_token_send' to send SPL tokens. Use 'wallet_swap' to swap "
    "tokens via DEX (Jupiter/Raydium). Provide input/output tokens as mint addresses or symbols. Use "
    "'address_book_list' to list saved contacts. Use 'address_book_add' to add a contact. Use 'request_slk' to "
    "request a Short Lived Key (SLK) for autonomous wallet operations. Use 'get_slk_info' to check an SLK's "
    "status, remaining budget, expiry, wallets, and permissions. Use 'slk_revoke' to revoke an active SLK (no "
    "approval needed). Use 'wallet_connect' to initiate WalletConnect pairing with a DApp URI (human approves "
    "session proposal in TUI). Use 'wallet_sessions' to list active WalletConnect sessions. Use 'wallet_disconnect' "
    "to disconnect a WalletConnect session. With SLK, wallet operations bypass TUI approval within the SLK's scope.";

// Failure causes of the agent-socket client.
inline constexpr std::string_view kWriteZero = "write zero";
inline constexpr std::string_view kInvalidUtf8Stream = "stream did not contain valid UTF-8";
inline constexpr std::string_view kPeerOtherUser = "the agent socket's daemon runs as another user";

// Tool and command texts shared by every operation.
inline constexpr std::string_view kUnreachable = "ERROR: Could not reach ZAZU TUI: ";
// Put before the message of an error answer and before a swap token that could not be resolved.
// kUnreachable and kUnexpectedResponse begin with the same word, but kSlkErrorPrefix does not.
inline constexpr std::string_view kErrorPrefix = "ERROR: ";
// Used just for tools that pass a key along; for the others a key error is reported as
// kUnexpectedResponse.
inline constexpr std::string_view kSlkErrorPrefix = "SLK ERROR: ";
inline constexpr std::string_view kUnexpectedResponse = "ERROR: Unexpected response type";
inline constexpr std::string_view kSerializeFailed = "ERROR: Failed to serialize response: ";

// Protocol errors of tool calls.
inline constexpr std::string_view kToolNotFound = "tool not found";
inline constexpr std::string_view kNoTaskSupport = "Tool does not support task-based invocation";
inline constexpr std::string_view kBadParameters = "failed to deserialize parameters: ";

// HTTP transport.
inline constexpr std::string_view kHealthOk = "ok";
inline constexpr std::string_view kHealthDown = "daemon unreachable";
inline constexpr std::string_view kHealthRefused = "agent socket refuses connections";
inline constexpr std::string_view kMethodNotAllowed = "Method Not Allowed";
inline constexpr std::string_view kAllowedMethods = "GET, POST, DELETE";
inline constexpr std::string_view kGetNotAcceptable = "Not Acceptable: Client must accept text/event-stream";
// Stricter than the GET text because in streamable HTTP a POST may be answered with plain JSON or
// with an event stream, while a GET opens an event stream.
inline constexpr std::string_view kPostNotAcceptable =
    "Not Acceptable: Client must accept both application/json and text/event-stream";
inline constexpr std::string_view kSessionRequired = "Unauthorized: Session ID is required";
inline constexpr std::string_view kSessionNotFound = "Unauthorized: Session not found";
inline constexpr std::string_view kUnsupportedMedia = "Unsupported Media Type: Content-Type must be application/json";
inline constexpr std::string_view kCouldNotResolve = "could not resolve to any address";
inline constexpr std::string_view kForeignUser = "Forbidden: this server serves only the user who started it";
inline constexpr std::string_view kTokenRequired = "Unauthorized: send the bearer token printed at start";
// Speaks of the token "below", so the line that starts with kTokenIntro has to be printed after
// it.
inline constexpr std::string_view kNetworkWarning =
    "Warning: the MCP server is reachable from the network. Clients must send the header "
    "\"Authorization: Bearer <token>\" with the token below; keep it private.";
inline constexpr std::string_view kTokenIntro = "Token: ";
inline constexpr std::string_view kCtrlCFailed = "failed to listen for ctrl+c";

}  // namespace zazu_link::texts
