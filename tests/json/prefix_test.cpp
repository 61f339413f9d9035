// The reader of a JSON text's beginning: values found whole, the beginning
// of a text value where asked for, nothing guessed past the end or past
// what stops being JSON.
#include <gtest/gtest.h>

#include <string>

#include "json/prefix.hpp"

using nlohmann::json;
using zazu_json::PrefixPath;
using zazu_json::read_prefix;

namespace {

// What was found at each path: its value, "~" + the text of a value cut
// off, or null when nothing was found.
json found(std::string_view text, std::initializer_list<PrefixPath> paths) {
  const std::vector<PrefixPath> v(paths);
  json out = json::array();
  for (const auto& f : read_prefix(text, v)) {
    if (!f) out.push_back(nullptr);
    else if (f->whole) out.push_back(f->value);
    else out.push_back("~" + f->value.get<std::string>());
  }
  return out;
}

}  // namespace

TEST(JsonPrefix, ReadsWhatTheBeginningHolds) {
  const std::initializer_list<PrefixPath> delivery = {
      {{"id"}}, {{"method"}}, {{"params", "data", "topic"}}, {{"params", "data", "message"}, true}};
  struct Case {
    const char* text;
    json expected;
  };
  const Case cases[] = {
      {R"({"id":7,"method":"irn_subscription","params":{"id":"s","data":{"topic":"t","message":"AAEC"}}})",
       {7, "irn_subscription", "t", "AAEC"}},
      {R"({"id":7,"method":"irn_subscription","params":{"id":"s","data":{"topic":"t","message":"AAEC)",
       {7, "irn_subscription", "t", "~AAEC"}},
      {R"({"id":7,"method":"irn_subscription","params":{"id":"s","data":{"topic":"t","message":)",
       {7, "irn_subscription", "t", nullptr}},
      {R"({"id":7,"method":"irn_subscription","params":{"id":"s","data":{"topic":"ab)", {7, "irn_subscription", nullptr, nullptr}},
      {R"({"id":12)", {nullptr, nullptr, nullptr, nullptr}},
      {R"({"id":"x7","method":"irn_subscription")", {"x7", "irn_subscription", nullptr, nullptr}},
      {R"({"params":{"data":{"message":"AAEC","topic":"t"}},"id":3})", {3, nullptr, "t", "AAEC"}},
      {R"({"params":{"data":{"message":"AAEC)", {nullptr, nullptr, nullptr, "~AAEC"}},
      // Values inside arrays, a repeated member, white space.
      {R"({"list":[{"id":1},[2,"x"]], "id" : 2 , "id":3})", {2, nullptr, nullptr, nullptr}},
      // What stops being JSON ends the reading; what came before stands.
      {R"({"id":7,"method":]"irn_subscription"})", {7, nullptr, nullptr, nullptr}},
      {R"({"id":7 "method":"m"})", {7, nullptr, nullptr, nullptr}},
      {R"({"id":tru)", {nullptr, nullptr, nullptr, nullptr}},
      {R"({"id":true,"method":null})", {true, nullptr, nullptr, nullptr}},
      {"", {nullptr, nullptr, nullptr, nullptr}},
      {"[", {nullptr, nullptr, nullptr, nullptr}},
      {"not json", {nullptr, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text, delivery), c.expected) << c.text;
}

TEST(JsonPrefix, TextsCutOffAreTakenAsFarAsTheyGoWhereAsked) {
  struct Case {
    std::string text;
    json expected;
  };
  const Case cases[] = {
      {R"({"a":"x\"y","b":"\u00e9z)", {"x\"y", "~\u00e9z"}},
      {R"({"a":"x","b":"pq\u00)", {"x", "~pq"}},
      {R"({"a":"x","b":"pq\)", {"x", "~pq"}},
      {R"({"a":"x","b":"pq\\)", {"x", "~pq\\"}},
      {R"({"a":"x","b":"pq\n)", {"x", "~pq\n"}},
      // A character whose bytes are cut.
      {std::string(R"({"a":"x","b":"p)") + "\xC3", {"x", "~p"}},
      {std::string(R"({"a":"x","b":"p)") + "\xE2\x80", {"x", "~p"}},
      {std::string(R"({"a":"x","b":"p)") + "\xE2\x80\x94", {"x", "~p\u2014"}},
      // Not asked to be taken in part.
      {R"({"b":"abc","a":"x)", {nullptr, "abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text, {{{"a"}}, {{"b"}, true}}), c.expected) << c.text;
}

TEST(JsonPrefix, DeepNestingEndsTheReading) {
  std::string deep(100000, '[');
  EXPECT_EQ(found(deep, {{{"id"}}}), json::array({nullptr}));
  std::string objects = R"({"id":1,"x":)";
  for (int i = 0; i < 100000; ++i) objects += R"({"x":)";
  EXPECT_EQ(found(objects, {{{"id"}}}), json::array({1}));
}
