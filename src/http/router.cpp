// Routing, URL decoding, Host and Origin checks and the event-stream
// framing of the inbound server: plain text work, no sockets.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <stdexcept>

#include "base/utf8.hpp"
#include "http/server.hpp"

namespace zazu_http::server {

namespace {

// Folds A to Z byte by byte, so the result does not depend on the locale. Header names and
// "localhost" are compared this way.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Bytes outside A to Z stay as they are. Schemes and hosts are stored in this form, so later
// comparisons can be plain ==.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "/a/b" -> {"a", "b"}; "/" -> {""}.
std::vector<std::string_view> split_path(std::string_view path) {
  // The views point into the caller's text, which must outlive them. At least one segment comes
  // out and empty ones are kept: "/a/" gives {"a", ""}, so a trailing slash makes a different
  // route.
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass, so decoded bytes are not decoded again: "%2541" becomes "%41". A "%" without
// two hex digits after it is copied as it stands, as in "100%" or "%zz". The result may not be
// UTF-8; match and parse_query deal with that after decoding.
std::string decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // In "%41" the last digit is at index 2, below the size 3; in the shorter "%4" the test fails
    // and the "%" is copied.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_blank && c == '+' ? ' ' : c);
  }
  return out;
}

// An IPv4 address uses the first four bytes and the rest stay zero, which the defaulted == relies
// on because it compares all sixteen.
struct Ip {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
  friend bool operator==(const Ip&, const Ip&) = default;
};

std::optional<Ip> parse_ip(std::string_view text) {
  if (text.empty() || text.size() > 63) return std::nullopt;
  std::string s(text);
  Ip ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool is_loopback(const Ip& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  static constexpr std::array<unsigned char, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip.bytes == one) return true;
  // IPv4-mapped 127.0.0.0/8
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.bytes.data(), mapped, 12) == 0 && ip.bytes[12] == 127;
}

bool is_unspecified(const Ip& ip) {
  const std::size_t n = ip.family == AF_INET ? 4 : 16;
  for (std::size_t i = 0; i < n; ++i)
    if (ip.bytes[i] != 0) return false;
  return true;
}

// Splits "scheme://authority" of an Origin header.
std::optional<std::pair<std::string, Authority>> parse_origin(std::string_view origin) {
  // An origin without "://", such as "null", is refused. So is one with a path, even a bare "/" at
  // the end, because parse_authority rejects the slash.
  auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  auto authority = parse_authority(origin.substr(sep + 3));
  if (!authority) return std::nullopt;
  return std::pair{lower(origin.substr(0, sep)), std::move(*authority)};
}

}  // namespace

// The names go into the Allow list and into add's error text. Method::Other has no name of its own
// and gives an empty one.
std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Patch: return "PATCH";
    case Method::Options: return "OPTIONS";
    case Method::Other: break;
  }
  return "";
}

// The first header of that name wins. The view points into this request and is valid while that
// header's value is unchanged.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// Unlike header names, parameter names are matched exactly, letter case included. The list is
// filled by Router::match, with the values already decoded.
std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

Response Response::text(unsigned status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", std::move(content_type)});
  return r;
}

Response Response::json(std::string body, unsigned status) {
  return text(status, std::move(body), "application/json");
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

// The status keeps Response's default. The stream is held by a shared pointer, so copies of the
// response refer to the same stream.
Response Response::streamed(std::string content_type, Stream stream) {
  Response r;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.stream = std::make_shared<Stream>(std::move(stream));
  return r;
}

// An empty name leaves out the event line. Empty data still gives one empty data line, and
// "a\r\nb" gives "data: a", "data: b" and the blank line that ends the event.
std::string sse_event(std::string_view name, std::string_view data) {
  std::string out;
  out.reserve(name.size() + data.size() + 24);
  if (!name.empty()) {
    out += "event: ";
    out += name;
    out += '\n';
  }
  // One data line per line of the text; CR LF, LF and CR all end a line.
  for (;;) {
    auto end = data.find_first_of("\r\n");
    out += "data: ";
    out += data.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    // CR LF is skipped as one line end; counting it as two would put an empty data line between
    // the two lines.
    std::size_t skip = (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
    data.remove_prefix(end + skip);
  }
  out += '\n';
  return out;
}

// ---- router ----

struct Router::Node {
  // Routes form a tree with one level per path segment. The transparent comparator lets find take
  // a string_view without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  // A node has at most one parameter child, so patterns that share a prefix must give the
  // parameter at that place the same name.
  std::unique_ptr<Node> param;
  std::string param_name;
  // Empty for a node that is merely a step on the way to longer routes; find_node does not count
  // such a node as a match.
  std::vector<std::pair<Method, Handler>> handlers;
};

// The root holds no handlers itself: split_path gives at least one segment, so the route "/" lives
// in the root's literal child "".
Router::Router() : root_(std::make_unique<Node>()) {}
// Defaulted here, where Node is a complete type, as the unique_ptr to it requires.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

// Walks the tree segment by segment, creating missing nodes, and puts the handler on the last one.
// Bad or conflicting patterns throw std::logic_error. The returned reference allows chained calls.
Router& Router::add(Method method, std::string_view pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') throw std::logic_error("route pattern must begin with '/'");
  Node* node = root_.get();
  for (std::string_view seg : split_path(pattern)) {
    // The length is tested first because a segment can be empty, and front() must not be called on
    // an empty view. Braces count when they enclose the whole segment: "x{id}" is a literal.
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string name(seg.substr(1, seg.size() - 2));
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = name;
      } else if (node->param_name != name) {
        throw std::logic_error("route parameter {" + name + "} conflicts with {" + node->param_name + "}");
      }
      node = node->param.get();
    } else {
      auto it = node->literals.find(seg);
      if (it == node->literals.end()) it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
      node = it->second.get();
    }
  }
  // One path may have several methods, but each of them once.
  for (const auto& [m, h] : node->handlers)
    if (m == method) throw std::logic_error("route registered twice: " + std::string(method_name(method)) + " " + std::string(pattern));
  node->handlers.emplace_back(method, std::move(handler));
  return *this;
}

