// One-shot `zazu link` commands through the real executable against a
// scripted stand-in of the agent socket: each row gives the command line,
// the exact line the stand-in must receive (the fresh request id written
// RID), the answer it gives, and the expected standard output, standard
// error and exit status.
#include <gtest/gtest.h>

#include <regex>

#include "run_zazu.hpp"
#include "shell.hpp"
#include "standin.hpp"

namespace {

using zazu_link_test::AgentStandIn;

// The rows are filled by position, so the order of these members must match the tables below; a
// new member belongs at the end, with a default.
struct Row {
  std::string name;
  std::vector<std::string> args;  // after "link"
  // run_rows adds the line feed. The answers can carry any request id: most tables use "r", which
  // is not the id the command sent, and the answer is still accepted.
  std::string answer;             // the stand-in's answer line (without line feed)
  std::string sent;               // the request line expected, RID for the id ("" : nothing expected)
  // Compared byte for byte, including the final line feed. A text-mode failure is expected on err
  // with out empty, while JSON goes to out even when it reports a failure.
  std::string out, err;
  int status = 0;
  // Variables for this one run, such as ZAZU_SLK. The default lets a row stop after its status.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
};

// The received line with its request id replaced by RID; the id must be a
// fresh lower-case version-4 UUID.
std::string normalise(const std::string& line, std::string& id) {
  // The fixed 4 at the head of the third group is the UUID version and [89ab] at the head of the
  // fourth is its variant. Upper-case digits do not match. Static, so the pattern is compiled once
  // for all rows.
  static const std::regex re(R"re("request_id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")re");
  std::smatch m;
  // Returning a text instead of failing here lets the caller's comparison fail and show the line
  // that was received.
  if (!std::regex_search(line, m, re)) return "no request id in: " + line;
  id = m[1];
  // Only the first id is replaced. A second one would stay in the text and make the comparison
  // with the expected line fail. The search is not tied to the start of the line, so it also finds
  // the id of a request wrapped together with a key.
  return std::regex_replace(line, re, R"("request_id":"RID")", std::regex_constants::format_first_only);
}

void run_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AgentStandIn s;
    if (!row.answer.empty()) s.answer(row.answer + "\n");
    // The socket option goes between "link" and the row's arguments. A row that starts with
    // "--json" therefore still places it ahead of the command group.
    std::vector<std::string> args{"link", "--link-socket-path", s.path()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = zazu_e2e::run_zazu(args, row.env);
    // These are EXPECT checks so that a wrong output, error text and status are all reported
    // together, along with the request check below.
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    auto got = s.received();
    if (row.sent.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // got[0] is used below, so there must be exactly one line. ASSERT returns from run_rows, which
    // means a failure here also skips the rows that follow.
    ASSERT_EQ(got.size(), 1u);
    std::string id;
    // A request is a single line ended by one line feed, which the rows leave out of their
    // expected text.
    EXPECT_EQ(normalise(got[0].bytes, id), row.sent + "\n");
    EXPECT_TRUE(got[0].ended);
  }
}

// The daemon's general error answer. Its request_id is null, so a command must accept an error
// that names no request.
const std::string kDenied = R"({"type":"error","request_id":null,"message":"Request denied by user"})";

// Mint addresses of the swap rows (sent as they are typed).
const std::string kMintA(32, 'A'), kMintB(32, 'B');

TEST(LinkCommands, WalletQueries) {
  // Balances are strings and are printed as they arrive: "1.500000000" keeps its zeros and "0"
  // gets none.
  const std::string two_wallets =
      R"({"type":"wallet_list","request_id":"r","wallets":[)"
      R"({"id":"ab12","name":"main","address":"Addr1","network":"devnet","balance":"1.500000000"},)"
      R"({"id":"cd34","name":"spare","address":"Addr2","network":"mainnet","balance":"0"}]})";
  // Balances the daemon could not read from the chain: the stored figures,
  // one read earlier and one never read.
  const std::string stale_wallets =
      R"({"type":"wallet_list","request_id":"r","wallets":[)"
      R"({"id":"ab12","name":"main","address":"Addr1","network":"devnet","balance":"1.5","stale":false,"as_of":"2025-06-01T10:00:00Z"},)"
      R"({"id":"cd34","name":"old","address":"Addr2","network":"devnet","balance":"2","stale":true,"as_of":"2025-06-01T09:00:00Z"},)"
      R"({"id":"ef56","name":"never","address":"Addr3","network":"devnet","balance":"0","stale":true}]})";
  // A key turns the request into `{"slk":...,"request":{...}}`; without one the request is sent
  // bare. The key comes from --slk or else from ZAZU_SLK, so "tok-opt" wins over "tok-env". Names
  // are passed on unchanged, blanks included, as " main " shows. For stale balances the flag
  // decides: ab12 has an as_of but is not stale, so no note is printed, while ef56 is stale
  // without an as_of and gets the "stored figure" wording. A token without a symbol, or with a
  // null one, is shown as "Unknown".
  run_rows({
      {"list empty", {"wallet", "list"}, R"({"type":"wallet_list","request_id":"r","wallets":[]})",
       R"({"type":"wallet_list","request_id":"RID"})", "No wallets available.\n", "", 0},
      {"list two", {"wallet", "list"}, two_wallets, R"({"type":"wallet_list","request_id":"RID"})",
       "Found 2 wallet(s):\n\n  [ab12] main (devnet)\n  Address: Addr1\n  Balance: 1.500000000\n"
       "\n  [cd34] spare (mainnet)\n  Address: Addr2\n  Balance: 0\n",
       "", 0},
      {"list stale", {"wallet", "list"}, stale_wallets, R"({"type":"wallet_list","request_id":"RID"})",
       "Found 3 wallet(s):\n\n  [ab12] main (devnet)\n  Address: Addr1\n  Balance: 1.5\n"
       "\n  [cd34] old (devnet)\n  Address: Addr2\n  Balance: 2 (as of 2025-06-01T09:00:00Z: the network could not be reached)\n"
       "\n  [ef56] never (devnet)\n  Address: Addr3\n  Balance: 0 (stored figure: the network could not be reached)\n",
       "", 0},
      {"list with key", {"wallet", "list", "--slk", "tok-A"}, R"({"type":"wallet_list","request_id":"r","wallets":[]})",
       R"({"slk":"tok-A","request":{"type":"wallet_list","request_id":"RID"}})", "No wallets available.\n", "", 0},
      {"key from ZAZU_SLK", {"wallet", "list"}, R"({"type":"wallet_list","request_id":"r","wallets":[]})",
       R"({"slk":"tok-env","request":{"type":"wallet_list","request_id":"RID"}})", "No wallets available.\n", "", 0,
       {{"ZAZU_SLK", std::string("tok-env")}}},
      {"option wins over ZAZU_SLK", {"wallet", "list", "--slk", "tok-opt"},
       R"({"type":"wallet_list","request_id":"r","wallets":[]})",
       R"({"slk":"tok-opt","request":{"type":"wallet_list","request_id":"RID"}})", "No wallets available.\n", "", 0,
       {{"ZAZU_SLK", std::string("tok-env")}}},
      {"receive", {"wallet", "receive", " main "},
       R"({"type":"wallet_address","request_id":"r","address":"Addr1","network":"devnet"})",
       R"({"type":"wallet_receive","request_id":"RID","wallet_name":" main "})", "Receive address (devnet):\nAddr1\n",
       "", 0},
      {"details", {"wallet", "details", "ab12", "--slk", ""},
       R"({"type":"wallet_details","request_id":"r","name":"main","short_id":"ab12","address":"Addr1","network":"devnet"})",
       R"({"slk":"","request":{"type":"wallet_details","request_id":"RID","wallet_name":"ab12"}})",
       "Wallet: main [ab12]\nNetwork: devnet\nAddress: Addr1\n", "", 0},
      {"balance without tokens", {"wallet", "balance", "main"},
       R"({"type":"wallet_balance","request_id":"r","sol_balance":"2.000000000","tokens":[]})",
       R"({"type":"wallet_balance","request_id":"RID","wallet_name":"main"})", "SOL Balance: 2.000000000\nNo SPL tokens.\n",
       "", 0},
      {"balance with tokens", {"wallet", "balance", "main"},
       R"({"type":"wallet_balance","request_id":"r","sol_balance":"2","tokens":[)"
       R"({"mint":"M1","symbol":"USDC","name":"USD Coin","balance":"10.5","decimals":6},)"
       R"({"mint":"M2","balance":"7","decimals":0}]})",
       R"({"type":"wallet_balance","request_id":"RID","wallet_name":"main"})",
       "SOL Balance: 2\n\n2 token(s):\n  USDC : 10.5 (mint: M1)\n  Unknown : 7 (mint: M2)\n", "", 0},
      {"token list", {"wallet", "token-list", "main"},
       R"({"type":"token_list","request_id":"r","tokens":[)"
       R"({"mint":"M1","symbol":null,"name":"Named","balance":"1","decimals":9},)"
       R"({"mint":"M2","symbol":"SYM","balance":"2","decimals":255}]})",
       R"({"type":"wallet_token_list","request_id":"RID","wallet_name":"main"})",
       "Found 2 token(s):\n\n  Unknown (Named)\n  Mint: M1\n  Balance: 1\n  Decimals: 9\n"
       "\n  SYM (Unknown)\n  Mint: M2\n  Balance: 2\n  Decimals: 255\n",
       "", 0},
      {"token list empty", {"wallet", "token-list", "main"}, R"({"type":"token_list","request_id":"r","tokens":[]})",
       R"({"type":"wallet_token_list","request_id":"RID","wallet_name":"main"})",
       "No SPL tokens found in this wallet.\n", "", 0},
  });
}

TEST(LinkCommands, TransactionHistory) {
  // total_count is larger than the page on purpose: two entries out of 7 give "Showing 2 of 7".
  // The second entry leaves out its optional members, which print as SOL for the token and
  // "unknown" for the counterparty, with no memo line. Timestamps are printed as plain numbers, so
  // the negative one comes out as -5.
  const std::string page =
      R"({"type":"wallet_transactions","request_id":"r","total_count":7,"transactions":[)"
      R"({"signature":"S1","timestamp":-5,"direction":"sent","amount":"0.5","counterparty":"C1","token_mint":"M",)"
      R"("token_symbol":"USDC","memo":"","success":true},)"
      R"({"signature":"S2","timestamp":1700000000,"direction":"received","amount":"1","success":false}]})";
  // Without a filter option the request carries `"filter":null`. With at least one it carries an
  // object holding just the options given, so --limit 500 alone gives `{"limit":500}`. Amounts
  // stay strings, while times, limit and offset become numbers. "-10" after --after must be taken
  // as its value and not as another option. The "No transactions found." text depends on the list
  // being empty, not on the total, which is 3 in the first row.
  run_rows({
      {"no filter", {"wallet", "transactions", "main"},
       R"({"type":"wallet_transactions","request_id":"r","transactions":[],"total_count":3})",
       R"({"type":"wallet_transactions","request_id":"RID","wallet_name":"main","filter":null})",
       "No transactions found.\n", "", 0},
      {"only limit", {"wallet", "transactions", "main", "--limit", "500"},
       R"({"type":"wallet_transactions","request_id":"r","transactions":[],"total_count":0})",
       R"({"type":"wallet_transactions","request_id":"RID","wallet_name":"main","filter":{"limit":500}})",
       "No transactions found.\n", "", 0},
      {"every filter",
       {"wallet", "transactions", "main", "--direction", "sent", "--min-amount", "0.1", "--max-amount", "2",
        "--counterparty", "C1", "--token-mint", "M", "--after", "-10", "--before", "20", "--limit", "5", "--offset",
        "1"},
       page,
       R"({"type":"wallet_transactions","request_id":"RID","wallet_name":"main","filter":{"direction":"sent",)"
       R"("min_amount":"0.1","max_amount":"2","counterparty":"C1","token_mint":"M","after":-10,"before":20,)"
       R"("limit":5,"offset":1}})",
       "Showing 2 of 7 transaction(s):\n\n  sent 0.5 USDC -5 -> C1 [ok]\n  sig: S1\n  memo: \n"
       "\n  received 1 SOL 1700000000 -> unknown [FAILED]\n  sig: S2\n",
       "", 0},
  });
}

TEST(LinkCommands, TransfersAndSwaps) {
  // The answer's success member decides the result: true prints to standard output with status 0,
  // false prints the error to standard error with status 1. With --json a failed send still ends
  // with 1, but the answer goes to standard output. That JSON is written anew from the parsed
  // answer, which is why the missing signature and error appear as null. Amounts are sent as
  // typed, even "abc". Mints and amounts in the result lines come from the answer, so MintIn is
  // sent and MintOut is shown. Fees are in hundredths of a percent: 5 gives 0.05% and 150 gives
  // 1.5%.
  run_rows({
      {"send ok", {"wallet", "send", "main", "Rcpt", "1.5"},
       R"({"type":"transaction_result","request_id":"r","success":true,"signature":"Sig1","error":null})",
       R"({"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"Rcpt","amount":"1.5"})",
       "Transaction successful!\nSignature: Sig1\n", "", 0},
      {"send ok without signature", {"wallet", "send", "main", "Rcpt", "abc"},
       R"({"type":"transaction_result","request_id":"r","success":true})",
       R"({"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"Rcpt","amount":"abc"})",
       "Transaction successful!\nSignature: N/A\n", "", 0},
      {"send failed", {"wallet", "send", "main", "Rcpt", "1"},
       R"({"type":"transaction_result","request_id":"r","success":false,"signature":"S","error":"boom"})",
       R"({"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"Rcpt","amount":"1"})", "",
       "Transaction failed: boom\n", 1},
      {"send failed as JSON", {"--json", "wallet", "send", "main", "Rcpt", "1"},
       R"({"type":"transaction_result","request_id":"r","success":false})",
       R"({"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"Rcpt","amount":"1"})",
       "{\n  \"type\": \"transaction_result\",\n  \"request_id\": \"r\",\n  \"success\": false,\n"
       "  \"signature\": null,\n  \"error\": null\n}\n",
       "", 1},
      {"token send ok", {"wallet", "token-send", "main", "MintIn", "Rcpt", "100.5"},
       R"({"type":"token_transaction_result","request_id":"r","success":true,"signature":"S","error":null,"mint":"MintOut"})",
       R"({"type":"wallet_token_send","request_id":"RID","wallet_name":"main","mint":"MintIn","recipient":"Rcpt","amount":"100.5"})",
       "Token transfer successful!\nMint: MintOut\nSignature: S\n", "", 0},
      {"token send failed", {"wallet", "token-send", "main", "M", "R", "1"},
       R"({"type":"token_transaction_result","request_id":"r","success":false,"mint":"M"})",
       R"({"type":"wallet_token_send","request_id":"RID","wallet_name":"main","mint":"M","recipient":"R","amount":"1"})",
       "", "Token transfer failed: Unknown error\n", 1},
      // Tokens named by symbol go as their mints: "SOL" wrapped SOL, USDC from
      // the token table.
      {"swap bare", {"wallet", "swap", "main", "SOL", "USDC", "max"},
       R"({"type":"swap_result","request_id":"r","success":true,"input_mint":"SOL","output_mint":"USDC","input_amount":"1"})",
       R"({"type":"wallet_swap","request_id":"RID","wallet_name":"main","input_mint":"So11111111111111111111111111111111111111112",)"
       R"("output_mint":"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v","amount":"max","slippage_bps":null,"platform":null})",
       "Swap successful!\nSignature: unknown\nSwapped: 1 SOL -> ? USDC\n", "", 0},
      {"swap full", {"wallet", "swap", "main", kMintA, kMintB, "2", "--slippage-bps", "65535", "--platform", "raydium"},
       R"({"type":"swap_result","request_id":"r","success":true,"signature":"S","input_mint":"A","output_mint":"B",)"
       R"("input_amount":"2","output_amount":"4","price_impact":"0.1","platform":"","platform_fee_bps":5})",
       R"({"type":"wallet_swap","request_id":"RID","wallet_name":"main","input_mint":")" + kMintA +
           R"(","output_mint":")" + kMintB + R"(","amount":"2","slippage_bps":65535,"platform":"raydium"})",
       "Swap successful!\nSignature: S\nSwapped: 2 A -> 4 B\nPrice impact: 0.1%\nPlatform: \nPlatform fee: 0.05%\n", "",
       0},
      {"swap fee 150", {"wallet", "swap", "main", kMintA, kMintB, "2"},
       R"({"type":"swap_result","request_id":"r","success":true,"signature":"S","input_mint":"A","output_mint":"B",)"
       R"("input_amount":"2","output_amount":"4","platform_fee_bps":150})",
       R"({"type":"wallet_swap","request_id":"RID","wallet_name":"main","input_mint":")" + kMintA +
           R"(","output_mint":")" + kMintB + R"(","amount":"2","slippage_bps":null,"platform":null})",
       "Swap successful!\nSignature: S\nSwapped: 2 A -> 4 B\nPlatform fee: 1.5%\n", "", 0},
      {"swap failed", {"wallet", "swap", "main", kMintA, kMintB, "2"},
       R"({"type":"swap_result","request_id":"r","success":false,"error":"no route","input_mint":"A","output_mint":"B","input_amount":"2"})",
       R"({"type":"wallet_swap","request_id":"RID","wallet_name":"main","input_mint":")" + kMintA +
           R"(","output_mint":")" + kMintB + R"(","amount":"2","slippage_bps":null,"platform":null})",
       "", "Swap failed: no route\n", 1},
  });
}

