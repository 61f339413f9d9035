#pragma once
// The web UI's use of the daemon client library: one command per API call
// over a connection of its own, and the relaying of pushed events.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "http/server.hpp"
#include "proto/action.hpp"
#include "web/web.hpp"

namespace zazu_web::api {

struct DaemonFailure {
  enum class Kind { Connect, PasswordRequired, Other };
  Kind kind = Kind::Other;
  std::string text;       // the client error's display text
  std::string wallet_id;  // PasswordRequired: the wallet named by the daemon
};

// Connects to the daemon, sends `action` and waits for its answer: the
// answer's data as compact JSON with every object's members in ascending
// order ("null" when there is none), or the failure.
boost::asio::awaitable<std::expected<std::string, DaemonFailure>> exchange(const WebState& state,
                                                                         zazu_proto::DaemonAction action);

// True when `json` is compact (no white space outside strings) and every
// object in it has its members in strictly ascending byte order: such text
// goes into an answer unchanged.
bool compact_and_sorted(std::string_view json);

// The body of the event stream: connects, sends `DaemonStatus`, then writes
// one server-sent event per daemon event until the daemon closes the
// connection or the browser goes away. A failed connection is one "error"
// event.
boost::asio::awaitable<void> relay_events(const WebState& state, zazu_http::server::StreamWriter& writer);

}  // namespace zazu_web::api
