/*
 * Pins down how agent responses and relay frames are read from JSON and written back, down to the
 * exact wording of each refusal. Each of the two suites sends fixture values out through the
 * writer and back through the reader, then runs tables of hand-written JSON, where accepted rows
 * compare the decoded value and refused rows compare the error text. That text is compared after
 * strip_pos in the tables, so the rows hold no position. One further test hands the response
 * reader an already parsed value, because a numeric tag is accepted there but refused at the top
 * level of a text.
 */
#include <gtest/gtest.h>

#include <set>

#include "../common/strip_pos.hpp"
#include "agent_fixtures.hpp"
#include "proto/relay_message.hpp"

using namespace zazu_proto;
using namespace agent_fixtures;
using R = McpResponse;

namespace {

using zazu_test::strip_pos;

// Turns the outcome of a read into one string, so that a table row can be checked with a single
// comparison. Input that was accepted yields `<read>`, which matches no expected message, so a
// reader that becomes too lenient fails the row with a readable difference instead of touching an
// error that isn't there.
std::string response_refusal(std::string_view text) {
  auto r = read_mcp_response(text);
  return r ? std::string("<read>") : strip_pos(r.error().message);
}

// The order matters as well as the names, since the unknown-variant message prints the tags in
// this sequence. The same sequence gives the numeric tags: counting from 0, `error` is 4 and the
// last entry, `wc_disconnect_result`, is 19, which is why 20 is the first index refused further
// down. A new response variant has to be added here at its own position.
const std::string kAllResponseTags =
    "one of `auth_result`, `wallet_address`, `transaction_result`, `wallet_list`, `error`, `slk_created`, "
    "`slk_validation_error`, `slk_info`, `token_list`, `token_transaction_result`, `wallet_details`, "
    "`wallet_balance`, `wallet_transactions`, `address_book_entries`, `address_book_entry`, `slk_revoked`, "
    "`swap_result`, `wc_connect_result`, `wc_session_list`, `wc_disconnect_result`";

// Writes each fixture in both layouts and expects to read back an equal value, so a field dropped
// by either the writer or the reader shows up, provided the fixture gives it a value other than
// its default.
TEST(AgentResponseReader, RoundTripEveryVariantBothLayouts) {
  // Collects the distinct variant indexes met in the fixtures. A set is used because several
  // fixtures may share a variant, and counting the fixtures themselves would then hide a variant
  // that has none.
  std::set<std::size_t> seen;
  for (const auto& resp : all_responses()) {
    seen.insert(resp.v.index());
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
      const std::string text = mcp_response_to_json(resp, layout);
      // The added newline checks that whitespace after the document is accepted, in contrast to
      // the `x` after the closing brace in the refusal table, which gives `trailing characters`.
      auto back = read_mcp_response(text + "\n");
      // This has to be an ASSERT, because the next line dereferences the result. The streamed
      // error is only evaluated when the check fails, so it isn't touched after a successful read.
      ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
      EXPECT_EQ(*back, resp) << text;
    }
  }
  // Guards the fixtures rather than the reader: a variant added to McpResponse without an entry in
  // all_responses() makes the set smaller than kMcpResponseVariants, so it can't go untested
  // unnoticed.
  EXPECT_EQ(seen.size(), kMcpResponseVariants);
}

