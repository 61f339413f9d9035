#pragma once
// The agent request envelope {"slk": token, "request": request}: a request
// wrapped with the token of a short-lived key. `slk` is written first and only
// when present; read, null or absent means no token.
//
// Generic over the request type so that the agent socket's request set plugs in:
//   using McpRequestEnvelope = zazu_proto::Envelope<McpRequest>;
//   auto env = zazu_proto::read_envelope<McpRequest>(line);
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace zazu_proto {

template <class Request>
struct Envelope {
  std::optional<std::string> slk;
  Request request;
  static constexpr auto json_table() {
    using T = Envelope;
    return zazu_json::table<T>("McpRequestEnvelope", zazu_json::field("slk", &T::slk, zazu_json::kOmitAbsent | zazu_json::kSecret),
                               zazu_json::field("request", &T::request));
  }
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// Reads one agent-socket line as an envelope: an object with `request` (read
// by the request's own reader) and an optional `slk` text, members in any
// order, others skipped; or a two-element array [slk, request]. Anything else,
// text after the value, or nesting of 128 levels fails.
template <class Request>
std::expected<Envelope<Request>, zazu_json::Error> read_envelope(std::string_view line) {
  return zazu_json::read<Envelope<Request>>(line);
}

// Reads the line as an envelope and, when that fails, as a bare request
// without a token. The error is the bare read's.
template <class Request>
std::expected<Envelope<Request>, zazu_json::Error> read_envelope_or_bare(std::string_view line) {
  zazu_json::Doc& doc = zazu_json::thread_doc();
  zazu_json::parse_into(doc, line);
  if (auto env = zazu_json::read_doc<Envelope<Request>>(doc)) return env;
  auto bare = zazu_json::read_doc<Request>(doc);
  if (!bare) return std::unexpected(std::move(bare.error()));
  return Envelope<Request>{std::nullopt, std::move(*bare)};
}

template <class Request>
std::string write_envelope(const Envelope<Request>& e) {
  return zazu_json::write(e);
}

}  // namespace zazu_proto
