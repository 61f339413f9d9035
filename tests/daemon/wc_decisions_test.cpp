// Decisions on a dapp's requests in the daemon's own process, with the
// official sign client as the dapp, the TLS relay stand-in and the local
// Solana runtime; the daemon's chain time limits are the test's own, so that
// a confirmation that cannot be read is given up in moments. Every decision
// goes through the one pair of commands (ApproveRequest, DenyRequest) as
// well as the dapp commands, and a transaction whose confirmation cannot be
// read is not confirmed, not failed: its dapp gets its signature. A dapp's
// request runs on the network it was shown on or not at all: with a second
// local runtime as another network, a wallet moved there ends its sessions
// and refuses what waits, naming both networks.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../common/test_tls.hpp"
#include "daemon/blocking.hpp"
#include "in_process_daemon.hpp"
#include "peers.hpp"
#include "sign_client.hpp"
#include "solana/base58.hpp"
#include "ws_relay.hpp"

namespace {

using namespace zazu_daemon_test;
constexpr std::uint64_t kSol = 1'000'000'000;

class WcDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
    d = std::make_unique<InProcessDaemon>(DaemonOptions{zazu_service::pending::kDefaultWait, quick_chain()});
    d->start_wc(relay.url("localhost", ""), std::chrono::seconds(1), answer_wait);
    dapp = std::make_unique<zazu_peers::SignClientDapp>(ca, relay.url("localhost", ""));
  }
  void TearDown() override {
    dapp.reset();
    d.reset();
    ::unsetenv("SSL_CERT_FILE");
  }

  // The next request of this action announced to the front ends.
  json wait_request(const std::string& action) {
    for (;;) {
      json e = d->next_event("request_received");
      if (e.is_null()) throw std::runtime_error("no " + action + " request");
      if (e["data"]["action"] == action) return e["data"];
    }
  }
  // A wallet without a password on the local runtime, with 10 SOL.
  json wallet() {
    json w = d->ok("WalletCreate", {{"name", "dapp wallet"}, {"network", "sol"}});
    d->ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "devnet"}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(w["address"], 10 * kSol);
    return w;
  }
  json pair(const json& w) {
    const std::string uri = dapp->call("/connect")["uri"];
    d->ok("WcConnect", {{"uri", uri}});
    auto proposal = wait_request("wc_session_proposal");
    d->ok("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}});
    return dapp->call("/approval");
  }
  std::string transfer(const std::string& from, const std::string& to, std::uint64_t lamports) {
    return dapp->call("/transfer", {{"rpc", rpc.url()}, {"from", from}, {"to", to}, {"lamports", lamports}})["transaction"];
  }
  // The reason of the wallet's wc_sessionDelete for the topic, as the dapp
  // got it; null while none came.
  json delete_reason(const std::string& topic) {
    for (auto& e : dapp->call("/events"))
      if (e["name"] == "session_delete_request" && e["topic"] == topic) return e["params"];
    return nullptr;
  }

  // How long a decision waits for the relay's word on its dapp's answer.
  std::chrono::milliseconds answer_wait = vevad::wc_bridge::kRelayWordWait;
  zazu_test::TestCa ca;
  zazu_peers::WsRelay relay{&ca, false, true};
  zazu_peers::RpcServer rpc;
  std::unique_ptr<InProcessDaemon> d;
  std::unique_ptr<zazu_peers::SignClientDapp> dapp;
};

// Decisions whose wait for the relay's word is short.
class WcRelayLags : public WcDecisions {
 protected:
  WcRelayLags() { answer_wait = std::chrono::milliseconds(500); }
};