// Covers the freedom the reader allows. Keys may come in any order, with `type` last if need be,
// unknown keys are skipped along with their nested values, and a variant may also be an array
// whose first element is the tag. An optional field that is absent or null in an object becomes
// nullopt, but the array form needs a null to hold its place, as in `["error",null,"m"]`.
TEST(AgentResponseReader, Reads) {
  struct Row {
    std::string in;
    McpResponse want;
  };
  // The value expected from info_head. Members not set here keep their defaults, so the comparison
  // also proves what the reader fills in for keys the JSON leaves out, such as `can_swap` and
  // `allowed_tokens`. An unfamiliar status like "weird" is kept as plain text.
  SlkInfoData defaults;
  defaults.name = "k";
  defaults.status = "weird";
  defaults.amount_used = "0";
  defaults.valid_until = "u";
  defaults.valid_from = "f";
  // The whitelist sits inside `constraints` in the struct, while in the JSON it is a direct key of
  // `info` next to `name`. The reader has to bridge that difference.
  defaults.constraints.whitelist = {"w"};
  // Expected result when the key "M" appears twice within token_constraints. The later entry
  // replaces the earlier one whole, leaving {"b"} and not {"a","b"}. Map keys differ here from
  // struct fields, where a repeated name is refused as a duplicate field.
  SlkInfoData twice = defaults;
  twice.constraints.token_constraints["M"] = {.recipient_whitelist = {"b"}};
  // A fragment without its enclosing braces: the rows put `{` before it and close both objects
  // after it, which lets one row append token_constraints to the same fields.
  const std::string info_head =
      R"("name":"k","status":"weird","amount_used":"0","valid_until":"u","valid_from":"f","wallets":[],"can_balance":false,"can_receive":false,"can_send":false,"can_sign":false,"whitelist":["w"])";
  // Several rows sit on the edge of a number type: 4294967295 for total_count, 255 for decimals,
  // the lowest 64-bit signed id and the highest 64-bit unsigned expiry. The expired-key row gives
  // its nested code as index 2, after the field that depends on it, and converts the offset: 14:00
  // at +02:00 is 12:00 UTC, or 1740830400 seconds. The short swap_result array has ten elements
  // after its tag and is still read, because the last two of its twelve fields fall back to
  // defaults.
  const Row rows[] = {
      {R"({"message":"m","type":"error"})", R{R::Error{std::nullopt, "m"}}},
      {R"({"type":"error","request_id":null,"message":"m"})", R{R::Error{std::nullopt, "m"}}},
      {R"({"type":"error","request_id":"r","message":"m","x":[1,{"a":2}]})", R{R::Error{"r", "m"}}},
      {R"(["error",null,"m"])", R{R::Error{std::nullopt, "m"}}},
      {R"(["wallet_address","r","a","Solana"])", R{R::WalletAddress{"r", "a", "Solana"}}},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[],"total_count":4294967295})",
       R{R::WalletTransactions{"r", {}, 4294967295u}}},
      {R"({"type":"wallet_list","request_id":"r","wallets":[]})", R{R::WalletList{"r", {}}}},
      {R"({"type":"slk_created","request_id":"r","approved":false,"message":"m"})",
       R{R::SlkCreated{"r", std::nullopt, false, "m"}}},
      {R"({"type":"slk_validation_error","error":{"code":"TOKEN_NOT_FOUND","x":1}})",
       R{R::SlkValidationError{std::nullopt, {zazu_core::slk::TokenNotFound{}}}}},
      {R"({"type":"slk_validation_error","request_id":null,"error":{"expired_at":"2025-03-01T14:00:00+02:00","code":2}})",
       R{R::SlkValidationError{std::nullopt, {zazu_core::slk::TokenExpired{{1740830400, 0}}}}}},
      {R"({"type":"slk_info","request_id":"r","found":true})", R{R::SlkInfo{"r", true, std::nullopt}}},
      {R"({"type":"slk_info","request_id":"r","found":true,"info":{)" + info_head + "}}",
       R{R::SlkInfo{"r", true, defaults}}},
      {R"({"type":"slk_info","request_id":"r","found":true,"info":{)" + info_head +
           R"(,"token_constraints":{"M":{"recipient_whitelist":["a"]},"M":{"recipient_whitelist":["b"]}}}})",
       R{R::SlkInfo{"r", true, twice}}},
      {R"({"type":"address_book_entry","request_id":"r","id":-9223372036854775808,"name":"n","address":"a","network":"w"})",
       R{R::AddressBookEntry{"r", std::numeric_limits<std::int64_t>::min(), "n", "a", "w", std::nullopt}}},
      {R"({"type":"address_book_entries","request_id":"r","contacts":[{"id":1,"name":"n","address":"a","network":"w"}]})",
       R{R::AddressBookEntries{"r", {AddressBookContact{1, "n", "a", "w", std::nullopt}}}}},
      {R"({"type":"token_list","request_id":"r","tokens":[{"mint":"m","balance":"1","decimals":255,"note":{}}]})",
       R{R::TokenList{"r", {TokenInfo{"m", std::nullopt, std::nullopt, "1", 255}}}}},
      {R"({"type":"token_list","request_id":"r","tokens":[["m",null,null,"1",0]]})",
       R{R::TokenList{"r", {TokenInfo{"m", std::nullopt, std::nullopt, "1", 0}}}}},
      {R"({"type":"swap_result","request_id":"r","success":true,"input_mint":"i","output_mint":"o","input_amount":"1","slippage_bps":5})",
       R{R::SwapResult{"r", true, std::nullopt, std::nullopt, "i", "o", "1", std::nullopt, std::nullopt,
                       std::nullopt, 0}}},
      {R"(["swap_result","r",true,null,null,"i","o","1",null,null,null])",
       R{R::SwapResult{"r", true, std::nullopt, std::nullopt, "i", "o", "1", std::nullopt, std::nullopt,
                       std::nullopt, 0}}},
      {R"({"type":"transaction_result","request_id":"r","success":false,"signature":null})",
       R{R::TransactionResult{"r", false, std::nullopt, std::nullopt}}},
      {R"({"revoked":true,"message":"m","request_id":"r","type":"slk_revoked"})", R{R::SlkRevoked{"r", true, "m"}}},
      {R"(["slk_revoked","r",true,"m"])", R{R::SlkRevoked{"r", true, "m"}}},
      {R"({"type":"wc_session_list","request_id":"r","sessions":[{"topic":"t","peer_name":"p","peer_url":"u","wallet_address":"w","expiry":18446744073709551615,"created_at":0}]})",
       R{R::WcSessionList{"r", {WcSessionData{"t", "p", "u", "w", 18446744073709551615ull, 0}}}}},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[{"signature":"s","timestamp":-1,"direction":"d","amount":"1","success":true}],"total_count":1})",
       R{R::WalletTransactions{"r", {TxRecord{"s", -1, "d", "1", {}, {}, {}, {}, true}}, 1}}},
  };
  for (const auto& r : rows) {
    auto got = read_mcp_response(r.in);
    // A failed read ends the whole test here, so later rows go unchecked until it is mended,
    // whereas a wrong value on the next line only marks its own row and the loop goes on.
    ASSERT_TRUE(got.has_value()) << r.in << ": " << got.error().message;
    EXPECT_EQ(*got, r.want) << r.in;
  }
}

