// Adjacent and internal tagging of unions.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json/json.hpp"

namespace {

using zazu_json::field;
using zazu_json::kDefault;

// Having no json_table makes this a unit alternative: there is no content to read, and the written
// form carries the tag alone.
struct Ping {
  static constexpr std::string_view json_tag = "Ping";
};
struct Get {
  static constexpr std::string_view json_tag = "Get";
  std::string key;
  // Needs no flag in the table to be optional on input: `{"key":"k"}` reads and leaves limit
  // empty. On output an empty limit is still written, as null.
  std::optional<std::uint32_t> limit;
  static constexpr auto json_table() {
    using T = Get;
    // objects_only() rules out the array form of this record, so `"params":["k"]` fails with
    // "invalid type: sequence". Hello and Send do not set it and can be read from arrays.
    return zazu_json::table<T>("Get", field("key", &T::key), field("limit", &T::limit)).objects_only();
  }
};
using Cmd = std::variant<Ping, Get>;

struct Hello {
  static constexpr std::string_view json_tag = "hello";
  std::string request_id;
  static constexpr auto json_table() {
    using T = Hello;
    return zazu_json::table<T>("Hello", field("request_id", &T::request_id));
  }
};
struct Send {
  static constexpr std::string_view json_tag = "send";
  std::string request_id;
  std::string to;
  // Kept when the member is absent, because the table marks it kDefault. An explicit null does not
  // count as absent and is refused as "expected a string".
  std::string network = "solana";
  std::optional<std::string> memo;
  static constexpr auto json_table() {
    using T = Send;
    // The order of the fields is also the order of the written members and of the array form:
    // `["send","r","t","n",null]` fills request_id, to, network and memo in turn.
    return zazu_json::table<T>("Send", field("request_id", &T::request_id), field("to", &T::to),
                               field("network", &T::network, kDefault), field("memo", &T::memo));
  }
};
using Req = std::variant<Hello, Send>;

// A unit alternative again, this time in an internally tagged union. Its partner Hello also
// belongs to Req, which works because the tagging style is attached to the union and not to the
// alternative.
struct Beat {
  static constexpr std::string_view json_tag = "beat";
};
using Frame = std::variant<Hello, Beat>;

}  // namespace

// These specialisations have to stand outside the unnamed namespace, which does not enclose
// zazu_json, and before the first read or write of the union, which would otherwise instantiate
// the primary template.
template <>
struct zazu_json::Tagging<Cmd> {
  static constexpr auto style = zazu_json::TagStyle::Adjacent;
  // Appears in the error texts, as in "unit variant Cmd::Ping" and "adjacently tagged enum Cmd",
  // so renaming it changes the expected messages below.
  static constexpr std::string_view name = "Cmd";
};
template <>
struct zazu_json::Tagging<Req> {
  // The tag sits among the record's own members, as in `{"type":"hello","request_id":"r"}`, with
  // no `params` around them.
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "Req";
};
template <>
struct zazu_json::Tagging<Frame> {
  static constexpr auto style = zazu_json::TagStyle::Internal;
  static constexpr std::string_view name = "Frame";
};

