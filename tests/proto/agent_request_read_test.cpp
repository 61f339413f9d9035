/*
 * Checks how agent requests are read from text, from parsed JSON values and from a stream of
 * lines. The first tests call the readers directly with the shared fixtures and with tables of
 * accepted and refused input, where refusals are compared word for word. The later ones go through
 * serve(), which feeds bytes to a line reader, passes each event to the line handler with a
 * recording callback, and collects the answers. They show which bad lines are answered and which
 * one ends the connection.
 */
#include <gtest/gtest.h>

#include <set>

#include "../common/strip_pos.hpp"
#include "agent_fixtures.hpp"
#include "proto/agent_socket.hpp"

using namespace zazu_proto;
using namespace agent_fixtures;
using Q = McpRequest;

namespace {

using zazu_test::strip_pos;

// Gives the refusal without its position, or "<read>" when the text was accepted, so a table can
// also state that some input is not refused. The position has its own test further down.
std::string request_refusal(std::string_view text) {
  auto r = read_mcp_request(text);
  return r ? std::string("<read>") : strip_pos(r.error().message);
}

// The tail of the unknown variant message. The order is that of the request variants, which also
// fixes the tag numbers used in TagByIndexOnlyInParsedValues: counting from 0, `wallet_balance` is
// 8.
const std::string kAllRequestTags =
    "one of `wallet_receive`, `wallet_send`, `wallet_list`, `request_slk`, `get_slk_info`, `wallet_token_list`, "
    "`wallet_token_send`, `wallet_details`, `wallet_balance`, `wallet_transactions`, `address_book_list`, "
    "`address_book_add`, `slk_revoke`, `wallet_swap`, `wc_connect`, `wc_sessions`, `wc_disconnect`";

// Writes each fixture and reads it back, once bare and twice in an envelope. Coverage is checked
// through the variant indices met on the way, since the fixtures hold several values of some
// variants and their number alone proves nothing.
TEST(AgentRequestReader, RoundTripEveryVariant) {
  std::set<std::size_t> seen;
  for (const auto& q : all_requests()) {
    seen.insert(q.v.index());
    const std::string text = mcp_request_to_json(q);
    auto back = read_mcp_request(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    EXPECT_EQ(*back, q) << text;
    // Inside an envelope, with and without a key token.
    for (auto slk : {std::optional<std::string>{}, std::optional<std::string>{"tok"}}) {
      // The key token must come back exactly as given, so an absent one stays absent instead of
      // becoming an empty string.
      auto env = read_envelope(envelope_to_json({slk, q}));
      ASSERT_TRUE(env.has_value());
      EXPECT_EQ(env->slk, slk);
      EXPECT_EQ(env->request, q);
    }
  }
  // Fails when a request variant has no fixture, which is the reminder to extend all_requests()
  // along with the protocol.
  EXPECT_EQ(seen.size(), kMcpRequestVariants);
}

// The tag may stand first, in the middle or last in an object, so members met before it have to be
// kept until the variant is known. In the array form the tag comes first and the members follow in
// declared order without names. White space around the value, line ends included, is ignored.
TEST(AgentRequestReader, TagPosition) {
  const McpRequest want{Q::WalletBalance{"r1", "main"}};
  for (const char* text : {
           R"({"type":"wallet_balance","request_id":"r1","wallet_name":"main"})",
           R"({"request_id":"r1","type":"wallet_balance","wallet_name":"main"})",
           R"({"request_id":"r1","wallet_name":"main","type":"wallet_balance"})",
           " \t\r\n{\"wallet_name\":\"main\",\"request_id\":\"r1\",\"type\":\"wallet_balance\"}\r\n",
           R"(["wallet_balance","r1","main"])",
       }) {
    auto r = read_mcp_request(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message;
    EXPECT_EQ(*r, want) << text;
  }
}

// Accepted input that differs from what the writer produces: defaults filled in, unknown members
// skipped, short arrays, repeated map keys. Each row names the complete expected value, so a wrong
// default shows up as well.
TEST(AgentRequestReader, Reads) {
  struct Row {
    std::string in;
    McpRequest want;
  };
  // Holds what several request_slk rows have in common. The duration isn't set here because those
  // rows send 0 and rely on the default being the same.
  Q::RequestSlk minimal;
  minimal.request_id = "r";
  minimal.name = "k";
  minimal.wallet_names = {"w"};
  minimal.permissions.can_balance = true;
  minimal.permissions.can_send = true;
  minimal.constraints.whitelist = {"a"};
  // The token constraints are a map, and there a repeated key is accepted with the last one
  // winning: "1" and then "2" for M gives "2". A repeated member of a record is refused instead,
  // as the next test shows.
  Q::RequestSlk twice = minimal;
  twice.constraints.token_constraints["M"] = {.total_budget = "2"};
  // An unchanged copy of minimal: the array row must give the same value as the object row, though
  // it lists only 11 of the 17 members and leaves the other six to their defaults.
  Q::RequestSlk array_short = minimal;
  // An absent `network` becomes "solana", while an explicit null for it is refused in the next
  // test. A null filter and an absent one both give no filter, but an array of nine nulls gives a
  // filter with nothing set. Arrays may stop early for some requests: `wallet_swap` reads with
  // five of its seven members, and `wallet_transactions` with two of three.
  const Row rows[] = {
      {R"({"type":"wallet_list","request_id":"r1","extra":{"a":[1,2]}})", Q{Q::WalletList{"r1"}}},
      {R"({"type":"address_book_add","request_id":"r","name":"n","address":"a"})",
       Q{Q::AddressBookAdd{"r", "n", "a", "solana", std::nullopt}}},
      {R"({"type":"address_book_add","request_id":"r","name":"n","address":"a","memo":null})",
       Q{Q::AddressBookAdd{"r", "n", "a", "solana", std::nullopt}}},
      {R"({"type":"request_slk","request_id":"r","name":"k","wallet_names":["w"],"can_balance":true,"can_receive":false,"can_send":true,"can_sign":false,"whitelist":["a"],"duration_secs":0})",
       Q{minimal}},
      {R"({"type":"request_slk","request_id":"r","name":"k","wallet_names":["w"],"can_balance":true,"can_receive":false,"can_send":true,"can_sign":false,"whitelist":["a"],"duration_secs":0,"token_constraints":{"M":{"total_budget":"1"},"M":{"total_budget":"2"}}})",
       Q{twice}},
      {R"(["request_slk","r","k",["w"],true,false,true,false,null,null,["a"],0])", Q{array_short}},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":null})",
       Q{Q::WalletTransactions{"r", "w", std::nullopt}}},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w"})",
       Q{Q::WalletTransactions{"r", "w", std::nullopt}}},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":{"after":-5,"zzz":[{}]}})",
       Q{Q::WalletTransactions{"r", "w", [] { TxFilter f{}; f.after = -5; return f; }()}}},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":[null,null,null,null,null,null,null,null,null]})",
       Q{Q::WalletTransactions{"r", "w", TxFilter{}}}},
      {R"(["wallet_transactions","r1","main"])", Q{Q::WalletTransactions{"r1", "main", std::nullopt}}},
      {R"(["wallet_swap","r1","main","in","out","1.5"])",
       Q{Q::WalletSwap{"r1", "main", "in", "out", "1.5", std::nullopt, std::nullopt}}},
      {R"({"type":"wallet_swap","request_id":"r","wallet_name":"w","input_mint":"i","output_mint":"o","amount":"1","slippage_bps":65535,"platform":null})",
       Q{Q::WalletSwap{"r", "w", "i", "o", "1", 65535, std::nullopt}}},
      {R"(["address_book_add","r1","n","addr","solana",null])",
       Q{Q::AddressBookAdd{"r1", "n", "addr", "solana", std::nullopt}}},
      {R"({"type":"wallet_send","request_id":"","wallet_name":"","recipient":"","amount":"abc"})",
       Q{Q::WalletSend{"", "", "", "abc"}}},
      {R"({"type":"wallet_list","request_id":"caf\u00e9 \ud83d\ude00"})", Q{Q::WalletList{"caf\xc3\xa9 \xf0\x9f\x98\x80"}}},
      {R"({"type":"request_slk","request_id":"r","name":"k","wallet_names":["w"],"can_balance":true,"can_receive":false,"can_send":true,"can_sign":false,"whitelist":["a"],"duration_secs":18446744073709551615,"max_slippage_bps":null})",
       [&] {
         // Copies minimal before changing it, so the other rows still see the unchanged value. The
         // row shows that the highest u64 reads exactly; one more is refused in the next test.
         Q::RequestSlk m = minimal;
         m.duration_secs = 18446744073709551615ull;
         return Q{m};
       }()},
  };
  for (const auto& r : rows) {
    auto got = read_mcp_request(r.in);
    // Ends the test at the first refused row, because the comparison below dereferences the
    // result.
    ASSERT_TRUE(got.has_value()) << r.in << ": " << got.error().message;
    EXPECT_EQ(*got, r.want) << r.in;
  }
}

