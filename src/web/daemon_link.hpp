#pragma once
// The web UI's use of the daemon client library: one command per API call
// over a connection of its own, and the relaying of pushed events.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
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

// The event stream in two steps, so that the browser's stream opens only
// once nothing the daemon broadcasts can be missed. `subscribe_events`
// connects and sends `DaemonStatus` (the daemon has subscribed the
// connection once it answers); `relay_events` then writes one server-sent
// event per daemon event until the daemon closes the connection or the
// browser goes away. A daemon that could not be reached is one "error"
// event.
struct EventSubscription;
boost::asio::awaitable<std::shared_ptr<EventSubscription>> subscribe_events(const WebState& state);
boost::asio::awaitable<void> relay_events(std::shared_ptr<EventSubscription> subscription,
                                          zazu_http::server::StreamWriter& writer);

}  // namespace zazu_web::api