// Unknown is not failed: a sign-and-send that landed while its confirmation
// could not be read (neither its status nor its ledger entry) is recorded as
// not confirmed, with its signature, and the dapp is answered with that
// signature.
TEST_F(WcDecisions, ASendWhoseConfirmationCannotBeReadIsNotConfirmedAndTheDappGetsItsSignature) {
  const json w = wallet();
  const std::string address = w["address"];
  ASSERT_FALSE(pair(w).contains("error"));
  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 13));
  auto sending = dapp->request("solana_signAndSendTransaction", {{"transaction", transfer(address, to, 123'000'000)}});
  const json held = wait_request("wc_sign_and_send_transaction");
  rpc.call("zazuTest_inject", json::array({{{"method", "getSignatureStatuses"}, {"kind", "http503"}, {"count", 100000}}}));
  rpc.call("zazuTest_inject", json::array({{{"method", "getTransaction"}, {"kind", "http503"}, {"count", 100000}}}));
  const json approved = d->ok("ApproveRequest", {{"request_id", held["request_id"]}});
  rpc.call("zazuTest_clearInjections", json::array());
  const json answer = answer_of(sending);
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  const json signature = answer["result"]["signature"];
  EXPECT_EQ(approved["outcome"], json({{"ok", false},
                                       {"outcome_unknown", true},
                                       {"signature", signature},
                                       {"error", "not confirmed: check the history"}}));
  const json row = d->request_row(held["request_id"]);
  EXPECT_EQ(row["status"], "Approved");
  EXPECT_EQ(row["outcome"], "unknown") << row.dump();
  EXPECT_EQ(row["outcome_reason"], "not confirmed: check the history");
  EXPECT_EQ(row["tx_signature"], signature);
  EXPECT_EQ(rpc.balance(to), 123'000'000u);
}

// A dapp's sign-and-send handed to the endpoint is sent, whatever the send
// call answers: through an endpoint that passed it on and answers "already
// processed" (-32002, data.err AlreadyProcessed, as a load-balanced one that
// retried it on a second node does), it is awaited, recorded as a success
// with its signature, and the dapp is answered with that signature. The
// transfer moved once.
TEST_F(WcDecisions, ASignAndSendAnsweredAlreadyProcessedWasSent) {
  const json w = wallet();
  const std::string address = w["address"];
  ASSERT_FALSE(pair(w).contains("error"));
  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 14));
  auto sending = dapp->request("solana_signAndSendTransaction", {{"transaction", transfer(address, to, 77'000'000)}});
  const json held = wait_request("wc_sign_and_send_transaction");
  rpc.call("zazuTest_answerSendsAlreadyProcessed", json::array({1}));
  const json approved = d->ok("ApproveRequest", {{"request_id", held["request_id"]}});
  const json answer = answer_of(sending);
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  const json signature = answer["result"]["signature"];
  EXPECT_TRUE(signature.is_string()) << answer.dump();
  EXPECT_EQ(approved["outcome"]["ok"], true) << approved.dump();
  EXPECT_EQ(approved["outcome"]["signature"], signature) << approved.dump();
  const json row = d->request_row(held["request_id"]);
  EXPECT_EQ(row["outcome"], "success") << row.dump();
  EXPECT_EQ(row["tx_signature"], signature) << row.dump();
  EXPECT_EQ(rpc.balance(to), 77'000'000u);
}

// Once the daemon's stop begins nothing more is handed to the network: an
// approved sign-and-send whose check the endpoint does not answer (its
// simulation held) when the stop begins is given up then, and answered not
// sent because the daemon stops, to the human, on its row and to its dapp,
// never as a refusal of what the transaction does. Nothing of it leaves.
TEST_F(WcDecisions, ASignAndSendNotHandedOverWhenTheStopBeginsIsNotSent) {
  auto options = quick_chain();
  options.stop = d->ctx->stop;
  d->ctx->shared->state.set_rpc_options(options);
  const json w = wallet();
  const std::string address = w["address"];
  ASSERT_FALSE(pair(w).contains("error"));
  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 15));
  auto sending = dapp->request("solana_signAndSendTransaction", {{"transaction", transfer(address, to, 55'000'000)}});
  const json held = wait_request("wc_sign_and_send_transaction");
  const auto simulations = [&] {
    int n = 0;
    for (const auto& r : rpc.requests()) n += r["method"] == "simulateTransaction";
    return n;
  };
  const int checked = simulations();
  rpc.inject("simulateTransaction", "timeout", 1, 60'000);
  auto approving = d->command_async("ApproveRequest", {{"request_id", held["request_id"]}});
  ASSERT_TRUE(wait_until([&] { return simulations() > checked; }));
  d->ctx->stop->begin();
  const json approved = answer_of(approving);
  rpc.call("zazuTest_clearInjections", json::array());
  const std::string not_sent =
      "DApp transaction not sent: the daemon is stopping, and nothing of this transaction was handed to the network";
  EXPECT_EQ(approved["data"]["outcome"]["ok"], false) << approved.dump();
  EXPECT_EQ(approved["data"]["outcome"]["error"], not_sent) << approved.dump();
  EXPECT_EQ(d->request_row(held["request_id"])["outcome_reason"], not_sent);
  const json answer = answer_of(sending);
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_NE(answer["error"].dump().find(not_sent), std::string::npos) << answer.dump();
  for (const auto& r : rpc.requests()) EXPECT_NE(r["method"], "sendTransaction");
  EXPECT_EQ(rpc.balance(to), 0u);
}

