// Transaction history and token holdings read back from a real Solana runtime
// (litesvm behind the local JSON-RPC server of tests/peers): every entry comes
// from a transaction that really ran.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../common/keypair.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "peers.hpp"
#include "solana/programs.hpp"
#include "wallet/history.hpp"
#include "wallet/tokens.hpp"

using namespace zazu_wallet;
using namespace zazu_wallet::rpc;
using zazu_solana::Keypair;
using zazu_solana::Pubkey;
using nlohmann::json;

namespace {

// Lamports in one SOL, which matches the 9 decimals expected of native transfers below.
constexpr std::uint64_t kSol = 1'000'000'000;
// The mint whose symbol is known without a metadata read; mint() can create a local token at this
// very address.
constexpr std::string_view kUsdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

using zazu_test::fresh_keypair;

// Gives each test its own chain, client and three keypairs, since googletest builds a new fixture
// object per test. Tests change the chain through the helpers, read it back through the wallet
// code, and can count the requests that took.
class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may use server
    // without checking it.
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    server = std::make_unique<zazu_peers::RpcServer>();
    rpc = SolanaRpc::create(server->url(), "localnet");
    // Short waits keep polling and the deliberate retries of the failure tests quick.
    rpc.options.poll_interval = std::chrono::milliseconds(20);
    rpc.options.confirm_timeout = std::chrono::milliseconds(4000);
    rpc.options.retry_base = std::chrono::milliseconds(5);
    alice = fresh_keypair();
    bob = fresh_keypair();
    carol = fresh_keypair();
    // Bob is given nothing, so his history starts with what the others send him. The airdrops do
    // not show up as entries in the histories counted below.
    server->airdrop(alice.pubkey().to_base58(), 10 * kSol);
    server->airdrop(carol.pubkey().to_base58(), 1 * kSol);
  }
  std::string mint(int decimals, bool token2022 = false, std::string address = {}) const {
    json cfg = {{"decimals", decimals}, {"program", token2022 ? "token2022" : "token"}};
    // The address is left out of the request unless the caller gave one; the server then supplies
    // it.
    if (!address.empty()) cfg["address"] = address;
    return server->call("zazuTest_createMint", {cfg}).get<std::string>();
  }
  // Returns the address of the owner's token account. An amount of 0 still creates the account,
  // which several tests rely on.
  std::string mint_to(const std::string& m, const Keypair& owner, std::uint64_t amount) const {
    return server->call("zazuTest_mintTo", {{{"mint", m}, {"owner", owner.pubkey().to_base58()}, {"amount", amount}}}).get<std::string>();
  }
  // Counts the requests the server has recorded, so call clear_requests() first when only the next
  // step's traffic matters.
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r["method"] == method;
    return n;
  }
  void clear_requests() const { server->call("zazuTest_clearRequests"); }
  // Signs and sends a legacy transaction of the given instructions.
  std::string send(std::vector<zazu_solana::Instruction> ixs, const Keypair& payer, std::vector<const Keypair*> signers) const {
    auto bh = rpc.get_latest_blockhash();
    // Googletest's fatal assertions need a function returning void, so this one uses EXPECT and
    // falls back to an empty signature at the end.
    EXPECT_TRUE(bh);
    auto msg = zazu_solana::compile_legacy_message(ixs, payer.pubkey(), bh->hash);
    EXPECT_TRUE(msg);
    auto tx = zazu_solana::sign_legacy(std::move(*msg), signers);
    EXPECT_TRUE(tx) << tx.error().text;
    // The window that came with the blockhash is passed along, so that sending is tied to the same
    // blockhash the message was compiled with.
    auto sig = rpc.simulate_and_send(*tx, bh->window);
    EXPECT_TRUE(sig) << sig.error().text();
    return sig.value_or("");
  }
  // The newest transactions of `address` as the daemon reads them from the
  // chain: its own list (newer than `until`), the transactions of its token
  // accounts (above `above_slot`), each record with its transfer details.
  std::expected<std::vector<TransactionRecord>, WalletError> newest(const std::string& address, std::size_t limit,
                                                                   std::optional<std::string_view> until = std::nullopt,
                                                                   std::optional<std::uint64_t> above_slot = std::nullopt,
                                                                   std::vector<bool>* of_own = nullptr) const {
    auto records = list_signatures(rpc, address, limit, until, std::nullopt);
    if (!records) return records;
    // Extends records in place with the token accounts' transactions and returns one flag per
    // record, true where it came from the address's own list. It must run before the details are
    // read, or the added records would have none.
    auto own = add_token_account_lists(rpc, address, limit, above_slot, *records);
    EXPECT_EQ(own.size(), records->size());
    if (of_own) *of_own = std::move(own);
    for (auto& r : *records)
      if (auto read = read_details(rpc, address, r); !read) return std::unexpected(std::move(read.error()));
    return records;
  }
  void set_metadata(const std::string& m, std::vector<std::uint8_t> data) const {
    // The account's address is derived from the mint, so a lookup that starts from the mint alone
    // finds it. The bytes are planted directly, without running the metadata program.
    const auto address = zazu_solana::token_metadata_address(*Pubkey::parse(m)).to_base58();
    server->call("zazuTest_setAccount", {{{"address", address}, {"lamports", 5'000'000},
                                          {"owner", zazu_solana::kTokenMetadataProgramId},
                                          {"data", zazu_base::base64_encode(data)}}});
  }

  // Declared before rpc and so destroyed after it: the server outlives the client that talks to
  // it.
  std::unique_ptr<zazu_peers::RpcServer> server;
  SolanaRpc rpc;
  Keypair alice, bob, carol;
};

