// The command set: tagging in both member orders, parameter records, refusals.
#include <gtest/gtest.h>

#include <string>

#include "../common/strip_pos.hpp"
#include "proto/action.hpp"

namespace {

using namespace zazu_proto;

// One case for the tagging table: the JSON text of a command and the refusal expected for it. The
// expected text leaves out the position, which the loop checks on its own before removing it.
struct Row {
  const char* action;
  // A null here normally demands a successful read. Two rows carry null although their input is
  // refused, because their message is too long to write in place; the loop compares those two
  // before it looks at this member.
  const char* error;  // nullptr: reads
};

// Reduces a read to one string so that success and refusal can be compared with the same macro.
// The message keeps its line and column; callers that don't care about them pass the result
// through strip_pos.
std::string read_err(const std::string& action) {
  auto r = zazu_json::read<DaemonAction>(action);
  return r ? std::string("<ok>") : r.error().message;
}

using zazu_test::strip_pos;

// The tail of the unknown variant message, shared by the three checks that need it. The order is
// that of the variant's alternatives, the same order every_command() follows, so a new command has
// to be added in both places at the matching position.
const std::string kAllNames =
    "`WalletList`, `WalletDetails`, `WalletCreate`, `WalletImport`, `WalletDelete`, `WalletBalance`, `WalletSend`, "
    "`WalletTokenList`, `WalletTokenSend`, `WalletSwap`, `WalletTransactions`, `UnlockWallet`, `SlkCreate`, "
    "`SlkList`, `SlkDetails`, `SlkRevoke`, `SlkDelete`, `ApproveRequest`, `DenyRequest`, `DeleteRequest`, "
    "`ListRequests`, `AddressBookList`, `AddressBookAdd`, `AddressBookUpdate`, `AddressBookDelete`, "
    "`SlkUsageHistory`, `WcConnect`, `WcDisconnect`, `WalletUpdateSettings`, `WalletRename`, `WalletExportSeed`, "
    "`WalletChangeProtection`, `WalletCloseTokenAccount`, `WalletPin`, `WalletAirdrop`, `GetLogs`, `GetSettings`, "
    "`UpdateSettings`, `UpdateRpcOverrides`, `RelayEnable`, `RelayDisable`, `RelayStatus`, `DaemonStatus`, "
    "`DaemonShutdown`, `Subscribe`, `WcApproveProposal`, `WcRejectProposal`, `WcApproveRequest`, `WcRejectRequest`, `WcStatus`, "
    "`WalletSwapQuote`, `WalletSendCost`";

// A command without parameters accepts a missing or null `params` but refuses `{}`, as the
// WalletList rows show. WalletSend needs an object there: null and an array are refused, the array
// with the same message whether `params` comes before or after `type`. Names match by exact case,
// unknown members are ignored even when repeated, and a repeated known member is refused. The
// two-element array and the one-key object as `type` are accepted spellings of the tag.
TEST(DaemonAction, Tagging) {
  // Integers fail in two ways. For u16, 65535 reads, 65536 and -1 are refused as values out of
  // range, and 50.0 or "50" are refused as the wrong type even though they would fit. A duplicate
  // is reported before its value is judged, so `wallet_id` given as "x" and then null is a
  // duplicate, not a bad null. When several members are missing the first in record order is
  // named: WalletSwap with only `amount` complains about `wallet_id`.
  const Row rows[] = {
      {R"({"type":"WalletList"})", nullptr},
      {R"({"type":"WalletList","params":null})", nullptr},
      {R"({"params":null,"type":"WalletList"})", nullptr},
      {R"({"type":"WalletList","params":{}})", "invalid type: map, expected unit variant DaemonAction::WalletList"},
      {R"({"type":"WalletSend"})", "missing field `params`"},
      {R"({"type":"WalletSend","params":null})", "invalid type: null, expected struct variant DaemonAction::WalletSend"},
      {R"({"type":"WalletSend","params":["w","r","1"]})",
       "invalid type: sequence, expected struct variant DaemonAction::WalletSend"},
      {R"({"params":["w","r","1"],"type":"WalletSend"})",
       "invalid type: sequence, expected struct variant DaemonAction::WalletSend"},
      {R"({})", "missing field `type`"},
      {R"({"params":{"slk_id":"k"}})", "missing field `type`"},
      {R"({"type":"walletlist"})", nullptr},  // replaced below: unknown variant
      {R"({"type":"SlkList","type":"SlkList"})", "duplicate field `type`"},
      {R"({"params":null,"params":null,"type":"SlkList"})", "duplicate field `params`"},
      {R"({"note":1,"type":"SlkList","extra":[1,{"a":2}],"note":2})", nullptr},
      {R"({"type":{"SlkList":null}})", nullptr},
      {R"({"type":7})", "expected value"},
      {R"({"type":null})", "expected value"},
      {R"({"type":{"SlkList":{}}})", "invalid type: map, expected unit"},
      {R"({"type":{}})", "expected value"},
      {R"({"type":{"SlkList":null,"x":null}})", "expected value"},
      {R"(["SlkList",null])", nullptr},
      {R"(["SlkList"])", "invalid length 1, expected adjacently tagged enum DaemonAction"},
      {R"([])", "invalid length 0, expected adjacently tagged enum DaemonAction"},
      {R"([7,null])", "invalid type: integer `7`, expected variant identifier"},
      {R"(["SlkDetails",{"slk_id":"k"}])", nullptr},
      {R"(["SlkDetails",{"slk_id":"k"},1])", "trailing characters"},
      {R"(["SlkDetails",{"slk_id":"k"},])", "trailing comma"},
      {R"("SlkList")", "invalid type: string \"SlkList\", expected adjacently tagged enum DaemonAction"},
      {R"({"params":{"wallet_id":5},"type":"WalletBalance"})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"WalletBalance","params":{"wallet_id":"w","note":"x"}})", nullptr},
      {R"({"type":"WalletBalance","params":{"wallet_id":"w","wallet_id":"w"}})", "duplicate field `wallet_id`"},
      {R"({"params":{"wallet_id":"w","wallet_id":"w"},"type":"WalletBalance"})", "duplicate field `wallet_id`"},
      {R"({"type":"WalletBalance","params":{}})", "missing field `wallet_id`"},
      {R"({"type":"WalletBalance","params":{"Wallet_Id":"w"}})", "missing field `wallet_id`"},
      {R"({"type":"WalletBalance","params":{"wallet_id":"x","wallet_id":null}})", "duplicate field `wallet_id`"},
      {R"({"type":"WalletBalance","params":{"wallet_id":null}})", "invalid type: null, expected a string"},
      {R"({"type":"GetLogs","params":{}})", nullptr},
      {R"({"type":"WalletSwap","params":{"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":65535}})", nullptr},
      {R"({"type":"WalletSwap","params":{"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":65536}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"WalletSwap","params":{"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":-1}})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"type":"WalletSwap","params":{"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":50.0}})",
       "invalid type: floating point `50.0`, expected u16"},
      {R"({"type":"WalletSwap","params":{"wallet_id":"w","input_mint":"a","output_mint":"b","amount":"1","slippage_bps":"50"}})",
       "invalid type: string \"50\", expected u16"},
      {R"({"type":"WalletSwap","params":{"amount":"1"}})", "missing field `wallet_id`"},
      {R"({"type":"WalletTransactions","params":{"wallet_id":"w","limit":4294967295}})", nullptr},
      {R"({"type":"WalletTransactions","params":{"wallet_id":"w","limit":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"WalletTransactions","params":{"wallet_id":"w","offset":1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"WalletSend","params":{"wallet_id":"w","recipient":"r","amount":0.25}})",
       "invalid type: floating point `0.25`, expected a string"},
      {R"({"type":"UnlockWallet","params":{"wallet_id":"w"}})", "missing field `password`"},
      {R"({"type":"UnlockWallet","params":{"wallet_id":"w","password":null}})", "invalid type: null, expected a string"},
      // Secret members: the kind of value found, never the value.
      {R"({"type":"UnlockWallet","params":{"wallet_id":"w","password":12345}})", "invalid type: integer, expected a string"},
      {R"({"type":"WalletImport","params":{"name":"a","network":"solana","seed_phrase":true}})",
       "invalid type: boolean, expected a string"},
      {R"({"type":"WalletChangeProtection","params":{"wallet_id":"w","old_password":2.5,"new_password":"n","protection_level":"password"}})",
       "invalid type: floating point, expected a string"},
      {R"({"type":"WalletImport","params":{"name":"a","network":"solana"}})", nullptr},
      {R"({"type":"WalletPin","params":{"wallet_id":"w","pinned":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"WalletAirdrop","params":{"wallet_id":"w","amount_sol":1}})", nullptr},
      {R"({"type":"WalletAirdrop","params":{"wallet_id":"w","amount_sol":"1"}})",
       "invalid type: string \"1\", expected f64"},
      {R"({"type":"AddressBookDelete","params":{"id":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"Subscribe","params":{"events":"x"}})", "invalid type: string \"x\", expected a sequence"},
      {R"({"type":"SlkCreate","params":{"name":"k"}})", "missing field `wallet_ids`"},
      {R"({"type":"SlkCreate","params":{"name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":-5,"can_balance":true,"can_receive":true,"can_send":true,"can_send_tokens":true,"can_swap":true,"can_sign":true,"whitelist":[],"allowed_tokens":[],"denied_tokens":[],"token_constraints":{}}})",
       nullptr},
      {R"({"type":"SlkCreate","params":{"name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":1,"can_balance":true,"can_receive":true,"can_send":true,"can_send_tokens":true,"can_swap":true,"can_sign":true,"whitelist":[],"allowed_tokens":[],"denied_tokens":[]}})",
       "missing field `token_constraints`"},
      {R"({"type":"SlkCreate","params":{"name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":1,"can_balance":true,"can_receive":true,"can_send":true,"can_send_tokens":true,"can_swap":true,"can_sign":true,"whitelist":[],"allowed_tokens":[],"denied_tokens":[],"token_constraints":{"m":{"total_budget":5}}}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"SlkCreate","params":{"name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":1,"can_balance":true,"can_receive":true,"can_send":true,"can_send_tokens":true,"can_swap":true,"can_sign":true,"whitelist":[],"allowed_tokens":[],"denied_tokens":[],"token_constraints":{},"fallback_to_approval":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"WalletList","params":{"x":1},"params":null})", "invalid type: map, expected unit variant DaemonAction::WalletList"},
      {R"({"type":"WalletList",)", "EOF while parsing a value"},
      {R"({"type":"Nope","params":{"a":1}})", nullptr},  // replaced below
  };
  for (const auto& row : rows) {
    // Names the input in any failure below, since the rows share the same check lines and a line
    // number alone wouldn't tell them apart.
    SCOPED_TRACE(row.action);
    std::string got = read_err(row.action);
    std::string in = row.action;
    // These two exact matches must stay ahead of the test of row.error. Their null error would
    // otherwise send them to the success branch, which expects "<ok>".
    if (in == R"({"type":"walletlist"})") {
      // Column 20 is the closing quote of the name: the brace is column 1, `"type"` fills 2 to 7,
      // the colon is 8, and the quoted `walletlist` runs from 9 to 20.
      EXPECT_EQ(got, "unknown variant `walletlist`, expected one of " + kAllNames + " at line 1 column 20");
      continue;
    }
    if (in == R"({"type":"Nope","params":{"a":1}})") {
      // Column 14 is again the closing quote of the name, so an unknown command is refused at its
      // name, before the `params` that follow it are read.
      EXPECT_EQ(got, "unknown variant `Nope`, expected one of " + kAllNames + " at line 1 column 14");
      continue;
    }
    if (row.error) {
      EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
      EXPECT_EQ(strip_pos(got), row.error);
    } else {
      EXPECT_EQ(got, "<ok>");
    }
  }
  // A held value is not examined before the name is known.
  EXPECT_EQ(strip_pos(read_err(R"({"params":{"wallet_id":5},"type":"Nope"})")),
            "unknown variant `Nope`, expected one of " + kAllNames);
}

// Both texts describe one command with `type` and `params` swapped, the inner members in another
// order, and the password null in one and absent in the other. They must compare equal, which
// means null and absent end up as the same empty optional.
TEST(DaemonAction, ParamsEitherOrderSameRecord) {
  auto a = zazu_json::read<DaemonAction>(R"({"type":"WalletCreate","params":{"name":"Savings","password":null,"network":"solana"}})");
  auto b = zazu_json::read<DaemonAction>(R"({"params":{"network":"solana","name":"Savings"},"type":"WalletCreate"})");
  // Must be an ASSERT: the lines below dereference both results, so the test has to stop here if
  // either read was refused.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // std::get throws if another alternative is held, so this line also checks that the tag selected
  // WalletCreate.
  const auto& c = std::get<cmd::WalletCreate>(*a);
  EXPECT_EQ(c.name, "Savings");
  EXPECT_FALSE(c.password);
}

// Pins the exact bytes written, including member order, which comparing parsed values would not
// notice. A command without parameters is written with no `params` member at all, while one with
// parameters writes them even when none is set.
TEST(DaemonAction, Writes) {
  EXPECT_EQ(zazu_json::write(DaemonAction{cmd::WalletList{}}), R"({"type":"WalletList"})");
  // GetLogs has only optional members here, and each unset one is written as null rather than
  // dropped. Reading is looser: the tagging table accepts the same command with `params` as `{}`.
  EXPECT_EQ(zazu_json::write(DaemonAction{cmd::GetLogs{}}), R"({"type":"GetLogs","params":{"limit":null,"level":null}})");
  EXPECT_EQ(zazu_json::write(DaemonAction{cmd::WalletCreate{"a", std::nullopt, "solana"}}),
            R"({"type":"WalletCreate","params":{"name":"a","password":null,"network":"solana"}})");
  EXPECT_EQ(zazu_json::write(DaemonAction{cmd::WalletTransactions{"3f2b", 50, std::nullopt}}),
            R"({"type":"WalletTransactions","params":{"wallet_id":"3f2b","limit":50,"offset":null}})");
  // The quote inside the id has to come out escaped, or the text would end the string early and no
  // longer parse.
  EXPECT_EQ(zazu_json::write(DaemonAction{cmd::WalletDetails{{"w\"x"}}}),
            R"({"type":"WalletDetails","params":{"wallet_id":"w\"x"}})");
  // The empty braces value-initialise the record, so the members not set below have defined
  // values; the expected text relies on every permission flag being false.
  cmd::SlkCreate s{};
  s.name = "k";
  s.duration_secs = 60;
  // Only one member is named, the others keep their defaults. This shows the two treatments of an
  // unset amount: the constraint entry drops its `total_budget`, whereas the command itself writes
  // `max_amount_per_tx` and `total_amount` as null. The empty recipient list is still written.
  s.constraints.token_constraints["mint"] = {.max_amount_per_tx = "5"};
  // Permissions and constraints are separate structs in memory but are written as one flat object,
  // with their members interleaved. `max_slippage_bps`, for instance, comes after
  // `token_constraints`, and `all_addresses` comes last, after `fallback_to_approval`.
  EXPECT_EQ(zazu_json::write(DaemonAction{s}),
            R"({"type":"SlkCreate","params":{"name":"k","wallet_ids":[],"all_wallets":false,"duration_secs":60,)"
            R"("can_balance":false,"can_receive":false,"can_send":false,"can_send_tokens":false,"can_swap":false,)"
            R"("can_sign":false,"max_amount_per_tx":null,"total_amount":null,"whitelist":[],"allowed_tokens":[],)"
            R"("denied_tokens":[],"token_constraints":{"mint":{"max_amount_per_tx":"5","recipient_whitelist":[]}},)"
            R"("max_slippage_bps":null,"fallback_to_approval":false,"all_addresses":false}})");
}