// Each row holds one fault, or two where the point is which is reported first. A repeated `type`
// is refused as a duplicate although its second value is the number 5, and a request lacking both
// `name` and `whitelist` is told about `name`.
TEST(AgentRequestReader, Refusals) {
  // Deliberately left without its closing brace: each use appends the rest of the object. It has
  // the required members except `duration_secs`, so adding only the brace yields the missing field
  // message, and adding `wallet_names` again yields the duplicate one.
  const std::string slk_head =
      R"({"type":"request_slk","request_id":"r","name":"k","wallet_names":[],"can_balance":true,"can_receive":true,"can_send":true,"can_sign":true,"whitelist":[])";
  struct Row {
    std::string in;
    std::string want;
  };
  // Array lengths in the messages don't count the tag, so `["wallet_balance","r1"]` has length 1.
  // 18446744073709551616 is one above the u64 range and is parsed as a floating point number,
  // hence a type error and not a range error. The `wallet_list` row with odd `token_constraints`
  // reads because that member is unknown to this request and is skipped; the same content in
  // `request_slk` is refused. `address_book_add` may not stop early: without its last element it
  // is refused, with null there it reads.
  const Row rows[] = {
      {R"({"type":"wallet_list"})", "missing field `request_id`"},
      {R"({"request_id":"r1"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"WALLET_LIST","request_id":"r1"})", "unknown variant `WALLET_LIST`, expected " + kAllRequestTags},
      {R"({"type":"Wallet_list","request_id":"r1"})", "unknown variant `Wallet_list`, expected " + kAllRequestTags},
      {R"({"type":"wallet_list","type":"wallet_list","request_id":"r1"})", "duplicate field `type`"},
      {R"({"type":"wallet_list","type":5})", "duplicate field `type`"},
      {R"({"type":"wallet_balance","request_id":"r","wallet_name":"a","wallet_name":"a"})",
       "duplicate field `wallet_name`"},
      {R"({"type":"wallet_send","request_id":"r","wallet_name":"w","recipient":"x","amount":0.5})",
       "invalid type: floating point `0.5`, expected a string"},
      {R"({"type":"address_book_add","request_id":"r","name":"n","address":"a","network":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"address_book_add","request_id":"r","name":"n","address":"a","memo":null,"memo":"m"})",
       "duplicate field `memo`"},
      {slk_head + "}", "missing field `duration_secs`"},
      {R"({"type":"request_slk","request_id":"r","wallet_names":[],"can_balance":true,"can_receive":true,"can_send":true,"can_sign":true,"duration_secs":1})",
       "missing field `name`"},
      {slk_head + R"(,"duration_secs":1,"can_swap":null})", "invalid type: null, expected a boolean"},
      {slk_head + R"(,"duration_secs":-1})", "invalid value: integer `-1`, expected u64"},
      {slk_head + R"(,"duration_secs":3600.0})", "invalid type: floating point `3600.0`, expected u64"},
      {slk_head + R"(,"duration_secs":"3600"})", "invalid type: string \"3600\", expected u64"},
      {slk_head + R"(,"duration_secs":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {slk_head + R"(,"duration_secs":1,"max_slippage_bps":65536})", "invalid value: integer `65536`, expected u16"},
      {slk_head + R"(,"duration_secs":1,"max_slippage_bps":-1})", "invalid value: integer `-1`, expected u16"},
      {slk_head + R"(,"duration_secs":1,"token_constraints":null})", "invalid type: null, expected a map"},
      {slk_head + R"(,"duration_secs":1,"token_constraints":{"M":{"recipient_whitelist":null}}})",
       "invalid type: null, expected a sequence"},
      {slk_head + R"(,"duration_secs":1,"token_constraints":{"M":"x"}})",
       "invalid type: string \"x\", expected struct TokenConstraintInput"},
      {slk_head + R"(,"duration_secs":1,"wallet_names":["a"]})", "duplicate field `wallet_names`"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":"x"})",
       "invalid type: string \"x\", expected struct TxFilter"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":{"limit":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":{"limit":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":{"limit":10.0}})",
       "invalid type: floating point `10.0`, expected u32"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":{"limit":"10"}})",
       "invalid type: string \"10\", expected u32"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":{"counterparty":"a","counterparty":"a"}})",
       "duplicate field `counterparty`"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":[null,null,null,null,null,null,null,null]})",
       "invalid length 8, expected struct TxFilter with 9 elements"},
      {R"({"type":"wallet_transactions","request_id":"r","wallet_name":"w","filter":[null,null,null,null,null,null,null,null,null,null]})",
       "invalid length 10, expected 9 elements in sequence"},
      {R"(["wallet_balance","r1"])", "invalid length 1, expected struct variant McpRequest::WalletBalance with 2 elements"},
      {R"(["wallet_balance","r1","main","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["wallet_list","r1","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["wallet_list"])", "invalid length 0, expected struct variant McpRequest::WalletList with 1 element"},
      {R"(["address_book_add","r1","n","addr"])",
       "invalid length 4, expected struct variant McpRequest::AddressBookAdd with 5 elements"},
      {R"(["address_book_add","r1","n","addr","solana"])",
       "invalid length 4, expected struct variant McpRequest::AddressBookAdd with 5 elements"},
      {R"(["request_slk","r","k",[],true,true,true,true,null,null,[]])",
       "invalid length 10, expected struct variant McpRequest::RequestSlk with 17 elements"},
      {R"(["wallet_swap","r","w","i","o"])",
       "invalid length 4, expected struct variant McpRequest::WalletSwap with 7 elements"},
      {R"({"type":"wallet_list","request_id":"r","token_constraints":{"M":["1"]}})", "<read>"},
      {R"({"type":"request_slk","request_id":"r","name":"k","wallet_names":[],"can_balance":true,"can_receive":true,"can_send":true,"can_sign":true,"whitelist":[],"duration_secs":1,"token_constraints":{"M":["1"]}})",
       "invalid length 1, expected struct TokenConstraintInput with 3 elements"},
      {R"({"type":"request_slk","request_id":"r","name":"k","wallet_names":[],"can_balance":true,"can_receive":true,"can_send":true,"can_sign":true,"whitelist":[],"duration_secs":1,"token_constraints":{"M":[]}})",
       "invalid length 0, expected struct TokenConstraintInput with 3 elements"},
      {R"({"type":"request_slk","request_id":"r","name":"k","wallet_names":[],"can_balance":true,"can_receive":true,"can_send":true,"can_sign":true,"whitelist":[],"duration_secs":1,"token_constraints":{"M":[null,null,[],1]}})",
       "invalid length 4, expected 3 elements in sequence"},
      {"5", "invalid type: integer `5`, expected internally tagged enum McpRequest"},
      {"\"wallet_list\"", "invalid type: string \"wallet_list\", expected internally tagged enum McpRequest"},
      {"null", "invalid type: null, expected internally tagged enum McpRequest"},
      {R"({"type":8,"request_id":"r1","wallet_name":"main"})", "invalid type: integer `8`, expected variant identifier"},
      {R"({"type":"wallet_list","request_id":"r1"}x)", "trailing characters"},
      {R"({"type":"wallet_list","request_id":"r1"} {})", "trailing characters"},
      {R"({"type":"wallet_list","request_id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"get_slk_info","request_id":"r","token":["t"]})", "invalid type: sequence, expected a string"},
  };
  // Uses EXPECT with the input attached, so one changed message doesn't hide the results of the
  // other rows.
  for (const auto& r : rows) EXPECT_EQ(request_refusal(r.in), r.want) << r.in;
}

// Reads the constraint record by itself in its wire form. Two of its three elements are enough,
// since the recipient list falls back to empty, while the refusal table shows that one element is
// too few.
TEST(AgentRequestReader, TokenConstraintArrayForms) {
  // The template argument names only the form on the wire; what comes back compares directly with
  // the core TokenConstraints type.
  auto read_tc = [](std::string_view text) { return zazu_json::read_in_form<TokenConstraintInput>(text); };
  auto a = read_tc(R"(["1", null])");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, (zazu_core::slk::TokenConstraints{.max_amount_per_tx = "1"}));
  auto e = read_tc("{}");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, zazu_core::slk::TokenConstraints{});
  // Unset amounts are left out of the text and the list is written even when empty, so `{}`
  // doesn't come back as `{}` though both read to the same value.
  EXPECT_EQ(zazu_json::write_in_form<TokenConstraintInput>(*e), R"({"recipient_whitelist":[]})");
}

