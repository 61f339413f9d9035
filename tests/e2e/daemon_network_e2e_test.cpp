// The network a wallet is on is a live fact of its endpoint, end to end:
// the real daemon, two local runtimes standing in for devnet and mainnet
// (and one for testnet), one URL whose backend is switched from one to the
// other while the daemon runs, the official sign client as the dapp on the
// relay stand-in, and agent lines on the agent socket.
//
// While the daemon runs, an endpoint that starts serving another network is
// named so, announced, and its wallet's dapp sessions end. What a human is
// shown names the network it runs on, and an approval runs it there or not
// at all: an agent's request and a dapp's request whose wallet is on
// another network by the time the human approves (its endpoint's backend
// switched, or the wallet moved), and a proposal whose wallet's network
// changed since it was shown, are refused and nothing moves. These run with
// the daemon's own pass at an hour, so that only the read before each
// approval can catch the change.
#include <gtest/gtest.h>

#include "../common/request_ids.hpp"
#include "rpc_switch.hpp"
#include "solana/base58.hpp"
#include "wc_fixture.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;

namespace {

constexpr const char* kMainnet = "solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp";
constexpr const char* kTestnetGenesis = "4uhcVJyU9pJkvQyS88uRDiswHXSCkY3zQawwpjk2NsNY";

std::string address_of(std::uint8_t seed) { return zazu_solana::base58_encode(std::vector<std::uint8_t>(32, seed)); }

// The reason of the wallet's wc_sessionDelete for the topic, as the dapp
// got it; null while none came.
json delete_reason(const Dapp& dapp, const std::string& topic) {
  for (auto& e : dapp.call("/events"))
    if (e["name"] == "session_delete_request" && e["topic"] == topic) return e["params"];
  return nullptr;
}

// The daemon's own pass over every endpoint, every `every` ms.
struct Networks : WcTest {
  std::string every = "3600000";
  std::vector<std::pair<std::string, std::string>> more_env() const override {
    return {{"ZAZU_NETWORK_READ_MS", every}};
  }
  std::unique_ptr<zazu_peers::RpcServer> mainnet = std::make_unique<zazu_peers::RpcServer>(zazu_peers::kMainnetGenesis);
  // One URL, its backend the devnet runtime until switched.
  std::unique_ptr<zazu_peers::RpcSwitch> url;

  void SetUp() override {
    WcTest::SetUp();
    url = std::make_unique<zazu_peers::RpcSwitch>(rpc->url());
  }
  // A wallet on the switched URL, set for devnet, with 10 SOL on both
  // runtimes (a send can land on either).
  json wallet_on_url(const std::string& name, const json& password) {
    auto w = ok("WalletCreate", {{"name", name}, {"password", password}, {"network", "sol"}});
    ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "devnet"}, {"custom_rpc_url", url->url()}});
    rpc->airdrop(w["address"], 10 * kSol);
    mainnet->airdrop(w["address"], 10 * kSol);
    return w;
  }
  json wallet_changed(const std::string& id) {
    return wait_event([&](const json& e) { return e["event"] == "wallet_changed" && e["data"]["id"] == id; });
  }
};

struct LiveNetworks : Networks {
  LiveNetworks() { every = "200"; }
};

}  // namespace

