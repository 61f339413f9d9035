/*
 * Tests how key and usage rows are converted between the slks and slk_usage tables and their
 * in-memory form. Most tests work both ends of a MigratedDb: one side goes through the d.slks
 * handle, the other through d.sql, which runs raw statements and returns their output as text.
 * Rows written through the handle are checked as stored text, and rows written by hand, with
 * values the handle might not produce, are checked as the handle reads them. Lookup by token and
 * listing treat a bad row differently: the lookup fails, while the list carries on and reports it.
 * The last test calls the usage conversion directly, with no database.
 */
#include <gtest/gtest.h>

#include "db/requests.hpp"
#include "db/schema.hpp"
#include "db/slk.hpp"
#include "db/time.hpp"
#include "migrated_db.hpp"

using namespace zazu_db;
using zazu_db_test::MigratedDb;
namespace core = zazu_core::slk;
using zazu_db_test::shell;
using zazu_db_test::TempDir;

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time; pass
// literals known to parse.
core::UtcTime t(const char* text) {
  auto b = parse_rfc3339(text);
  return {b->seconds, b->nanos};
}

// A key with most fields filled, for whole-key comparison after a round trip. Several keys in one
// database need different ids and tokens; created matters where the list order is tested.
core::Slk sample(const std::string& id, const std::string& token, const char* created = "2025-01-01T00:00:00Z") {
  core::Slk k;
  k.id = id;
  k.token = token;
  k.name = "agent key";
  k.wallet_ids = {"11111111-1111-4111-8111-111111111111"};
  k.permissions.can_balance = true;
  k.permissions.can_send = true;
  k.permissions.allowed_tokens = {"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"};
  k.permissions.can_swap = true;
  k.constraints.max_amount_per_tx = "0.5";
  k.constraints.whitelist = {"Recipient1"};
  // total_budget stays unset here, so the stored JSON is expected to hold null for it.
  k.constraints.token_constraints["MintA"] = core::TokenConstraints{.max_amount_per_tx = "10", .amount_used = "0", .recipient_whitelist = {"R2"}};
  // Differs from the 100 that a NULL column reads as, so a limit lost in storage would show up as
  // a mismatch.
  k.constraints.max_slippage_bps = 50;
  k.amount_used = "0";
  k.valid_from = t("2025-01-01T00:00:00Z");
  // The fraction checks that microseconds survive storage: the column is expected to read
  // 2025-01-02T00:00:00.123456+00:00.
  k.valid_until = t("2025-01-02T00:00:00.123456Z");
  k.created_at = t(created);
  return k;
}

constexpr const char* kId1 = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kId2 = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kId3 = "aaaaaaaa-0000-4000-8000-000000000003";

// A key row written by hand, with one column replaced.
std::string key_row(const std::string& column, const std::string& value) {
  // Values are SQL literals pasted in as they are, so strings carry their own single quotes, and a
  // caller can also pass NULL, a number or a blob such as x'00'.
  std::map<std::string, std::string> v = {
      {"id", "'" + std::string(kId1) + "'"}, {"token", "'slk_x'"},           {"name", "'n'"},
      {"wallet_ids", "'[]'"},                {"valid_from", "'2025-01-01T00:00:00Z'"},
      {"valid_until", "'2025-01-02T00:00:00Z'"}, {"created_at", "'2025-01-01T00:00:00Z'"},
  };
  // Replaces a listed column or adds a new one: can_send, for example, is not in the map and
  // becomes an eighth column. Columns left out fall to what the table gives them.
  v[column] = value;
  std::string cols, vals;
  // Names and values are built in the same pass over the map, which keeps the two lists aligned.
  for (const auto& [c, x] : v) {
    cols += (cols.empty() ? "" : ", ") + c;
    vals += (vals.empty() ? "" : ", ") + x;
  }
  return "INSERT INTO slks (" + cols + ") VALUES (" + vals + ");";
}

}  // namespace