// One value of every command, with members set where the record has them.
std::vector<DaemonAction> every_command() {
  // Built ahead of the list because its nested members are easier to set by name than by position.
  cmd::SlkCreate slk{};
  slk.name = "agent key";
  slk.wallet_ids = {"w1", "w2"};
  slk.all_wallets = true;
  // The duration of this command is signed, and reading accepts a negative one, as the -5 row of
  // the tagging table shows. A negative value here would expose a change to an unsigned type.
  slk.duration_secs = -3600;
  slk.permissions.can_balance = slk.permissions.can_send = slk.permissions.can_swap = true;
  slk.constraints.max_amount_per_tx = "0.5";
  slk.constraints.whitelist = {"addr"};
  slk.permissions.allowed_tokens = {"m1"};
  slk.constraints.token_constraints["m1"] = {.total_budget = "10", .recipient_whitelist = {"r1", "r2"}};
  // The highest value a u16 holds; one more is refused on reading, so this tests the edge from the
  // side that must work.
  slk.constraints.max_slippage_bps = 65535;
  slk.fallback_to_approval = true;
  // The order must be that of the variant's alternatives, because EveryCommandRoundTrips compares
  // each value's index with its place here. Some values sit on limits: 4294967295 for a 32-bit
  // count, 18446744073709551615 for a 64-bit one, and the lowest signed 64-bit id, written as
  // -9223372036854775807 - 1 because 9223372036854775808 doesn't fit a signed literal. The
  // newline, the \x01 and the two UTF-8 bytes of \xc3\xa9 exercise string escaping and non-ASCII
  // text.
  return {
      cmd::WalletList{},
      cmd::WalletDetails{{"w"}},
      cmd::WalletCreate{"n", std::string("p\n\x01"), "solana"},
      cmd::WalletImport{"n", std::string("seed words"), std::nullopt, std::nullopt, "Solana", std::nullopt, std::nullopt},
      cmd::WalletDelete{{"w"}},
      cmd::WalletBalance{{"w"}},
      cmd::WalletSend{"w", "r", "0.25"},
      cmd::WalletTokenList{{"w"}},
      cmd::WalletTokenSend{"w", "m", "r", "1", 2'044'280u, std::string("solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1")},
      cmd::WalletSwap{"w", "a", "b", "0.1", 50, std::string("jupiter"), 398'000'000u, std::string()},
      cmd::WalletTransactions{"w", 4294967295u, 0},
      cmd::UnlockWallet{{"w", "pw"}},
      slk,
      cmd::SlkList{},
      cmd::SlkDetails{{"k"}},
      cmd::SlkRevoke{{"k"}},
      cmd::SlkDelete{{"k"}},
      cmd::ApproveRequest{"r", std::uint64_t{2}},
      cmd::DenyRequest{{"r"}},
      cmd::DeleteRequest{{"r"}},
      cmd::ListRequests{},
      cmd::AddressBookList{},
      cmd::AddressBookAdd{"n", "a", std::nullopt, std::string("memo")},
      cmd::AddressBookUpdate{-9223372036854775807 - 1, "n", "a", std::string("solana"), std::nullopt},
      cmd::AddressBookDelete{7},
      cmd::SlkUsageHistory{{"k"}},
      cmd::WcConnect{"wc:abc@2?relay-protocol=irn"},
      cmd::WcDisconnect{"topic"},
      cmd::WalletUpdateSettings{"w", std::string("devnet"), std::nullopt, 18446744073709551615ull},
      cmd::WalletRename{"w", "new \xc3\xa9"},
      cmd::WalletExportSeed{{"w", "pw"}},
      cmd::WalletChangeProtection{"w", "old", "new", "keyfile", std::string("/k")},
      cmd::WalletCloseTokenAccount{"w", "ta"},
      cmd::WalletPin{"w", true},
      cmd::WalletAirdrop{"w", 0.1},
      cmd::GetLogs{200, std::string("info")},
      cmd::GetSettings{},
      cmd::UpdateSettings{R"({"theme":"Mocha"})"},
      cmd::UpdateRpcOverrides{std::string("http://127.0.0.1:8899"), std::nullopt, std::nullopt},
      cmd::RelayEnable{},
      cmd::RelayDisable{},
      cmd::RelayStatus{},
      cmd::DaemonStatus{},
      cmd::DaemonShutdown{},
      cmd::Subscribe{{"request_received"}},
      cmd::WcApproveProposal{"r1", "w"},
      cmd::WcRejectProposal{{"r2"}},
      cmd::WcApproveRequest{"r3", std::string("pw")},
      cmd::WcRejectRequest{{"r4"}},
      cmd::WcStatus{},
      cmd::WalletSwapQuote{"w", "a", "b", "0.5", std::uint16_t{75}, std::string("jupiter")},
      cmd::WalletSendCost{"w", "r", "0.5", std::string("m")},
  };
}

