// SolanaRpc against a real Solana runtime (litesvm behind the local JSON-RPC
// server of tests/peers): every transfer is a real signed transaction whose
// effect is read back from the runtime.
#include <gtest/gtest.h>
#include <zstd.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "../common/keypair.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "peers.hpp"
#include "solana/authorities.hpp"
#include "solana/programs.hpp"
#include "wallet/rpc.hpp"
#include "wallet/tokens.hpp"

using namespace zazu_wallet;
using namespace zazu_wallet::rpc;
using zazu_solana::Keypair;
using zazu_solana::Pubkey;
using nlohmann::json;

namespace {

constexpr std::uint64_t kSol = 1'000'000'000;
constexpr std::uint64_t kFee = 5'000;

using zazu_test::fresh_keypair;

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    server = std::make_unique<zazu_peers::RpcServer>();
    rpc = SolanaRpc::create(server->url(), "localnet");
    rpc.options.poll_interval = std::chrono::milliseconds(40);
    rpc.options.confirm_timeout = std::chrono::milliseconds(4000);
    rpc.options.http.total_timeout = std::chrono::milliseconds(3000);
    rpc.options.looks_apart = std::chrono::milliseconds(200);
    alice = fresh_keypair();
    bob = fresh_keypair();
    server->airdrop(alice.pubkey().to_base58(), 10 * kSol);
  }

  std::uint64_t balance(const Keypair& k) const { return server->balance(k.pubkey().to_base58()); }
  std::string mint(int decimals, bool token2022 = false) const {
    return server->call("zazuTest_createMint", {{{"decimals", decimals}, {"program", token2022 ? "token2022" : "token"}}}).get<std::string>();
  }
  std::string mint_to(const std::string& mint, const Keypair& owner, std::uint64_t amount) const {
    return server->call("zazuTest_mintTo", {{{"mint", mint}, {"owner", owner.pubkey().to_base58()}, {"amount", amount}}}).get<std::string>();
  }
  std::string ata(const Keypair& owner, const std::string& mint, bool token2022 = false) const {
    return zazu_solana::associated_token_address(owner.pubkey(),
                                                 token2022 ? zazu_solana::token_2022_program() : zazu_solana::token_program(),
                                                 *Pubkey::parse(mint))
        .to_base58();
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r["method"].get<std::string>());
    return out;
  }
  std::size_t count(const std::string& method) const {
    auto m = methods();
    return static_cast<std::size_t>(std::count(m.begin(), m.end(), method));
  }
  void clear_requests() const { server->call("zazuTest_clearRequests"); }

  std::unique_ptr<zazu_peers::RpcServer> server;
  SolanaRpc rpc;
  Keypair alice, bob;
};

}  // namespace

TEST_F(Runtime, BalanceAndAddressTexts) {
  EXPECT_EQ(*rpc.get_balance(alice.pubkey().to_base58()), 10 * kSol);
  EXPECT_EQ(*rpc.get_balance(bob.pubkey().to_base58()), 0u);
  clear_requests();
  EXPECT_EQ(rpc.get_balance("0OIl").error().text(), "RPC error: Invalid address: Invalid Base58 string");
  EXPECT_EQ(rpc.get_balance("abc").error().text(), "RPC error: Invalid address: String is the wrong size");
  EXPECT_EQ(rpc.request_airdrop("abc", 1).error().text(), "RPC error: Invalid address: String is the wrong size");
  EXPECT_TRUE(methods().empty());  // nothing was asked
}

TEST_F(Runtime, RetryRuleOnTransientFailures) {
  const std::string addr = alice.pubkey().to_base58();
  struct Case {
    std::string kind;
    std::string word;
  } cases[] = {{"http429", "HTTP status 429 Too Many Requests"}, {"http502", "502"}, {"http503", "503"}};
  for (const auto& c : cases) {
    clear_requests();
    server->inject("getBalance", c.kind, 3);
    auto r = rpc.get_balance(addr);
    ASSERT_FALSE(r) << c.kind;
    // The cause, said once.
    EXPECT_TRUE(r.error().text().starts_with("RPC error: HTTP status ")) << r.error().text();
    EXPECT_NE(r.error().text().find(c.word), std::string::npos) << r.error().text();
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 3u) << c.kind;
    const auto gap1 = reqs[1]["at"].get<std::int64_t>() - reqs[0]["at"].get<std::int64_t>();
    const auto gap2 = reqs[2]["at"].get<std::int64_t>() - reqs[1]["at"].get<std::int64_t>();
    EXPECT_GE(gap1, 95);
    EXPECT_LT(gap1, 400);
    EXPECT_GE(gap2, 195);
    EXPECT_LT(gap2, 700);
  }
  // Two failures, then an answer: the third attempt's value.
  clear_requests();
  server->inject("getBalance", "http503", 2);
  EXPECT_EQ(*rpc.get_balance(addr), 10 * kSol);
  EXPECT_EQ(count("getBalance"), 3u);
  // Not transient: one request only.
  clear_requests();
  server->inject("getMinimumBalanceForRentExemption", "rpcError", 1, 0, "Invalid param: bad length");
  auto rent = rpc.get_rent_exemption_minimum(0);
  EXPECT_EQ(rent.error().text(), "RPC error: Failed to get rent exemption: RPC response error -32602: Invalid param: bad length");
  EXPECT_EQ(count("getMinimumBalanceForRentExemption"), 1u);
  // Time-outs and lost connections are transient.
  clear_requests();
  rpc.options.http.total_timeout = std::chrono::milliseconds(300);
  server->inject("getBalance", "timeout", 1, 1000);
  server->inject("getBalance", "close", 1);
  EXPECT_EQ(*rpc.get_balance(addr), 10 * kSol);
  EXPECT_EQ(count("getBalance"), 3u);
}

TEST_F(Runtime, MaxSendableEdges) {
  const std::uint64_t rent = *rpc.get_rent_exemption_minimum(0);
  EXPECT_GT(rent, 0u);
  auto empty = rpc.calculate_max_sendable(bob.pubkey().to_base58());
  EXPECT_EQ(*empty, std::make_tuple(std::uint64_t{0}, rent, kFee));
  server->airdrop(bob.pubkey().to_base58(), rent + kFee);
  EXPECT_EQ(std::get<0>(*rpc.calculate_max_sendable(bob.pubkey().to_base58())), 0u);
  server->airdrop(bob.pubkey().to_base58(), 1);
  EXPECT_EQ(std::get<0>(*rpc.calculate_max_sendable(bob.pubkey().to_base58())), 1u);
  server->inject("getBalance", "rpcError", 1, 0, "boom");
  EXPECT_EQ(rpc.calculate_max_sendable(bob.pubkey().to_base58()).error().detail, "RPC response error -32602: boom");
}

