#pragma once
// The program's one inbound HTTP/1.1 server: a TCP listener on a bind
// address, keep-alive sessions, a cap on request bodies, a small router
// (method and path patterns), streamed answers for server-sent events, and
// a graceful shutdown. It knows nothing of what it serves. Its types live in
// their own namespace, apart from the outbound client's Request and Response.
//
//   namespace hs = zazu_http::server;
//   hs::Router r;
//   r.get("/items/{id}", [](hs::Request& q) -> boost::asio::awaitable<hs::Response> {
//     co_return hs::Response::json(R"({"id":")" + std::string(*q.param("id")) + "\"}");
//   });
//   auto server = hs::Server::listen(io, "127.0.0.1", 8080, std::move(r));
//   co_await (*server)->run();            // until shutdown()
//
// Handlers are coroutines run on the strand of their connection. Beast and
// most of Asio stay in server.cpp.
#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace zazu_http::server {

enum class Method { Get, Head, Post, Put, Delete, Patch, Options, Other };

// "GET", "POST", ... ("" for Other).
std::string_view method_name(Method m);

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string target;  // as sent: path, then "?" and the query when there is one
  std::string path;    // the path part of the target, still percent-encoded
  std::string query;   // the text after "?" (without it), still encoded
  std::vector<Header> headers;
  std::string body;
  // The `{name}` segments of the matched route, percent-decoded.
  std::vector<std::pair<std::string, std::string>> params;
  std::string remote;  // the peer's address and port

  // The value of the first header with this name (names compare without case).
  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<std::string_view> param(std::string_view name) const;
};

class StreamWriter;

// A body written piece by piece after the head: chunked for HTTP/1.1
// clients, delimited by the end of the connection for HTTP/1.0 ones.
struct Stream {
  // Runs once the head has been sent. The stream ends when it returns; when
  // the peer goes away it is cancelled (its pending operation fails).
  std::function<boost::asio::awaitable<void>(StreamWriter&)> produce;
  // Sent whenever this long passes without anything written (zero: never).
  std::chrono::milliseconds keepalive{0};
  std::string keepalive_text;
  // Pieces given to `StreamWriter::offer` that may wait unsent (the peer
  // reading too slowly) before the stream is cut off.
  std::size_t max_backlog = 256;
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  std::shared_ptr<Stream> stream;  // when set, `body` is ignored
  bool close = false;              // end the connection after this answer

  static Response text(unsigned status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static Response json(std::string body, unsigned status = 200);
  static Response empty(unsigned status);
  static Response streamed(std::string content_type, Stream stream);

  Response& with_header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
};

// Writes the pieces of a streamed answer.
class StreamWriter {
 public:
  struct Impl;
  explicit StreamWriter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Queues one piece; it goes out in order, at once, and the call waits
  // while more than a few pieces are still unsent. False when the peer has
  // gone away (nothing more will be sent).
  boost::asio::awaitable<bool> write(std::string data);
  // The same without waiting and without copying `piece`, so that one text
  // can go to many streams: sent on the spot when nothing waits before it,
  // else queued behind. Callable from any thread. False when the peer has
  // gone away or has fallen more than the stream's `max_backlog` pieces
  // behind; the connection is then closed.
  bool offer(std::shared_ptr<const std::string> piece);
  bool open() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// The server-sent event framing of one event: "event: NAME", one "data: "
// line per line of `data`, and an empty line. An empty name writes no
// event line.
std::string sse_event(std::string_view name, std::string_view data);
// The comment that keeps an idle event stream open.
inline constexpr std::string_view kSseKeepalive = ":\n\n";

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// Method and path patterns. A pattern is "/" followed by segments; a
// segment "{name}" takes any non-empty segment, a literal segment only
// itself, and a literal is tried before a parameter at the same place.
// The path that matches decides: no handler for the request's method there
// is 405 with `Allow`; no path at all is 404. HEAD runs a GET handler and
// the server leaves the body out.
class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers a route; a pattern registered twice for one method is a
  // programming error (std::logic_error).
  Router& add(Method method, std::string_view pattern, Handler handler);
  Router& get(std::string_view pattern, Handler h) { return add(Method::Get, pattern, std::move(h)); }
  Router& post(std::string_view pattern, Handler h) { return add(Method::Post, pattern, std::move(h)); }
  // Takes every route of `other`.
  Router& merge(Router&& other);

