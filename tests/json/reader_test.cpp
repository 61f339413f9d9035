// Record, enumeration and syntax refusals of the JSON layer, row by row.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

using zazu_json::field;
using zazu_json::kDefault;

// Pins the exact wording and position of what the JSON reader refuses, next to the inputs it must
// accept. Sample has a member for each kind under test, and err_of turns a read of it into one
// string, the message or <ok>, so each row of the large table is a plain comparison. The later
// tests look at the values read, the nesting limit, the UTF-8 checks, and read_value, which starts
// from an already parsed value and so has no position to report.
enum class Color { Red, Green, Blue };
// The names stand in the order of the enumerators, green being second like Color::Green, and the
// unknown variant refusal lists them in this order. Moving one side without the other would change
// what a name reads as.
constexpr auto json_enum(Color) { return zazu_json::enum_table<Color>({"red", "green", "blue"}); }

struct Limits {
  std::optional<std::string> max_amount_per_tx;
  std::optional<std::string> total_budget;
  std::vector<std::string> recipient_whitelist;
  static constexpr auto json_table() {
    using T = Limits;
    return zazu_json::table<T>("Limits", field("max_amount_per_tx", &T::max_amount_per_tx),
                               field("total_budget", &T::total_budget),
                               field("recipient_whitelist", &T::recipient_whitelist, kDefault))
        .omit_absent();
  }
  bool operator==(const Limits&) const = default;
};

struct Sample {
  // The one member that is neither optional nor defaulted, so {"name":"a"} is the smallest object
  // that reads.
  std::string name;
  bool flag = false;
  std::uint16_t small = 0;
  std::uint32_t mid = 0;
  std::uint64_t big = 0;
  // The trailing underscore avoids the C++ keyword; the JSON name given in the table is signed.
  std::int64_t signed_ = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  // Optional but without kDefault: it may be missing from an object, yet the array form needs an
  // element for it, if only null.
  std::optional<std::string> memo;
  // With kDefault an absent member keeps this initializer; an explicit null is refused instead of
  // falling back to it.
  std::string network = "solana";
  std::map<std::string, Limits> limits;
  std::optional<Color> color;
  static constexpr auto json_table() {
    using T = Sample;
    // The order here decides the lengths in the array refusals. For ["a"], positions 1 to 7 are
    // defaulted and memo at position 8 is not, which gives invalid length 8 rather than 1. With
    // nine elements, network and limits are filled in and color at position 11 stops the read,
    // which gives 11.
    return zazu_json::table<T>(
        "Sample", field("name", &T::name), field("flag", &T::flag, kDefault), field("small", &T::small, kDefault),
        field("mid", &T::mid, kDefault), field("big", &T::big, kDefault), field("signed", &T::signed_, kDefault),
        field("ratio", &T::ratio, kDefault), field("tags", &T::tags, kDefault), field("memo", &T::memo),
        field("network", &T::network, kDefault), field("limits", &T::limits, kDefault),
        field("color", &T::color));
  }
};

struct Pair {
  std::string id;
  std::string action;
  static constexpr auto json_table() {
    using T = Pair;
    return zazu_json::table<T>("Pair", field("id", &T::id), field("action", &T::action));
  }
};

struct Row {
  const char* input;
  const char* error;  // nullptr: reads
};