// Fixes which error wins when an input has several. Missing fields are reported in declaration
// order, so a bare `slk_created` names `request_id` before `approved`. A bad value is reported as
// soon as it is met, ahead of fields that are absent: a token holding only `"decimals":300` fails
// on the range of u8 and not on the missing `mint`.
TEST(AgentResponseReader, Refusals) {
  // Unlike the fragment of the same name in the test above, this one starts with the outer object
  // and leaves both it and `info` open, so each row adds one more field and then `}}`. A second
  // `wallets` is refused as a duplicate before its bad element is looked at.
  const std::string info_head =
      R"({"type":"slk_info","request_id":"r","found":true,"info":{"name":"k","status":"s","amount_used":"0","valid_until":"u","valid_from":"f","wallets":[],"can_balance":false,"can_receive":false,"can_send":false,"can_sign":false,"whitelist":[])";
  struct Row {
    std::string in;
    // The full message without its position, so rewording an error in the reader means changing
    // the matching rows here.
    std::string want;
  };
  // Top-level array lengths leave out the tag: `["wallet_address","r","a"]` is reported as length
  // 2. The number isn't always a count of the elements given, as the 16-element `info` array is
  // refused with length 17. Numeric limits are tried one step past the edge, such as 256 for u8
  // and 65536 for u16, and 3.0 is refused for an integer even though it is whole. Fields that may
  // be left out aren't thereby nullable: null for `platform_fee_bps`, `can_swap` or
  // `allowed_tokens` is an error.
  const Row rows[] = {
      // Dispatch.
      {R"({"type":"error"})", "missing field `message`"},
      {R"({"message":"m"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"Error","message":"m"})", "unknown variant `Error`, expected " + kAllResponseTags},
      {R"({"type":"error","type":"error","message":"m"})", "duplicate field `type`"},
      {R"({"type":4,"message":"m"})", "invalid type: integer `4`, expected variant identifier"},
      {"5", "invalid type: integer `5`, expected internally tagged enum McpResponse"},
      {"null", "invalid type: null, expected internally tagged enum McpResponse"},
      {R"({"type":"error","message":"m"}x)", "trailing characters"},
      // Variants of the wallet queries.
      {R"({"type":"wallet_details","request_id":"r","name":"a","name":"a","short_id":"s","address":"a","network":"n"})",
       "duplicate field `name`"},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[],"total_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[],"total_count":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[],"total_count":3.0})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":null,"total_count":3})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"wallet_list","request_id":"r","wallets":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"auth_result","id":"i","approved":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["wallet_address","r","a"])",
       "invalid length 2, expected struct variant McpResponse::WalletAddress with 3 elements"},
      {R"(["wallet_address","r","a","n","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["error","m"])", "invalid length 1, expected struct variant McpResponse::Error with 2 elements"},
      {R"({"type":"wallet_balance"})", "missing field `request_id`"},
      // Key, contact and dapp variants.
      {R"({"type":"slk_created","request_id":"r","token":"t","message":"m"})", "missing field `approved`"},
      {R"({"type":"slk_created","request_id":"r"})", "missing field `approved`"},
      {R"({"type":"slk_created"})", "missing field `request_id`"},
      {R"({"type":"slk_created","request_id":"r","approved":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"slk_created","request_id":"r","token":null,"token":"t","approved":true,"message":"m"})",
       "duplicate field `token`"},
      {R"({"type":"slk_validation_error","request_id":"r"})", "missing field `error`"},
      {R"({"type":"slk_validation_error","request_id":5,"error":{"code":"TOKEN_NOT_FOUND"}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"slk_validation_error","error":null})",
       "invalid type: null, expected internally tagged enum SlkValidationError"},
      {R"({"type":"slk_validation_error","error":{"code":"TOKEN_LOST"}})",
       "unknown variant `TOKEN_LOST`, expected one of `TOKEN_NOT_FOUND`, `TOKEN_REVOKED`, `TOKEN_EXPIRED`, "
       "`TOKEN_NOT_YET_VALID`, `WALLET_NOT_IN_SCOPE`, `PERMISSION_DENIED`, `AMOUNT_EXCEEDS_PER_TX`, "
       "`AMOUNT_EXCEEDS_BUDGET`, `RECIPIENT_NOT_WHITELISTED`, `TOKEN_MINT_NOT_ALLOWED`, `TOKEN_MINT_DENIED`, "
       "`TOKEN_AMOUNT_EXCEEDS_PER_TX`, `TOKEN_BUDGET_EXCEEDED`, `TOKEN_RECIPIENT_NOT_WHITELISTED`"},
      {R"({"type":"slk_validation_error","error":{"code":14}})",
       "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {R"({"type":"slk_validation_error","error":{"code":"TOKEN_EXPIRED","expired_at":"2025-03-01T12:00:00"}})",
       "premature end of input"},
      {R"(["slk_validation_error",{"code":"TOKEN_NOT_FOUND"}])",
       "invalid type: map, expected a string"},
      {R"({"type":"slk_info","request_id":"r","found":true,"info":{}})", "missing field `name`"},
      {R"(["slk_info","r",true])", "invalid length 2, expected struct variant McpResponse::SlkInfo with 3 elements"},
      {R"({"type":"address_book_entries","request_id":"r","contacts":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"address_book_entry","request_id":"r","id":9223372036854775808,"name":"n","address":"a","network":"w"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"address_book_entry","request_id":"r","id":1.0,"name":"n","address":"a","network":"w"})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"address_book_entry","request_id":"r","id":"1","name":"n","address":"a","network":"w"})",
       "invalid type: string \"1\", expected i64"},
      {R"({"type":"address_book_entry","request_id":"r","id":1,"address":"a"})", "missing field `name`"},
      {R"({"type":"wc_session_list","request_id":"r","sessions":[{"topic":"t","peer_name":"p","peer_url":"u","wallet_address":"w","created_at":0}]})",
       "missing field `expiry`"},
      {R"({"type":"slk_revoked","request_id":"r","revoked":true,"message":"a","message":"a"})",
       "duplicate field `message`"},
      {R"(["slk_revoked","r",true])", "invalid length 2, expected struct variant McpResponse::SlkRevoked with 3 elements"},
      {R"(["slk_revoked","r",true,"m",1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["slk_revoked","r","m"])", "invalid type: string \"m\", expected a boolean"},
      // Transfer and swap results.
      {R"({"type":"swap_result","request_id":"r","success":true,"input_mint":"i","output_mint":"o","input_amount":"1","platform_fee_bps":null})",
       "invalid type: null, expected u16"},
      {R"({"type":"swap_result","request_id":"r","success":true,"input_mint":"i","output_mint":"o","input_amount":"1","platform_fee_bps":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"swap_result","request_id":"r","success":true,"input_mint":"i","output_mint":"o","input_amount":"1","platform_fee_bps":2.5})",
       "invalid type: floating point `2.5`, expected u16"},
      {R"({"type":"swap_result","request_id":"r","success":true,"output_mint":"o"})", "missing field `input_mint`"},
      {R"({"type":"swap_result","request_id":"r","success":true,"input_mint":"i","output_mint":"o"})",
       "missing field `input_amount`"},
      {R"({"type":"transaction_result","request_id":"r"})", "missing field `success`"},
      {R"({"type":"transaction_result"})", "missing field `request_id`"},
      {R"({"type":"transaction_result","request_id":"r","success":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"token_transaction_result","request_id":"r","success":true})", "missing field `mint`"},
      {R"({"type":"transaction_result","request_id":"r","success":true,"error":null,"error":"e"})",
       "duplicate field `error`"},
      {R"(["swap_result","r",true,null,null,"i","o","1",null,null])",
       "invalid length 9, expected struct variant McpResponse::SwapResult with 12 elements"},
      {R"(["swap_result","r",true,null,null,"i","o","1",null,null,null,0,null,1])",
       "invalid length 13, expected 12 elements in sequence"},
      {R"(["transaction_result","r",true,null])",
       "invalid length 3, expected struct variant McpResponse::TransactionResult with 5 elements"},
      {R"(["token_transaction_result","r",true,null,null,null])", "invalid type: null, expected a string"},
      // Nested records.
      {R"({"type":"token_list","request_id":"r","tokens":[{"mint":"m","balance":"1","decimals":256}]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"token_list","request_id":"r","tokens":[{"mint":"m","balance":"1","decimals":-1}]})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"type":"token_list","request_id":"r","tokens":[{"mint":"m","balance":"1","decimals":9.0}]})",
       "invalid type: floating point `9.0`, expected u8"},
      {R"({"type":"token_list","request_id":"r","tokens":[{"decimals":300}]})",
       "invalid value: integer `300`, expected u8"},
      {R"({"type":"token_list","request_id":"r","tokens":[["m",null,null,"1"]]})",
       "invalid length 4, expected struct TokenInfo with 5 elements"},
      {R"({"type":"token_list","request_id":"r","tokens":[["m",null,null,"1",0,1]]})",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[{}],"total_count":0})",
       "missing field `signature`"},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[["s",1,"d","1",null,null,null,null]],"total_count":0})",
       "invalid length 8, expected struct TxRecord with 9 elements"},
      {R"({"type":"wallet_transactions","request_id":"r","transactions":[["s",1,"d","1",null,null,null,null,true,1]],"total_count":0})",
       "invalid length 10, expected 9 elements in sequence"},
      {R"({"type":"wallet_list","request_id":"r","wallets":["x"]})",
       "invalid type: string \"x\", expected struct WalletInfo"},
      {R"({"type":"address_book_entries","request_id":"r","contacts":[{"id":1,"id":1,"name":"n","address":"a","network":"w"}]})",
       "duplicate field `id`"},
      {R"({"type":"address_book_entries","request_id":"r","contacts":[{"id":1,"name":"n","address":"a","network":"w","memo":null,"memo":"m"}]})",
       "duplicate field `memo`"},
      {info_head + R"(,"can_swap":null}})", "invalid type: null, expected a boolean"},
      {info_head + R"(,"allowed_tokens":null}})", "invalid type: null, expected a sequence"},
      {info_head + R"(,"max_slippage_bps":70000}})", "invalid value: integer `70000`, expected u16"},
      {info_head + R"(,"wallets":["x"]}})", "duplicate field `wallets`"},
      {R"({"type":"slk_info","request_id":"r","found":true,"info":{"wallets":["x"]}})",
       "invalid type: string \"x\", expected struct SlkWalletInfo"},
      {R"({"type":"slk_info","request_id":"r","found":true,"info":["k","s",null,null,"0","u","f",[],false,false,false,false,false,false,[],[]]})",
       "invalid length 17, expected struct SlkInfoData with 21 elements"},
      {R"({"type":"slk_info","request_id":"r","found":true,"info":["k","s",null,null,"0","u","f",[],false,false,false]})",
       "invalid length 11, expected struct SlkInfoData with 21 elements"},
  };
  for (const auto& r : rows) EXPECT_EQ(response_refusal(r.in), r.want) << r.in;
}

