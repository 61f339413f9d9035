// What the relay delivers, read without the connection: kept apart from the
// transport so that readers of relay data need no WebSocket code.
#include <nlohmann/json.hpp>

#include "json/prefix.hpp"
#include "wc/relay.hpp"

namespace zazu_wc::relay {

using nlohmann::json;

// The JSON library stores a parsed 5 as unsigned, while a value built in code from a signed
// integer is stored as signed, so both kinds are tried. A number with a fraction, such as 5.0, is
// a float and gives none.
std::optional<std::uint64_t> json_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> json_id(const json& v) {
  if (auto n = json_u64(v)) return n;
  if (!v.is_string()) return std::nullopt;
  std::string_view t = v.get_ref<const std::string&>();
  if (t.ends_with('n')) t.remove_suffix(1);
  // A lone "n" is empty by now and is no number. The largest 64-bit value, 18446744073709551615,
  // has 20 digits.
  if (t.empty() || t.size() > 20) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so that nothing wraps: with `out` at 1844674407370955161, a last
    // digit 5 passes and gives exactly UINT64_MAX, while 6 lowers the limit to 1844674407370955160
    // and the text is refused.
    if (out > (UINT64_MAX - d) / 10) return std::nullopt;
    out = out * 10 + d;
  }
  return out;
}

std::optional<RelayMessage> parse_subscription_data(const json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto topic = data.find("topic");
  const auto message = data.find("message");
  if (topic == data.end() || !topic->is_string() || message == data.end() || !message->is_string())
    return std::nullopt;
  RelayMessage m;
  m.topic = topic->get<std::string>();
  m.message = message->get<std::string>();
  // A time or tag that is absent or of another kind becomes 0; the delivery still counts.
  if (const auto p = data.find("publishedAt"); p != data.end()) m.published_at = json_u64(*p).value_or(0);
  if (const auto t = data.find("tag"); t != data.end()) m.tag = static_cast<std::uint32_t>(json_u64(*t).value_or(0));
  return m;
}

std::optional<RelayMessage> read_dropped_delivery(std::string_view beginning, std::uint64_t bytes) {
  // The results are read by position below: found[3] is the message, found[5] the tag. A path
  // added in between shifts them.
  const zazu_json::PrefixPath paths[] = {
      {{"id"}}, {{"method"}}, {{"params", "data", "topic"}}, {{"params", "data", "message"}, true},
      {{"params", "data", "publishedAt"}}, {{"params", "data", "tag"}}};
  const auto found = zazu_json::read_prefix(beginning, paths);
  const auto& method = found[1];
  const auto& topic = found[2];
  if (!method || method->value != "irn_subscription" || !topic || !topic->value.is_string()) return std::nullopt;
  RelayMessage m;
  m.topic = topic->value.get<std::string>();
  if (const auto& message = found[3]; message && message->value.is_string()) m.message = message->value.get<std::string>();
  if (found[0] && !found[0]->value.is_null()) m.delivery_id = found[0]->value;
  if (found[4]) m.published_at = json_u64(found[4]->value).value_or(0);
  if (found[5]) m.tag = static_cast<std::uint32_t>(json_u64(found[5]->value).value_or(0));
  m.dropped_bytes = bytes;
  return m;
}

}  // namespace zazu_wc::relay