// Gives <ok> for a read that succeeds, so accepted and refused rows go through the same
// comparison.
std::string err_of(const char* input) {
  auto r = zazu_json::read<Sample>(input);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(JsonReader, RecordRefusals) {
  // A column is that of the last character taken: in {"name":5} the 5 is the 9th, while null in
  // its place ends at the 12th. A number that does not fit its member is an invalid value, but
  // 18446744073709551616 is one past the largest u64, is taken as floating point and so becomes an
  // invalid type. Duplicates are refused for known names only, even when the first value was null;
  // zzz may repeat. Members are checked while the text is parsed, so the first fault in the text
  // is the one reported.
  const Row rows[] = {
      {R"({"name":"a"})", nullptr},
      {R"(  {"name":"a"}  )", nullptr},
      {"{\"name\":\"a\"}\r\n", nullptr},
      {R"({"zzz":[1,{"a":2}],"name":"a","zzz":3})", nullptr},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"flag":true})", "missing field `name` at line 1 column 13"},
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
      {R"({"name":"a","flag":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 24"},
      {R"({"name":"a","small":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 25"},
      {R"({"name":"a","small":65535})", nullptr},
      {R"({"name":"a","small":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 22"},
      {R"({"name":"a","mid":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"name":"a","mid":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 21"},
      {R"({"name":"a","big":3600.0})", "invalid type: floating point `3600.0`, expected u64 at line 1 column 24"},
      {R"({"name":"a","big":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 21"},
      {R"({"name":"a","big":"3600"})", "invalid type: string \"3600\", expected u64 at line 1 column 24"},
      {R"({"name":"a","big":18446744073709551615})", nullptr},
      {R"({"name":"a","big":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 38"},
      {R"({"name":"a","signed":-9223372036854775808})", nullptr},
      {R"({"name":"a","signed":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 40"},
      {R"({"name":"a","ratio":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 23"},
      {R"({"name":"a","ratio":-0})", nullptr},
      {R"({"name":"a","tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 22"},
      {R"({"name":"a","tags":["x",1]})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"name":"a","network":null})", "invalid type: null, expected a string at line 1 column 26"},
      {R"({"name":"a","memo":null,"memo":"x"})", "duplicate field `memo` at line 1 column 30"},
      {R"({"name":"a","limits":null})", "invalid type: null, expected a map at line 1 column 25"},
      {R"({"name":"a","limits":{"m":{"total_budget":1}}})",
       "invalid type: integer `1`, expected a string at line 1 column 43"},
      {R"({"name":"a","limits":{"m":7}})", "invalid type: integer `7`, expected struct Limits at line 1 column 27"},
      {R"({"name":"a","color":"Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 25"},
      {R"({"name":"a","color":{"blue":null}})", nullptr},
      {R"({"name":"a","color":{"blue":1}})", "invalid type: integer `1`, expected unit at line 1 column 29"},
      {R"({"name":"a","color":{}})", "expected value at line 1 column 22"},
      {R"({"name":"a","color":{"blue":null,"red":null}})", "expected value at line 1 column 34"},
      {R"({"name":"a","color":{7:null}})", "invalid type: integer `7`, expected variant identifier at line 1 column 22"},
      {R"({"name":"a","color":7})", "expected value at line 1 column 21"},
      {R"({"name":"a"} {})", "trailing characters at line 1 column 14"},
      {R"({"name":"a"}x)", "trailing characters at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n{\"name\":\n5}", "invalid type: integer `5`, expected a string at line 3 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({1:"a"})", "key must be a string at line 1 column 2"},
      {R"({"name":"a\q"})", "invalid escape at line 1 column 12"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"({"name":01})", "invalid number at line 1 column 10"},
      {R"({"name":1e400})", "number out of range at line 1 column 9"},
      // A refusal found earlier in the text wins over a later syntax fault.
      {R"({"name":5,)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"zzz":[1,2,}, "name":5})", "expected value at line 1 column 13"},
      // Array form: values in member order, trailing defaulted members left out.
      // An optional member without a default still needs its element.
      {R"(["a"])", "invalid length 8, expected struct Sample with 12 elements at line 1 column 5"},
      {R"(["a",false,0,0,0,0,0,[],null])", "invalid length 11, expected struct Sample with 12 elements at line 1 column 29"},
      {R"(["a",true,1,2,3,-4,0.5,["t"],null,"net",{},"red"])", nullptr},
      {R"([])", "invalid length 0, expected struct Sample with 12 elements at line 1 column 2"},
      {R"(["a",true,1,2,3,-4,0.5,["t"],null,"net",{},"red",1])", "trailing characters at line 1 column 50"},
  };
  for (const auto& row : rows) {
    // Puts the input into the failure message, since the comparison below shows only the two
    // results.
    SCOPED_TRACE(row.input);
    EXPECT_EQ(err_of(row.input), row.error ? row.error : "<ok>");
  }
}

TEST(JsonReader, ValuesAsRead) {
  auto r = zazu_json::read<Sample>(
      R"({"name":"a\u00e9\ud83d\ude00\n","flag":true,"small":7,"big":18446744073709551615,"signed":-5,)"
      R"("ratio":2,"tags":["x","x"],"memo":null,"limits":{"m":{"total_budget":"5"},"m":{"max_amount_per_tx":"1"}},)"
      R"("color":"green"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, "a\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->small, 7);
  EXPECT_EQ(r->big, 18446744073709551615ull);
  EXPECT_EQ(r->signed_, -5);
  // Written as the integer 2 in the text: a floating member takes an integer, while an integer
  // member refuses even 3600.0.
  EXPECT_EQ(r->ratio, 2.0);
  // A list keeps repeated values, unlike the map keys below.
  EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "x"}));
  EXPECT_FALSE(r->memo);
  EXPECT_EQ(r->network, "solana");
  // Checked before the lookup, which would itself add a missing key. The second m replaces the
  // first entry whole: its total_budget of 5 is gone, not merged with the later max_amount_per_tx.
  ASSERT_EQ(r->limits.size(), 1u);
  // A repeated map key keeps its later value.
  EXPECT_EQ(r->limits["m"], (Limits{std::string("1"), std::nullopt, {}}));
  EXPECT_EQ(r->color, Color::Green);
}

