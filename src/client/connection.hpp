#pragma once
// The front ends' client of the daemon's client socket: one DaemonCommand
// per request, answered by the DaemonResponse with the same id; pushed
// DaemonEvent lines go to an installed event channel, or to a listener task
// on a connection of its own.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "client/failure.hpp"
#include "client/socket_paths.hpp"
#include "proto/answers.hpp"
#include "proto/line_reader.hpp"
#include "proto/messages.hpp"

namespace zazu_client::connection {

// An unbounded channel of events: the sender never waits.
using EventChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, zazu_proto::DaemonEvent)>;

// The typed answer of a command, or the failure.
template <class Cmd>
using Answer = std::expected<zazu_proto::answer_t<Cmd>, DaemonClientError>;

// The longest line read from the daemon; a longer one fails the exchange
// with Receive.
inline constexpr std::size_t kMaxDaemonLine = 64 * 1024 * 1024;

class DaemonClient {
 public:
  using Result = std::expected<nlohmann::json, DaemonClientError>;

  static boost::asio::awaitable<std::expected<DaemonClient, DaemonClientError>> connect(std::filesystem::path socket_path);

  // One command with a fresh id; its typed answer, or the failure. A data
  // value that does not read as the command's answer is a Serialization
  // failure.
  //
  //   auto wallets = co_await client.call(zazu_proto::cmd::WalletList{});
  //   if (wallets) for (const zazu_proto::WalletResponse& w : *wallets) ...
  template <class Cmd>
  boost::asio::awaitable<Answer<Cmd>> call(Cmd command);

  // One command with a fresh id; the answer's data as a JSON value (null when
  // absent), or the failure.
  boost::asio::awaitable<Result> request(zazu_proto::DaemonAction action);
  // Whether the connection is still open (false after a time-out).
  bool is_open() const { return socket_.is_open(); }
  // The same with the data as its JSON text ("null" when absent), for callers
  // that pass it on unchanged.
  boost::asio::awaitable<std::expected<zazu_json::RawJson, DaemonClientError>> request_raw(
      zazu_proto::DaemonAction action);
  // The same, given up after `limit`: a Timeout failure whose detail says
  // how long was waited. The connection is closed then (an answer may still
  // be on its way), so the client is not used again.
  boost::asio::awaitable<std::expected<zazu_json::RawJson, DaemonClientError>> request_raw_within(
      zazu_proto::DaemonAction action, std::chrono::steady_clock::duration limit);
  // Writes the command and reads until the answer with its id.
  boost::asio::awaitable<std::expected<zazu_proto::DaemonResponse, DaemonClientError>> send(
      zazu_proto::DaemonCommand command);
  // Reads on until the next event line, skipping every other line: for a
  // connection that only listens once its commands are answered. Closed at
  // the end of input.
  boost::asio::awaitable<std::expected<zazu_proto::DaemonEvent, DaemonClientError>> next_event();
  // True when the daemon has closed its end (a connection kept for reuse
  // that can no longer carry a command). Does not wait.
  bool peer_closed() const;
  // Events met while waiting for answers go to `channel` from now on.
  void set_event_channel(std::shared_ptr<EventChannel> channel) { events_ = std::move(channel); }

  DaemonClient(DaemonClient&&) noexcept = default;
  DaemonClient& operator=(DaemonClient&&) noexcept = default;

 private:
  explicit DaemonClient(boost::asio::local::stream_protocol::socket s);
  // The next line from the daemon (valid until the next read).
  boost::asio::awaitable<std::expected<std::string_view, DaemonClientError>> read_line();

  boost::asio::local::stream_protocol::socket socket_;
  zazu_proto::LineReader reader_;
  std::shared_ptr<EventChannel> events_;
};

// The result a response turns into.
DaemonClient::Result outcome_of(const zazu_proto::DaemonResponse& r);
std::expected<zazu_json::RawJson, DaemonClientError> raw_outcome_of(zazu_proto::DaemonResponse r);

// Reads a command's typed answer from the data text of an "ok" response.
template <class A>
std::expected<A, DaemonClientError> read_typed(const zazu_json::RawJson& data) {
  auto v = zazu_proto::read_answer<A>(data.text);
  if (!v) return std::unexpected(DaemonClientError{DaemonClientError::Kind::Serialization, v.error().message});
  return std::move(*v);
}

template <class Cmd>
boost::asio::awaitable<Answer<Cmd>> DaemonClient::call(Cmd command) {
  auto raw = co_await request_raw(zazu_proto::DaemonAction(std::move(command)));
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  co_return read_typed<zazu_proto::answer_t<Cmd>>(*raw);
}

}  // namespace zazu_client::connection
