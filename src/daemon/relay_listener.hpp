#pragma once
// The relay connection: one outgoing WebSocket to the remote relay service,
// which forwards agent requests as relay frames; each is handed to the
// daemon's agent paths and answered with a response frame. The connection is
// started and stopped on request, kept alive with a ping every 30 s, and made
// again after every failure or loss with a back-off of 1 s doubling to 60 s.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "proto/agent_socket.hpp"

namespace vevad::relay_listener {

// Carries out one forwarded request and gives its answer (the agent socket's
// own entry: a request with a key token runs under that key, one without
// waits for a human decision).
using Dispatch = std::function<boost::asio::awaitable<zazu_proto::McpResponse>(zazu_proto::McpRequestEnvelope)>;
// Waits out one back-off; tests replace the clock so that they do not sleep.
using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

struct Options {
  std::chrono::milliseconds ping_interval{30'000};
  // The back-off wait; none sleeps on a timer (cut short when stopped).
  Sleep sleep;
};

// The envelope a forwarded request is carried out as: a request for a new key
// always waits for a human decision, whatever token it came with; an empty
// token counts as none.
zazu_proto::McpRequestEnvelope route_envelope(zazu_proto::McpRequestEnvelope envelope);

// The relay control: at most one listener runs; starting replaces it,
// stopping ends it (its open connection is dropped; requests already running
// finish on their own and their answers are dropped). Safe from any thread.
class RelayControl {
 public:
  RelayControl(boost::asio::any_io_executor ex, Dispatch dispatch, Options options = {});
  ~RelayControl();
  RelayControl(const RelayControl&) = delete;
  RelayControl& operator=(const RelayControl&) = delete;

  // `secret` is only used to keep the credentials out of log lines.
  void start(std::string url, std::string secret = {});
  void stop();
  // Stops, and resumes once the listener has ended: whoever reads
  // `connected` afterwards sees the connection closed.
  boost::asio::awaitable<void> stop_and_wait();
  // Whether the WebSocket is open now.
  bool connected() const;
  // Whether every forwarded request had its answer handed to the connection
  // (or found it gone) by `until`: a stop lets those running answer first.
  bool wait_answered(std::chrono::steady_clock::time_point until) const;

  struct Listener;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vevad::relay_listener
