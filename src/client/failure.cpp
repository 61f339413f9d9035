/*
 * Turns the client library's error into the texts and the failure that front ends show. failure_of
 * chooses the failure kind and takes its message from text(), except for daemon errors, where the
 * bare detail becomes the message. client_text() puts the missing prefix back by building a
 * DaemonError again, and ended_in reduces a failure to an ending by the outcome flag failure_of
 * set.
 */
#include "client/failure.hpp"

#include <nlohmann/json.hpp>

namespace zazu_client::connection {

std::string DaemonClientError::text() const {
  switch (kind) {
    case Kind::Connect: return "Connection failed: " + detail;
    case Kind::Send: return "Send failed: " + detail;
    case Kind::Receive: return "Receive failed: " + detail;
    case Kind::Serialization: return "Serialization error: " + detail;
    case Kind::DaemonError: return "Daemon error: " + detail;
    case Kind::PasswordRequired: return "Password required for wallet " + detail;
    case Kind::Closed: return "Connection closed";
    case Kind::Timeout: return "No answer from the daemon within " + detail;
  }
  return "Connection closed";
}

std::string DaemonClientError::debug_string() const {
  // Indexed by the enumerator's value, so the order must match the declaration of Kind; a kind
  // added there needs its name at the same position here.
  static constexpr const char* names[] = {"Connect", "Send", "Receive", "Serialization", "DaemonError",
                                          "PasswordRequired", "Closed", "Timeout"};
  const char* name = names[static_cast<int>(kind)];
  if (kind == Kind::Closed) return name;
  // Dumping detail as a JSON string adds the quotes and escapes quotes, backslashes and line
  // breaks inside it.
  return std::string(name) + "(" + nlohmann::json(detail).dump() + ")";
}

CommandFailure failure_of(const DaemonClientError& error) {
  using K = DaemonClientError::Kind;
  using F = CommandFailure::Kind;
  switch (error.kind) {
    case K::DaemonError:
      // The daemon's own words, which say what it is doing.
      if (error.upgrading) return CommandFailure{F::Upgrading, error.detail, {}};
      return CommandFailure{F::Daemon, error.detail, {}, error.outcome_unknown()};
    case K::PasswordRequired: return CommandFailure{F::PasswordRequired, error.text(), error.detail};
    // Marked unknown whatever after_send says, unlike the connection losses below, which ask
    // outcome_unknown().
    case K::Timeout: return CommandFailure{F::TimedOut, error.text(), {}, true};
    case K::Serialization: return CommandFailure{F::Unreadable, error.text(), {}};
    case K::Connect: return CommandFailure{F::ConnectFailed, error.text(), {}};
    case K::Send:
    case K::Receive:
    case K::Closed: break;
  }
  // For Send outcome_unknown() is false even with after_send set; for Receive and Closed it
  // follows after_send.
  return CommandFailure{F::Unreachable, error.text(), {}, error.outcome_unknown()};
}

std::string CommandFailure::client_text() const {
  if (kind != Kind::Daemon) return message;
  DaemonClientError e;
  e.kind = DaemonClientError::Kind::DaemonError;
  e.detail = message;
  return e.text();
}

Ended ended_in(const CommandFailure* failure) {
  if (failure == nullptr) return Ended::Done;
  return failure->outcome_unknown ? Ended::NotConfirmed : Ended::Failed;
}

}  // namespace zazu_client::connection