// An endpoint that answers with values nested beyond the reader's depth
// limit (300,000 arrays deep, 600 KB; or just past the limit) gets an error
// naming it, as any malformed answer does; nothing reads or copies the
// value recursively.
TEST_F(Runtime, AnswersNestedTooDeepAreRefusedNamingTheEndpoint) {
  const std::string owner = alice.pubkey().to_base58();
  const std::string refused = "invalid JSON-RPC answer from " + server->url() + ": recursion limit exceeded at line 1 column ";
  for (int depth : {300'000, 200}) {
    clear_requests();
    server->call("zazuTest_inject", {{{"method", "*"}, {"kind", "deepValue"}, {"count", 100}, {"depth", depth}}});
    auto tokens = get_token_accounts(rpc, owner);
    ASSERT_FALSE(tokens) << depth;
    EXPECT_TRUE(tokens.error().text().starts_with("RPC error: Failed to get token accounts: " + refused))
        << tokens.error().text();
    auto balance = rpc.get_balance(owner);
    ASSERT_FALSE(balance) << depth;
    EXPECT_TRUE(balance.error().text().starts_with("RPC error: " + refused)) << balance.error().text();
    EXPECT_GE(count("getTokenAccountsByOwner"), 2u);
    server->call("zazuTest_clearInjections");
  }
  // The endpoint answering again, so is it read again.
  EXPECT_EQ(*rpc.get_balance(owner), 10 * kSol);
  EXPECT_TRUE(get_token_accounts(rpc, owner));
}

TEST_F(Runtime, AirdropAndAccountEncodings) {
  auto sig = rpc.request_airdrop(bob.pubkey().to_base58(), 2 * kSol);
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_TRUE(zazu_solana::Signature::parse(*sig));
  EXPECT_EQ(balance(bob), 2 * kSol);
  server->inject("requestAirdrop", "http429", 3);
  EXPECT_TRUE(rpc.request_airdrop(bob.pubkey().to_base58(), 1).error().detail.starts_with("Airdrop request failed: HTTP status 429"));
  server->inject("getSignatureStatuses", "rpcError", 1, 0, "nope");
  EXPECT_EQ(rpc.request_airdrop(bob.pubkey().to_base58(), 1).error().detail,
            "Airdrop confirmation failed: RPC response error -32602: nope");

  // Token program detection and the three data encodings agree.
  const std::string m1 = mint(6), m2 = mint(9, true);
  EXPECT_EQ(rpc.detect_program_owner(*Pubkey::parse(m1)), zazu_solana::token_program());
  EXPECT_EQ(rpc.detect_program_owner(*Pubkey::parse(m2)), zazu_solana::token_2022_program());
  EXPECT_EQ(rpc.detect_program_owner(alice.pubkey()), std::nullopt);
  EXPECT_EQ(rpc.detect_program_owner(fresh_keypair().pubkey()), std::nullopt);
  auto plain = rpc.get_account_info(*Pubkey::parse(m2), "base64");
  auto zstd = rpc.get_account_info(*Pubkey::parse(m2), "base64+zstd");
  ASSERT_TRUE(plain && zstd && *plain && *zstd);
  EXPECT_EQ((*plain)->data.size(), 82u);
  EXPECT_EQ((*plain)->data, (*zstd)->data);
  EXPECT_EQ((*plain)->data[44], 9);  // decimals
}

TEST(ZstdData, CompressedFramesDecode) {
  // A frame with real compression (made by the library itself) and garbage.
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 7);
  std::vector<std::uint8_t> frame(ZSTD_compressBound(data.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3));
  EXPECT_LT(frame.size(), 200u);
  EXPECT_EQ(*decode_account_data(zazu_base::base64_encode(frame), "base64+zstd"), data);
  EXPECT_FALSE(decode_account_data(zazu_base::base64_encode(data), "base64+zstd"));
  frame.pop_back();
  EXPECT_FALSE(decode_account_data(zazu_base::base64_encode(frame), "base64+zstd"));
  EXPECT_FALSE(decode_account_data("!!", "base64"));
}

TEST_F(Runtime, SendLamportsLands) {
  clear_requests();
  auto sig = rpc.send_lamports(alice, bob.pubkey().to_base58(), 1'005'000'000);
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(balance(bob), 1'005'000'000u);
  EXPECT_EQ(balance(alice), 10 * kSol - 1'005'000'000 - kFee);
  // The blockhash is read once, with its life: no second read of where it
  // can land.
  EXPECT_EQ(methods()[0], "getLatestBlockhash");
  EXPECT_EQ(methods()[1], "simulateTransaction");
  // The network the endpoint serves, read right before it leaves.
  EXPECT_EQ(methods()[2], "getGenesisHash");
  EXPECT_EQ(methods()[3], "sendTransaction");
  EXPECT_EQ(methods()[4], "getSignatureStatuses");
  // The runtime knows the transaction under the returned signature.
  auto tx = server->call("getTransaction", {*sig, {{"encoding", "json"}}});
  EXPECT_EQ(tx["transaction"]["signatures"][0], *sig);
  EXPECT_TRUE(tx["meta"]["err"].is_null());
}

// A send leaves only for the network it is meant for: the endpoint's genesis
// hash is read right before, and on another network, or when it cannot be
// read, nothing leaves (not even to be recorded), saying which network was
// meant and which the endpoint serves. On the network meant, what is
// recorded before it leaves carries that genesis hash and the endpoint.
TEST_F(Runtime, ASendLeavesOnlyForTheNetworkItIsMeantFor) {
  std::optional<Sending> seen;
  const BeforeSend keep = [&](const Sending& s) -> std::expected<void, NotKept> {
    seen = s;
    return {};
  };
  const std::string to = bob.pubkey().to_base58();
  const auto send = [&] {
    auto msg = rpc.transfer_message(alice.pubkey(), to, kSol);
    EXPECT_TRUE(msg);
    return rpc.sign_and_send(*msg, alice, keep);
  };
  clear_requests();
  rpc.options.expected_chain = "solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp";  // mainnet's
  auto r = send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail,
            "Transaction not sent: the endpoint now serves devnet, not mainnet, the network the transaction was meant for");
  EXPECT_FALSE(r.error().may_still_land);
  server->inject("getGenesisHash", "rpcError", 1, 0, "no genesis");
  r = send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail,
            "Transaction not sent: the network the endpoint serves could not be read (RPC response error -32602: no "
            "genesis); the transaction was meant for mainnet");
  EXPECT_FALSE(seen) << "nothing recorded";
  EXPECT_EQ(count("sendTransaction"), 0u);
  EXPECT_EQ(balance(bob), 0u);

  // No network expected (the wallet's is not known): a network that cannot
  // be read, or not within its bound, is no network to send to either.
  rpc.options.expected_chain.reset();
  server->inject("getGenesisHash", "rpcError", 1, 0, "no genesis");
  r = send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail,
            "Transaction not sent: the network the endpoint serves could not be read (RPC response error -32602: no "
            "genesis)");
  server->inject("getGenesisHash", "timeout", 5, 20'000);
  const auto started = std::chrono::steady_clock::now();
  r = send();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().detail.starts_with("Transaction not sent: the network the endpoint serves could not be read ("))
      << r.error().detail;
  EXPECT_LT(took, kNetworkReadBound + std::chrono::seconds(5)) << "read within its bound";
  server->call("zazuTest_clearInjections");
  EXPECT_FALSE(seen) << "nothing recorded";
  EXPECT_EQ(count("sendTransaction"), 0u);
  EXPECT_EQ(balance(bob), 0u);

  rpc.options.expected_chain = "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1";  // devnet's, the runtime's
  r = send();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->genesis, zazu_peers::kDevnetGenesis);
  EXPECT_EQ(seen->endpoint, server->url());
  EXPECT_EQ(balance(bob), kSol);
}

