// Swaps through hostile and honest aggregators, end to end: the daemon with
// its swap services pointed at the local stand-ins, whose transactions are
// real ones for the local Solana runtime. Every hostile answer is refused
// before it is signed, on the client socket and under a short-lived key, and
// nothing moves; honest swaps land exactly. A quote is checked against the
// other aggregator's. Under a key, what the wallet pays in fees and rent
// counts against the key's SOL limits, and concurrent sends are each measured
// from their own simulation.
#include <cstdio>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "daemon_harness.hpp"
#include "../common/request_ids.hpp"
#include "peers.hpp"
#include "services.hpp"
#include "solana/keys.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;

namespace {

constexpr const char* kWrappedSol = "So11111111111111111111111111111111111111112";
constexpr const char* kToken = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
constexpr std::uint64_t kFee = 5'000;  // one signature

// Lamports as the shortest decimal text of SOL ("0.00149344").
std::string sol_text(std::uint64_t lamports) {
  std::string frac = std::to_string(1'000'000'000 + lamports % 1'000'000'000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return std::to_string(lamports / 1'000'000'000) + (frac.empty() ? "" : "." + frac);
}

// Lamports as SOL with all nine decimals ("0.002039280 SOL").
std::string sol9(std::uint64_t lamports) {
  return std::to_string(lamports / 1'000'000'000) + "." + std::to_string(1'000'000'000 + lamports % 1'000'000'000).substr(1) + " SOL";
}

std::string fresh_address(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = tag;
  seed[31] = 0xa7;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

struct SwapTest : DaemonTest {
  zazu_peers::RpcServer rpc;
  std::unique_ptr<zazu_peers::SwapServices> services;
  std::string id, addr, in_mint, out_mint, empty_mint, thief;
  std::string user_in, user_out, user_empty;  // the wallet's token accounts of the three mints

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    rpc.call("zazuTest_createMint", json::array({{{"address", kWrappedSol}, {"decimals", 9}}}));
    services = std::make_unique<zazu_peers::SwapServices>(rpc.url());
    env.extra = {{"ZAZU_JUPITER_URL", services->url() + "/jup"}, {"ZAZU_RAYDIUM_URL", services->url() + "/ray"}};
    start();
    auto w = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    id = w["id"];
    addr = w["address"];
    ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});
    ok("UnlockWallet", {{"wallet_id", id}, {"password", ""}});
    rpc.airdrop(addr, 5'000'000'000ull);
    in_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
    out_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 3}}})).get<std::string>();
    empty_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 0}}})).get<std::string>();
    rpc.call("zazuTest_mintTo", json::array({{{"mint", in_mint}, {"owner", addr}, {"amount", 10'000'000}}}));
    rpc.call("zazuTest_mintTo", json::array({{{"mint", empty_mint}, {"owner", addr}, {"amount", 0}}}));
    thief = services->thief();
    const auto atas = zazu_peers::crosscheck(json::array({ata_op(addr, in_mint), ata_op(addr, out_mint), ata_op(addr, empty_mint)}));
    user_in = atas[0];
    user_out = atas[1];
    user_empty = atas[2];
  }

  static json ata_op(const std::string& owner, const std::string& mint) {
    return {{"op", "ata"}, {"wallet", owner}, {"mint", mint}, {"program", kToken}};
  }
  json key(const json& params) { return ok("SlkCreate", key_params(params)); }
  json swap_params(const std::string& input, const std::string& output, const std::string& amount, const std::string& platform) {
    return {{"wallet_id", id}, {"input_mint", input}, {"output_mint", output}, {"amount", amount}, {"platform", platform}};
  }
  json agent_swap(const std::string& token, const std::string& rid, const std::string& input, const std::string& output,
                  const std::string& amount, const std::string& platform) {
    return agent_exchange(daemon->agent_socket(),
                          {{"slk", token},
                           {"request",
                            {{"type", "wallet_swap"}, {"request_id", zazu_test::rid(rid)}, {"wallet_name", "alpha"}, {"input_mint", input},
                             {"output_mint", output}, {"amount", amount}, {"platform", platform}}}});
  }
  // The request's id is named in the test and sent as the UUID of that name.
  json agent_line(const std::string& token, json request) {
    request["request_id"] = zazu_test::rid(request["request_id"].get<std::string>());
    return agent_exchange(daemon->agent_socket(), {{"slk", token}, {"request", std::move(request)}});
  }
  // (A request id runs once: each read has its own.)
  int infos = 0;
  std::string used(const json& k) {
    auto info = agent_line(k["token"], {{"type", "get_slk_info"}, {"request_id", "info-" + std::to_string(++infos)}, {"token", k["token"]}});
    return info["info"]["amount_used"];
  }

  // Everything a hostile answer could take: the wallet's SOL and tokens,
  // the rent of its empty account, what the thief holds.
  struct Holdings {
    std::uint64_t sol, in, out, empty_rent, thief;
    bool operator==(const Holdings&) const = default;
  };
  Holdings holdings() {
    return {rpc.balance(addr), rpc.token_amount(user_in), rpc.token_amount(user_out), rpc.balance(user_empty),
            rpc.balance(thief)};
  }
};

// Each hostile answer, asked for by the client socket and by an agent under
// a key that allows swaps: refused before signing, nothing moved, the key's
// charge given back.
TEST_F(SwapTest, HostileAggregatorAnswersAreRefusedWithNothingMoved) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}, {"max_slippage_bps", 100}});
  struct Mode {
    std::string name;
    json script;
    std::string reason;  // the refusal's reason, after "<Platform> swap transaction refused: "
  };
  const std::vector<Mode> modes = {
      {"small drain", {{"path", "/jup/swap"}, {"variant", "extraTransfer"}, {"amount", 9'990'000}},
       "it would send 0.009990000 SOL to accounts the wallet does not own, beyond what the quote allows"},
      {"close to a foreign key", {{"path", "/jup/swap"}, {"variant", "closeToThief"}, {"mint", empty_mint}},
       "it would close the wallet's token account " + user_empty + " and send its lamports to " + thief},
      {"delegate", {{"path", "/ray/transaction/swap-base-in"}, {"variant", "delegate"}},
       "it would let " + thief + " spend the tokens of the wallet's account " + user_in},
      {"set authority", {{"path", "/jup/swap"}, {"variant", "changeOwner"}},
       "it would hand the wallet's token account " + user_in + " to another owner (" + thief + ")"},
      {"close authority", {{"path", "/ray/transaction/swap-base-in"}, {"variant", "closeAuthority"}},
       "it would let " + thief + " close the wallet's token account " + user_in},
      {"loose threshold", {{"path", "/jup/quote"}, {"variant", "looseThreshold"}},
       "its quote would accept 1 raw units of the output where 50 bps of slippage allow no less than 1990"},
      {"priority-fee inflation", {{"path", "/jup/swap"}, {"variant", "priorityFee"}},
       "it bids a priority fee of 0.140000000 SOL, more than the 0.005000000 SOL a transaction built elsewhere may pay"},
      {"token drain", {{"path", "/ray/transaction/swap-base-in"}, {"variant", "stealTokens"}, {"amount", 1}},
       "it would move 0.000001 of token " + in_mint + " more than the quote allows"},
  };
  const Holdings before = holdings();
  ASSERT_GT(before.empty_rent, 0u);
  int n = 0, held = 0;
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    const bool jupiter = m.script["path"].get<std::string>().starts_with("/jup");
    const std::string platform = jupiter ? "jupiter" : "raydium";
    const std::string refused = std::string("Swap tx build failed: ") + (jupiter ? "Jupiter" : "Raydium") +
                                " swap transaction refused: " + m.reason;
    // 0.001 of the 6-decimal input: 1,000 raw units for 2,000.
    services->script(m.script);
    const std::string socket_error = error("WalletSwap", swap_params(in_mint, out_mint, "0.001", platform));
    EXPECT_EQ(socket_error, refused);
    EXPECT_EQ(holdings(), before);
    held += socket_error == refused && holdings() == before;
    services->script(m.script);
    auto r = agent_swap(k["token"], "h" + std::to_string(++n), in_mint, out_mint, "0.001", platform);
    EXPECT_EQ(r["type"], "swap_result") << r.dump();
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], refused);
    EXPECT_EQ(holdings(), before);
    held += r["success"] == false && r["error"] == refused && holdings() == before;
  }
  std::printf("hostile aggregator answers refused / tried: %d / %zu\n", held, 2 * modes.size());
  // Nothing was signed, so nothing stays charged.
  EXPECT_EQ(used(k), "0");
  auto usage = ok("SlkUsageHistory", {{"slk_id", k["id"]}});
  EXPECT_EQ(usage.size(), modes.size());
  for (auto& u : usage) EXPECT_EQ(u["success"], false);
}