// The backend behind a wallet's URL switches from devnet to mainnet while
// the daemon runs: within its pass the wallet is announced, its answers
// name mainnet (and that its endpoint was set for devnet), its explorer
// link is mainnet's, and the session a dapp was granted on devnet ends,
// the dapp told why.
TEST_F(LiveNetworks, AnEndpointThatStartsServingAnotherNetworkIsNamedSoAndItsSessionsEnd) {
  const json w = wallet_on_url("dapp wallet", "pw");
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  json details = ok("WalletDetails", {{"wallet_id", w["id"]}});
  EXPECT_EQ(details["dapp_chain_id"], kDevnet) << details.dump();
  EXPECT_EQ(details["network_name"], "Devnet (custom RPC)") << details.dump();

  url->point_at(mainnet->url());
  wallet_changed(w["id"]);
  details = ok("WalletDetails", {{"wallet_id", w["id"]}});
  EXPECT_EQ(details["dapp_chain_id"], kMainnet) << details.dump();
  EXPECT_EQ(details["network_name"], "Mainnet (custom RPC, set for Devnet)") << details.dump();
  EXPECT_EQ(details["cluster"], "devnet") << details.dump();
  EXPECT_EQ(details["explorer_tx_url"], "https://explorer.solana.com/tx/{tx}") << details.dump();
  bool listed = false;
  for (const auto& row : ok("WalletList"))
    if (row["id"] == w["id"]) listed = row["network_name"] == "Mainnet (custom RPC, set for Devnet)";
  EXPECT_TRUE(listed);
  ASSERT_TRUE(eventually([&] { return !delete_reason(dapp, session["topic"]).is_null(); })) << dapp.call("/events").dump();
  EXPECT_EQ(delete_reason(dapp, session["topic"]),
            json({{"code", 6000},
                  {"message", "the wallet's network changed from devnet to mainnet (its endpoint was set for devnet)"}}));
  // The dapp is told before the wallet stops listening on the topic: the
  // count follows once it did.
  EXPECT_TRUE(eventually([&] { return ok("WcStatus")["sessions"] == 0; })) << ok("WcStatus").dump();

  // Back to devnet: named so again.
  url->point_at(rpc->url());
  wallet_changed(w["id"]);
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", w["id"]}})["network_name"], "Devnet (custom RPC)");
}

// An agent's request names the network its wallet is on when it is shown,
// and runs there or not at all: the wallet's endpoint now serving another
// network (its backend switched, or the wallet moved to another cluster)
// by the time the human approves, it is refused, its agent and its row
// told why, and nothing moves on either network. Unmoved, it runs.
TEST_F(Networks, AnAgentsRequestRunsOnTheNetworkItWasShownOn) {
  zazu_peers::RpcServer testnet{kTestnetGenesis};
  struct Case {
    const char* what;
    std::function<json(Networks&)> wallet;  // made and funded
    std::function<void(Networks&, const json&)> move;
    const char* shown;
    std::string refusal;
  };
  const Case cases[] = {
      {"the backend of its URL switched to mainnet", [](Networks& t) { return t.wallet_on_url("switched", nullptr); },
       [](Networks& t, const json&) { t.url->point_at(t.mainnet->url()); }, "devnet",
       "Refused: it was shown on devnet, but the wallet is now on mainnet (its endpoint was set for devnet); "
       "nothing was done"},
      {"moved from testnet to devnet",
       [&testnet](Networks& t) {
         auto w = t.ok("WalletCreate", {{"name", "moved"}, {"password", nullptr}, {"network", "sol"}});
         t.ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "testnet"}, {"custom_rpc_url", testnet.url()}});
         testnet.airdrop(w["address"], 10 * kSol);
         t.rpc->airdrop(w["address"], 10 * kSol);
         return w;
       },
       [](Networks& t, const json& w) {
         t.ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "devnet"}, {"custom_rpc_url", t.rpc->url()}});
       },
       "testnet", "Refused: it was shown on testnet, but the wallet is now on devnet; nothing was done"},
  };
  std::uint8_t seed = 31;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json w = c.wallet(*this);
    const std::string name = w["name"], to = address_of(++seed);
    const std::string send_id = zazu_test::rid(std::string("send ") + c.what);
    auto sending = agent_ask(daemon->agent_socket(), {{"type", "wallet_send"}, {"request_id", send_id},
                                                      {"wallet_name", name}, {"recipient", to}, {"amount", "0.0111"}});
    const json shown = wait_request("wallet_send");
    const std::string description = shown["description"];
    EXPECT_TRUE(description.starts_with("Send 0.0111 SOL from '" + name + "' on " + c.shown + " to " + to))
        << description;
    const std::string read_id = zazu_test::rid(std::string("read ") + c.what);
    auto reading = agent_ask(daemon->agent_socket(),
                             {{"type", "wallet_balance"}, {"request_id", read_id}, {"wallet_name", name}});
    EXPECT_EQ(wait_request("wallet_balance")["description"], "Get balance for '" + name + "' on " + c.shown);

    c.move(*this, w);
    for (const auto& id : {send_id, read_id}) {
      const json approved = ok("ApproveRequest", {{"request_id", id}});
      EXPECT_EQ(approved["outcome"], json({{"error", c.refusal}, {"ok", false}})) << approved.dump();
      const json r = row(id);
      EXPECT_EQ(r["outcome"], "failed") << r.dump();
      EXPECT_EQ(r["outcome_reason"], c.refusal) << r.dump();
    }
    EXPECT_EQ(sending.get(), json({{"type", "error"}, {"request_id", send_id}, {"message", c.refusal}}));
    EXPECT_EQ(reading.get(), json({{"type", "error"}, {"request_id", read_id}, {"message", c.refusal}}));
    EXPECT_EQ(rpc->balance(to), 0u);
    EXPECT_EQ(mainnet->balance(to), 0u);
    EXPECT_EQ(testnet.balance(to), 0u);
  }

  // Shown on the network it runs on: it runs.
  const std::string to = address_of(++seed), id = zazu_test::rid("unmoved");
  auto sending = agent_ask(daemon->agent_socket(), {{"type", "wallet_send"}, {"request_id", id},
                                                    {"wallet_name", "switched"}, {"recipient", to}, {"amount", "0.0111"}});
  EXPECT_NE(wait_request("wallet_send")["description"].get<std::string>().find(
                "from 'switched' on mainnet (its endpoint was set for devnet) to "),
            std::string::npos);
  EXPECT_EQ(ok("ApproveRequest", {{"request_id", id}})["outcome"]["ok"], true);
  EXPECT_EQ(sending.get()["success"], true);
  EXPECT_EQ(mainnet->balance(to), 11'100'000u);
  EXPECT_EQ(rpc->balance(to), 0u);
}

