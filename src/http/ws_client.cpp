/*
 * Runs the client end of a WebSocket connection, plain or over TLS, as coroutines spawned on a
 * strand of its own. Connecting goes through URL parsing, name resolution, TCP, TLS for wss and
 * the HTTP upgrade, and a WsConnection is handed out only when all of them succeeded. After that a
 * send, ping, close or read spawns an Impl coroutine that holds a shared_ptr to the state, so the
 * state outlives the handle if need be. Writers queue for their turn, while a second read at the
 * same time is refused. The reader bounds the memory of a message itself and reports one over the
 * limit as a Dropped frame, leaving the connection usable.
 */
#include "http/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <deque>

#include "base/ascii.hpp"
#include "base/fd.hpp"

namespace zazu_http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<beast::tcp_stream>;
// asio::ssl::stream rather than beast::ssl_stream: with Boost 1.81 clang finds
// two equally good teardown functions for the latter.
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

WsError err(WsError::Kind k, std::string text) { return WsError{k, std::move(text)}; }

// Gathers the errors that mean the transport is gone, so that io_error reports Closed for them and
// not Io. stream_truncated is a TLS peer that ended the TCP connection without the TLS closing
// message; bad_descriptor comes from an operation begun on a socket already closed, as after
// abort().
bool lost_connection(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == asio::error::not_connected ||
         ec == asio::error::bad_descriptor || ec == ssl::error::stream_truncated ||
         ec == beast::http::error::end_of_stream;
}

// How much of a message one read takes at a time: what a message over the
// limit costs the reader beyond the limit itself.
constexpr std::size_t kReadPiece = 64 * 1024;

// An error of an established connection (read, write, ping, close).
WsError io_error(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return err(WsError::Kind::Closed, "connection closed");
  // Closing the socket in abort() cancels the operations pending on it, and they end here.
  if (ec == asio::error::operation_aborted) return err(WsError::Kind::Closed, "connection aborted");
  if (lost_connection(ec)) return err(WsError::Kind::Closed, "connection lost: " + ec.message());
  if (ec == beast::error::timeout) return err(WsError::Kind::Timeout, "timed out");
  return err(WsError::Kind::Io, ec.message());
}

WsError not_connected() { return err(WsError::Kind::Closed, "not connected"); }

// Takes IPv6 without brackets, which is how parse_ws_url leaves the host.
bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// State shared by the handle and the coroutines working for it. do_connect creates either `plain`
// or `tls`, and the rest of the code tests `plain` to tell which stream is in use. The flags and
// the write queue need no mutex because they are touched only on the strand.
struct WsConnection::Impl {
  explicit Impl(Strand s) : strand(std::move(s)) {}
  Strand strand;
  std::unique_ptr<ssl::context> tls_ctx;  // before the streams: they refer to it
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  // Reused from one read to the next; do_read empties it before and after each message.
  beast::flat_buffer buffer;
  // In bytes. A message of exactly this size is still delivered; one byte more and it is dropped.
  std::size_t max_message = 0;
  std::size_t dropped_prefix = 0;
  // True while some writer has the turn, also during the moment in which the turn passes from one
  // writer to the next.
  bool writing = false;
  // One timer per writer waiting for its turn, the oldest at the front.
  std::deque<std::shared_ptr<asio::steady_timer>> write_waiters;
  bool reading = false;
  bool done = false;  // a close frame arrived or the connection failed: reads fail
  std::string alpn;
  std::function<void(WsControl, std::string_view)> control;

  // Everything below runs on the strand.
  static awaitable<std::expected<void, WsError>> do_connect(std::shared_ptr<Impl> self, WsUrl url, WsOptions options);
  static awaitable<std::expected<WsFrame, WsError>> do_read(std::shared_ptr<Impl> self);
  static awaitable<std::expected<void, WsError>> do_write(std::shared_ptr<Impl> self, int what, std::string data,
                                                          std::uint16_t code);

