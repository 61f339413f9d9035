// Debug texts derived from the record tables, and secrets kept out of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/secret.hpp"
#include "base/time.hpp"
#include "json/common.hpp"
#include "json/debug.hpp"

namespace {

using zazu_json::debug_text;
using zazu_json::field;
using zazu_json::kDefault;
using zazu_json::kOmitAbsent;
using zazu_json::kSecret;

// Checks that debug_text prints a record from the same json_table that read and write use, with
// secret members shown as [redacted] while the JSON keeps their values. The records and the Action
// union below supply the cases; the Tagging specialization has to stand before the tests, because
// they instantiate the reader, the writer and the debug text for Action. The tests cover the debug
// text itself, a write and read back, and the refusals of read, which must not carry a secret
// value either.
enum class Level { Low, High };
constexpr auto json_enum(Level) { return zazu_json::enum_table<Level>({"low", "high"}); }

struct Relay {
  std::string url;
  // Two flags are joined for this member: absent it shows as None, present as Some([redacted]), so
  // a debug text tells that a secret exists but not what it is.
  std::optional<std::string> secret;
  static constexpr auto json_table() {
    using T = Relay;
    return zazu_json::table<T>("Relay", field("url", &T::url), field("secret", &T::secret, kOmitAbsent | kSecret));
  }
};

// A table without fields prints as its bare name, with no braces after it.
struct Empty {
  static constexpr auto json_table() { return zazu_json::table<Empty>("Empty"); }
};

// The table order is the order of the debug text, so adding or moving a member changes both
// expected texts in EveryKind.
struct All {
  std::string text;
  bool flag = false;
  std::uint8_t small = 0;
  std::int64_t big = 0;
  double ratio = 0;
  std::optional<std::string> memo;
  std::vector<std::string> list;
  std::map<std::string, std::uint32_t> counts;
  Level level = Level::Low;
  zazu_base::UtcTime at{};
  nlohmann::json any;
  Empty empty;
  // Marked on a plain string, so it prints [redacted] even when empty: the text does not tell an
  // unset token from a set one.
  std::string token;
  Relay relay;
  std::optional<Relay> spare;
  static constexpr auto json_table() {
    using T = All;
    return zazu_json::table<T>("All", field("text", &T::text), field("flag", &T::flag), field("small", &T::small),
                               field("big", &T::big), field("ratio", &T::ratio), field("memo", &T::memo),
                               field("list", &T::list), field("counts", &T::counts), field("level", &T::level),
                               field("at", &T::at), field("any", &T::any), field("empty", &T::empty),
                               field("token", &T::token, kSecret), field("relay", &T::relay),
                               field("spare", &T::spare, kDefault));
  }
};

// Without a json_table, this alternative prints its json_variant, Lock; PingAction has none and
// falls back to its json_tag, ping.
struct Lock {
  static constexpr std::string_view json_tag = "lock";
  static constexpr std::string_view json_variant = "Lock";
};
struct Unlock {
  static constexpr std::string_view json_tag = "unlock";
  std::string wallet;
  std::string password;
  static constexpr auto json_table() {
    using T = Unlock;
    return zazu_json::table<T>("Unlock", field("wallet", &T::wallet), field("password", &T::password, kSecret));
  }
};
struct PingAction {
  static constexpr std::string_view json_tag = "ping";
};
using Action = std::variant<Lock, Unlock, PingAction>;

// Neither field carries kSecret: the SecretString type alone brings the redaction. Inside a vector
// it works element by element, so the number of secrets still shows.
struct Export {
  zazu_base::SecretString seed;
  std::vector<zazu_base::SecretString> more;
  static constexpr auto json_table() {
    using T = Export;
    return zazu_json::table<T>("Export", field("seed", &T::seed), field("more", &T::more));
  }
};

}  // namespace

// The unnamed namespace is closed first because a specialization of a zazu_json template must be
// declared in a namespace that encloses the template. The Adjacent style puts the tag and the
// members side by side, as in {"type":"unlock","params":{...}}.
template <>
struct zazu_json::Tagging<Action> {
  static constexpr auto style = zazu_json::TagStyle::Adjacent;
  static constexpr std::string_view name = "Action";
};

