#pragma once
// Why a daemon command was not answered: the client library's own error,
// and the one failure the front ends show and act on. Free of Asio, so a
// front end's state can hold a failure without the I/O headers.
#include <cstdint>
#include <string>

namespace zazu_client::connection {

struct DaemonClientError {
  enum class Kind { Connect, Send, Receive, Serialization, DaemonError, PasswordRequired, Closed, Timeout };
  Kind kind = Kind::Closed;
  std::string detail;  // the cause's text, the daemon's error text or the wallet id
  // The command was written whole, and the connection was lost (Receive,
  // Closed) or its answer given up (Timeout) before the answer came: the
  // daemon may have carried it out. A send, a swap or a decision that ends
  // so is not known to have failed (check the history before trying again).
  bool after_send = false;
  // DaemonError: the daemon sent the transaction and does not know whether
  // it landed (the answer's flag).
  bool may_still_land = false;
  // DaemonError: the daemon is still upgrading its database at start and
  // carried nothing out (the answer's flag); `detail` says how far it is.
  bool upgrading = false;

  // Whether what the command asked for may have happened all the same.
  bool outcome_unknown() const {
    if (kind == Kind::DaemonError) return may_still_land;
    return after_send && (kind == Kind::Receive || kind == Kind::Closed || kind == Kind::Timeout);
  }

  // "Connection failed: ...", "Send failed: ...", "Receive failed: ...",
  // "Serialization error: ...", "Daemon error: ...",
  // "Password required for wallet ...", "Connection closed",
  // "No answer from the daemon within ...".
  std::string text() const;
  // The variant name with its payload, e.g. DaemonError("Wallet not found").
  std::string debug_string() const;
  friend bool operator==(const DaemonClientError&, const DaemonClientError&) = default;
};

// A failed daemon command as a front end sees it: what to do about it, and
// the text the user sees. Made from the client error by `failure_of` only.
struct CommandFailure {
  enum class Kind : std::uint8_t {
    Unreachable,       // the connection broke or closed before the answer, or there is none
    ConnectFailed,     // no connection could be made (no socket, refused, another user's daemon)
    TimedOut,          // no answer in time; the daemon may still carry the command out
    Daemon,            // the daemon answered with an error
    PasswordRequired,  // the wallet must be unlocked first (`wallet_id`)
    Unreadable,        // the answer could not be read
    Upgrading,         // the daemon is upgrading its database at start: nothing was carried out
  };
  Kind kind = Kind::Unreachable;
  // What the user reads: the daemon's own words when it answered with an
  // error (its refusals are plain words), else the client error's text.
  std::string message;
  std::string wallet_id;  // PasswordRequired: the wallet named by the daemon
  // The command reached the daemon and its answer did not come back (the
  // connection broke, or no answer in time), or the daemon sent a
  // transaction without knowing whether it landed: a send, a swap or a
  // decision that ends so is not known to have failed.
  bool outcome_unknown = false;
  const std::string& text() const { return message; }
  // The client error's display text: "Daemon error: " before the daemon's
  // words (the web API's answers carry it so), else `text()`.
  std::string client_text() const;
  bool password_required() const { return kind == Kind::PasswordRequired; }
  friend bool operator==(const CommandFailure&, const CommandFailure&) = default;
};

// The front ends' failure for a client error. A command given up after its
// time limit counts as possibly carried out.
CommandFailure failure_of(const DaemonClientError& error);

// What a front end's command ended in: done, failed, or not confirmed (it
// reached the daemon and may have run: "check the history", never "failed").
enum class Ended : std::uint8_t { Done, Failed, NotConfirmed };
Ended ended_in(const CommandFailure* failure);
// Of an answer: Done when it came, else as its failure says.
template <class Answer>
Ended ended_in(const Answer& answer) {
  return answer ? Ended::Done : ended_in(&answer.error());
}

}  // namespace zazu_client::connection
