// Feeds arbitrary bytes to every line reader of the client socket and to the
// generic reader; whatever reads must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "proto/envelope.hpp"
#include "proto/messages.hpp"
#include "proto/payloads.hpp"

namespace {

// A table with a plain string, an optional 16-bit number, a list and a map whose values are read
// in the TokenConstraintInput form, so one type exercises several kinds of field.
struct Probe {
  static constexpr std::string_view json_tag = "probe";
  std::string request_id;
  std::optional<std::uint16_t> bps;
  std::vector<std::string> list;
  std::map<std::string, zazu_core::slk::TokenConstraints> map;
  static constexpr auto json_table() {
    using T = Probe;
    return zazu_json::table<T>("Probe", zazu_json::field("request_id", &T::request_id),
                               zazu_json::field("bps", &T::bps, zazu_json::kDefault),
                               zazu_json::field("list", &T::list, zazu_json::kDefault),
                               zazu_json::field("map", &T::map, zazu_json::kDefault)
                                   .in_form<zazu_proto::TokenConstraintInput>());
  }
};
using ProbeSet = std::variant<Probe>;

void check(bool ok) {
  // abort() also ends the run in builds with NDEBUG, where assert would compile to nothing.
  if (!ok) std::abort();
}

template <class T>
void round_trip(std::string_view text) {
  auto v = zazu_json::read<T>(text);
  // Refusing arbitrary bytes is a normal outcome, but the refusal must carry a message.
  if (!v) {
    check(!v.error().message.empty());
    return;
  }
  std::string out = zazu_json::write(*v);
  auto again = zazu_json::read<T>(out);
  check(again.has_value());
  // Compares texts, so T needs no operator==. The input may be spelled differently from `out`, but
  // reading `out` and writing it again must reproduce it exactly.
  check(zazu_json::write(*again) == out);
}

}  // namespace

// Must stand before the first use of ProbeSet that would instantiate Tagging, here the
// Envelope<ProbeSet> calls below.
template <>
struct zazu_json::Tagging<ProbeSet> {
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "ProbeSet";
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<zazu_proto::DaemonCommand>(text);
  round_trip<zazu_proto::DaemonResponse>(text);
  round_trip<zazu_proto::DaemonEvent>(text);
  round_trip<zazu_proto::Envelope<ProbeSet>>(text);
  round_trip<nlohmann::json>(text);
  (void)zazu_proto::read_daemon_line(text);
  (void)zazu_proto::read_envelope_or_bare<ProbeSet>(text);
  // One parsed tree serves several typed reads. Their results are dropped, so only a crash or a
  // sanitizer report counts.
  if (auto v = zazu_json::parse_value(text)) {
    (void)zazu_json::read_value<zazu_core::slk::SlkConstraints>(*v);
    (void)zazu_json::read_value<zazu_proto::SlkUsage>(*v);
    (void)zazu_json::read_value<zazu_proto::DaemonAction>(*v);
    (void)zazu_json::read_value<ProbeSet>(*v);
  }
  return 0;
}