TEST(Slks, InsertedKeyReadsBackByItsToken) {
  MigratedDb d;
  const auto key = sample(kId1, "slk_Token1");
  // The scope's members are the visible address ids, all_wallets and all_addresses, in that order;
  // they come back below as [3,4], 1 and 0.
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key, SlkScope{{3, 4}, true, false}));
  // quote() turns a null revoked_at into the word NULL, which an empty column in the output would
  // not tell apart from an empty string.
  EXPECT_EQ(d.sql("SELECT wallet_ids, allowed_tokens, whitelist, token_constraints, valid_until, "
                  "quote(revoked_at), all_wallets, visible_address_ids, all_addresses, max_slippage_bps FROM slks;"),
            "[\"11111111-1111-4111-8111-111111111111\"]|[\"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v\"]|"
            "[\"Recipient1\"]|{\"MintA\":{\"max_amount_per_tx\":\"10\",\"total_budget\":null,\"amount_used\":\"0\","
            "\"recipient_whitelist\":[\"R2\"]}}|2025-01-02T00:00:00.123456+00:00|NULL|1|[3,4]|0|50\n");
  auto got = d.slks.get_slk_by_token("slk_Token1");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, key);
  // Exact, case-sensitive match.
  EXPECT_FALSE(*d.slks.get_slk_by_token("slk_token1"));
  // A prefix of the stored token finds nothing either.
  EXPECT_FALSE(*d.slks.get_slk_by_token("slk_"));
  // The same token twice is refused.
  EXPECT_FALSE(d.slks.insert_slk_with_scope(sample(kId2, "slk_Token1"), {}));
}

// The per-mint limits as the column holds them (mints in order, members in the
// order stored keys have always had) and the same limits read back.
TEST(Slks, StoredTokenConstraintsTextAndBack) {
  using Map = std::map<std::string, core::TokenConstraints>;
  core::TokenConstraints full;
  full.max_amount_per_tx = "1";
  full.total_budget = "2";
  full.amount_used = "0.5";
  full.recipient_whitelist = {"R1", "R2"};
  core::TokenConstraints budget_only;
  budget_only.total_budget = "3";
  budget_only.amount_used = "0";
  // A default-constructed limit still writes all four members. Mb is given before Ma but stored
  // after it, because std::map sorts its keys, and a quote inside a mint name must come out
  // escaped.
  const std::pair<Map, std::string> rows[] = {
      {Map{}, "{}"},
      {Map{{"M", {}}}, R"({"M":{"max_amount_per_tx":null,"total_budget":null,"amount_used":"","recipient_whitelist":[]}})"},
      {Map{{"Mb", full}, {"Ma", budget_only}},
       R"({"Ma":{"max_amount_per_tx":null,"total_budget":"3","amount_used":"0","recipient_whitelist":[]},)"
       R"("Mb":{"max_amount_per_tx":"1","total_budget":"2","amount_used":"0.5","recipient_whitelist":["R1","R2"]}})"},
      {Map{{"q\"", budget_only}},
       R"({"q\"":{"max_amount_per_tx":null,"total_budget":"3","amount_used":"0","recipient_whitelist":[]}})"},
  };
  for (const auto& [limits, text] : rows) {
    // A new database for each row, since all rows use the same id and token and a second insert
    // would be refused.
    MigratedDb d;
    auto key = sample(kId1, "slk_t");
    key.constraints.token_constraints = limits;
    ASSERT_TRUE(d.slks.insert_slk_with_scope(key, {}));
    EXPECT_EQ(d.sql("SELECT token_constraints FROM slks;"), text + "\n");
    auto got = d.slks.get_slk_by_token("slk_t");
    ASSERT_TRUE(got && *got) << text;
    EXPECT_EQ((*got)->constraints.token_constraints, limits) << text;
  }
}