namespace {

// The error is the whole message with its line and column, so a row also fails when the reader
// stops at another place.
struct TaggingRow {
  const char* input;
  const char* error;  // nullptr: reads
};

TEST(JsonTagging, Adjacent) {
  // Columns count from 1 and give the point the reader has reached. In
  // `{"type":"Ping","params":{}}` that is the brace at column 25. When `params` comes first its
  // value is held until the tag is read, so in `{"params":{"key":5},"type":"Get"}` the wrong 5 is
  // reported at column 32, the closing quote of "Get", and not at the 5 itself.
  const TaggingRow rows[] = {
      {R"({"type":"Ping"})", nullptr},
      {R"({"type":"Ping","params":null})", nullptr},
      {R"({"params":null,"type":"Ping"})", nullptr},
      {R"({"type":{"Ping":null}})", nullptr},
      {R"(["Ping",null])", nullptr},
      {R"(["Get",{"key":"k"}])", nullptr},
      {R"({"x":1,"type":"Ping","y":[1,{"a":2}],"x":2})", nullptr},
      {R"({"params":{"key":"k","zz":1},"type":"Get"})", nullptr},
      {R"({"type":"Ping","params":{}})", "invalid type: map, expected unit variant Cmd::Ping at line 1 column 25"},
      {R"({"type":"Get"})", "missing field `params` at line 1 column 14"},
      {R"({"type":"Get","params":null})", "invalid type: null, expected struct variant Cmd::Get at line 1 column 27"},
      {R"({"type":"Get","params":["k"]})", "invalid type: sequence, expected struct variant Cmd::Get at line 1 column 24"},
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"({"params":{"key":"k"}})", "missing field `type` at line 1 column 22"},
      {R"({"type":"ping"})", "unknown variant `ping`, expected one of `Ping`, `Get` at line 1 column 14"},
      {R"({"type":"Ping","type":"Ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"params":null,"params":null,"type":"Ping"})", "duplicate field `params` at line 1 column 23"},
      {R"({"type":7})", "expected value at line 1 column 9"},
      {R"({"type":{"Ping":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
      {R"({"type":{}})", "expected value at line 1 column 10"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Cmd at line 1 column 2"},
      {R"(["Ping"])", "invalid length 1, expected adjacently tagged enum Cmd at line 1 column 8"},
      {R"([7,null])", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
      {R"(["Ping",null,1])", "trailing characters at line 1 column 14"},
      {R"("Ping")", "invalid type: string \"Ping\", expected adjacently tagged enum Cmd at line 1 column 6"},
      // A held value is not looked at before the name is known.
      {R"({"params":{"key":5},"type":"Nope"})",
       "unknown variant `Nope`, expected one of `Ping`, `Get` at line 1 column 33"},
      {R"({"params":{"key":5},"type":"Get"})", "invalid type: integer `5`, expected a string at line 1 column 32"},
      // ... but its repeated members are kept, so the record still refuses them.
      {R"({"params":{"key":"a","key":"a"},"type":"Get"})", "duplicate field `key` at line 1 column 44"},
      {R"({"type":"Get","params":{"key":"a","key":"a"}})", "duplicate field `key` at line 1 column 39"},
      {R"({"type":"Get","params":{"key":"a","limit":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 44"},
      {R"({"type":"Get","params":{"key":"a"},"params":1})", "duplicate field `params` at line 1 column 43"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto r = zazu_json::read<Cmd>(row.input);
    // Success is mapped to "<ok>" on both sides, so one comparison covers both kinds of row, and
    // an unexpected failure prints its message.
    EXPECT_EQ(r ? std::string("<ok>") : r.error().message, row.error ? row.error : "<ok>");
  }
  // A unit alternative is written without `params`, although a null there is accepted on input.
  EXPECT_EQ(zazu_json::write(Cmd{Ping{}}), R"({"type":"Ping"})");
  EXPECT_EQ(zazu_json::write(Cmd{Get{"k", std::nullopt}}), R"({"type":"Get","params":{"key":"k","limit":null}})");
}

TEST(JsonTagging, Internal) {
  // Lengths in the array form leave out the tag, so `["hello","r","x"]` has length 2. When
  // elements run out, the number is the index of the first field that cannot be filled.
  // `["send","r"]` stops at `to`, index 1. `["send","r","t"]` passes network, index 2, thanks to
  // its default, and stops at memo, index 3; an optional field may be missing from an object but
  // not from an array.
  const TaggingRow rows[] = {
      {R"({"type":"hello","request_id":"r"})", nullptr},
      {R"({"request_id":"r","type":"hello"})", nullptr},
      {R"({"type":"hello","request_id":"r","extra":{"a":[1,2]}})", nullptr},
      {R"({"type":"hello"})", "missing field `request_id` at line 1 column 16"},
      {R"({"request_id":"r"})", "missing field `type` at line 1 column 18"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"HELLO","request_id":"r"})",
       "unknown variant `HELLO`, expected one of `hello`, `send` at line 1 column 15"},
      {R"({"type":"hello","type":"hello","request_id":"r"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":"hello","request_id":"r","request_id":"r"})", "duplicate field `request_id` at line 1 column 50"},
      {R"({"type":1,"request_id":"r"})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Req at line 1 column 1"},
      {R"(null)", "invalid type: null, expected internally tagged enum Req at line 1 column 4"},
      {R"({"type":"send","request_id":"r","to":"t","network":null})",
       "invalid type: null, expected a string at line 1 column 56"},
      {R"({"type":"send","request_id":"r","to":"t"})", nullptr},
      {R"(["send","r","t"])", "invalid length 3, expected struct variant Req::Send with 4 elements at line 1 column 16"},
      {R"(["send","r","t","n",null])", nullptr},
      {R"(["send","r"])", "invalid length 1, expected struct variant Req::Send with 4 elements at line 1 column 12"},
      {R"(["hello","r","x"])", "invalid length 2, expected 1 element in sequence at line 1 column 17"},
      {R"(["send","r","t","n",null,1])", "invalid length 5, expected 4 elements in sequence at line 1 column 27"},
      {R"({"type":"hello","request_id":"r"} x)", "trailing characters at line 1 column 35"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto r = zazu_json::read<Req>(row.input);
    EXPECT_EQ(r ? std::string("<ok>") : r.error().message, row.error ? row.error : "<ok>");
  }
  // The tag stands between the record's members here, so those before it must be held until the
  // alternative is known.
  auto s = zazu_json::read<Req>(R"({"to":"t","type":"send","request_id":"r"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<Send>(*s).network, "solana");
  EXPECT_EQ(zazu_json::write(Req{Send{"r", "t", "n", std::nullopt}}),
            R"({"type":"send","request_id":"r","to":"t","network":"n","memo":null})");

  // From a parsed value the tag may be the variant's index.
  EXPECT_TRUE(zazu_json::read_value<Req>(nlohmann::json{{"type", 1}, {"request_id", "r"}, {"to", "t"}}));
  // Index 2 is one past the last of the two alternatives. The message has no line and column
  // because a parsed value has no text position.
  auto big = zazu_json::read_value<Req>(nlohmann::json{{"type", 2}, {"request_id", "r"}});
  EXPECT_EQ(big.error().message, "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

// A unit alternative of an internally tagged union ignores the other members
// of an object; in the array form nothing may follow its tag.
TEST(JsonTagging, InternalUnitAlternative) {
  // The object row gives request_id the number 5, which Hello would refuse. It passes because Beat
  // has no fields to check it against.
  const TaggingRow rows[] = {
      {R"({"type":"beat"})", nullptr},
      {R"({"x":[1,{}],"type":"beat","request_id":5})", nullptr},
      {R"(["beat"])", nullptr},
      {R"(["beat",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
      {R"(["beat",null,{}])", "invalid length 2, expected 0 elements in sequence at line 1 column 16"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto r = zazu_json::read<Frame>(row.input);
    EXPECT_EQ(r ? std::string("<ok>") : r.error().message, row.error ? row.error : "<ok>");
  }
  EXPECT_EQ(zazu_json::write(Frame{Beat{}}), R"({"type":"beat"})");
}

}  // namespace
