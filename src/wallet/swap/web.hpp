#pragma once
// The HTTPS exchanges of the swap clients, the token list and the price:
// answers capped at 10 MiB, an error status counted as a failed request.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.hpp"

namespace zazu_wallet::web {

inline constexpr std::size_t kMaxAnswerBytes = 10'485'760;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The body of a 2xx answer; otherwise the cause ("HTTP status 429 Too Many
// Requests", the transport's text).
std::expected<std::string, std::string> get(const std::string& url, const Headers& headers, zazu_http::Options options);
std::expected<std::string, std::string> post_json(const std::string& url, std::string body, Headers headers,
                                                  zazu_http::Options options);

// Percent-encodes a query value (everything but unreserved characters).
std::string query_encode(std::string_view value);

// True when `text` is the base58 form of a 32-byte key.
bool is_pubkey_text(std::string_view text);

// A non-empty run of ASCII digits, optionally after one "+", within 64 bits.
bool parse_amount(std::string_view text, std::uint64_t& out);

}  // namespace zazu_wallet::web
