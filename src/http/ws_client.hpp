#pragma once
// The one WebSocket client of the program: ws:// and wss:// URLs over
// Boost.Beast. Over TLS the server's certificate is always checked against
// the system trust store (OpenSSL's default paths, so the standard
// SSL_CERT_FILE / SSL_CERT_DIR variables apply) and its host name against the
// URL's host; SNI names the host. Pings from the peer are answered by the
// client itself; a received close frame is answered and reported as a frame.
//
//   auto ws = co_await zazu_http::WsConnection::connect("wss://relay.example/ws", {.alpn = {"http/1.1"}});
//   if (!ws) ... ws.error().text ...
//   co_await ws->send_text("{...}");
//   for (;;) {
//     auto frame = co_await ws->read();          // one reader at a time
//     if (!frame || frame->kind == zazu_http::WsFrame::Kind::Close) break;
//   }
//
// A connection is a shared handle: copies refer to the same connection, and
// the connection lives while any copy or any pending operation does. Sends,
// pings and closes from several tasks are written one after another; at most
// one read may be pending at a time. Every operation may be awaited from any
// executor. Beast and Asio's heavy parts stay in ws_client.cpp.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zazu_http {

struct WsError {
  enum class Kind {
    InvalidUrl,  // not a ws:// or wss:// URL this client can use
    Connect,     // name resolution or TCP connection failed
    Tls,         // TLS handshake failed (certificate, host name, protocol)
    Handshake,   // the HTTP upgrade was refused or malformed
    Timeout,     // connecting took longer than the connect time-out
    Closed,      // the connection is closed (or was lost without a close frame)
    Io,          // any other read or write failure
  };
  Kind kind = Kind::Io;
  std::string text;
};

struct WsOptions {
  // Application protocols offered through ALPN over TLS, in order (none by default).
  std::vector<std::string> alpn;
  // Largest message the reader keeps. A larger one is read to its end in
  // small pieces, none of it kept, and reported as a Dropped frame with its
  // size; the connection stays. What the reader holds of any message is
  // never much more than this.
  std::size_t max_message_bytes = 1024u * 1024;
  // How much of the beginning of a message over the limit its Dropped frame
  // keeps (in `data`); none by default.
  std::size_t dropped_prefix_bytes = 0;
  // Limit for resolving, connecting, the TLS handshake and the upgrade together.
  std::chrono::milliseconds connect_timeout{30'000};
};

struct WsFrame {
  enum class Kind { Text, Binary, Close, Dropped };
  Kind kind = Kind::Text;
  std::string data;                // Text, Binary: the message; Dropped: its beginning, when asked for
  std::uint64_t dropped_bytes = 0; // Dropped: the size of the message passed over
  std::uint16_t close_code = 0;    // Close: the peer's status code (0 when it gave none)
  std::string close_reason;        // Close: the peer's reason text
};

// Pings and pongs seen while reading (answering pings needs no action).
enum class WsControl { Ping, Pong };

class WsConnection {
 public:
  // A handle to no connection: every operation fails with Closed.
  WsConnection() = default;

  // Opens a connection to a ws:// or wss:// URL. The path and query of the URL
  // are the upgrade request's target.
  static boost::asio::awaitable<std::expected<WsConnection, WsError>> connect(std::string url, WsOptions options = {});

  boost::asio::awaitable<std::expected<void, WsError>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, WsError>> ping(std::string payload = {});

  // The next message (or, for one over the size limit, its Dropped frame)
  // or the peer's close frame. After a close frame or a failure every
  // further read fails with Closed.
  boost::asio::awaitable<std::expected<WsFrame, WsError>> read();

  // Sends a close frame and waits for the peer's (a pending read then
  // reports the peer's close frame).
  boost::asio::awaitable<std::expected<void, WsError>> close(std::uint16_t code = 1000, std::string reason = {});

  // Drops the connection at once, without a close frame; pending operations
  // fail. Safe from any thread.
  void abort();

  // Called on the reading task for each ping and pong the peer sends.
  void on_control(std::function<void(WsControl, std::string_view payload)> handler);

  // The protocol the server chose through ALPN ("" when none or plain ws://).
  const std::string& alpn_selected() const;

  struct Impl;

 private:
  explicit WsConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The parts of a ws:// or wss:// URL.
struct WsUrl {
  bool tls = false;
  std::string host;    // without brackets for an IPv6 literal
  std::string port;    // explicit or the scheme's default
  std::string target;  // path and query, "/" at least
  std::string host_header;  // host, with ":port" when not the default
};
std::expected<WsUrl, WsError> parse_ws_url(std::string_view url);

}  // namespace zazu_http
