#pragma once
// Frames of the relay connection: a request forwarded by the relay service,
// the daemon's answer to it, and the keep-alive pair.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "proto/agent_response.hpp"
#include "proto/agent_socket.hpp"

namespace zazu_proto {

namespace relay_message {

struct Request {
  std::string request_id;  // the frame's own identifier, chosen by the relay service
  McpRequestEnvelope envelope;
  friend bool operator==(const Request&, const Request&) = default;
  static constexpr std::string_view json_tag = "request";
  static constexpr auto json_table() {
    using T = Request;
    return zazu_json::table<T>("Request", zazu_json::field("request_id", &T::request_id),
                               zazu_json::field("envelope", &T::envelope));
  }
};

struct Response {
  std::string request_id;  // the request frame's identifier, unchanged
  McpResponse response;
  friend bool operator==(const Response&, const Response&) = default;
  static constexpr std::string_view json_tag = "response";
  static constexpr auto json_table() {
    using T = Response;
    return zazu_json::table<T>("Response", zazu_json::field("request_id", &T::request_id),
                               zazu_json::field("response", &T::response));
  }
};

struct Ping {
  friend bool operator==(const Ping&, const Ping&) = default;
  static constexpr std::string_view json_tag = "ping";
};

struct Pong {
  friend bool operator==(const Pong&, const Pong&) = default;
  static constexpr std::string_view json_tag = "pong";
};

}  // namespace relay_message

struct RelayMessage {
  using Request = relay_message::Request;
  using Response = relay_message::Response;
  using Ping = relay_message::Ping;
  using Pong = relay_message::Pong;
  using Variant = std::variant<Request, Response, Ping, Pong>;
  Variant v;
  friend bool operator==(const RelayMessage&, const RelayMessage&) = default;
};

}  // namespace zazu_proto

template <>
struct zazu_json::Tagging<zazu_proto::RelayMessage::Variant> {
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "RelayMessage";
};

template <>
struct zazu_json::Codec<zazu_proto::RelayMessage> {
  using V = zazu_proto::RelayMessage::Variant;
  static std::string expected() { return Codec<V>::expected(); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_proto::RelayMessage& out) {
    return Codec<V>::read(r, i, out.v);
  }
  static void write(std::string& out, const zazu_proto::RelayMessage& v) { Codec<V>::write(out, v.v); }
};

namespace zazu_proto {

// The frame as one compact JSON object (one WebSocket text message).
std::string relay_to_json(const RelayMessage& m);
// Reads the text of one received message. The request inside a request frame
// and the response inside a response frame are parsed values there, so their
// tags may also be given as variant indexes.
std::expected<RelayMessage, zazu_json::Error> read_relay_message(std::string_view text);

}  // namespace zazu_proto
