#pragma once
// The texts of the daemon's agent side: the agent socket, approvals, the
// short-lived key path and the execution of agent requests.
namespace vevad::agent_texts {

// Agent socket.
inline constexpr const char* kListening = "Agent socket listening";
inline constexpr const char* kBindFailed = "Failed to bind agent socket: ";
inline constexpr const char* kAcceptError = "Agent socket accept error: ";
inline constexpr const char* kRefusedOtherUser = "Refused an agent socket connection from another user";
inline constexpr const char* kConnectionError = "Agent connection error: ";
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kRequestReceived = "Agent request received";

// Approval.
inline constexpr const char* kFailedToStoreRequest = "Failed to store request: ";
inline constexpr const char* kRequestCancelled = "Request cancelled (approval channel dropped)";
inline constexpr const char* kRequestTimedOut = "Request timed out waiting for approval (5 minutes)";
inline constexpr const char* kRequestDenied = "Request denied by user";
inline constexpr const char* kDuplicatePrefix = "Request id '";
inline constexpr const char* kDuplicateSuffix = "' was already received; send the request with a new request id";

}  // namespace vevad::agent_texts
