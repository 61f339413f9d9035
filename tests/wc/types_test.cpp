// The JSON-RPC and session records: exact written texts and the readers'
// acceptances and refusals.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "wc/types.hpp"

using namespace zazu_wc;
using namespace zazu_wc::types;
using nlohmann::json;

namespace {

// Builds the wallet's own metadata record. Its four texts are spelled out again in the settlement
// test's expected output, and DappTextIsMadeSafe needs them short and free of control characters,
// because it expects outside_metadata to hand this record back unchanged.
AppMetadata wallet_metadata() { return {"ZAZU Wallet", "A wallet", "https://zazu.example", {"https://zazu.example/i.png"}}; }

json parse(const std::string& text) { return zazu_json::parse_value(text).value(); }

// Complete metadata with all four members. It is pasted as raw text into larger JSON texts, so it
// must stay one whole object; ProposalReads also compares its icon.
const char* kMeta = R"({"name":"Dapp","description":"d","url":"https://dapp.example","icons":["https://dapp.example/i.png"]})";

// Pastes `members` straight after the closed proposer object, so the argument has to start with a
// comma. For example `,"requiredNamespaces":{}` gives
// {"id":...,"proposer":{...},"requiredNamespaces":{}}. The first "}" closes the proposer and the
// last one the proposal.
std::string proposal_with(const std::string& members) {
  return R"({"id":1700000000123,"proposer":{"publicKey":"aa","metadata":)" + std::string(kMeta) + "}" + members + "}";
}

}  // namespace

// Two orderings meet here. The envelope has a fixed member order, visible where it is not
// alphabetical (result before error, message before data), while the values carried in params and
// result come out sorted by name.
TEST(WcRecords, WrittenTexts) {
  // Filled in reverse name order on purpose: zeta before alpha, and y before b inside it. The
  // expected text below has alpha, b, y, zeta, so it would not match a writer that kept insertion
  // order.
  json params = json::object();
  params["zeta"] = 1;
  params["alpha"] = json::object({{"y", true}, {"b", nullptr}});
  EXPECT_EQ(write_message(JsonRpcRequest::create(1, "wc_sessionPing", json::object())),
            R"({"id":1,"jsonrpc":"2.0","method":"wc_sessionPing","params":{}})");
  // The id is 2^64 - 1, the largest unsigned 64-bit value. Going through a double would round it
  // to 18446744073709551616, so this holds the writer to integer output.
  EXPECT_EQ(write_message(JsonRpcRequest::create(18446744073709551615u, "m", params)),
            R"({"id":18446744073709551615,"jsonrpc":"2.0","method":"m","params":{"alpha":{"b":null,"y":true},"zeta":1}})");
  EXPECT_EQ(write_message(JsonRpcResponse::user_rejected(7)),
            R"({"id":7,"jsonrpc":"2.0","error":{"code":5000,"message":"User rejected the request"}})");
  // A null result is still a result and is written as "result":null, whereas the error responses
  // around it have no result member at all. The writer therefore tells an absent result from a
  // null one.
  EXPECT_EQ(write_message(JsonRpcResponse::success(7, nullptr)), R"({"id":7,"jsonrpc":"2.0","result":null})");
  EXPECT_EQ(write_message(JsonRpcResponse::success(8, json::array({json::object({{"pubkey", "A"}, {"address", "c:A"}})}))),
            R"({"id":8,"jsonrpc":"2.0","result":[{"address":"c:A","pubkey":"A"}]})");
  EXPECT_EQ(write_message(JsonRpcResponse::make_error(3, -32601, "unsupported method: x\n")),
            R"({"id":3,"jsonrpc":"2.0","error":{"code":-32601,"message":"unsupported method: x\n"}})");
  // Filled member by member to get a response holding a result and an error together. The writer
  // puts out whatever is present and does not choose between them; data appears in the error
  // because it is set here, and is left out of the errors above.
  JsonRpcResponse both{9, "2.0", json(true), JsonRpcError{1, "m", json::object({{"k", 2}})}};
  EXPECT_EQ(write_message(both), R"({"id":9,"jsonrpc":"2.0","result":true,"error":{"code":1,"message":"m","data":{"k":2}}})");
}