  template <class Ws>
  void configure(Ws& ws, const WsOptions& options);
  template <class Ws>
  static awaitable<std::expected<void, WsError>> upgrade(Ws& ws, const WsUrl& url);
  // One message into `buffer`, taken a piece at a time: once more than
  // `keep` bytes came, nothing more of it is kept but its first
  // `prefix_bytes` (in `prefix`). Its error, and its size.
  struct MessageRead {
    beast::error_code ec;
    // Counts every byte that came, including those thrown away.
    std::uint64_t size = 0;
    std::string prefix;
  };
  template <class Ws>
  static awaitable<MessageRead> read_on(Ws& ws, beast::flat_buffer& buffer, std::size_t keep, std::size_t prefix_bytes);
  template <class Ws>
  static awaitable<beast::error_code> write_on(Ws& ws, int what, const std::string& data, std::uint16_t code);

  // Writers take turns: the lock passes straight to the next waiter.
  awaitable<void> lock_write();
  void unlock_write();
};

// Prepares a connected stream for the upgrade. It must run before upgrade(), because the handshake
// there is bounded by the timeout set here.
template <class Ws>
void WsConnection::Impl::configure(Ws& ws, const WsOptions& options) {
  // Switches off the deadline set for connecting, which would otherwise still be running and cut
  // the connection later. The WebSocket stream's own timeouts take over.
  beast::get_lowest_layer(ws).expires_never();
  // Every frame goes out whole in one write: a small one must not wait for
  // the peer to acknowledge the previous one (an answer published right
  // after a delivery's acknowledgement would wait for the peer's delayed
  // acknowledgement, some 40 ms).
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
  websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::client);
  // Beast applies this limit to the closing handshake as well as to the upgrade.
  t.handshake_timeout = options.connect_timeout;
  // A quiet connection is not an error: a read waits as long as it takes, and pings go out only
  // when ping() is called.
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  // The size limit is the reader's own (read_on): a message over it is
  // passed over, not a reason to end the connection.
  ws.read_message_max(0);
  ws.auto_fragment(false);
  // A shared_ptr captured by the callback would make a cycle, as Impl owns the stream that owns
  // the callback, and neither would be freed.
  Impl* self = this;  // the stream lives inside this object
  // Beast calls this from within a read, so pings and pongs are noticed only while one is pending.
  // Close frames are left out because do_read reports them as a Close frame. The payload is a view
  // of Beast's storage: a handler that keeps it must copy it.
  ws.control_callback([self](websocket::frame_type kind, beast::string_view payload) {
    if (!self->control || kind == websocket::frame_type::close) return;
    self->control(kind == websocket::frame_type::ping ? WsControl::Ping : WsControl::Pong,
                  std::string_view(payload.data(), payload.size()));
  });
}

// Sends the HTTP upgrade request and waits for the answer. The response is captured only to
// explain a refusal.
template <class Ws>
awaitable<std::expected<void, WsError>> WsConnection::Impl::upgrade(Ws& ws, const WsUrl& url) {
  beast::error_code ec;
  websocket::response_type res;
  co_await ws.async_handshake(res, url.host_header, url.target, asio::redirect_error(use_awaitable, ec));
  if (!ec) co_return std::expected<void, WsError>{};
  if (ec == beast::error::timeout) co_return std::unexpected(err(WsError::Kind::Timeout, "WebSocket handshake timed out"));
  std::string text = "WebSocket handshake failed: " + ec.message();
  // A server that refuses with 403 adds " (HTTP status 403)". With 101 the status says nothing of
  // the failure, since the server did agree to switch and something else in its answer was wrong.
  if (res.result_int() != 0 && res.result_int() != 101) text += " (HTTP status " + std::to_string(res.result_int()) + ")";
  co_return std::unexpected(err(WsError::Kind::Handshake, std::move(text)));
}