TEST_F(Runtime, SendLamportsFailureTexts) {
  const std::string to = bob.pubkey().to_base58();
  EXPECT_EQ(rpc.send_lamports(alice, "xyz0", kSol).error().text(), "RPC error: Invalid recipient address: Invalid Base58 string");
  // The blockhash read is retried on a transient failure (three attempts).
  server->inject("getLatestBlockhash", "http503", 3);
  EXPECT_EQ(rpc.send_lamports(alice, to, kSol).error().detail, "Failed to get blockhash: HTTP status 503 Service Unavailable");
  server->inject("simulateTransaction", "rpcError", 1, 0, "sim down");
  EXPECT_EQ(rpc.send_lamports(alice, to, kSol).error().detail, "Simulation RPC error: RPC response error -32602: sim down");
  // More than the balance: the runtime refuses it in the simulation; nothing is sent.
  clear_requests();
  auto r = rpc.send_lamports(alice, to, 11 * kSol);
  EXPECT_EQ(r.error().detail, "Transaction simulation failed: Error processing Instruction 0: custom program error: 0x1");
  EXPECT_EQ(count("sendTransaction"), 0u);
  server->inject("simulateTransaction", "simulationError", 1, 0, "BlockhashNotFound");
  EXPECT_EQ(rpc.send_lamports(alice, to, kSol).error().detail, "Transaction simulation failed: Blockhash not found");
  // A refusal by sendTransaction itself came once the transaction was
  // handed over: it may still land (an endpoint may have passed it on).
  server->inject("sendTransaction", "rpcError", 1, 0, "Transaction simulation failed: Blockhash not found");
  auto refused = rpc.send_lamports(alice, to, kSol);
  EXPECT_TRUE(refused.error().may_still_land);
  EXPECT_TRUE(refused.error().detail.starts_with(
      "Transaction not confirmed: the endpoint answered its send with an error (RPC response error -32602: Transaction "
      "simulation failed: Blockhash not found), but it was handed over and may still land"))
      << refused.error().detail;
  EXPECT_EQ(balance(bob), 0u);
}

TEST_F(Runtime, LandedTransactionIsNeverReportedFailed) {
  const std::string to = bob.pubkey().to_base58();
  // The answer to sendTransaction is lost (time-out), but the runtime
  // executes it: the outcome is read from the status.
  rpc.options.http.total_timeout = std::chrono::milliseconds(300);
  server->inject("sendTransaction", "timeout", 1, 600);
  auto sig = rpc.send_lamports(alice, to, kSol);
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(balance(bob), kSol);
  // Status queries fail for a while and the status is "processed" first.
  server->call("zazuTest_setStatusDelay", {3});
  server->inject("getSignatureStatuses", "http502", 4);
  rpc.options.http.total_timeout = std::chrono::milliseconds(3000);
  sig = rpc.send_lamports(alice, to, kSol + 1);  // not the same bytes as the first one
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(balance(bob), 2 * kSol + 1);
}

TEST_F(Runtime, UnlandedTransactionEndsWhenTheBlockhashExpires) {
  server->call("zazuTest_dropSends", {true});
  std::thread expire([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server->call("zazuTest_expireBlockhash");
  });
  auto r = rpc.send_lamports(alice, bob.pubkey().to_base58(), kSol);
  expire.join();
  EXPECT_EQ(r.error().detail, "Transaction failed: blockhash expired before the transaction was confirmed");
  EXPECT_EQ(balance(bob), 0u);
  // Neither expired nor seen within the time limit: the text says so and
  // names the signature, without claiming the transfer failed for sure.
  rpc.options.confirm_timeout = std::chrono::milliseconds(200);
  auto u = rpc.send_lamports(alice, bob.pubkey().to_base58(), kSol);
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().detail.starts_with("Transaction not confirmed within 0 s: check the history; it may still land (signature "))
      << u.error().detail;
}