// The token-metadata account's start: key, update authority, mint, then the
// name and the symbol as length-prefixed strings.
std::vector<std::uint8_t> metadata_bytes(std::string_view name, std::string_view symbol) {
  // 1 key byte plus two 32-byte addresses make 65; the authority and the mint stay zero.
  std::vector<std::uint8_t> d(65, 0);
  d[0] = 4;
  for (auto s : {name, symbol}) {
    const auto n = static_cast<std::uint32_t>(s.size());
    // The length goes out as four little-endian bytes: 32 becomes 20 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    d.insert(d.end(), s.begin(), s.end());
  }
  // Trailing bytes make sure that a reader stops at the symbol's own length and not at the end of
  // the data.
  d.resize(d.size() + 40, 0);
  return d;
}

// SPL Token Transfer (3): source, destination, authority (signer).
zazu_solana::Instruction token_transfer(const Pubkey& program, const Pubkey& source, const Pubkey& destination,
                                        const Pubkey& authority, std::uint64_t amount) {
  zazu_solana::Instruction ix;
  ix.program_id = program;
  // The two flags are signer and writable: both token accounts change, while the authority only
  // signs.
  ix.accounts = {{source, false, true}, {destination, false, true}, {authority, true, false}};
  ix.data = {3};
  // The amount follows the tag as eight little-endian bytes: 400'000 is 0x061A80 and starts 80 1A
  // 06, giving nine bytes of data in all.
  for (int i = 0; i < 8; ++i) ix.data.push_back(static_cast<std::uint8_t>(amount >> (8 * i)));
  return ix;
}

}  // namespace