  struct Match {
    const Handler* handler = nullptr;  // set on success
    unsigned status = 0;               // 404, 405 or 400 otherwise
    std::string allow;                 // with 405: "GET,HEAD", "POST", ...
    std::string text;                  // with 400: why the path was refused
  };
  // Finds the route of `request` and fills its params.
  Match match(Request& request) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

// Percent-decoding of a path segment: "+" stays "+", a broken escape stays
// as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);
// A query string as name/value pairs in order: "+" is a blank, escapes
// decoded, bytes that are not UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The address a server listens on.
struct Endpoint {
  std::string address;  // IP literal, IPv6 without brackets
  std::uint16_t port = 0;
  std::string text() const;  // "127.0.0.1:8080", "[::1]:8080"
};

// Host and port of a Host header or of an origin's authority; the host in
// lower case, IPv6 without brackets; no port: nullopt.
struct Authority {
  std::string host;
  std::optional<std::uint16_t> port;
};
std::optional<Authority> parse_authority(std::string_view text);
// The origin of an http or https URL as it is written back:
// "https://dapp.example" (the scheme and host in lower case, a host that is
// not plain ASCII in its ASCII form, such as "https://xn--80ak6aa92e.com",
// the port when one is given, IPv6 in brackets), whatever user name, path,
// query or fragment follows or precedes; none for any other text.
std::optional<std::string> web_origin(std::string_view url);
// "localhost" or a loopback IP literal (127.0.0.0/8, ::1).
bool is_loopback_host(std::string_view host);
// True when a Host header names the server at `bound`: the port is the
// bound one (80 when left out) and the host is the bound address itself, or
// "localhost" when bound to a loopback address, or any IP literal or
// "localhost" when bound to every address (0.0.0.0, ::).
bool host_names_endpoint(std::string_view host_header, const Endpoint& bound);
// True when an Origin header is "http://" followed by a host that
// `host_names_endpoint` accepts. "null" is no origin of this server.
bool origin_names_endpoint(std::string_view origin, const Endpoint& bound);
// True when a Host header names this machine (loopback, any port).
bool host_is_local(std::string_view host_header);
// True when an Origin header is http or https on a loopback host.
bool origin_is_local(std::string_view origin);

struct ServerOptions {
  std::size_t body_limit = 2 * 1024 * 1024;
  std::size_t header_limit = 16 * 1024;
  // A connection with no request begun for this long is closed.
  std::chrono::milliseconds idle_timeout{60'000};
  // A request's head must be complete this long after its first byte, and
  // its body this long after its head; else the connection is closed.
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{30'000};
  // Requests with a body read or being answered at once; one more is
  // answered 503 (bodies are held in memory whole).
  std::size_t max_body_requests = 32;
  // When set, a connection from a loopback address is served only when the
  // socket that opened it belongs to this user (the kernel says whose it
  // is); any other gets 403 with `foreign_user_text`. Connections from
  // other machines are left to the guard.
  std::optional<uid_t> owner_uid;
  std::string foreign_user_text = "Forbidden: this server serves only the user who started it";
  // Body of the 413 answer to a body beyond `body_limit`.
  std::string body_too_large_text = "length limit exceeded";
  // Runs before routing; an answer refuses the request with it.
  std::function<std::optional<Response>(const Request&)> guard;
  // Headers every answer carries (refusals and streams too), unless the
  // answer sets a header of that name itself.
  std::vector<Header> default_headers;
};

// Raises the soft limit of open descriptors to the hard limit, so that a
// server holding many connections does not run out long before the
// system would. Returns the limit now in force (0 when it cannot be read).
std::uint64_t raise_descriptor_limit();

struct ServerError {
  std::error_code code;
  std::string text;  // what failed and the system's words for it
};

class Server {
 public:
  // Opens the listener; fails when the address is no IP literal or cannot
  // be bound. Port 0 picks a free port.
  static std::expected<std::shared_ptr<Server>, ServerError> listen(boost::asio::io_context& io, std::string_view address,
                                                                    std::uint16_t port, Router router,
                                                                    ServerOptions options = {});
  ~Server();

  Endpoint local_endpoint() const;
  // Accepts and serves connections until `shutdown`; an error when
  // accepting fails for good.
  boost::asio::awaitable<std::expected<void, ServerError>> run();
  // Stops accepting, ends idle connections and streams at once, lets the
  // requests being answered finish, and closes whatever is left after
  // `deadline`. Returns when every connection is closed or the deadline
  // has passed. Safe from any thread (through `stop`).
  boost::asio::awaitable<void> shutdown(std::chrono::milliseconds deadline);
  // Begins the same shutdown without waiting for it.
  void stop(std::chrono::milliseconds deadline);
  std::size_t connection_count() const;

  struct Impl;
  explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zazu_http::server