// Writes every command, reads it back, and writes the result again; then it rebuilds the text with
// `params` first and reads that too. Comparing both value and text catches a member that is lost
// on writing as well as one that is read into the wrong place.
TEST(DaemonAction, EveryCommandRoundTrips) {
  auto all = every_command();
  // Together with the index check in the loop this proves full coverage: as many values as
  // alternatives, and value k holding alternative k, leaves no command missing or listed twice.
  ASSERT_EQ(all.size(), std::variant_size_v<DaemonAction>);
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Stops the test at the first misplaced entry, since one missing command would shift every
    // later index and repeat the same failure.
    ASSERT_EQ(all[k].index(), k) << "commands listed in declaration order";
    std::string text = zazu_json::write(all[k]);
    SCOPED_TRACE(text);
    auto back = zazu_json::read<DaemonAction>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, all[k]);
    // A second write must give the same bytes, so reading may not normalise anything that shows up
    // in the text, such as turning an unset member into a default.
    EXPECT_EQ(zazu_json::write(*back), text);
    // The params-first order reads the same command.
    auto p = text.find(",\"params\":");
    // Commands without parameters have no such member, so there is nothing to swap for them. The
    // first match is the outer member, because `type` is written first and quotes inside strings
    // are escaped.
    if (p != std::string::npos) {
      // `,"params":` is 10 characters, so the value starts at p + 10, and the 11 also takes off
      // the closing brace. For GetLogs with 200 and "info" the text has 56 characters and p is 17,
      // which leaves 56 - 17 - 11 = 28, the length of `{"limit":200,"level":"info"}`.
      std::string params = text.substr(p + 10, text.size() - p - 11);
      // substr(1, p - 1) is the `type` member without the opening brace and without the comma at
      // p, so the pieces join into one valid object.
      std::string swapped = "{\"params\":" + params + "," + text.substr(1, p - 1) + "}";
      auto again = zazu_json::read<DaemonAction>(swapped);
      ASSERT_TRUE(again) << swapped << ": " << again.error().message;
      EXPECT_EQ(*again, all[k]);
    }
  }
}

}  // namespace