TEST(Slks, RevokedAndExpiredKeysAreStillReturned) {
  MigratedDb d;
  auto key = sample(kId1, "slk_a");
  // Expired as well as revoked by the time status_at is asked, so the check below shows that
  // revocation wins over expiry.
  key.valid_until = t("2020-01-01T00:00:00Z");
  ASSERT_TRUE(d.slks.insert_slk_with_scope(key, {}));
  ASSERT_TRUE(d.slks.revoke_slk(kId1, "2025-06-01T12:00:00+00:00"));
  ASSERT_TRUE(d.slks.revoke_slk(kId2, "2025-06-01T12:00:00+00:00"));  // no such key: no error
  auto got = d.slks.get_slk_by_token("slk_a");
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->revoked);
  EXPECT_EQ((*got)->revoked_at, t("2025-06-01T12:00:00Z"));
  EXPECT_EQ((*got)->status_at(t("2025-06-02T00:00:00Z")), core::SlkStatus::Revoked);
}

TEST(Slks, ListNewestFirstAndUsageCascade) {
  MigratedDb d;
  EXPECT_TRUE(d.slks.list_slks()->items.empty());
  ASSERT_TRUE(d.slks.insert_slk_with_scope(sample(kId1, "slk_1", "2025-01-01T00:00:00Z"), {}));
  // This key and the next are created half a second apart, so putting kId3 first depends on the
  // fraction of the second being compared.
  ASSERT_TRUE(d.slks.insert_slk_with_scope(sample(kId2, "slk_2", "2025-01-01T00:00:01Z"), {}));
  ASSERT_TRUE(d.slks.insert_slk_with_scope(sample(kId3, "slk_3", "2025-01-01T00:00:01.5Z"), {}));
  auto all = d.slks.list_slks();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->items.size(), 3u);
  EXPECT_EQ(all->items[0].id, kId3);
  EXPECT_EQ(all->items[2].id, kId1);

  // The second use is the later one, so it must come first in the history. Its success of 5 reads
  // as true and its NULL amount as no amount.
  d.sql(std::string("INSERT INTO slk_usage (id, slk_id, timestamp, operation, wallet_id, network, amount, success) "
                    "VALUES ('bbbbbbbb-0000-4000-8000-000000000001', '") +
        kId1 + "', '2025-01-01T01:00:00+00:00', 'wallet_send', '11111111-1111-4111-8111-111111111111', 'devnet', "
               "'0.1', 1), ('bbbbbbbb-0000-4000-8000-000000000002', '" + kId1 +
        "', '2025-01-01T02:00:00+00:00', 'wallet_swap', '11111111-1111-4111-8111-111111111111', 'devnet', NULL, 5);");
  auto usage = d.slks.get_usage_history(kId1);
  ASSERT_TRUE(usage) << usage.error().text();
  ASSERT_EQ(usage->items.size(), 2u);
  EXPECT_EQ(usage->items[0].operation, "wallet_swap");
  EXPECT_TRUE(usage->items[0].success);
  EXPECT_FALSE(usage->items[0].amount);
  EXPECT_EQ(usage->items[1].amount, "0.1");
  EXPECT_EQ(usage->items[1].timestamp, t("2025-01-01T01:00:00Z"));
  EXPECT_TRUE(d.slks.get_usage_history(kId2)->items.empty());
  // An unreadable use is left out and reported, the readable ones stay.
  d.sql(std::string("INSERT INTO slk_usage (id, slk_id, timestamp, operation, wallet_id, network, success) "
                    "VALUES ('bbbbbbbb-0000-4000-8000-000000000003', '") +
        kId1 + "', '2025-01-01T03:00:00+00:00', 'address_book_add', '', 'devnet', 1);");
  auto mixed = d.slks.get_usage_history(kId1);
  ASSERT_TRUE(mixed) << mixed.error().text();
  // The added use is the newest of the three, yet the count stays at two because it goes to
  // unreadable instead.
  EXPECT_EQ(mixed->items.size(), 2u);
  ASSERT_EQ(mixed->unreadable.size(), 1u);
  EXPECT_EQ(mixed->unreadable[0].id, "bbbbbbbb-0000-4000-8000-000000000003");

  ASSERT_TRUE(d.slks.delete_slk(kId1));
  // Deleting a key that is already gone succeeds too.
  ASSERT_TRUE(d.slks.delete_slk(kId1));
  // Deleting kId1 takes its three uses with it, the unreadable one included, and leaves the other
  // two keys.
  EXPECT_EQ(d.sql("SELECT count(*) FROM slk_usage; SELECT count(*) FROM slks;"), "0\n2\n");
}