TEST(LinkCommands, ShortLivedKeys) {
  // Holds more than the text form shows: allowed_tokens and max_slippage_bps are in the answer but
  // not in the expected output. The budget line is put together from amount_used, total_budget and
  // remaining_budget, without any arithmetic being visible in the row.
  const std::string info =
      R"({"type":"slk_info","request_id":"r","found":true,"info":{"name":"bot","status":"active",)"
      R"("remaining_budget":"0.5","total_budget":"1","amount_used":"0.5","valid_until":"U","valid_from":"F",)"
      R"("wallets":[{"id":"w1","name":"main","address":"A1"}],"can_balance":true,"can_receive":false,)"
      R"("can_send":true,"can_sign":false,"can_swap":true,"can_send_tokens":true,"allowed_tokens":["T1"],)"
      R"("max_slippage_bps":50,"max_amount_per_tx":"0.1","whitelist":["W1","W2"]}})";
  // What is sent when --duration is the only option. Unlike the transaction filter, this request
  // writes its unset members too: flags as false, lists as empty, amounts and slippage as null.
  // Shared by the approved, denied and refused rows, which differ only in the answer.
  const std::string bare_request =
      R"({"type":"request_slk","request_id":"RID","name":"bot","wallet_names":[],"can_balance":false,)"
      R"("can_receive":false,"can_send":false,"can_sign":false,"max_amount_per_tx":null,"total_amount":null,)"
      R"("whitelist":[],"duration_secs":3600,"can_send_tokens":false,"allowed_tokens":[],"denied_tokens":[],)"
      R"("token_constraints":{},"can_swap":false,"max_slippage_bps":null})";
  // List options may be repeated and are split at commas, so `--wallets a,b --wallets c` sends
  // three names. The approved member decides before the token does: a denial that carries a token
  // prints only the denial and ends with 1, and an approval with a null token still ends with 0.
  // For `info` the output form changes the status: a key that is not found ends with 1 as text but
  // with 0 as JSON, whereas a failed send ends with 1 in both forms. A key refusal may come
  // without a request_id and is still reported as an SLK error.
  run_rows({
      {"request approved", {"slk", "request", "bot", "--duration", "3600"},
       R"({"type":"slk_created","request_id":"r","token":"TOKEN-1","approved":true,"message":"ok"})", bare_request,
       "SLK APPROVED: ok\nToken: TOKEN-1\n", "", 0},
      {"request with everything",
       {"slk", "request", "bot", "--wallets", "a,b", "--wallets", "c", "--duration", "0", "--can-balance",
        "--can-receive", "--can-send", "--can-sign", "--can-send-tokens", "--can-swap", "--max-amount-per-tx", "abc",
        "--total-amount", "1.0", "--whitelist", "W", "--allowed-tokens", "T1,T2", "--denied-tokens", "T3",
        "--max-slippage-bps", "65535"},
       R"({"type":"slk_created","request_id":"r","token":null,"approved":true,"message":"granted"})",
       R"({"type":"request_slk","request_id":"RID","name":"bot","wallet_names":["a","b","c"],"can_balance":true,)"
       R"("can_receive":true,"can_send":true,"can_sign":true,"max_amount_per_tx":"abc","total_amount":"1.0",)"
       R"("whitelist":["W"],"duration_secs":0,"can_send_tokens":true,"allowed_tokens":["T1","T2"],)"
       R"("denied_tokens":["T3"],"token_constraints":{},"can_swap":true,"max_slippage_bps":65535})",
       "SLK APPROVED but no token returned: granted\n", "", 0},
      {"request denied", {"slk", "request", "bot", "--duration", "3600"},
       R"({"type":"slk_created","request_id":"r","token":"T","approved":false,"message":"no"})", bare_request, "",
       "SLK DENIED: no\n", 1},
      {"request refused by the daemon", {"slk", "request", "bot", "--duration", "3600"}, kDenied, bare_request, "",
       "ERROR: Request denied by user\n", 1},
      {"info not found", {"slk", "info", "tok"}, R"({"type":"slk_info","request_id":"r","found":false})",
       R"({"type":"get_slk_info","request_id":"RID","token":"tok"})", "",
       "SLK not found. The token may be invalid or expired.\n", 1},
      {"info not found as JSON", {"--json", "slk", "info", "tok"},
       R"({"type":"slk_info","request_id":"r","found":false})",
       R"({"type":"get_slk_info","request_id":"RID","token":"tok"})",
       "{\n  \"type\": \"slk_info\",\n  \"request_id\": \"r\",\n  \"found\": false,\n  \"info\": null\n}\n", "", 0},
      {"info found without info", {"slk", "info", "tok"}, R"({"type":"slk_info","request_id":"r","found":true})",
       R"({"type":"get_slk_info","request_id":"RID","token":"tok"})", "SLK found but no info returned.\n", "", 0},
      {"info", {"slk", "info", "tok"}, info, R"({"type":"get_slk_info","request_id":"RID","token":"tok"})",
       "SLK: bot\nStatus: active\nValid from: F\nValid until: U\nBudget: 0.5 used of 1 total (0.5 remaining)\n"
       "Max per tx: 0.1\n\nPermitted wallets:\n  main (id: w1, addr: A1)\n\nPermissions:\n  Balance: yes\n"
       "  Receive: no\n  Send: yes\n  Sign: no\n  Send tokens: yes\n  Swap: yes\n\nWhitelist:\n  W1\n  W2\n",
       "", 0},
      {"info as a key refusal", {"slk", "info", "tok"},
       R"({"type":"slk_validation_error","error":{"code":"TOKEN_NOT_FOUND"}})",
       R"({"type":"get_slk_info","request_id":"RID","token":"tok"})", "", "SLK ERROR: SLK token not found\n", 1},
      {"revoke", {"slk", "revoke", "tok"}, R"({"type":"slk_revoked","request_id":"r","revoked":true,"message":"done"})",
       R"({"type":"slk_revoke","request_id":"RID","token":"tok"})", "SLK revoked: done\n", "", 0},
      {"revoke failed", {"slk", "revoke", "tok"},
       R"({"type":"slk_revoked","request_id":"r","revoked":false,"message":"already"})",
       R"({"type":"slk_revoke","request_id":"RID","token":"tok"})", "", "SLK revocation failed: already\n", 1},
  });
}

