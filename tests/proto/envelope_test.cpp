// The agent request envelope reader, with a small stand-in request set.
#include <gtest/gtest.h>

#include "../common/strip_pos.hpp"
#include "proto/envelope.hpp"

namespace {

// Its one field, request_id, is required, so a request lacking it shows how an error from inside
// `request` comes out of the envelope reader.
struct Ping {
  static constexpr std::string_view json_tag = "wallet_list";
  static constexpr std::string_view json_variant = "WalletList";
  std::string request_id;
  static constexpr auto json_table() {
    using T = Ping;
    return zazu_json::table<T>("WalletList", zazu_json::field("request_id", &T::request_id));
  }
  friend bool operator==(const Ping&, const Ping&) = default;
};
using Req = std::variant<Ping>;

}  // namespace

// A specialization can't be declared inside the unnamed namespace, so that is closed here and
// reopened below. It has to be seen before anything reads or writes a Req.
template <>
struct zazu_json::Tagging<Req> {
  // The tag sits among the variant's own fields, as in {"type":"wallet_list","request_id":"r"},
  // and may come after them.
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "McpRequest";
};

namespace {

using Env = zazu_proto::Envelope<Req>;

using zazu_test::strip_pos;

TEST(Envelope, Reads) {
  struct {
    const char* line;
    const char* slk;    // expected token ("<none>": none)
    const char* error;  // envelope error
  } rows[] = {
      {R"({"request":{"type":"wallet_list","request_id":"r"}})", "<none>", nullptr},
      {R"({"slk":null,"request":{"type":"wallet_list","request_id":"r"}})", "<none>", nullptr},
      {R"({"request":{"type":"wallet_list","request_id":"r"},"x":[1],"slk":"tok"})", "tok", nullptr},
      {R"({"slk":"","request":{"request_id":"r","type":"wallet_list"}})", "", nullptr},
      {R"(["tok",{"type":"wallet_list","request_id":"r"}])", "tok", nullptr},
      {"{\"request\":{\"type\":\"wallet_list\",\"request_id\":\"r\"}}\n", "<none>", nullptr},
      {R"({"type":"wallet_list","request_id":"r"})", nullptr, "missing field `request`"},
      // The key token is a secret: its refusal never shows what was sent.
      {R"({"slk":5,"request":{"type":"wallet_list","request_id":"r"}})", nullptr,
       "invalid type: integer, expected a string"},
      {R"({"slk":"a","slk":"a","request":{"type":"wallet_list","request_id":"r"}})", nullptr,
       "duplicate field `slk`"},
      {R"({"request":{"type":"wallet_list"}})", nullptr, "missing field `request_id`"},
      {R"(["tok"])", nullptr, "invalid length 1, expected struct McpRequestEnvelope with 2 elements"},
      {R"(["tok",{"type":"wallet_list","request_id":"r"},1])", nullptr, "trailing characters"},
      {R"("x")", nullptr, "invalid type: string \"x\", expected struct McpRequestEnvelope"},
      {R"({"request":{"type":"wallet_list","request_id":"r"}} {})", nullptr, "trailing characters"},
      {"", nullptr, "EOF while parsing a value"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    auto e = zazu_proto::read_envelope<Req>(r.line);
    // Refused rows must leave the loop here, since their slk is null and can't be made into a
    // std::string.
    if (r.error) {
      ASSERT_FALSE(e);
      EXPECT_EQ(strip_pos(e.error().message), r.error);
      continue;
    }
    ASSERT_TRUE(e) << e.error().message;
    if (std::string(r.slk) == "<none>") {
      EXPECT_FALSE(e->slk);
    } else {
      // An absent token compares unequal to any string, so the "" row fails if the reader drops an
      // empty token.
      EXPECT_EQ(e->slk, std::string(r.slk));
    }
    EXPECT_EQ(std::get<Ping>(e->request).request_id, "r");
  }
  // With the object around them, 127 arrays make 128 levels. They sit under a key the envelope
  // doesn't know, so skipped values count towards the limit too.
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_EQ(strip_pos(zazu_proto::read_envelope<Req>("{\"x\":" + deep + "}").error().message),
            "recursion limit exceeded");
}

TEST(Envelope, BareFallback) {
  // read_envelope refuses this same text for want of `request`.
  auto bare = zazu_proto::read_envelope_or_bare<Req>(R"({"type":"wallet_list","request_id":"r"})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->slk);
  // Neither shape fits here, and the error reported is the one about the bare request's `type`,
  // not the envelope's.
  auto bad = zazu_proto::read_envelope_or_bare<Req>(R"({"slk":5,"request_id":"r"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(strip_pos(bad.error().message), "missing field `type`");
}

TEST(Envelope, Writes) {
  EXPECT_EQ(zazu_proto::write_envelope(Env{std::string("t"), Ping{"r"}}),
            R"({"slk":"t","request":{"type":"wallet_list","request_id":"r"}})");
  // Without a token the key is left out, not written as null, though the reader takes both.
  EXPECT_EQ(zazu_proto::write_envelope(Env{std::nullopt, Ping{"r"}}),
            R"({"request":{"type":"wallet_list","request_id":"r"}})");
}

}  // namespace