TEST(Slks, StoredColumnsAsTheConversionReadsThem) {
  struct Case {
    const char* column;
    const char* value;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*check)(const core::Slk&);
  };
  // Odd but accepted values. The slippage limit keeps just its low 16 bits: 70000 - 65536 = 4464.
  // A time with an offset is converted to UTC, so 02:00 at +02:00 equals 00:00Z.
  const Case cases[] = {
      {"token_constraints", "'{}'", [](const core::Slk& k) { EXPECT_TRUE(k.constraints.token_constraints.empty()); }},
      {"token_constraints", R"('{"M":{"max_amount_per_tx":"5"}}')",
       [](const core::Slk& k) {
         // Members missing from the object keep their default values instead of failing the row.
         EXPECT_EQ(k.constraints.token_constraints.at("M"), core::TokenConstraints{.max_amount_per_tx = "5"});
       }},
      {"token_constraints", R"('{"M":["1",null]}')",
       [](const core::Slk& k) {
         // The limits may also be an array, read by position: "1" is max_amount_per_tx and null is
         // total_budget. Two elements are enough here, while the next test expects an array of one
         // to be refused.
         EXPECT_EQ(k.constraints.token_constraints.at("M"), core::TokenConstraints{.max_amount_per_tx = "1"});
       }},
      {"token_constraints", R"('{"M":{"total_budget":null,"other":[1,{}],"amount_used":"2"}}')",
       [](const core::Slk& k) {
         // Unknown members are skipped, even when they hold nested values.
         EXPECT_EQ(k.constraints.token_constraints.at("M"), core::TokenConstraints{.amount_used = "2"});
       }},
      {"max_slippage_bps", "70000", [](const core::Slk& k) { EXPECT_EQ(k.constraints.max_slippage_bps, 4464); }},
      // A key stored before every key had a slippage limit has the default one.
      {"max_slippage_bps", "NULL", [](const core::Slk& k) { EXPECT_EQ(k.constraints.max_slippage_bps, 100); }},
      {"can_send", "2", [](const core::Slk& k) { EXPECT_TRUE(k.permissions.can_send); }},
      {"valid_from", "'2025-01-01T02:00:00+02:00'",
       [](const core::Slk& k) { EXPECT_EQ(k.valid_from, t("2025-01-01T00:00:00Z")); }},
      {"wallet_ids", "' [\"AAAAAAAA-0000-4000-8000-00000000000A\"] '",
       [](const core::Slk& k) {
         // Wallet ids come back in lower case, and blanks around the JSON are allowed.
         EXPECT_EQ(k.wallet_ids, (std::vector<std::string>{"aaaaaaaa-0000-4000-8000-00000000000a"}));
       }},
  };
  for (const auto& c : cases) {
    MigratedDb d;
    d.sql(key_row(c.column, c.value));
    auto got = d.slks.get_slk_by_token("slk_x");
    ASSERT_TRUE(got) << c.column << "=" << c.value << ": " << got.error().text();
    ASSERT_TRUE(*got);
    c.check(**got);
  }
}