// One pair of commands decides every request: DenyRequest refuses a dapp's
// proposal and its signing request, ApproveRequest signs; a proposal is
// approved only with the wallet it gets (a reference that names none, or
// more than one, refused as on every path), and a dapp command on another
// kind of request is refused as not waiting.
TEST_F(WcDecisions, ApproveAndDenyRequestDecideADappsRequests) {
  const json w = wallet();
  const std::string address = w["address"];
  std::string uri = dapp->call("/connect")["uri"];
  d->ok("WcConnect", {{"uri", uri}});
  json proposal = wait_request("wc_session_proposal");
  EXPECT_EQ(d->error("ApproveRequest", {{"request_id", proposal["request_id"]}}),
            "A dapp's session proposal is approved with the wallet its session gets: name the wallet");
  EXPECT_TRUE(d->error("WcApproveRequest", {{"request_id", proposal["request_id"]}}).starts_with("No dapp request waits"));
  // The wallet is named as every command names one, with the same refusals;
  // the proposal still waits.
  const auto approve_with = [&](const std::string& ref) {
    return d->error("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", ref}});
  };
  EXPECT_EQ(approve_with("nowhere"), "Wallet 'nowhere' not found");
  const std::string prefix = w["id"].get<std::string>().substr(0, 8);
  d->ok("WalletCreate", {{"name", prefix}, {"network", "sol"}});
  EXPECT_EQ(approve_with(prefix), "Wallet '" + prefix + "' is ambiguous: it matches more than one wallet; use the full id");
  EXPECT_EQ(d->request_row(proposal["request_id"])["status"], "Pending");
  EXPECT_EQ(d->ok("DenyRequest", {{"request_id", proposal["request_id"]}}),
            json({{"denied", true}, {"request_id", proposal["request_id"]}}));
  EXPECT_TRUE(dapp->call("/approval", {{"timeoutMs", 10000}}).contains("error"));
  EXPECT_EQ(d->request_row(proposal["request_id"])["status"], "Denied");

  ASSERT_FALSE(pair(w).contains("error"));
  const std::string text = "Sign in";
  const std::string text58 = zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
  auto refused = dapp->request("solana_signMessage", {{"message", text58}, {"pubkey", address}});
  json held = wait_request("wc_sign_message");
  EXPECT_TRUE(d->error("WcRejectProposal", {{"request_id", held["request_id"]}}).starts_with("No dapp request waits"));
  d->ok("DenyRequest", {{"request_id", held["request_id"]}});
  EXPECT_EQ(answer_of(refused)["error"]["code"], 5000);

  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 14));
  auto signing = dapp->request("solana_signTransaction", {{"transaction", transfer(address, to, kSol / 10)}});
  held = wait_request("wc_sign_transaction");
  EXPECT_EQ(d->ok("ApproveRequest", {{"request_id", held["request_id"]}}),
            json({{"approved", true},
                  {"request_id", held["request_id"]},
                  {"outcome", {{"ok", true}, {"warning", "the answer was handed to the relay for the dapp"}}}}));
  const json signed_tx = answer_of(signing);
  ASSERT_TRUE(signed_tx.contains("result")) << signed_tx.dump();
  // Signed only: no transaction's signature is kept to link.
  const json row = d->request_row(held["request_id"]);
  EXPECT_EQ(row["outcome"], "success");
  EXPECT_TRUE(row["tx_signature"].is_null()) << row.dump();
  EXPECT_EQ(rpc.balance(to), 0u);
  // Decided once, whichever command comes next: each says what became of it.
  const std::string done = "Request '" + held["request_id"].get<std::string>() +
                           "' is not waiting for approval: it was already approved and done";
  for (const char* command : {"ApproveRequest", "WcApproveRequest", "DenyRequest", "WcRejectRequest"})
    EXPECT_EQ(d->error(command, {{"request_id", held["request_id"]}}), done) << command;
}

