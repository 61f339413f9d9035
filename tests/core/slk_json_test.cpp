/*
 * Holds the JSON form of the SLK errors and records to exact texts, in both directions. Errors are
 * objects tagged by a "code" key, and the tests go from the writer's output through a round trip
 * to the other spellings the reader accepts and the messages it refuses with. The second group
 * does the same for Slk, its permissions and constraints, and SlkUsage: defaults for absent keys,
 * refusals, and written nulls. The refusal tables go through the refusal helper, which turns a
 * read into one comparable string.
 */
#include <gtest/gtest.h>

#include "../common/strip_pos.hpp"
#include "core/slk_error.hpp"

using namespace zazu_core::slk;

namespace {

using zazu_test::strip_pos;

// Gives the refusal message as strip_pos leaves it, or "<read>" when the text was accepted. The
// marker makes a wrongly accepted text fail as a plain string mismatch, without touching error()
// on a result that holds a value.
template <class T>
std::string refusal(std::string_view text) {
  auto r = zazu_json::read<T>(text);
  return r ? std::string("<read>") : strip_pos(r.error().message);
}

// A quarter second, written out as .250Z with three fraction digits.
const UtcTime kT{1740830400, 250'000'000};  // 2025-03-01T12:00:00.250Z

// Sample errors for the round trip, with at least one for each of the 14 kinds. The values lean
// towards the edges: times with a fraction of 250 ms, of zero and of a single nanosecond, an empty
// and a filled allowed list, an empty recipient, and a recipient with quotes that the writer must
// escape.
std::vector<SlkValidationError> every_kind() {
  return {{TokenNotFound{}},
          {TokenRevoked{kT}},
          {TokenExpired{UtcTime{1740830400, 0}}},
          {TokenNotYetValid{UtcTime{1740830400, 1}}},
          {WalletNotInScope{"w", {}}},
          {WalletNotInScope{"w", {"a", "b"}}},
          {PermissionDenied{"send", "can_send"}},
          {AmountExceedsPerTx{"2", "1"}},
          {AmountExceedsBudget{"1.50", "0.5", "3"}},
          {RecipientNotWhitelisted{""}},
          {TokenMintNotAllowed{"M"}},
          {TokenMintDenied{"M"}},
          {TokenAmountExceedsPerTx{"M", "5", "4"}},
          {TokenBudgetExceeded{"M", "5", "1", "10"}},
          {TokenRecipientNotWhitelisted{"M", "R \"q\""}}};
}

TEST(SlkValidationErrorJson, WriterExact) {
  // A kind without fields is still an object holding its code, not a bare string; the Refusals
  // test shows that the bare string is not read.
  EXPECT_EQ(zazu_json::write(SlkValidationError{TokenNotFound{}}), R"({"code":"TOKEN_NOT_FOUND"})");
  EXPECT_EQ(zazu_json::write(SlkValidationError{TokenRevoked{kT}}),
            R"({"code":"TOKEN_REVOKED","revoked_at":"2025-03-01T12:00:00.250Z"})");
  // The code comes first, then the fields in the order they are given to the struct. Whole-text
  // comparison makes key order and the lack of spaces part of what is checked.
  EXPECT_EQ(zazu_json::write(SlkValidationError{AmountExceedsBudget{"1.50", "0.5", "3"}}),
            R"({"code":"AMOUNT_EXCEEDS_BUDGET","requested":"1.50","remaining":"0.5","total":"3"})");
  EXPECT_EQ(zazu_json::write(SlkValidationError{WalletNotInScope{"w", {"a"}}}),
            R"({"code":"WALLET_NOT_IN_SCOPE","wallet_id":"w","allowed":["a"]})");
}

TEST(SlkValidationErrorJson, RoundTripEveryKind) {
  for (const auto& e : every_kind()) {
    // Kept in a variable so that a failure can show the text that did not survive.
    const std::string text = zazu_json::write(e);
    auto back = zazu_json::read<SlkValidationError>(text);
    // Has to be an ASSERT: the next check dereferences back, which is only valid when the read
    // succeeded.
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    // Equality covers the nanoseconds too, so the sample time with a fraction of 1 ns fails here
    // if either direction rounds to milliseconds.
    EXPECT_EQ(*back, e) << text;
  }
}

// Texts the writer does not produce but the reader must take.
TEST(SlkValidationErrorJson, ReadForms) {
  struct Row {
    std::string in;
    SlkValidationError want;
  };
  const UtcTime noon{1740830400, 0};
  // The code may stand before, between or after the fields, and unknown keys are skipped whatever
  // they hold; "Recipient" is unknown because key case counts. The array form puts the code first
  // and the fields after it by position. Times may use a space and "UTC", an offset (14:00 at
  // +02:00 is 12:00 UTC) or a short fraction (.5 is 500'000'000 ns). The reversed
  // TOKEN_BUDGET_EXCEEDED row gives each field its own letter, so two swapped fields cannot go
  // unnoticed.
  const Row rows[] = {
      {R"({"requested":"2","max":"1","code":"AMOUNT_EXCEEDS_PER_TX"})", {AmountExceedsPerTx{"2", "1"}}},
      {R"({"requested":"2","code":"AMOUNT_EXCEEDS_PER_TX","max":"1"})", {AmountExceedsPerTx{"2", "1"}}},
      {R"({"code":"TOKEN_NOT_FOUND","x":[1,{"y":null}],"mint":5})", {TokenNotFound{}}},
      {R"(["TOKEN_NOT_FOUND"])", {TokenNotFound{}}},
      {R"({"code":"TOKEN_REVOKED","revoked_at":"2025-03-01 12:00:00 UTC"})", {TokenRevoked{noon}}},
      {R"({"code":"TOKEN_REVOKED","revoked_at":"2025-03-01T14:00:00+02:00"})", {TokenRevoked{noon}}},
      {R"({"code":"TOKEN_EXPIRED","expired_at":"2025-03-01T12:00:00.5Z"})",
       {TokenExpired{UtcTime{1740830400, 500'000'000}}}},
      {R"(["WALLET_NOT_IN_SCOPE","w",["a"]])", {WalletNotInScope{"w", {"a"}}}},
      {R"({"code":"WALLET_NOT_IN_SCOPE","wallet_id":"w","allowed":[]})", {WalletNotInScope{"w", {}}}},
      {R"({"required":"r","operation":"o","code":"PERMISSION_DENIED"})", {PermissionDenied{"o", "r"}}},
      {R"({"code":"RECIPIENT_NOT_WHITELISTED","recipient":"R","note":{},"Recipient":1})",
       {RecipientNotWhitelisted{"R"}}},
      {R"({"total":"t","remaining":"r","requested":"q","mint":"m","code":"TOKEN_BUDGET_EXCEEDED"})",
       {TokenBudgetExceeded{"m", "q", "r", "t"}}},
      {R"(["TOKEN_RECIPIENT_NOT_WHITELISTED","m","r"])", {TokenRecipientNotWhitelisted{"m", "r"}}},
      {R"({"code":"TOKEN_MINT_DENIED","mint":""})", {TokenMintDenied{""}}},
  };
  for (const auto& r : rows) {
    auto got = zazu_json::read<SlkValidationError>(r.in);
    ASSERT_TRUE(got.has_value()) << r.in << ": " << got.error().message;
    EXPECT_EQ(*got, r.want) << r.in;
  }
}

TEST(SlkValidationErrorJson, Refusals) {
  // The unknown-variant message lists the codes in the variant's order, so a new or moved kind
  // changes this text as well.
  const std::string codes =
      "one of `TOKEN_NOT_FOUND`, `TOKEN_REVOKED`, `TOKEN_EXPIRED`, `TOKEN_NOT_YET_VALID`, `WALLET_NOT_IN_SCOPE`, "
      "`PERMISSION_DENIED`, `AMOUNT_EXCEEDS_PER_TX`, `AMOUNT_EXCEEDS_BUDGET`, `RECIPIENT_NOT_WHITELISTED`, "
      "`TOKEN_MINT_NOT_ALLOWED`, `TOKEN_MINT_DENIED`, `TOKEN_AMOUNT_EXCEEDS_PER_TX`, `TOKEN_BUDGET_EXCEEDED`, "
      "`TOKEN_RECIPIENT_NOT_WHITELISTED`";
  struct Row {
    std::string in;
    std::string want;
  };
  // Several rows fix which complaint wins. With more than one field absent, the first in struct
  // order is named: `remaining` before `total`, and `mint` before `total`. A wrong type is
  // reported ahead of an absent field, as with "max":1 where `requested` is missing too. A
  // repeated key is refused even when both values agree. Array lengths leave out the code, so
  // ["AMOUNT_EXCEEDS_BUDGET","1","2"] has length 2; too few and too many elements are worded
  // differently, and a bad element is reported before a surplus one.
  const Row rows[] = {
      {R"({"mint":"m"})", "missing field `code`"},
      {R"([])", "missing field `code`"},
      {R"({"code":"TOKEN_NOT_FOUND","code":"TOKEN_NOT_FOUND"})", "duplicate field `code`"},
      {R"({"code":"token_not_found"})", "unknown variant `token_not_found`, expected " + codes},
      {R"("TOKEN_NOT_FOUND")", "invalid type: string \"TOKEN_NOT_FOUND\", expected internally tagged enum SlkValidationError"},
      {R"(null)", "invalid type: null, expected internally tagged enum SlkValidationError"},
      {R"({"code":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"code":"TOKEN_EXPIRED"})", "missing field `expired_at`"},
      {R"({"code":"AMOUNT_EXCEEDS_BUDGET","requested":"1","remaining":"2"})", "missing field `total`"},
      {R"({"code":"AMOUNT_EXCEEDS_BUDGET","requested":"1"})", "missing field `remaining`"},
      {R"({"code":"AMOUNT_EXCEEDS_PER_TX","max":"1","max":"1","requested":"2"})", "duplicate field `max`"},
      {R"({"code":"AMOUNT_EXCEEDS_PER_TX","max":1})", "invalid type: integer `1`, expected a string"},
      {R"({"code":"RECIPIENT_NOT_WHITELISTED","Recipient":"x"})", "missing field `recipient`"},
      {R"({"code":"WALLET_NOT_IN_SCOPE","wallet_id":"w","allowed":"a"})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"code":"WALLET_NOT_IN_SCOPE","wallet_id":"w","allowed":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"code":"TOKEN_REVOKED","revoked_at":1740830400})",
       "invalid type: integer `1740830400`, expected a string"},
      {R"({"code":"TOKEN_REVOKED","revoked_at":null})", "invalid type: null, expected a string"},
      {R"({"code":"TOKEN_REVOKED","revoked_at":"2025-03-01T12:00:00"})", "premature end of input"},
      {R"({"code":"TOKEN_REVOKED","revoked_at":"2025-03-01"})", "premature end of input"},
      {R"(["TOKEN_REVOKED"])",
       "invalid length 0, expected struct variant SlkValidationError::TokenRevoked with 1 element"},
      {R"(["TOKEN_REVOKED","2025-03-01T12:00:00Z",1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["TOKEN_REVOKED","bad",1])", "input contains invalid characters"},
      {R"(["AMOUNT_EXCEEDS_BUDGET","1","2"])",
       "invalid length 2, expected struct variant SlkValidationError::AmountExceedsBudget with 3 elements"},
      {R"(["PERMISSION_DENIED","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["TOKEN_NOT_FOUND",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["TOKEN_MINT_DENIED"])",
       "invalid length 0, expected struct variant SlkValidationError::TokenMintDenied with 1 element"},
      {R"(["TOKEN_MINT_DENIED","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["TOKEN_BUDGET_EXCEEDED","a","b","c","d","e"])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["TOKEN_RECIPIENT_NOT_WHITELISTED","m"])",
       "invalid length 1, expected struct variant SlkValidationError::TokenRecipientNotWhitelisted with 2 elements"},
      {R"({"code":"TOKEN_BUDGET_EXCEEDED","requested":"1","remaining":"2"})", "missing field `mint`"},
      {R"({"code":"TOKEN_BUDGET_EXCEEDED","requested":"1","remaining":"2","mint":"m"})", "missing field `total`"},
      {R"({"code":"TOKEN_AMOUNT_EXCEEDS_PER_TX","requested":null,"mint":"m","max":"1"})",
       "invalid type: null, expected a string"},
  };
  for (const auto& r : rows) EXPECT_EQ(refusal<SlkValidationError>(r.in), r.want) << r.in;
}