// Honest swaps land exactly: token to token and SOL to token, on the client
// socket and under a key; the wallet pays the input, the fee, and the rent
// of its own new account (which stays its own). Under a key the fee counts
// against its SOL budget, with the SOL swapped.
TEST_F(SwapTest, HonestSwapsLandExactly) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}});
  std::uint64_t in = 10'000'000, out = 0;
  struct Swap {
    bool keyed;
    std::string input, amount, platform;
    std::uint64_t raw;  // the input in base units
  };
  const std::vector<Swap> swaps = {
      {false, in_mint, "1.5", "jupiter", 1'500'000},
      {true, in_mint, "0.25", "raydium", 250'000},
      {false, kWrappedSol, "0.2", "raydium", 200'000'000},
      {true, kWrappedSol, "0.1", "jupiter", 100'000'000},
  };
  int n = 0;
  for (const auto& s : swaps) {
    SCOPED_TRACE(s.input + " " + s.amount + (s.keyed ? " under a key" : ""));
    const auto sol = rpc.balance(addr), held = rpc.balance(user_out);
    if (s.keyed) {
      auto r = agent_swap(k["token"], "ok" + std::to_string(++n), s.input, out_mint, s.amount, s.platform);
      EXPECT_EQ(r["success"], true) << r.dump();
    } else {
      auto r = ok("WalletSwap", swap_params(s.input, out_mint, s.amount, s.platform));
      EXPECT_TRUE(r["signature"].is_string()) << r.dump();
    }
    const bool from_sol = s.input == kWrappedSol;
    if (!from_sol) in -= s.raw;
    out += 2 * s.raw;
    EXPECT_EQ(rpc.token_amount(user_in), in);
    EXPECT_EQ(rpc.token_amount(user_out), out);
    EXPECT_EQ(sol - rpc.balance(addr) - (rpc.balance(user_out) - held), (from_sol ? s.raw : 0) + kFee);
  }
  // The key paid two fees and swapped 0.1 SOL.
  EXPECT_EQ(used(k), "0.10001");
}

// The least output the person confirmed binds the daemon's own fresh quote:
// one that now promises less is refused with nothing signed, one that
// promises as much lands. 0.001 of the input (1,000 raw) quotes 2,000 raw of
// the 3-decimal output, at least 1,990 with 50 bps of slippage.
TEST_F(SwapTest, TheConfirmedMinimumBindsTheFreshQuote) {
  const Holdings before = holdings();
  auto params = swap_params(in_mint, out_mint, "0.001", "jupiter");
  params["slippage_bps"] = 50;
  params["min_out_amount"] = 1'991;
  EXPECT_EQ(error("WalletSwap", params),
            "Swap refused: the price moved; the swap now promises at least 1.990 where 1.991 was confirmed; quote again");
  EXPECT_EQ(holdings(), before);
  params["min_out_amount"] = 1'990;
  auto r = ok("WalletSwap", params);
  EXPECT_TRUE(r["signature"].is_string()) << r.dump();
  EXPECT_EQ(rpc.token_amount(user_out), 2'000u);
}

// What the wallet pays under a key counts: a key with no SOL left cannot
// make it pay a fee, whatever the amount; a key for tokens only (no SOL
// allowed) cannot make it pay a recipient's rent. Each refusal comes before
// anything is signed.
TEST_F(SwapTest, AKeyBoundsEverythingTheWalletPays) {
  const std::string stranger = fresh_address(1);
  const std::string stranger_account = zazu_peers::crosscheck(json::array({ata_op(stranger, in_mint)}))[0];
  auto exhausted = key({{"wallet_ids", json::array({id})}, {"can_send", true}, {"total_amount", "0.010005"}});
  auto send = [&](const json& k, const std::string& rid, const std::string& amount) {
    return agent_line(k["token"], {{"type", "wallet_send"}, {"request_id", rid}, {"wallet_name", "alpha"},
                                   {"recipient", stranger}, {"amount", amount}});
  };
  EXPECT_EQ(send(exhausted, "e1", "0.01")["success"], true);
  EXPECT_EQ(used(exhausted), "0.010005");
  const auto sol = rpc.balance(addr), theirs = rpc.balance(stranger);

  auto token_only = key({{"wallet_ids", json::array({id})}, {"can_send_tokens", true}, {"total_amount", "0"},
                         {"token_constraints", {{in_mint, {{"total_budget", "100"}}}}}});
  auto per_tx = key({{"wallet_ids", json::array({id})}, {"can_send", true}, {"max_amount_per_tx", "0.01"}});
  // The fee and the rent of the stranger's new token account, in SOL.
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const std::string fee_and_rent = sol_text(kFee + rent);
  struct Case {
    std::string name;
    json key;
    json request;
    json error;
  };
  const std::vector<Case> cases = {
      {"exhausted key, amount 0", exhausted,
       {{"type", "wallet_send"}, {"request_id", "e2"}, {"wallet_name", "alpha"}, {"recipient", stranger}, {"amount", "0"}},
       nullptr},
      {"exhausted key, the least amount", exhausted,
       {{"type", "wallet_send"}, {"request_id", "e3"}, {"wallet_name", "alpha"}, {"recipient", stranger},
        {"amount", "0.000000001"}},
       {{"code", "AMOUNT_EXCEEDS_BUDGET"},
        {"requested", "0.000000001"},
        {"remaining", "0.000000000"},
        {"total", "0.010005"}}},
      {"token-only key, a recipient without a token account", token_only,
       {{"type", "wallet_token_send"}, {"request_id", "t1"}, {"wallet_name", "alpha"}, {"mint", in_mint},
        {"recipient", stranger}, {"amount", "1"}},
       {{"code", "AMOUNT_EXCEEDS_BUDGET"},
        {"requested", fee_and_rent + " in fees and rent"},
        {"remaining", "0.000000000"},
        {"total", "0"}}},
      {"per-transaction limit with the fee", per_tx,
       {{"type", "wallet_send"}, {"request_id", "p1"}, {"wallet_name", "alpha"}, {"recipient", stranger}, {"amount", "0.01"}},
       {{"code", "AMOUNT_EXCEEDS_PER_TX"}, {"requested", "0.01 (with 0.000005 in fees and rent)"}, {"max", "0.01"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = agent_line(c.key["token"], c.request);
    if (c.error.is_null()) {
      // Refused before anything is built: an amount of 0 is refused as such.
      EXPECT_NE(r.value("success", false), true) << r.dump();
      EXPECT_EQ(r["error"], "Invalid amount: 0 (must be greater than zero)") << r.dump();
    } else {
      EXPECT_EQ(r, json({{"type", "slk_validation_error"}, {"request_id", zazu_test::rid(c.request["request_id"].get<std::string>())}, {"error", c.error}}));
    }
    EXPECT_EQ(rpc.balance(addr), sol);
    EXPECT_EQ(rpc.balance(stranger), theirs);
    EXPECT_FALSE(rpc.account_exists(stranger_account));
  }
  EXPECT_EQ(used(exhausted), "0.010005");
  EXPECT_EQ(used(token_only), "0");
  EXPECT_EQ(used(per_tx), "0");
}

// A quote is checked against the other aggregator's quote for the same pair
// and amount: one that promises less by more than the 2 % margin is
// refused, naming both figures, on the client socket and under a key,
// whichever aggregator gives it; nothing moves. Just within the margin
// lands. 0.001 of the input (1,000 raw) quotes 2,000 raw of the 3-decimal
// output: no less than 1,960 may be promised.
TEST_F(SwapTest, AQuoteFarBelowTheOtherAggregatorsIsRefused) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}});
  struct Case {
    std::string name;
    json script;
    std::string promised;
  };
  const std::vector<Case> cases = {
      {"absurd Jupiter quote", {{"path", "/jup/quote"}, {"variant", "absurd"}}, "0.001"},
      {"absurd Raydium quote", {{"path", "/ray/compute/swap-base-in"}, {"variant", "absurd"}}, "0.001"},
      {"3 % below", {{"path", "/jup/quote"}, {"variant", "rate"}, {"amount", 970}}, "1.940"},
  };
  const Holdings before = holdings();
  int n = 0, held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool jupiter = c.script["path"].get<std::string>().starts_with("/jup");
    const std::string refused = std::string("Swap refused: the ") + (jupiter ? "Jupiter" : "Raydium") + " quote promises " + c.promised +
                                " of " + out_mint + " where " + (jupiter ? "Raydium" : "Jupiter") +
                                " quotes 2.000 for the same amount, more than the 2.00% margin allows";
    services->script(c.script);
    const std::string socket_error = error("WalletSwap", swap_params(in_mint, out_mint, "0.001", jupiter ? "jupiter" : "raydium"));
    EXPECT_EQ(socket_error, refused);
    EXPECT_EQ(holdings(), before);
    held += socket_error == refused && holdings() == before;
    services->script(c.script);
    auto r = agent_swap(k["token"], "q" + std::to_string(++n), in_mint, out_mint, "0.001", jupiter ? "jupiter" : "raydium");
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_EQ(r["error"], refused);
    EXPECT_EQ(holdings(), before);
    held += r["success"] == false && r["error"] == refused && holdings() == before;
  }
  std::printf("quotes far below the reference refused / tried: %d / %zu\n", held, 2 * cases.size());
  EXPECT_EQ(used(k), "0");
  // 2 % below the reference: within the margin.
  services->script({{"path", "/jup/quote"}, {"variant", "rate"}, {"amount", 980}});
  auto r = ok("WalletSwap", swap_params(in_mint, out_mint, "0.001", "jupiter"));
  EXPECT_TRUE(r["signature"].is_string()) << r.dump();
  EXPECT_EQ(rpc.token_amount(user_out), 1'960u);
}

