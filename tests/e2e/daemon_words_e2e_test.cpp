// What the human reads is what it is, end to end against the real daemon and
// the local Solana runtime: no contact can be named by a Solana address, on
// any path that names one (the client socket's add and update, an agent's
// request for approval or under a key, the link's command), and the approval
// of an agent's send names all that leaves the wallet: the network fee, and
// the rent of a recipient's new token account as the chain gives it; a send
// that would take more when it is built after the approval is not sent, and
// the human is asked again.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "daemon_harness.hpp"
#include "../common/request_ids.hpp"
#include "peers.hpp"
#include "solana/keys.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using zazu_test::rid;
using zazu_test::with_key;

namespace {

constexpr const char* kToken = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
constexpr const char* kNameIsAddress =
    "A contact's name cannot be a Solana address: give the contact a name that is not an address";

std::string address_of(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = tag;
  seed[31] = 0x3c;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

// Lamports as the shortest decimal text of SOL ("0.00203928").
std::string sol_text(std::uint64_t lamports) {
  std::string frac = std::to_string(1'000'000'000 + lamports % 1'000'000'000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return std::to_string(lamports / 1'000'000'000) + (frac.empty() ? "" : "." + frac);
}

struct WordsTest : DaemonTest {
  void SetUp() override { start(true); }
  std::future<json> agent_async(json line) {
    return std::async(std::launch::async, [sock = daemon->agent_socket(), line] { return agent_exchange(sock, line); });
  }
  json agent(const json& line) { return agent_exchange(daemon->agent_socket(), line); }
  // The next `request_received` event.
  json next_request() {
    for (;;) {
      auto line = events->read_line();
      if (!line) throw std::runtime_error("event connection closed");
      auto e = json::parse(*line);
      if (e.value("event", "") == "request_received") return e;
    }
  }
};

// The recipient's address as a contact's name (with white space around it
// too) is refused with one text on every path, before anything is stored,
// shown to a human or charged to a key; a name that only looks like one
// is kept.
TEST_F(WordsTest, NoContactIsNamedByAnAddress) {
  const std::string recipient = address_of(1), other = address_of(2);
  const std::vector<std::string> names = {recipient, "  " + recipient + " ", "\t" + recipient, "\u00a0" + recipient};
  auto bob = ok("AddressBookAdd", {{"name", "bob"}, {"address", other}});
  auto w = ok("WalletCreate", {{"name", "main"}, {"password", nullptr}, {"network", "sol"}});
  auto k = ok("SlkCreate", key_params({{"wallet_ids", json::array({w["id"]})}, {"can_send", true}, {"all_addresses", true}}));
  int n = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(json(name).dump());
    ++n;
    // The client socket (the terminal and the browser): add and rename.
    EXPECT_EQ(error("AddressBookAdd", {{"name", name}, {"address", other}}), kNameIsAddress);
    EXPECT_EQ(error("AddressBookUpdate", {{"id", bob["id"]}, {"name", name}, {"address", other}}), kNameIsAddress);
    // An agent asking for approval: answered at once, never stored or shown.
    const std::string asked = rid("ask-" + std::to_string(n));
    EXPECT_EQ(agent({{"type", "address_book_add"}, {"request_id", asked}, {"name", name}, {"address", other}}),
              json({{"type", "error"}, {"request_id", asked}, {"message", kNameIsAddress}}));
    // An agent holding a key that lets it add contacts: refused, uncharged.
    const std::string keyed = rid("keyed-" + std::to_string(n));
    EXPECT_EQ(agent(with_key(k["token"], {{"type", "address_book_add"}, {"request_id", keyed}, {"name", name},
                                          {"address", other}})),
              json({{"type", "error"}, {"request_id", keyed}, {"message", kNameIsAddress}}));
  }
  // The link's command, as the agent of the report ran it.
  auto linked = run_zazu({"link", "address-book", "add", recipient, other, "--slk", k["token"].get<std::string>()},
                         {{"ZAZU_SOCKET_DIR", env.socket_dir.string()}});
  EXPECT_EQ(linked.status, 1) << linked.out << linked.err;
  EXPECT_EQ(linked.err, std::string("ERROR: ") + kNameIsAddress + "\n");
  EXPECT_EQ(linked.out, "");

  EXPECT_EQ(ok("ListRequests"), json::array());
  EXPECT_EQ(ok("SlkUsageHistory", {{"slk_id", k["id"]}}), json::array());
  EXPECT_EQ(ok("AddressBookList"),
            json::array({{{"id", bob["id"]}, {"name", "bob"}, {"address", other}, {"network", "solana"}, {"memo", nullptr}}}));

  // What does not read as an address is a name like any other: half of one,
  // one with a character too many, an address within words.
  const std::vector<std::string> kept = {recipient.substr(0, 22), recipient + "x", "pay " + recipient};
  for (const auto& name : kept) {
    SCOPED_TRACE(name);
    auto added = ok("AddressBookAdd", {{"name", name}, {"address", address_of(static_cast<std::uint8_t>(10 + n++))}});
    EXPECT_TRUE(added["id"].is_number_integer());
  }
  EXPECT_EQ(ok("AddressBookUpdate", {{"id", bob["id"]}, {"name", "robert"}, {"address", other}}), json({{"updated", true}}));
}

struct CostTest : WordsTest {
  zazu_peers::RpcServer rpc;
  json alpha;
  std::string mint;
  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    WordsTest::SetUp();
    alpha = ok("WalletCreate", {{"name", "alpha"}, {"password", nullptr}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(alpha["address"], 5'000'000'000ull);
    mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
    rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", alpha["address"]}, {"amount", 1'000'000'000ull}}}));
  }
};

// Each send waits for the human with a description that names what leaves
// the wallet besides the amount, read from the chain when it arrives; the
// approved send then takes exactly that from the wallet's SOL.
TEST_F(CostTest, AnApprovalOfAnAgentsSendNamesAllThatLeavesTheWallet) {
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const std::uint64_t kFee = 5'000;  // one signature
  const std::string holder = address_of(40), newcomer = address_of(41);
  rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", holder}, {"amount", 0}}}));
  struct Case {
    std::string name;
    json request;
    std::string shown;
    std::uint64_t sol_out;  // lamports that leave the wallet when it runs
  };
  const std::string from = " from 'alpha' on devnet to ";
  const std::vector<Case> cases = {
      {"SOL",
       {{"type", "wallet_send"}, {"recipient", holder}, {"amount", "0.25"}},
       "Send 0.25 SOL" + from + holder + "; also leaves the wallet: the network fee of " + sol_text(kFee) + " SOL",
       250'000'000 + kFee},
      {"a token to a recipient without an account of it",
       {{"type", "wallet_token_send"}, {"mint", mint}, {"recipient", newcomer}, {"amount", "1.5"}},
       "Send 1.5 of token " + mint + from + newcomer + "; also leaves the wallet: the network fee of " + sol_text(kFee) +
           " SOL and " + sol_text(rent) + " SOL rent to open the recipient's account of this token",
       kFee + rent},
      {"a token to a recipient that holds an account of it",
       {{"type", "wallet_token_send"}, {"mint", mint}, {"recipient", holder}, {"amount", "2"}},
       "Send 2 of token " + mint + from + holder + "; also leaves the wallet: the network fee of " + sol_text(kFee) +
           " SOL (the recipient holds an account of this token: no rent)",
       kFee},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json request = c.request;
    const std::string id = rid("cost-" + std::to_string(++n));
    request["request_id"] = id;
    request["wallet_name"] = "alpha";
    const std::uint64_t before = rpc.balance(alpha["address"]);
    auto answer = agent_async(request);
    const json shown = next_request();
    EXPECT_EQ(shown["data"]["request_id"], id);
    EXPECT_EQ(shown["data"]["description"], c.shown);
    for (auto& row : ok("ListRequests"))
      if (row["id"] == id) {
        EXPECT_EQ(row["description"], c.shown);
      }
    auto approved = ok("ApproveRequest", {{"request_id", id}});
    EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
    EXPECT_EQ(answer.get()["success"], true);
    EXPECT_EQ(before - rpc.balance(alpha["address"]), c.sol_out);
  }

  // What cannot be read is said so, never left out: the wallet's endpoint
  // refuses every call while the request arrives.
  rpc.call("zazuTest_inject", json::array({{{"method", "getLatestBlockhash"}, {"kind", "rpcError"}, {"count", 1000}}}));
  const std::string id = rid("cost-unread");
  auto answer = agent_async({{"type", "wallet_token_send"}, {"request_id", id}, {"wallet_name", "alpha"}, {"mint", mint},
                             {"recipient", address_of(42)}, {"amount", "1"}});
  const std::string description = next_request()["data"]["description"];
  EXPECT_TRUE(description.starts_with("Send 1 of token " + mint + from + address_of(42) +
                                      "; the network fee and, when the recipient has no account of this token yet, the "
                                      "rent to open one also leave the wallet: they could not be read ("))
      << description;
  rpc.call("zazuTest_clearInjections");
  ok("DenyRequest", {{"request_id", id}});
  answer.get();
}

// The same send twice in a moment (the same amount to the same recipient,
// with the blockhash the endpoint still hands out) would be the same
// transaction, which the chain runs once: the second is built again over a
// newer blockhash once the endpoint hands one out. An endpoint that hands
// out none within the wait (here 1 s; the stand-in keeps its one blockhash
// until told) leaves it not sent, answered in those words, with what to do,
// on every path that sends it (a front end's send, one held to the figures
// its confirmation named, an agent's approved send). Once the chain has a
// newer blockhash, it runs.
TEST_F(CostTest, TheSameSendTwiceInAMomentIsSaidSo) {
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  env.extra = {{"ZAZU_NEWER_BLOCKHASH_WAIT_MS", "1000"}};
  start(true);
  const std::string to = address_of(45);
  const std::string said =
      "the same transaction was sent a moment ago (the same transfer, with the same blockhash), and the network runs it "
      "only once: check the wallet's history for it; to make the same transfer again, send it again in a few seconds, "
      "once the network has a newer blockhash";
  ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  const json send = {{"wallet_id", alpha["id"]}, {"recipient", to}, {"amount", "0.25"}};
  ok("WalletSend", send);
  json held = send;
  held["confirmed_costs"] = 5'000;
  EXPECT_EQ(error("WalletSend", send), "Transaction not sent: " + said);
  EXPECT_EQ(error("WalletSend", held), "Transaction not sent: " + said);
  const std::string id = rid("the-same-again");
  auto answer = agent_async({{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "alpha"}, {"recipient", to},
                             {"amount", "0.25"}});
  next_request();
  ok("ApproveRequest", {{"request_id", id}});
  EXPECT_EQ(answer.get()["error"], "Transaction not sent: " + said);
  EXPECT_EQ(rpc.balance(to), 250'000'000u) << "sent once";
  rpc.call("zazuTest_expireBlockhash");
  ok("WalletSend", send);
  EXPECT_EQ(rpc.balance(to), 500'000'000u);
}

// What an approval named is measured again when the approved send is built.
// A recipient that closes its account of the token after the request was
// shown (it keeps that account's rent, and the send would pay for a new
// one): nothing is sent, and the request waits for the human again, naming
// the rent now due, as its next revision; a second approval of the text
// first shown (another front end's, naming that revision or none) runs
// nothing, and says so with the text now; approved as it reads then,
// exactly that leaves. A request whose figures could not be read when it
// arrived is asked again with them before anything is sent.
TEST_F(CostTest, WhatTheApprovalNamedIsMeasuredAgainWhenTheSendIsBuilt) {
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const std::uint64_t kFee = 5'000;
  const std::string fee = "; also leaves the wallet: the network fee of " + sol_text(kFee) + " SOL";
  const std::string grew = "Not sent: more would leave the wallet than was approved. The request waits for your decision again: ";
  const auto row_of = [&](const std::string& id) {
    for (auto& row : ok("ListRequests"))
      if (row["id"] == id) return row;
    return json();
  };
  struct Case {
    std::string name;
    std::string recipient;
    std::function<void()> before_approval;
    std::string asked, refusal, asked_again;
  };
  const std::string holder = address_of(43), newcomer = address_of(44);
  const std::string account =
      rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", holder}, {"amount", 0}}})).get<std::string>();
  const std::string to_holder = "Send 2 of token " + mint + " from 'alpha' on devnet to " + holder;
  const std::string to_newcomer = "Send 2 of token " + mint + " from 'alpha' on devnet to " + newcomer;
  const std::string with_rent = fee + " and " + sol_text(rent) + " SOL rent to open the recipient's account of this token";
  const std::vector<Case> cases = {
      {"the recipient closes its account of the token",
       holder,
       [&] { rpc.call("zazuTest_setAccount", json::array({{{"address", account}, {"lamports", 0}}})); },
       to_holder + fee + " (the recipient holds an account of this token: no rent)",
       grew,
       to_holder + with_rent},
      {"nothing could be read when the request arrived",
       newcomer,
       [&] { rpc.call("zazuTest_clearInjections"); },
       "",
       "Not sent: what else would leave the wallet could not be read when the request was shown. The request waits for "
       "your decision again: ",
       to_newcomer + with_rent},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = rid("measured-again-" + std::to_string(++n));
    if (c.asked.empty())
      rpc.call("zazuTest_inject", json::array({{{"method", "getLatestBlockhash"}, {"kind", "rpcError"}, {"count", 1000}}}));
    auto answer = agent_async({{"type", "wallet_token_send"}, {"request_id", id}, {"wallet_name", "alpha"}, {"mint", mint},
                               {"recipient", c.recipient}, {"amount", "2"}});
    const std::string shown = next_request()["data"]["description"];
    if (!c.asked.empty()) EXPECT_EQ(shown, c.asked);
    c.before_approval();
    const std::uint64_t before = rpc.balance(alpha["address"]);
    EXPECT_EQ(error("ApproveRequest", {{"request_id", id}}), c.refusal + c.asked_again);
    EXPECT_EQ(rpc.balance(alpha["address"]), before) << "nothing was sent";
    // Asked again: announced, and listed as waiting with the new figures.
    const json again = next_request();
    EXPECT_EQ(again["data"]["request_id"], id);
    EXPECT_EQ(again["data"]["description"], c.asked_again);
    const json row = row_of(id);
    EXPECT_EQ(row["status"], "Pending") << row.dump();
    EXPECT_EQ(row["description"], c.asked_again);
    // Another approval of the text first shown: refused, nothing sent, still
    // waiting as it reads now.
    const std::string changed =
        "The request changed since it was shown: " + c.asked_again + ". Read it again and decide.";
    EXPECT_EQ(error("ApproveRequest", {{"request_id", id}, {"revision", 1}}), changed);
    EXPECT_EQ(error("ApproveRequest", {{"request_id", id}}), changed);
    EXPECT_EQ(rpc.balance(alpha["address"]), before) << "nothing was sent";
    EXPECT_EQ(row_of(id), row);
    EXPECT_EQ(row["revision"], 2);
    // Approved as it reads now: exactly that leaves, and the agent gets the
    // one answer.
    auto approved = ok("ApproveRequest", {{"request_id", id}, {"revision", row["revision"]}});
    EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
    EXPECT_EQ(answer.get()["success"], true);
    EXPECT_EQ(before - rpc.balance(alpha["address"]), kFee + rent);
    EXPECT_EQ(row_of(id)["status"], "Approved");
  }
}

}  // namespace