TEST(SlkValidationErrorJson, IndexedCodeInsideAHeldValue) {
  // A code given by its index is taken where the refusal is nested in a larger
  // message; a whole text on its own needs the code text.
  struct Holder {
    SlkValidationError error;
    static constexpr auto json_table() { return zazu_json::table<Holder>("Holder", zazu_json::field("error", &Holder::error)); }
  };
  (void)sizeof(Holder);
  // Goes through read_value on an already parsed document, not through read on text. Index 2
  // counts from zero, which makes it TokenExpired, hence the expired_at field.
  auto v = zazu_json::read_value<SlkValidationError>(nlohmann::json::parse(R"({"code":2,"expired_at":"2025-03-01T12:00:00Z"})"));
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ(v->kind.index(), 2u);
  // The 14 kinds have indexes 0 to 13, so 14 is the first number out of range.
  auto big = zazu_json::read_value<SlkValidationError>(nlohmann::json::parse(R"({"code":14})"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "invalid value: integer `14`, expected variant index 0 <= i < 14");
}

TEST(SlkRecordsJson, SlkReadsWithDefaults) {
  // Leaves out fallback_to_approval, revoked_at, can_swap, allowed_tokens and the token's own
  // amount_used; the checks below show what each of them becomes.
  const std::string text = R"({"id":"6f1c1a7e-1c1e-4a52-9d3f-5d0a1d2c3b4a","token":"tok","name":"k",
    "wallet_ids":["0b1c2d3e-0000-4000-8000-000000000001"],
    "permissions":{"can_balance":true,"can_receive":false,"can_send":true,"can_sign":false},
    "constraints":{"whitelist":[],"token_constraints":{"M":{"max_amount_per_tx":"1"}}},
    "amount_used":"0","valid_from":"2025-03-01T12:00:00Z","valid_until":"2025-03-01T13:00:00+00:00",
    "revoked":false,"created_at":"2025-03-01T12:00:00.250Z","status":"Expired"})";
  auto k = zazu_json::read<Slk>(text);
  ASSERT_TRUE(k.has_value()) << k.error().message;
  EXPECT_FALSE(k->fallback_to_approval);
  EXPECT_FALSE(k->revoked_at.has_value());
  EXPECT_FALSE(k->permissions.can_swap);
  EXPECT_TRUE(k->permissions.allowed_tokens.empty());
  // An absent amount_used reads as an empty string, not as "0".
  EXPECT_EQ(k->constraints.token_constraints.at("M").amount_used, "");
  EXPECT_EQ(k->constraints.token_constraints.at("M").max_amount_per_tx, "1");
  // One hour after valid_from: 1740830400 + 3600. The offset +00:00 means the same as Z.
  EXPECT_EQ(k->valid_until, (UtcTime{1740834000, 0}));
  EXPECT_EQ(k->created_at, (UtcTime{1740830400, 250'000'000}));
  // Written and read back, the key is the same.
  auto again = zazu_json::read<Slk>(zazu_json::write(*k));
  ASSERT_TRUE(again.has_value());
  // Compares the defaulted fields as well, so whatever the writer puts for them must read back to
  // the same defaults.
  EXPECT_EQ(*again, *k);
}

