#pragma once
// The one outbound HTTP(S) client of the program (libcurl, blocking).
// Certificates are checked against the system trust store (SSL_CERT_FILE and
// SSL_CERT_DIR apply, as for the WebSocket client); redirects are
// followed only to https; every exchange has a connect and a total time-out
// and a cap on the size of the answer.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zazu_http {

struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::size_t max_response_bytes = 32u * 1024 * 1024;
  long max_redirects = 5;
  std::string user_agent = "zazu";
  // An exchange under way ends as a time-out once this says so (asked about
  // once a second, and whenever bytes move); none: only its time-outs end it.
  std::function<bool()> give_up;
};

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Response {
  long status = 0;
  std::string body;
  std::string content_type;
};

// Failure of an exchange. The text names the cause in words callers may look
// for: "timeout" for time-outs, "connection" for failures to connect or a
// connection lost, "too large" for answers beyond the cap, "redirect refused"
// for a redirect to anything but https.
struct Error {
  enum class Kind { Timeout, Connection, TooLarge, InvalidUrl, Redirect, Tls, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// Performs one exchange. Any HTTP status is a response (callers judge it);
// only transport failures are errors. Only http and https URLs are accepted.
std::expected<Response, Error> perform(const Request& request, const Options& options = {});

// POST of a JSON body with the JSON content type.
std::expected<Response, Error> post_json(const std::string& url, const std::string& body, const Options& options = {});

// True for an http:// or https:// URL with a host, without blanks or control
// characters: the only URLs `perform` takes.
bool is_http_url(std::string_view url);

// The standard reason phrase of a status code ("Too Many Requests"), or "".
std::string_view reason_phrase(long status);

}  // namespace zazu_http