// Resolving has no time limit here. The TCP connect and the TLS handshake share one
// `connect_timeout`, and the upgrade gets a fresh one, so a slow connect may take about twice that
// value plus the lookup. After a failure, whatever was built stays in Impl and is destroyed with
// it.
awaitable<std::expected<void, WsError>> WsConnection::Impl::do_connect(std::shared_ptr<Impl> self, WsUrl url,
                                                                       WsOptions options) {
  self->max_message = options.max_message_bytes;
  // Capped so that the prefix is never longer than what read_on holds when a message first passes
  // the limit; it can then be taken from the buffer in one go.
  self->dropped_prefix = std::min(options.dropped_prefix_bytes, options.max_message_bytes);
  beast::error_code ec;
  tcp::resolver resolver(self->strand);
  tcp::resolver::results_type endpoints;
  try {
    endpoints = co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(use_awaitable, ec));
  } catch (const boost::system::system_error& e) {
    // Names are resolved on a thread Asio makes at the first resolve: the
    // system may give none (a limit on threads).
    ec = e.code();
  }
  if (ec) co_return std::unexpected(err(WsError::Kind::Connect, "cannot resolve " + url.host + ": " + ec.message()));

  auto connect_error = [](const beast::error_code& e) {
    if (e == beast::error::timeout) return err(WsError::Kind::Timeout, "connection timed out");
    return err(WsError::Kind::Connect, "connection failed: " + e.message());
  };

  if (!url.tls) {
    self->plain = std::make_unique<PlainWs>(self->strand);
    auto& ws = *self->plain;
    // One deadline for trying all the resolved endpoints together, not one for each.
    beast::get_lowest_layer(ws).expires_after(options.connect_timeout);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::unexpected(connect_error(ec));
    zazu_base::close_on_exec(beast::get_lowest_layer(ws).socket().native_handle());
    self->configure(ws, options);
    co_return co_await upgrade(ws, url);
  }

  self->tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  ssl::context& ctx = *self->tls_ctx;
  ctx.set_default_verify_paths(ec);  // an unreadable store leaves it empty
  // Cleared so that a store error is not taken for one of the connection. With an empty store the
  // handshake fails to verify the certificate, as verify_peer is set below.
  ec.clear();
  ctx.set_verify_mode(ssl::verify_peer);
  if (!options.alpn.empty()) {
    // ALPN's wire form puts one length byte before each name: "http/1.1" becomes the byte 8 and
    // then its eight letters. That single byte is why a name over 255 bytes is refused, and the
    // protocol allows no empty name.
    std::string wire;
    for (const auto& p : options.alpn) {
      if (p.empty() || p.size() > 255) co_return std::unexpected(err(WsError::Kind::Tls, "invalid ALPN protocol name"));
      wire.push_back(static_cast<char>(p.size()));
      wire += p;
    }
    SSL_CTX_set_alpn_protos(ctx.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
  }
  // The SSL object takes its settings from the context when it is created, so the verify mode and
  // the ALPN list must be in place before this line.
  self->tls = std::make_unique<TlsWs>(self->strand, ctx);
  auto& ws = *self->tls;
  SSL* ssl_handle = ws.next_layer().native_handle();
  const bool ip = is_ip_literal(url.host);
  // Server name indication carries DNS names only, so nothing is sent for an IP literal.
  if (!ip) SSL_set_tlsext_host_name(ssl_handle, url.host.c_str());
  // verify_peer checks only the certificate chain; this adds the check that the certificate
  // belongs to the host asked for, by its IP entries for a literal and by its names otherwise. The
  // flag refuses patterns such as "w*.example.com", while "*.example.com" still matches.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int host_set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size());
  // Going on would mean a handshake that accepts a valid certificate of any other host.
  if (host_set != 1) co_return std::unexpected(err(WsError::Kind::Tls, "cannot check the host name " + url.host));

  // Set once for both the TCP connect and the TLS handshake; configure() ends it.
  beast::get_lowest_layer(ws).expires_after(options.connect_timeout);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(connect_error(ec));
  zazu_base::close_on_exec(beast::get_lowest_layer(ws).socket().native_handle());
  co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    if (ec == beast::error::timeout) co_return std::unexpected(err(WsError::Kind::Timeout, "TLS handshake timed out"));
    // The handshake's own error is generic; the verify result names the cause, such as an expired
    // certificate.
    const long verify = SSL_get_verify_result(ssl_handle);
    std::string text = "TLS handshake failed: ";
    if (verify != X509_V_OK) text += std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    else text += ec.message();
    co_return std::unexpected(err(WsError::Kind::Tls, std::move(text)));
  }
  // `proto` stays null when the server chose no protocol, and `alpn` then stays empty. The name is
  // not null-terminated, hence the copy by length.
  const unsigned char* proto = nullptr;
  unsigned proto_len = 0;
  SSL_get0_alpn_selected(ssl_handle, &proto, &proto_len);
  if (proto) self->alpn.assign(reinterpret_cast<const char*>(proto), proto_len);
  self->configure(ws, options);
  co_return co_await upgrade(ws, url);
}