TEST(SlkRecordsJson, Refusals) {
  // An array is taken as the positional form of the struct and fails on its length, unlike the
  // number in the next check, which fails on its type. The message contains the element count, so
  // it changes when that count does.
  EXPECT_EQ(refusal<Slk>("[]"), "invalid length 0, expected struct Slk with 13 elements");
  EXPECT_EQ(refusal<Slk>("1"), "invalid type: integer `1`, expected struct Slk");
  EXPECT_EQ(refusal<SlkPermissions>("true"), "invalid type: boolean `true`, expected struct SlkPermissions");
  EXPECT_EQ(refusal<SlkConstraints>("{}"), "missing field `whitelist`");
  // Only the first absent required field is named. can_swap is not required, as the defaults test
  // shows.
  EXPECT_EQ(refusal<SlkPermissions>(R"({"can_balance":true})"), "missing field `can_receive`");
  EXPECT_EQ(refusal<TokenConstraints>("\"x\""), "invalid type: string \"x\", expected struct TokenConstraints");
  EXPECT_EQ(refusal<SlkUsage>("null"), "invalid type: null, expected struct SlkUsage");
  // 65536 is one more than a u16 can hold (65535); it must be refused, not wrapped round to 0.
  EXPECT_EQ(refusal<SlkConstraints>(R"({"whitelist":[],"max_slippage_bps":65536})"),
            "invalid value: integer `65536`, expected u16");
}