TEST(WcRecords, SettlementGoesOutInNameOrder) {
  SessionSettlement s;
  // An empty optional for the relay data drops the member from the text instead of writing it as
  // null; the expected text ends in "relay":{"protocol":"irn"}.
  s.relay = {"irn", std::nullopt};
  // The four lists are positional: chains, methods, events, accounts. They are all lists of
  // strings, so swapping two still compiles and shows up only in the expected text.
  s.namespaces["solana"] = {{"solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp"},
                            {"solana_getAccounts", "solana_signMessage"},
                            {"chainChanged", "accountsChanged"},
                            {"solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp:Addr"}};
  s.pairing_topic = "pt";
  s.controller = {"cafe", wallet_metadata()};
  s.expiry = 1700604800;
  const std::string text = write_message(JsonRpcRequest::create(1700000000, "wc_sessionSettle", settlement_to_value(s)));
  // Sorting applies to member names, not to array elements: chainChanged stays ahead of
  // accountsChanged, as it was filled in above.
  EXPECT_EQ(text,
            R"({"id":1700000000,"jsonrpc":"2.0","method":"wc_sessionSettle","params":{)"
            R"("controller":{"metadata":{"description":"A wallet","icons":["https://zazu.example/i.png"],"name":"ZAZU Wallet","url":"https://zazu.example"},"publicKey":"cafe"},)"
            R"("expiry":1700604800,)"
            R"("namespaces":{"solana":{"accounts":["solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp:Addr"],"chains":["solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp"],)"
            R"("events":["chainChanged","accountsChanged"],"methods":["solana_getAccounts","solana_signMessage"]}},)"
            R"("pairingTopic":"pt","relay":{"protocol":"irn"}}})");
  // With data set, the member appears ahead of protocol. The searched text ends in two closing
  // braces, the relay's and the settlement's, so it also requires relay to be the last member.
  s.relay.data = "x";
  EXPECT_NE(zazu_json::dump(settlement_to_value(s)).find(R"("relay":{"data":"x","protocol":"irn"}})"), std::string::npos);
}

TEST(WcRecords, StoredNamespacesRoundTrip) {
  NamespaceMap<SettledNamespace> m;
  // The third list, events, is empty and is still written as "events":[]. The text keeps the order
  // chains, methods, events, accounts, unlike settlement_to_value, which sorts these names.
  m["solana"] = {{"c1", "c2"}, {"m"}, {}, {"c1:A", "c2:A"}};
  const std::string text = write_namespaces(m);
  EXPECT_EQ(text, R"({"solana":{"chains":["c1","c2"],"methods":["m"],"events":[],"accounts":["c1:A","c2:A"]}})");
  auto back = read_namespaces(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  // Without events: empty; a repeated name keeps the last; without accounts: refused.
  auto r = read_namespaces(R"({"a":{"chains":[],"methods":[],"accounts":["x"]},"a":{"chains":["c"],"methods":[],"accounts":[]}})");
  ASSERT_TRUE(r) << r.error().text();
  // The later "a" replaces the earlier one as a whole, with no merging of lists: the first had no
  // chains, the second has "c".
  EXPECT_EQ(r->at("a").chains, std::vector<std::string>{"c"});
  auto no_events = read_namespaces(R"({"s":{"chains":[],"methods":[],"accounts":[]}})");
  ASSERT_TRUE(no_events);
  EXPECT_TRUE(no_events->at("s").events.empty());
  auto no_accounts = read_namespaces(R"({"s":{"chains":[],"methods":[]}})");
  ASSERT_FALSE(no_accounts);
  // Column 31 is the closing brace of the inner object: a missing member can be reported only once
  // its object ends.
  EXPECT_EQ(no_accounts.error().text(), "JSON error: missing field `accounts` at line 1 column 31");
  // An empty object is a valid empty map, while an array is refused at its opening bracket, column
  // 1.
  EXPECT_EQ(read_namespaces("{}")->size(), 0u);
  EXPECT_EQ(read_namespaces("[]").error().text(), "JSON error: invalid type: sequence, expected a map at line 1 column 1");
}

TEST(WcRecords, ProposalReads) {
  // The smallest proposal that is accepted: id, proposer and requiredNamespaces, which may be
  // empty. Absent optionalNamespaces and relays read as empty containers, not as errors.
  auto minimal = read_session_proposal(parse(proposal_with(R"(,"requiredNamespaces":{})")));
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->id, 1700000000123u);
  EXPECT_EQ(minimal->proposer.public_key, "aa");
  EXPECT_EQ(minimal->proposer.metadata.icons, std::vector<std::string>{"https://dapp.example/i.png"});
  EXPECT_TRUE(minimal->required_namespaces.empty());
  EXPECT_TRUE(minimal->optional_namespaces.empty());
  EXPECT_TRUE(minimal->relays.empty());

  // A proposed namespace needs just its methods; chains and events may be missing, as "solana"
  // shows. The members after relays are there to show that they do not make the read fail, and
  // nothing below looks at them.
  auto full = read_session_proposal(parse(proposal_with(
      R"(,"requiredNamespaces":{"solana":{"methods":["solana_signMessage"]}},)"
      R"("optionalNamespaces":{"eip155":{"chains":["eip155:1"],"methods":[],"events":["x"]}},)"
      R"("relays":[{"protocol":"irn"},{"protocol":"irn","data":null},{"protocol":"x","data":"d"}],)"
      R"("pairingTopic":"p","sessionProperties":{"a":[1,{"b":null}]},"expiryTimestamp":5)")));
  ASSERT_TRUE(full) << full.error().text();
  const auto& sol = full->required_namespaces.at("solana");
  EXPECT_TRUE(sol.chains.empty());
  EXPECT_TRUE(sol.events.empty());
  EXPECT_EQ(sol.methods, std::vector<std::string>{"solana_signMessage"});
  EXPECT_EQ(full->optional_namespaces.at("eip155").events, std::vector<std::string>{"x"});
  ASSERT_EQ(full->relays.size(), 3u);
  EXPECT_EQ(full->relays[0], (RelayProtocol{"irn", std::nullopt}));
  // A relay's data given as null reads the same as data left out.
  EXPECT_EQ(full->relays[1], (RelayProtocol{"irn", std::nullopt}));
  EXPECT_EQ(full->relays[2], (RelayProtocol{"x", "d"}));
}