// A dapp's request shown on devnet: its wallet's URL switches to a mainnet
// backend before the human approves. The approval reads the endpoint again
// and signs nothing; the dapp is refused, the row says why, nothing moves
// on mainnet (where the transaction would land: both runtimes start from
// one blockhash), and the session ends.
TEST_F(Networks, ADappRequestShownOnOneNetworkIsNotSentOnAnother) {
  const json w = wallet_on_url("dapp wallet", "pw");
  const std::string address = w["address"], to = address_of(21);
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const json tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to}, {"lamports", 2'225'000}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  const json held = wait_request("wc_sign_and_send_transaction");
  EXPECT_NE(held["description"].get<std::string>().find("asks wallet " + address + " on devnet to sign and send"),
            std::string::npos)
      << held.dump();

  url->point_at(mainnet->url());
  auto first = cmd("WcApproveRequest", {{"request_id", held["request_id"]}});
  if (first["status"] == "password_required")
    first = cmd("WcApproveRequest", {{"request_id", held["request_id"]}, {"password", "pw"}});
  const json answer = sending.get();
  EXPECT_TRUE(answer.contains("error")) << answer.dump();
  // Refused by the approval's own read, naming both networks; then the
  // session ends.
  const std::string moved = "it is for devnet, but the wallet is now on mainnet (its endpoint was set for devnet)";
  const std::string ended = "the wallet's network changed from devnet to mainnet (its endpoint was set for devnet)";
  EXPECT_EQ(first["status"], "ok") << first.dump();
  EXPECT_EQ(first["data"]["outcome"]["error"], moved) << first.dump();
  EXPECT_EQ(answer["error"]["message"], "Signing failed: " + moved) << answer.dump();
  const json r = row(held["request_id"]);
  EXPECT_EQ(r["outcome"], "failed") << r.dump();
  EXPECT_EQ(r["outcome_reason"], moved) << r.dump();
  EXPECT_EQ(mainnet->balance(to), 0u);
  EXPECT_EQ(rpc->balance(to), 0u);
  ASSERT_TRUE(eventually([&] { return !delete_reason(dapp, session["topic"]).is_null(); })) << dapp.call("/events").dump();
  EXPECT_EQ(delete_reason(dapp, session["topic"])["message"], ended);
}