TEST(SlkRecordsJson, WritersPutEveryField) {
  // Unset optionals are written as null and empty lists as [], so the keys are present whether or
  // not a value was set.
  EXPECT_EQ(zazu_json::write(TokenConstraints{.total_budget = "5", .amount_used = "0"}),
            R"({"max_amount_per_tx":null,"total_budget":"5","amount_used":"0","recipient_whitelist":[]})");
  const std::string a = "6f1c1a7e-1c1e-4a52-9d3f-5d0a1d2c3b4a";
  const std::string b = "0b1c2d3e-0000-4000-8000-000000000001";
  const std::string c = "0b1c2d3e-0000-4000-8000-000000000002";
  // Filled by position, in the order of the keys in the expected text: a is the record, b the key,
  // c the wallet. The two nullopt values are recipient and error.
  SlkUsage u{a, b, kT, "send", c, "devnet", "1.5", std::nullopt, "sig", true, std::nullopt};
  const std::string text = zazu_json::write(u);
  EXPECT_EQ(text, R"({"id":")" + a + R"(","slk_id":")" + b +
                      R"(","timestamp":"2025-03-01T12:00:00.250Z","operation":"send","wallet_id":")" + c +
                      R"(","network":"devnet","amount":"1.5","recipient":null,"tx_id":"sig","success":true,"error":null})");
  auto back = zazu_json::read<SlkUsage>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, u);
  // Identifiers are UUIDs: other spellings are kept in the lower-case
  // hyphenated form, anything else is refused.
  std::string upper = text;
  // Replaces only the id, the one place where a occurs in the text.
  upper.replace(upper.find(a), a.size(), "6F1C1A7E-1C1E-4A52-9D3F-5D0A1D2C3B4A");
  auto norm = zazu_json::read<SlkUsage>(upper);
  ASSERT_TRUE(norm.has_value()) << norm.error().message;
  // The upper-case spelling was read, but the stored id equals the lower-case original.
  EXPECT_EQ(norm->id, a);
  std::string bad = text;
  bad.replace(bad.find(a), a.size(), "not-a-uuid");
  EXPECT_FALSE(zazu_json::read<SlkUsage>(bad).has_value());
  EXPECT_EQ(zazu_json::write(SlkStatus::Pending), "\"Pending\"");
}

}  // namespace