TEST(WcRecords, ProposalRefusals) {
  const std::string no_icons_meta = R"({"name":"n","description":"d","url":"u"})";
  // A member that may be left out may still not be null: optionalNamespaces and relays are refused
  // that way. Members are checked in a fixed order, so id -1 with proposer 5 reports the id, and
  // the proposer's error shows once the id is good. An array may stand for a record but needs its
  // full length: ["irn"] is refused, although {"protocol":"irn"} reads fine.
  const std::pair<std::string, std::string> cases[] = {
      {proposal_with(R"(,"requiredNamespaces":{},"optionalNamespaces":null)"),
       "JSON error: invalid type: null, expected a map"},
      {proposal_with(R"(,"requiredNamespaces":{},"relays":null)"),
       "JSON error: invalid type: null, expected a sequence"},
      {R"({"proposer":{"publicKey":"aa","metadata":)" + std::string(kMeta) + R"(},"requiredNamespaces":{}})",
       "JSON error: missing field `id`"},
      {R"({"id":1})", "JSON error: missing field `proposer`"},
      {proposal_with(R"(,"requiredNamespaces":{"solana":{"chains":[]}})"), "JSON error: missing field `methods`"},
      {R"({"id":1,"proposer":{"publicKey":"aa","metadata":)" + no_icons_meta + R"(},"requiredNamespaces":{}})",
       "JSON error: missing field `icons`"},
      {R"({"id":1,"proposer":{"publicKey":"aa","metadata":{"name":"n","description":"d","url":"u","icons":null}},"requiredNamespaces":{}})",
       "JSON error: invalid type: null, expected a sequence"},
      {R"({"id":1,"proposer":{"publicKey":"aa","metadata":{"name":null,"description":"d","url":"u","icons":[]}},"requiredNamespaces":{}})",
       "JSON error: invalid type: null, expected a string"},
      {R"({"id":-1,"proposer":5,"requiredNamespaces":{}})", "JSON error: invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"proposer":5,"requiredNamespaces":{}})",
       "JSON error: invalid type: integer `5`, expected struct Proposer"},
      {R"("x")", "JSON error: invalid type: string \"x\", expected struct SessionProposal"},
      {R"({"id":1,"proposer":["aa"],"requiredNamespaces":{}})",
       "JSON error: invalid length 1, expected struct Proposer with 2 elements"},
      {proposal_with(R"(,"requiredNamespaces":{},"relays":[["irn"]])"),
       "JSON error: invalid length 1, expected struct RelayProtocol with 2 elements"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_session_proposal(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, WcError::Kind::Json);
    EXPECT_EQ(r.error().text(), error) << text;
  }
}

TEST(WcRecords, RequestAndResponseReads) {
  // From text (a decrypted envelope).
  auto r = read_request_text(R"({"id":18446744073709551615,"jsonrpc":"1.0","method":"m","params":null,"extra":[1]})");
  // The version text is stored as it came, so "1.0" is accepted. A null params counts as present,
  // and the unknown member "extra" does not stop the read.
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, 18446744073709551615u);
  EXPECT_EQ(r->jsonrpc, "1.0");
  EXPECT_TRUE(r->params.is_null());
  // Array form.
  auto arr = read_request_text(R"([5,"2.0","m",{"a":1}])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->params, json::object({{"a", 1}}));

  // Columns count from 1 and point at the last character read. In {"id":1.5 the number fills
  // columns 7 to 9, hence column 9. A repeated method is reported at column 45, the end of its
  // second name, before the value is read. 18446744073709551616 is 2^64, too large for an integer,
  // so it is reported as a floating point number.
  const std::pair<std::string, std::string> text_cases[] = {
      {R"({"id":1.5,"jsonrpc":"2.0","method":"m","params":{}})",
       "JSON error: invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {R"({"id":-1,"jsonrpc":"2.0","method":"m","params":{}})",
       "JSON error: invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"({"id":"1","jsonrpc":"2.0","method":"m","params":{}})",
       "JSON error: invalid type: string \"1\", expected u64 at line 1 column 9"},
      {R"({"id":18446744073709551616,"jsonrpc":"2.0","method":"m","params":{}})",
       "JSON error: invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 26"},
      {R"({"id":1,"jsonrpc":"2.0","method":"m","method":"n","params":{}})",
       "JSON error: duplicate field `method` at line 1 column 45"},
      {R"({"id":1,"jsonrpc":"2.0","method":"m"})", "JSON error: missing field `params` at line 1 column 37"},
      {R"({"jsonrpc":"2.0"})", "JSON error: missing field `id` at line 1 column 17"},
      {R"([1,"2.0","m"])", "JSON error: invalid length 3, expected struct JsonRpcRequest with 4 elements at line 1 column 13"},
      {R"({"id":1,"jsonrpc":"2.0","method":"m","params":{}} x)", "JSON error: trailing characters at line 1 column 51"},
      {"", "JSON error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, error] : text_cases) {
    auto t = read_request_text(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().text(), error) << text;
  }
  // A parsed value already merged a repeated member: the last one counts.
  auto merged = read_request_value(parse(R"({"id":1,"jsonrpc":"2.0","method":"m","method":"n","params":{}})"));
  ASSERT_TRUE(merged) << merged.error().text();
  EXPECT_EQ(merged->method, "n");
  auto value_error = read_request_value(parse(R"({"id":1,"method":"m","params":{}})"));
  ASSERT_FALSE(value_error);
  EXPECT_EQ(value_error.error().text(), "JSON error: missing field `jsonrpc`");

  // On reading, a null result counts as absent, so this response has neither part. The writer
  // differs: success(7, nullptr) above does write "result":null, and reading such a text back
  // yields no result.
  auto neither = read_response_value(parse(R"({"id":3,"jsonrpc":"2.0","result":null})"));
  ASSERT_TRUE(neither);
  EXPECT_FALSE(neither->result);
  EXPECT_FALSE(neither->error);
  // Both parts are kept when both arrive, so a caller has to look at error as well as result. A
  // null data inside the error reads as absent.
  auto both = read_response_value(parse(R"({"id":3,"jsonrpc":"2.0","result":[1],"error":{"code":-5,"message":"no","data":null}})"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->result, json::array({1}));
  ASSERT_TRUE(both->error);
  EXPECT_EQ(both->error->code, -5);
  EXPECT_FALSE(both->error->data);
  // The code is 2^63, one more than a signed 64-bit integer holds.
  auto big_code = read_response_value(parse(R"({"id":3,"jsonrpc":"2.0","error":{"code":9223372036854775808,"message":"m"}})"));
  ASSERT_FALSE(big_code);
  EXPECT_EQ(big_code.error().text(), "JSON error: invalid value: integer `9223372036854775808`, expected i64");
  auto no_message = read_response_value(parse(R"({"id":3,"jsonrpc":"2.0","error":{"code":1}})"));
  ASSERT_FALSE(no_message);
  EXPECT_EQ(no_message.error().text(), "JSON error: missing field `message`");
}

TEST(WcRecords, DappRequestParams) {
  // params must be present but may be null; the first refused case below differs from this one in
  // leaving it out. The extra "expiry" member does not disturb the read.
  auto p = read_session_request_params(
      parse(R"({"request":{"method":"solana_signMessage","params":null},"chainId":"solana:x","expiry":1})"));
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->request.method, "solana_signMessage");
  EXPECT_TRUE(p->request.params.is_null());
  EXPECT_EQ(p->chain_id, "solana:x");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"request":{"method":"m"},"chainId":"c"})", "JSON error: missing field `params`"},
      {R"({"chainId":"c"})", "JSON error: missing field `request`"},
      {R"({"request":{"method":"m","params":{}}})", "JSON error: missing field `chainId`"},
      {R"({"request":"m","chainId":"c"})", "JSON error: invalid type: string \"m\", expected struct ChainRequest"},
      {R"({"request":["m"],"chainId":"c"})", "JSON error: invalid length 1, expected struct ChainRequest with 2 elements"},
      {R"([{"method":"m","params":1}])",
       "JSON error: invalid length 1, expected struct SessionRequestParams with 2 elements"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_session_request_params(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error) << text;
  }
}

