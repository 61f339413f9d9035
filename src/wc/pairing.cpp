/*
 * Parses a pairing URI into its fields, removes the key from a URI's text, and compares an expiry
 * with the clock. Parsing cuts the text at "@2?", then walks the parameters once, stopping at the
 * first error; the key is decoded only after that walk. An expiry is merely recorded while
 * parsing, and the expiry functions judge it.
 */
#include "wc/pairing.hpp"

#include <chrono>
#include <optional>

#include "base/ascii.hpp"
#include "wc/texts.hpp"

namespace zazu_wc::pairing {

namespace {

// An unsigned 64-bit decimal: an optional "+", then one or more digits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps: at v = 1844674407370955161 a next digit of 5
    // gives exactly UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// `what` must not be empty, or the loop would never end; the same holds for strip_trailing.
void strip_leading(std::string_view& s, std::string_view what) {
  while (s.starts_with(what)) s.remove_prefix(what.size());
}
void strip_trailing(std::string_view& s, std::string_view what) {
  while (s.ends_with(what)) s.remove_suffix(what.size());
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and empty text gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    const auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<types::PairingUri, WcError> parse_pairing_uri(std::string_view text) {
  if (text.starts_with("wc:")) text.remove_prefix(3);
  const auto sep = text.find("@2?");
  if (sep == std::string_view::npos)
    return std::unexpected(WcError::invalid_pairing_uri(std::string(texts::kMissingSeparator)));
  const std::string_view topic = text.substr(0, sep);
  if (topic.empty()) return std::unexpected(WcError::invalid_pairing_uri(std::string(texts::kEmptyTopic)));
  const std::string_view query = text.substr(sep + 3);

  types::PairingUri uri;
  uri.topic = std::string(topic);
  std::optional<std::string_view> sym_key;
  std::string_view rest = query;
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    const auto eq = part.find('=');
    // An empty part fails here too, so an empty query or a trailing "&" is an error.
    if (eq == std::string_view::npos)
      return std::unexpected(WcError::invalid_pairing_uri(std::string(texts::kMalformedParam) + std::string(part)));
    const std::string_view name = part.substr(0, eq);
    const std::string_view value = part.substr(eq + 1);
    if (name == "symKey") {
      // A repeated symKey overwrites the earlier one, so the last counts.
      sym_key = value;
    } else if (name == "relay-protocol") {
      uri.relay_protocol = std::string(value);
    } else if (name == "expiryTimestamp") {
      auto v = parse_u64(value);
      if (!v) return std::unexpected(WcError::invalid_pairing_uri(std::string(texts::kInvalidExpiry) + std::string(value)));
      uri.expiry_timestamp = *v;
    } else if (name == "methods") {
      std::string_view m = value;
      strip_leading(m, "[");
      strip_leading(m, "%5B");
      strip_trailing(m, "]");
      strip_trailing(m, "%5D");
      // "[a,b]" and "%5Ba,b%5D" both give "a" and "b"; "[]" leaves methods untouched, where split
      // would have added an empty name.
      if (!m.empty()) uri.methods = split(m, ',');
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!sym_key) return std::unexpected(WcError::invalid_pairing_uri(std::string(texts::kMissingSymKey)));
  auto key = crypto::parse_sym_key(*sym_key);
  if (!key) return std::unexpected(key.error());
  uri.sym_key = *key;
  return uri;
}

std::string without_sym_key(std::string_view uri) {
  const auto q = uri.find('?');
  if (q == std::string_view::npos) return std::string(uri);
  std::string out(uri.substr(0, q + 1));
  bool first = true;
  for (const auto& part : split(uri.substr(q + 1), '&')) {
    const std::string_view name = std::string_view(part).substr(0, part.find('='));
    // Ignores case, unlike the parser's exact match, so "SYMKEY=..." is left out as well.
    if (zazu_base::ascii_iequals(name, "symKey")) continue;
    // Joined by what was kept, not by position: "?symKey=k&a=1" becomes "?a=1", without a stray
    // "&".
    if (!first) out += '&';
    out += part;
    first = false;
  }
  return out;
}

bool is_pairing_expired_at(const types::PairingUri& uri, std::uint64_t now_unix) {
  // Zero stands for no expiry; an offer expiring at 100 is already expired at 100.
  return uri.expiry_timestamp != 0 && now_unix >= uri.expiry_timestamp;
}

bool is_pairing_expired(const types::PairingUri& uri) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 counts as 0; cast directly, a negative value would become huge and
  // expire nearly any dated offer.
  return is_pairing_expired_at(uri, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
}

}  // namespace zazu_wc::pairing