// Rebuilds each pattern of the other router from its tree and passes it to add, moving the
// handlers out. A route present in both throws, as does a parameter name that disagrees.
Router& Router::merge(Router&& other) {
  // Re-adding keeps the conflict checks in one place.
  struct Walk {
    Router& self;
    void operator()(Node& n, const std::string& prefix) {
      // Patterns survive the round trip, empty segments included: "/a/" is stored as "a" then ""
      // and is rebuilt as "/a" + "/" + "".
      for (auto& [m, h] : n.handlers) self.add(m, prefix.empty() ? "/" : prefix, std::move(h));
      for (auto& [seg, child] : n.literals) (*this)(*child, prefix + "/" + seg);
      if (n.param) (*this)(*n.param, prefix + "/{" + n.param_name + "}");
    }
  };
  if (other.root_) {
    // The root stands for the path "/" + first segment; the walk above
    // builds patterns from the root's children.
    Node& root = *other.root_;
    Walk walk{*this};
    for (auto& [seg, child] : root.literals) walk(*child, "/" + seg);
    if (root.param) walk(*root.param, "/{" + root.param_name + "}");
  }
  return *this;
}

namespace {

// Depth-first search that tries the literal child before the parameter. With routes "/w/new" and
// "/w/{id}/keys", the path "/w/new/keys" first enters "new", finds no "keys" there, then comes
// back and matches with id = "new".
const Router::Node* find_node(const Router::Node& node, const std::vector<std::string_view>& segs, std::size_t i,
                              std::vector<std::pair<std::string, std::string_view>>& params) {
  if (i == segs.size()) return node.handlers.empty() ? nullptr : &node;
  if (auto it = node.literals.find(segs[i]); it != node.literals.end()) {
    if (auto* found = find_node(*it->second, segs, i + 1, params)) return found;
  }
  // A parameter does not match an empty segment, so "/w/" is no match for "/w/{id}".
  if (node.param && !segs[i].empty()) {
    params.emplace_back(node.param_name, segs[i]);
    if (auto* found = find_node(*node.param, segs, i + 1, params)) return found;
    // Undoes the capture, so a failed branch leaves params as it found them.
    params.pop_back();
  }
  return nullptr;
}

}  // namespace

// Finds the node by path first and then the handler by method, which is what separates 404 from
// 405. The handler returned is a pointer into this router, so the routes must not change while it
// is in use.
Router::Match Router::match(Request& request) const {
  Match m;
  // The captured values are views into request.path, still percent-encoded. Splitting comes before
  // decoding, so "a%2Fb" stays one segment and becomes the value "a/b".
  std::vector<std::pair<std::string, std::string_view>> raw;
  const Node* node =
      request.path.starts_with('/') ? find_node(*root_, split_path(request.path), 0, raw) : nullptr;
  if (!node) {
    m.status = 404;
    return m;
  }
  const Handler* get = nullptr;
  for (const auto& [method, handler] : node->handlers) {
    if (method == request.method) m.handler = &handler;
    if (method == Method::Get) get = &handler;
  }
  // HEAD falls back to the GET handler when the route has none of its own.
  if (!m.handler && request.method == Method::Head) m.handler = get;
  if (!m.handler) {
    m.status = 405;
    bool head = false;
    // Looks for a HEAD route first, so that HEAD is not listed twice. Handlers for GET and POST,
    // added in that order, give "GET,HEAD,POST".
    for (const auto& [method, handler] : node->handlers) head = head || method == Method::Head;
    for (const auto& [method, handler] : node->handlers) {
      if (!m.allow.empty()) m.allow += ',';
      m.allow += method_name(method);
      if (method == Method::Get && !head) m.allow += ",HEAD";
    }
    return m;
  }
  // Drops parameters left from an earlier match; from here on the list holds this route's values.
  request.params.clear();
  for (const auto& [name, value] : raw) {
    std::string decoded = decode(value, false);
    if (!zazu_base::is_valid_utf8(decoded)) {
      m.handler = nullptr;
      m.status = 400;
      m.text = "Invalid URL: Cannot parse `" + name + "` with value `" + std::string(value) +
               "` as UTF-8 text";
      return m;
    }
    request.params.emplace_back(name, std::move(decoded));
  }
  return m;
}

