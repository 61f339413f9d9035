// Byte-exact output of the writers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

using zazu_json::field;

struct Opt {
  std::string a;
  std::optional<std::string> b;
  std::optional<std::uint16_t> c;
  std::vector<std::string> d;
  double e = 0;
  static constexpr auto json_table() {
    using T = Opt;
    // Members are written in this order, whether or not they hold a value.
    return zazu_json::table<T>("Opt", field("a", &T::a), field("b", &T::b), field("c", &T::c), field("d", &T::d),
                               field("e", &T::e));
  }
};

struct Omit {
  std::optional<std::string> x;
  std::optional<std::string> y;
  static constexpr auto json_table() {
    using T = Omit;
    // kOmitAbsent leaves an empty y out of the object, while an empty x, without the flag, is
    // written as null.
    return zazu_json::table<T>("Omit", field("x", &T::x), field("y", &T::y, zazu_json::kOmitAbsent));
  }
};

TEST(JsonWriter, DeclaredOrderAndNulls) {
  Opt o{"z", std::nullopt, 7, {"p", "q"}, 1.5};
  EXPECT_EQ(zazu_json::write(o), R"({"a":"z","b":null,"c":7,"d":["p","q"],"e":1.5})");
  // The whole number 3 in a double member is written as 3.0.
  Opt w{"", std::string("v"), std::nullopt, {}, 3};
  EXPECT_EQ(zazu_json::write(w), R"({"a":"","b":"v","c":null,"d":[],"e":3.0})");
  EXPECT_EQ(zazu_json::write(Omit{}), R"({"x":null})");
  EXPECT_EQ(zazu_json::write(Omit{std::nullopt, std::string("1")}), R"({"x":null,"y":"1"})");
}

TEST(JsonWriter, Escaping) {
  // The input is a std::string because one case contains a zero byte and needs an explicit length
  // of 4. Control characters below 0x20 are escaped, while 0x7f, the slash and UTF-8 bytes pass
  // unchanged.
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string s;
    zazu_json::write_string(s, c.in);
    EXPECT_EQ(s, c.out);
    auto back = zazu_json::read<std::string>(s);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.in);
  }
}

TEST(JsonWriter, Numbers) {
  std::string s;
  zazu_json::write_double(s, 0.1);
  s += ' ';
  zazu_json::write_double(s, 1e300);
  s += ' ';
  // JSON has no infinity, so null is written instead.
  zazu_json::write_double(s, std::numeric_limits<double>::infinity());
  s += ' ';
  zazu_json::write_double(s, -2);
  EXPECT_EQ(s, "0.1 1e+300 null -2.0");
  // The written digits must read back to the same double, down to 5e-324, the smallest subnormal.
  for (double d : {0.1, 1e300, -2.0, 5e-324, 123456.789}) {
    auto back = zazu_json::read<double>(zazu_json::write(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
  }
}

// Members come out in byte order at each level: "A" (0x41), "a" (0x61), "b" (0x62), then the UTF-8
// name starting with 0xc3.
TEST(JsonWriter, DynamicValueMembersSorted) {
  nlohmann::json v = nlohmann::json::object();
  v["b"] = 1;
  v["a"] = nlohmann::json::object({{"z", nullptr}, {"B", "x"}});
  v["\xc3\xa9"] = true;
  v["A"] = -1;
  EXPECT_EQ(zazu_json::dump(v), "{\"A\":-1,\"a\":{\"B\":\"x\",\"z\":null},\"b\":1,\"\xc3\xa9\":true}");
}

}  // namespace