// A bad row fails its own lookup; the list shows the other keys and reports it.
TEST(Slks, BadColumnsFailLookupAndAreLeftOutOfTheList) {
  // Column, bad value, and how the error must begin. In '[]x' the list ends at column 2, so the
  // stray x is reported at column 3. A JSON number is refused where an amount string is expected.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"id", "'not-a-uuid'", "parse error: invalid uuid: "},
      {"wallet_ids", "'[\"nope\"]'", "parse error: invalid wallet_ids JSON: "},
      {"wallet_ids", "'[]x'", "parse error: invalid wallet_ids JSON: trailing characters at line 1 column 3"},
      {"whitelist", "'{}'", "parse error: invalid whitelist JSON: invalid type: map, expected a sequence"},
      {"allowed_tokens", "'[1]'", "parse error: invalid allowed_tokens JSON: invalid type: integer `1`"},
      {"denied_tokens", "''", "parse error: invalid denied_tokens JSON: EOF while parsing a value"},
      {"token_constraints", R"('{"M":{"amount_used":"1","amount_used":"2"}}')",
       "parse error: invalid token_constraints JSON: duplicate field `amount_used`"},
      {"token_constraints", R"('{"M":["1"]}')", "parse error: invalid token_constraints JSON: invalid length 1"},
      {"token_constraints", R"('{"M":{"amount_used":0}}')",
       "parse error: invalid token_constraints JSON: invalid type: integer `0`, expected a string"},
      {"token_constraints", R"('{"M":{"recipient_whitelist":[null]}}')",
       "parse error: invalid token_constraints JSON: invalid type: null, expected a string"},
      {"valid_from", "'soon'", "parse error: invalid valid_from: "},
      {"valid_until", "'2025'", "parse error: invalid valid_until: "},
      {"created_at", "'x'", "parse error: invalid created_at: "},
      {"revoked_at", "'x'", "parse error: invalid revoked_at: "},
      {"name", "x'00'", "database error: error occurred while decoding column \"name\": expected TEXT, found BLOB"},
  };
  for (const auto& [column, value, prefix] : cases) {
    MigratedDb d;
    d.sql(key_row(column, value));
    // A good key beside the bad one, with its own id and token, shows that the list still returns
    // what it can read.
    ASSERT_TRUE(d.slks.insert_slk_with_scope(sample(kId2, "slk_2", "2025-01-01T00:00:01Z"), {}));
    // The lookup goes by token, so the row is found and then fails in conversion even when the bad
    // column is its id.
    auto got = d.slks.get_slk_by_token("slk_x");
    ASSERT_FALSE(got) << column << "=" << value;
    EXPECT_TRUE(got.error().text().starts_with(prefix)) << got.error().text();
    auto all = d.slks.list_slks();
    ASSERT_TRUE(all) << all.error().text();
    ASSERT_EQ(all->items.size(), 1u) << column;
    EXPECT_EQ(all->items[0].id, kId2);
    ASSERT_EQ(all->unreadable.size(), 1u) << column;
    // Both paths must report the same error for the same row.
    EXPECT_EQ(all->unreadable[0].error, got.error());
  }
}

TEST(Slks, UsageRowConversion) {
  // Filled by position, so a change to the order of the row's members must be followed here.
  const SlkUsageRow good{"bbbbbbbb-0000-4000-8000-000000000001", kId1, "2025-01-01T00:00:00Z", "op",
                         "11111111-1111-4111-8111-111111111111", "mainnet", {}, "R", "sig", 0, "boom", std::nullopt};
  auto u = to_slk_usage(good);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->success);
  EXPECT_EQ(u->error, "boom");
  // Each entry breaks one field of a good row, and the error must name that field, except for the
  // row's own id, which is reported as an invalid uuid.
  const std::pair<void (*)(SlkUsageRow&), const char*> bad[] = {
      {[](SlkUsageRow& r) { r.id = "x"; }, "parse error: invalid uuid: "},
      {[](SlkUsageRow& r) { r.slk_id = "x"; }, "parse error: invalid slk_id: "},
      {[](SlkUsageRow& r) { r.wallet_id = "x"; }, "parse error: invalid wallet_id: "},
      {[](SlkUsageRow& r) { r.timestamp = "x"; }, "parse error: invalid timestamp: "},
  };
  for (const auto& [change, prefix] : bad) {
    // A fresh copy each time, so that one case's damage does not carry over into the next.
    auto row = good;
    change(row);
    auto r = to_slk_usage(row);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(prefix)) << r.error().text();
  }
}
