// Parameter records of the client-socket commands: what each reads, what it
// refuses and how it is written back, in both orders of `type` and `params`.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../common/strip_pos.hpp"
#include "proto/action.hpp"
#include "proto/messages.hpp"

namespace {

using namespace zazu_proto;

using zazu_test::strip_pos;

// The same action with `params` moved before `type`.
std::string params_first(const std::string& name, const std::string& params) {
  // With params first, the command is not yet known when its parameters arrive, so the reader
  // cannot put them straight into the right record. Running each row this way as well shows that
  // the detour changes neither the values nor the errors. Both arguments are pasted in as they
  // are, so the name must need no escaping and params must be JSON text.
  return "{\"params\":" + params + ",\"type\":\"" + name + "\"}";
}
// This is also the order the writer uses, so the test builds its expected output with the same
// helper.
std::string type_first(const std::string& name, const std::string& params) {
  return "{\"type\":\"" + name + "\",\"params\":" + params + "}";
}

// A row is one command with one params text and the one result it must give. The reader checks
// shape and type, not meaning: the amount "abc", the network "sol", the event "no_such_event" and
// the settings text "not json" are all read and written back unchanged, so such values have to be
// judged by whoever runs the command.
struct Row {
  // Has to match the tag exactly, because it is also compared with action_name of the action that
  // was read.
  const char* name;     // command
  // Inserted into the line as raw JSON, so it need not be an object: the array and string rows
  // check that other shapes are refused. Within an object an unknown member is skipped, as in the
  // SlkDetails row, but a repeated known one is an error. An optional member may be absent or null
  // with the same result. Such members are written back as null, except derivation and account,
  // which are left out.
  const char* params;   // the params value as sent
  // Number errors depend on how the literal was parsed. 4294967296 is still an integer, only too
  // large for u32, so the value is invalid. 18446744073709551616 does not fit 64 bits, becomes a
  // floating point number and fails as a wrong type. The same happens to -9223372036854775809,
  // which is rounded and reported as -9223372036854775808.0. Whole numbers written as 10.0 or 1e3
  // are refused for integer members, while amount_sol takes the integer 2 and is written back as
  // 2.0.
  const char* outcome;  // the error message, or (starting with '{') the params as written back
};

// Each row is read in both orders: both give the same outcome.
const Row kRows[] = {
    // Wallet commands.
    {"WalletCreate", R"({"name":"a","network":"solana"})", R"({"name":"a","password":null,"network":"solana"})"},
    {"WalletCreate", R"({"password":"p","network":"solana"})", "missing field `name`"},
    {"WalletCreate", R"({"name":"a"})", "missing field `network`"},
    {"WalletImport", R"({"name":"a","network":"Solana"})",
     R"({"name":"a","seed_phrase":null,"private_key":null,"password":null,"network":"Solana"})"},
    {"WalletImport", R"({"network":"sol","seed_phrase":null,"private_key":null,"password":null,"name":"b"})",
     R"({"name":"b","seed_phrase":null,"private_key":null,"password":null,"network":"sol"})"},
    // The preset and account of a seed phrase: written only when given.
    {"WalletImport", R"({"name":"c","network":"sol","seed_phrase":"w","derivation":"legacy","account":3})",
     R"({"name":"c","seed_phrase":"w","private_key":null,"password":null,"network":"sol","derivation":"legacy","account":3})"},
    {"WalletImport", R"({"name":"c","network":"sol","derivation":null,"account":null})",
     R"({"name":"c","seed_phrase":null,"private_key":null,"password":null,"network":"sol"})"},
    {"WalletImport", R"({"name":"c","network":"sol","account":-1})", "invalid value: integer `-1`, expected u32"},
    {"WalletSend", R"({"wallet_id":"w","recipient":"r","amount":"abc"})",
     R"({"wallet_id":"w","recipient":"r","amount":"abc"})"},
    {"WalletSend", R"({"wallet_id":"w","recipient":"r","amount":0.25})",
     "invalid type: floating point `0.25`, expected a string"},
    {"WalletSend", R"({"wallet_id":"w","amount":"1"})", "missing field `recipient`"},
    {"WalletSend", R"({"wallet_id":"w","recipient":"r"})", "missing field `amount`"},
    {"WalletTokenSend", R"({"wallet_id":"w","recipient":"r","amount":"1"})", "missing field `mint`"},
    {"WalletSwap", R"({"wallet_id":"w","output_mint":"b","amount":"1"})", "missing field `input_mint`"},
    {"WalletSwap", R"({"wallet_id":"w","input_mint":"a","amount":"1"})", "missing field `output_mint`"},
    {"WalletSwap", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":null,"platform":null})",
     R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":null,"platform":null})"},
    {"WalletSwap", R"({"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":-1})",
     "invalid value: integer `-1`, expected u16"},
    {"WalletTransactions", R"({"wallet_id":"w","limit":null})", R"({"wallet_id":"w","limit":null,"offset":null})"},
    {"WalletTransactions", R"({"wallet_id":"w","offset":-1})", "invalid value: integer `-1`, expected u32"},
    {"WalletTransactions", R"({"wallet_id":"w","limit":"5"})", "invalid type: string \"5\", expected u32"},
    {"WalletTransactions", R"({"wallet_id":"w","limit":true})", "invalid type: boolean `true`, expected u32"},
    {"WalletTransactions", R"({"wallet_id":"w","limit":1e3})", "invalid type: floating point `1000.0`, expected u32"},
    {"WalletTokenList", R"([])", "invalid type: sequence, expected struct variant DaemonAction::WalletTokenList"},
    {"WalletDetails", R"("w")", "invalid type: string \"w\", expected struct variant DaemonAction::WalletDetails"},

    // Wallet settings and maintenance.
    {"WalletUpdateSettings", R"({"wallet_id":"w"})",
     R"({"wallet_id":"w","cluster":null,"custom_rpc_url":null,"auto_refresh_secs":null})"},
    {"WalletUpdateSettings", R"({"wallet_id":"w","cluster":"Devnet","auto_refresh_secs":0})",
     R"({"wallet_id":"w","cluster":"Devnet","custom_rpc_url":null,"auto_refresh_secs":0})"},
    {"WalletUpdateSettings", R"({"wallet_id":"w","auto_refresh_secs":18446744073709551615})",
     R"({"wallet_id":"w","cluster":null,"custom_rpc_url":null,"auto_refresh_secs":18446744073709551615})"},
    {"WalletUpdateSettings", R"({"wallet_id":"w","auto_refresh_secs":-1})", "invalid value: integer `-1`, expected u64"},
    {"WalletUpdateSettings", R"({"wallet_id":"w","auto_refresh_secs":30.0})",
     "invalid type: floating point `30.0`, expected u64"},
    {"WalletUpdateSettings", R"({"wallet_id":"w","auto_refresh_secs":18446744073709551616})",
     "invalid type: floating point `18446744073709551616.0`, expected u64"},
    {"WalletRename", R"({"wallet_id":"w"})", "missing field `new_name`"},
    {"WalletRename", R"(["w","n"])", "invalid type: sequence, expected struct variant DaemonAction::WalletRename"},
    {"WalletExportSeed", R"({"wallet_id":"w"})", "missing field `password`"},
    {"WalletChangeProtection", R"({"wallet_id":"w","old_password":"o","new_password":"n","protection_level":"Password"})",
     R"({"wallet_id":"w","old_password":"o","new_password":"n","protection_level":"Password","key_file_path":null})"},
    {"WalletChangeProtection", R"({"wallet_id":"w","new_password":"n","protection_level":"password"})",
     "missing field `old_password`"},
    {"WalletChangeProtection", R"({"wallet_id":"w","old_password":"o","protection_level":"password"})",
     "missing field `new_password`"},
    {"WalletChangeProtection", R"({"wallet_id":"w","old_password":"o","new_password":"n"})",
     "missing field `protection_level`"},
    {"WalletCloseTokenAccount", R"({"wallet_id":"w"})", "missing field `token_account`"},
    {"WalletPin", R"({"wallet_id":"w"})", "missing field `pinned`"},
    {"WalletPin", R"({"wallet_id":"w","pinned":"true"})", "invalid type: string \"true\", expected a boolean"},
    {"WalletPin", R"({"wallet_id":"w","pinned":1})", "invalid type: integer `1`, expected a boolean"},
    {"WalletAirdrop", R"({"wallet_id":"w","amount_sol":2})", R"({"wallet_id":"w","amount_sol":2.0})"},
    {"WalletAirdrop", R"({"wallet_id":"w","amount_sol":0.5})", R"({"wallet_id":"w","amount_sol":0.5})"},
    {"WalletAirdrop", R"({"wallet_id":"w","amount_sol":null})", "invalid type: null, expected f64"},
    {"WalletAirdrop", R"({"wallet_id":"w","amount_sol":"1.0"})", "invalid type: string \"1.0\", expected f64"},
    {"WalletAirdrop", R"({"wallet_id":"w"})", "missing field `amount_sol`"},

    // Keys, requests and contacts.
    {"SlkDetails", R"({"slk_id":"k","name":"extra"})", R"({"slk_id":"k"})"},
    {"SlkUsageHistory", R"({})", "missing field `slk_id`"},
    {"SlkRevoke", R"(["k"])", "invalid type: sequence, expected struct variant DaemonAction::SlkRevoke"},
    {"ApproveRequest", R"({})", "missing field `request_id`"},
    {"DenyRequest", R"({"request_id":"r","request_id":"r"})", "duplicate field `request_id`"},
    {"AddressBookAdd", R"({"name":"n","address":"a"})", R"({"name":"n","address":"a","network":null,"memo":null})"},
    {"AddressBookAdd", R"({"name":"n"})", "missing field `address`"},
    {"AddressBookUpdate", R"({"name":"n","address":"a"})", "missing field `id`"},
    {"AddressBookUpdate", R"({"id":-3,"name":"n","address":"a","memo":"m"})",
     R"({"id":-3,"name":"n","address":"a","network":null,"memo":"m"})"},
    {"AddressBookDelete", R"({"id":"7"})", "invalid type: string \"7\", expected i64"},
    {"AddressBookDelete", R"({"id":-9223372036854775809})", "invalid type: floating point `-9223372036854775808.0`, expected i64"},

    // Logs, settings, dapps, relay, daemon.
    {"GetLogs", R"({})", R"({"limit":null,"level":null})"},
    {"GetLogs", R"({"limit":0,"level":"ERROR"})", R"({"limit":0,"level":"ERROR"})"},
    {"GetLogs", R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {"GetLogs", R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u32"},
    {"GetLogs", R"({"level":5})", "invalid type: integer `5`, expected a string"},
    {"WcConnect", R"({})", "missing field `uri`"},
    {"WcDisconnect", R"({"uri":"x"})", "missing field `topic`"},
    {"UpdateSettings", R"({"settings_json":{"theme":"mocha"}})", "invalid type: map, expected a string"},
    {"UpdateSettings", R"({"settings_json":"not json"})", R"({"settings_json":"not json"})"},
    {"UpdateSettings", R"({})", "missing field `settings_json`"},
    {"UpdateRpcOverrides", R"({})", R"({"devnet_rpc_url":null,"testnet_rpc_url":null,"mainnet_rpc_url":null})"},
    {"UpdateRpcOverrides", R"({"mainnet_rpc_url":"https://m","devnet_rpc_url":null})",
     R"({"devnet_rpc_url":null,"testnet_rpc_url":null,"mainnet_rpc_url":"https://m"})"},
    {"Subscribe", R"({"events":[]})", R"({"events":[]})"},
    {"Subscribe", R"({"events":["no_such_event"]})", R"({"events":["no_such_event"]})"},
    {"Subscribe", R"({"events":null})", "invalid type: null, expected a sequence"},
    {"Subscribe", R"({"events":["request_received",5]})", "invalid type: integer `5`, expected a string"},
    {"Subscribe", R"({"events":{}})", "invalid type: map, expected a sequence"},
    {"Subscribe", R"({})", "missing field `events`"},
};

}  // namespace

// Runs the whole table twice, once for each order. An accepted row must come out with type first
// and its members in record order in both runs, so the written text does not depend on how the
// input was arranged.
TEST(CommandRecords, ReadAndWriteBackInBothOrders) {
  for (const Row& row : kRows) {
    for (bool first : {true, false}) {
      std::string line = first ? type_first(row.name, row.params) : params_first(row.name, row.params);
      // Adds the input line to failure messages, which would otherwise not tell which row and
      // order failed.
      SCOPED_TRACE(line);
      auto a = zazu_json::read<DaemonAction>(line);
      // The first character decides which kind of row this is. It works because written params
      // begin with a brace and the error messages in the table do not; a new row has to keep to
      // that.
      if (row.outcome[0] == '{') {
        ASSERT_TRUE(a) << a.error().message;
        EXPECT_EQ(action_name(*a), row.name);
        // Compares the complete text, so a member that was read but dropped in writing shows up
        // here.
        EXPECT_EQ(zazu_json::write(*a), type_first(row.name, row.outcome));
      } else {
        ASSERT_FALSE(a);
        // The position is removed before comparing because the column depends on the order of type
        // and params, while the rest of the message must be the same for both.
        EXPECT_EQ(strip_pos(a.error().message), row.outcome);
        EXPECT_NE(a.error().message.find(" at line 1 column "), std::string::npos) << a.error().message;
      }
    }
  }
}

// Commands without parameters accept params when it is null, but an empty object is already an
// error. Written back, they have no params member at all, so null is accepted on input yet not
// reproduced.
TEST(CommandRecords, UnitCommandsTakeOnlyNullParams) {
  for (const char* name : {"WalletList", "SlkList", "ListRequests", "AddressBookList", "GetSettings", "RelayEnable",
                           "RelayDisable", "RelayStatus", "DaemonStatus", "DaemonShutdown", "WcStatus"}) {
    SCOPED_TRACE(name);
    auto ok = zazu_json::read<DaemonAction>(type_first(name, "null"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(zazu_json::write(*ok), std::string("{\"type\":\"") + name + "\"}");
    auto bad = zazu_json::read<DaemonAction>(type_first(name, "{}"));
    ASSERT_FALSE(bad);
    // The message says unit variant, where commands with parameters say struct variant.
    EXPECT_EQ(strip_pos(bad.error().message), std::string("invalid type: map, expected unit variant DaemonAction::") + name);
  }
}

TEST(CommandRecords, SlkCreateDefaultsNullsAndTokenConstraints) {
  // The members shared by the cases below, without a closing brace and without token_constraints,
  // so that leaving that one out can be tested too.
  const std::string required =
      R"("name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":-60,"can_balance":true,"can_receive":false,)"
      R"("can_send":true,"can_send_tokens":false,"can_swap":false,"can_sign":false,"whitelist":[],"allowed_tokens":[],)"
      R"("denied_tokens":[])";
  // Adds text before the closing brace, so it must be empty or start with a comma. Naming a member
  // of the shared part again is allowed and produces the duplicate error.
  auto params = [&](const std::string& more) { return "{" + required + more + "}"; };
  // Reads with type first unless told otherwise; the error table below uses both orders.
  auto read = [&](const std::string& more, bool first = true) {
    return zazu_json::read<DaemonAction>(first ? type_first("SlkCreate", params(more))
                                               : params_first("SlkCreate", params(more)));
  };
  // Returns a copy of the record. std::get throws if the action holds another command, which fails
  // the test.
  auto slk = [](const auto& a) { return std::get<cmd::SlkCreate>(*a); };

  // Defaults, absent vs null, negative duration kept.
  auto a = read(R"(,"token_constraints":{})");
  auto b = read(R"(,"token_constraints":{},"max_amount_per_tx":null,"total_amount":null,"max_slippage_bps":null)");
  // Both are dereferenced below, so the test stops if either reading failed.
  ASSERT_TRUE(a && b);
  // Absent and null must give equal records; only the second input names the three optional
  // limits.
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(slk(a).fallback_to_approval);
  EXPECT_FALSE(slk(a).all_addresses);
  // The reader keeps a negative duration as it is. Whether it makes sense is not decided at this
  // level.
  EXPECT_EQ(slk(a).duration_secs, -60);
  // Neither input named fallback_to_approval or all_addresses, yet both are written, as false. The
  // three limits appear as null, and max_amount_per_tx stands before whitelist although the second
  // input gave it after.
  EXPECT_EQ(zazu_json::write(*a),
            R"({"type":"SlkCreate","params":{"name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":-60,)"
            R"("can_balance":true,"can_receive":false,"can_send":true,"can_send_tokens":false,"can_swap":false,)"
            R"("can_sign":false,"max_amount_per_tx":null,"total_amount":null,"whitelist":[],"allowed_tokens":[],)"
            R"("denied_tokens":[],"token_constraints":{},"max_slippage_bps":null,"fallback_to_approval":false,)"
            R"("all_addresses":false}})");

  // Token constraints: an empty entry, a two-element array, a repeated mint.
  auto c = read(R"(,"token_constraints":{"m1":{},"m2":["25",null],"m3":{"total_budget":"1"},"m3":["9",null,["r"]]})");
  // An array fills a constraint by position: per-transaction amount, total budget, recipients. Two
  // elements are enough because the whitelist falls back to empty, while the table below shows
  // that one element is refused.
  ASSERT_TRUE(c) << c.error().message;
  // The helper returns a temporary, and binding a reference to a member reached by plain member
  // access keeps that whole temporary alive until the end of the scope. Fetching the map through a
  // function that returns a reference would lose this and leave tc dangling.
  const auto& tc = slk(c).constraints.token_constraints;
  using zazu_core::slk::TokenConstraints;
  // Four entries were given for three mints, so the repeated m3 counts once.
  ASSERT_EQ(tc.size(), 3u);
  EXPECT_EQ(tc.at("m1"), TokenConstraints{});
  EXPECT_EQ(tc.at("m2"), TokenConstraints{.max_amount_per_tx = "25"});
  // The later m3 replaces the earlier one entirely and is not merged with it: the total budget "1"
  // is gone. The outer parentheses are needed because the macro would otherwise take the comma
  // between the two initialisers as an argument separator.
  EXPECT_EQ(tc.at("m3"), (TokenConstraints{.max_amount_per_tx = "9", .recipient_whitelist = {"r"}}));
  std::string written = zazu_json::write(*c);
  EXPECT_NE(written.find(R"("m1":{"recipient_whitelist":[]})"), std::string::npos) << written;
  // The entry came in as an array but is written as an object, without the empty budget and with
  // the empty whitelist.
  EXPECT_NE(written.find(R"("m2":{"max_amount_per_tx":"25","recipient_whitelist":[]})"), std::string::npos) << written;

  // Each case adds one thing to the shared members. The whitelist case repeats a member, and the
  // duplicate is reported before its null value is looked at, so a null list needs a separate test
  // below. The slippage of 65536 is one more than an unsigned 16-bit number can hold.
  struct Bad {
    const char* more;
    const char* error;
  } bad[] = {
      {"", "missing field `token_constraints`"},
      {R"(,"token_constraints":null)", "invalid type: null, expected a map"},
      {R"(,"token_constraints":{},"whitelist":null)", "duplicate field `whitelist`"},
      {R"(,"token_constraints":{"m":["1"]})", "invalid length 1, expected struct TokenConstraintInput with 3 elements"},
      {R"(,"token_constraints":{"m":5})", "invalid type: integer `5`, expected struct TokenConstraintInput"},
      {R"(,"token_constraints":{"m":{"recipient_whitelist":null}})", "invalid type: null, expected a sequence"},
      {R"(,"token_constraints":{},"max_slippage_bps":65536)", "invalid value: integer `65536`, expected u16"},
      {R"(,"token_constraints":{},"max_slippage_bps":-1)", "invalid value: integer `-1`, expected u16"},
      {R"(,"token_constraints":{},"fallback_to_approval":"yes")", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& x : bad) {
    for (bool first : {true, false}) {
      auto r = read(x.more, first);
      ASSERT_FALSE(r) << x.more;
      // The added text is printed on failure, since the error message alone does not identify the
      // case.
      EXPECT_EQ(strip_pos(r.error().message), x.error) << x.more;
    }
  }
  // Only the order of `type` and `params` decides how a long array fails.
  auto in_place = read(R"(,"token_constraints":{"m":["1",null,[],4]})", true);
  ASSERT_FALSE(in_place);
  // With type first the constraint is read straight from the text. After the third element the
  // reader expects the closing bracket and meets the fourth element instead.
  EXPECT_EQ(strip_pos(in_place.error().message), "trailing characters");
  auto held = read(R"(,"token_constraints":{"m":["1",null,[],4]})", false);
  ASSERT_FALSE(held);
  // With params first the array has been taken in as a whole before the command is known, so its
  // length of 4 can be reported.
  EXPECT_EQ(strip_pos(held.error().message), "invalid length 4, expected 3 elements in sequence");

  // A null list is refused; an empty one reads.
  std::string null_list = params(R"(,"token_constraints":{})");
  // Edits the shared text in place, because appending a second whitelist would give the duplicate
  // error instead. The 14 characters replaced are the quoted name (11), the colon and the two
  // brackets. The opening quote in the search text keeps it from matching recipient_whitelist.
  null_list.replace(null_list.find(R"("whitelist":[])"), 14, R"("whitelist":null)");
  auto w = zazu_json::read<DaemonAction>(type_first("SlkCreate", null_list));
  ASSERT_FALSE(w);
  EXPECT_EQ(strip_pos(w.error().message), "invalid type: null, expected a sequence");

  // Duration with a fraction.
  auto d = zazu_json::read<DaemonAction>(type_first(
      "SlkCreate", R"({"name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":3600.5})"));
  // The text also lacks many required members, yet the duration is what gets reported: a value is
  // checked when it is met, absent members only once the object ends.
  ASSERT_FALSE(d);
  EXPECT_EQ(strip_pos(d.error().message), "invalid type: floating point `3600.5`, expected i64");
}

// Full lines with realistic ids, including the envelope of id and action, compared character by
// character.
TEST(CommandRecords, WorkedExamplesAreWrittenExactly) {
  // Two empty optionals behave differently here: slippage_bps is written as null, while the last
  // member of the record does not appear in the text.
  cmd::WalletSwap swap{"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b", "So11111111111111111111111111111111111111112",
                       "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "0.1", std::nullopt, std::string("jupiter"), std::nullopt};
  EXPECT_EQ(write_command(DaemonCommand{"c2f4a8e1-5b3d-4f6a-9e7c-1d2b3a4c5e6f", swap}),
            R"({"id":"c2f4a8e1-5b3d-4f6a-9e7c-1d2b3a4c5e6f","action":{"type":"WalletSwap","params":{"wallet_id":"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b","input_mint":"So11111111111111111111111111111111111111112","output_mint":"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v","amount":"0.1","slippage_bps":null,"platform":"jupiter"}}})");

  auto created = read_command(
      R"({"id":"0f9e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f","action":{"params":{"network":"solana","name":"Savings"},"type":"WalletCreate"}})");
  // The input has params before type and network before name. Writing it back restores the fixed
  // order and adds the password as null.
  ASSERT_TRUE(created);
  EXPECT_EQ(write_command(*created),
            R"({"id":"0f9e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f","action":{"type":"WalletCreate","params":{"name":"Savings","password":null,"network":"solana"}}})");

  // The empty custom_rpc_url is written as null between the two values that are set, so the params
  // object has the same members whichever settings are given.
  cmd::WalletUpdateSettings upd{"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b", std::string("testnet"), std::nullopt, 30};
  EXPECT_EQ(write_command(DaemonCommand{"9b1c2d3e-4f50-4a6b-8c7d-0e1f2a3b4c5d", upd}),
            R"({"id":"9b1c2d3e-4f50-4a6b-8c7d-0e1f2a3b4c5d","action":{"type":"WalletUpdateSettings","params":{"wallet_id":"3f2b6c1e-8d4a-4f0b-9a7e-2c5d1e6f7a8b","cluster":"testnet","custom_rpc_url":null,"auto_refresh_secs":30}}})");

  EXPECT_EQ(write_command(DaemonCommand{"5d6e7f80-91a2-4b3c-8d4e-5f60718293a4", cmd::GetLogs{50, std::string("error")}}),
            R"({"id":"5d6e7f80-91a2-4b3c-8d4e-5f60718293a4","action":{"type":"GetLogs","params":{"limit":50,"level":"error"}}})");

  const std::string slk_line =
      R"({"type":"SlkCreate","params":{"name":"my-agent-key","wallet_ids":[],"all_wallets":true,"duration_secs":3600,"can_balance":true,"can_receive":true,"can_send":true,"can_send_tokens":true,"can_swap":false,"can_sign":false,"max_amount_per_tx":"0.5","total_amount":"2","whitelist":[],"allowed_tokens":["EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"],"denied_tokens":[],"token_constraints":{"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v":{"max_amount_per_tx":"25","recipient_whitelist":[]}},"max_slippage_bps":null,"fallback_to_approval":true,"all_addresses":false}})";
  auto slk = zazu_json::read<DaemonAction>(slk_line);
  ASSERT_TRUE(slk) << slk.error().message;
  // The line is already in the writer's own form, so reading and writing must return it unchanged.
  // A member that was dropped, reordered or given another default would make the texts differ.
  EXPECT_EQ(zazu_json::write(*slk), slk_line);

  // The two wallet-and-password commands differ only in their tag.
  std::string unlock = zazu_json::write(DaemonAction{cmd::UnlockWallet{{"w", "pw"}}});
  std::string seed = zazu_json::write(DaemonAction{cmd::WalletExportSeed{{"w", "pw"}}});
  EXPECT_EQ(unlock, R"({"type":"UnlockWallet","params":{"wallet_id":"w","password":"pw"}})");
  EXPECT_EQ(seed, R"({"type":"WalletExportSeed","params":{"wallet_id":"w","password":"pw"}})");
}

TEST(CommandRecords, NonFiniteAirdropAmountIsWrittenAsNullAndRefusedOnReading) {
  // The checks go through the text and not through comparing values, because NaN is not equal even
  // to itself.
  for (double v : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    // JSON has no notation for infinity or NaN, so the writer puts null in their place and reports
    // nothing itself.
    std::string text = zazu_json::write(DaemonAction{cmd::WalletAirdrop{"w", v}});
    EXPECT_EQ(text, R"({"type":"WalletAirdrop","params":{"wallet_id":"w","amount_sol":null}})");
    auto back = zazu_json::read<DaemonAction>(text);
    // amount_sol is not optional, so that null is refused on reading. A non-finite amount
    // therefore ends in an error on the reading side and is never taken for zero or for an absent
    // value.
    ASSERT_FALSE(back);
    EXPECT_EQ(strip_pos(back.error().message), "invalid type: null, expected f64");
  }
}