// Takes the turn to write, at once when it is free. There is no suspension between the test and
// the assignment, so on the strand two writers cannot both find it free.
awaitable<void> WsConnection::Impl::lock_write() {
  if (!writing) {
    writing = true;
    co_return;
  }
  // Serves as a signal, not a clock: it never expires, and its cancellation is the wake-up. The
  // error that the wait then reports is therefore expected and ignored.
  auto t = std::make_shared<asio::steady_timer>(strand, std::chrono::steady_clock::time_point::max());
  write_waiters.push_back(t);
  beast::error_code ec;
  co_await t->async_wait(asio::redirect_error(use_awaitable, ec));  // woken by unlock_write
}

// `writing` stays true when the turn goes to a waiter. If A finishes while B and C wait, B is
// woken, and a writer D that arrives before B resumes finds the turn taken and queues behind C.
void WsConnection::Impl::unlock_write() {
  if (write_waiters.empty()) {
    writing = false;
    return;
  }
  auto next = std::move(write_waiters.front());
  write_waiters.pop_front();
  next->cancel();
}

// With `keep` 100000 and a prefix of 16, a message of 150000 bytes arriving in full pieces goes
// like this: the first 65536 bytes stay in the buffer; the second piece makes 131072, so the first
// 16 bytes are saved and the buffer is cleared; the last 18928 are counted and cleared. The size
// returned is 150000. Memory thus stays within about `keep` plus one piece, whatever the peer
// sends.
template <class Ws>
awaitable<WsConnection::Impl::MessageRead> WsConnection::Impl::read_on(Ws& ws, beast::flat_buffer& buffer,
                                                                       std::size_t keep, std::size_t prefix_bytes) {
  MessageRead r;
  for (;;) {
    const std::size_t n = co_await ws.async_read_some(buffer, kReadPiece, asio::redirect_error(use_awaitable, r.ec));
    r.size += n;
    if (r.ec) co_return r;
    if (r.size > keep) {
      // The buffer holds what came since it was last cleared: the message
      // from its start the first time, then one piece after another.
      if (r.prefix.size() < prefix_bytes) {
        const auto held = buffer.data();
        const std::size_t take = std::min(prefix_bytes - r.prefix.size(), held.size());
        r.prefix.append(static_cast<const char*>(held.data()), take);
      }
      buffer.clear();
    }
    // Looks at the message, not the frame: a message sent in several frames is read on to its last
    // one.
    if (ws.is_message_done()) co_return r;
  }
}

// Waits for one message and turns the outcome into a frame or an error. The peer's close frame is
// a result, delivered once; after it, or after a failed read, `done` makes later reads fail
// without touching the stream.
awaitable<std::expected<WsFrame, WsError>> WsConnection::Impl::do_read(std::shared_ptr<Impl> self) {
  if (self->done) co_return std::unexpected(err(WsError::Kind::Closed, "connection closed"));
  // Two reads would share one buffer and one stream position. The refusal leaves the pending read
  // undisturbed.
  if (self->reading) co_return std::unexpected(err(WsError::Kind::Io, "another read is already pending"));
  self->reading = true;
  self->buffer.clear();
  MessageRead read;
  bool text = true;
  websocket::close_reason reason;
  if (self->plain) {
    read = co_await read_on(*self->plain, self->buffer, self->max_message, self->dropped_prefix);
    text = self->plain->got_text();
    reason = self->plain->reason();
  } else {
    read = co_await read_on(*self->tls, self->buffer, self->max_message, self->dropped_prefix);
    text = self->tls->got_text();
    reason = self->tls->reason();
  }
  // Cleared before the outcome is examined, since several of the paths below return early.
  self->reading = false;
  const beast::error_code ec = read.ec;
  if (ec == websocket::error::closed) {
    self->done = true;
    WsFrame f;
    f.kind = WsFrame::Kind::Close;
    f.close_code = static_cast<std::uint16_t>(reason.code);
    f.close_reason = std::string(reason.reason.data(), reason.reason.size());
    co_return f;
  }
  if (ec) {
    self->done = true;
    co_return std::unexpected(io_error(ec));
  }
  WsFrame f;
  // The same comparison as in read_on, so the other branch is reached only when the buffer was
  // never cleared and holds the message whole.
  if (read.size > self->max_message) {
    f.kind = WsFrame::Kind::Dropped;
    f.dropped_bytes = read.size;
    // `data` is only the start of the message here; its true size is in `dropped_bytes`.
    f.data = std::move(read.prefix);
  } else {
    f.kind = text ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
    f.data = beast::buffers_to_string(self->buffer.data());
  }
  self->buffer.consume(self->buffer.size());
  // A large message leaves no large buffer behind.
  if (self->buffer.capacity() > kReadPiece) self->buffer.shrink_to_fit();
  co_return f;
}

