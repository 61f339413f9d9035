#pragma once
// The service's one error type: what went wrong (the kind a caller decides
// on) and the user-visible text. Callers never look inside the text.
#include <expected>
#include <string>
#include <utility>

namespace zazu_service {

enum class ErrorKind {
  NotFound,      // a reference names nothing
  Ambiguous,     // a reference names more than one thing
  Locked,        // the wallet's secrets are needed and it is not unlocked
  InvalidInput,  // the request itself is wrong (a bad amount, a wrong password)
  Chain,         // a network peer (JSON-RPC, an aggregator, a relay) failed or refused
  Storage,       // the database failed
  Internal,      // anything else
};

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string text;
  // Locked: the whole id of the wallet whose password is needed.
  std::string wallet_id;
  // Chain: the transaction was sent and its fate is not known (it may still
  // land); set where the failure happens.
  bool may_still_land = false;
  // Chain: the transaction landed and failed on chain: nothing it asked for
  // happened, and its fee was paid.
  bool landed = false;
  // Chain: nothing was sent as this request's: no byte of it was handed to
  // the endpoint (a check before it would have left stopped it, or its
  // simulation answered that the chain has run that very transaction
  // already, another's). Nothing of it is watched or settled as this
  // request's.
  bool not_sent = false;
  // Chain: the transaction was sent and counted as never landed because
  // every read found it nowhere once the chain was past the life of its
  // blockhash (its money counts as not moved): reads can be wrong, so it
  // may still land, and is charged again if it does.
  bool absent = false;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// What a failure says of the money its operation could have moved, the one
// rule every path reads (a key's settlement, the balances the daemon
// announces): nothing moved (it failed before anything was sent, or what was
// sent can no longer land); sent and its fate not known (it may still land);
// landed and failed on chain (nothing it asked for happened, its fee was
// paid). A storage or internal failure may come after the send: not known.
enum class MoneyFate { NotMoved, Unknown, LandedFailed };
inline MoneyFate money_fate(const Error& e) {
  switch (e.kind) {
    case ErrorKind::Locked:
    case ErrorKind::InvalidInput:
    case ErrorKind::NotFound:
    case ErrorKind::Ambiguous: return MoneyFate::NotMoved;
    case ErrorKind::Chain:
      if (e.may_still_land) return MoneyFate::Unknown;
      return e.landed ? MoneyFate::LandedFailed : MoneyFate::NotMoved;
    case ErrorKind::Storage:
    case ErrorKind::Internal: break;
  }
  return MoneyFate::Unknown;
}
// Whether money may have moved although the operation failed.
inline bool may_have_moved(const Error& e) { return money_fate(e) != MoneyFate::NotMoved; }

inline std::unexpected<Error> error(ErrorKind kind, std::string text) {
  return std::unexpected(Error{kind, std::move(text), {}, false});
}
inline std::unexpected<Error> not_found(std::string text) { return error(ErrorKind::NotFound, std::move(text)); }
inline std::unexpected<Error> ambiguous(std::string text) { return error(ErrorKind::Ambiguous, std::move(text)); }
inline std::unexpected<Error> invalid_input(std::string text) { return error(ErrorKind::InvalidInput, std::move(text)); }
inline std::unexpected<Error> chain(std::string text) { return error(ErrorKind::Chain, std::move(text)); }
inline std::unexpected<Error> storage(std::string text) { return error(ErrorKind::Storage, std::move(text)); }
inline std::unexpected<Error> internal(std::string text) { return error(ErrorKind::Internal, std::move(text)); }
inline std::unexpected<Error> locked(std::string wallet_id, std::string text = "Wallet is locked") {
  return std::unexpected(Error{ErrorKind::Locked, std::move(text), std::move(wallet_id), false});
}

// For `.transform_error(as(ErrorKind::Storage))` on a result whose error is a text.
inline auto as(ErrorKind kind) {
  return [kind](std::string text) { return Error{kind, std::move(text), {}, false}; };
}

// A Locked error reported as its text alone (kind Internal): for the answers
// that do not ask for the password.
inline Error as_text_error(Error e) {
  if (e.kind == ErrorKind::Locked) {
    e.kind = ErrorKind::Internal;
    e.wallet_id.clear();
  }
  return e;
}

}  // namespace zazu_service