// The same object with `"type":4` is refused by read_mcp_response in the table above, so the two
// entry points must not be swapped for one another without changing what is accepted.
TEST(AgentResponseReader, TagByIndexOnlyInParsedValues) {
  auto v = read_mcp_response_value(nlohmann::json::parse(R"({"type":4,"request_id":null,"message":"m"})"));
  ASSERT_TRUE(v.has_value()) << v.error().message;
  // The extra parentheses are needed because braces don't shield commas from the preprocessor,
  // which would otherwise split the initializer into further macro arguments.
  EXPECT_EQ(*v, (R{R::Error{std::nullopt, "m"}}));
  // With twenty variants the valid indexes run from 0 to 19, so 20 is the first one out of range.
  // The range error comes up although the rest of the object would suit an error response.
  auto big = read_mcp_response_value(nlohmann::json::parse(R"({"type":20,"message":"m"})"));
  ASSERT_FALSE(big.has_value());
  // Compared without strip_pos, so this path must yield the bare message with no position added.
  EXPECT_EQ(big.error().message, "invalid value: integer `20`, expected variant index 0 <= i < 20");
}

// ---- relay frames ---------------------------------------------------------

TEST(RelayFrames, Writer) {
  using M = RelayMessage;
  EXPECT_EQ(relay_to_json(M{M::Ping{}}), R"({"type":"ping"})");
  EXPECT_EQ(relay_to_json(M{M::Pong{}}), R"({"type":"pong"})");
  // An envelope without a key leaves `slk` out altogether, whereas the error response in the next
  // check writes its absent request_id as an explicit null. Both forms read back as nullopt, but
  // the exact bytes matter to this test. The outer id "f1" belongs to the frame and is separate
  // from the request's own "r1".
  EXPECT_EQ(relay_to_json(M{M::Request{"f1", {std::nullopt, McpRequest{McpRequest::WalletList{"r1"}}}}}),
            R"({"type":"request","request_id":"f1","envelope":{"request":{"type":"wallet_list","request_id":"r1"}}})");
  EXPECT_EQ(relay_to_json(M{M::Response{"f1", R{R::Error{std::nullopt, "x"}}}}),
            R"({"type":"response","request_id":"f1","response":{"type":"error","request_id":null,"message":"x"}})");
}