std::string percent_decode(std::string_view text) { return decode(text, false); }

// Pairs keep their order and repeated names are all kept. Splitting comes before decoding, so an
// encoded "&" or "=" stays part of its value. The value begins after the first "=": "a=b=c" gives
// "a" and "b=c", while "a" alone gives an empty value.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    out.emplace_back(zazu_base::utf8_lossy(decode(name, true)), zazu_base::utf8_lossy(decode(value, true)));
  }
  return out;
}

// ---- endpoints, Host and Origin ----

std::string Endpoint::text() const {
  // An IPv6 address needs brackets, or its colons would run into the port's.
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

// Splits "host[:port]" and returns the host in lower case, without brackets: "[::1]:8080" gives
// "::1" and 8080. The port stays empty when none is written, leaving the default to the caller.
// Anything left over after host and port makes the whole text invalid.
std::optional<Authority> parse_authority(std::string_view text) {
  Authority a;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = lower(text.substr(1, close - 1));
    auto ip = parse_ip(a.host);
    if (!ip || ip->family != AF_INET6) return std::nullopt;
    rest = text.substr(close + 1);
  } else {
    // The first colon ends the host, so an IPv6 address without brackets is refused: "::1" would
    // leave an empty host.
    auto colon = text.find(':');
    a.host = lower(text.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    for (char c : a.host) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
      if (!ok) return std::nullopt;
    }
  }
  if (a.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    // A colon and one to five digits. The limit keeps the sum at 99999 or less, so it cannot
    // overflow before the range check below.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    unsigned port = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(port);
  }
  return a;
}

std::optional<std::string> web_origin(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  // The authority is cut off before "@" is looked for, so an "@" in the path or query cannot be
  // taken for the end of a user name.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user name and password come before the last "@": the host follows it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // A host that is not plain ASCII is named by its ASCII (Punycode) form,
  // the one that cannot pass for another name.
  std::string ascii(authority);
  if (std::any_of(authority.begin(), authority.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // The port is set aside, since only the host is converted, and put back afterwards.
    const auto colon = authority.rfind(':');
    auto host = zazu_base::host_to_ascii(authority.substr(0, colon));
    if (!host) return std::nullopt;
    ascii = *host + std::string(colon == std::string_view::npos ? std::string_view{} : authority.substr(colon));
  }
  const auto a = parse_authority(ascii);
  if (!a) return std::nullopt;
  // parse_authority removed the brackets of an IPv6 host; they are put back here.
  std::string out = scheme + "://" + (a->host.find(':') != std::string::npos ? "[" + a->host + "]" : a->host);
  if (a->port) out += ":" + std::to_string(*a->port);
  return out;
}

// Takes IPv6 addresses with or without brackets. Names are not resolved: apart from "localhost",
// the text must be a loopback IP address.
bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ip = parse_ip(host);
  return ip && is_loopback(*ip);
}

namespace {

// Decides whether an authority stands for the address and port the server is bound to. Port and
// host must both fit, and a missing port counts as default_port: "localhost" without a port does
// not fit a server on 8080.
bool authority_names_endpoint(const Authority& a, std::uint16_t default_port, const Endpoint& bound) {
  if (a.port.value_or(default_port) != bound.port) return false;
  auto bound_ip = parse_ip(bound.address);
  if (!bound_ip) return false;
  auto host_ip = parse_ip(a.host);
  // A server on all interfaces can be reached under many addresses, so any IP literal is accepted.
  // A DNS name other than "localhost" is refused, even if it resolves to this machine.
  if (is_unspecified(*bound_ip)) return host_ip.has_value() || a.host == "localhost";
  if (host_ip) return *host_ip == *bound_ip;
  return a.host == "localhost" && is_loopback(*bound_ip);
}

}  // namespace

// An invalid header gives false. Port 80 is the default because the server is addressed over plain
// HTTP.
bool host_names_endpoint(std::string_view host_header, const Endpoint& bound) {
  auto a = parse_authority(host_header);
  return a && authority_names_endpoint(*a, 80, bound);
}

// The scheme must be http: an https origin is refused even when host and port fit.
bool origin_names_endpoint(std::string_view origin, const Endpoint& bound) {
  auto o = parse_origin(origin);
  return o && o->first == "http" && authority_names_endpoint(o->second, 80, bound);
}

// Looks at the host alone, so any valid port passes, unlike host_names_endpoint.
bool host_is_local(std::string_view host_header) {
  auto a = parse_authority(host_header);
  return a && is_loopback_host(a->host);
}

// Broader than origin_names_endpoint: https and any port are accepted, as long as the host is
// loopback.
bool origin_is_local(std::string_view origin) {
  auto o = parse_origin(origin);
  return o && (o->first == "http" || o->first == "https") && is_loopback_host(o->second.host);
}

}  // namespace zazu_http::server