TEST_F(Chain, HistoryOfRealTransfers) {
  const std::string a = alice.pubkey().to_base58(), b = bob.pubkey().to_base58(), c = carol.pubkey().to_base58();
  const std::string m = mint(6);
  const std::string alice_ata = mint_to(m, alice, 9'000'000);
  const std::string carol_ata = mint_to(m, carol, 1'000'000);

  // The four sends run in this order, and the checks below read them newest first: h[3] is this
  // one and h[0] the last.
  auto sol_sig = rpc.send_lamports(alice, b, kSol);
  ASSERT_TRUE(sol_sig) << sol_sig.error().text();
  auto tok_sig = rpc.send_spl_token(alice, b, m, 2'500'000, 6);  // create + transferChecked
  ASSERT_TRUE(tok_sig) << tok_sig.error().text();
  // Bob's token account is created by the send above, so its address is derived here and not
  // returned by mint_to.
  const std::string bob_ata = zazu_solana::associated_token_address(bob.pubkey(), zazu_solana::token_program(), *Pubkey::parse(m)).to_base58();
  // Carol moves her tokens into Alice's account with a plain Transfer (Alice
  // pays the fee, so that the signature is listed under her address).
  const std::string in_sig = send({token_transfer(zazu_solana::token_program(), *Pubkey::parse(carol_ata), *Pubkey::parse(alice_ata),
                                                  carol.pubkey(), 400'000)},
                                  alice, {&alice, &carol});
  // Alice pays the fee of a transfer between Carol's and Bob's accounts: it
  // is in her history but none of her token accounts took part.
  const std::string third_sig = send({token_transfer(zazu_solana::token_program(), *Pubkey::parse(carol_ata), *Pubkey::parse(bob_ata),
                                                     carol.pubkey(), 100'000)},
                                     alice, {&alice, &carol});

  auto history = newest(a, 50);
  ASSERT_TRUE(history) << history.error().text();
  // The token send and Carol's transfer are listed both under Alice's address and under her token
  // account, yet each appears once. The limit of 50 is above what exists, so nothing is cut off.
  ASSERT_EQ(history->size(), 4u);
  const auto& h = *history;
  EXPECT_EQ(h[0].signature, third_sig);
  EXPECT_EQ(h[0].direction, TxDirection::Unknown);
  // An empty string means that the transfer was read but the wallet is on neither side; an absent
  // value means that nothing was read, as in the failed read at the end.
  EXPECT_EQ(h[0].counterparty, std::optional<std::string>(""));
  EXPECT_EQ(h[0].amount, std::optional<std::uint64_t>(100'000));
  // Transfer names no mint: the token balances of its accounts do.
  EXPECT_EQ(h[0].token_mint, std::optional<std::string>(m));
  EXPECT_EQ(h[0].decimals, std::optional<std::uint8_t>(6));

  EXPECT_EQ(h[1].signature, in_sig);
  EXPECT_EQ(h[1].direction, TxDirection::Received);
  EXPECT_EQ(h[1].counterparty, std::optional<std::string>(c));
  EXPECT_EQ(h[1].amount, std::optional<std::uint64_t>(400'000));
  EXPECT_EQ(h[1].token_mint, std::optional<std::string>(m));
  EXPECT_EQ(h[1].decimals, std::optional<std::uint8_t>(6));

  EXPECT_EQ(h[2].signature, *tok_sig);
  EXPECT_EQ(h[2].direction, TxDirection::Sent);
  // The wallet the tokens went to, not its token account.
  EXPECT_EQ(h[2].counterparty, std::optional<std::string>(b));
  EXPECT_EQ(h[2].amount, std::optional<std::uint64_t>(2'500'000));
  EXPECT_EQ(h[2].decimals, std::optional<std::uint8_t>(6));
  EXPECT_EQ(h[2].token_mint, std::optional<std::string>(m));
  // This mint is neither known by address nor does the transaction name a symbol, so none is made
  // up.
  EXPECT_EQ(h[2].token_symbol, std::nullopt);

  EXPECT_EQ(h[3].signature, *sol_sig);
  EXPECT_EQ(h[3].direction, TxDirection::Sent);
  EXPECT_EQ(h[3].counterparty, std::optional<std::string>(b));
  EXPECT_EQ(h[3].amount, std::optional<std::uint64_t>(kSol));
  EXPECT_EQ(h[3].token_mint, std::nullopt);
  // Native transfers carry 9 decimals although they have no mint, so the raw amount of kSol reads
  // as 1 SOL.
  EXPECT_EQ(h[3].decimals, std::optional<std::uint8_t>(9));
  for (const auto& r : h) {
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.timestamp.has_value());
    EXPECT_GT(r.slot, 0u);
  }
  EXPECT_GT(h[0].slot, h[3].slot);

  // Bob received the SOL, the tokens, and later more tokens into the
  // account he already had: that transfer names only his token account.
  std::vector<bool> bobs_own;
  auto bobs = newest(b, 50, std::nullopt, std::nullopt, &bobs_own);
  ASSERT_TRUE(bobs);
  // The SOL and the tokens are in Bob's own list. The third is found only through his token
  // account, since the transaction never names his wallet address.
  ASSERT_EQ(bobs->size(), 3u);
  EXPECT_EQ(bobs->back().direction, TxDirection::Received);
  EXPECT_EQ(bobs->back().counterparty, std::optional<std::string>(a));
  EXPECT_EQ((*bobs)[0].signature, third_sig);
  EXPECT_EQ((*bobs)[0].direction, TxDirection::Received);
  // The counterparty is the authority that moved the tokens, not Alice, who merely paid the fee.
  EXPECT_EQ((*bobs)[0].counterparty, std::optional<std::string>(c));
  EXPECT_EQ((*bobs)[0].amount, std::optional<std::uint64_t>(100'000));
  EXPECT_EQ((*bobs)[0].token_mint, std::optional<std::string>(m));
  EXPECT_EQ((*bobs)[0].decimals, std::optional<std::uint8_t>(6));
  EXPECT_EQ((*bobs)[1].signature, *tok_sig);
  EXPECT_EQ((*bobs)[1].direction, TxDirection::Received);
  EXPECT_EQ((*bobs)[1].counterparty, std::optional<std::string>(a));
  // Only the transfer into his token account is not of his own list.
  EXPECT_EQ(bobs_own, (std::vector<bool>{false, true, true}));
  // The limit holds for each list: his own newest one and his token
  // account's, newest first.
  std::vector<bool> one_own;
  auto bobs_one = newest(b, 1, std::nullopt, std::nullopt, &one_own);
  ASSERT_TRUE(bobs_one);
  // A limit of 1 can therefore return two records: one from the wallet's list and a different one
  // from its token account's.
  ASSERT_EQ(bobs_one->size(), 2u);
  EXPECT_EQ((*bobs_one)[0].signature, third_sig);
  EXPECT_EQ((*bobs_one)[1].signature, *tok_sig);
  EXPECT_EQ(one_own, (std::vector<bool>{false, true}));

  // Limit and until: a history stored down to the token send reads what is
  // newer, in the wallet's list and in its token account's.
  clear_requests();
  // Two bounds are needed: the signature ends the wallet's own list, the slot ends the token
  // accounts' lists. The slot bound is exclusive, so the token send itself is not read again.
  auto newer = newest(a, 50, std::string_view(*tok_sig), h[2].slot);
  ASSERT_TRUE(newer);
  ASSERT_EQ(newer->size(), 2u);
  EXPECT_EQ((*newer)[1].signature, in_sig);
  // The wallet's list and its one token account's.
  EXPECT_EQ(count("getSignaturesForAddress"), 2u);
  // Carol's transfer is in both lists, but its details are fetched once because duplicates are
  // merged first.
  EXPECT_EQ(count("getTransaction"), 2u);
  // Two of the wallet's own list, and of its token account's two the one
  // not listed already.
  auto two = newest(a, 2);
  ASSERT_TRUE(two);
  // The wallet's two are third and in, the token account's two are in and tok; merged they make
  // three.
  ASSERT_EQ(two->size(), 3u);
  EXPECT_EQ((*two)[0].signature, third_sig);
  EXPECT_EQ((*two)[1].signature, in_sig);
  EXPECT_EQ((*two)[2].signature, *tok_sig);

  // A transaction that cannot be read leaves its entry without details.
  server->inject("getTransaction", "rpcError", 1);
  // The injected error hits only the first getTransaction, which is for the newest entry. The call
  // as a whole still succeeds, and the next entry has its details.
  auto partial = newest(a, 50);
  ASSERT_TRUE(partial);
  ASSERT_EQ(partial->size(), 4u);
  EXPECT_EQ((*partial)[0].direction, TxDirection::Unknown);
  EXPECT_EQ((*partial)[0].amount, std::nullopt);
  EXPECT_EQ((*partial)[0].counterparty, std::nullopt);
  EXPECT_EQ((*partial)[1].direction, TxDirection::Received);
}

TEST_F(Chain, HistoryFailureTexts) {
  auto bad = list_signatures(rpc, "not-an-address", 10, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().detail.starts_with("Invalid address: ")) << bad.error().detail;
  auto bad_until = list_signatures(rpc, alice.pubkey().to_base58(), 10, std::string_view("xyz"), std::nullopt);
  ASSERT_FALSE(bad_until);
  // A malformed address or signature is reported with its own prefix, which tells the caller which
  // argument was wrong.
  EXPECT_TRUE(bad_until.error().detail.starts_with("Invalid until_signature: ")) << bad_until.error().detail;

  server->inject("getSignaturesForAddress", "rpcError", 1, 0, "boom");
  auto failed = list_signatures(rpc, alice.pubkey().to_base58(), 10, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  // An RPC error answer is not retried: one injected error is enough to fail the call, while the
  // two 503 answers below are overcome. The server's own message stays at the end of the text.
  EXPECT_EQ(failed.error().text(), "RPC error: Failed to get signatures: RPC response error -32602: boom");
  // Transient failures are retried.
  server->inject("getSignaturesForAddress", "http503", 2);
  auto retried = list_signatures(rpc, alice.pubkey().to_base58(), 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(retried) << retried.error().text();
  // An address without transactions gives an empty list, not an error.
  EXPECT_TRUE(retried->empty());
}

// Feeds hand-made JSON in the node's parsed form straight to classify_transaction, so short names
// such as "X" can stand for addresses and no server is needed.
TEST(Classify, InstructionRules) {
  const std::string me = "Me111111111111111111111111111111111111111";
  // Builds the smallest transaction the classifier reads. Account key 0 is the wallet and key 1 is
  // MyAta; token balances refer to these positions through accountIndex.
  const auto tx = [&](json ix, json balances = json::array()) {
    return json{{"meta", {{"preTokenBalances", balances}, {"postTokenBalances", json::array()}}},
                {"transaction", {{"message", {{"accountKeys", json::array({{{"pubkey", me}}, {{"pubkey", "MyAta"}}})},
                                              {"instructions", json::array({std::move(ix)})}}}}}};
  };
  const auto sys = [](json info) { return json{{"program", "system"}, {"parsed", {{"type", "transfer"}, {"info", std::move(info)}}}}; };
  const auto tok = [](std::string type, json info) {
    return json{{"program", "spl-token"}, {"parsed", {{"type", std::move(type)}, {"info", std::move(info)}}}};
  };
  // Says that account key 1, MyAta, belongs to the wallet. Without this entry a transfer into
  // MyAta could not be recognised as received.
  const json mine = json::array({{{"accountIndex", 1}, {"owner", me}, {"mint", "M"}}});
  // An optional field left as {} must stay unset in the record, while "" must be set to an empty
  // string.
  struct Case {
    const char* name;
    json tx;
    TxDirection dir;
    std::optional<std::uint64_t> amount;
    std::optional<std::string> counterparty;
    std::optional<std::string> mint;
    std::optional<std::string> symbol;
  };
  // Malformed amounts are handled differently. A SOL transfer whose lamports are text or negative
  // is passed over entirely, leaving nothing set. A token transfer keeps its direction and
  // counterparty and gets amount 0, because its amount must be a string of digits: "x1" and the
  // number 9 both give 0.
  const Case cases[] = {
      {"sol sent", tx(sys({{"source", me}, {"destination", "X"}, {"lamports", 5}})), TxDirection::Sent, 5, "X", {}, {}},
      {"sol received", tx(sys({{"source", "X"}, {"destination", me}, {"lamports", 7}})), TxDirection::Received, 7, "X", {}, {}},
      {"sol between others", tx(sys({{"source", "X"}, {"destination", "Y"}, {"lamports", 1}})), TxDirection::Unknown, 1, "", {}, {}},
      {"sol lamports as text", tx(sys({{"source", me}, {"destination", "X"}, {"lamports", "5"}})), TxDirection::Unknown, {}, {}, {}, {}},
      {"sol negative lamports", tx(sys({{"source", me}, {"destination", "X"}, {"lamports", -5}})), TxDirection::Unknown, {}, {}, {}, {}},
      {"token sent checked", tx(tok("transferChecked", {{"authority", me}, {"destination", "D"}, {"source", "MyAta"}, {"mint", kUsdc},
                                                         {"tokenAmount", {{"amount", "12"}}}})),
       TxDirection::Sent, 12, "D", std::string(kUsdc), "USDC"},
      {"token received", tx(tok("transfer", {{"authority", "A"}, {"destination", "MyAta"}, {"source", "S"}, {"amount", "3"}}), mine),
       TxDirection::Received, 3, "A", "M", {}},
      {"token to nobody of mine", tx(tok("transfer", {{"authority", "A"}, {"destination", "D"}, {"source", "S"}, {"amount", "3"}}), mine),
       TxDirection::Unknown, 3, "", {}, {}},
      {"token without ends", tx(tok("transfer", {{"authority", "A"}, {"amount", "3"}})), TxDirection::Unknown, 3, "", {}, {}},
      {"token unreadable amount", tx(tok("transfer", {{"authority", me}, {"destination", "D"}, {"amount", "x1"}})), TxDirection::Sent, 0, "D", {}, {}},
      {"token numeric amount", tx(tok("transfer", {{"authority", me}, {"amount", 9}})), TxDirection::Sent, 0, "", {}, {}},
      {"other token type", tx(tok("closeAccount", {{"account", "X"}})), TxDirection::Unknown, {}, {}, {}, {}},
      {"token-2022 name is not matched", tx(json{{"program", "spl-token-2022"}, {"parsed", {{"type", "transfer"}, {"info", {{"authority", me}}}}}}),
       TxDirection::Unknown, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // A new record for each case, so that no detail set by an earlier one can hide a missing
    // value.
    TransactionRecord r;
    classify_transaction(c.tx, me, r);
    EXPECT_EQ(r.direction, c.dir) << c.name;
    EXPECT_EQ(r.amount, c.amount) << c.name;
    EXPECT_EQ(r.counterparty, c.counterparty) << c.name;
    EXPECT_EQ(r.token_mint, c.mint) << c.name;
    EXPECT_EQ(r.token_symbol, c.symbol) << c.name;
  }
  // A token transfer names the recipient's wallet when the token balances
  // name the owner of its account, and takes the mint's decimals from them.
  {
    json t = tx(tok("transfer", {{"authority", me}, {"destination", "TheirAta"}, {"source", "MyAta"}, {"amount", "2500000"}}),
                json::array({{{"accountIndex", 1}, {"owner", me}, {"mint", "M"}, {"uiTokenAmount", {{"decimals", 6}}}},
                             {{"accountIndex", 2}, {"owner", "Friend"}, {"mint", "M"}, {"uiTokenAmount", {{"decimals", 6}}}}}));
    // Appended as key 2, which is the accountIndex that Friend's balance entry refers to; at
    // another position the owner would not be found.
    t["transaction"]["message"]["accountKeys"].push_back({{"pubkey", "TheirAta"}});
    TransactionRecord sent;
    classify_transaction(t, me, sent);
    EXPECT_EQ(sent.direction, TxDirection::Sent);
    EXPECT_EQ(sent.counterparty, std::optional<std::string>("Friend"));
    EXPECT_EQ(sent.token_mint, std::optional<std::string>("M"));
    EXPECT_EQ(sent.decimals, std::optional<std::uint8_t>(6));
    // The amount stays in base units; the 6 decimals are stored beside it and not applied.
    EXPECT_EQ(sent.amount, std::optional<std::uint64_t>(2'500'000));
    // A checked transfer carries its own decimals.
    TransactionRecord checked;
    // No balances are passed here, so the 2 decimals can only come from the instruction's
    // tokenAmount.
    classify_transaction(tx(tok("transferChecked", {{"authority", me}, {"destination", "D"}, {"mint", "N"},
                                                    {"tokenAmount", {{"amount", "7"}, {"decimals", 2}}}})),
                         me, checked);
    EXPECT_EQ(checked.decimals, std::optional<std::uint8_t>(2));
    EXPECT_EQ(checked.token_mint, std::optional<std::string>("N"));
  }
  // The first matching instruction wins; unparsed ones are passed over.
  json two = tx(sys({{"source", "X"}, {"destination", me}, {"lamports", 1}}));
  // A reference into two, so the insertions below change the transaction itself. The order becomes
  // unparsed, received 1, sent 2.
  auto& ixs = two["transaction"]["message"]["instructions"];
  ixs.insert(ixs.begin(), json{{"programId", "P"}, {"data", "abc"}});
  ixs.push_back(sys({{"source", me}, {"destination", "Y"}, {"lamports", 2}}));
  TransactionRecord r;
  classify_transaction(two, me, r);
  EXPECT_EQ(r.direction, TxDirection::Received);
  EXPECT_EQ(r.amount, std::optional<std::uint64_t>(1));
}

TEST_F(Chain, TokenAccountsOfBothPrograms) {
  const std::string a = alice.pubkey().to_base58();
  // A wallet without token accounts is a valid, empty result.
  auto none = get_token_accounts(rpc, a);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  // Created at the real USDC address, so that the symbol is found without any metadata account.
  const std::string usdc = mint(6, false, std::string(kUsdc));
  const std::string named = mint(3);
  const std::string plain22 = mint(2, true);
  const std::string empty_symbol = mint(0);
  mint_to(usdc, alice, 1'500'000);
  mint_to(named, alice, 0);
  mint_to(plain22, alice, 12'345);
  mint_to(empty_symbol, alice, 1);
  // The name is padded with NULs to 32 bytes, and the padding must not reach the result.
  set_metadata(named, metadata_bytes(std::string("Abc") + std::string(29, '\0'), "ABC\0\0 "));
  // The explicit length keeps the NULs, since a string built from the bare literal would end at
  // the first. Once NULs and blanks are removed nothing is left, which must read as no symbol and
  // not as an empty one.
  set_metadata(empty_symbol, metadata_bytes("Nameless", std::string("\0\0 ", 3)));

  clear_requests();
  auto list = get_token_accounts(rpc, a);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 4u);
  // Indexed by mint because the order inside one program's accounts is not something the test
  // relies on.
  std::map<std::string, TokenBalance> by_mint;
  for (const auto& t : *list) by_mint[t.mint] = t;
  EXPECT_EQ(list->back().mint, plain22);  // Token-2022 accounts come after SPL Token ones
  EXPECT_EQ(by_mint[usdc].symbol, std::optional<std::string>("USDC"));
  EXPECT_EQ(by_mint[usdc].decimals, 6);
  // The text keeps all of the mint's decimals, trailing zeros included: 1'500'000 at 6 decimals is
  // "1.500000".
  EXPECT_EQ(by_mint[usdc].amount_ui, "1.500000");
  EXPECT_EQ(by_mint[named].symbol, std::optional<std::string>("ABC"));
  EXPECT_EQ(by_mint[named].name, std::optional<std::string>("Abc"));
  EXPECT_EQ(by_mint[named].amount, 0u);
  EXPECT_EQ(by_mint[named].decimals, 3);
  EXPECT_EQ(by_mint[plain22].decimals, 2);
  // 12'345 base units at 2 decimals.
  EXPECT_EQ(by_mint[plain22].amount_ui, "123.45");
  EXPECT_EQ(by_mint[plain22].symbol, std::nullopt);
  EXPECT_EQ(by_mint[empty_symbol].symbol, std::nullopt);
  // The token program is part of the address derivation, so the same owner and mint under SPL
  // Token would give another address.
  EXPECT_EQ(by_mint[plain22].token_account,
            zazu_solana::associated_token_address(alice.pubkey(), zazu_solana::token_2022_program(), *Pubkey::parse(plain22)).to_base58());
  // Metadata reads: one per unknown mint (USDC needs none).
  EXPECT_EQ(count("getTokenAccountsByOwner"), 2u);
  EXPECT_EQ(count("getAccountInfo"), 3u);

  // A second listing reads only the mint without a metadata account again.
  clear_requests();
  ASSERT_TRUE(get_token_accounts(rpc, a));
  // Metadata that was found is kept between calls, even when its symbol is blank. An absent
  // account is not remembered, so plain22 is asked for again.
  EXPECT_EQ(count("getAccountInfo"), 1u);

  // One listing failing leaves the other program's accounts; both failing is an error.
  server->inject("getTokenAccountsByOwner", "rpcError", 1);
  auto half = get_token_accounts(rpc, a);
  ASSERT_TRUE(half);
  // The one failure hits the first request, which is SPL Token's with three accounts; the single
  // Token-2022 account remains.
  EXPECT_EQ(half->size(), 1u);
  server->inject("getTokenAccountsByOwner", "rpcError", 2, 0, "down");
  auto both = get_token_accounts(rpc, a);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "RPC error: Failed to get token accounts: RPC response error -32602: down");

  // None of these four characters is in the base58 alphabet.
  auto bad = get_token_accounts(rpc, "0OIl");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().detail.starts_with("Invalid wallet address: ")) << bad.error().detail;
}

TEST_F(Chain, TokenAccountsInBinaryForm) {
  // An endpoint that answers in base64 whatever was asked: the accounts are
  // unpacked here and the decimals read from the mints.
  server->call("zazuTest_tokenListEncoding", {"base64"});
  const std::string a = alice.pubkey().to_base58();
  const std::string m6 = mint(6), m2 = mint(2, true);
  mint_to(m6, alice, 1'234'567);
  mint_to(m2, alice, 5);
  // An uninitialised token account and one whose mint is gone are left out.
  std::vector<std::uint8_t> raw(165, 0);
  // Copies a 32-byte key into the raw account at the given offset; the mint is at 0 and the owner
  // at 32.
  const auto put_key = [&](std::size_t at, const Pubkey& k) { std::copy(k.bytes.begin(), k.bytes.end(), raw.begin() + static_cast<std::ptrdiff_t>(at)); };
  put_key(0, *Pubkey::parse(m6));
  put_key(32, alice.pubkey());
  // The first account has a real mint but state 0, uninitialised. The second has state 1 but names
  // Bob's address as its mint, where no account exists.
  for (const auto& [state, mint_key] : {std::pair{0, *Pubkey::parse(m6)}, std::pair{1, bob.pubkey()}}) {
    // Byte 108 is the state field of the SPL token account layout. raw is reused, so both the
    // state and the mint are rewritten on each turn.
    raw[108] = static_cast<std::uint8_t>(state);
    put_key(0, mint_key);
    server->call("zazuTest_setAccount", {{{"address", fresh_keypair().pubkey().to_base58()}, {"lamports", 3'000'000},
                                          {"owner", zazu_solana::kTokenProgramId}, {"data", zazu_base::base64_encode(raw)}}});
  }
  auto list = get_token_accounts(rpc, a);
  ASSERT_TRUE(list) << list.error().text();
  // Alice owns four accounts now, and the two planted ones must be dropped without failing the
  // listing.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].mint, m6);
  EXPECT_EQ((*list)[0].amount, 1'234'567u);
  EXPECT_EQ((*list)[0].decimals, 6);
  EXPECT_EQ((*list)[1].mint, m2);
  // 5 base units at 2 decimals: the fraction is padded with a zero and a leading zero is written.
  EXPECT_EQ((*list)[1].amount_ui, "0.05");
}

TEST_F(Chain, FailedTransactionsAreListedAsFailed) {
  const std::string m = mint(0);
  const std::string alice_ata = mint_to(m, alice, 3);
  // An amount of 0 makes sure Bob's account exists, so the transfer fails for lack of tokens and
  // not for lack of a destination.
  const std::string bob_ata = mint_to(m, bob, 0);
  auto bh = rpc.get_latest_blockhash();
  ASSERT_TRUE(bh);
  // Asks for 10 tokens from an account that holds 3.
  auto ix = token_transfer(zazu_solana::token_program(), *Pubkey::parse(alice_ata), *Pubkey::parse(bob_ata), alice.pubkey(), 10);
  auto msg = zazu_solana::compile_legacy_message(std::span(&ix, 1), alice.pubkey(), bh->hash);
  const Keypair* signers[] = {&alice};
  auto tx = zazu_solana::sign_legacy(std::move(*msg), signers);
  ASSERT_TRUE(tx);
  // Sent by a raw call instead of send(), which goes through simulate_and_send: the failing
  // transaction has to land on the chain. skipPreflight stops the node from rejecting it
  // beforehand.
  auto sent = rpc.call("sendTransaction", json::array({zazu_base::base64_encode(zazu_solana::serialize(*tx)),
                                                       {{"encoding", "base64"}, {"skipPreflight", true}}}));
  ASSERT_TRUE(sent) << sent.error();
  auto history = newest(alice.pubkey().to_base58(), 10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_FALSE((*history)[0].success);
  EXPECT_EQ((*history)[0].direction, TxDirection::Sent);  // the instruction is still classified
  // The amount is what the instruction asked for; since the transaction failed nothing moved, so
  // readers must look at success before counting it.
  EXPECT_EQ((*history)[0].amount, std::optional<std::uint64_t>(10));
}

TEST_F(Chain, MintDecimalsAreReadAndKept) {
  const std::string m = mint(4, true);
  clear_requests();
  EXPECT_EQ(get_mint_decimals(rpc, m).value_or(0), 4);
  EXPECT_EQ(get_mint_decimals(rpc, m).value_or(0), 4);
  // Two lookups but one request: the decimals are remembered after the first read.
  EXPECT_EQ(count("getAccountInfo"), 1u);
  // Bob's address holds no account yet. The failure must not be remembered, because the same
  // address is read again below after an account has been placed there.
  auto missing = get_mint_decimals(rpc, bob.pubkey().to_base58());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().detail.find("mint account not found"), std::string::npos);
  // 82 zero bytes have the size of a mint account, but the initialised flag inside is 0, so the
  // size alone must not be enough.
  server->call("zazuTest_setAccount", {{{"address", bob.pubkey().to_base58()}, {"lamports", 1'000'000},
                                        {"owner", zazu_solana::kTokenProgramId}, {"data", zazu_base::base64_encode(std::vector<std::uint8_t>(82, 0))}}});
  auto uninit = get_mint_decimals(rpc, bob.pubkey().to_base58());
  ASSERT_FALSE(uninit);
  EXPECT_NE(uninit.error().detail.find("not an initialized mint"), std::string::npos);
}

// Checks both results of read_borsh_string: the text, and the offset it leaves behind for reading
// the next field.
TEST(BorshString, Cases) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::size_t start;
    std::optional<std::string> text;
    // The offset expected afterwards, on failure too. It stays put if the four-byte prefix does
    // not fit, and stands just behind the prefix if the announced length is too large.
    std::size_t end;
  };
  const Case cases[] = {
      {{3, 0, 0, 0, 'a', 'b', 'c'}, 0, "abc", 7},
      {{0, 0, 0, 0}, 0, "", 4},
      {{9, 0, 0, 0, 'a'}, 0, std::nullopt, 4},                     // announces more than remains
      {{1, 0, 0}, 0, std::nullopt, 0},                             // no room for the prefix
      {{5, 0, 0, 0, ' ', 'x', 0, 0, 0}, 0, "x", 9},                // NULs and blanks removed
      {{4, 0, 0, 0, 'x', 0, ' ', 0}, 0, "x", 8},
      {{2, 0, 0, 0, 0xff, 'y'}, 0, "\xEF\xBF\xBDy", 6},            // invalid UTF-8 replaced
      {{7, 7, 1, 0, 0, 0, 'q'}, 2, "q", 7},
  };
  for (const auto& c : cases) {
    // Works on a copy, since the call moves the offset. In the last case it starts at 2, reads the
    // length 1 from bytes 2 to 5 and the text from byte 6, and ends at 7.
    std::size_t off = c.start;
    EXPECT_EQ(read_borsh_string(c.data, off), c.text);
    EXPECT_EQ(off, c.end);
  }
}
