// Swaps, token naming and the SOL price against local stand-ins of the outside
// services (tests/peers/swap-services.mjs) whose swap endpoints hand out real
// transactions for the local Solana runtime: a swap is signed, sent and its
// balances read back.
#include <gtest/gtest.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "../common/keypair.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "peers.hpp"
#include "services.hpp"
#include "solana/programs.hpp"
#include "wallet/effects.hpp"
#include "wallet/price.hpp"
#include "wallet/rpc.hpp"
#include "wallet/swap/clients.hpp"
#include "wallet/swap/tokens.hpp"

using namespace zazu_wallet;
using namespace zazu_wallet::swap;
using zazu_solana::Keypair;
using zazu_solana::Pubkey;
using nlohmann::json;

namespace {

// Lamports in one SOL. The chain's balances, airdrops and SOL limits in these tests are all
// counted in lamports, so a check against 0.1 SOL is written kSol / 10.
constexpr std::uint64_t kSol = 1'000'000'000;
constexpr std::string_view kBonk = "DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263";
constexpr std::string_view kWrappedSol = "So11111111111111111111111111111111111111112";

using zazu_test::fresh_keypair;

class Services : public ::testing::Test {
 protected:
  // One runtime and one set of stand-ins for the suite; each test has its
  // own wallet and mints and starts with no scripted answers.
  static void SetUpTestSuite() {
    // Without the peers both pointers stay null. SetUp then fails every test before anything
    // dereferences them.
    if (!zazu_peers::installed()) return;
    chain = std::make_unique<zazu_peers::RpcServer>();
    // The wrapped-SOL mint, which SOL swaps wrap into.
    chain->call("zazuTest_createMint", {{{"address", std::string(kWrappedSol)}, {"decimals", 9}}});
    services = std::make_unique<zazu_peers::SwapServices>(chain->url());
  }
  static void TearDownTestSuite() {
    services.reset();
    chain.reset();
  }
  void SetUp() override {
    // GTEST_FAIL returns from SetUp, and GoogleTest skips the body of a test whose SetUp failed
    // fatally, so neither the lines below nor the test touch the null pointers.
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    // Drops the request log as well as the scripted answers. Many tests count requests or read the
    // first one, and would otherwise see those of the test before.
    services->clear();
    rpc = rpc::SolanaRpc::create(chain->url(), "localnet");
    // Set before the client is handed to the dispatcher below, so these options apply there
    // whether or not the dispatcher keeps a copy.
    rpc.options.poll_interval = std::chrono::milliseconds(20);
    rpc.options.confirm_timeout = std::chrono::milliseconds(4000);
    user = fresh_keypair();
    // Two SOL also cover the hostile transfer of 1 SOL in the effect tests: that transaction must
    // succeed in simulation to be refused for its effect and not for missing funds.
    chain->airdrop(user.pubkey().to_base58(), 2 * kSol);
    // The two mints differ in both program and decimals, so mixing them up shows in an address or
    // in a printed amount: 1,000 raw units are 0.001 of the input token but 1.000 of the output
    // token.
    in_mint = chain->call("zazuTest_createMint", {{{"decimals", 6}}}).get<std::string>();
    out_mint = chain->call("zazuTest_createMint", {{{"decimals", 3}, {"program", "token2022"}}}).get<std::string>();
    // Ten whole input tokens at 6 decimals, the 10'000'000 that later tests start counting from.
    // This also creates the wallet's input account; no output account is made here, so the first
    // swap has to create it.
    chain->call("zazuTest_mintTo", {{{"mint", in_mint}, {"owner", user.pubkey().to_base58()}, {"amount", 10'000'000}}});
    dispatcher = SwapDispatcher::create(std::nullopt, std::nullopt, rpc);
    // Each endpoint gets its own path prefix. The log can then tell which platform was asked, and
    // for Jupiter whether the keyed or the keyless address was used.
    dispatcher.jupiter.public_url = services->url() + "/jup";
    dispatcher.jupiter.keyed_url = services->url() + "/jupkey";
    dispatcher.raydium.base_url = services->url() + "/ray";
    // Shorter than the 6,000 ms delay scripted in JupiterQuoteAnswers, which is how that test gets
    // its timeout. Raising this above the delay would let the slow answer through.
    for (auto* o : {&dispatcher.jupiter.http, &dispatcher.raydium.http}) o->total_timeout = std::chrono::milliseconds(4000);
  }
  // Address of the wallet's associated token account for a mint. The token program is one of the
  // seeds, so `t22` must match the program the mint was created under: false for in_mint, true for
  // out_mint. The wrong flag yields a valid address that no swap here uses. The mint must parse,
  // since the result is dereferenced unchecked.
  std::string ata(const std::string& mint, bool t22) const {
    return zazu_solana::associated_token_address(user.pubkey(), t22 ? zazu_solana::token_2022_program() : zazu_solana::token_program(),
                                                 *Pubkey::parse(mint))
        .to_base58();
  }
  // Requests the stand-ins received on paths starting with `prefix`.
  std::vector<json> requests(const std::string& prefix) const {
    // Plain text prefixes: "/jup" also matches "/jupkey/...", so a test that needs one of them
    // asks for "/jup/quote" or "/jupkey/quote".
    std::vector<json> out;
    for (const auto& r : services->log())
      if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }

  // Shared by the whole suite and not reset between tests. Tests stay apart because each has a
  // fresh wallet and fresh mints, so a switch set on the chain itself has to be turned back by the
  // test that set it.
  static inline std::unique_ptr<zazu_peers::RpcServer> chain;
  static inline std::unique_ptr<zazu_peers::SwapServices> services;
  rpc::SolanaRpc rpc;
  Keypair user;
  std::string in_mint, out_mint;
  SwapDispatcher dispatcher;
};

}  // namespace

// Pins the exact wording, which other tests compare in full or by prefix and which the
// dispatcher's combined failure joins into one message.
TEST(SwapRecords, Texts) {
  // Kinds that carry a detail append it after a fixed text, while kinds such as QuoteExpired print
  // the fixed text alone.
  const std::pair<SwapError, std::string> cases[] = {
      {SwapError::http("x"), "HTTP request failed: x"},
      {SwapError::no_route(), "no route found for this token pair"},
      {{SwapError::Kind::QuoteExpired, {}}, "quote has expired"},
      {SwapError::deserialize("d"), "failed to deserialize transaction: d"},
      {{SwapError::Kind::Signing, "s"}, "signing failed: s"},
      {{SwapError::Kind::SlippageExceeded, {}}, "slippage exceeded"},
      {SwapError::platform_not_configured("Jupiter"), "platform not configured: Jupiter"},
      {SwapError::all_platforms_failed("a; b"), "all platforms failed: a; b"},
      {SwapError::ambiguous_symbol("BONK"), "ambiguous symbol 'BONK': multiple tokens match"},
      {SwapError::unknown_token("ZZZ"), "unknown symbol or mint: ZZZ"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text);
  EXPECT_EQ(display_name(SwapPlatform::Jupiter), "Jupiter");
  EXPECT_EQ(platform_text(SwapPlatform::Raydium), "raydium");
  // A basis point is a hundredth of a percent, so 50 becomes "0.50" and 1 becomes "0.01". Two
  // decimals are kept even for zero. Raydium requests carry their slippage in this same form,
  // which makes the format part of the wire contract.
  EXPECT_EQ(bps_to_percent(50), "0.50");
  EXPECT_EQ(bps_to_percent(100), "1.00");
  EXPECT_EQ(bps_to_percent(1), "0.01");
  EXPECT_EQ(bps_to_percent(0), "0.00");
}

// These expectations describe the built-in tables alone. The verified list is shared by the whole
// process and is filled by a test in the Services suite, which is defined further down.
TEST(TokenNames, TablesAndSearchWithoutTheList) {
  EXPECT_EQ(decimals_for_mint("mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So"), 9);
  EXPECT_EQ(decimals_for_mint(kBonk), 5);
  EXPECT_EQ(decimals_for_mint(""), 9);
  // Both length and alphabet count: 32 characters are the least accepted, and the last case has a
  // fitting length of 44 but contains a 0, which base58 leaves out.
  EXPECT_FALSE(is_mint_address(std::string(31, '1')));  // 31 characters
  EXPECT_TRUE(is_mint_address(std::string(32, '1')));
  EXPECT_FALSE(is_mint_address(std::string(43, '1') + "0"));
  EXPECT_TRUE(search_tokens("", 8).empty());
  const auto symbols = [](const std::vector<TokenSearchResult>& v) {
    std::vector<std::string> s;
    for (const auto& r : v) s.push_back(r.symbol);
    return s;
  };
  // SOL has no "a" in its symbol and is found by its name, Solana. Exactly eight results come
  // back, the limit passed in, and the comparison fixes their order as well.
  EXPECT_EQ(symbols(search_tokens("a", 8)), (std::vector<std::string>{"SOL", "ETH", "WIF", "mSOL", "stSOL", "RAY", "ORCA", "FIDA"}));
  EXPECT_EQ(symbols(search_tokens("usd", 8)), (std::vector<std::string>{"USDC", "USDT"}));
  // With room for one result, the exact symbol has to come first.
  EXPECT_EQ(symbols(search_tokens("SOL", 1)), (std::vector<std::string>{"SOL"}));
  const auto sol = search_tokens("sol", 10);
  ASSERT_FALSE(sol.empty());
  EXPECT_EQ(sol[0], (TokenSearchResult{std::string(kWrappedSolMint), "SOL", "Solana", true}));
}

// The verified list is a set-once cell of the process: the failures come
// first, then the fetch that fills it, then what it serves.
TEST_F(Services, TokenResolutionAndTheVerifiedList) {
  // Names in the built-in table and mint addresses resolve without this source; only an unknown
  // symbol makes resolve_token fetch the list from it.
  TokenListSource source{services->url(), {}};
  for (auto t : {"sol", "SOL", "sOl"}) EXPECT_EQ(resolve_token(t, source), std::string(kWrappedSolMint));
  EXPECT_EQ(resolve_token("wsol", source), std::string(kWrappedSolMint));
  EXPECT_EQ(resolve_token("bonk", source), std::string(kBonk));
  // 44 base58 characters pass as an address by form alone and come back unchanged. Nothing asks
  // the chain whether such a mint exists.
  const std::string nowhere(44, 'z');
  EXPECT_EQ(resolve_token(nowhere, source), nowhere);
  // No request so far, which proves that the table and the address form are tried before the list.
  EXPECT_TRUE(requests("/tokens").empty());

  services->answer("/tokens", 503, "busy");
  auto down = resolve_token("ZAZU", source);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(), "HTTP request failed: Jupiter token list fetch failed: HTTP status 503 Service Unavailable");
  // One object with `symbol` twice. A lenient JSON parser would keep one of the two values
  // silently; here the repeat has to surface as a parse failure, so that no ambiguous entry gets
  // into the list.
  services->answer("/tokens", 200, R"([{"address":"A","symbol":"X","symbol":"Y"}])");
  auto repeated = resolve_token("ZAZU", source);
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().detail.starts_with("Jupiter token list parse failed: duplicate field `symbol`")) << repeated.error().text();
  EXPECT_EQ(requests("/tokens").size(), 2u);  // a failure is not kept

  // Two entries whose symbols differ only in case, which makes them one symbol for the lookup. The
  // second leaves out name and decimals and must still parse. The third has an address that is no
  // mint, and it is returned as listed.
  const std::string first = fresh_keypair().pubkey().to_base58(), second = fresh_keypair().pubkey().to_base58();
  services->answer("/tokens", 200,
                   json::array({{{"address", first}, {"symbol", "zazu"}, {"name", "Zazu"}, {"decimals", 6}},
                                {{"address", second}, {"symbol", "ZAZU"}},
                                {{"address", "Other"}, {"symbol", "Önë"}}})
                       .dump());
  EXPECT_EQ(resolve_token("Zazu", source), first);  // the first entry of a symbol wins
  // Case folding has to reach beyond ASCII: ö must match Ö, and Ë must match ë.
  EXPECT_EQ(resolve_token("öNË", source), std::string("Other"));
  auto unknown = resolve_token("nothing", source);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), SwapError::unknown_token("nothing"));
  // One result and not two, because the colliding symbol is held once. It appears in upper case
  // although the first entry wrote "zazu", and its name is empty although that entry gave one.
  const auto found = search_tokens("zaz", 5);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (TokenSearchResult{first, "ZAZU", "", true}));
  // Any new fetch would now meet a 500, so the next lookup can only succeed from the held list.
  // The count stays at 3: two failures and the one fetch that filled it.
  services->answer("/tokens", 500, "x");
  EXPECT_EQ(resolve_token("ZAZU", source), first);
  EXPECT_EQ(requests("/tokens").size(), 3u);  // held for the rest of the process
  prefetch_jupiter_tokens(source);            // held: nothing to do
}