TEST(LinkCommands, ContactsAndSessions) {
  // Parentheses matter here: braces would build a string of two characters from the list {64,
  // 'f'}. The listing prints the first 16 characters of a topic followed by "...", and the dots
  // also follow a topic that is shorter than that, as in "short...".
  const std::string topic64(64, 'f');
  // A missing --network is sent as "solana", but a missing --memo is left out of the request
  // instead of being written as null. The "Contact added" text repeats the answer, so adding "Bob"
  // prints "Bobby" when the daemon answers with that name. Contact ids are signed, as -3 shows.
  // The connect URI is sent without being checked by the command. For connect and disconnect,
  // success picks both the stream and the prefix: "OK:" on standard output with 0, or "ERROR:" on
  // standard error with 1.
  run_rows({
      {"contacts empty", {"address-book", "list"}, R"({"type":"address_book_entries","request_id":"r","contacts":[]})",
       R"({"type":"address_book_list","request_id":"RID"})", "Address book is empty.\n", "", 0},
      {"contacts", {"address-book", "list", "--slk", "k"},
       R"({"type":"address_book_entries","request_id":"r","contacts":[{"id":-3,"name":"Bob","address":"B1",)"
       R"("network":"solana","memo":""},{"id":9,"name":"Eve","address":"E1","network":"devnet"}]})",
       R"({"slk":"k","request":{"type":"address_book_list","request_id":"RID"}})",
       "Address book (2 contact(s)):\n\n  [-3] Bob (solana)\n  Address: B1\n  Memo: \n\n  [9] Eve (devnet)\n"
       "  Address: E1\n",
       "", 0},
      {"add with default network", {"address-book", "add", "Bob", "B1"},
       R"({"type":"address_book_entry","request_id":"r","id":4,"name":"Bobby","address":"B1","network":"solana"})",
       R"({"type":"address_book_add","request_id":"RID","name":"Bob","address":"B1","network":"solana"})",
       "Contact added (id: 4):\n  Name: Bobby\n  Address: B1\n  Network: solana\n", "", 0},
      {"add with network and memo", {"address-book", "add", "Bob", "B1", "--network", "", "--memo", "m"},
       R"({"type":"address_book_entry","request_id":"r","id":4,"name":"Bob","address":"B1","network":"","memo":"m"})",
       R"({"type":"address_book_add","request_id":"RID","name":"Bob","address":"B1","network":"","memo":"m"})",
       "Contact added (id: 4):\n  Name: Bob\n  Address: B1\n  Network: \n  Memo: m\n", "", 0},
      {"connect ok", {"wc", "connect", "not-a-uri"},
       R"({"type":"wc_connect_result","request_id":"r","success":true,"message":""})",
       R"({"type":"wc_connect","request_id":"RID","uri":"not-a-uri"})", "OK: \n", "", 0},
      {"connect refused", {"wc", "connect", "wc:x"},
       R"({"type":"wc_connect_result","request_id":"r","success":false,"message":"bad uri"})",
       R"({"type":"wc_connect","request_id":"RID","uri":"wc:x"})", "", "ERROR: bad uri\n", 1},
      {"sessions empty", {"wc", "sessions"}, R"({"type":"wc_session_list","request_id":"r","sessions":[]})",
       R"({"type":"wc_sessions","request_id":"RID"})", "No active WalletConnect sessions.\n", "", 0},
      {"sessions", {"wc", "sessions"},
       R"({"type":"wc_session_list","request_id":"r","sessions":[{"topic":")" + topic64 +
           R"(","peer_name":"Dapp","peer_url":"https://d","wallet_address":"A","expiry":1,"created_at":0},)"
           R"({"topic":"short","peer_name":"Two","peer_url":"u","wallet_address":"B","expiry":2,"created_at":1}]})",
       R"({"type":"wc_sessions","request_id":"RID"})",
       "Active WalletConnect sessions (2):\n\n  1. Dapp (https://d)\n  Wallet: A\n  Topic: ffffffffffffffff...\n"
       "\n  2. Two (u)\n  Wallet: B\n  Topic: short...\n",
       "", 0},
      {"disconnect", {"wc", "disconnect", "Dapp"},
       R"({"type":"wc_disconnect_result","request_id":"r","success":true,"message":"gone"})",
       R"({"type":"wc_disconnect","request_id":"RID","session":"Dapp"})", "OK: gone\n", "", 0},
      {"disconnect failed", {"wc", "disconnect", "x"},
       R"({"type":"wc_disconnect_result","request_id":"r","success":false,"message":"no such session"})",
       R"({"type":"wc_disconnect","request_id":"RID","session":"x"})", "", "ERROR: no such session\n", 1},
  });
}