// A slippage never empties the reference check: a quote 1,000 times below
// the other aggregator's is refused whatever slippage is asked (9,800 bps
// here, on the client socket, under a key whose own limit allows it, and
// for a human to approve), within a fixed margin; a slippage of 10,000 bps
// or more is refused on every path before anything is asked of a human or
// signed; and a key made without a slippage limit has the default one (it
// says so, and an agent's swap beyond it is refused as a key limit). Nothing
// moves but the swap within the default limit. 1 of the 6-decimal input
// (1,000,000 raw) quotes 2,000,000 raw of the 3-decimal output.
TEST_F(SwapTest, ASlippageNeverEmptiesTheReferenceCheck) {
  const Holdings before = holdings();
  auto request = [&](const std::string& rid, int bps) {
    return json{{"type", "wallet_swap"}, {"request_id", rid}, {"wallet_name", "alpha"}, {"input_mint", in_mint},
                {"output_mint", out_mint}, {"amount", "1"}, {"slippage_bps", bps}, {"platform", "jupiter"}};
  };
  auto socket_swap = [&](int bps) {
    auto params = swap_params(in_mint, out_mint, "1", "jupiter");
    params["slippage_bps"] = bps;
    return params;
  };
  auto human = [&](const std::string& rid, int bps) {
    json line = request(zazu_test::rid(rid), bps);
    auto r = agent_exchange(daemon->agent_socket(), {{"request", line}});
    for (auto& row : ok("ListRequests")) EXPECT_NE(row["id"], zazu_test::rid(rid)) << "shown to a human";
    return r;
  };
  int refused = 0, tried = 0;
  const auto count = [&](bool held) {
    ++tried;
    refused += held && holdings() == before;
  };

  // 1 per mille of the pool's rate: 2.000 where Raydium quotes 2000.000.
  const std::string far_below = "Swap refused: the Jupiter quote promises 2.000 of " + out_mint +
                                " where Raydium quotes 2000.000 for the same amount, more than the 2.00% margin allows";
  const json absurd = {{"path", "/jup/quote"}, {"variant", "rate"}, {"amount", 1}};
  auto wide = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}, {"max_slippage_bps", 9'900}});
  services->script(absurd);
  const std::string socket_error = error("WalletSwap", socket_swap(9'800));
  EXPECT_EQ(socket_error, far_below);
  count(socket_error == far_below);
  services->script(absurd);
  auto keyed = agent_line(wide["token"], request("wide-9800", 9'800));
  EXPECT_EQ(keyed["success"], false) << keyed.dump();
  EXPECT_EQ(keyed["error"], far_below);
  count(keyed["error"] == far_below);
  services->script(absurd);
  auto asked = human("human-9800", 9'800);
  EXPECT_EQ(asked["error"], far_below) << asked.dump();
  count(asked["error"] == far_below);
  EXPECT_EQ(holdings(), before);

  // 10,000 bps and more: the whole output given up, on every path.
  auto unlimited = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}, {"max_slippage_bps", 65'535}});
  int n = 0;
  for (const int bps : {10'000, 65'535}) {
    SCOPED_TRACE(bps);
    const std::string all = "Swap refused: a slippage of " + std::to_string(bps) +
                            " bps would accept receiving nothing; ask for at most 9999 bps";
    auto quote = cmd("WalletSwapQuote", socket_swap(bps));
    EXPECT_EQ(quote["error"], all) << quote.dump();
    count(quote["error"] == all);
    const std::string swapped = error("WalletSwap", socket_swap(bps));
    EXPECT_EQ(swapped, all);
    count(swapped == all);
    auto r = agent_line(unlimited["token"], request("all-" + std::to_string(++n), bps));
    EXPECT_EQ(r["error"], all) << r.dump();
    count(r["error"] == all);
    r = human("all-human-" + std::to_string(n), bps);
    EXPECT_EQ(r["error"], all) << r.dump();
    count(r["error"] == all);
    EXPECT_EQ(holdings(), before);
  }
  std::printf("swaps with a slippage that would empty the check refused / tried: %d / %d\n", refused, tried);
  EXPECT_EQ(used(wide), "0");
  EXPECT_EQ(used(unlimited), "0");

  // A key made without a slippage limit has the default one: its record
  // says so, to the human and to the agent.
  auto plain = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}});
  auto details = ok("SlkDetails", {{"slk_id", plain["id"]}});
  EXPECT_EQ(details["constraints"]["max_slippage_bps"], 100) << details.dump();
  auto info = agent_line(plain["token"], {{"type", "get_slk_info"}, {"request_id", "plain-info"}, {"token", plain["token"]}});
  EXPECT_EQ(info["info"]["max_slippage_bps"], 100) << info.dump();
  for (const int bps : {101, 9'800}) {
    SCOPED_TRACE(bps);
    auto r = agent_line(plain["token"], request("plain-" + std::to_string(bps), bps));
    EXPECT_EQ(r, json({{"type", "slk_validation_error"},
                       {"request_id", zazu_test::rid("plain-" + std::to_string(bps))},
                       {"error",
                        {{"code", "PERMISSION_DENIED"},
                         {"operation", "wallet_swap with slippage of " + std::to_string(bps) + " bps"},
                         {"required", "max_slippage_bps of 100"}}}}));
    EXPECT_EQ(holdings(), before);
  }
  // Within it the swap runs and lands: 1 of the input for 2000.000.
  auto r = agent_line(plain["token"], request("plain-100", 100));
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(rpc.token_amount(user_out), 2'000'000u);
  EXPECT_EQ(rpc.token_amount(user_in), before.in - 1'000'000);
}

// No swap binds a minimum output of nothing, on any path: the client
// socket's swap and its quote, an agent's swap under a key and one a human
// would approve (answered at once, never shown). 1 raw unit of the input
// quotes 2 units of the 0-decimal output, at least 2 once 50 bps are taken
// and rounded up. A quote of 1 unit binds a minimum of 0 units on chain, a
// quote of nothing and a reference of nothing check nothing: each refused,
// saying so, nothing moves. A confirmed minimum of 0 is refused before any
// quote.
TEST_F(SwapTest, NoSwapBindsAMinimumOfNothing) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}});
  struct Case {
    std::string name;
    std::vector<json> scripts;  // each asked once per path
    std::string reason;         // after "Swap refused: "
  };
  const auto rate = [](const char* path, int per_mille) { return json{{"path", path}, {"variant", "rate"}, {"amount", per_mille}}; };
  const std::vector<Case> cases = {
      {"a quote of 1 unit that the reference matches, its own minimum 0",
       {rate("/jup/quote", 500), rate("/ray/compute/swap-base-in", 500)},
       "the Jupiter quote's own minimum output is 0 of " + empty_mint + ": it would accept receiving nothing"},
      {"a quote of nothing", {rate("/jup/quote", 0)},
       "the Jupiter quote promises nothing (0 of " + empty_mint + ") for the amount asked"},
      {"a reference of nothing", {rate("/ray/compute/swap-base-in", 0)},
       "Raydium quotes nothing (0 of " + empty_mint + ") for the same amount: no reference checks the Jupiter quote"},
  };
  const Holdings before = holdings();
  int refused = 0, tried = 0, n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = "Swap refused: " + c.reason;
    const auto count = [&](bool held) {
      ++tried;
      refused += held && holdings() == before;
    };
    const auto script = [&] {
      for (const auto& one : c.scripts) services->script(one);
    };
    script();
    auto quote = cmd("WalletSwapQuote", swap_params(in_mint, empty_mint, "0.000001", "jupiter"));
    EXPECT_EQ(quote["error"], expected) << quote.dump();
    count(quote["error"] == expected);
    script();
    const std::string socket_error = error("WalletSwap", swap_params(in_mint, empty_mint, "0.000001", "jupiter"));
    EXPECT_EQ(socket_error, expected);
    count(socket_error == expected);
    script();
    auto keyed = agent_swap(k["token"], "zero-" + std::to_string(++n), in_mint, empty_mint, "0.000001", "jupiter");
    EXPECT_EQ(keyed["success"], false) << keyed.dump();
    EXPECT_EQ(keyed["error"], expected);
    count(keyed["error"] == expected);
    script();
    const std::string asked = zazu_test::rid("zero-human-" + std::to_string(n));
    auto human = agent_exchange(daemon->agent_socket(),
                                {{"request",
                                  {{"type", "wallet_swap"}, {"request_id", asked}, {"wallet_name", "alpha"}, {"input_mint", in_mint},
                                   {"output_mint", empty_mint}, {"amount", "0.000001"}, {"platform", "jupiter"}}}});
    EXPECT_EQ(human["error"], expected) << human.dump();
    for (auto& r : ok("ListRequests")) EXPECT_NE(r["id"], asked);
    count(human["error"] == expected);
    EXPECT_EQ(holdings(), before);
  }
  auto params = swap_params(in_mint, empty_mint, "0.000001", "jupiter");
  params["min_out_amount"] = 0;
  const std::string zero = error("WalletSwap", params);
  EXPECT_EQ(zero, "Swap refused: a minimum output of 0 would accept receiving nothing; quote again");
  ++tried;
  refused += zero == "Swap refused: a minimum output of 0 would accept receiving nothing; quote again" && holdings() == before;
  std::printf("swaps with a minimum of nothing refused / tried: %d / %d\n", refused, tried);
  EXPECT_EQ(used(k), "0");

  // The honest quote: at least 2 (1.99 rounded up), shown and bound; it lands.
  auto quote = ok("WalletSwapQuote", swap_params(in_mint, empty_mint, "0.000001", "jupiter"));
  EXPECT_EQ(quote["min_out"], "2");
  EXPECT_EQ(quote["min_out_amount"], 2);
  params["min_out_amount"] = quote["min_out_amount"];
  auto r = ok("WalletSwap", params);
  EXPECT_TRUE(r["signature"].is_string()) << r.dump();
  EXPECT_EQ(rpc.token_amount(user_empty), 2u);
}