namespace {

TEST(JsonDebugText, EveryKind) {
  All a;
  a.text = "q\"\n\x01";
  a.flag = true;
  // std::uint8_t is usually a character type, so expecting 200 in the text catches code that would
  // print it as a character.
  a.small = 200;
  a.big = -7;
  a.ratio = 2;
  a.memo = "m";
  a.list = {"x", "y"};
  // std::map orders its keys, so a comes out before b although it is given after it.
  a.counts = {{"b", 2}, {"a", 1}};
  a.level = Level::High;
  // 1740830400 seconds after the start of 1970 is 2025-03-01T12:00:00Z; with zero as the second
  // value the time prints without a fraction.
  a.at = zazu_base::UtcTime{1740830400, 0};
  a.any = nlohmann::json{{"k", 1}};
  a.token = "tok-123";
  a.relay = {"wss://r", std::nullopt};
  a.spare = Relay{"wss://s", std::string("sec-456")};
  EXPECT_EQ(debug_text(a),
            R"(All { text: "q\"\n\u{1}", flag: true, small: 200, big: -7, ratio: 2.0, memo: Some("m"), )"
            R"(list: ["x", "y"], counts: {"a": 1, "b": 2}, level: high, at: 2025-03-01T12:00:00Z, )"
            R"(any: {"k":1}, empty: Empty, token: [redacted], relay: Relay { url: "wss://r", secret: None }, )"
            R"(spare: Some(Relay { url: "wss://s", secret: Some([redacted]) }) })");
  // The mark changes nothing on the wire.
  const std::string json = zazu_json::write(a);
  EXPECT_NE(json.find(R"("token":"tok-123")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("secret":"sec-456")"), std::string::npos) << json;
  auto back = zazu_json::read<All>(json);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->token, "tok-123");
  EXPECT_EQ(back->spare->secret, "sec-456");

  All empty;
  EXPECT_EQ(debug_text(empty),
            R"(All { text: "", flag: false, small: 0, big: 0, ratio: 0.0, memo: None, list: [], counts: {}, )"
            R"(level: low, at: 1970-01-01T00:00:00Z, any: null, empty: Empty, token: [redacted], )"
            R"(relay: Relay { url: "", secret: None }, spare: None })");
}

TEST(JsonDebugText, TaggedUnionsAndTheirSecrets) {
  struct Row {
    Action a;
    std::string want;
  };
  const Row rows[] = {
      {Action{Lock{}}, "Lock"},
      {Action{PingAction{}}, "ping"},
      {Action{Unlock{"w1", "hunter2"}}, R"(Unlock { wallet: "w1", password: [redacted] })"},
  };
  for (const auto& r : rows) EXPECT_EQ(debug_text(r.a), r.want);
  const std::string json = zazu_json::write(Action{Unlock{"w1", "hunter2"}});
  EXPECT_EQ(json, R"({"type":"unlock","params":{"wallet":"w1","password":"hunter2"}})");
  EXPECT_EQ(debug_text(std::vector<Action>{Lock{}, Unlock{"w", "p"}}), R"([Lock, Unlock { wallet: "w", password: [redacted] }])");
}

TEST(JsonDebugText, SecretStringsAreRedactedUnmarked) {
  Export e{zazu_base::SecretString("abandon ability"), {}};
  e.more.emplace_back("k1");
  EXPECT_EQ(debug_text(e), "Export { seed: [redacted], more: [[redacted]] }");
  EXPECT_EQ(zazu_json::write(e), R"({"seed":"abandon ability","more":["k1"]})");
}

// A refusal while reading a secret member names the kind of value found,
// never the value: the text reaches logs, front ends and agents.
TEST(JsonDebugText, SecretValuesStayOutOfReadErrors) {
  struct Row {
    std::string json;
    std::string want;  // the refusal without its position
    // Looked for anywhere in the refusal. For -98765 it is held without the sign, so the digits
    // alone would be caught too.
    std::string secret;
  };
  const Row rows[] = {
      {R"({"wallet":"w","password":12345})", "invalid type: integer, expected a string", "12345"},
      {R"({"wallet":"w","password":-98765})", "invalid type: integer, expected a string", "98765"},
      {R"({"wallet":"w","password":31.4159})", "invalid type: floating point, expected a string", "31.4159"},
      {R"({"wallet":"w","password":true})", "invalid type: boolean, expected a string", "true"},
  };
  for (const auto& r : rows) {
    auto got = zazu_json::read<Unlock>(r.json);
    ASSERT_FALSE(got) << r.json;
    EXPECT_TRUE(got.error().text().starts_with(r.want)) << got.error().text();
    EXPECT_EQ(got.error().text().find(r.secret), std::string::npos) << got.error().text();
  }
  // Inside a tagged union, in the array form, and in a list of secret texts.
  auto tagged = zazu_json::read<Action>(R"({"type":"unlock","params":{"wallet":"w","password":424242}})");
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().text().find("424242"), std::string::npos) << tagged.error().text();
  // The array form matches by position: 535353 falls on password, the second field, so the mark
  // must hold with no member name in the text.
  auto array = zazu_json::read<Unlock>(R"(["w", 535353])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().text().find("535353"), std::string::npos) << array.error().text();
  // The first element reads; the refusal comes from the second, inside the list.
  auto listed = zazu_json::read<Export>(R"({"seed":"s","more":["k1", 8675309]})");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text().find("8675309"), std::string::npos) << listed.error().text();
  auto seed = zazu_json::read<Export>(R"({"seed":271828,"more":[]})");
  ASSERT_FALSE(seed);
  EXPECT_EQ(seed.error().text().find("271828"), std::string::npos) << seed.error().text();
  // Members that are not secret keep the value in their refusal.
  auto plain = zazu_json::read<Unlock>(R"({"wallet":777,"password":"p"})");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().text().starts_with("invalid type: integer `777`, expected a string")) << plain.error().text();
}

}  // namespace
