/*
 * Pins the exact JSON of agent requests, responses and the envelope around a request, and the
 * debug text of responses. Tables pair a hand-built record with its full expected text, so member
 * order and the choice between null and leaving a member out are both fixed. Other tests run over
 * the shared lists from all_requests and all_responses and check general rules, such as the type
 * tag coming first. The indented layout is compared with what Python makes of the compact text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "agent_fixtures.hpp"
#include "proto/agent_socket.hpp"

using namespace zazu_proto;
using namespace agent_fixtures;

namespace {

// An empty optional is not written the same way everywhere: the memo of an address book entry is
// left out, while slippage_bps, platform and filter are written as null. A filter that is present
// but has nothing set is written as {}, so it stays distinct from no filter.
TEST(AgentRequestWriter, ExactTexts) {
  using Q = McpRequest;
  struct Row {
    McpRequest r;
    std::string want;
  };
  Q::RequestSlk slk;
  slk.request_id = "r";
  slk.name = "n";
  // Copied before the limits are set, so slk keeps its defaults and the two rows differ only in
  // duration, slippage and token constraint.
  Q::RequestSlk slk_max = slk;
  // The largest unsigned 64-bit value. A writer that went through a double would round it to
  // 18446744073709551616, so the expected text also proves that integers are written digit by
  // digit.
  slk_max.duration_secs = 18446744073709551615ull;
  slk_max.constraints.max_slippage_bps = 65535;
  slk_max.constraints.token_constraints["M"] = {.max_amount_per_tx = "0.5"};
  const Row rows[] = {
      {Q{Q::WalletList{"r1"}}, R"({"type":"wallet_list","request_id":"r1"})"},
      {Q{Q::AddressBookAdd{"r", "n", "a", "solana", std::nullopt}},
       R"({"type":"address_book_add","request_id":"r","name":"n","address":"a","network":"solana"})"},
      {Q{Q::AddressBookAdd{"r", "n", "a", "solana", "m"}},
       R"({"type":"address_book_add","request_id":"r","name":"n","address":"a","network":"solana","memo":"m"})"},
      {Q{Q::WalletSwap{"r", "w", "i", "o", "1", std::nullopt, std::nullopt}},
       R"({"type":"wallet_swap","request_id":"r","wallet_name":"w","input_mint":"i","output_mint":"o","amount":"1","slippage_bps":null,"platform":null})"},
      {Q{Q::WalletTransactions{"r", "w", std::nullopt}},
       R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":null})"},
      {Q{Q::WalletTransactions{"r", "w", TxFilter{}}},
       R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":{}})"},
      {Q{slk},
       R"({"type":"request_slk","request_id":"r","name":"n","wallet_names":[],"can_balance":false,"can_receive":false,"can_send":false,"can_sign":false,"max_amount_per_tx":null,"total_amount":null,"whitelist":[],"duration_secs":0,"can_send_tokens":false,"allowed_tokens":[],"denied_tokens":[],"token_constraints":{},"can_swap":false,"max_slippage_bps":null})"},
      {Q{slk_max},
       R"({"type":"request_slk","request_id":"r","name":"n","wallet_names":[],"can_balance":false,"can_receive":false,"can_send":false,"can_sign":false,"max_amount_per_tx":null,"total_amount":null,"whitelist":[],"duration_secs":18446744073709551615,"can_send_tokens":false,"allowed_tokens":[],"denied_tokens":[],"token_constraints":{"M":{"max_amount_per_tx":"0.5","recipient_whitelist":[]}},"can_swap":false,"max_slippage_bps":65535})"},
      {Q{Q::WalletSend{"a\nb", "w\"", "\\", "\x01\x1f\x7f"}},
       R"({"type":"wallet_send","request_id":"a\nb","wallet_name":"w\"","recipient":"\\","amount":"\u0001\u001f)"
       "\x7f\"}"},
  };
  for (const auto& r : rows) EXPECT_EQ(mcp_request_to_json(r.r), r.want);
}

// Unset filter members are left out rather than written as null, so {"limit":10} is the whole text
// of a filter with only a limit.
TEST(AgentRequestWriter, RecordsAlone) {
  struct Row {
    TxFilter f;
    std::string want;
  };
  TxFilter limit;
  limit.limit = 10;
  TxFilter dir_after;
  dir_after.direction = "sent";
  dir_after.after = 1700000000;
  // The positional row fills the members in declaration order, which is also the order they are
  // written in. Its limit of 0 must appear: zero is a set value and differs from an empty
  // optional.
  const Row rows[] = {
      {TxFilter{}, "{}"},
      {limit, R"({"limit":10})"},
      {dir_after, R"({"direction":"sent","after":1700000000})"},
      {TxFilter{"d", "1", "2", "c", "m", -5, 6, 0, 4294967295u},
       R"({"direction":"d","min_amount":"1","max_amount":"2","counterparty":"c","token_mint":"m","after":-5,"before":6,"limit":0,"offset":4294967295})"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(zazu_json::write(r.f), r.want);
  }
  // Writes a stored constraint in the JSON shape of TokenConstraintInput. That shape has no
  // amount_used, so the "1" set in the second case must not reach the text, while an empty
  // whitelist is still written as [].
  EXPECT_EQ(zazu_json::write_in_form<TokenConstraintInput>(zazu_core::slk::TokenConstraints{}),
            R"({"recipient_whitelist":[]})");
  EXPECT_EQ(zazu_json::write_in_form<TokenConstraintInput>(
                zazu_core::slk::TokenConstraints{.max_amount_per_tx = "0.5", .amount_used = "1"}),
            R"({"max_amount_per_tx":"0.5","recipient_whitelist":[]})");
}

TEST(AgentRequest, IdentifierAndCopy) {
  for (const auto& q : all_requests()) {
    auto id = q.request_id();
    // An assert, because the id is dereferenced on the next line.
    ASSERT_TRUE(id.has_value());
    // The id is searched for as plain quoted text, so this holds for fixture ids that need no JSON
    // escaping.
    EXPECT_NE(mcp_request_to_json(q).find("\"request_id\":\"" + *id + "\""), std::string::npos);
  }
  // The copy shares nothing with the original.
  McpRequest orig = all_requests()[3];
  McpRequest copy = orig;
  // Changes a list deep inside a map entry as well as a plain string, after the copy was made. A
  // copy that shared the map would now show an empty whitelist instead of its two recipients.
  std::get<McpRequest::RequestSlk>(orig.v).constraints.token_constraints["MintA"].recipient_whitelist.clear();
  std::get<McpRequest::RequestSlk>(orig.v).request_id = "changed";
  EXPECT_EQ(std::get<McpRequest::RequestSlk>(copy.v).constraints.token_constraints.at("MintA").recipient_whitelist.size(),
            2u);
  EXPECT_EQ(copy.request_id(), "r4");
  EXPECT_EQ(default_network(), "solana");
}

// Response optionals come in two kinds. Members such as signature, error and memo are written as
// null when empty, while outcome_unknown, stale and amount_held do not appear at all. The debug
// texts further down list those as None, so a new optional member needs a decision about which
// kind it is.
TEST(AgentResponseWriter, ExactTexts) {
  using R = McpResponse;
  struct Row {
    McpResponse r;
    std::string want;
  };
  // The revoked row gives a time as seconds and nanoseconds: 1740830400 and 1 become
  // 2025-03-01T12:00:00.000000001Z, with all nine decimals. Validation errors carry their own code
  // member, followed by the values of that error if it has some; TokenNotFound has none.
  const Row rows[] = {
      {R{R::Error{std::nullopt, "x"}}, R"({"type":"error","request_id":null,"message":"x"})"},
      {R{R::TransactionResult{"r", false, std::nullopt, "e"}},
       R"({"type":"transaction_result","request_id":"r","success":false,"signature":null,"error":"e"})"},
      {R{R::SlkCreated{"r", std::nullopt, false, "denied"}},
       R"({"type":"slk_created","request_id":"r","token":null,"approved":false,"message":"denied"})"},
      {R{R::SlkInfo{"r", false, std::nullopt}}, R"({"type":"slk_info","request_id":"r","found":false,"info":null})"},
      {R{R::SwapResult{"r", true, "s", std::nullopt, "i", "o", "1", std::nullopt, std::nullopt, std::nullopt, 0}},
       R"({"type":"swap_result","request_id":"r","success":true,"signature":"s","error":null,"input_mint":"i","output_mint":"o","input_amount":"1","output_amount":null,"price_impact":null,"platform":null,"platform_fee_bps":0})"},
      {R{R::WalletTransactions{"r", {}, 4294967295u}},
       R"({"type":"wallet_transactions","request_id":"r","transactions":[],"total_count":4294967295})"},
      {R{R::AuthResult{"i", true}}, R"({"type":"auth_result","id":"i","approved":true})"},
      {R{R::AddressBookEntries{"r", {AddressBookContact{-1, "n", "a", "solana", std::nullopt}}}},
       R"({"type":"address_book_entries","request_id":"r","contacts":[{"id":-1,"name":"n","address":"a","network":"solana","memo":null}]})"},
      {R{R::TokenList{"r", {TokenInfo{"m", std::nullopt, std::nullopt, "1", 0}}}},
       R"({"type":"token_list","request_id":"r","tokens":[{"mint":"m","symbol":null,"name":null,"balance":"1","decimals":0}]})"},
      {R{R::WalletTransactions{"r", {TxRecord{"s", 5, "Sent", "1", std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, true}}, 1}},
       R"({"type":"wallet_transactions","request_id":"r","transactions":[{"signature":"s","timestamp":5,"direction":"Sent","amount":"1","counterparty":null,"token_mint":null,"token_symbol":null,"memo":null,"success":true}],"total_count":1})"},
      {R{R::SlkInfo{"r", true, SlkInfoData{}}},
       R"({"type":"slk_info","request_id":"r","found":true,"info":{"name":"","status":"","remaining_budget":null,"total_budget":null,"amount_used":"","valid_until":"","valid_from":"","wallets":[],"can_balance":false,"can_receive":false,"can_send":false,"can_sign":false,"can_swap":false,"can_send_tokens":false,"allowed_tokens":[],"denied_tokens":[],"token_constraints":{},"max_slippage_bps":null,"max_amount_per_tx":null,"whitelist":[]}})"},
      {R{R::WcSessionList{"r", {WcSessionData{"t", "p", "u", "w", 18446744073709551615ull, 0}}}},
       R"({"type":"wc_session_list","request_id":"r","sessions":[{"topic":"t","peer_name":"p","peer_url":"u","wallet_address":"w","expiry":18446744073709551615,"created_at":0}]})"},
      {R{R::SlkValidationError{"r", {zazu_core::slk::TokenNotFound{}}}},
       R"({"type":"slk_validation_error","request_id":"r","error":{"code":"TOKEN_NOT_FOUND"}})"},
      {R{R::SlkValidationError{std::nullopt, {zazu_core::slk::AmountExceedsBudget{"1.50", "1", "2"}}}},
       R"({"type":"slk_validation_error","request_id":null,"error":{"code":"AMOUNT_EXCEEDS_BUDGET","requested":"1.50","remaining":"1","total":"2"}})"},
      {R{R::SlkValidationError{"r", {zazu_core::slk::TokenRevoked{{1740830400, 1}}}}},
       R"({"type":"slk_validation_error","request_id":"r","error":{"code":"TOKEN_REVOKED","revoked_at":"2025-03-01T12:00:00.000000001Z"}})"},
  };
  for (const auto& r : rows) EXPECT_EQ(mcp_response_to_json(r.r), r.want);
}

TEST(AgentResponseWriter, EveryVariantTagFirst) {
  // Collects the distinct variant indexes met, so a response type without a fixture makes the
  // final count fall short. Several fixtures of one variant count once and cannot hide the gap.
  std::set<std::size_t> seen;
  for (const auto& r : all_responses()) {
    seen.insert(r.v.index());
    const std::string s = mcp_response_to_json(r);
    // rfind with start position 0 can match only at the very beginning, which makes this a
    // starts-with test. The comma in the pattern also demands a member after the tag.
    EXPECT_EQ(s.rfind("{\"type\":\"" + std::string(r.tag()) + "\",", 0), 0u) << s;
    // The line reader ends a message at a line feed, so compact text must not contain one; those
    // inside strings have to be escaped.
    EXPECT_EQ(s.find('\n'), std::string::npos);
  }
  EXPECT_EQ(seen.size(), kMcpResponseVariants);
}

// Python's json module, from the Debian package, as an independent reference
// for the indented layout.
std::string python_indent(const std::string& compact) {
  // A writable array, because mkstemp replaces the six X characters in place. The stream, the
  // command and the final remove then all use the resulting name.
  char path[] = "/tmp/zazu_agent_indent_XXXXXX";
  const int fd = mkstemp(path);
  // An expect, since the assert macros of gtest return without a value and would not compile in a
  // function that returns a string.
  EXPECT_GE(fd, 0);
  {
    // The inner block destroys the stream before Python starts, which flushes and closes the file.
    // Otherwise Python could read it while it is still empty.
    std::ofstream f(path, std::ios::binary);
    f << compact;
  }
  close(fd);
  // Python keeps object members in the order it read them, so only the layout changes.
  // ensure_ascii=False leaves characters beyond ASCII as they are, and sys.stdout.write adds no
  // final line feed, which allows an exact comparison.
  const std::string cmd =
      std::string("/usr/bin/python3 -c \"import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], "
                  "encoding='utf-8')), indent=2, ensure_ascii=False))\" ") +
      path;
  std::string out;
  // If the command cannot be started, the result stays empty and the comparison in the caller
  // fails.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::remove(path);
  return out;
}

TEST(AgentResponseWriter, IndentedMatchesPythonReference) {
  // Ends the test with one clear message when the interpreter is absent, instead of one failed
  // comparison for each response.
  ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "python3 is missing (scripts/setup.sh --tests installs it)";
  for (const auto& r : all_responses()) {
    const std::string compact = mcp_response_to_json(r);
    // Python has to parse the compact text first, so this also shows that the compact form is
    // valid JSON. Its integers have no size limit, so 64-bit values come back unchanged.
    EXPECT_EQ(mcp_response_to_json(r, Layout::Indented), python_indent(compact)) << compact;
  }
}

TEST(AgentResponseWriter, IndentedExact) {
  using R = McpResponse;
  // An empty array stays [] on its line and does not open an indented block. The second case shows
  // an object one level down, its members indented by four spaces.
  EXPECT_EQ(mcp_response_to_json(R{R::WalletList{"r", {}}}, Layout::Indented),
            "{\n  \"type\": \"wallet_list\",\n  \"request_id\": \"r\",\n  \"wallets\": []\n}");
  EXPECT_EQ(mcp_response_to_json(R{R::SlkValidationError{std::nullopt, {zazu_core::slk::TokenNotFound{}}}},
                             Layout::Indented),
            "{\n  \"type\": \"slk_validation_error\",\n  \"request_id\": null,\n  \"error\": {\n    \"code\": "
            "\"TOKEN_NOT_FOUND\"\n  }\n}");
}

// In debug text an optional prints as None or Some(...), strings are quoted and escaped, and
// nested records carry their type name. An error without values, such as TokenNotFound, prints as
// its bare name without braces.
TEST(AgentResponseDebug, Texts) {
  using R = McpResponse;
  struct Row {
    McpResponse r;
    std::string want;
  };
  SlkInfoData info;
  info.name = "k";
  // The limits are set through the nested constraints member, yet the text shows them as direct
  // members of SlkInfoData, between its own ones. Each map entry prints in the
  // TokenConstraintInput form.
  info.constraints.token_constraints["M"] = {.max_amount_per_tx = "1", .recipient_whitelist = {"a"}};
  info.constraints.max_slippage_bps = 5;
  const Row rows[] = {
      {R{R::Error{std::nullopt, "x\"y"}}, R"(Error { request_id: None, message: "x\"y" })"},
      {R{R::AuthResult{"i", true}}, R"(AuthResult { id: "i", approved: true })"},
      {R{R::TransactionResult{"r", true, "s", std::nullopt}},
       R"(TransactionResult { request_id: "r", success: true, signature: Some("s"), error: None, outcome_unknown: None })"},
      {R{R::SlkValidationError{"r", {zazu_core::slk::TokenNotFound{}}}},
       R"(SlkValidationError { request_id: Some("r"), error: TokenNotFound })"},
      {R{R::SlkValidationError{"r", {zazu_core::slk::TokenMintDenied{"M"}}}},
       R"(SlkValidationError { request_id: Some("r"), error: TokenMintDenied { mint: "M" } })"},
      {R{R::WalletList{"r", {WalletInfo{"a", "b", "c", "d", "e"}}}},
       R"(WalletList { request_id: "r", wallets: [WalletInfo { id: "a", name: "b", address: "c", network: "d", balance: "e", stale: None, as_of: None, balance_unknown: None, balance_outdated: None }] })"},
      {R{R::WalletTransactions{"r", {}, 3}}, R"(WalletTransactions { request_id: "r", transactions: [], total_count: 3, stale: None })"},
      {R{R::SlkInfo{"r", true, info}},
       R"(SlkInfo { request_id: "r", found: true, info: Some(SlkInfoData { name: "k", status: "", remaining_budget: None, total_budget: None, amount_used: "", valid_until: "", valid_from: "", wallets: [], can_balance: false, can_receive: false, can_send: false, can_sign: false, can_swap: false, can_send_tokens: false, allowed_tokens: [], denied_tokens: [], token_constraints: {"M": TokenConstraintInput { max_amount_per_tx: Some("1"), total_budget: None, recipient_whitelist: ["a"] }}, max_slippage_bps: Some(5), max_amount_per_tx: None, whitelist: [], amount_held: None }) })"},
      {R{R::AddressBookEntry{"r", -3, "n", "a", "w", std::nullopt}},
       R"(AddressBookEntry { request_id: "r", id: -3, name: "n", address: "a", network: "w", memo: None })"},
      {R{R::TokenList{"r", {TokenInfo{"m", "S", std::nullopt, "1", 9}}}},
       R"(TokenList { request_id: "r", tokens: [TokenInfo { mint: "m", symbol: Some("S"), name: None, balance: "1", decimals: 9 }] })"},
  };
  for (const auto& r : rows) EXPECT_EQ(debug_text(r.r), r.want);
}

// Without a key the slk member is left out rather than written as null; when present it comes
// before the request.
TEST(McpRequestEnvelopeWriter, ExactTexts) {
  McpRequest q{McpRequest::WalletList{"r1"}};
  EXPECT_EQ(envelope_to_json({"tok", q}), R"({"slk":"tok","request":{"type":"wallet_list","request_id":"r1"}})");
  EXPECT_EQ(envelope_to_json({std::nullopt, q}), R"({"request":{"type":"wallet_list","request_id":"r1"}})");
}

TEST(TokenConstraintInputSchema, Text) {
  EXPECT_STREQ(kTokenConstraintInputSchemaName, "TokenConstraintInput");
  // Compared as one exact string, so even a change in member order fails. The two amounts may be
  // null, while recipient_whitelist may not and has the default [] instead.
  EXPECT_STREQ(kTokenConstraintInputSchema,
               R"({"description":"Token constraint input for MCP SLK requests.","properties":{"max_amount_per_tx":{"nullable":true,"type":"string"},"recipient_whitelist":{"default":[],"items":{"type":"string"},"type":"array"},"total_budget":{"nullable":true,"type":"string"}},"type":"object"})");
}

}  // namespace