// A transaction is judged never landed only once the chain's block height
// is past the window kept with it (seen twice), a status read with the full
// history search by an endpoint that has got that far holds none, nor does
// its ledger, and its history reaches back to the window. Against a node
// behind (null statuses, its blockhash unknown to it, even with the chain
// past the window elsewhere) a landed transaction is awaited until the node
// catches up; where the history does not reach back it is unknown; one sent
// by an earlier run is found in the ledger at once.
TEST_F(Runtime, ATransactionNeverLandsOnlyWhenTheChainIsPastItsWindowAndNoHistoryHoldsIt) {
  enum class Ends { Lands, Unknown, CannotLand };
  struct Case {
    const char* name;
    json lag;
    bool drop_sends;
    bool catches_up;  // the lag ends once it has been polled a few times
    Ends ends;
  };
  const Case cases[] = {
      {"a node behind: null statuses, the blockhash unknown to it", {{"statuses", "behind"}, {"blockhashValid", false}},
       false, true, Ends::Lands},
      {"a node behind while the chain is past the window elsewhere",
       {{"statuses", "behind"}, {"transactions", "null"}, {"blockhashValid", false}, {"heightPerSend", 200}}, false, true,
       Ends::Lands},
      {"a node whose history does not reach back",
       {{"statuses", "forgotten"}, {"transactions", "null"}, {"blockhashValid", false}, {"firstAvailableBlock", 1'000'000'000},
        {"prunedFor", json::array({"getSignaturesForAddress"})}, {"heightPerSend", 200}},
       false, false, Ends::Unknown},
      {"a node with a short history, the wallet's own list holding it",
       {{"statuses", "forgotten"}, {"transactions", "null"}, {"blockhashValid", false}, {"firstAvailableBlock", 1'000'000'000},
        {"heightPerSend", 200}},
       false, false, Ends::Lands},
      {"never sent on, the chain past the window", {{"heightPerSend", 200}}, true, false, Ends::CannotLand},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t amount = kSol / 100 + static_cast<std::uint64_t>(++n);
    const auto before = balance(bob);
    server->call("zazuTest_lag", {c.lag});
    server->call("zazuTest_dropSends", {c.drop_sends});
    clear_requests();
    std::atomic<bool> sending{true};
    std::thread catch_up([&] {
      if (!c.catches_up) return;
      while (sending && count("getSignatureStatuses") < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      server->call("zazuTest_lag", {json::object()});
    });
    auto r = rpc.send_lamports(alice, bob.pubkey().to_base58(), amount);
    sending = false;
    catch_up.join();
    server->call("zazuTest_lag", {json::object()});
    server->call("zazuTest_dropSends", {false});
    switch (c.ends) {
      case Ends::Lands:
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(balance(bob), before + amount);
        break;
      case Ends::Unknown:
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().may_still_land);
        EXPECT_TRUE(r.error().detail.starts_with("Transaction not confirmed (status unknown: the endpoint's history does not "
                                                 "reach back to it (its first block is slot 1000000000)): check the history; "))
            << r.error().detail;
        EXPECT_EQ(balance(bob), before + amount);  // it landed
        break;
      case Ends::CannotLand:
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().may_still_land);
        EXPECT_TRUE(r.error().absent) << "found nowhere, which reads can get wrong";
        EXPECT_EQ(r.error().detail, "Transaction failed: blockhash expired before the transaction was confirmed");
        EXPECT_EQ(balance(bob), before);
        break;
    }
  }

  // Sent by an earlier run, landed, and asked about through a node whose
  // statuses are behind: its ledger says it landed, at once.
  auto landed = rpc.send_lamports(alice, bob.pubkey().to_base58(), 7);
  ASSERT_TRUE(landed) << landed.error().text();
  auto bh = rpc.get_latest_blockhash();  // the runtime's, which the send carried
  ASSERT_TRUE(bh);
  server->call("zazuTest_lag", {{{"statuses", "behind"}, {"blockhashValid", false}}});
  const LandingWindow window{0, 1'000'000};
  const std::string payer = alice.pubkey().to_base58();
  SentTransaction sent{*landed, bh->hash.to_base58(), window, zazu_peers::kDevnetGenesis, payer};
  EXPECT_EQ(rpc.fate_of(sent).kind, Fate::Kind::Landed);
  // Then every read but one says it is absent, the chain far past its
  // window: the wallet's own signature list still holds it. Absence on some
  // reads proves nothing; only when every read agrees is it called never
  // landed (the endpoint here hides a landed one: what agreeing reads say).
  server->call("zazuTest_lag", {{{"statuses", "forgotten"}, {"transactions", "null"}, {"blockhashValid", false}}});
  server->call("zazuTest_advanceBlockHeight", {2'000'000});
  EXPECT_EQ(rpc.fate_of(sent).kind, Fate::Kind::Landed);
  server->call("zazuTest_lag", {{{"statuses", "forgotten"},
                                 {"transactions", "null"},
                                 {"blockhashValid", false},
                                 {"prunedFor", json::array({"getSignaturesForAddress"})}}});
  EXPECT_EQ(rpc.fate_of(sent).kind, Fate::Kind::CannotLand);
  // Without a window kept, or without the network it was sent on (rows from
  // before either was kept), never judged unable to land; on another
  // network than the endpoint's, not asked at all.
  rpc.options.confirm_timeout = std::chrono::milliseconds(600);
  EXPECT_EQ(rpc.fate_of({*landed, bh->hash.to_base58(), std::nullopt, zazu_peers::kDevnetGenesis, payer}).kind,
            Fate::Kind::Unknown);
  EXPECT_EQ(rpc.fate_of({*landed, bh->hash.to_base58(), window, "", payer}).kind, Fate::Kind::Unknown);
  const Fate elsewhere = rpc.fate_of({*landed, bh->hash.to_base58(), window, zazu_peers::kMainnetGenesis, payer});
  EXPECT_EQ(elsewhere.kind, Fate::Kind::Unknown);
  EXPECT_TRUE(elsewhere.elsewhere);
  EXPECT_EQ(elsewhere.text, "sent on mainnet; the endpoint now serves devnet");
  server->call("zazuTest_lag", {json::object()});
}

TEST_F(Runtime, TokenTransfersCreateTheRecipientAccountWhenMissing) {
  for (bool t22 : {false, true}) {
    const std::string m = mint(6, t22);
    const std::string alice_ata = mint_to(m, alice, 5'000'000);
    EXPECT_EQ(alice_ata, ata(alice, m, t22));
    // Recipient without an account: CreateIdempotent + TransferChecked, paid
    // by the sender (another send creating it at the same time does no harm).
    clear_requests();
    const std::uint64_t before = balance(alice);
    auto sig = rpc.send_spl_token(alice, bob.pubkey().to_base58(), m, 1'500'000, 6);
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_EQ(server->token_amount(ata(bob, m, t22)), 1'500'000u);
    EXPECT_EQ(server->token_amount(alice_ata), 3'500'000u);
    auto tx = server->call("getTransaction", {*sig, {{"encoding", "jsonParsed"}, {"maxSupportedTransactionVersion", 0}}});
    auto ixs = tx["transaction"]["message"]["instructions"];
    ASSERT_EQ(ixs.size(), 2u);
    EXPECT_EQ(ixs[0]["parsed"]["type"], "createIdempotent");
    EXPECT_EQ(ixs[1]["parsed"]["type"], "transferChecked");
    EXPECT_EQ(ixs[1]["programId"], t22 ? zazu_solana::kToken2022ProgramId : zazu_solana::kTokenProgramId);
    EXPECT_LT(balance(alice), before - kFee);  // the new account's rent came from the sender
    EXPECT_EQ(balance(bob), 0u);
    // Recipient with an account: one TransferChecked.
    sig = rpc.send_spl_token(alice, bob.pubkey().to_base58(), m, 500'000, 6);
    ASSERT_TRUE(sig) << sig.error().text();
    tx = server->call("getTransaction", {*sig, {{"encoding", "jsonParsed"}, {"maxSupportedTransactionVersion", 0}}});
    EXPECT_EQ(tx["transaction"]["message"]["instructions"].size(), 1u);
    EXPECT_EQ(server->token_amount(ata(bob, m, t22)), 2'000'000u);
  }
}

// A new token account is the size its program opens: the size the wallet
// names for a mint's new account (and so the rent it names) is that of the
// account the runtime's own Associated Token Account and token programs
// open for it: 165 bytes under the base program; under Token-2022, the
// account with the extensions its mint requires of every account of it.
TEST_F(Runtime, ANewTokenAccountIsTheSizeItsProgramOpens) {
  const std::string authority = alice.pubkey().to_base58();
  const json fee = {{"type", "TransferFeeConfig"},  {"config_authority", authority},
                    {"withdraw_authority", authority}, {"older", {{"epoch", 0}, {"max", 5000}, {"bps", 10}}},
                    {"newer", {{"epoch", 0}, {"max", 5000}, {"bps", 10}}}};
  const json hook = {{"type", "TransferHook"}, {"authority", authority}, {"program", fresh_keypair().pubkey().to_base58()}};
  const json pointer = {{"type", "MetadataPointer"}, {"authority", authority}, {"address", authority}};
  const json frozen = {{"type", "DefaultAccountState"}, {"state", 2}};
  const json pausable = {{"type", "PausableConfig"}, {"authority", authority}, {"paused", false}};
  struct Case {
    std::string name;
    std::optional<json> extensions;  // none: a mint of the base program
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"the base program", std::nullopt, 165},
      {"Token-2022, no extension", json::array(), 170},
      {"a transfer fee", json::array({fee}), 182},
      {"a transfer hook", json::array({hook}), 175},
      {"a metadata pointer, accounts frozen at first", json::array({pointer, frozen}), 170},
      {"pausable", json::array({pausable}), 174},
      {"all of these", json::array({fee, hook, pointer, frozen, pausable}), 191},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Keypair holder = fresh_keypair();
    std::string m;
    if (!c.extensions) {
      m = mint(6);
    } else {
      m = fresh_keypair().pubkey().to_base58();
      const std::string data = zazu_peers::crosscheck(json::array({{{"op", "mint2022"}, {"mint_authority", authority},
                                                                     {"freeze_authority", authority}, {"decimals", 6},
                                                                     {"extensions", *c.extensions}}}))[0];
      const auto bytes = *zazu_base::base64_decode(data);
      server->call("zazuTest_setAccount", {{{"address", m}, {"lamports", *rpc.get_rent_exemption_minimum(bytes.size())},
                                            {"owner", zazu_solana::kToken2022ProgramId}, {"data", data}}});
    }
    auto mint_account = rpc.get_account_info(*Pubkey::parse(m));
    ASSERT_TRUE(mint_account && *mint_account);
    const auto named = zazu_solana::associated_token_account_size({(*mint_account)->owner, (*mint_account)->data});
    // The account the runtime's programs open for it.
    const auto ix = zazu_solana::create_associated_token_account_idempotent(alice.pubkey(), holder.pubkey(), *Pubkey::parse(m),
                                                                             (*mint_account)->owner);
    auto msg = rpc.own_message(std::span(&ix, 1), alice.pubkey());
    ASSERT_TRUE(msg) << msg.error().text();
    auto sig = rpc.sign_and_send(std::move(*msg), alice);
    ASSERT_TRUE(sig) << sig.error().text();
    auto opened = rpc.get_account_info(zazu_solana::associated_token_address(holder.pubkey(), (*mint_account)->owner,
                                                                            *Pubkey::parse(m)));
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(named, (*opened)->data.size());
    EXPECT_EQ((*opened)->data.size(), c.size);
  }
}

TEST_F(Runtime, TokenTransferFailureTexts) {
  const std::string m = mint(6);
  mint_to(m, alice, 1'000);
  const std::string to = bob.pubkey().to_base58();
  EXPECT_EQ(rpc.send_spl_token(alice, "nope0", m, 1, 6).error().detail, "Invalid recipient address: Invalid Base58 string");
  EXPECT_EQ(rpc.send_spl_token(alice, to, "abc", 1, 6).error().detail, "Invalid mint address: String is the wrong size");
  // Decimals that differ from the mint's: the token program refuses it.
  auto wrong = rpc.send_spl_token(alice, to, m, 1, 9);
  EXPECT_TRUE(wrong.error().detail.starts_with("Transaction simulation failed: Error processing Instruction 1: custom program error:"))
      << wrong.error().detail;
  // More than held.
  EXPECT_TRUE(rpc.send_spl_token(alice, to, m, 1'001, 6).error().detail.starts_with("Transaction simulation failed: "));
  // The recipient's associated address holds an account of another program.
  server->call("zazuTest_setAccount", {{{"address", ata(bob, m)}, {"lamports", kSol}}});
  EXPECT_EQ(rpc.send_spl_token(alice, to, m, 1, 6).error().detail,
            "Recipient ATA exists but is not a token account: " + ata(bob, m));
  // The read of an existing recipient account fails: the idempotent creation
  // is still added, does nothing to the account there, and the transfer lands.
  const Keypair carol = fresh_keypair();
  mint_to(m, carol, 1);
  server->inject("getAccountInfo", "rpcError", 2, 0, "read failed");  // mint read, then destination read
  auto r = rpc.send_spl_token(alice, carol.pubkey().to_base58(), m, 1, 6);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(server->token_amount(ata(carol, m)), 2u);
}

TEST_F(Runtime, CloseTokenAccount) {
  for (bool t22 : {false, true}) {
    const std::string m = mint(2, t22);
    const std::string acc = mint_to(m, alice, 10);
    EXPECT_EQ(rpc.close_token_account(alice, "x0", bob.pubkey().to_base58()).error().detail,
              "Invalid token account address: Invalid Base58 string");
    EXPECT_EQ(rpc.close_token_account(alice, acc, "short").error().detail, "Invalid recipient address: String is the wrong size");
    // Still holding tokens: refused in the simulation.
    clear_requests();
    auto held = rpc.close_token_account(alice, acc, alice.pubkey().to_base58());
    EXPECT_TRUE(held.error().detail.starts_with("Transaction simulation failed: Error processing Instruction 0:")) << held.error().detail;
    EXPECT_EQ(count("sendTransaction"), 0u);
    // Emptied, then closed: the rent goes to the destination.
    ASSERT_TRUE(rpc.send_spl_token(alice, bob.pubkey().to_base58(), m, 10, 2));
    const std::uint64_t rent = server->call("getAccountInfo", {acc, {{"encoding", "base64"}}})["value"]["lamports"].get<std::uint64_t>();
    const std::uint64_t bob_before = balance(bob);
    auto sig = rpc.close_token_account(alice, acc, bob.pubkey().to_base58());
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_FALSE(server->account_exists(acc));
    EXPECT_EQ(balance(bob), bob_before + rent);
  }
}

namespace {
// A version-0 transaction as an outside builder would hand it over: the
// wallet pays, slot 0 is empty or holds someone else's signature.
zazu_solana::VersionedTransaction v0_transfer(const Pubkey& payer, const Pubkey& to, std::uint64_t lamports,
                                              const zazu_solana::Hash& blockhash) {
  auto ix = zazu_solana::system_transfer(payer, to, lamports);
  auto legacy = *zazu_solana::compile_legacy_message(std::span(&ix, 1), payer, blockhash);
  zazu_solana::V0Message m;
  m.header = legacy.header;
  m.account_keys = legacy.account_keys;
  m.recent_blockhash = legacy.recent_blockhash;
  m.instructions = legacy.instructions;
  zazu_solana::VersionedTransaction tx;
  tx.message = m;
  tx.signatures.resize(1);
  return tx;
}
}  // namespace

TEST_F(Runtime, VersionedTransactionsAreSignedSentAndAwaited) {
  auto bh = rpc.get_latest_blockhash();
  ASSERT_TRUE(bh);
  auto tx = v0_transfer(alice.pubkey(), bob.pubkey(), kSol, bh->hash);
  tx.signatures[0].bytes.fill(0xab);  // replaced by the wallet's signature
  auto sig = rpc.send_versioned_transaction(tx, alice);
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(balance(bob), kSol);
  EXPECT_EQ(*sig, alice.sign(zazu_solana::serialize(tx.message)).to_base58());

  // Slow confirmation is awaited, not read once.
  server->call("zazuTest_setStatusDelay", {2});
  tx = v0_transfer(alice.pubkey(), bob.pubkey(), 2, bh->hash);
  ASSERT_TRUE(rpc.send_versioned_transaction(tx, alice));
  EXPECT_EQ(balance(bob), kSol + 2);
  server->call("zazuTest_setStatusDelay", {0});

  auto empty = tx;
  empty.signatures.clear();
  EXPECT_EQ(rpc.send_versioned_transaction(empty, alice).error().detail, "Transaction has no signature slots");
  EXPECT_EQ(rpc.send_versioned_transaction(tx, bob).error().detail,
            "Swap transaction failed: the transaction's fee payer is not the signing wallet");
  // Refused by the endpoint's preflight (more than the balance), once it was
  // handed over: not confirmed, it may still land.
  auto too_much = v0_transfer(alice.pubkey(), bob.pubkey(), 100 * kSol, bh->hash);
  auto r = rpc.send_versioned_transaction(too_much, alice);
  EXPECT_TRUE(r.error().may_still_land);
  EXPECT_TRUE(r.error().detail.starts_with(
      "Swap transaction not confirmed: the endpoint answered its send with an error (RPC response error -32002: "
      "Transaction simulation failed: Error processing Instruction 0: custom program error: 0x1), but it was handed "
      "over and may still land"))
      << r.error().detail;
  // Status queries that keep failing: a confirmation failure naming the
  // signature, once the ledger cannot say either.
  rpc.options.confirm_timeout = std::chrono::milliseconds(300);
  server->inject("getSignatureStatuses", "rpcError", 1000, 0, "status down");
  server->inject("getTransaction", "rpcError", 1000, 0, "ledger down");
  auto u = rpc.send_versioned_transaction(v0_transfer(alice.pubkey(), bob.pubkey(), 3, bh->hash), alice);
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().detail.starts_with("Swap transaction not confirmed (status unknown: RPC response error -32602: status "
                                           "down): check the history; it may still land (signature "))
      << u.error().detail;
  // A dapp's, as the signing of a dapp's request reads it: the same plain
  // text, not an error of the endpoint.
  auto d = rpc.send_versioned_transaction(v0_transfer(alice.pubkey(), bob.pubkey(), 5, bh->hash), alice, "DApp");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().may_still_land);
  EXPECT_TRUE(d.error().text().starts_with("DApp transaction not confirmed (status unknown: RPC response error -32602: "
                                           "status down): check the history; it may still land (signature "))
      << d.error().text();
  // The ledger answering, what it holds decides.
  server->call("zazuTest_clearInjections");
  server->inject("getSignatureStatuses", "rpcError", 1000, 0, "status down");
  EXPECT_TRUE(rpc.send_versioned_transaction(v0_transfer(alice.pubkey(), bob.pubkey(), 4, bh->hash), alice));
  server->call("zazuTest_clearInjections");
}

// A send is judged by the life of the blockhash it carries, never by a
// second read: through an endpoint whose "processed" reads of the newest
// blockhash come from a backend 30 blocks behind and whose send service
// holds a transaction and lands it late (the chain 135 blocks on: past the
// stale window, inside the blockhash's 150), a transfer the wallet built
// and one built elsewhere both land and are answered as landed. One built
// elsewhere is judged by its own blockhash, from the slot where the endpoint
// reported it valid, never by the endpoint's newest window plus a margin:
// with that backend 200 blocks behind, the chain 120 blocks on is past
// such a window and inside the blockhash's own life, and it lands. A
// durable-nonce one is judged by no window at all.
TEST_F(Runtime, ASendIsJudgedByTheLifeOfTheBlockhashItCarries) {
  rpc.options.confirm_timeout = std::chrono::milliseconds(30'000);
  struct Case {
    const char* name;
    bool foreign;
    int behind;  // blocks the backend of "processed" blockhash reads is behind
    int moved;   // blocks the chain moves on while the send is held
  };
  const Case cases[] = {{"a transfer the wallet built", false, 30, 135},
                        {"a transaction built elsewhere", true, 30, 135},
                        {"a transaction built elsewhere, the backend 200 blocks behind", true, 200, 120}};
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t amount = kSol / 100 + ++n;
    const auto before = balance(bob);
    server->call("zazuTest_lag", {{{"staleWindow", c.behind}, {"holdSends", true}}});
    std::atomic<bool> sending{true};
    std::thread late([&] {
      while (sending && server->call("zazuTest_heldSends").get<int>() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      clear_requests();
      server->call("zazuTest_advanceBlockHeight", {c.moved});
      while (sending && count("getEpochInfo") + count("isBlockhashValid") < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      server->call("zazuTest_landHeldSends");
      server->call("zazuTest_lag", {json::object()});
    });
    std::expected<std::string, WalletError> r;
    if (c.foreign) {
      auto bh = rpc.get_latest_blockhash();
      ASSERT_TRUE(bh);
      r = rpc.send_versioned_transaction(v0_transfer(alice.pubkey(), bob.pubkey(), amount, bh->hash), alice);
    } else {
      r = rpc.send_lamports(alice, bob.pubkey().to_base58(), amount);
    }
    sending = false;
    late.join();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(balance(bob), before + amount);
  }

  // The windows the sends are kept with (seen where they are recorded,
  // before anything leaves).
  server->call("zazuTest_lag", {{{"staleWindow", 30}}});
  auto bh = rpc.get_latest_blockhash();
  ASSERT_TRUE(bh);
  std::optional<LandingWindow> kept;
  const BeforeSend keep = [&](const Sending& s) -> std::expected<void, NotKept> {
    kept = s.window;
    return std::unexpected(NotKept{"kept"});
  };
  auto own = rpc.transfer_message(alice.pubkey(), bob.pubkey().to_base58(), 1);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->window(), bh->window) << "the life read with its blockhash";
  EXPECT_FALSE(rpc.sign_and_send(*own, alice, keep));
  EXPECT_EQ(kept, bh->window);
  EXPECT_FALSE(rpc.send_versioned_transaction(v0_transfer(alice.pubkey(), bob.pubkey(), 1, bh->hash), alice, "Swap", keep));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->by_its_blockhash()) << "judged by its own blockhash, from where the endpoint saw it valid";
  EXPECT_EQ(kept->from_slot, server->call("getSlot").get<std::uint64_t>());
  // A durable nonce: AdvanceNonceAccount (System instruction 4) first.
  const Keypair nonce = fresh_keypair();
  std::vector<std::uint8_t> advance = {4, 0, 0, 0};
  zazu_solana::Instruction ixs[] = {
      {zazu_solana::system_program(),
       {{nonce.pubkey(), false, true}, {*Pubkey::parse("SysvarRecentB1ockHashes11111111111111111111"), false, false},
        {alice.pubkey(), true, false}},
       advance},
      zazu_solana::system_transfer(alice.pubkey(), bob.pubkey(), 1)};
  auto legacy = *zazu_solana::compile_legacy_message(ixs, alice.pubkey(), bh->hash);
  zazu_solana::VersionedTransaction durable{{zazu_solana::Signature{}}, legacy};
  EXPECT_TRUE(uses_durable_nonce(durable.message));
  EXPECT_FALSE(uses_durable_nonce(v0_transfer(alice.pubkey(), bob.pubkey(), 1, bh->hash).message));
  kept = LandingWindow{};
  EXPECT_FALSE(rpc.send_versioned_transaction(durable, alice, "DApp", keep));
  EXPECT_FALSE(kept) << "never judged by block height";
  server->call("zazuTest_lag", {json::object()});
}

// One transaction, one owner. A transfer whose transaction the keeper says is
// another's (the same transfer over the same blockhash: the same signature)
// is built again, the same instructions over a newer blockhash, once the
// endpoint hands one out (asked of a node past the slot of the first), and
// kept and sent as its own; none within the wait: not sent, saying so. One
// the chain has run already, found by its simulation, is built again too.
// One built elsewhere cannot be: not sent. And one kept that the chain
// answers it has run already (sent by another) is not sent as this one's.
TEST_F(Runtime, ATransactionAnotherOwnsIsBuiltAgainOverANewerBlockhash) {
  server->call("zazuTest_blockhashQueue", {true});
  const std::string to = bob.pubkey().to_base58();
  std::set<std::string> others;  // the signatures other requests own
  std::vector<Sending> kept;
  const BeforeSend keep = [&](const Sending& s) -> std::expected<void, NotKept> {
    if (others.contains(s.signature)) return std::unexpected(NotKept{"another's", true});
    kept.push_back(s);
    return {};
  };
  const auto signed_as = [&](const OwnMessage& m) {
    const Keypair* signers[] = {&alice};
    return *zazu_solana::sign_legacy(m.message(), signers);
  };
  const auto asked_newer = [&] {
    for (const auto& r : server->requests())
      if (r["method"] == "getLatestBlockhash" && r["params"][0].contains("minContextSlot")) return true;
    return false;
  };
  struct Case {
    const char* name;
    bool landed_before;  // the other's transaction has landed already
  };
  for (const Case c : {Case{"the other's kept", false}, Case{"the other's landed", true}}) {
    SCOPED_TRACE(c.name);
    kept.clear();
    const auto before = balance(bob);
    auto msg = rpc.transfer_message(alice.pubkey(), to, kSol);
    ASSERT_TRUE(msg);
    const auto other = signed_as(*msg);
    others.insert(other.signatures[0].to_base58());
    if (c.landed_before) server->call("zazuTest_landNow", {zazu_base::base64_encode(zazu_solana::serialize(other))});
    clear_requests();
    // The chain moves on (a newer blockhash) once the send waits for one.
    std::atomic<bool> done{false};
    std::thread chain([&] {
      while (!done && !asked_newer()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) server->call("zazuTest_advanceBlockHeight", {1});
    });
    auto r = rpc.sign_and_send(*msg, alice, keep);
    done = true;
    chain.join();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(*r, other.signatures[0].to_base58());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].signature, *r);
    EXPECT_NE(kept[0].blockhash, msg->message().recent_blockhash.to_base58());
    ASSERT_TRUE(kept[0].window);
    EXPECT_GT(kept[0].window->from_slot, msg->window().from_slot);
    EXPECT_EQ(balance(bob), before + (c.landed_before ? 2 : 1) * kSol) << "each payment moved once";
  }

  // No newer blockhash within the wait: not sent, nothing kept.
  rpc.options.newer_blockhash_wait = std::chrono::milliseconds(300);
  kept.clear();
  auto msg = rpc.transfer_message(alice.pubkey(), to, kSol);
  ASSERT_TRUE(msg);
  others.insert(signed_as(*msg).signatures[0].to_base58());
  clear_requests();
  auto r = rpc.sign_and_send(*msg, alice, keep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "Transaction not sent: " + std::string(kAlreadySent));
  EXPECT_TRUE(r.error().not_sent);
  EXPECT_FALSE(r.error().may_still_land);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(count("sendTransaction"), 0u);
  EXPECT_TRUE(asked_newer());

  // Built elsewhere: not sent.
  auto bh = rpc.get_latest_blockhash();
  ASSERT_TRUE(bh);
  auto tx = v0_transfer(alice.pubkey(), bob.pubkey(), 7, bh->hash);
  others.insert(alice.sign(zazu_solana::serialize(tx.message)).to_base58());
  clear_requests();
  auto d = rpc.send_versioned_transaction(tx, alice, "DApp", keep);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().detail, "DApp transaction not sent: " + std::string(kAlreadySent));
  EXPECT_TRUE(d.error().not_sent);
  EXPECT_EQ(count("sendTransaction"), 0u);

  // Kept as its own, and run by the chain already: handed over, it is sent
  // whatever the send call answers ("already processed"), and what the
  // chain holds of it is its outcome.
  tx = v0_transfer(alice.pubkey(), bob.pubkey(), 8, bh->hash);
  tx.signatures[0] = alice.sign(zazu_solana::serialize(tx.message));
  server->call("zazuTest_landNow", {zazu_base::base64_encode(zazu_solana::serialize(tx))});
  kept.clear();
  auto e = rpc.send_versioned_transaction(tx, alice, "DApp", keep);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(*e, tx.signatures[0].to_base58());
  EXPECT_EQ(kept.size(), 1u) << "kept before the chain answered";
}