// A parsed value may give the tag as a number counted from 0, which the text reader refuses, as
// the row with `"type":8` in the refusal table shows.
TEST(AgentRequestReader, TagByIndexOnlyInParsedValues) {
  const auto v = nlohmann::json::parse(R"({"type":8,"request_id":"r1","wallet_name":"main"})");
  auto r = read_mcp_request_value(v);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The extra parentheses keep the comma inside the braces from being taken as a separator of
  // macro arguments.
  EXPECT_EQ(*r, (McpRequest{Q::WalletBalance{"r1", "main"}}));
  // With 17 variants the last valid index is 16, so 17 is the first one refused. The message has
  // no line or column, because a parsed value no longer knows where it stood in the text.
  auto big = read_mcp_request_value(nlohmann::json::parse(R"({"type":17,"request_id":"r1"})"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "invalid value: integer `17`, expected variant index 0 <= i < 17");
  // A negative number is refused as the wrong type, not as an index out of range, so the two
  // messages differ.
  auto neg = read_mcp_request_value(nlohmann::json::parse(R"({"type":-1,"request_id":"r1"})"));
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error().message, "invalid type: integer `-1`, expected variant identifier");
}

TEST(AgentRequestReader, MessagesCarryThePosition) {
  // The missing member is noticed at the closing brace, which is column 22: the brace takes 1,
  // `"type"` 2 to 7, the colon 8 and `"wallet_list"` 9 to 21.
  auto r = read_mcp_request(R"({"type":"wallet_list"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "missing field `request_id` at line 1 column 22");
}

// ---- the daemon's handling of one line ------------------------------------

struct Served {
  // Answers in the order sent, each with its line feed, so the tests compare the exact bytes.
  std::vector<std::string> out;
  // The envelopes that reached the callback. A line that is refused leaves an answer in `out` but
  // no entry here.
  std::vector<McpRequestEnvelope> ran;
};

// Plays a whole connection in memory: all bytes are fed at once, the end of input is signalled,
// and the events are then taken one at a time until there are none or the handler closes.
Served serve(std::string_view stream) {
  AgentLineReader reader;
  reader.feed(stream);
  // Must come before the loop. Without the end of input, a last line that lacks its line feed
  // would have nothing to complete it; the table expects such a line to be answered.
  reader.finish();
  Served s;
  while (auto ev = reader.next()) {
    // The callback stands in for the daemon: it records the envelope and answers with an empty
    // wallet list under the same request id, so an answer shows which request it belongs to.
    auto line = handle_agent_event(*ev, [&](McpRequestEnvelope env) {
      s.ran.push_back(env);
      return McpResponse{McpResponse::WalletList{*env.request.request_id(), {}}};
    });
    // No answer means the connection is over, and whatever the stream still holds is dropped, even
    // a well-formed request.
    if (!line) break;  // connection closed
    s.out.push_back(*line);
  }
  return s;
}

// One stream per row with the exact answers to it. LF, CRLF and a missing line end give the same
// answer, and so do a bare request, an envelope object and an envelope array.
TEST(AgentLineHandling, Table) {
  struct Row {
    std::string stream;
    std::vector<std::string> out;
  };
  const std::string ok = "{\"type\":\"wallet_list\",\"request_id\":\"r1\",\"wallets\":[]}\n";
  // An envelope that can't be read gets the refusal a bare request would get, so a bad or lonely
  // `slk` is reported as a missing `type`. An empty line is answered too, with column 0. Broken
  // JSON costs only its own line and the next request is served, whereas bytes that are not UTF-8
  // end the connection with no answer to that line or the next.
  const Row rows[] = {
      {"{\"type\":\"wallet_list\",\"request_id\":\"r1\"}\n", {ok}},
      {"{\"type\":\"wallet_list\",\"request_id\":\"r1\"}\r\n", {ok}},
      {"{\"type\":\"wallet_list\",\"request_id\":\"r1\"}", {ok}},
      {"{\"slk\":\"t\",\"request\":{\"type\":\"wallet_list\",\"request_id\":\"r1\"}}\n", {ok}},
      {"{\"slk\":null,\"request\":{\"type\":\"wallet_list\",\"request_id\":\"r1\"},\"x\":[1]}\n", {ok}},
      {"[\"t\",{\"type\":\"wallet_list\",\"request_id\":\"r1\"}]\n", {ok}},
      {"\n",
       {"{\"type\":\"error\",\"request_id\":null,\"message\":\"Invalid request: EOF while parsing a value at line 1 "
        "column 0\"}\n"}},
      {"{\"type\":\"wallet_list\"}\n",
       {"{\"type\":\"error\",\"request_id\":null,\"message\":\"Invalid request: missing field `request_id` at line 1 "
        "column 22\"}\n"}},
      {"{\"slk\":\"t\"}\n",
       {"{\"type\":\"error\",\"request_id\":null,\"message\":\"Invalid request: missing field `type` at line 1 column "
        "11\"}\n"}},
      {"{\"slk\":5,\"request\":{\"type\":\"wallet_list\",\"request_id\":\"r1\"}}\n",
       {"{\"type\":\"error\",\"request_id\":null,\"message\":\"Invalid request: missing field `type` at line 1 column "
        "60\"}\n"}},
      {"{oops\n{\"type\":\"wallet_list\",\"request_id\":\"r1\"}\n",
       {"{\"type\":\"error\",\"request_id\":null,\"message\":\"Invalid request: expected value at line 1 column "
        "2\"}\n",
        ok}},
      {"\xff\n{\"type\":\"wallet_list\",\"request_id\":\"r1\"}\n", {}},  // not UTF-8: closed, no answer
  };
  for (const auto& r : rows) EXPECT_EQ(serve(r.stream).out, r.out) << r.stream;
}

// The envelope's members may come in either order, here with the request ahead of the token. The
// second line is bare and must have no token, so a token applies to its own line and isn't carried
// over to later ones.
TEST(AgentLineHandling, KeyTokenReachesTheRequest) {
  auto s = serve("{\"request\":{\"type\":\"wallet_list\",\"request_id\":\"r1\"},\"slk\":\"tok\"}\n"
                 "{\"type\":\"wallet_list\",\"request_id\":\"r2\"}\n");
  // Stops before the indexing below if a line didn't reach the callback.
  ASSERT_EQ(s.ran.size(), 2u);
  EXPECT_EQ(s.ran[0].slk, "tok");
  EXPECT_EQ(s.ran[1].slk, std::nullopt);
  EXPECT_EQ(s.ran[1].request.request_id(), "r2");
}

TEST(AgentLineHandling, LineLimit) {
  // A request padded with white space to exactly the limit, line feed counted.
  const std::string req = "{\"type\":\"wallet_list\",\"request_id\":\"r1\"}";
  // With the limit of 1048576 stated in the message and a request of 40 bytes, this adds 1048535
  // spaces and one line feed, which makes 1048576 bytes exactly.
  const std::string at_limit = req + std::string(kMaxAgentLine - 1 - req.size(), ' ') + "\n";
  // Guards the arithmetic above, so that a failure further down points at the reader and not at a
  // badly padded line.
  ASSERT_EQ(at_limit.size(), kMaxAgentLine);
  // One more space than before, the smallest line that must be refused. Trimming the padding
  // before counting would let it through.
  const std::string over = req + std::string(kMaxAgentLine - req.size(), ' ') + "\n";
  ASSERT_EQ(over.size(), kMaxAgentLine + 1);
  const std::string ok = "{\"type\":\"wallet_list\",\"request_id\":\"r1\",\"wallets\":[]}\n";
  const std::string too_large =
      "{\"type\":\"error\",\"request_id\":null,\"message\":\"Message too large (max 1048576 bytes)\"}\n";
  EXPECT_EQ(serve(at_limit).out, std::vector<std::string>{ok});
  // The long line is answered with an error and the next one is still served in full, so the
  // reader must skip to the line feed and start counting afresh. Unlike bad UTF-8, excess length
  // doesn't close the connection.
  EXPECT_EQ(serve(over + at_limit).out, (std::vector<std::string>{too_large, ok}));
}

}  // namespace