// A proposal row offers each wallet on the network it is on when it is
// shown. The wallet moves to a mainnet endpoint (or its URL's backend
// switches to mainnet) before the human approves it with that wallet: the
// approval is refused, saying so, no session is granted, and the proposal
// still waits (for another wallet, or a denial). A wallet made after it was
// shown was not offered.
TEST_F(Networks, AProposalGrantsOnlyTheNetworkItShowed) {
  struct Case {
    const char* what;
    std::function<void(Networks&, const json&)> move;
    std::string now;
  };
  const Case cases[] = {
      {"moved to a mainnet endpoint",
       [](Networks& t, const json& w) {
         t.ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "mainnet"}, {"custom_rpc_url", t.mainnet->url()}});
       },
       "mainnet"},
      {"its URL's backend switched to mainnet", [](Networks& t, const json&) { t.url->point_at(t.mainnet->url()); },
       "mainnet (its endpoint was set for devnet)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    url->point_at(rpc->url());
    const json w = wallet_on_url(std::string("offered ") + c.what, "pw");
    Dapp dapp(*ca, relay->url("localhost", ""));
    const std::string uri = dapp.call("/connect", {{"chains", json::array({kDevnet, kMainnet})}})["uri"];
    ok("WcConnect", {{"uri", uri}});
    const json proposal = wait_request("wc_session_proposal");
    const std::string offer = proposal["description"];
    EXPECT_NE(offer.find("(" + w["address"].get<std::string>() + ") on devnet (" + std::string(kDevnet) + ")"),
              std::string::npos)
        << offer;
    c.move(*this, w);
    const json late = ok("WalletCreate", {{"name", std::string("late ") + c.what}, {"password", nullptr}, {"network", "sol"}});

    EXPECT_EQ(error("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}}),
              "This wallet was offered on devnet, but it is now on " + c.now +
                  ": choose another wallet, or deny the proposal and pair again to be offered its network now");
    EXPECT_EQ(error("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", late["id"]}}),
              "This wallet was not among those offered when the proposal was shown: choose one it offered, or deny it");
    EXPECT_EQ(row(proposal["request_id"])["status"], "Pending");
    EXPECT_EQ(ok("WcStatus")["sessions"], 0);
    ok("WcRejectProposal", {{"request_id", proposal["request_id"]}});
    EXPECT_TRUE(dapp.call("/approval").contains("error"));
  }
}

// A front end's send names the network its confirmation showed (its chain
// id; empty when it showed none known) and runs there or not at all: the
// wallet's URL switched to a mainnet backend since (caught by the read
// before the send: the daemon's own pass is an hour away), an endpoint
// whose network cannot be read now, a confirmation of another network or
// of none known are each refused, naming both, and nothing moves on either
// network. Named as it is, it runs; naming none, it runs as before (on the
// network the daemon knows the wallet on).
TEST_F(Networks, AFrontEndsSendRunsOnlyOnTheNetworkItsConfirmationNamed) {
  const json w = wallet_on_url("confirmed", nullptr);
  ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", ""}});
  struct Case {
    const char* what;
    std::string backend;  // behind the wallet's URL when the send comes
    json named;           // the confirmation's chain id, if it carries one
    std::string refusal;  // none: it runs, on `backend`
  };
  const std::string nobody = "http://127.0.0.1:1";
  const Case cases[] = {
      {"its URL now serves mainnet", mainnet->url(), kDevnet,
       "Not sent: the confirmation named devnet, the wallet is now on mainnet (its endpoint was set for devnet); "
       "nothing was sent"},
      {"its endpoint cannot say its network", nobody, kDevnet,
       "Not sent: the confirmation named devnet, the wallet is now on an endpoint set for devnet whose network is not "
       "known (the genesis hash of its endpoint could not be read: "},
      {"another network was confirmed", rpc->url(), kMainnet,
       "Not sent: the confirmation named mainnet, the wallet is now on devnet; nothing was sent"},
      {"no known network was confirmed", rpc->url(), "",
       "Not sent: the confirmation named no known network, the wallet is now on devnet; nothing was sent"},
      {"no network named", rpc->url(), nullptr, ""},
      {"confirmed as it is", rpc->url(), kDevnet, ""},
      {"confirmed as it is, on mainnet", mainnet->url(), kMainnet, ""},
  };
  std::uint8_t seed = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    url->point_at(c.backend);
    const std::string to = address_of(++seed);
    json send = {{"wallet_id", w["id"]}, {"recipient", to}, {"amount", "0.0123"}};
    if (!c.named.is_null()) send["confirmed_chain_id"] = c.named;
    if (c.refusal.empty()) {
      EXPECT_TRUE(ok("WalletSend", send).contains("signature"));
      EXPECT_EQ((c.backend == rpc->url() ? rpc : mainnet)->balance(to), 12'300'000u);
    } else {
      const std::string said = error("WalletSend", send);
      EXPECT_TRUE(said.starts_with(c.refusal)) << said;
      EXPECT_TRUE(said.ends_with("; nothing was sent")) << said;
      EXPECT_EQ(rpc->balance(to), 0u);
      EXPECT_EQ(mainnet->balance(to), 0u);
    }
  }
}

