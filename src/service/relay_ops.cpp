/*
 * Registers with the relay over HTTP, turns the reply into a code, a secret and a WebSocket
 * address, and copies the outcome into a settings object the caller owns. `register_at` sends the
 * request and leaves judging the reply to `read_registration`, which needs no network. After a
 * restart `saved_ws_url` builds the address again from the saved base and secret. These addresses
 * carry the secret in their query, so `redacted_url` prepares them for logs.
 */
#include "service/relay_ops.hpp"

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "http/client.hpp"
#include "service/texts.hpp"
#include "wallet/swap/web.hpp"

namespace zazu_service::relay_ops {

namespace {

constexpr std::string_view kRedacted = "REDACTED";

// The search resumes after the inserted text, so a replacement is not itself searched. `from` must
// not be empty: it would match everywhere and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Lowers the connect limit to the total one when that is shorter, and caps a reply at 1 MiB.
zazu_http::Options options_for(std::chrono::milliseconds timeout) {
  zazu_http::Options o;
  o.connect_timeout = std::min(o.connect_timeout, timeout);
  o.total_timeout = timeout;
  o.max_response_bytes = 1024 * 1024;
  return o;
}

}  // namespace

std::string to_ws_scheme(std::string url) {
  replace_all(url, "https://", "wss://");
  replace_all(url, "http://", "ws://");
  return url;
}

std::string base_address(const zazu_config::Settings& settings) {
  return settings.relay_url ? *settings.relay_url : std::string(kDefaultBaseUrl);
}

std::string default_ws_url(std::string_view base, std::string_view secret) {
  std::string b(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return to_ws_scheme(b) + "/v1/ws?secret=" + zazu_wallet::web::query_encode(secret);
}

// Checks in order and reports the first failure: a status outside 200 to 299, a body that is not
// JSON, then a missing code, then a missing secret.
std::expected<Registration, std::string> read_registration(long status, std::string_view body, std::string_view base) {
  if (status < 200 || status > 299) {
    return std::unexpected(std::string(texts::kRegistrationFailedStatus) + std::to_string(status) + " " +
                           std::string(zazu_http::reason_phrase(status)) + "): " + zazu_base::utf8_lossy(body));
  }
  auto parsed = zazu_json::parse_value(body);
  if (!parsed) return std::unexpected(std::string(texts::kInvalidRelayReply) + parsed.error().message);
  const nlohmann::json& reply = *parsed;
  // Null for a reply that is not an object, a missing member or one that is not a string. The
  // pointers lead into `parsed` and hold only while it lives, so the result copies the strings.
  const auto text = [&](const char* member) -> const std::string* {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find(member);
    return it != reply.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* code = text("relay_code");
  if (!code) return std::unexpected(std::string(texts::kMissingRelayCode));
  const std::string* secret = text("relay_secret");
  if (!secret) return std::unexpected(std::string(texts::kMissingRelaySecret));
  const std::string* url = text("relay_url");
  // An address in the reply is used with only its scheme changed; `base` matters only when there
  // is none.
  return Registration{*code, *secret, url ? to_ws_scheme(*url) : default_ws_url(base, *secret)};
}

std::expected<Registration, std::string> register_at(std::string_view base, std::chrono::milliseconds timeout) {
  zazu_http::Request req;
  req.method = "POST";
  req.url = std::string(base) + "/v1/register";
  auto r = zazu_http::perform(req, options_for(timeout));
  // Covers a request that got no reply at all; an HTTP error status is reported by
  // `read_registration`.
  if (!r) return std::unexpected(std::string(texts::kRegistrationFailed) + r.error().text);
  return read_registration(r->status, r->body, base);
}

void unregister_at(std::string_view base, std::chrono::milliseconds timeout) {
  zazu_http::Request req;
  req.method = "DELETE";
  req.url = std::string(base) + "/v1/register";
  (void)zazu_http::perform(req, options_for(timeout));
}

void apply_registration(zazu_config::Settings& settings, const Registration& registration) {
  settings.relay_enabled = true;
  settings.relay_code = registration.code;
  settings.relay_secret = registration.secret;
  if (!settings.relay_url) settings.relay_url = std::string(kDefaultBaseUrl);
}

void apply_unregistration(zazu_config::Settings& settings) {
  settings.relay_enabled = false;
  settings.relay_code.reset();
  settings.relay_secret.reset();
}

// None as well after `apply_unregistration`, which clears both members tested here.
std::optional<std::string> saved_ws_url(const zazu_config::Settings& settings) {
  if (!settings.relay_enabled || !settings.relay_secret) return std::nullopt;
  return default_ws_url(base_address(settings), *settings.relay_secret);
}

std::string redacted_url(std::string_view url, std::string_view secret) {
  std::string out(url);
  // Keeps an empty secret away from `replace_all`, which cannot take one.
  if (!secret.empty()) {
    replace_all(out, secret, kRedacted);
    const std::string encoded = zazu_wallet::web::query_encode(secret);
    if (encoded != secret) replace_all(out, encoded, kRedacted);
  }
  const auto q = out.find('?');
  if (q == std::string::npos) return out;
  // Masks `secret` members whatever their value, even when the caller passed no secret. Only a
  // whole name matches, as the comparison starts where a member starts.
  std::size_t i = q + 1;
  while (i < out.size()) {
    std::size_t end = out.find_first_of("&#", i);
    if (end == std::string::npos) end = out.size();
    if (out.compare(i, 7, "secret=") == 0) {
      out.replace(i + 7, end - (i + 7), kRedacted);
      // The replacement may change the length, so `end` is worked out again: in "?secret=ab&x=1"
      // the "&" moves from 10 to 16, and the walk goes on from there.
      end = i + 7 + kRedacted.size();
    }
    // Stops at the fragment, which is not part of the query.
    if (end >= out.size() || out[end] == '#') break;
    i = end + 1;
  }
  return out;
}

}  // namespace zazu_service::relay_ops