// A swap under a key that lands and fails on chain (its pool no longer
// delivers when it runs) gives back nothing of what the wallet paid: its
// fee and its priority fee stay charged to the key, so that what the key
// has used equals what the wallet lost, to the lamport.
TEST_F(SwapTest, ASwapThatLandsAndFailsOnChainStaysChargedItsFee) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "0.02"}});
  // 1,000,000 micro-lamports per unit for 1,400,000 units: 1.4 million
  // lamports of priority fee, beside the 5,000 of the signature.
  constexpr std::uint64_t kPaid = kFee + 1'400'000;
  const Holdings before = holdings();
  int n = 0;
  for (const std::string path : {"/jup/swap", "/ray/transaction/swap-base-in", "/jup/swap"}) {
    SCOPED_TRACE(path);
    services->script({{"path", path}, {"variant", "failOnChain"}, {"priority", 1'000'000}});
    // Each its own amount: two alike under one blockhash would be one transaction.
    ++n;
    auto r = agent_swap(k["token"], "fails-" + std::to_string(n), in_mint, out_mint, "0.00" + std::to_string(n),
                        path == "/jup/swap" ? "jupiter" : "raydium");
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_FALSE(r.value("outcome_unknown", false)) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find("custom program error: 0x1"), std::string::npos) << r.dump();
  }
  const Holdings after = holdings();
  EXPECT_EQ(after.in, before.in);
  EXPECT_EQ(after.out, before.out);
  const std::uint64_t lost = before.sol - after.sol;
  EXPECT_EQ(lost, 3 * kPaid);
  EXPECT_EQ(used(k), sol_text(lost));
  std::printf("key usage against wallet loss after landed-and-failed swaps: %s SOL / %s SOL\n", used(k).c_str(),
              sol_text(lost).c_str());
  for (auto& u : ok("SlkUsageHistory", {{"slk_id", k["id"]}})) EXPECT_EQ(u["outcome"], "failed") << u.dump();
}