// The wallet moves to another network (a second local runtime standing in
// for mainnet) while its dapp's sign-and-send waits for the human: the
// waiting request is refused to the dapp and on its row, and the session
// ends with the dapp told why, both naming the two networks. Nothing moves
// on either runtime.
TEST_F(WcDecisions, AWalletMovedToAnotherNetworkEndsItsSessionsAndRefusesWhatWaits) {
  zazu_peers::RpcServer mainnet{zazu_peers::kMainnetGenesis};
  const json w = wallet();
  const std::string address = w["address"];
  mainnet.airdrop(address, 10 * kSol);
  const json session = pair(w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 15));
  auto sending = dapp->request("solana_signAndSendTransaction", {{"transaction", transfer(address, to, kSol / 10)}});
  const json held = wait_request("wc_sign_and_send_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(" on devnet to sign and send a transaction. Simulation: 0.100005 SOL leaves"),
            std::string::npos)
      << held.dump();

  d->ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "mainnet"}, {"custom_rpc_url", mainnet.url()}});
  const std::string reason = "the wallet's network changed from devnet to mainnet";
  const json answer = answer_of(sending);
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"]["message"], "Refused by the wallet: " + reason) << answer.dump();
  ASSERT_TRUE(wait_until([&] { return !delete_reason(session["topic"]).is_null(); })) << dapp->call("/events").dump();
  EXPECT_EQ(delete_reason(session["topic"]), json({{"code", 6000}, {"message", reason}}));
  const json row = d->request_row(held["request_id"]);
  EXPECT_EQ(row["status"], "Denied") << row.dump();
  EXPECT_EQ(row["outcome"], "failed");
  EXPECT_EQ(row["outcome_reason"], reason);
  EXPECT_TRUE(d->error("ApproveRequest", {{"request_id", held["request_id"]}}).ends_with("is not waiting for approval: it was already denied: " + reason));
  // (The dapp may be told before the actor has counted the session out.)
  EXPECT_TRUE(wait_until([&] { return d->ok("WcStatus")["sessions"] == 0; })) << d->ok("WcStatus").dump();
  EXPECT_EQ(rpc.balance(to), 0u);
  EXPECT_EQ(mainnet.balance(to), 0u);
  EXPECT_EQ(mainnet.balance(address), 10 * kSol);
}

// A request runs on the network it was shown on, or not at all: one shown
// on devnet and approved after its wallet moved to another endpoint of the
// same chain id (a custom one) is refused when it would be signed, naming
// both networks, to the dapp and on its row; nothing moves on either.
TEST_F(WcDecisions, ARequestShownOnOneNetworkIsNeverSignedOnAnother) {
  zazu_peers::RpcServer other;
  const json w = wallet();
  const std::string address = w["address"];
  other.airdrop(address, 10 * kSol);
  ASSERT_FALSE(pair(w).contains("error"));
  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 16));
  auto sending = dapp->request("solana_signAndSendTransaction", {{"transaction", transfer(address, to, kSol / 10)}});
  const json held = wait_request("wc_sign_and_send_transaction");
  d->ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "custom"}, {"custom_rpc_url", other.url()}});
  const json approved = d->ok("ApproveRequest", {{"request_id", held["request_id"]}});
  const std::string reason = "it is for devnet, but the wallet is now on devnet (custom endpoint " + other.url() + ")";
  EXPECT_EQ(approved["outcome"], json({{"ok", false}, {"error", reason}})) << approved.dump();
  const json answer = answer_of(sending);
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"]["message"], "Signing failed: " + reason);
  const json row = d->request_row(held["request_id"]);
  EXPECT_EQ(row["outcome"], "failed") << row.dump();
  EXPECT_EQ(row["outcome_reason"], reason);
  EXPECT_TRUE(row["tx_signature"].is_null());
  EXPECT_EQ(rpc.balance(to), 0u);
  EXPECT_EQ(other.balance(to), 0u);
}