// A transaction handed to the endpoint once its owner kept it is sent,
// whatever the send call answers. An endpoint that passed it on and answers
// "already processed" (-32002, data.err AlreadyProcessed, as a load-balanced
// endpoint that retried the send on a second node does): its outcome is
// awaited, and the landed transaction answered with its signature, the
// payment made once. One the endpoint refused outright with a JSON-RPC
// error (nothing run): not confirmed and it may still land, never "not
// sent" nor a plain failure. The wallet's own transfer and one built
// elsewhere alike.
TEST_F(Runtime, ATransactionHandedOverIsSentWhateverTheSendCallAnswers) {
  std::vector<Sending> kept;
  const BeforeSend keep = [&](const Sending& s) -> std::expected<void, NotKept> {
    kept.push_back(s);
    return {};
  };
  enum class Answer { AlreadyProcessed, Refused };
  struct Case {
    const char* name;
    bool elsewhere;  // built elsewhere (a dapp's), else the wallet's own transfer
    Answer answer;
  };
  const Case cases[] = {
      {"own transfer, passed on and answered already processed", false, Answer::AlreadyProcessed},
      {"built elsewhere, passed on and answered already processed", true, Answer::AlreadyProcessed},
      {"own transfer, refused outright", false, Answer::Refused},
      {"built elsewhere, refused outright", true, Answer::Refused},
  };
  std::uint64_t lamports = kSol;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kept.clear();
    ++lamports;  // each case its own transaction
    const auto before = balance(bob);
    if (c.answer == Answer::AlreadyProcessed)
      server->call("zazuTest_answerSendsAlreadyProcessed", {1});
    else
      server->call("zazuTest_inject", {{{"method", "sendTransaction"}, {"kind", "rpcError"}, {"code", -32005},
                                        {"message", "Node is unhealthy"}}});
    std::expected<std::string, WalletError> r;
    if (c.elsewhere) {
      auto bh = rpc.get_latest_blockhash();
      ASSERT_TRUE(bh);
      r = rpc.send_versioned_transaction(v0_transfer(alice.pubkey(), bob.pubkey(), lamports, bh->hash), alice, "DApp",
                                         keep);
    } else {
      auto msg = rpc.transfer_message(alice.pubkey(), bob.pubkey().to_base58(), lamports);
      ASSERT_TRUE(msg);
      r = rpc.sign_and_send(std::move(*msg), alice, keep);
    }
    ASSERT_EQ(kept.size(), 1u);
    if (c.answer == Answer::AlreadyProcessed) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, kept[0].signature);
      EXPECT_EQ(balance(bob), before + lamports) << "paid once";
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().not_sent);
    EXPECT_TRUE(r.error().may_still_land);
    EXPECT_EQ(r.error().text(), std::string(c.elsewhere ? "DApp transaction" : "Transaction") +
                                    " not confirmed: the endpoint answered its send with an error (RPC response error "
                                    "-32005: Node is unhealthy), but it was handed over and may still land: check the "
                                    "history before sending again (signature " +
                                    kept[0].signature + ")");
    EXPECT_EQ(balance(bob), before);
  }
}