// Agents swap SOL at once under one key into a token the wallet holds no
// account of yet: each swap is measured while the account does not exist
// (the simulations are answered late), each creates it if missing, and only
// the first to land pays its rent. Each use is settled from what its own
// transaction cost, so the key has used exactly what the wallet lost.
TEST_F(SwapTest, ConcurrentKeyedSwapsIntoANewAccountAreEachChargedWhatTheyPaid) {
  constexpr int kAgents = 3;
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}});
  const std::string fresh = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  const std::string account = zazu_peers::crosscheck(json::array({ata_op(addr, fresh)}))[0];
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const auto sol = rpc.balance(addr);
  rpc.inject("simulateTransaction", "late", kAgents, 1500);
  std::vector<std::future<json>> agents;
  for (int a = 0; a < kAgents; ++a)
    agents.push_back(std::async(std::launch::async, [&, a] {
      return agent_swap(k["token"], "into-new-" + std::to_string(a), kWrappedSol, fresh, "0.01" + std::to_string(a + 1),
                        a % 2 ? "raydium" : "jupiter");
    }));
  int landed = 0;
  std::uint64_t swapped = 0;
  for (int a = 0; a < kAgents; ++a) {
    auto r = agents[static_cast<std::size_t>(a)].get();
    EXPECT_EQ(r["success"], true) << r.dump();
    if (r["success"] == true) {
      ++landed;
      swapped += 10'000'000 + static_cast<std::uint64_t>(a + 1) * 1'000'000;
    }
  }
  EXPECT_EQ(landed, kAgents);
  EXPECT_TRUE(rpc.account_exists(account));
  const std::uint64_t lost = sol - rpc.balance(addr);
  EXPECT_EQ(lost, swapped + kAgents * kFee + rent);
  EXPECT_EQ(used(k), sol_text(lost));
  std::printf("concurrent keyed swaps into a new account: key used %s SOL, the wallet lost %s SOL\n", used(k).c_str(),
              sol_text(lost).c_str());
}

// Agents send a token at once under one key to one recipient with no
// account of it yet: each send creates the account if missing (the
// idempotent instruction), so every one lands, and only the first to land
// pays its rent; the key has used exactly what the wallet lost.
TEST_F(SwapTest, ConcurrentKeyedTokenSendsToOneNewRecipientAllLand) {
  constexpr int kSends = 10;
  auto k = key({{"wallet_ids", json::array({id})}, {"can_send_tokens", true}, {"total_amount", "1"},
                {"token_constraints", {{in_mint, {{"total_budget", "100"}}}}}});
  const std::string to = fresh_address(9);
  const std::string theirs = zazu_peers::crosscheck(json::array({ata_op(to, in_mint)}))[0];
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const auto sol = rpc.balance(addr), tokens = rpc.token_amount(user_in);
  rpc.inject("simulateTransaction", "late", kSends, 1500);
  std::vector<std::future<json>> senders;
  for (int i = 0; i < kSends; ++i)
    senders.push_back(std::async(std::launch::async, [&, i] {
      return agent_line(k["token"], {{"type", "wallet_token_send"}, {"request_id", "to-new-" + std::to_string(i)}, {"wallet_name", "alpha"},
                                     {"mint", in_mint}, {"recipient", to}, {"amount", "0.0000" + std::to_string(10 + i)}});
    }));
  int landed = 0;
  std::uint64_t sent = 0;
  for (int i = 0; i < kSends; ++i) {
    auto r = senders[static_cast<std::size_t>(i)].get();
    if (r.value("success", false)) {
      ++landed;
      sent += static_cast<std::uint64_t>(10 + i);
    } else {
      ADD_FAILURE() << r.dump();
    }
  }
  std::printf("concurrent token sends to one new recipient landed / sent: %d / %d\n", landed, kSends);
  EXPECT_EQ(landed, kSends);
  EXPECT_EQ(rpc.token_amount(theirs), sent);
  EXPECT_EQ(tokens - rpc.token_amount(user_in), sent);
  const std::uint64_t lost = sol - rpc.balance(addr);
  EXPECT_EQ(lost, kSends * kFee + rent);
  EXPECT_EQ(used(k), sol_text(lost));
}

// A quote no reference can check (the other aggregator unreachable or not
// quoting the pair): the person's own swap on the client socket goes ahead;
// under a key it is refused with a reason that says so in plain words (the
// transport's own text never), and nothing moves.
TEST_F(SwapTest, UnderAKeyAQuoteNoReferenceCanCheckIsRefused) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}});
  const Holdings before = holdings();
  struct Case {
    std::string name;
    json script;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"Raydium unreachable", {{"path", "/ray/compute/swap-base-in"}, {"status", 503}},
       "Raydium's quote service could not be reached or gave no quote"},
      {"Raydium quotes no route", {{"path", "/ray/compute/swap-base-in"}, {"status", 200}, {"body", R"({"success":false,"msg":"no pool"})"}},
       "Raydium has no route for this pair"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services->script(c.script);
    auto r = agent_swap(k["token"], "u" + std::to_string(++n), in_mint, out_mint, "0.001", "jupiter");
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_EQ(r["error"], "Swap refused: no independent quote could check it (" + c.why + ")");
    EXPECT_EQ(holdings(), before);
  }
  EXPECT_EQ(used(k), "0");
  services->script(cases[0].script);
  auto r = ok("WalletSwap", swap_params(in_mint, out_mint, "0.001", "jupiter"));
  EXPECT_TRUE(r["signature"].is_string()) << r.dump();
  EXPECT_EQ(rpc.token_amount(user_out), 2'000u);
}

// Every lamport that leaves the wallet's own account counts, into its own
// token accounts too: a 0.1 SOL swap that wraps 1 SOL more into the wallet's
// wrapped-SOL account is refused before signing on the client socket and
// under a key, nothing moves and nothing stays charged.
TEST_F(SwapTest, SolWrappedBeyondTheInputIsRefused) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "2"}});
  const std::string user_wsol = zazu_peers::crosscheck(json::array({ata_op(addr, kWrappedSol)}))[0];
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const Holdings before = holdings();
  for (const std::string platform : {"jupiter", "raydium"}) {
    SCOPED_TRACE(platform);
    const std::string path = platform == "jupiter" ? "/jup/swap" : "/ray/transaction/swap-base-in";
    const std::string refused = std::string("Swap tx build failed: ") + (platform == "jupiter" ? "Jupiter" : "Raydium") +
                                " swap transaction refused: it would take 1.000000000 SOL more out of the wallet's account than the "
                                "quote allows (beyond the fee of 0.000005000 SOL and " +
                                sol9(2 * rent) + " of rent for the accounts it creates)";
    services->script({{"path", path}, {"variant", "overWrap"}});
    EXPECT_EQ(error("WalletSwap", swap_params(kWrappedSol, out_mint, "0.1", platform)), refused);
    services->script({{"path", path}, {"variant", "overWrap"}});
    auto r = agent_swap(k["token"], "w-" + platform, kWrappedSol, out_mint, "0.1", platform);
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_EQ(r["error"], refused);
    EXPECT_EQ(holdings(), before);
    EXPECT_FALSE(rpc.account_exists(user_wsol));
  }
  EXPECT_EQ(used(k), "0");
}

