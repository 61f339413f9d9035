// Members reached through a record held inside another, forms (another table
// for a record, as one message carries it), and the name order of sorted
// records reaching the records inside them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../common/strip_pos.hpp"
#include "json/debug.hpp"
#include "json/json.hpp"

namespace {

using zazu_json::field;
using zazu_test::strip_pos;

// Exercises three ways a json_table can shape a record beyond its own plain members: fields that
// reach into a held record, in_form, which swaps in another table for a member, and
// sorted_members, which orders names on writing. The first two tests write a value, read JSON back
// into the structs, check refusals and compare the debug text, so one table is seen to drive all
// four. The last only writes. Expected refusals are compared after strip_pos, so they hold the
// wording without the position.
struct HeldGrant {
  bool read = false;
  bool write = false;
  std::vector<std::string> only;
  friend bool operator==(const HeldGrant&, const HeldGrant&) = default;
  static constexpr auto json_table() {
    using T = HeldGrant;
    return zazu_json::table<T>("HeldGrant", field("read", &T::read), field("write", &T::write),
                               field("only", &T::only, zazu_json::kDefault));
  }
};

// A message carrying the grant's members beside its own, in an order of its own.
struct AskMsg {
  std::string id;
  // Has no name of its own in the JSON: three fields of the table each reach one of its members
  // through a pair of member pointers.
  HeldGrant grant;
  std::uint32_t days = 0;
  friend bool operator==(const AskMsg&, const AskMsg&) = default;
  static constexpr auto json_table() {
    using T = AskMsg;
    using G = HeldGrant;
    // This order fixes both the written text and the array form, so can_write comes before days
    // and can_read after it. Names and flags come from this table, not from the grant's own:
    // can_read may be absent here, while read in HeldGrant has no kDefault.
    return zazu_json::table<T>("AskMsg", field("id", &T::id), field("can_write", &T::grant, &G::write),
                               field("days", &T::days), field("can_read", &T::grant, &G::read, zazu_json::kDefault),
                               field("only", &T::grant, &G::only, zazu_json::kDefault));
  }
};

TEST(JsonInnerMembers, WrittenAndReadByNameBesideTheOuterMembers) {
  AskMsg a{"x", HeldGrant{true, false, {"m"}}, 3};
  const std::string text = zazu_json::write(a);
  EXPECT_EQ(text, R"({"id":"x","can_write":false,"days":3,"can_read":true,"only":["m"]})");
  auto back = zazu_json::read<AskMsg>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, a);

  struct Row {
    const char* in;
    AskMsg want;
  };
  // By name the order is free, and absent defaulted members keep false or an empty list. By
  // position, the true in ["y",true,2,false,["a"]] is can_write and the false is can_read.
  // ["y",false,2] may stop after days because the two fields left have kDefault.
  const Row rows[] = {
      {R"({"days":1,"can_read":true,"can_write":true,"id":"y"})", AskMsg{"y", HeldGrant{true, true, {}}, 1}},
      {R"({"id":"y","can_write":true,"days":1})", AskMsg{"y", HeldGrant{false, true, {}}, 1}},
      // The array form takes the members in the table's order.
      {R"(["y",true,2,false,["a"]])", AskMsg{"y", HeldGrant{false, true, {"a"}}, 2}},
      {R"(["y",false,2])", AskMsg{"y", HeldGrant{false, false, {}}, 2}},
  };
  for (const auto& r : rows) {
    auto got = zazu_json::read<AskMsg>(r.in);
    ASSERT_TRUE(got) << r.in << ": " << got.error().message;
    EXPECT_EQ(*got, r.want) << r.in;
  }
  struct Refusal {
    const char* in;
    const char* want;
  };
  // kDefault covers an absent member, not a null one, so can_read given as null is refused.
  // ["y",true] lacks days, which has no default; the 5 in its refusal counts the fields of the
  // table, not the three members of the struct.
  const Refusal refusals[] = {
      {R"({"id":"y","days":1})", "missing field `can_write`"},
      {R"({"id":"y","can_write":true,"can_write":false,"days":1})", "duplicate field `can_write`"},
      {R"({"id":"y","can_write":true,"days":1,"can_read":null})", "invalid type: null, expected a boolean"},
      {R"(["y",true])", "invalid length 2, expected struct AskMsg with 5 elements"},
  };
  for (const auto& r : refusals) {
    auto got = zazu_json::read<AskMsg>(r.in);
    ASSERT_FALSE(got) << r.in;
    EXPECT_EQ(strip_pos(got.error().message), r.want) << r.in;
  }
  EXPECT_EQ(zazu_json::debug_text(a), R"(AskMsg { id: "x", can_write: false, days: 3, can_read: true, only: ["m"] })");
}

// Per-mint limits as stored, and the form a request asks for them in: no used
// amount, absent limits left out.
struct MintLimits {
  std::optional<std::string> max;
  std::optional<std::string> total;
  std::string used;
  std::vector<std::string> to;
  friend bool operator==(const MintLimits&, const MintLimits&) = default;
  static constexpr auto json_table() {
    using T = MintLimits;
    return zazu_json::table<T>("MintLimits", field("max", &T::max), field("total", &T::total),
                               field("used", &T::used, zazu_json::kDefault), field("to", &T::to, zazu_json::kDefault));
  }
};
// Holds no data: its table points into MintLimits, so values are read into and written from that
// record. Having no field for used, it never writes it, and a read leaves it empty.
struct MintLimitsAsked {
  static constexpr auto json_table() {
    using T = MintLimits;
    return zazu_json::table<T>("MintLimitsAsked", field("max", &T::max, zazu_json::kOmitAbsent),
                               field("total", &T::total, zazu_json::kOmitAbsent),
                               field("to", &T::to, zazu_json::kDefault));
  }
};