// A wallet whose network changed while nothing followed it (as when its
// configuration was edited with the daemon stopped) keeps a session naming
// the old network: a request on it, built for the old network, is refused
// at once, before anyone is asked, naming both networks (not with what the
// other runtime makes of it), and the session ends.
TEST_F(WcDecisions, ARequestForANetworkTheWalletLeftIsRefusedAtOnce) {
  zazu_peers::RpcServer mainnet{zazu_peers::kMainnetGenesis};
  const json w = wallet();
  const std::string address = w["address"];
  mainnet.airdrop(address, 10 * kSol);
  const json session = pair(w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  // Moved under the state's lock, past the commands that follow networks.
  auto move = [id = w["id"].get<std::string>(), url = mainnet.url()](const zazu_service::ServiceState& s) {
    return s.update_wallet_settings(id, std::string("mainnet"), url, std::nullopt);
  };
  auto run = [](std::shared_ptr<vevad::DaemonContext> ctx, decltype(move) job) -> boost::asio::awaitable<bool> {
    co_return (co_await vevad::under_shared(*ctx, std::move(job))).has_value();
  };
  ASSERT_TRUE(boost::asio::co_spawn(d->rt.io, run(d->ctx, move), boost::asio::use_future).get());

  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 17));
  auto asked = dapp->request("solana_signAndSendTransaction", {{"transaction", transfer(address, to, kSol / 10)}});
  const json answer = answer_of(asked);
  const std::string reason = "it is for devnet, but the wallet is now on mainnet";
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"]["message"], "Refused by the wallet: " + reason) << answer.dump();
  const json listed = wait_request("wc_sign_and_send_transaction");
  EXPECT_TRUE(listed["description"].get<std::string>().ends_with(" on devnet to sign and send a transaction \u2014 refused: " + reason))
      << listed.dump();
  const json row = d->request_row(listed["request_id"]);
  EXPECT_EQ(row["status"], "Denied");
  EXPECT_EQ(row["outcome_reason"], reason);
  ASSERT_TRUE(wait_until([&] { return !delete_reason(session["topic"]).is_null(); })) << dapp->call("/events").dump();
  EXPECT_EQ(delete_reason(session["topic"])["message"], "the wallet's network changed from devnet to mainnet");
  EXPECT_EQ(rpc.balance(to), 0u);
  EXPECT_EQ(mainnet.balance(to), 0u);
}

// A relay that takes the wallet's answer and says nothing of it (it lags):
// the approval of a message signing is answered once the decision's wait
// for the relay's word is over, with what ran and that the relay has not
// taken the answer yet; its row reads success, its dapp not told yet. The
// relay then drops the wallet: the answer is given again on the next
// connection, the dapp gets it, once, and the row says it was told.
TEST_F(WcRelayLags, AnApprovalIsAnsweredWhileTheRelaySaysNothingAndItsRowFollows) {
  const json w = wallet();
  const std::string address = w["address"];
  const json session = pair(w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string topic = session["topic"];
  const std::string text = "Sign in while the relay lags";
  const std::string text58 = zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
  auto signing = dapp->request("solana_signMessage", {{"message", text58}, {"pubkey", address}}, 120000);
  const json held = wait_request("wc_sign_message");
  relay.script("irn_publish", "drop", {{"topic", topic}});
  auto approving = d->command_async("ApproveRequest", {{"request_id", held["request_id"]}});
  ASSERT_EQ(approving.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the approval waits for the relay";
  const json approved = approving.get();
  EXPECT_EQ(approved["data"]["outcome"],
            json({{"ok", true},
                  {"warning", "the relay has not taken the answer for the dapp yet: it is kept, and the request's row "
                              "says when the dapp is told"}}))
      << approved.dump();
  json row = d->request_row(held["request_id"]);
  EXPECT_EQ(row["outcome"], "success") << row.dump();
  EXPECT_EQ(row["dapp_answer"], "waiting") << row.dump();

  for (auto& e : relay.log())
    if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos)
      relay.destroy(e["conn"].get<int>());
  const json answer = answer_of(signing, std::chrono::seconds(60));
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(dapp->call("/verifyMessage", {{"message", text58}, {"signature", answer["result"]["signature"]}, {"pubkey", address}})["valid"],
            true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (d->request_row(held["request_id"])["dapp_answer"] != "told" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  row = d->request_row(held["request_id"]);
  EXPECT_EQ(row["dapp_answer"], "told") << row.dump();
  EXPECT_EQ(row["outcome"], "success") << row.dump();
  int answers = 0;
  for (auto& r : dapp->call("/responses"))
    if (r.contains("result") && r["result"].is_object() && r["result"].value("signature", json()) == answer["result"]["signature"])
      ++answers;
  EXPECT_EQ(answers, 1);
}

}  // namespace