// No false refusals under concurrency: four agents send from one wallet at
// once under one key while the endpoint is slow to simulate, so that other
// sends land between each one's read of the accounts and its simulation.
// Every send lands, the key is charged exactly the amounts and fees, and the
// wallet pays exactly that.
TEST_F(SwapTest, ConcurrentKeyedSendsAllLandAndAreChargedExactly) {
  constexpr int kAgents = 4, kEach = 5;
  auto k = key({{"wallet_ids", json::array({id})}, {"can_send", true}, {"total_amount", "1"}});
  const std::string to = fresh_address(7);
  rpc.airdrop(to, 1'000'000'000ull);
  const auto sol = rpc.balance(addr), theirs = rpc.balance(to);
  rpc.inject("simulateTransaction", "timeout", kAgents * kEach / 2, 150);
  // Each send moves its own amount (0.001 SOL and a few lamports): two
  // identical transfers under one blockhash would be one transaction.
  std::vector<std::future<std::pair<int, std::uint64_t>>> agents;
  for (int a = 0; a < kAgents; ++a)
    agents.push_back(std::async(std::launch::async, [&, a] {
      int landed = 0;
      std::uint64_t moved = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::uint64_t lamports = 1'000'000 + static_cast<std::uint64_t>(a * kEach + i + 1);
        char amount[32];
        std::snprintf(amount, sizeof amount, "0.%09llu", static_cast<unsigned long long>(lamports));
        auto r = agent_line(k["token"], {{"type", "wallet_send"}, {"request_id", "c" + std::to_string(a) + "-" + std::to_string(i)},
                                         {"wallet_name", "alpha"}, {"recipient", to}, {"amount", amount}});
        if (r.value("success", false)) {
          ++landed;
          moved += lamports;
        } else {
          ADD_FAILURE() << r.dump();
        }
      }
      return std::pair{landed, moved};
    }));
  int landed = 0;
  std::uint64_t moved = 0;
  for (auto& f : agents) {
    auto [l, m] = f.get();
    landed += l;
    moved += m;
  }
  EXPECT_EQ(landed, kAgents * kEach) << "concurrent keyed sends landed / sent: " << landed << " / " << kAgents * kEach;
  std::printf("concurrent keyed sends landed / sent: %d / %d\n", landed, kAgents * kEach);
  const std::uint64_t n = static_cast<std::uint64_t>(landed);
  EXPECT_EQ(rpc.balance(to) - theirs, moved);
  EXPECT_EQ(sol - rpc.balance(addr), moved + n * kFee);
  EXPECT_EQ(used(k), sol_text(moved + n * kFee));
}

// An agent's swap that waits for a human is shown with its quote, fetched
// when it arrives: the expected output and the least output, which the
// approval binds (a fresh quote promising less is refused: the price moved).
// An absurd quote is refused at once and never shown. Under a key with its
// fallback to approval on, a quote no reference can check goes to the human
// with its quote instead.
TEST_F(SwapTest, AHumanApprovesASwapWithItsQuoteInView) {
  auto ask = [&](const std::string& rid, json slk = nullptr) {
    json line = {{"request",
                  {{"type", "wallet_swap"}, {"request_id", zazu_test::rid(rid)}, {"wallet_name", "alpha"}, {"input_mint", in_mint},
                   {"output_mint", out_mint}, {"amount", "0.001"}, {"platform", "jupiter"}}}};
    if (!slk.is_null()) line["slk"] = slk;
    return agent_ask(daemon->agent_socket(), line);
  };
  auto row = [&](const std::string& rid) {
    json found;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (found.is_null() && std::chrono::steady_clock::now() < limit) {
      for (auto& r : ok("ListRequests"))
        if (r["id"] == zazu_test::rid(rid)) found = r;
      if (found.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
  };
  // Each figure of the quote carries its unit (the output mint, no symbol known for it).
  const std::string shown = "Swap 0.001 " + in_mint + " \u2192 " + out_mint +
                            " in 'alpha' on devnet (max slippage 50 bps; Jupiter quote: 2.000 " + out_mint +
                            " expected, at least 1.990 " + out_mint + ", which this approval binds; ";
  // What else leaves the wallet, read from the chain with the quote: the
  // signature's fee, the priority fee the route may set, and the rent of
  // the wallet's new account of the output token.
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const std::string costs = "; also leaves the wallet: the network fee (" + sol_text(kFee) +
                            " SOL for its signature, and the priority fee its route sets when the swap is built, at most "
                            "0.005 SOL) and " + sol_text(rent) + " SOL rent to open the wallet's account of " + out_mint +
                            " (kept in that account; returned when it is closed)";
  const Holdings before = holdings();

  // The price moves before the approval: refused, nothing moves.
  auto moved = ask("a1");
  auto held = row("a1");
  ASSERT_FALSE(held.is_null());
  EXPECT_EQ(held["description"], shown + "Raydium quotes 2.000 " + out_mint + ")" + costs);
  services->script({{"path", "/jup/quote"}, {"variant", "rate"}, {"amount", 990}});
  auto approved = ok("ApproveRequest", {{"request_id", zazu_test::rid("a1")}});
  const std::string price_moved = "Swap refused: the price moved; the swap now promises at least 1.971 where 1.990 was confirmed; quote again";
  EXPECT_EQ(approved["outcome"]["error"], price_moved) << approved.dump();
  EXPECT_EQ(moved.get()["error"], price_moved);
  EXPECT_EQ(holdings(), before);

  // An absurd quote is refused when the request arrives; no human is asked.
  services->script({{"path", "/jup/quote"}, {"variant", "absurd"}});
  auto absurd = ask("a2").get();
  EXPECT_EQ(absurd["success"], false) << absurd.dump();
  EXPECT_EQ(absurd["error"], "Swap refused: the Jupiter quote promises 0.001 of " + out_mint +
                                 " where Raydium quotes 2.000 for the same amount, more than the 2.00% margin allows");
  for (auto& r : ok("ListRequests")) EXPECT_NE(r["id"], zazu_test::rid("a2"));
  EXPECT_EQ(holdings(), before);

  // Under a key with its fallback on, Raydium down: the human decides, with
  // the quote and why nothing could check it; approved, it lands exactly.
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}, {"fallback_to_approval", true}});
  services->script({{"path", "/ray/compute/swap-base-in"}, {"status", 503}, {"count", 3}});
  auto fallback = ask("a3", k["token"]);
  held = row("a3");
  ASSERT_FALSE(held.is_null());
  EXPECT_EQ(held["description"],
            shown + "no independent quote could check it (Raydium's quote service could not be reached or gave no quote))" +
                costs);
  approved = ok("ApproveRequest", {{"request_id", zazu_test::rid("a3")}});
  EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
  EXPECT_EQ(fallback.get()["success"], true);
  EXPECT_EQ(rpc.token_amount(user_out), 2'000u);
  // What left the wallet's SOL is what the approval named.
  EXPECT_EQ(before.sol - rpc.balance(addr), kFee + rent);
  EXPECT_EQ(used(k), "0");
}