// A send whose network cannot be read sends nothing. The daemon's own read
// of a wallet's endpoint fails, or takes longer than its bound, so the
// wallet's network is not known; then a keyed send (which no human looks
// at) reads the network again right before it would leave, and that read
// fails or hangs too: nothing is sent, on either network (also when the
// URL's backend was switched to mainnet meanwhile), the key is given back,
// and the agent is told why in plain words.
TEST_F(LiveNetworks, AKeyedSendWhoseNetworkCannotBeReadSendsNothing) {
  struct Case {
    const char* what;
    bool switched;           // the URL's backend switched to mainnet first
    const char* kind;        // how getGenesisHash fails
    int delay_ms;
  };
  const Case cases[] = {
      {"the genesis read fails", false, "rpcError", 0},
      {"the genesis read hangs past its bound", false, "timeout", 20'000},
      {"switched to mainnet, whose genesis read fails", true, "rpcError", 0},
  };
  std::uint8_t seed = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("unread ") + std::to_string(seed);
    const json w = wallet_on_url(name, nullptr);
    ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", ""}});
    ASSERT_TRUE(eventually([&] { return ok("WalletDetails", {{"wallet_id", w["id"]}}).value("dapp_chain_id", "") == kDevnet; }));
    const json key = ok("SlkCreate", key_params({{"wallet_ids", json::array({w["id"]})}, {"can_send", true},
                                                 {"total_amount", "1"}}));
    zazu_peers::RpcServer& backend = c.switched ? *mainnet : *rpc;
    if (c.switched) url->point_at(mainnet->url());
    backend.inject("getGenesisHash", c.kind, 100'000, c.delay_ms);
    // The daemon's own read has failed: the wallet's network is not known.
    ASSERT_TRUE(eventually(
        [&] { return !ok("WalletDetails", {{"wallet_id", w["id"]}}).contains("dapp_chain_id"); }, std::chrono::seconds(60)));

    const std::string to = address_of(++seed);
    const json got = agent_exchange(daemon->agent_socket(),
                                    {{"slk", key["token"]},
                                     {"request", {{"type", "wallet_send"}, {"request_id", zazu_test::rid(c.what)},
                                                  {"wallet_name", name}, {"recipient", to}, {"amount", "0.0111"}}}});
    std::printf("[ figures ] %s: %s\n", c.what, got.dump().c_str());
    EXPECT_EQ(got["success"], false) << got.dump();
    EXPECT_FALSE(got.contains("outcome_unknown")) << got.dump();
    const std::string said = got["error"].is_string() ? got["error"].get<std::string>() : "";
    EXPECT_TRUE(said.starts_with("Transaction not sent: the network the endpoint serves could not be read ("))
        << got.dump();
    EXPECT_EQ(rpc->balance(to), 0u);
    EXPECT_EQ(mainnet->balance(to), 0u);
    const json info = agent_exchange(daemon->agent_socket(),
                                     {{"slk", key["token"]},
                                      {"request", {{"type", "get_slk_info"}, {"request_id", zazu_test::rid(std::string("info ") + c.what)},
                                                   {"token", key["token"]}}}});
    EXPECT_EQ(info["info"]["amount_used"], "0") << info.dump();

    // Readable again, on devnet, for the next case.
    backend.call("zazuTest_clearInjections");
    url->point_at(rpc->url());
    ASSERT_TRUE(eventually([&] { return ok("WalletDetails", {{"wallet_id", w["id"]}}).value("dapp_chain_id", "") == kDevnet; },
                           std::chrono::seconds(60)));
  }
}