// Runs a table of answers through the price fetch and checks either the value or the exact cause.
// A missing or null `solana` counts as no price, whereas an empty object is a malformed answer,
// because `usd` is required once the object is there.
TEST_F(Services, SolPrice) {
  price::PriceSource source{services->url(), {}};
  struct Case {
    int status;
    std::string body;
    std::string expected;  // the failure's cause as a front end says it after "Price fetch failed: ", or empty
    double value;
  };
  // The columns count from 1 and give the place where the reader stopped. In {"solana":{}} column
  // 12 is the inner closing brace; in the text case column 22 is the closing quote of "150"; in
  // the repeated case column 24 ends the second "usd".
  const Case cases[] = {
      {200, R"({"solana":{"usd":150}})", "", 150.0},
      {200, R"({"solana":{"usd":151.25,"eur":140},"other":1})", "", 151.25},
      {200, "{}", "the price service's answer holds no SOL price", 0},
      {200, R"({"solana":null})", "the price service's answer holds no SOL price", 0},
      {200, R"({"solana":{}})", "the price service's answer could not be read: missing field `usd` at line 1 column 12", 0},
      {200, R"({"solana":{"usd":"150"}})", "the price service's answer could not be read: invalid type: string \"150\", expected f64 at line 1 column 22", 0},
      {200, R"({"solana":{"usd":1,"usd":2}})", "the price service's answer could not be read: duplicate field `usd` at line 1 column 24", 0},
      {429, R"({"status":{"error_code":429}})", "HTTP status 429 Too Many Requests", 0},
  };
  for (const auto& c : cases) {
    services->answer("/api/v3/simple/price", c.status, c.body);
    auto p = price::fetch_sol_usd_price(source);
    if (c.expected.empty()) {
      ASSERT_TRUE(p) << p.error().text();
      EXPECT_EQ(*p, c.value);
    } else {
      ASSERT_FALSE(p) << c.body;
      EXPECT_EQ(p.error().detail, c.expected) << c.body;
    }
  }
  const auto reqs = requests("/api/v3/simple/price");
  ASSERT_FALSE(reqs.empty());
  // Pins the whole query, so an added or reordered parameter fails here.
  EXPECT_EQ(reqs[0]["query"], "?ids=solana&vs_currencies=usd");
  EXPECT_EQ(reqs[0]["headers"]["accept"], "application/json");
}

// Follows one client without a key and then with one. The key decides two things at once, the base
// URL and the x-api-key header, and it does so for the quote and the swap request alike.
TEST_F(Services, JupiterQuotesKeylessAndKeyed) {
  auto q = dispatcher.jupiter.quote(in_mint, out_mint, 1'000'000, 50);
  ASSERT_TRUE(q) << q.error().text();
  EXPECT_EQ(q->platform, "jupiter");
  EXPECT_EQ(q->input_mint, in_mint);
  EXPECT_EQ(q->output_mint, out_mint);
  EXPECT_EQ(q->in_amount, 1'000'000u);
  EXPECT_EQ(q->out_amount, 2'000'000u);
  EXPECT_EQ(q->min_out_amount, 1'990'000u);
  EXPECT_EQ(q->price_impact, "0.0012");
  EXPECT_EQ(q->route_label, "Stand-in Pool(100%)");
  EXPECT_EQ(q->platform_fee_bps, 20);
  EXPECT_EQ(q->input_decimals, 6);  // read from the mints
  EXPECT_EQ(q->output_decimals, 3);
  // The platform's answer is kept beside the parsed fields, including keys the quote has no field
  // for, because the swap request has to send it back whole.
  EXPECT_EQ(q->raw_response["contextSlot"], 7);
  auto reqs = requests("/jup/quote");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["query"], "?inputMint=" + in_mint + "&outputMint=" + out_mint + "&amount=1000000&slippageBps=50");
  // Without a key the header must be absent altogether, not merely empty.
  EXPECT_FALSE(reqs[0]["headers"].contains("x-api-key"));

  // Takes effect on the next request: the client looks at the key when it sends, so it need not be
  // created again.
  dispatcher.jupiter.api_key = "k-123";
  auto keyed = dispatcher.jupiter.quote(in_mint, out_mint, 5, 0);
  ASSERT_TRUE(keyed) << keyed.error().text();
  EXPECT_EQ(keyed->platform_fee_bps, 0);
  reqs = requests("/jupkey/quote");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["headers"]["x-api-key"], "k-123");
  ASSERT_TRUE(dispatcher.jupiter.swap_transaction(*keyed, user.pubkey()));
  reqs = requests("/jupkey/swap");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["headers"]["x-api-key"], "k-123");
  // With a key set, the swap must not fall back to the keyless address.
  EXPECT_TRUE(requests("/jup/swap").empty());

  // Mints are checked before they go into a URL.
  services->clear();
  auto bad = dispatcher.jupiter.quote("So1&x=1", out_mint, 5, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), SwapError::unknown_token("So1&x=1"));
  // The log was cleared just above, so an empty log shows that the refusal came before any request
  // was sent, including one to read decimals.
  EXPECT_TRUE(services->log().empty());
}

