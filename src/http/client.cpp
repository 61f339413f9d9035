#include "http/client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "base/fd.hpp"

namespace zazu_http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Name lookups and TLS sessions are shared by every exchange of the process
// (curl calls these locks around them).
struct Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Shared() {
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

CURLSH* shared() {
  static Shared* s = new Shared();  // lives as long as the process: handles of exiting threads still use it
  return s->share;
}

// One handle per thread, reset before each exchange. A handle keeps its
// connections open after an exchange, so the next exchange with the same
// endpoint from this thread goes out on the kept connection (no new TCP or
// TLS handshake); a connection the peer closed is replaced by curl. Handles
// are never shared between threads.
struct EasyHandle {
  CURL* curl = nullptr;
  EasyHandle() : curl(curl_easy_init()) {}
  ~EasyHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

CURL* thread_handle() {
  thread_local EasyHandle h;
  if (h.curl) curl_easy_reset(h.curl);
  return h.curl;
}

// After a handle's first exchange: libcurl then holds a wake-up socket pair
// for it, opened without close-on-exec and out of reach of its options; the
// process's descriptors are swept once for it.
void after_exchange() {
  thread_local bool swept = false;
  if (!std::exchange(swept, true)) zazu_base::close_on_exec_all();
}

struct Sink {
  std::string* body;
  std::size_t cap;
  bool overflow = false;
};

// Every socket of an exchange is opened close-on-exec: a program this
// process starts never inherits it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (sink->body->size() + len > sink->cap) {
    sink->overflow = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body->append(data, len);
  return len;
}

// Whether to go on: the exchange's give_up hook says no once it is time.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& give_up = *static_cast<const std::function<bool()>*>(user);
  return give_up() ? 1 : 0;
}

Error map_error(CURLcode code, const char* detail, const Sink& sink, const Options& o) {
  std::string cause = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {Error::Kind::Timeout, "request timeout: " + cause};
    case CURLE_ABORTED_BY_CALLBACK:
      return {Error::Kind::Timeout, "request timeout: given up"};
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return {Error::Kind::Connection, "connection error: " + cause};
    case CURLE_WRITE_ERROR:
      if (sink.overflow)
        return {Error::Kind::TooLarge, "response too large: more than " + std::to_string(o.max_response_bytes) + " bytes"};
      return {Error::Kind::Other, "HTTP error: " + cause};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {Error::Kind::InvalidUrl, "invalid URL: " + cause};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return {Error::Kind::Tls, "TLS error: " + cause};
    default:
      return {Error::Kind::Other, "HTTP error: " + cause};
  }
}

}  // namespace

bool is_http_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

std::expected<Response, Error> perform(const Request& req, const Options& o) {
  global_init();
  if (!(req.url.starts_with("https://") || req.url.starts_with("http://")))
    return std::unexpected(Error{Error::Kind::InvalidUrl, "invalid URL: only http and https are supported"});
  struct Free {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  CURL* c = thread_handle();
  if (!c) return std::unexpected(Error{Error::Kind::Other, "HTTP error: cannot start a request"});
  // Nothing of this exchange (its buffers, headers and sink live on this
  // frame) stays set on the handle once it returns.
  struct Detach {
    CURL* c;
    ~Detach() { curl_easy_reset(c); }
  } detach{c};

  Response resp;
  Sink sink{&resp.body, o.max_response_bytes};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, Free> headers;
  for (const auto& [k, v] : req.headers) headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));

  if (CURLSH* share = shared()) curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // SSL_CERT_FILE and SSL_CERT_DIR, when set, stand for the system's bundle
  // file and certificate directory, as they do for the WebSocket client
  // (OpenSSL's default paths): both clients trust the same authorities.
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file)
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file);
  if (const char* ca_dir = std::getenv("SSL_CERT_DIR"); ca_dir && *ca_dir) curl_easy_setopt(c, CURLOPT_CAPATH, ca_dir);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // any encoding curl can decode
  curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (o.max_response_bytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_response_bytes));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  if (o.give_up) {
    // A non-zero answer aborts the transfer (CURLE_ABORTED_BY_CALLBACK).
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &o.give_up);
  }
  const CURLcode rc = curl_easy_perform(c);
  after_exchange();
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(
        Error{Error::Kind::TooLarge, "response too large: more than " + std::to_string(o.max_response_bytes) + " bytes"});
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    // The request's own scheme was checked above: this is a redirect.
    return std::unexpected(Error{Error::Kind::Redirect, "redirect refused: only redirects to https are followed"});
  }
  if (rc != CURLE_OK) return std::unexpected(map_error(rc, errbuf, sink, o));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* ct = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) resp.content_type = ct;
  return resp;
}

std::expected<Response, Error> post_json(const std::string& url, const std::string& body, const Options& options) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.body = body;
  r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  return perform(r, options);
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace zazu_http
