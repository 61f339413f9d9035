#pragma once
// The wallet's connection to the WalletConnect relay: JSON-RPC 2.0 in text
// frames over one TLS WebSocket. Requests (subscribe, publish, unsubscribe)
// wait for their answers; a reader task hands answers to the requests waiting
// for them, queues the messages the relay delivers, and when the connection
// ends wakes every waiting request and ends the queue. A delivered message is
// acknowledged only when its taker says so (`acknowledge`), once it is kept:
// the relay hands a message nobody acknowledged over again. The client never
// reconnects.
//
// The queue is bounded by count and by bytes. While it is full the reader
// waits for room, and reads nothing further, unless one of the wallet's own
// requests waits for its answer: an answer never waits behind deliveries.
// The reader then reads on, and a delivery that finds no room is passed over
// unacknowledged (counted in `passed_over`), so that the relay hands it over
// again on a later connection.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/ws_client.hpp"
#include "wc/error.hpp"
#include "wc/queue.hpp"

namespace zazu_wc::relay {

// One message the relay delivered for a subscription (not the agent relay's
// frames of the protocol library).
struct RelayMessage {
  std::string topic;
  std::string message;  // the envelope as base64 text
  std::uint64_t published_at = 0;
  std::uint32_t tag = 0;
  // The relay's id of this delivery (null when it gave none) and the
  // connection it came on (0: none): what an acknowledgement answers.
  nlohmann::json delivery_id;
  std::uint64_t connection = 0;
  // A frame larger than the wallet reads (kMaxFrameBytes): its size, and
  // `message` is only the beginning of the envelope, as far as the frame's
  // first kDroppedFramePrefixBytes reach. 0 for a delivery read whole.
  std::uint64_t dropped_bytes = 0;
  bool operator==(const RelayMessage&) const = default;
};

using MessageQueue = BoundedQueue<RelayMessage>;

inline constexpr std::chrono::seconds kRequestTimeout{30};

// The largest relay frame the wallet reads: what a dapp asks (a proposal, a
// few transactions a human can read at once) is a small fraction of it. Of a
// larger frame only its beginning is kept, to tell whose it is (a delivery
// is queued with `dropped_bytes` set); the connection stays.
inline constexpr std::size_t kMaxFrameBytes = 512 * 1024;
// How much of a frame the log shows.
inline constexpr std::size_t kLoggedFrameBytes = 200;

// The connection settings for the relay: the system trust store, ALPN
// "http/1.1" alone, the TLS library's default versions and ciphers, frames
// up to kMaxFrameBytes (of a larger one its first kDroppedFramePrefixBytes).
zazu_http::WsOptions build_http11_tls_config();

// "wc-2/<sdk>-0.1.5/<os>-<arch>", such as "wc-2/cpp-0.1.5/linux-x86_64".
std::string user_agent();

// relay URL (with "/" appended when missing) + "?auth=" + token +
// "&projectId=" + project id + "&ua=" + user agent; nothing percent-encoded.
std::string build_relay_url(std::string_view relay_url, std::string_view token, std::string_view project_id);

// Milliseconds since the Unix epoch times 1,000 plus a random value below
// 1,000 (above the last one this process made, so ids never repeat): within
// 2^53 - 1, so that a peer reading JSON numbers as doubles reads it exactly.
std::uint64_t generate_request_id();

// The delivered message in `params.data`, or none when `topic` or `message`
// is not text.
std::optional<RelayMessage> parse_subscription_data(const nlohmann::json& data);

// What the beginning of a frame of `bytes` bytes that was too large to read
// says of it, when it reads as a delivery (an "irn_subscription" whose topic
// is there whole): its topic, the beginning of its envelope (possibly
// empty), the delivery's id (null when the beginning does not hold it),
// `dropped_bytes` = `bytes`. None otherwise.
std::optional<RelayMessage> read_dropped_delivery(std::string_view beginning, std::uint64_t bytes);

// A JSON integer that is not negative, or none.
std::optional<std::uint64_t> json_u64(const nlohmann::json& v);
// A JSON-RPC id as a peer echoes it: an integer that is not negative, or its
// decimal digits as text, with or without a trailing "n" (how some
// JavaScript peers write integers they hold as big integers).
std::optional<std::uint64_t> json_id(const nlohmann::json& v);

struct RelayState;

class RelayClient {
 public:
  // A client without a connection: every request fails with ConnectionClosed.
  RelayClient() = default;
  RelayClient(RelayClient&&) noexcept = default;
  RelayClient& operator=(RelayClient&&) noexcept;
  // Closes the receiving end of the message queue and drops the connection,
  // which ends the reader task (without waiting for it: see `close`).
  ~RelayClient();

  // Ends the connection in order: a close frame, the relay's answer, and the
  // reader task's end, waited for up to `limit` (then the connection is
  // dropped and the end waited for once more). Afterwards the client has no
  // connection, as a default-made one.
  boost::asio::awaitable<void> close(std::chrono::milliseconds limit = std::chrono::seconds(2));
  // Whether this client's reader task still runs.
  bool reader_running() const;
  // Drops this client's connection when called, from any thread, also once
  // this client has moved or gone (nothing once the connection has ended):
  // every request waiting ends at once, as when the connection is lost,
  // and the reader task ends.
  std::function<void()> dropper() const;

  static boost::asio::awaitable<std::expected<RelayClient, WcError>> connect_to_url(
      std::string url, zazu_http::WsOptions options = build_http11_tls_config());

  // One request; the answer's `result` (null when it has none).
  boost::asio::awaitable<std::expected<nlohmann::json, WcError>> send_rpc(std::string method, nlohmann::json params);
  // The relay's subscription id for the topic.
  boost::asio::awaitable<std::expected<std::string, WcError>> subscribe(std::string topic);
  // Subscribes to every topic at once: all the requests go out before any
  // answer is awaited, so that a relay that hands over what waited for one
  // topic right after its answer finds no other subscription waiting behind
  // it. The first failure, if any (each answer is awaited all the same).
  boost::asio::awaitable<std::expected<void, WcError>> subscribe_all(std::vector<std::string> topics);
  boost::asio::awaitable<std::expected<void, WcError>> publish(std::string topic, std::string message,
                                                               std::uint64_t ttl, std::uint32_t tag);
  boost::asio::awaitable<std::expected<void, WcError>> unsubscribe(std::string topic);

  // Delivered messages in arrival order (at most 256 holding at most 8 MiB
  // together); ends with the connection.
  MessageQueue& messages();
  // How many deliveries this connection passed over unacknowledged because
  // the queue was full while a request waited for its answer (the relay
  // hands them over again on a later connection).
  std::size_t passed_over() const;
  // Tells the relay that a delivered message is taken (kept, answered, or
  // known to be a repeat), so that it is not handed over again. A message
  // that came on another connection (one since lost) cannot be answered
  // here: the relay hands it over again, and it is then a known repeat.
  boost::asio::awaitable<void> acknowledge(const RelayMessage& m);
  // The number of this client's connection (distinct within the process; 0
  // without one).
  std::uint64_t connection() const;

  // How long a request waits for its answer (30 s unless changed).
  void set_request_timeout(std::chrono::milliseconds timeout);

 private:
  explicit RelayClient(std::shared_ptr<RelayState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<RelayState> state_;
};

}  // namespace zazu_wc::relay