// Wraps each request and response fixture in a frame, which checks that the nested readers work
// inside a frame just as they do on their own.
TEST(RelayFrames, RoundTrip) {
  using M = RelayMessage;
  std::vector<M> frames = {M{M::Ping{}}, M{M::Pong{}}};
  for (const auto& q : all_requests()) {
    // Each request goes in twice, without and then with a key, since the writer takes a different
    // path when `slk` is absent.
    frames.push_back(M{M::Request{"f", {std::nullopt, q}}});
    frames.push_back(M{M::Request{"f", {"tok", q}}});
  }
  for (const auto& r : all_responses()) frames.push_back(M{M::Response{"f", r}});
  for (const auto& f : frames) {
    const std::string text = relay_to_json(f);
    auto back = read_relay_message(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    EXPECT_EQ(*back, f) << text;
  }
}

// Frames follow the same rules as responses: unknown keys are skipped, `type` may come last, and
// arrays stand in for objects at each level. In the array form the envelope is a nested array too,
// with null in first place when there is no key.
TEST(RelayFrames, Reads) {
  using M = RelayMessage;
  struct Row {
    std::string in;
    RelayMessage want;
  };
  // An index counts from 0 in the order the tags are listed in the unknown-variant message, so 8
  // is `wallet_balance` for a request and 4 is `error` for a response.
  const Row rows[] = {
      {R"({"type":"ping","x":[1]})", M{M::Ping{}}},
      {R"(["pong"])", M{M::Pong{}}},
      {R"({"request_id":"f1","response":{"type":"error","request_id":null,"message":"x"},"type":"response"})",
       M{M::Response{"f1", R{R::Error{std::nullopt, "x"}}}}},
      // Inside a frame the request's and the response's tags may be indexes.
      {R"({"type":"request","request_id":"f1","envelope":{"slk":"t","request":{"type":8,"request_id":"r1","wallet_name":"main"}}})",
       M{M::Request{"f1", {"t", McpRequest{McpRequest::WalletBalance{"r1", "main"}}}}}},
      {R"({"type":"response","request_id":"f1","response":{"type":4,"message":"x"}})",
       M{M::Response{"f1", R{R::Error{std::nullopt, "x"}}}}},
      {R"(["request","f1",[null,["wallet_list","r1"]]])",
       M{M::Request{"f1", {std::nullopt, McpRequest{McpRequest::WalletList{"r1"}}}}}},
  };
  for (const auto& r : rows) {
    auto got = read_relay_message(r.in);
    ASSERT_TRUE(got.has_value()) << r.in << ": " << got.error().message;
    EXPECT_EQ(*got, r.want) << r.in;
  }
}

// Shows how strict a frame is about its own shape. The frame's tag must be a string, so
// `{"type":2}` is refused even though nested tags may be numbers. `ping` skips extra keys as an
// object but refuses an extra element as an array. Errors inside the envelope come through with
// the inner reader's wording, and 17 is the first request index out of range.
TEST(RelayFrames, Refusals) {
  struct Row {
    std::string in;
    std::string want;
  };
  // Fields are checked as they arrive: with a numeric or repeated `request_id` ahead of an empty
  // envelope, the id is what gets reported, and the envelope's missing `request` is never reached.
  const Row rows[] = {
      {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"request","request_id":"f1"})", "missing field `envelope`"},
      {R"({"type":"request","envelope":{"request":{"type":"wallet_list","request_id":"r1"}}})",
       "missing field `request_id`"},
      {R"({"type":"Ping"})", "unknown variant `Ping`, expected one of `request`, `response`, `ping`, `pong`"},
      {R"({"type":2})", "invalid type: integer `2`, expected variant identifier"},
      {R"([])", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum RelayMessage"},
      {R"({"type":"request","request_id":"f1","envelope":{"request":{"type":"nope","request_id":"r1"}}})",
       "unknown variant `nope`, expected one of `wallet_receive`, `wallet_send`, `wallet_list`, `request_slk`, "
       "`get_slk_info`, `wallet_token_list`, `wallet_token_send`, `wallet_details`, `wallet_balance`, "
       "`wallet_transactions`, `address_book_list`, `address_book_add`, `slk_revoke`, `wallet_swap`, `wc_connect`, "
       "`wc_sessions`, `wc_disconnect`"},
      {R"({"type":"request","request_id":"f1","envelope":{"request":{"type":17,"request_id":"r1"}}})",
       "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {R"({"type":"request","request_id":5,"envelope":{}})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"request","request_id":"f","request_id":"f","envelope":{}})", "duplicate field `request_id`"},
      {R"(["request","f1"])", "invalid length 1, expected struct variant RelayMessage::Request with 2 elements"},
      {R"(["response","f1",["error",null,"x"],1])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"ping"} x)", "trailing characters"},
      {R"({"type":"request","request_id":"f","envelope":{"slk":"t"}})", "missing field `request`"},
      {R"({"type":"request","request_id":"f","envelope":"x"})",
       "invalid type: string \"x\", expected struct McpRequestEnvelope"},
      {R"({"type":"request","request_id":"f","envelope":[null]})",
       "invalid length 1, expected struct McpRequestEnvelope with 2 elements"},
      {R"({"type":"request","request_id":"f","envelope":[null,["wallet_list","r"],1]})",
       "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& r : rows) {
    auto got = read_relay_message(r.in);
    // Accepted input turns into `<read>`, as in response_refusal, so it shows up as a mismatch and
    // the error is only read when there is one. With EXPECT the remaining rows still run.
    EXPECT_EQ(got ? std::string("<read>") : strip_pos(got.error().message), r.want) << r.in;
  }
}

}  // namespace