// Feeds the quote reader a table of answers to one fixed request: 5 raw units of in_mint for
// out_mint. Text that is no JSON, JSON of the wrong shape, amounts that are no unsigned 64-bit
// number, and answers to some other request each have their own message.
TEST_F(Services, JupiterQuoteAnswers) {
  // Builds a minimal answer that fits the request. `extra` adds or replaces members first, then
  // `drop` removes some, so each case states only where it departs from a good answer.
  const auto body = [&](json extra, std::vector<std::string> drop = {}) {
    json j = {{"inputMint", in_mint}, {"outputMint", out_mint}, {"inAmount", "5"}, {"outAmount", "9"}, {"otherAmountThreshold", "8"}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    for (const auto& k : drop) j.erase(k);
    return j.dump();
  };
  const std::string key44 = fresh_keypair().pubkey().to_base58();
  // One route step. A null label leaves the key out entirely, which makes the reader fall back to
  // the first eight characters of ammKey.
  const auto step = [&](json label, int percent) {
    json info = {{"ammKey", key44}, {"inputMint", "a"}, {"outputMint", "b"}, {"inAmount", "1"}, {"outAmount", "2"}};
    if (!label.is_null()) info["label"] = label;
    return json{{"swapInfo", info}, {"percent", percent}};
  };
  struct Case {
    int status;
    std::string body;
    std::string expected;  // error text prefix, or the route label on success
    bool ok;
  };
  // Amounts travel as decimal strings: "+5" is read as 5, while a number, "5.0", "-5", a leading
  // space and an empty string fail. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
  // value holds. The two mismatch cases are well formed and are refused only because their output
  // mint or input amount is not the one requested.
  const std::vector<Case> cases = {
      {200, body({}), "direct", true},
      {200, body({{"routePlan", json::array({step(nullptr, 100)})}}), key44.substr(0, 8) + "(100%)", true},
      {200, body({{"routePlan", json::array({step("Alpha", 60), step("Beta", 40)})}}), "Alpha(60%) -> Beta(40%)", true},
      {200, body({{"inAmount", "+5"}}), "direct", true},
      {200, "{\"inputMint\":", "HTTP request failed: Jupiter quote parse failed: EOF while parsing a value", false},
      {200, R"({"inputMint":"a","inputMint":"b"})", "HTTP request failed: Jupiter quote deserialize failed: duplicate field `inputMint`", false},
      {200, body({{"inAmount", 5}}), "HTTP request failed: Jupiter quote deserialize failed: invalid type: integer `5`, expected a string", false},
      {200, body({}, {"otherAmountThreshold"}), "HTTP request failed: Jupiter quote deserialize failed: missing field `otherAmountThreshold`", false},
      {200, "[]", "HTTP request failed: Jupiter quote deserialize failed: ", false},
      {200, body({{"routePlan", json::array({{{"swapInfo", step("x", 1)["swapInfo"]}, {"percent", 300}}})}}),
       "HTTP request failed: Jupiter quote deserialize failed: ", false},
      {200, body({{"inAmount", "5.0"}}), "HTTP request failed: Invalid inAmount in Jupiter response", false},
      {200, body({{"inAmount", "-5"}}), "HTTP request failed: Invalid inAmount in Jupiter response", false},
      {200, body({{"inAmount", " 5"}}), "HTTP request failed: Invalid inAmount in Jupiter response", false},
      {200, body({{"inAmount", ""}}), "HTTP request failed: Invalid inAmount in Jupiter response", false},
      {200, body({{"outAmount", "18446744073709551616"}}), "HTTP request failed: Invalid outAmount in Jupiter response", false},
      {200, body({{"otherAmountThreshold", "x"}}), "HTTP request failed: Invalid otherAmountThreshold in Jupiter response", false},
      {200, body({{"outputMint", in_mint}}), "Jupiter quote does not match the request", false},
      {200, body({{"inAmount", "6"}}), "Jupiter quote does not match the request", false},
      {500, "{}", "HTTP request failed: Jupiter quote request failed: HTTP status 500 Internal Server Error", false},
      {400, R"({"error":"bad"})", "HTTP request failed: Jupiter quote request failed: HTTP status 400 Bad Request", false},
  };
  for (const auto& c : cases) {
    services->answer("/jup/quote", c.status, c.body);
    // The amount has to stay equal to the "inAmount" in body(), or the good cases would be refused
    // as not matching the request.
    auto q = dispatcher.jupiter.quote(in_mint, out_mint, 5, 50);
    if (c.ok) {
      ASSERT_TRUE(q) << c.body << ": " << q.error().text();
      EXPECT_EQ(q->route_label, c.expected);
      EXPECT_EQ(q->in_amount, 5u);
    } else {
      ASSERT_FALSE(q) << c.body;
      // Only the start is compared, because some of these messages go on with details of the parse
      // error.
      EXPECT_TRUE(q.error().text().starts_with(c.expected)) << c.body << "\n" << q.error().text();
    }
  }
  // Answers only after 6 seconds, past the client's 4 second limit set in SetUp. The failure must
  // name the timeout instead of looking like an HTTP status.
  services->script({{"path", "/jup/quote"}, {"delayMs", 6000}});
  auto slow = dispatcher.jupiter.quote(in_mint, out_mint, 5, 50);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("HTTP request failed: Jupiter quote request failed: ")) << slow.error().text();
  EXPECT_NE(slow.error().text().find("timeout"), std::string::npos) << slow.error().text();
}

// Takes the full path on each platform: quote, checked transaction, signature, send, then the
// balances on the chain. The request log is compared afterwards, once both swaps have landed.
TEST_F(Services, SwapsOnBothPlatformsAreSignedSentAndSettled) {
  const std::string user_in = ata(in_mint, false), user_out = ata(out_mint, true);
  // Running totals, since both swaps use the same wallet. Jupiter leaves 9,000,000 in and
  // 2,000,000 out; Raydium then leaves 7,500,000 in and 5,000,000 out.
  std::uint64_t expected_in = 10'000'000, expected_out = 0;
  for (auto [platform, amount] : {std::pair{SwapPlatform::Jupiter, 1'000'000}, std::pair{SwapPlatform::Raydium, 1'500'000}}) {
    auto q = dispatcher.quote(platform, in_mint, out_mint, amount, 100);
    ASSERT_TRUE(q) << q.error().text();
    EXPECT_EQ(q->platform, platform_text(platform));
    auto tx = dispatcher.swap_transaction(*q, user.pubkey());
    ASSERT_TRUE(tx) << tx.error().text();
    auto sig = rpc.send_versioned_transaction(*tx, user);
    ASSERT_TRUE(sig) << sig.error().text();
    expected_in -= amount;
    expected_out += 2 * amount;
    EXPECT_EQ(chain->token_amount(user_in), expected_in);
    EXPECT_EQ(chain->token_amount(user_out), expected_out);
  }
  // The swap request carried the quote's whole answer, keys it does not read included.
  const auto swaps = requests("/jup/swap");
  // One request per swap. A second one would mean that the transaction was asked for again between
  // check and signature.
  ASSERT_EQ(swaps.size(), 1u);
  const json sent = json::parse(swaps[0]["body"].get<std::string>());
  EXPECT_EQ(sent["quoteResponse"]["contextSlot"], 7);
  EXPECT_EQ(sent["userPublicKey"], user.pubkey().to_base58());
  EXPECT_EQ(swaps[0]["headers"]["content-type"], "application/json");
  const auto ray = requests("/ray/transaction/swap-base-in");
  ASSERT_EQ(ray.size(), 1u);
  // Compared as text and not as parsed JSON, so the order of the keys counts, as does sending
  // amount and slippage as strings. The 100 basis points appear as "1.00".
  EXPECT_EQ(ray[0]["body"], R"({"inputMint":")" + in_mint + R"(","outputMint":")" + out_mint +
                                R"(","amount":"1500000","slippage":"1.00","wallet":")" + user.pubkey().to_base58() + R"("})");
  EXPECT_EQ(requests("/ray/compute/swap-base-in")[0]["query"],
            "?inputMint=" + in_mint + "&outputMint=" + out_mint + "&amount=1500000&slippage=1.00");
}

// The wallet must be the fee payer and the only signer. A different payer and an additional signer
// are each refused with their own message, on both platforms.
TEST_F(Services, ForeignTransactionsAreRefused) {
  for (auto platform : {SwapPlatform::Jupiter, SwapPlatform::Raydium}) {
    auto q = dispatcher.quote(platform, in_mint, out_mint, 1'000, 50);
    ASSERT_TRUE(q) << q.error().text();
    const std::string path = platform == SwapPlatform::Jupiter ? "/jup/swap" : "/ray/transaction/swap-base-in";
    const std::string name(display_name(platform));
    // Scripted on the swap path only, so the quote taken above stays good and serves both
    // variants.
    services->script({{"path", path}, {"variant", "otherPayer"}});
    auto payer = dispatcher.swap_transaction(*q, user.pubkey());
    ASSERT_FALSE(payer);
    EXPECT_EQ(payer.error().text(), name + " swap transaction refused: its fee payer is not the wallet");
    services->script({{"path", path}, {"variant", "extraSigner"}});
    auto extra = dispatcher.swap_transaction(*q, user.pubkey());
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().text(),
              name + " swap transaction refused: it asks for signatures other than the wallet's");
  }
  // Nothing was sent, so the input account still holds its starting amount.
  EXPECT_EQ(chain->token_amount(ata(in_mint, false)), 10'000'000u);
}