namespace {
// Passed around as an int because Impl is declared before this enum.
enum WriteKind { kText, kBinary, kPing, kClose };
}

// `data` is sent from where it lies, without a copy, so the caller must keep it alive until this
// returns; do_write holds it in its coroutine frame.
template <class Ws>
awaitable<beast::error_code> WsConnection::Impl::write_on(Ws& ws, int what, const std::string& data,
                                                          std::uint16_t code) {
  beast::error_code ec;
  switch (what) {
    case kText:
    case kBinary:
      // The stream remembers this setting, so it is made anew for each message, and under the
      // writer's turn so that another writer cannot change it in between.
      ws.text(what == kText);
      co_await ws.async_write(asio::buffer(data), asio::redirect_error(use_awaitable, ec));
      break;
    case kPing:
      co_await ws.async_ping(websocket::ping_data(data.data(), data.data() + data.size()),
                             asio::redirect_error(use_awaitable, ec));
      break;
    default:
      // Sends the close frame and then waits for the peer's, so the turn is held through the whole
      // closing handshake.
      co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), beast::string_view(data.data(), data.size())),
                              asio::redirect_error(use_awaitable, ec));
      break;
  }
  co_return ec;
}

awaitable<std::expected<void, WsError>> WsConnection::Impl::do_write(std::shared_ptr<Impl> self, int what,
                                                                     std::string data, std::uint16_t code) {
  // A control frame carries at most 125 bytes, and a close frame spends two of them on its code,
  // which leaves 123 for the reason. Beast's fixed-size strings throw on longer text; checking
  // before the turn is taken keeps such a throw from leaving it held.
  if (what == kPing && data.size() > 125)
    co_return std::unexpected(err(WsError::Kind::Io, "ping payload longer than 125 bytes"));
  if (what == kClose && data.size() > 123)
    co_return std::unexpected(err(WsError::Kind::Io, "close reason longer than 123 bytes"));
  // Beast allows only one async_write at a time on a stream, while callers may send concurrently.
  co_await self->lock_write();
  beast::error_code ec;
  if (self->plain) ec = co_await write_on(*self->plain, what, data, code);
  else ec = co_await write_on(*self->tls, what, data, code);
  // Released before the error is looked at, so that a failed write still wakes the next writer,
  // which then gets its own error.
  self->unlock_write();
  if (ec) co_return std::unexpected(io_error(ec));
  co_return std::expected<void, WsError>{};
}

// Only the work on the connection runs on the new strand; the caller resumes on its own executor.
// On failure the last reference to Impl goes with this coroutine, and the socket closes with it.
awaitable<std::expected<WsConnection, WsError>> WsConnection::connect(std::string url, WsOptions options) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(asio::make_strand(ex));
  auto r = co_await asio::co_spawn(impl->strand, Impl::do_connect(impl, std::move(*parsed), std::move(options)),
                                   use_awaitable);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return WsConnection(std::move(impl));
}