TEST(LinkCommands, OtherAnswers) {
  const std::string list = R"({"type":"wallet_list","request_id":"RID"})";
  run_rows({
      {"error answer", {"wallet", "list"}, kDenied, list, "", "ERROR: Request denied by user\n", 1},
      {"error answer as JSON", {"--json", "wallet", "list"}, kDenied, list,
       "{\n  \"type\": \"error\",\n  \"request_id\": null,\n  \"message\": \"Request denied by user\"\n}\n", "", 1},
      {"key refusal", {"wallet", "list"},
       R"({"type":"slk_validation_error","request_id":null,"error":{"code":"PERMISSION_DENIED","operation":"send","required":"can_send"}})",
       list, "", "SLK ERROR: SLK lacks 'send' permission (requires 'can_send')\n", 1},
      {"another operation's answer", {"wallet", "balance", "main"},
       R"({"type":"wallet_list","request_id":"r","wallets":[]})",
       R"({"type":"wallet_balance","request_id":"RID","wallet_name":"main"})", "", "ERROR: Unexpected response type\n",
       1},
      {"expected answer as JSON", {"--json", "wallet", "list"},
       R"({"type":"wallet_list","request_id":"r","wallets":[{"id":"a","name":"n\u001b[31m","address":"A","network":"x","balance":"1"}]})",
       list,
       "{\n  \"type\": \"wallet_list\",\n  \"request_id\": \"r\",\n  \"wallets\": [\n    {\n      \"id\": \"a\",\n"
       "      \"name\": \"n\\u001b[31m\",\n      \"address\": \"A\",\n      \"network\": \"x\",\n"
       "      \"balance\": \"1\"\n    }\n  ]\n}\n",
       "", 0},
      {"unreadable answer", {"wallet", "list"}, R"({"type":"wallet_list","request_id":"r"})", list, "",
       "ERROR: Could not reach ZAZU TUI: missing field `wallets` at line 1 column 39\n", 1},
  });
}

TEST(LinkCommands, NoDaemon) {
  // tail is a copy, so the loop body may take elements out of it.
  for (std::vector<std::string> tail : {std::vector<std::string>{"wallet", "list"},
                                        std::vector<std::string>{"--json", "slk", "info", "t"}}) {
    std::vector<std::string> args{"link", "--link-socket-path", "/nonexistent/zazu-link.sock"};
    // "--json" is moved to directly after "link", ahead of the socket option. In run_rows it comes
    // after that option, so the two tests cover both positions. It must be erased from the tail,
    // or it would be passed twice.
    if (tail.front() == "--json") {
      args.insert(args.begin() + 1, "--json");
      tail.erase(tail.begin());
    }
    args.insert(args.end(), tail.begin(), tail.end());
    auto r = zazu_e2e::run_zazu(args);
    // Holds for the --json run as well: with no answer there is nothing to write as JSON, so
    // standard output stays empty and the plain error text goes to standard error. "os error 2" is
    // the system's code for a missing file.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Could not reach ZAZU TUI: No such file or directory (os error 2)\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(LinkCommands, SocketPathFromTheEnvironment) {
  AgentStandIn s;
  // The line feed is a separate ordinary literal because a raw string would keep \n as two
  // characters, and the answer line would not be ended.
  s.answer(R"({"type":"wallet_list","request_id":"r","wallets":[]})" "\n");
  // Run directly and not through run_rows, which adds --link-socket-path to each command and would
  // hide whether the variable is used.
  auto r = zazu_e2e::run_zazu({"link", "wallet", "list"}, {{"ZAZU_SOCKET_PATH", s.path()}});
  EXPECT_EQ(r.out, "No wallets available.\n");
  EXPECT_EQ(r.status, 0);
}

TEST(LinkCommands, GroupWithoutOperationShowsItsHelp) {
  for (const char* group : {"wallet", "slk", "address-book", "wc"}) {
    // No socket path is given, since help is expected without any contact with the agent. A
    // missing operation counts as a usage error: status 2, with the help on standard error.
    auto r = zazu_e2e::run_zazu({"link", group});
    EXPECT_EQ(r.status, 2) << group;
    EXPECT_EQ(r.out, "") << group;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << group << r.err;
  }
  // Help that was asked for goes to standard output with status 0, in contrast to the groups
  // above. The text must name the variable that can supply the key.
  auto help = zazu_e2e::run_zazu({"link", "wallet", "send", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("[env: ZAZU_SLK]"), std::string::npos) << help.out;
}

}  // namespace

namespace {

// Runs `zazu link ARGS` with a terminal as its standard output and error
// (through script(1)); what the terminal showed.
std::string on_terminal(const std::string& socket, const std::string& args) {
  // The whole command stands inside single quotes for script -c, so neither the socket path nor
  // args may contain a single quote, and args is split into words by the shell. /dev/null takes
  // the place of script's typescript file, and the terminal's output is taken from the second
  // member of the pair that shell returns.
  return zazu_link_test::shell("script -qec '" + zazu_e2e::zazu_binary() + " link --link-socket-path " + socket +
                               " " + args + "' /dev/null < /dev/null 2>&1")
      .second;
}

TEST(LinkCommands, TerminalOutputHasControlCharactersReplaced) {
  // The escapes in this raw string are read by the JSON parser, so the parsed contact contains a
  // real escape character, a bell and a line feed. The terminal output is tested for those parsed
  // characters, not for the escapes.
  const std::string evil =
      R"({"type":"address_book_entries","request_id":"r","contacts":[{"id":1,"name":"Bob\u001b[2J","address":"A\u0007",)"
      R"("network":"solana","memo":"line\nbreak"}]})";
  AgentStandIn s;
  s.answer(evil + "\n");
  s.answer(R"({"type":"error","request_id":null,"message":"bad \u001b]0;title\u0007"})" "\n");
  s.answer(evil + "\n");
  // Checked by searching for fragments and not as a whole, because a terminal normally turns each
  // line feed into carriage return and line feed.
  const std::string shown = on_terminal(s.path(), "address-book list");
  // No escape character may appear anywhere, so this also rules out colour codes added by the
  // command itself.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  // EF BF BD is U+FFFD in UTF-8. Only the control character is replaced; the "[2J" after it stays
  // as visible text.
  EXPECT_NE(shown.find("Bob\xEF\xBF\xBD[2J"), std::string::npos) << shown;
  // The literal is split before "break" because a hex escape takes in all hex digits that follow,
  // and b is one. A line feed inside a value is replaced too, so a memo cannot start a new line.
  EXPECT_NE(shown.find("Memo: line\xEF\xBF\xBD" "break"), std::string::npos) << shown;
  // Error messages pass through the same replacement as normal output: both the escape character
  // and the bell become U+FFFD.
  const std::string error = on_terminal(s.path(), "address-book list");
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_NE(error.find("ERROR: bad \xEF\xBF\xBD]0;title\xEF\xBF\xBD"), std::string::npos) << error;
  // JSON stays exact: its escapes are plain text.
  const std::string json = on_terminal(s.path(), "--json address-book list");
  // The raw string looks for a backslash followed by u001b, six plain characters, so the JSON
  // reader at the other end gets the exact name back.
  EXPECT_NE(json.find(R"("name": "Bob\u001b[2J")"), std::string::npos) << json;
}

}  // namespace