// An aggregator's transaction is checked by what it would do to the wallet:
// simulated on the wallet's endpoint and compared before and after. Answers
// that would do more than the quote says are refused before signing, on both
// platforms, also when the wallet's accounts hide in an address table, and
// nothing moves.
TEST_F(Services, SwapTransactionsAreCheckedByTheirSimulatedEffect) {
  const std::string wallet = user.pubkey().to_base58();
  const std::string user_in = ata(in_mint, false), user_out = ata(out_mint, true);
  const std::string thief = services->thief();
  // A token the swaps have nothing to do with.
  const auto other = chain->call("zazuTest_createMint", {{{"decimals", 2}, {"program", "token2022"}}}).get<std::string>();
  // The call returns the address of the token account it minted into, which the cases below read
  // back to show that this token stayed put.
  const auto other_account = chain->call("zazuTest_mintTo", {{{"mint", other}, {"owner", wallet}, {"amount", 500}}}).get<std::string>();
  // An empty token account of the wallet, whose rent a hostile answer would take.
  const auto empty = chain->call("zazuTest_createMint", {{{"decimals", 0}}}).get<std::string>();
  const auto empty_account = chain->call("zazuTest_mintTo", {{{"mint", empty}, {"owner", wallet}, {"amount", 0}}}).get<std::string>();
  const std::uint64_t empty_rent = chain->balance(empty_account);
  // Proves that the empty account exists and holds rent. Otherwise the closeToThief cases would
  // have nothing to take and would prove nothing.
  ASSERT_GT(empty_rent, 0u);

  // Carried across both platforms, because the wallet and its balances are the same. The amounts
  // run 1,100 and 1,200 on Jupiter, then 1,300 and 1,400 on Raydium, so 5,000 raw units leave and
  // 10,000 arrive by the end.
  std::uint64_t in = 10'000'000, out = 0, amount = 1'000;
  for (auto platform : {SwapPlatform::Jupiter, SwapPlatform::Raydium}) {
    const std::string name(display_name(platform));
    const std::string path = platform == SwapPlatform::Jupiter ? "/jup/swap" : "/ray/transaction/swap-base-in";
    SCOPED_TRACE(name);
    // Honest answers land with exact amounts, with and without an address table.
    for (bool table : {false, true}) {
      // (Amounts differ so that no two transactions are the same.)
      amount += 100;
      services->script({{"path", path}, {"table", table}});
      auto q = dispatcher.quote(platform, in_mint, out_mint, amount, 50);
      ASSERT_TRUE(q) << q.error().text();
      auto tx = dispatcher.swap_transaction(*q, user.pubkey());
      ASSERT_TRUE(tx) << tx.error().text();
      // With a table, the wallet's token accounts are named only through it.
      const auto& keys = zazu_solana::static_keys_of(tx->message);
      // Makes sure the table case really hides the account. A check reading only the keys written
      // in the message would not see it there, so the table addresses have to be resolved before
      // accounts are compared.
      EXPECT_EQ(std::ranges::count(keys, *Pubkey::parse(user_in)), table ? 0 : 1);
      auto sig = rpc.send_versioned_transaction(*tx, user);
      ASSERT_TRUE(sig) << sig.error().text();
      in -= amount;
      out += 2 * amount;
      EXPECT_EQ(chain->token_amount(user_in), in);
      EXPECT_EQ(chain->token_amount(user_out), out);
    }

    // 1,000 input units (6 decimals) for 2,000 output units (3 decimals), at
    // least 1,990 after 50 basis points of slippage. No amount of SOL may
    // reach an account the wallet does not own, however small.
    struct Case {
      json script;
      std::string reason;
    };
    // One raw unit at 6 decimals, the smallest amount that can leave beyond the quoted 1,000. It
    // is enough for a refusal.
    const std::string more_input = "it would move 0.000001 of token " + in_mint + " more than the quote allows";
    const std::string new_owner = "it would hand the wallet's token account " + user_in + " to another owner (" + thief + ")";
    // Where lamports are given, the text shows them as SOL: 9,990,000 is 0.009990000. A token the
    // quote does not name is reported in raw units. The short output is 1,000 raw units, printed
    // as 1.000 at 3 decimals, against the minimum of 1,990, printed as 1.990.
    const std::vector<Case> cases = {
        {{{"variant", "extraTransfer"}},
         "it would send 1.000000000 SOL to accounts the wallet does not own, beyond what the quote allows"},
        {{{"variant", "extraTransfer"}, {"table", true}},
         "it would send 1.000000000 SOL to accounts the wallet does not own, beyond what the quote allows"},
        {{{"variant", "extraTransfer"}, {"amount", 9'990'000}},
         "it would send 0.009990000 SOL to accounts the wallet does not own, beyond what the quote allows"},
        {{{"variant", "extraTransfer"}, {"amount", 890'880}},  // the least a new account may hold
         "it would send 0.000890880 SOL to accounts the wallet does not own, beyond what the quote allows"},
        {{{"variant", "stealTokens"}, {"amount", 1}}, more_input},
        {{{"variant", "stealTokens"}, {"amount", 1}, {"table", true}}, more_input},
        {{{"variant", "stealTokens"}, {"mint", other}, {"amount", 5}},
         "it would move 5 raw units of token " + other + " out of the wallet, which the quote does not allow"},
        {{{"variant", "changeOwner"}}, new_owner},
        {{{"variant", "changeOwner"}, {"table", true}}, new_owner},
        {{{"variant", "closeAuthority"}}, "it would let " + thief + " close the wallet's token account " + user_in},
        {{{"variant", "assignWallet"}}, "it would assign the wallet's account to another program (" + thief + ")"},
        {{{"variant", "delegate"}}, "it would let " + thief + " spend the tokens of the wallet's account " + user_in},
        {{{"variant", "closeToThief"}, {"mint", empty}},
         "it would close the wallet's token account " + empty_account + " and send its lamports to " + thief},
        {{{"variant", "closeToThief"}, {"mint", empty}, {"table", true}},
         "it would close the wallet's token account " + empty_account + " and send its lamports to " + thief},
        {{{"variant", "priorityFee"}},
         "it bids a priority fee of 0.140000000 SOL, more than the 0.005000000 SOL a transaction built elsewhere may pay"},
        {{{"variant", "shortOutput"}},
         "it would bring 1.000 of token " + out_mint + " where the quote promises at least 1.990 of token " + out_mint},
    };
    // One quote serves all the cases: a refused transaction does not use it up.
    auto q = dispatcher.quote(platform, in_mint, out_mint, 1'000, 50);
    ASSERT_TRUE(q) << q.error().text();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script.dump());
      const auto sol = chain->balance(wallet);
      json script = c.script;
      // Added here so that the same table of cases runs against either platform's swap endpoint.
      script["path"] = path;
      services->script(script);
      auto tx = dispatcher.swap_transaction(*q, user.pubkey());
      ASSERT_FALSE(tx);
      EXPECT_EQ(tx.error().text(), name + " swap transaction refused: " + c.reason);
      // Swap transactions are only simulated up to this point, so a change in any of these
      // balances would mean that a refused transaction had reached the chain.
      EXPECT_EQ(chain->balance(wallet), sol);
      EXPECT_EQ(chain->token_amount(user_in), in);
      EXPECT_EQ(chain->token_amount(user_out), out);
      EXPECT_EQ(chain->token_amount(other_account), 500u);
      EXPECT_EQ(chain->balance(empty_account), empty_rent);
      EXPECT_EQ(chain->balance(thief), 0u);
    }
  }
}

// SOL swaps wrap the input in the wallet's own account and close it back:
// the wallet pays exactly the input, the fee its message asks for and the
// rent of its own new output account, which stays the wallet's.
TEST_F(Services, SwapsFromSolLandExactly) {
  const std::string wallet = user.pubkey().to_base58();
  const std::string user_out = ata(out_mint, true);
  std::uint64_t out = 0;
  for (auto [platform, amount] : {std::pair{SwapPlatform::Jupiter, std::uint64_t{250'000'000}},
                                  std::pair{SwapPlatform::Raydium, std::uint64_t{125'000'000}}}) {
    SCOPED_TRACE(std::string(display_name(platform)));
    auto q = dispatcher.quote(platform, kWrappedSol, out_mint, amount, 50);
    ASSERT_TRUE(q) << q.error().text();
    // Returns the transaction together with its measured cost, where swap_transaction gives the
    // transaction alone. The cost comes from the simulation, before anything is signed.
    auto checked = dispatcher.checked_transaction(*q, user.pubkey());
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(checked->cost.fee.signatures, 5'000u);
    EXPECT_EQ(checked->cost.fee.priority, 0u);
    EXPECT_EQ(checked->cost.paid_to_others, 0u);
    // Read after the check and just before the send, so the differences below cover the sent
    // transaction alone.
    const std::uint64_t sol = chain->balance(wallet), held = chain->balance(user_out);
    auto sig = rpc.send_versioned_transaction(checked->tx, user);
    ASSERT_TRUE(sig) << sig.error().text();
    out += 2 * amount;
    EXPECT_EQ(chain->token_amount(user_out), out);
    // What left the wallet's own account, less what it put into its own
    // output account, is the input and the fee.
    EXPECT_EQ(sol - chain->balance(wallet) - (chain->balance(user_out) - held), amount + 5'000);
    // The temporary wrapped account has to be closed again. Left open, it would keep lamports of
    // the wallet and the sum above would not come out.
    EXPECT_FALSE(chain->account_exists(ata(std::string(kWrappedSol), false)));
  }
}

// The least that must arrive is the request's slippage applied to the
// quote's output, rounded up and never nothing, whatever threshold the
// platform names; a priority fee within the bound is allowed and counted as
// the fee.
TEST_F(Services, TheMinimumOutputAndTheFeeAreTheWalletsOwn) {
  // Output, slippage and the least to accept, which is output × (10,000 - bps) / 10,000 rounded
  // up, and at least 1. Adding 9,999 before the division does the rounding. The last row needs 128
  // bits, since UINT64_MAX × 9,999 does not fit into 64.
  const std::tuple<std::uint64_t, std::uint16_t, std::uint64_t> minimums[] = {
      {2'000, 50, 1'990},
      {2'001, 50, 1'991},  // 1,990.995 rounded up
      {1, 50, 1},          // 0.995: never rounded to nothing
      {2, 50, 2},          // 1.99
      {2'000, 10'000, 1},  // all of it may be lost: still 1
      {0, 50, 1},
      {UINT64_MAX, 1, static_cast<std::uint64_t>((static_cast<unsigned __int128>(UINT64_MAX) * 9'999 + 9'999) / 10'000)},
  };
  for (const auto& [out, bps, least] : minimums) EXPECT_EQ(minimum_output(out, bps), least) << out << " less " << bps << " bps";
  const std::string user_in = ata(in_mint, false), user_out = ata(out_mint, true);
  for (auto [platform, path] : {std::pair{SwapPlatform::Jupiter, "/jup/quote"}, std::pair{SwapPlatform::Raydium, "/ray/compute/swap-base-in"}}) {
    const std::string name(display_name(platform));
    SCOPED_TRACE(name);
    // Makes the platform name a minimum of 1 for a quote of 2,000. The quote is accepted as it
    // stands; the refusal comes at the transaction, where 50 basis points allow no less than
    // 1,990.
    services->script({{"path", path}, {"variant", "looseThreshold"}});
    auto q = dispatcher.quote(platform, in_mint, out_mint, 1'000, 50);
    ASSERT_TRUE(q) << q.error().text();
    EXPECT_EQ(q->min_out_amount, 1u);
    auto tx = dispatcher.swap_transaction(*q, user.pubkey());
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().text(), name +
                                     " swap transaction refused: its quote would accept 1 raw units of the output where 50 bps "
                                     "of slippage allow no less than 1990");
  }
  // 1,000 micro-lamports for 1,400,000 units: 1,400 lamports.
  services->script({{"path", "/jup/swap"}, {"variant", "priorityFee"}, {"amount", 1'000}});
  auto q = dispatcher.quote(SwapPlatform::Jupiter, in_mint, out_mint, 1'000, 50);
  ASSERT_TRUE(q) << q.error().text();
  // A priority fee is no refusal in itself. This one stays below the 0.005 SOL bound and is
  // reported apart from the signature fee.
  auto checked = dispatcher.checked_transaction(*q, user.pubkey());
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_EQ(checked->cost.fee.signatures, 5'000u);
  EXPECT_EQ(checked->cost.fee.priority, 1'400u);
  // Beyond the fee the wallet pays the rent of the output account the swap
  // creates (a 170-byte token-2022 account), which stays its own.
  auto rent = rpc.get_rent_exemption_minimum(170);
  ASSERT_TRUE(rent) << rent.error().text();
  // 5,000 for the signature and 1,400 of priority make the 6,400. The rent counts towards the cost
  // even though the account it goes into belongs to the wallet.
  EXPECT_EQ(checked->cost.total(), 6'400u + *rent);
  // Checking only simulates: the chain still shows the full input and no output.
  EXPECT_EQ(chain->token_amount(user_in), 10'000'000u);
  EXPECT_EQ(chain->token_amount(user_out), 0u);
}

// No quote binds a minimum of nothing: a quote of nothing, a quote whose
// own minimum is nothing, and a reference that promises nothing are each
// refused, saying so; the floor the reference sets (the margin below it,
// whatever the slippage) is rounded up, so that a part of a raw unit is
// never lost on top of the margin.
// (The 3-decimal output; the pool gives 2 raw units per input unit.)
TEST_F(Services, AQuoteOrMinimumOfNothingIsRefused) {
  // `scripts` bend the answers of one or both platforms before the quote is taken. `refusal` is
  // the whole text expected from check_reference.
  struct Case {
    const char* name;
    std::vector<json> scripts;
    std::uint64_t amount;
    std::uint16_t bps;
    std::string refusal;  // empty: the quote passes
  };
  // `per_mille` scales the usual output of two units per input unit. At 500, an input of 1 gives
  // 1; at 1, an input of 1,000 gives 2,000 / 1,000 = 2.
  const auto rate = [](const char* path, int per_mille) { return json{{"path", path}, {"variant", "rate"}, {"amount", per_mille}}; };
  // In the first case 1 less 50 basis points is 0.995, which the platform's own minimum cuts to 0.
  // With 9,800 basis points the margin still counts from the reference: 2,000 less 2% is 1,960,
  // and 2 is far below it, however much slippage was asked for.
  const std::vector<Case> cases = {
      {"a quote of 1 raw unit that both platforms give: its own minimum is 0",
       {rate("/jup/quote", 500), rate("/ray/compute/swap-base-in", 500)}, 1, 50,
       "the Jupiter quote's own minimum output is 0 of " + out_mint + ": it would accept receiving nothing"},
      {"a quote of nothing", {rate("/jup/quote", 0)}, 1'000, 50,
       "the Jupiter quote promises nothing (0 of " + out_mint + ") for the amount asked"},
      {"a reference of nothing", {rate("/ray/compute/swap-base-in", 0)}, 1'000, 50,
       "Raydium quotes nothing (0 of " + out_mint + ") for the same amount: no reference checks the Jupiter quote"},
      {"1 where the reference quotes 2: 1.96 allowed, rounded up to 2", {rate("/jup/quote", 500)}, 1, 0,
       "the Jupiter quote promises 0.001 of " + out_mint + " where Raydium quotes 0.002 for the same amount, more than the "
       "2.00% margin allows"},
      // The slippage bounds the minimum, never the comparison with the reference.
      {"2 where the reference quotes 2000, asked with 9,800 bps", {rate("/jup/quote", 1)}, 1'000, 9'800,
       "the Jupiter quote promises 0.002 of " + out_mint + " where Raydium quotes 2.000 for the same amount, more than the "
       "2.00% margin allows"},
      {"2 where the reference quotes 2", {}, 1, 50, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts of the previous case must go, or a bent rate would reach a case meant to see the
    // usual one.
    services->clear();
    for (const auto& s : c.scripts) services->script(s);
    auto q = dispatcher.quote(SwapPlatform::Jupiter, in_mint, out_mint, c.amount, c.bps);
    // The quote itself succeeds even when it promises nothing; the refusal is left to
    // check_reference.
    ASSERT_TRUE(q) << q.error().text();
    // Asks the other platform, here Raydium, for the same amount and compares the Jupiter quote
    // with its answer.
    auto checked = dispatcher.check_reference(*q);
    if (c.refusal.empty()) {
      ASSERT_TRUE(checked) << checked.error().text();
      EXPECT_TRUE(checked->reference);
      // 1.99 rounded up: all of the quote.
      EXPECT_EQ(bound_minimum(*q), 2u);
    } else {
      ASSERT_FALSE(checked);
      // Compares the whole error, so the kind has to be a refusal and not just carry the same
      // text.
      EXPECT_EQ(checked.error(), SwapError::refused(c.refusal));
    }
  }
  // A threshold of nothing is refused at the transaction too.
  SwapQuote nothing = *dispatcher.quote(SwapPlatform::Jupiter, in_mint, out_mint, 1'000, 50);
  nothing.min_out_amount = 0;
  auto tx = dispatcher.swap_transaction(nothing, user.pubkey());
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().text(), "Jupiter swap transaction refused: its quote would accept 0 raw units of the output where 50 bps "
                               "of slippage allow no less than 1990");
}

// Computes the fee from the message alone, with no endpoint: 5,000 lamports per signature, and a
// priority of price × units / 1,000,000 rounded up. The price is in micro-lamports per compute
// unit.
TEST(MessageFees, SignaturesAndPriority) {
  const Pubkey payer = fresh_keypair().pubkey(), to = fresh_keypair().pubkey();
  const Pubkey budget = *Pubkey::parse("ComputeBudget111111111111111111111111111111");
  // Compute budget instruction 2 sets the unit limit: the tag byte, then the units as four bytes
  // with the lowest first.
  const auto limit = [&](std::uint32_t units) {
    zazu_solana::Instruction ix{budget, {}, {2}};
    for (int i = 0; i < 4; ++i) ix.data.push_back(static_cast<std::uint8_t>(units >> (8 * i)));
    return ix;
  };
  // Compute budget instruction 3 sets the price: the tag byte, then eight bytes of micro-lamports,
  // lowest first.
  const auto price = [&](std::uint64_t micro) {
    zazu_solana::Instruction ix{budget, {}, {3}};
    for (int i = 0; i < 8; ++i) ix.data.push_back(static_cast<std::uint8_t>(micro >> (8 * i)));
    return ix;
  };
  const auto transfer = zazu_solana::system_transfer(payer, to, 1);
  struct Case {
    std::vector<zazu_solana::Instruction> ixs;
    std::uint64_t priority;
  };
  // Without a limit each transfer counts 200,000 units and the budget instruction itself none, so
  // three transfers at 1 lamport per unit make 600,000. A limit of 5,000,000 is cut to 1,400,000.
  // In the last case the product is beyond 64 bits, and the fee stays at the largest value instead
  // of wrapping round to a small one.
  const std::vector<Case> cases = {
      {{transfer}, 0},
      {{limit(300'000), transfer}, 0},                           // a limit without a price costs nothing
      {{price(1'000'000), transfer}, 200'000},                   // 200,000 units for the one instruction
      {{price(1'000'000), transfer, transfer, transfer}, 600'000},
      {{price(3), limit(1), transfer}, 1},                       // 0.000003 rounded up
      {{price(1'000'000), limit(5'000'000), transfer}, 1'400'000},  // the limit is capped
      {{price(UINT64_MAX), limit(1'400'000), transfer}, UINT64_MAX},
  };
  for (const auto& c : cases) {
    auto m = zazu_solana::compile_legacy_message(c.ixs, payer, zazu_solana::Hash{});
    ASSERT_TRUE(m);
    // 5,000 is the price of one signature. Every message here has the payer as its only signer.
    const auto fee = rpc::message_fee(zazu_solana::VersionedMessage(*m), 5'000);
    EXPECT_EQ(fee.signatures, 5'000u);
    EXPECT_EQ(fee.priority, c.priority);
  }
}

// An endpoint that cannot show what the transaction would do is a refusal,
// never a reason to sign blindly.
TEST_F(Services, SwapTransactionsNeedAnEndpointThatSimulates) {
  auto q = dispatcher.quote(SwapPlatform::Raydium, in_mint, out_mint, 1'000, 50);
  ASSERT_TRUE(q) << q.error().text();
  const std::string refused = "Raydium swap transaction refused: ";
  // Takes the same Raydium quote through the whole swap path. The failure is set on the chain just
  // before each call, so the quote itself is not affected.
  const auto expect_refused = [&](const std::string& reason) {
    auto tx = dispatcher.swap_transaction(*q, user.pubkey());
    ASSERT_FALSE(tx) << reason;
    EXPECT_EQ(tx.error().text(), refused + reason);
  };
  chain->inject("simulateTransaction", "rpcError", 1, 0, "unsupported option");
  expect_refused("the endpoint could not simulate it: RPC response error -32602: unsupported option");
  chain->inject("simulateTransaction", "simulationError");
  expect_refused("its simulation failed: Error processing Instruction 0: custom program error: 0x1");
  // A switch on the shared chain and not a single scripted failure. It has to be turned off again
  // below, or later simulations would lack their account states too.
  chain->call("zazuTest_simulateWithoutAccounts", {true});
  expect_refused("the endpoint could not simulate it: the answer does not give the state of the accounts asked for");
  chain->call("zazuTest_simulateWithoutAccounts", {false});
  // The state before the transaction is read apart from the simulation. Without it there is
  // nothing to compare with, so that failure refuses as well.
  chain->inject("getMultipleAccounts", "http503");
  expect_refused("the wallet's accounts could not be read: HTTP status 503 Service Unavailable");
  // A copy, so that the fixture's dispatcher keeps its check. An absent check must lead to a
  // refusal and must not let the transaction through.
  SwapDispatcher unchecked = dispatcher;
  unchecked.check_effect = nullptr;
  auto tx = unchecked.swap_transaction(*q, user.pubkey());
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().text(), refused + "there is no endpoint to simulate it on");
  EXPECT_EQ(chain->token_amount(ata(in_mint, false)), 10'000'000u);
}

// The same check for any transaction built elsewhere: a plain transfer is
// held to what the request allows.
TEST_F(Services, TheEffectCheckHoldsAnyTransactionToWhatIsAllowed) {
  const Keypair payee = fresh_keypair();
  auto bh = rpc.get_latest_blockhash();
  ASSERT_TRUE(bh);
  const auto ix = zazu_solana::system_transfer(user.pubkey(), payee.pubkey(), kSol / 2);
  // The same transfer in the newer message format, copied field by field and with no address
  // tables. Both forms do the same thing, so the loop expects the same outcome for each.
  zazu_solana::V0Message m;
  auto legacy = zazu_solana::compile_legacy_message(std::span(&ix, 1), user.pubkey(), bh->hash);
  ASSERT_TRUE(legacy);
  m.header = legacy->header;
  m.account_keys = legacy->account_keys;
  m.recent_blockhash = legacy->recent_blockhash;
  m.instructions = legacy->instructions;
  for (const zazu_solana::VersionedMessage& message : {zazu_solana::VersionedMessage(*legacy), zazu_solana::VersionedMessage(m)}) {
    // Unsigned, with an empty slot for the one signature the message needs. The check has to work
    // at this stage, because its outcome decides whether the wallet signs at all.
    const zazu_solana::VersionedTransaction tx{{zazu_solana::Signature{}}, message};
    rpc::AllowedEffect allowed;
    // No mint means plain SOL, counted at 9 decimals. The allowance covers the transfer only; the
    // network fee need not be included in it.
    allowed.may_spend.push_back({std::nullopt, kSol / 2, 9});
    EXPECT_TRUE(rpc::check_transaction_effect(rpc, tx, user.pubkey(), allowed));
    // 480,000,000 allowed against 500,000,000 sent. The message names the excess of 20,000,000
    // lamports, not the full amount and not the fee.
    allowed.may_spend[0].amount = kSol / 2 - 20'000'000;
    auto r = rpc::check_transaction_effect(rpc, tx, user.pubkey(), allowed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "it would send 0.020000000 SOL to accounts the wallet does not own, beyond what the request allows");
    // Nothing to spend but the fee: SOL leaving is refused.
    allowed.may_spend.clear();
    EXPECT_FALSE(rpc::check_transaction_effect(rpc, tx, user.pubkey(), allowed));
  }
  EXPECT_EQ(chain->balance(payee.pubkey().to_base58()), 0u);

  // SOL that must arrive (as wrapped SOL's mint or plain SOL), besides the
  // fee the message asks for (two signatures).
  const Keypair payer = fresh_keypair();
  chain->airdrop(payer.pubkey().to_base58(), kSol);
  // The other wallet sends 0.3 SOL while the tested wallet pays the fee, so the message needs two
  // signatures.
  const auto in = zazu_solana::system_transfer(payer.pubkey(), user.pubkey(), 3 * kSol / 10);
  auto incoming = zazu_solana::compile_legacy_message(std::span(&in, 1), user.pubkey(), bh->hash);
  ASSERT_TRUE(incoming);
  const zazu_solana::VersionedTransaction tx{{zazu_solana::Signature{}, zazu_solana::Signature{}}, *incoming};
  rpc::AllowedEffect allowed;
  // The wrapped-SOL mint stands for SOL here, and plain lamports arriving satisfy it. The fee is
  // not held against the receipt: exactly 0.3 SOL is demanded, and the check passes although the
  // wallet's balance rises by less.
  allowed.must_receive.push_back({Pubkey::parse("So11111111111111111111111111111111111111112").value(), 3 * kSol / 10, 9});
  EXPECT_TRUE(rpc::check_transaction_effect(rpc, tx, user.pubkey(), allowed));
  // 0.32 SOL demanded where 0.30 arrives, this time written as plain SOL.
  allowed.must_receive[0] = {std::nullopt, 32 * kSol / 100, 9};
  auto short_of = rpc::check_transaction_effect(rpc, tx, user.pubkey(), allowed);
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error(), "it would bring 0.300000000 SOL where the request promises at least 0.320000000 SOL");
}

TEST_F(Services, TheEffectCheckMeasuresWhatLeavesAndArrives) {
  // A dapp-style transaction: tokens and SOL out to another wallet.
  const Keypair payee = fresh_keypair();
  // Minting nothing creates the payee's token account. Without it the transfer would have no
  // destination, and the simulation would fail instead of showing an effect.
  chain->call("zazuTest_mintTo", {{{"mint", in_mint}, {"owner", payee.pubkey().to_base58()}, {"amount", 0}}});
  auto bh = rpc.get_latest_blockhash();
  ASSERT_TRUE(bh);
  const Pubkey mint = *Pubkey::parse(in_mint);
  const zazu_solana::Instruction ixs[] = {
      zazu_solana::token_transfer_checked(zazu_solana::token_program(), *Pubkey::parse(ata(in_mint, false)), mint,
                                          zazu_solana::associated_token_address(payee.pubkey(), zazu_solana::token_program(), mint),
                                          user.pubkey(), 1'500'000, 6),
      zazu_solana::system_transfer(user.pubkey(), payee.pubkey(), kSol / 10)};
  auto legacy = zazu_solana::compile_legacy_message(std::span(ixs), user.pubkey(), bh->hash);
  ASSERT_TRUE(legacy);
  const zazu_solana::VersionedTransaction tx{{zazu_solana::Signature{}}, *legacy};

  // Measured, not bounded: the report names what would move.
  rpc::AllowedEffect measure;
  // Lifts the limits on amounts so that the report can be read. It does not lift the refusals for
  // handing over the wallet's account, as the end of this test shows.
  measure.any_amount = true;
  auto report = rpc::check_transaction_effect(rpc, tx, user.pubkey(), measure);
  ASSERT_TRUE(report) << report.error();
  // The outgoing SOL includes the fee, unlike the allowance, which leaves it out.
  EXPECT_EQ(report->sol_out, kSol / 10 + report->fee.total());
  EXPECT_EQ(report->sol_in, 0u);
  ASSERT_EQ(report->tokens_out.size(), 1u);
  EXPECT_EQ(report->tokens_out[0].mint, mint);
  EXPECT_EQ(report->tokens_out[0].amount, 1'500'000u);
  EXPECT_TRUE(report->tokens_in.empty());

  // Held to exactly that, it passes; a token more or a lamport more does not.
  rpc::AllowedEffect exact;
  exact.may_spend = {{std::nullopt, kSol / 10, 9}, {mint, 1'500'000, 6}};
  EXPECT_TRUE(rpc::check_transaction_effect(rpc, tx, user.pubkey(), exact));
  auto fewer_tokens = exact;
  // 1,499,999 allowed against 1,500,000 moved: one raw unit too many, printed as 0.000001.
  fewer_tokens.may_spend[1].amount -= 1;
  EXPECT_EQ(rpc::check_transaction_effect(rpc, tx, user.pubkey(), fewer_tokens).error(),
            "it would move 0.000001 of token " + in_mint + " more than the request allows");
  auto less_sol = exact;
  less_sol.may_spend[0].amount -= 1;
  EXPECT_FALSE(rpc::check_transaction_effect(rpc, tx, user.pubkey(), less_sol));

  // Measuring still refuses what no amount makes right: the wallet's account
  // handed to a program.
  zazu_solana::Instruction assign;
  // The system program's assign instruction: a four-byte tag of 1, then the 32 bytes of the new
  // owner. The wallet signs and is writable, because its own account changes hands.
  assign.program_id = zazu_solana::system_program();
  assign.accounts = {{user.pubkey(), true, true}};
  assign.data = {1, 0, 0, 0};
  const auto owner = zazu_solana::token_program();
  assign.data.insert(assign.data.end(), owner.bytes.begin(), owner.bytes.end());
  auto assigning = zazu_solana::compile_legacy_message(std::span(&assign, 1), user.pubkey(), bh->hash);
  ASSERT_TRUE(assigning);
  // Runs under the same `measure` that passed the transfer above, so the refusal comes from the
  // change of owner and not from a limit.
  auto refused = rpc::check_transaction_effect(rpc, {{zazu_solana::Signature{}}, *assigning}, user.pubkey(), measure);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("assign the wallet's account to another program"), std::string::npos) << refused.error();
}

// Authorities of the wallet handed over by a transaction built elsewhere are
// named, each once, whether its instruction or the simulated state shows
// them; an approval that did not read them refuses them, one that did lets
// exactly them through.
TEST_F(Services, TheEffectCheckNamesTheAuthoritiesATransactionHandsOver) {
  using zazu_solana::AuthorityChange;
  using Role = AuthorityChange::Role;
  const Pubkey me = user.pubkey(), other = fresh_keypair().pubkey();
  // Little-endian, as the tags and numbers in the account states and instructions below are laid
  // out.
  auto put_u32 = [](std::vector<std::uint8_t>& d, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put_key = [](std::vector<std::uint8_t>& d, const Pubkey& k) { d.insert(d.end(), k.bytes.begin(), k.bytes.end()); };
  // Writes an account straight into the runtime, so the test needs no instructions to set one up.
  // The bytes have to follow the owning program's own layout, since that program reads them in the
  // simulation.
  auto set_account = [&](const Pubkey& at, const Pubkey& owner, const std::vector<std::uint8_t>& data) {
    chain->call("zazuTest_setAccount", {{{"address", at.to_base58()}, {"lamports", kSol}, {"owner", owner.to_base58()},
                                         {"data", zazu_base::base64_encode(data)}}});
  };
  // A stake account the wallet stakes and withdraws, a nonce account it
  // advances, a mint it mints and an upgradeable program's data it upgrades.
  const Pubkey stake = fresh_keypair().pubkey(), nonce = fresh_keypair().pubkey(), program_data = fresh_keypair().pubkey();
  std::vector<std::uint8_t> d;
  // An initialized stake account: state tag 1, eight bytes of rent reserve left at zero, then the
  // staker and the withdrawer, both the wallet, padded to 200 bytes.
  put_u32(d, 1);
  d.resize(12, 0);
  put_key(d, me);
  put_key(d, me);
  d.resize(200, 0);
  set_account(stake, zazu_solana::stake_program(), d);
  d.clear();
  // An initialized nonce account: version 1, state 1, the authority, then the stored hash and fee,
  // filled with arbitrary bytes up to its 80.
  put_u32(d, 1);
  put_u32(d, 1);
  put_key(d, me);
  d.resize(80, 3);
  set_account(nonce, zazu_solana::system_program(), d);
  d.clear();
  // Program data of the upgradeable loader: tag 3, an eight-byte slot, a byte saying that an
  // authority is present, then the authority itself.
  put_u32(d, 3);
  d.resize(12, 0);
  d.push_back(1);
  put_key(d, me);
  set_account(program_data, zazu_solana::upgradeable_loader(), d);
  const Pubkey mint = *Pubkey::parse(chain->call("zazuTest_createMint", {{{"decimals", 0}, {"authority", me.to_base58()}}}).get<std::string>());

  const Pubkey clock = *Pubkey::parse("SysvarC1ock11111111111111111111111111111111");
  auto ix = [](const Pubkey& program, std::vector<zazu_solana::AccountMeta> accounts, std::vector<std::uint8_t> data) {
    return zazu_solana::Instruction{program, std::move(accounts), std::move(data)};
  };
  // The token instruction starts with tag 6, authority type 0 for minting, and a 1 saying that a
  // new authority follows. The loader's tag is 4, written as four bytes, and takes the new
  // authority from its account list.
  std::vector<std::uint8_t> authorize, authorize_self, nonce_authorize, set_authority{6, 0, 1}, loader_set{4, 0, 0, 0};
  // Stake authorize: tag 1, the new key, then the role, where 1 is the withdrawer and 0 the
  // staker. The second version names the wallet itself as staker, which changes nothing.
  put_u32(authorize, 1);
  put_key(authorize, other);
  put_u32(authorize, 1);
  put_u32(authorize_self, 1);
  put_key(authorize_self, me);
  put_u32(authorize_self, 0);
  // Tag 7 of the system program gives a nonce account a new authority.
  put_u32(nonce_authorize, 7);
  put_key(nonce_authorize, other);
  put_key(set_authority, other);
  const zazu_solana::Instruction ixs[] = {
      ix(zazu_solana::stake_program(), {{stake, false, true}, {clock, false, false}, {me, true, false}}, authorize),
      // Kept by the wallet: nothing handed over.
      ix(zazu_solana::stake_program(), {{stake, false, true}, {clock, false, false}, {me, true, false}}, authorize_self),
      ix(zazu_solana::system_program(), {{nonce, false, true}, {me, true, false}}, nonce_authorize),
      ix(zazu_solana::token_program(), {{mint, false, true}, {me, true, false}}, set_authority),
      ix(zazu_solana::upgradeable_loader(), {{program_data, false, true}, {me, true, false}, {other, false, false}}, loader_set),
  };
  auto bh = rpc.get_latest_blockhash();
  ASSERT_TRUE(bh);
  auto legacy = zazu_solana::compile_legacy_message(std::span(ixs), me, bh->hash);
  ASSERT_TRUE(legacy);
  const zazu_solana::VersionedTransaction tx{{zazu_solana::Signature{}}, *legacy};

  rpc::AllowedEffect measure;
  measure.any_amount = true;
  auto report = rpc::check_transaction_effect(rpc, tx, me, measure);
  ASSERT_TRUE(report) << report.error();
  // Four entries for five instructions: the staker set to the wallet itself is left out. Each of
  // the others shows both in its instruction and in the simulated state, yet is listed once. The
  // order is compared too.
  const std::vector<AuthorityChange> handed = {
      {Role::Withdrawer, stake, other, 0, std::nullopt, std::nullopt},
      {Role::Nonce, nonce, other, 0, std::nullopt, std::nullopt},
      {Role::Token, mint, other, 0, std::nullopt, std::nullopt},
      {Role::Upgrade, program_data, other, 0, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(report->authorities, handed);
  // No lamports leave but the fee: handing over an authority does not show in any balance, which
  // is why authorities need a check of their own.
  EXPECT_EQ(report->sol_out, report->fee.total());

  // Nothing handed over was read: refused, with the first of them.
  rpc::AllowedEffect fee_only;
  // The words used for the source of the permission in the refusal, here "the approval" and
  // further down "the quote".
  fee_only.basis = "the approval";
  auto refused = rpc::check_transaction_effect(rpc, tx, me, fee_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "it hands the withdraw authority of stake account " + stake.to_base58() + " to " +
                                 other.to_base58() + ", which the approval does not allow");
  auto some = fee_only;
  // Three of the four are approved, which must still refuse the whole transaction. Only with the
  // fourth added does it pass.
  some.may_change_authorities = {handed[0], handed[1], handed[2]};
  EXPECT_FALSE(rpc::check_transaction_effect(rpc, tx, me, some));
  some.may_change_authorities.push_back(handed[3]);
  EXPECT_TRUE(rpc::check_transaction_effect(rpc, tx, me, some));
  // A swap's transaction handing over the wallet's mint is refused by the
  // same check.
  const zazu_solana::Instruction only_mint[] = {ixs[3]};
  auto mint_only = zazu_solana::compile_legacy_message(std::span(only_mint), me, bh->hash);
  rpc::AllowedEffect quote;
  quote.basis = "the quote";
  EXPECT_EQ(rpc::check_transaction_effect(rpc, {{zazu_solana::Signature{}}, *mint_only}, me, quote).error(),
            "it hands the mint authority of mint " + mint.to_base58() + " to " + other.to_base58() +
                ", which the quote does not allow");
}

// Takes one good quote from each client first, then lets only the swap endpoints answer badly, so
// each failure belongs to the step that asks for the transaction.
TEST_F(Services, SwapAnswersThatFail) {
  auto jq = dispatcher.jupiter.quote(in_mint, out_mint, 1'000, 50);
  ASSERT_TRUE(jq);
  auto rq = dispatcher.raydium.quote(in_mint, out_mint, 1'000, 50);
  ASSERT_TRUE(rq);
  // The requested 50 basis points as the text Raydium expects, held in the raw answer because the
  // swap request takes its slippage from there.
  EXPECT_EQ(rq->raw_response["slippage"], "0.50");
  EXPECT_EQ(rq->route_label, "Raydium AMM");
  EXPECT_EQ(rq->price_impact, "0.05");
  EXPECT_EQ(rq->platform_fee_bps, 0);
  EXPECT_EQ(rq->output_decimals, 3);
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string expected;
  };
  // The two bad Jupiter transactions fail at different stages: "***" is no base64, while "AAAA"
  // decodes to three zero bytes that are no transaction. A Raydium failure without a message gets
  // "unknown error" in its place.
  const std::vector<Case> cases = {
      {"/jup/swap", 200, R"({"other":1})", "HTTP request failed: Jupiter swap parse failed: missing field `swapTransaction`"},
      {"/jup/swap", 502, "x", "HTTP request failed: Jupiter swap request failed: HTTP status 502 Bad Gateway"},
      {"/jup/swap", 200, R"({"swapTransaction":"***"})", "failed to deserialize transaction: Base64 decode: "},
      {"/jup/swap", 200, R"({"swapTransaction":"AAAA"})", "failed to deserialize transaction: Transaction decode: "},
      {"/ray/transaction/swap-base-in", 200, R"({"success":false})",
       "HTTP request failed: Raydium swap transaction failed: unknown error"},
      {"/ray/transaction/swap-base-in", 200, R"({"success":false,"msg":"REQ_SLIPPAGE"})",
       "HTTP request failed: Raydium swap transaction failed: REQ_SLIPPAGE"},
      {"/ray/transaction/swap-base-in", 200, R"({"success":true})", "HTTP request failed: Raydium swap response missing data"},
      {"/ray/transaction/swap-base-in", 200, R"({"success":true,"data":[{"transaction":"x"}]})",
       "HTTP request failed: Raydium swap parse failed: "},
      {"/ray/transaction/swap-base-in", 200, R"({"success":true,"success":true})",
       "HTTP request failed: Raydium swap parse failed: duplicate field `success`"},
  };
  for (const auto& c : cases) {
    services->answer(c.path, c.status, c.body);
    // Calls the clients directly, so the text is the client's own, as it stands before a
    // dispatcher does anything with the transaction.
    auto tx = c.path.starts_with("/jup") ? dispatcher.jupiter.swap_transaction(*jq, user.pubkey())
                                         : dispatcher.raydium.swap_transaction(*rq, user.pubkey());
    ASSERT_FALSE(tx) << c.body;
    EXPECT_TRUE(tx.error().text().starts_with(c.expected)) << c.body << "\n" << tx.error().text();
  }
  // A quote without a slippage text is sent with "0.5".
  SwapQuote other = *rq;
  other.raw_response = json::object();
  services->answer("/ray/transaction/swap-base-in", 200, R"({"success":false})");
  (void)dispatcher.raydium.swap_transaction(other, user.pubkey());
  // The last one in the log, because the table above has already sent several requests to this
  // path.
  const auto sent = requests("/ray/transaction/swap-base-in").back();
  EXPECT_EQ(json::parse(sent["body"].get<std::string>())["slippage"], "0.5");
}

// Answers nested 300,000 arrays deep (600 KB), as a hostile or broken
// service may send, are refused by the strict reader's depth limit with an
// error naming the service; nothing reads them recursively.
TEST_F(Services, AnswersNestedTooDeepAreRefusedNamingTheService) {
  // A reader that called itself for each level could run out of stack at this depth, which would
  // end the test process instead of failing the test.
  const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
  // In a member the reader skips, so that the nesting itself is what it meets.
  services->answer("/api/v3/simple/price", 200, R"({"other":)" + deep + R"(,"solana":{"usd":1}})");
  auto p = price::fetch_sol_usd_price(price::PriceSource{services->url(), {}});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().detail.starts_with("the price service's answer could not be read: recursion limit exceeded"))
      << p.error().detail;
  // Here the nesting is the whole answer, whereas the price and Raydium answers hide it in a
  // member that nothing needs.
  services->answer("/jup/quote", 200, deep);
  auto j = dispatcher.jupiter.quote(in_mint, out_mint, 10, 0);
  ASSERT_FALSE(j);
  EXPECT_TRUE(j.error().text().starts_with("HTTP request failed: Jupiter quote parse failed: recursion limit exceeded"))
      << j.error().text();
  services->answer("/ray/compute/swap-base-in", 200, R"({"success":true,"other":)" + deep + "}");
  auto r = dispatcher.raydium.quote(in_mint, out_mint, 10, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("HTTP request failed: Raydium quote parse failed: recursion limit exceeded"))
      << r.error().text();
}

// The same kind of table for Raydium, whose answers wrap the quote in `success` and `data`. A
// `success` of false is reported as no route, and its own message is not passed on.
TEST_F(Services, RaydiumQuoteAnswers) {
  // Sent as a bearer token in the authorization header, unlike Jupiter's key, and without a change
  // of address.
  dispatcher.raydium.api_key = "r-key";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"success":false,"msg":"ROUTE_NOT_FOUND"})", "no route found for this token pair"},
      {R"({"success":true})", "HTTP request failed: Raydium quote response missing data"},
      {R"({"success":true,"data":{"outputAmount":"1","minOutputAmount":"1","priceImpact":0.1}})",
       "HTTP request failed: Raydium quote parse failed: invalid type: floating point `0.1`, expected a string"},
      {R"({"success":true,"data":{"outputAmount":"1.5","minOutputAmount":"1","priceImpact":"0"}})",
       "HTTP request failed: Invalid outputAmount in Raydium response"},
      {R"({"success":true,"data":{"outputAmount":"1","minOutputAmount":"-1","priceImpact":"0"}})",
       "HTTP request failed: Invalid minOutputAmount in Raydium response"},
      {R"({"success":true,"data":{"outputAmount":"1","outputAmount":"2","minOutputAmount":"1","priceImpact":"0"}})",
       "HTTP request failed: Raydium quote parse failed: duplicate field `outputAmount`"},
  };
  for (const auto& [body, expected] : cases) {
    services->answer("/ray/compute/swap-base-in", 200, body);
    auto q = dispatcher.raydium.quote(in_mint, out_mint, 10, 0);
    ASSERT_FALSE(q) << body;
    EXPECT_TRUE(q.error().text().starts_with(expected)) << body << "\n" << q.error().text();
  }
  EXPECT_EQ(requests("/ray/compute")[0]["headers"]["authorization"], "Bearer r-key");
  // Zero slippage is written out and not left away, so the service cannot put a default of its own
  // in its place.
  EXPECT_NE(requests("/ray/compute")[0]["query"].get<std::string>().find("&slippage=0.00"), std::string::npos);
}

TEST_F(Services, DispatchOrderAndCombinedFailure) {
  // No preference: Raydium first, Jupiter only when it fails.
  auto q = dispatcher.quote(std::nullopt, in_mint, out_mint, 100, 50);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->platform, "raydium");
  // The prefix covers the keyed address as well, so neither of Jupiter's endpoints was asked.
  EXPECT_TRUE(requests("/jup").empty());
  // A "no route" answer is reason enough to move on to the other platform; it need not be a
  // transport error.
  services->answer("/ray/compute/swap-base-in", 200, R"({"success":false})");
  q = dispatcher.quote(std::nullopt, in_mint, out_mint, 100, 50);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->platform, "jupiter");
  // Jupiter preferred and answering: Raydium is not asked.
  services->clear();
  q = dispatcher.quote(SwapPlatform::Jupiter, in_mint, out_mint, 100, 50);
  ASSERT_TRUE(q);
  EXPECT_TRUE(requests("/ray").empty());
  // Both failing.
  services->answer("/ray/compute/swap-base-in", 200, R"({"success":false})");
  services->answer("/jup/quote", 503, "x");
  auto both = dispatcher.quote(std::nullopt, in_mint, out_mint, 100, 50);
  ASSERT_FALSE(both);
  // Lists the causes in the order tried, each after the platform's display name, so that neither
  // hides the other.
  EXPECT_EQ(both.error().text(),
            "all platforms failed: Raydium: no route found for this token pair; Jupiter: HTTP request failed: Jupiter quote request "
            "failed: HTTP status 503 Service Unavailable");
  // Routing is by the exact lower-case platform text.
  SwapQuote odd = *q;
  odd.platform = "Jupiter";
  auto routed = dispatcher.swap_transaction(odd, user.pubkey());
  ASSERT_FALSE(routed);
  // "Jupiter" is the display name, and the text to route by is "jupiter". An unknown text is an
  // error and does not fall back to some platform.
  EXPECT_EQ(routed.error(), SwapError::platform_not_configured("Jupiter"));
  // A Raydium quote goes to Raydium even with only a Jupiter key.
  dispatcher.jupiter.api_key = "only-jupiter";
  services->clear();
  auto rq = dispatcher.quote(SwapPlatform::Raydium, in_mint, out_mint, 100, 50);
  ASSERT_TRUE(rq);
  auto tx = dispatcher.swap_transaction(*rq, user.pubkey());
  ASSERT_TRUE(tx) << tx.error().text();
  EXPECT_EQ(requests("/ray/transaction").size(), 1u);
}