// Once the daemon's stop begins nothing more is handed to the endpoint: a
// send that has not handed its transaction over yet is answered not sent
// because the daemon stops, whichever read it was at (one the endpoint is
// slow to answer is given up at once, not at the end of the stop's grace),
// never as one whose outcome the stop cut short; nothing of it leaves, and
// one begun after the stop reads nothing at all.
TEST_F(Runtime, ASendNotHandedOverWhenTheStopBeginsIsNotSentWhicheverReadItWasAt) {
  struct Case {
    const char* name;
    const char* lagging;  // the read under way as the stop begins; none: begun before the send
    bool elsewhere;       // built elsewhere (a dapp's), else the wallet's own transfer
  };
  const Case cases[] = {
      {"stop begun before the send", nullptr, false},
      {"its blockhash read under way", "getLatestBlockhash", false},
      {"its simulation under way", "simulateTransaction", false},
      {"the read of its network under way", "getGenesisHash", false},
      {"built elsewhere, the read of its network under way", "getGenesisHash", true},
  };
  std::uint64_t lamports = kSol;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++lamports;  // each case its own transaction
    auto stop = std::make_shared<zazu_base::Stop>(std::chrono::milliseconds(300));
    SolanaRpc stopping = rpc;
    stopping.options.stop = stop;
    std::optional<zazu_solana::VersionedTransaction> tx;
    if (c.elsewhere) {
      auto bh = rpc.get_latest_blockhash();
      ASSERT_TRUE(bh);
      tx = v0_transfer(alice.pubkey(), bob.pubkey(), lamports, bh->hash);
    }
    const auto before = balance(bob);
    clear_requests();
    if (c.lagging) server->inject(c.lagging, "timeout", 1, 60'000);
    else stop->begin();
    const auto began = std::chrono::steady_clock::now();
    auto sent = std::async(std::launch::async, [&] {
      return c.elsewhere ? stopping.send_versioned_transaction(std::move(*tx), alice, "DApp")
                         : stopping.send_lamports(alice, bob.pubkey().to_base58(), lamports);
    });
    if (c.lagging) {
      while (count(c.lagging) == 0 && sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      }
      stop->begin();
    }
    const auto r = sent.get();
    server->call("zazuTest_clearInjections");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().not_sent);
    EXPECT_FALSE(r.error().may_still_land);
    EXPECT_EQ(r.error().text(), std::string(c.elsewhere ? "DApp transaction" : "Transaction") + " not sent: " +
                                    std::string(kStopping));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << "the lagging read was waited for";
    EXPECT_EQ(count("sendTransaction"), 0u);
    if (!c.lagging) EXPECT_TRUE(methods().empty()) << "a read was made once the stop had begun";
    EXPECT_EQ(balance(bob), before);
  }
}