struct LimitsHolder {
  std::map<std::string, MintLimits> by_mint;
  std::optional<MintLimits> one;
  std::vector<MintLimits> many;
  MintLimits stored;
  friend bool operator==(const LimitsHolder&, const LimitsHolder&) = default;
  static constexpr auto json_table() {
    using T = LimitsHolder;
    // in_form reaches the record inside the map, the optional and the vector; stored keeps the
    // table of MintLimits. The flags of the form act inside the record only, so an absent one is
    // still written as null.
    return zazu_json::table<T>("LimitsHolder", field("by_mint", &T::by_mint).in_form<MintLimitsAsked>(),
                               field("one", &T::one).in_form<MintLimitsAsked>(),
                               field("many", &T::many).in_form<MintLimitsAsked>(), field("stored", &T::stored));
  }
};

TEST(JsonForms, AMemberReadAndWrittenByAnotherTableOfItsRecord) {
  LimitsHolder h;
  h.by_mint["m"] = MintLimits{"1", std::nullopt, "0.5", {"r"}};
  h.many = {MintLimits{std::nullopt, "2", "", {}}};
  h.stored = MintLimits{"3", std::nullopt, "1", {}};
  const std::string text = zazu_json::write(h);
  EXPECT_EQ(text, R"({"by_mint":{"m":{"max":"1","to":["r"]}},"one":null,"many":[{"total":"2","to":[]}],)"
                  R"("stored":{"max":"3","total":null,"used":"1","to":[]}})");
  // What the form leaves out is not read back: a used amount given is passed over.
  auto back = zazu_json::read<LimitsHolder>(
      R"({"by_mint":{"m":{"max":"1","used":"9","to":["r"]}},"one":["4",null],"many":[{"total":"2"}],)"
      R"("stored":{"max":"3","total":null,"used":"1"}})");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->by_mint.at("m"), (MintLimits{"1", std::nullopt, "", {"r"}}));
  // Read from ["4",null] by the order of the form: max, then total, with to left to its default.
  EXPECT_EQ(back->one, (MintLimits{"4", std::nullopt, "", {}}));
  // Equal only because used is empty in h.many; a used amount there would not survive the form.
  EXPECT_EQ(back->many, h.many);
  EXPECT_EQ(back->stored, h.stored);

  struct Refusal {
    const char* in;
    const char* want;
  };
  // The names and the counts, 3 against 4, tell which table did the reading. ["1"] fails in the
  // form although total has kOmitAbsent: that flag leaves a member out on writing, but does not
  // excuse a missing array element.
  const Refusal refusals[] = {
      {R"({"by_mint":{"m":"x"},"one":null,"many":[],"stored":[null,null]})",
       "invalid type: string \"x\", expected struct MintLimitsAsked"},
      {R"({"by_mint":{"m":["1"]},"one":null,"many":[],"stored":[null,null]})",
       "invalid length 1, expected struct MintLimitsAsked with 3 elements"},
      {R"({"by_mint":{},"one":null,"many":[],"stored":["1"]})", "invalid length 1, expected struct MintLimits with 4 elements"},
  };
  for (const auto& r : refusals) {
    auto got = zazu_json::read<LimitsHolder>(r.in);
    ASSERT_FALSE(got) << r.in;
    EXPECT_EQ(strip_pos(got.error().message), r.want) << r.in;
  }
  // Debug texts show a member as its form does.
  EXPECT_EQ(zazu_json::debug_text(h),
            R"(LimitsHolder { by_mint: {"m": MintLimitsAsked { max: Some("1"), total: None, to: ["r"] }}, one: None, )"
            R"(many: [MintLimitsAsked { max: None, total: Some("2"), to: [] }], )"
            R"(stored: MintLimits { max: Some("3"), total: None, used: "1", to: [] } })");
}

// A sorted record writes the records inside it in name order too; alone, they
// keep their declared order.
struct SortedAnswer {
  // Declared first but last by name, so its place at the end shows that the outer members are
  // sorted too.
  std::string z;
  MintLimits limits;
  std::optional<MintLimits> maybe;
  std::vector<MintLimits> list;
  std::map<std::string, MintLimits> map;
  std::map<std::string, MintLimits> asked;
  static constexpr auto json_table() {
    using T = SortedAnswer;
    return zazu_json::table<T>("SortedAnswer", field("z", &T::z), field("limits", &T::limits), field("maybe", &T::maybe),
                               field("list", &T::list), field("map", &T::map),
                               field("asked", &T::asked).in_form<MintLimitsAsked>())
        .sorted_members();
  }
};

TEST(JsonSortedMembers, ReachTheRecordsInside) {
  const MintLimits l{"1", std::nullopt, "0", {"r"}};
  EXPECT_EQ(zazu_json::write(l), R"({"max":"1","total":null,"used":"0","to":["r"]})");
  SortedAnswer a{"", l, l, {l}, {{"k", l}}, {{"k", l}}};
  // Here to sorts before total, being the shorter of two names that begin alike up to its end.
  const std::string sorted = R"({"max":"1","to":["r"],"total":null,"used":"0"})";
  EXPECT_EQ(zazu_json::write(a), R"({"asked":{"k":{"max":"1","to":["r"]}},"limits":)" + sorted + R"(,"list":[)" +
                                     sorted + R"(],"map":{"k":)" + sorted + R"(},"maybe":)" + sorted + R"(,"z":""})");
}

}  // namespace