TEST(WcRecords, DappTextIsMadeSafe) {
  const std::string rlo = "\u202E";   // right-to-left override
  const std::string zw = "\u200B";    // zero-width space
  // Each text is longer than its limit and carries a character that must not survive. The name,
  // for instance, has 4 + 1 + 5 + 150 = 160 characters against a limit of 100, and 12 icons are
  // more than the list may keep.
  AppMetadata m{"Evil" + rlo + "ppaD\n" + std::string(150, 'n'), "line\x1b[31m" + std::string(600, 'd'),
                "https://dapp" + zw + ".example/" + std::string(300, 'u'), std::vector<std::string>(12, "https://i" + rlo)};
  const AppMetadata safe = outside_metadata(m);
  const std::string mark = "\uFFFD";
  // substr counts bytes: "Evil" is 4, the replacement mark 3, "ppaD" 4 and the second mark 3,
  // which makes 14. Bad characters are replaced one for one, not dropped.
  EXPECT_EQ(safe.name.substr(0, 14), "Evil" + mark + "ppaD" + mark);
  // Limits count characters, not bytes, and include the closing ellipsis: 99 characters of the
  // name are kept and the ellipsis is the hundredth.
  EXPECT_EQ(zazu_base::count_chars(safe.name), 100u);
  EXPECT_TRUE(safe.name.ends_with("\u2026"));
  EXPECT_EQ(safe.description.find('\x1b'), std::string::npos);
  EXPECT_EQ(zazu_base::count_chars(safe.description), 500u);
  EXPECT_EQ(zazu_base::count_chars(safe.url), 200u);
  EXPECT_EQ(safe.url.find(zw), std::string::npos);
  ASSERT_EQ(safe.icons.size(), kMaxIcons);
  for (const auto& i : safe.icons) EXPECT_EQ(i, "https://i" + mark);
  // Plain metadata passes unchanged.
  const AppMetadata plain = wallet_metadata();
  EXPECT_EQ(outside_metadata(plain), plain);

  // Forty names exceed the list limit, and the first, at 250 characters, also exceeds the length
  // limit of 200. The others are short, so in them only the override character changes.
  std::vector<std::string> names(40, "solana_sign" + rlo);
  names[0] = std::string(250, 'x');
  const auto listed = outside_names(names);
  ASSERT_EQ(listed.size(), kMaxListed);
  EXPECT_EQ(zazu_base::count_chars(listed[0]), 200u);
  EXPECT_EQ(listed[1], "solana_sign" + mark);
}