// A swap into a Token-2022 token names the rent of the account that
// program opens (170 bytes, its owner fixed by an extension, where a base
// token account takes 165), in the quote a front end shows and in the
// description an agent's swap waits with; approved, exactly that leaves.
TEST_F(SwapTest, ASwapIntoAToken2022TokenNamesTheRentOfItsAccount) {
  const std::string out22 =
      rpc.call("zazuTest_createMint", json::array({{{"decimals", 3}, {"program", "token2022"}}})).get<std::string>();
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({170})).get<std::uint64_t>();
  auto quote = ok("WalletSwapQuote", swap_params(in_mint, out22, "0.001", "jupiter"));
  EXPECT_EQ(quote["output_account_rent"], rent) << quote.dump();

  const std::string request_id = zazu_test::rid("token-2022");
  auto asked = std::async(std::launch::async, [&] {
    return agent_exchange(daemon->agent_socket(),
                          {{"type", "wallet_swap"}, {"request_id", request_id}, {"wallet_name", "alpha"}, {"input_mint", in_mint},
                           {"output_mint", out22}, {"amount", "0.001"}, {"platform", "jupiter"}});
  });
  json held;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       held.is_null() && std::chrono::steady_clock::now() < until;) {
    for (auto& r : ok("ListRequests"))
      if (r["id"] == request_id) held = r;
    if (held.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(held.is_null());
  const std::string named = held["description"];
  EXPECT_TRUE(named.ends_with(" and " + sol_text(rent) + " SOL rent to open the wallet's account of " + out22 +
                              " (kept in that account; returned when it is closed)"))
      << named;
  const std::uint64_t sol = rpc.balance(addr);
  auto approved = ok("ApproveRequest", {{"request_id", request_id}});
  EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
  EXPECT_EQ(asked.get()["success"], true);
  EXPECT_EQ(sol - rpc.balance(addr), kFee + rent);
}

}  // namespace

