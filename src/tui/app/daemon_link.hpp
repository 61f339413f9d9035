#pragma once
// The daemon link: the terminal UI's two connections to the daemon, owned in
// one place. Commands run as background work, each with a time limit, on the
// link's command connection (or on one of their own while that one is busy),
// and their results come back to the loop as `CommandDone`; events are read
// on the second connection and handed to the loop in order. A lost
// connection is reopened with a growing pause, the state it is in comes back
// as `LinkChanged`, and events go on once it is back. A command connection
// the loop no longer trusts (it answered what does not read as its command's
// answer: `DaemonPort::distrust`) is dropped and another opened in its place.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <memory>

#include "client/connection.hpp"
#include "tui/app/services.hpp"

namespace zazu_tui::app {

struct LinkOptions {
  std::filesystem::path socket_path;  // the client socket
  std::filesystem::path socket_dir;   // where the daemon's pid file tells whether it runs
  // The pause after a failed reconnection: from `first_pause`, doubling up
  // to `max_pause`.
  std::chrono::milliseconds first_pause{100};
  std::chrono::milliseconds max_pause{3000};
};

struct DaemonLink;

// Starts the link over the two connections start-up opened. Events go to
// `events`; command results and state changes to `results`.
std::shared_ptr<DaemonLink> start_daemon_link(asio::any_io_executor executor, LinkOptions options,
                                              zazu_client::connection::DaemonClient commands,
                                              zazu_client::connection::DaemonClient events,
                                              std::shared_ptr<zazu_client::connection::EventChannel> event_channel,
                                              std::shared_ptr<ResultChannel> results);

// The handlers' way to the link.
DaemonPort port_of(const std::shared_ptr<DaemonLink>& link);

// Ends the link: no more reconnections, events or results.
void stop_daemon_link(DaemonLink& link);

}  // namespace zazu_tui::app