// Like ping, close and read, hands Impl a copy of the shared_ptr, so the state stays alive until
// the operation ends even if the handle is destroyed meanwhile.
awaitable<std::expected<void, WsError>> WsConnection::send_text(std::string text) {
  if (!impl_) co_return std::unexpected(not_connected());
  co_return co_await asio::co_spawn(impl_->strand, Impl::do_write(impl_, kText, std::move(text), 0), use_awaitable);
}

awaitable<std::expected<void, WsError>> WsConnection::ping(std::string payload) {
  if (!impl_) co_return std::unexpected(not_connected());
  co_return co_await asio::co_spawn(impl_->strand, Impl::do_write(impl_, kPing, std::move(payload), 0), use_awaitable);
}

awaitable<std::expected<void, WsError>> WsConnection::close(std::uint16_t code, std::string reason) {
  if (!impl_) co_return std::unexpected(not_connected());
  co_return co_await asio::co_spawn(impl_->strand, Impl::do_write(impl_, kClose, std::move(reason), code), use_awaitable);
}

awaitable<std::expected<WsFrame, WsError>> WsConnection::read() {
  if (!impl_) co_return std::unexpected(not_connected());
  co_return co_await asio::co_spawn(impl_->strand, Impl::do_read(impl_), use_awaitable);
}

// Ends the connection without a close frame and returns before the socket is closed. The closing
// is posted because the stream may be touched only on the strand; pending reads and writes then
// fail as Closed.
void WsConnection::abort() {
  if (!impl_) return;
  auto self = impl_;
  asio::post(self->strand, [self] {
    if (self->plain) beast::get_lowest_layer(*self->plain).close();
    if (self->tls) beast::get_lowest_layer(*self->tls).close();
  });
}

// Stored directly by the calling thread and not through the strand, so set the handler before a
// read is pending.
void WsConnection::on_control(std::function<void(WsControl, std::string_view)> handler) {
  if (impl_) impl_->control = std::move(handler);
}

// The static string gives a handle without state something to refer to. Otherwise the reference
// lives only as long as Impl.
const std::string& WsConnection::alpn_selected() const {
  static const std::string none;
  return impl_ ? impl_->alpn : none;
}

std::expected<WsUrl, WsError> parse_ws_url(std::string_view url) {
  auto bad = [&](std::string why) { return std::unexpected(err(WsError::Kind::InvalidUrl, "invalid URL: " + why)); };
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return bad("no scheme");
  const std::string scheme = zazu_base::ascii_lower(url.substr(0, sep));
  WsUrl u;
  if (scheme == "ws") u.tls = false;
  else if (scheme == "wss") u.tls = true;
  else return bad("scheme must be ws or wss");
  std::string_view rest = url.substr(sep + 3);
  // Cut first, since a fragment is not sent to a server and may itself hold "/" or "?", which
  // would mislead the search for the end of the authority.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view target = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  // Without this test "u:p@h" would be split at its first colon into host "u" and port "p@h", and
  // the message would blame the port.
  if (authority.find('@') != std::string_view::npos) return bad("user information is not supported");
  std::string_view host, port;
  bool bracketed = false;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    bracketed = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("unexpected text after the host");
      port = after.substr(1);
      if (port.empty()) return bad("empty port");
    }
  } else {
    // An IPv6 address without brackets fails here: "::1" leaves an empty host, and "fe80::1"
    // leaves ":1" as the port, which is not a number.
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return bad("empty port");
    }
  }
  if (host.empty()) return bad("no host");
  if (!port.empty()) {
    unsigned long v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return bad("port is not a number");
      v = v * 10 + static_cast<unsigned long>(c - '0');
      // Tested after every digit, so `v` never passes 655359 and a port of any length cannot
      // overflow it.
      if (v > 65535) return bad("port out of range");
    }
    if (v == 0) return bad("port out of range");
  }
  const std::string default_port = u.tls ? "443" : "80";
  u.host = std::string(host);
  u.port = port.empty() ? default_port : std::string(port);
  u.host_header = bracketed ? "[" + u.host + "]" : u.host;
  if (!port.empty() && u.port != default_port) u.host_header += ":" + u.port;
  u.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
  return u;
}

}  // namespace zazu_http