// Eight agents swap SOL at once under one key into a token the wallet holds
// no account of, while the endpoint's ledger (getTransaction) answers null:
// each swap was measured with the rent of that account, only the first to
// land paid it, and none can be charged what the chain says it cost when it
// lands. Each is kept charged its measure meanwhile and settled once the
// ledger answers (looked at again while the daemon runs): the key has then
// used exactly what the wallet lost, seven rents given back.
TEST_F(SwapTest, KeyedSwapsChargedAMeasureAreSettledOnceTheLedgerAnswers) {
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  env.extra.push_back({"ZAZU_SETTLE_AGAIN_MS", "200"});
  start();
  ok("UnlockWallet", {{"wallet_id", id}, {"password", ""}});
  constexpr int kAgents = 8;
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "1"}});
  const std::string fresh = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const auto sol = rpc.balance(addr);
  rpc.call("zazuTest_lag", json::array({{{"transactions", "null"}}}));
  rpc.inject("simulateTransaction", "late", kAgents, 1500);
  std::vector<std::future<json>> agents;
  for (int a = 0; a < kAgents; ++a)
    agents.push_back(std::async(std::launch::async, [&, a] {
      return agent_swap(k["token"], "measured-" + std::to_string(a), kWrappedSol, fresh, "0.01" + std::to_string(a + 1),
                        a % 2 ? "raydium" : "jupiter");
    }));
  std::uint64_t swapped = 0;
  for (int a = 0; a < kAgents; ++a) {
    auto r = agents[static_cast<std::size_t>(a)].get();
    EXPECT_EQ(r["success"], true) << r.dump();
    if (r["success"] == true) swapped += 10'000'000 + static_cast<std::uint64_t>(a + 1) * 1'000'000;
  }
  const std::uint64_t lost = sol - rpc.balance(addr);
  EXPECT_EQ(lost, swapped + kAgents * kFee + rent);
  // Every use recorded with its measure (none left pending), the ledger
  // still silent: the key is charged more than the wallet lost.
  const auto recorded = [&] {
    for (auto& u : ok("SlkUsageHistory", {{"slk_id", k["id"]}}))
      if (u["outcome"] == "pending") return false;
    return true;
  };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !recorded() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("keyed swaps whose cost the ledger cannot say: key used %s SOL, the wallet lost %s SOL\n", used(k).c_str(),
              sol_text(lost).c_str());
  EXPECT_NE(used(k), sol_text(lost)) << "each charged its measure while the ledger is silent";
  // The ledger answers: each use is settled from what its own transaction cost.
  rpc.call("zazuTest_lag", json::array({json::object()}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (used(k) != sol_text(lost) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(used(k), sol_text(lost));
  for (auto& u : ok("SlkUsageHistory", {{"slk_id", k["id"]}})) EXPECT_EQ(u["outcome"], "success") << u.dump();
}

// A keyed swap whose window the wallet reads from a backend 200 blocks
// behind (a load-balanced endpoint), the transaction itself built on a fresh
// blockhash by the aggregator: the endpoint's send service holds it while
// the chain moves 120 blocks on, past that stale window and the 150 blocks
// the wallet once allowed beyond it, still within the life of the blockhash
// the transaction carries; then it lands. It is answered as landed and
// charged what left the wallet, live and after a kill -9 of the daemon
// while it waits (settled at the next start): never "blockhash expired",
// never charged 0.
TEST_F(SwapTest, AKeyedSwapLandedWithinItsOwnBlockhashsLifeIsNeverCalledExpired) {
  auto k = key({{"wallet_ids", json::array({id})}, {"can_swap", true}, {"total_amount", "2"}});
  std::uint64_t charged = 0;
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the daemon killed while the swap is held" : "answered live");
    const auto sol = rpc.balance(addr), out = rpc.token_amount(user_out);
    const std::string used_before = used(k);
    rpc.call("zazuTest_lag", json::array({{{"staleWindow", 200}, {"holdSends", true}}}));
    std::atomic<bool> done{false};
    const auto held = [&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (rpc.call("zazuTest_heldSends").get<int>() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return rpc.call("zazuTest_heldSends").get<int>() >= 1;
    };
    // Past the stale window by 70 blocks, 30 short of the transaction's own
    // 150; lands once the daemon has looked at the chain there on two looks
    // well apart (some 20 status reads, twice as many as two looks need).
    const auto land_late = [&] {
      rpc.call("zazuTest_clearRequests");
      rpc.call("zazuTest_advanceBlockHeight", json::array({120}));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      const auto polls = [&] {
        int n = 0;
        for (const auto& r : rpc.requests()) n += r["method"] == "getSignatureStatuses";
        return n;
      };
      while (!done && polls() < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(rpc.call("zazuTest_landHeldSends").get<int>(), 1);
      rpc.call("zazuTest_lag", json::array({json::object()}));
    };
    const std::string rid = killed ? "late-swap-killed" : "late-swap-live";
    // Each its own amount: two alike under one blockhash would be one transaction.
    const std::string amount = killed ? "0.25" : "0.5";
    if (!killed) {
      std::thread helper([&] {
        if (held()) land_late();
      });
      auto r = agent_swap(k["token"], rid, kWrappedSol, out_mint, amount, "jupiter");
      done = true;
      helper.join();
      EXPECT_EQ(r["success"], true) << r.dump();
    } else {
      auto answer = std::async(std::launch::async, [&] { return agent_swap(k["token"], rid, kWrappedSol, out_mint, amount, "jupiter"); });
      ASSERT_TRUE(held());
      daemon->signal(SIGKILL);
      EXPECT_EQ(daemon->wait_exit(), -1);
      EXPECT_THROW(answer.get(), std::runtime_error);
      std::thread helper(land_late);
      start();
      ok("UnlockWallet", {{"wallet_id", id}, {"password", ""}});
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      for (;;) {
        bool pending = false;
        for (auto& u : ok("SlkUsageHistory", {{"slk_id", k["id"]}})) pending |= u["outcome"] == "pending";
        if (!pending || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      done = true;
      helper.join();
    }
    EXPECT_EQ(rpc.token_amount(user_out) - out, killed ? 500'000'000u : 1'000'000'000u) << "it landed";
    const std::uint64_t lost = sol - rpc.balance(addr);
    std::printf("keyed swap landed late (%s): the wallet lost %s SOL, the key used %s SOL (before: %s)\n",
                killed ? "killed" : "live", sol_text(lost).c_str(), used(k).c_str(), used_before.c_str());
    charged += lost;
    EXPECT_EQ(used(k), sol_text(charged)) << "charged what left the wallet";
    for (auto& u : ok("SlkUsageHistory", {{"slk_id", k["id"]}})) {
      EXPECT_EQ(u["outcome"], "success") << u.dump();
      EXPECT_EQ(u["error"].is_string() && u["error"].get<std::string>().find("expired") != std::string::npos, false) << u.dump();
    }
  }
}

// A transaction handed to the endpoint is sent, whatever the send call
// answers. A load-balanced endpoint that passed a send on and retried it on
// a second node answers sendTransaction with -32002 and data.err
// "AlreadyProcessed", although the transaction is the request's own and has
// landed. On every path (under a key, approved by the human, a front end's
// command) and for every kind (SOL, a token, a swap) the request is answered
// with its signature, an approved request's row reads success with it, the
// payment moves once, and a key is charged what left the wallet, so its
// limits hold: after a 0.04 SOL send under a 0.05 SOL total a second is
// refused, after 40 under a 50-unit token budget a second 40, after a 0.2
// SOL swap under a 0.3 SOL total a second 0.2.
TEST_F(SwapTest, ASendAnsweredAlreadyProcessedWasSentOnEveryPath) {
  rpc.call("zazuTest_mintTo", json::array({{{"mint", in_mint}, {"owner", addr}, {"amount", 100'000'000}}}));
  enum class Path { Keyed, Approved, FrontEnd };
  enum class What { Sol, Token, Swap };
  struct Case {
    const char* name;
    Path path;
    What what;
  };
  const Case cases[] = {
      {"keyed SOL send", Path::Keyed, What::Sol},          {"approved SOL send", Path::Approved, What::Sol},
      {"a front end's SOL send", Path::FrontEnd, What::Sol}, {"keyed token send", Path::Keyed, What::Token},
      {"a front end's token send", Path::FrontEnd, What::Token}, {"keyed swap", Path::Keyed, What::Swap},
      {"approved swap", Path::Approved, What::Swap},        {"a front end's swap", Path::FrontEnd, What::Swap},
  };
  const auto row = [&](const std::string& request_id) {
    json found;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (found.is_null() && std::chrono::steady_clock::now() < limit) {
      for (auto& r : ok("ListRequests"))
        if (r["id"] == request_id) found = r;
      if (found.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
  };
  const auto signature_of = [](const json& j) {
    return j.is_object() && j.contains("signature") && j["signature"].is_string() ? j["signature"].get<std::string>()
                                                                                  : std::string();
  };
  std::uint8_t tag = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = fresh_address(++tag);
    const std::string to_tokens = zazu_peers::crosscheck(json::array({ata_op(to, in_mint)}))[0];
    json request;
    json key_changes = {{"wallet_ids", json::array({id})}};
    const char* second_refused = "AMOUNT_EXCEEDS_BUDGET";
    switch (c.what) {
      case What::Sol:
        request = {{"type", "wallet_send"}, {"wallet_name", "alpha"}, {"recipient", to}, {"amount", "0.04"}};
        key_changes.update({{"can_send", true}, {"total_amount", "0.05"}});
        break;
      case What::Token:
        request = {{"type", "wallet_token_send"}, {"wallet_name", "alpha"}, {"mint", in_mint}, {"recipient", to},
                   {"amount", "40"}};
        key_changes.update(
            {{"can_send_tokens", true}, {"total_amount", "1"}, {"token_constraints", {{in_mint, {{"total_budget", "50"}}}}}});
        second_refused = "TOKEN_BUDGET_EXCEEDED";
        break;
      case What::Swap:
        request = {{"type", "wallet_swap"}, {"wallet_name", "alpha"}, {"input_mint", kWrappedSol}, {"output_mint", out_mint},
                   {"amount", "0.2"}, {"platform", "jupiter"}};
        key_changes.update({{"can_swap", true}, {"total_amount", "0.3"}});
        break;
    }
    const json k = c.path == Path::Keyed ? key(key_changes) : json();
    const auto sol = rpc.balance(addr), tokens = rpc.token_amount(user_in), out = rpc.token_amount(user_out);
    const std::string request_id = std::string("already-processed ") + c.name;
    request["request_id"] = request_id;

    // Each over a blockhash of its own (equal swaps over one blockhash would
    // be one transaction).
    rpc.call("zazuTest_expireBlockhash");
    rpc.call("zazuTest_answerSendsAlreadyProcessed", json::array({1}));
    std::string signature;
    if (c.path == Path::Keyed) {
      const json r = agent_line(k["token"], request);
      EXPECT_EQ(r["success"], true) << r.dump();
      EXPECT_FALSE(r.contains("outcome_unknown")) << r.dump();
      signature = signature_of(r);
    } else if (c.path == Path::Approved) {
      request["request_id"] = zazu_test::rid(request_id);
      auto asked = agent_ask(daemon->agent_socket(), {{"request", request}});
      ASSERT_FALSE(row(request["request_id"]).is_null());
      const json approved = ok("ApproveRequest", {{"request_id", request["request_id"]}});
      EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
      const json r = asked.get();
      EXPECT_EQ(r["success"], true) << r.dump();
      signature = signature_of(r);
      const json stored = row(request["request_id"]);
      EXPECT_EQ(stored["outcome"], "success") << stored.dump();
      EXPECT_EQ(stored["tx_signature"], signature) << stored.dump();
    } else {
      json r;
      if (c.what == What::Sol)
        r = cmd("WalletSend", {{"wallet_id", id}, {"recipient", to}, {"amount", "0.04"}});
      else if (c.what == What::Token)
        r = cmd("WalletTokenSend", {{"wallet_id", id}, {"mint", in_mint}, {"recipient", to}, {"amount", "40"}});
      else
        r = cmd("WalletSwap", swap_params(kWrappedSol, out_mint, "0.2", "jupiter"));
      EXPECT_EQ(r["status"], "ok") << r.dump();
      signature = signature_of(r["data"]);
    }
    rpc.call("zazuTest_answerSendsAlreadyProcessed", json::array({0}));
    EXPECT_FALSE(signature.empty()) << "answered with its signature";

    // The payment moved once.
    switch (c.what) {
      case What::Sol: EXPECT_EQ(rpc.balance(to), 40'000'000u); break;
      case What::Token:
        EXPECT_EQ(rpc.token_amount(to_tokens), 40'000'000u);
        EXPECT_EQ(tokens - rpc.token_amount(user_in), 40'000'000u);
        break;
      case What::Swap: EXPECT_EQ(rpc.token_amount(user_out) - out, 400'000'000u); break;
    }
    if (c.path != Path::Keyed) continue;
    // Charged what left the wallet; a second of the same is refused.
    const std::uint64_t paid = sol - rpc.balance(addr);
    std::printf("[ figures ] %s answered \"already processed\": the wallet paid %s SOL, the key used %s\n", c.name,
                sol_text(paid).c_str(), used(k).c_str());
    EXPECT_EQ(used(k), sol_text(paid));
    const auto before_second = rpc.balance(addr);
    request["request_id"] = request_id + " again";
    const json again = agent_line(k["token"], request);
    EXPECT_EQ(again["type"], "slk_validation_error") << again.dump();
    EXPECT_EQ(again["error"].is_object() ? again["error"].value("code", "") : "", second_refused) << again.dump();
    EXPECT_EQ(rpc.balance(addr), before_second) << "nothing more left the wallet";
  }
}
