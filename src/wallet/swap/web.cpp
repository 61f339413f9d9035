/*
 * Runs one HTTP exchange per call and reduces its outcome to a body or a short error text. get and
 * post_json build a request, put the response cap into their own copy of the options and pass the
 * result to judge, which settles what counts as success. The text helpers below them touch no
 * network, and nothing here keeps state.
 */
#include "wallet/swap/web.hpp"

#include <charconv>

#include "solana/keys.hpp"

namespace zazu_wallet::web {

namespace {
std::expected<std::string, std::string> judge(std::expected<zazu_http::Response, zazu_http::Error> r) {
  if (!r) return std::unexpected(r.error().text);
  // Only a real response has a status, so the transport error is handled first. A 404 becomes an
  // error text and its body is dropped.
  if (r->status < 200 || r->status > 299) {
    std::string text = "HTTP status " + std::to_string(r->status);
    if (auto reason = zazu_http::reason_phrase(r->status); !reason.empty()) text += " " + std::string(reason);
    return std::unexpected(text);
  }
  return std::move(r->body);
}
}  // namespace

std::expected<std::string, std::string> get(const std::string& url, const Headers& headers, zazu_http::Options options) {
  options.max_response_bytes = kMaxAnswerBytes;
  zazu_http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = headers;
  return judge(zazu_http::perform(req, options));
}

std::expected<std::string, std::string> post_json(const std::string& url, std::string body, Headers headers,
                                                  zazu_http::Options options) {
  options.max_response_bytes = kMaxAnswerBytes;
  zazu_http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = std::move(headers);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  return judge(zazu_http::perform(req, options));
}

std::string query_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: "é" arrives as C3 A9 and becomes %C3%A9, while a negative char
  // would index outside kHex.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool is_pubkey_text(std::string_view text) { return zazu_solana::Pubkey::parse(text).has_value(); }

bool parse_amount(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // A number past 64 bits, such as 18446744073709551616, fails here and leaves `out` untouched.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace zazu_wallet::web