TEST(JsonReader, NestingLimit) {
  auto nest = [](int levels) {
    std::string s(levels, '[');
    s += std::string(levels, ']');
    return s;
  };
  // 127 open levels are the most allowed; the 128th bracket is refused where it stands, hence
  // column 128 below.
  EXPECT_TRUE(zazu_json::parse_value(nest(127)));
  auto r = zazu_json::parse_value(nest(128));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 128");
  // Inside a record: a skipped member nests too.
  std::string deep = R"({"name":"a","x":)" + nest(127) + "}";
  // The record itself counts as one level, so the 127th bracket is level 128. The text before the
  // brackets is 16 characters long, which puts that bracket at column 16 + 127 = 143. With 126
  // brackets the depth is 127 and the text reads.
  EXPECT_EQ(err_of(deep.c_str()), "recursion limit exceeded at line 1 column 143");
  std::string ok = R"({"name":"a","x":)" + nest(126) + "}";
  EXPECT_EQ(err_of(ok.c_str()), "<ok>");
}

TEST(JsonReader, Utf8Checked) {
  // Three kinds of bad bytes follow: ff, which never occurs in UTF-8; c0 80, an overlong form of
  // zero; and ed a0 80, an encoded surrogate. The refusal points at the first byte of the
  // sequence, column 2 after the quote.
  EXPECT_EQ(zazu_json::parse_value("\"\xff\"").error().message, "invalid unicode code point at line 1 column 2");
  EXPECT_EQ(zazu_json::parse_value("\"\xc0\x80\"").error().message, "invalid unicode code point at line 1 column 2");
  EXPECT_EQ(zazu_json::parse_value("\"\xed\xa0\x80\"").error().message,
            "invalid unicode code point at line 1 column 2");
  // Not a raw literal, so the string holds the control byte itself, at column 3, and not an escape
  // for it.
  EXPECT_EQ(zazu_json::parse_value("\"a\x01\"").error().message,
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
  // Raw literals here, so the reader sees the escape. Half a surrogate pair is refused at its last
  // hex digit, column 7, with different wording for a leading half and a trailing one.
  EXPECT_EQ(zazu_json::parse_value(R"("\ud800")").error().message,
            "lone leading surrogate in hex escape at line 1 column 7");
  EXPECT_EQ(zazu_json::parse_value(R"("\udc00")").error().message, "invalid unicode code point at line 1 column 7");
  EXPECT_TRUE(zazu_json::parse_value("\"\xf0\x9f\x98\x80\""));
}

TEST(JsonReader, FromParsedValueHasNoPosition) {
  nlohmann::json v = {{"flag", true}};
  auto r = zazu_json::read_value<Sample>(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `name`");
  // The wording depends on the way in: the same wrong kind read from text, "color":7 in the rows
  // above, gives only expected value.
  auto c = zazu_json::read_value<Color>(nlohmann::json(5));
  EXPECT_EQ(c.error().message, "invalid type: integer `5`, expected string or map");
  // Pair needs exactly two elements. A third is counted here because the whole array is at hand,
  // whereas reading from text stops at the extra element with trailing characters.
  auto p = zazu_json::read_value<Pair>(nlohmann::json::array({"a", "b", "c"}));
  EXPECT_EQ(p.error().message, "invalid length 3, expected fewer elements in array");
  EXPECT_TRUE(zazu_json::read_value<Pair>(nlohmann::json::array({"a", "b"})));
}

TEST(JsonReader, DynamicValueSortsAndKeepsNumberKinds) {
  auto v = zazu_json::parse_value(R"({"b":1,"a":-2,"c":1.5,"d":[true,null,"x"]})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  // In nlohmann::json this also holds for unsigned numbers, so the line shows that -2 stayed an
  // integer, not which integer kind it is.
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["c"].is_number_float());
  // The object keeps its keys sorted, so a comes before b although the text had b first. The
  // lookups above added nothing, since each key exists.
  EXPECT_EQ(zazu_json::dump(*v), R"({"a":-2,"b":1,"c":1.5,"d":[true,null,"x"]})");
}

}  // namespace
