// A dapp on the official WalletConnect sign client pairs with the daemon
// through a local TLS relay stand-in (trusted through SSL_CERT_FILE and
// NODE_EXTRA_CA_CERTS), gets a session when the human approves its proposal
// with a wallet, and has its signing requests decided by the human: a
// transaction of the local Solana runtime signed and verified by the dapp,
// one signed and sent and landed exactly, a draining transaction and a
// message that is a transaction refused, the session restored after a
// daemon restart, and sessions ended from either side. A transaction that
// left is the chain's whatever its dapp is told; a lost relay connection is
// made again by itself; expired sessions serve nothing; requests waiting at
// shutdown are denied and answered; an agent's pairing key is kept secret.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <map>
#include <regex>
#include <set>

#include "../common/other_user.hpp"
#include "../common/request_ids.hpp"
#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "daemon_harness.hpp"
#include "http/client.hpp"
#include "peers.hpp"
#include "sign_client.hpp"
#include "solana/base58.hpp"
#include "ws_relay.hpp"
#include "wc_fixture.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;

TEST_F(WcTest, DappPairsSignsAndDisconnects) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));

  // Nothing to serve yet: the relay is not contacted, and the status says so.
  EXPECT_EQ(ok("WcStatus"), json({{"connected", false}, {"running", true}, {"sessions", 0}}));
  // An expired or unreadable pairing code is reported, not "initiated".
  EXPECT_TRUE(error("WcConnect", {{"uri", "wc:abc@2?relay-protocol=irn&symKey=00&expiryTimestamp=1"}})
                  .starts_with("Invalid"));

  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  EXPECT_EQ(ok("WcStatus"), json({{"connected", true}, {"running", true}, {"sessions", 1}}));
  EXPECT_EQ(session["namespaces"]["solana"]["accounts"], json::array({std::string(kDevnet) + ":" + address}));
  EXPECT_EQ(session["peer"]["name"], "ZAZU Wallet");
  const std::string topic = session["topic"];

  // A transaction built with web3.js on the local runtime: the human reads
  // what leaves the wallet, approves with the wallet's password, and the
  // dapp verifies the signature.
  const std::string recipient = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 7));
  auto tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"lamports", kSol / 4}});
  auto signing = dapp.request("solana_signTransaction", {{"transaction", tx["transaction"]}});
  auto held = wait_request("wc_sign_transaction");
  EXPECT_NE(held["description"].get<std::string>().find("0.250005 SOL leaves the wallet"), std::string::npos)
      << held.dump();
  approve_with_password(held["request_id"]);
  auto signed_tx = signing.get();
  ASSERT_TRUE(signed_tx.contains("result")) << signed_tx.dump();
  auto verified = dapp.call("/verify", {{"transaction", signed_tx["result"]["transaction"]}, {"pubkey", address}});
  EXPECT_EQ(verified["valid"], true);
  EXPECT_EQ(verified["signature"], signed_tx["result"]["signature"]);
  // Signed only: nothing was sent, so no transaction's signature is kept to
  // link.
  EXPECT_EQ(row(held["request_id"])["status"], "Approved");
  EXPECT_EQ(row(held["request_id"])["outcome"], "success");
  EXPECT_TRUE(row(held["request_id"])["tx_signature"].is_null()) << row(held["request_id"]).dump();
  EXPECT_EQ(rpc->balance(recipient), 0u);  // signed, not sent

  // Sign and send, approved with the command every request takes: it lands
  // exactly, and the approval's answer and the row carry its signature.
  tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"lamports", kSol / 2}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  held = wait_request("wc_sign_and_send_transaction");
  const json approved = ok("ApproveRequest", {{"request_id", held["request_id"]}});
  auto sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(approved, json({{"approved", true},
                            {"request_id", held["request_id"]},
                            {"outcome", {{"ok", true}, {"signature", sent["result"]["signature"]}}}}));
  EXPECT_EQ(row(held["request_id"])["tx_signature"], sent["result"]["signature"]);
  EXPECT_EQ(rpc->balance(recipient), kSol / 2);
  EXPECT_EQ(rpc->balance(address), 10 * kSol - kSol / 2 - 5000);

  // Tokens out: the human reads the amount and the mint, and the approval
  // allows exactly that; it lands exactly.
  const std::string mint = rpc->call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  rpc->call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", address}, {"amount", 5'000'000}}}));
  const std::string recipient_tokens =
      rpc->call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", recipient}, {"amount", 0}}})).get<std::string>();
  tx = dapp.call("/tokenTransfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"mint", mint},
                                    {"amount", 1'250'000}, {"decimals", 6}});
  sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  held = wait_request("wc_sign_and_send_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(
                "0.000005 SOL leaves the wallet (network fee included), 1.250000 of token " + mint +
                " (T1) leaves the wallet; recipients: 1.250000 of T1 to " + recipient),
            std::string::npos)
      << held.dump();
  ok("WcApproveRequest", {{"request_id", held["request_id"]}});
  sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(rpc->token_amount(recipient_tokens), 1'250'000u);

  // SOL moved into the wallet's own token account leaves its own account
  // too: the human reads all of it, and how much stays the wallet's.
  const std::string own_tokens =
      rpc->call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", address}, {"amount", 0}}})).get<std::string>();
  tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", own_tokens}, {"lamports", kSol / 10}});
  signing = dapp.request("solana_signTransaction", {{"transaction", tx["transaction"]}});
  held = wait_request("wc_sign_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(
                "0.100005 SOL leaves the wallet (network fee included; 0.1 SOL of it into the wallet's own token accounts)"),
            std::string::npos)
      << held.dump();
  ok("DenyRequest", {{"request_id", held["request_id"]}});
  EXPECT_EQ(signing.get()["error"]["code"], 5000);

  // A draining transaction (the wallet's account handed to a program) is
  // refused before anyone is asked, its effect in the list.
  tx = dapp.call("/assign", {{"rpc", rpc->url()}, {"account", address}, {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}});
  auto draining = dapp.request("solana_signTransaction", {{"transaction", tx["transaction"]}}).get();
  ASSERT_TRUE(draining.contains("error")) << draining.dump();
  EXPECT_NE(draining["error"]["message"].get<std::string>().find("assign the wallet's account to another program"),
            std::string::npos)
      << draining.dump();
  held = wait_request("wc_sign_transaction");
  EXPECT_EQ(row(held["request_id"])["status"], "Denied");
  EXPECT_NE(held["description"].get<std::string>().find("refused: it would assign the wallet's account"), std::string::npos);

  // A message that is really a transaction is refused; a text message is
  // shown as text and signed.
  const auto raw = *zazu_base::base64_decode(tx["transaction"].get<std::string>());
  auto blind = dapp.request("solana_signMessage", {{"message", zazu_solana::base58_encode(raw)}, {"pubkey", address}}).get();
  ASSERT_TRUE(blind.contains("error")) << blind.dump();
  EXPECT_NE(blind["error"]["message"].get<std::string>().find("is a Solana transaction"), std::string::npos);
  held = wait_request("wc_sign_message");
  EXPECT_EQ(row(held["request_id"])["status"], "Denied");
  const std::string text = "Sign in to Test Dapp";
  auto message = zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
  auto signing_message = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", address}});
  held = wait_request("wc_sign_message");
  EXPECT_NE(held["description"].get<std::string>().find("\"Sign in to Test Dapp\""), std::string::npos) << held.dump();
  // All the wallet knows of the dapp's answer is that the relay took it.
  EXPECT_EQ(ok("WcApproveRequest", {{"request_id", held["request_id"]}}),
            json({{"approved", true},
                  {"request_id", held["request_id"]},
                  {"outcome", {{"ok", true}, {"warning", "the answer was handed to the relay for the dapp"}}}}));
  auto signed_message = signing_message.get();
  ASSERT_TRUE(signed_message.contains("result")) << signed_message.dump();
  EXPECT_EQ(dapp.call("/verifyMessage", {{"message", message}, {"signature", signed_message["result"]["signature"]},
                                         {"pubkey", address}})["valid"],
            true);
  // A signed message is no transaction: no signature to link.
  EXPECT_TRUE(row(held["request_id"])["tx_signature"].is_null()) << row(held["request_id"]).dump();

  // The session key lives in the owner-only database and in no log line.
  const fs::path db = env.data_home / "zazu" / "zazu.db";
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key_hex = zazu_test::run_command("sqlite3 " + db.string() + " \"SELECT lower(hex(sym_key)) FROM wc_sessions\"");
  ASSERT_EQ(key_hex.size(), 65u) << key_hex;  // 64 digits and a line feed
  const std::string log = daemon->log();
  EXPECT_EQ(log.find(key_hex.substr(0, 64)), std::string::npos);

  // A restart: the session comes back and a request is still answered. The
  // daemon leaves the relay in order (a close frame, not a dropped connection).
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  EXPECT_EQ(daemon_relay_closes(), json::array({1000})) << relay->log().dump();
  start(true);
  // The daemon restores the session as it starts, before or after this test
  // is connected again (its event may go out before anyone listens): the
  // status says when it is served, the log that it came from the database.
  bool restored = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !restored && std::chrono::steady_clock::now() < until;) {
    restored = ok("WcStatus") == json({{"connected", true}, {"running", true}, {"sessions", 1}}) &&
               daemon->log().find("Restored 1/1 WC session(s) from DB") != std::string::npos;
    if (!restored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(restored) << ok("WcStatus").dump() << daemon->log();
  signing_message = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", address}});
  held = wait_request("wc_sign_message");
  approve_with_password(held["request_id"]);
  ASSERT_TRUE(signing_message.get().contains("result"));

  // The dapp ends the session: its row goes too.
  dapp.call("/disconnect");
  auto deleted = wait_event([&](const json& e) { return e["event"] == "wc_session_event" && e["data"]["type"] == "SessionDeleted"; });
  EXPECT_EQ(deleted["data"]["topic"], topic);
  EXPECT_EQ(deleted["data"]["reason"], "DApp disconnected");
  EXPECT_EQ(zazu_test::run_command("sqlite3 " + db.string() + " \"SELECT count(*) FROM wc_sessions\""), "0\n");

  // A second session ended from the wallet's side.
  const json second = pair(dapp, w);
  ASSERT_FALSE(second.contains("error")) << second.dump();
  EXPECT_EQ(ok("WcDisconnect", {{"topic", second["topic"]}}), json({{"disconnected", true}}));
  bool told = false;
  for (int i = 0; i < 100 && !told; ++i) {
    for (auto& e : dapp.call("/events"))
      if (e["name"] == "session_delete" && e["topic"] == second["topic"]) told = true;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(error("WcDisconnect", {{"topic", second["topic"]}}), "Protocol error: session not found: " + second["topic"].get<std::string>());
}

TEST_F(WcTest, UndecidedRequestsAreRefusedAtTheTimeOut) {
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  env.extra.emplace_back("ZAZU_APPROVAL_TIMEOUT_MS", "1500");
  start(true);
  const json w = wallet();
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string uri = dapp.call("/connect")["uri"];
  ok("WcConnect", {{"uri", uri}});
  auto proposal = wait_request("wc_session_proposal");
  const json refused = dapp.call("/approval");
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(row(proposal["request_id"])["status"], "Denied");
  // Kept as expired, not as a human's denial.
  EXPECT_EQ(row(proposal["request_id"])["outcome"], "expired");
  EXPECT_EQ(error("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}}),
            "Request '" + proposal["request_id"].get<std::string>() +
                "' is not waiting for approval: it expired: nobody decided in time");
}

// Deleting a dapp's request that still waits answers the dapp at once with
// the rejection a denial sends (the approval time-out is far off), and the
// request is no longer held: nothing can decide it after. A waiting session
// proposal and a waiting signing request alike. Every other front end is
// told once, when the row is gone.
TEST_F(WcTest, DeletingAWaitingDappRequestRejectsItAtOnce) {
  // The `request_resolved` events of `id` the listening connection hears
  // until a mark (a contact added after them).
  int marks = 0;
  const auto told_of = [&](const json& id) {
    ++marks;
    ok("AddressBookAdd", {{"name", "mark " + std::to_string(marks)}, {"address", "AddrMark" + std::to_string(marks)}});
    int told = 0;
    for (json e = wait_event([](const json&) { return true; }); e["event"] != "address_book_changed";
         e = wait_event([](const json&) { return true; }))
      told += e == json({{"event", "request_resolved"}, {"data", {{"request_id", id}}}});
    return told;
  };
  const json w = wallet();
  Dapp dapp(*ca, relay->url("localhost", ""));
  // A proposal.
  const std::string uri = dapp.call("/connect")["uri"];
  ok("WcConnect", {{"uri", uri}});
  auto proposal = wait_request("wc_session_proposal");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("DeleteRequest", {{"request_id", proposal["request_id"]}}), json({{"deleted", true}}));
  EXPECT_EQ(told_of(proposal["request_id"]), 1);
  const json refused = dapp.call("/approval", {{"timeoutMs", 10000}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("rejected"), std::string::npos) << refused.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(row(proposal["request_id"]), nullptr);
  EXPECT_TRUE(error("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}})
                  .starts_with("No dapp request waits under this id"));

  // A signing request.
  pair(dapp, w);
  const std::string text = "Sign in to Test Dapp";
  const auto message = zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
  auto signing = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", w["address"]}});
  auto held = wait_request("wc_sign_message");
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("DeleteRequest", {{"request_id", held["request_id"]}}), json({{"deleted", true}}));
  EXPECT_EQ(told_of(held["request_id"]), 1);
  ASSERT_EQ(signing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the dapp was not answered";
  const json answer = signing.get();
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"]["code"], 5000) << answer.dump();
  EXPECT_EQ(answer["error"]["message"], "User rejected the request") << answer.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(row(held["request_id"]), nullptr);
  EXPECT_TRUE(error("WcApproveRequest", {{"request_id", held["request_id"]}}).starts_with("No dapp request waits under this id"));
  EXPECT_TRUE(error("WcRejectRequest", {{"request_id", held["request_id"]}}).starts_with("No dapp request waits under this id"));
  // The session goes on: the next request is decided as usual.
  auto next = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", w["address"]}});
  held = wait_request("wc_sign_message");
  approve_with_password(held["request_id"]);
  EXPECT_TRUE(next.get().contains("result"));
}

// The official client completes the settlement (the wallet's ids fit in a
// double), a request on a chain the session does not hold is refused before
// anyone is asked, a batch is shown whole with its sum or refused, and
// requests already decided stay decided when the relay delivers them again
// after a restart.
TEST_F(WcTest, SettlementChainsBatchesAndRedelivery) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json methods = json::array({"solana_signTransaction", "solana_signMessage", "solana_signAndSendTransaction",
                                    "solana_signAllTransactions"});
  const std::string uri = dapp.call("/connect", {{"methods", methods}})["uri"];
  ok("WcConnect", {{"uri", uri}});
  auto proposal = wait_request("wc_session_proposal");
  const std::string asked = proposal["description"];
  EXPECT_NE(asked.find("asks for a Solana session on devnet (" + std::string(kDevnet) + ")"), std::string::npos) << asked;
  EXPECT_NE(asked.find("It gets the wallet chosen at approval, on the network that wallet's endpoint serves: dapp wallet (" + address +
                       ") on devnet (" + kDevnet + ")"),
            std::string::npos)
      << asked;
  ok("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}});
  const json session = dapp.call("/approval");
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string topic = session["topic"];

  // The client's answer to the settlement is matched: the session is
  // acknowledged on both sides and the account and chain reach the dapp.
  EXPECT_EQ(dapp.call("/session")["acknowledged"], true);
  EXPECT_TRUE(eventually([&] { return daemon->log().find("DApp acknowledged settlement") != std::string::npos; }))
      << daemon->log();
  std::set<std::string> announced;
  EXPECT_TRUE(eventually([&] {
    for (auto& e : dapp.call("/events"))
      if (e["name"] == "session_event") announced.insert(e["params"]["event"]["name"].get<std::string>());
    return announced.size() == 2;
  }));
  EXPECT_EQ(announced, (std::set<std::string>{"accountsChanged", "chainChanged"}));
  EXPECT_EQ(daemon->log().find("Pending session not found"), std::string::npos);

  // Another chain than the session's: refused with the code for an
  // unsupported chain, and never listed for the human.
  const std::size_t rows = dapp_rows();
  const std::string hello = "hello";
  const std::string hello58 = zazu_solana::base58_encode(std::vector<std::uint8_t>(hello.begin(), hello.end()));
  auto other = dapp.call("/rawRequest", {{"chainId", "eip155:1"}, {"method", "solana_signMessage"},
                                         {"params", {{"message", hello58}, {"pubkey", address}}}});
  ASSERT_TRUE(other.contains("error")) << other.dump();
  EXPECT_EQ(other["error"]["code"], 5100) << other.dump();
  EXPECT_EQ(dapp_rows(), rows);

  // Three transactions at once: the sum and the fee each pays first, then
  // one line each with its recipient; signed only, which the text says; all
  // three signed.
  std::vector<std::string> to;
  json txs = json::array();
  for (int i = 0; i < 3; ++i) {
    to.push_back(zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(20 + i))));
    txs.push_back(dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to.back()}, {"lamports", kSol / 10}})["transaction"]);
  }
  auto batch = dapp.request("solana_signAllTransactions", {{"transactions", txs}});
  auto held = wait_request("wc_sign_all_transactions");
  EXPECT_EQ(held["description"],
            "DApp request: \"Test Dapp\" (https://dapp.test) asks wallet " + address +
                " on devnet to sign transactions. Simulation: in all, 3 transactions: 0.300015 SOL leaves the wallet "
                "(network fees included); each pays a network fee of 0.000005 SOL; #1 0.1 SOL to " + to[0] +
                "; #2 0.1 SOL to " + to[1] + "; #3 0.1 SOL to " + to[2] +
                ". Signed only: the dapp submits it itself, so its effect can differ if the chain changes before then");
  approve_with_password(held["request_id"]);
  auto signed_all = batch.get();
  ASSERT_TRUE(signed_all.contains("result")) << signed_all.dump();
  ASSERT_EQ(signed_all["result"]["transactions"].size(), 3u);
  for (auto& t : signed_all["result"]["transactions"])
    EXPECT_EQ(dapp.call("/verify", {{"transaction", t}, {"pubkey", address}})["valid"], true);

  // Twenty-five plain transfers, each to another recipient, fit the text:
  // shown whole, approved, all signed.
  txs = json::array();
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) {
    many.push_back(zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(40 + i))));
    txs.push_back(dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", many.back()}, {"lamports", kSol / 100}})["transaction"]);
  }
  batch = dapp.request("solana_signAllTransactions", {{"transactions", txs}});
  held = wait_request("wc_sign_all_transactions");
  const std::string text = held["description"];
  EXPECT_LE(zazu_base::count_chars(text), zazu_base::kMaxDescriptionChars) << text;
  EXPECT_NE(text.find("in all, 25 transactions: 0.250125 SOL leaves the wallet (network fees included); each pays a "
                      "network fee of 0.000005 SOL; #1 0.01 SOL to " + many[0] + "; #2 0.01 SOL to " + many[1]),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("; #25 0.01 SOL to " + many[24] + ". Signed only"), std::string::npos) << text;
  ok("WcApproveRequest", {{"request_id", held["request_id"]}});
  signed_all = batch.get();
  ASSERT_TRUE(signed_all.contains("result")) << signed_all.dump();
  ASSERT_EQ(signed_all["result"]["transactions"].size(), 25u);
  EXPECT_EQ(dapp.call("/verify", {{"transaction", signed_all["result"]["transactions"][24]}, {"pubkey", address}})["valid"], true);

  // Ten token transfers to one recipient: the recipient and the mint are
  // written out once, then named by a short name.
  const std::string mint = rpc->call("zazuTest_createMint", json::array({{{"decimals", 2}}})).get<std::string>();
  rpc->call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", address}, {"amount", 100'000}}}));
  rpc->call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", to[0]}, {"amount", 0}}}));
  txs = json::array();
  for (int i = 0; i < 10; ++i)
    txs.push_back(dapp.call("/tokenTransfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to[0]}, {"mint", mint},
                                               {"amount", 125 + i}, {"decimals", 2}})["transaction"]);
  batch = dapp.request("solana_signAllTransactions", {{"transactions", txs}});
  held = wait_request("wc_sign_all_transactions");
  const std::string tokens = held["description"];
  EXPECT_NE(tokens.find("in all, 10 transactions: 0.00005 SOL leaves the wallet (network fees included), 12.95 of token " +
                        mint + " (T1) leaves the wallet; each pays a network fee of 0.000005 SOL; #1 1.25 of T1 to " + to[0] +
                        " (R1); #2 1.26 of T1 to R1; "),
            std::string::npos)
      << tokens;
  EXPECT_NE(tokens.find("; #10 1.34 of T1 to R1. Signed only"), std::string::npos) << tokens;
  ok("WcRejectRequest", {{"request_id", held["request_id"]}});
  EXPECT_TRUE(batch.get().contains("error"));

  // One transaction of four cannot run: which one is said, nothing signed.
  txs = json::array();
  for (int i = 0; i < 4; ++i)
    txs.push_back(dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", to[1]},
                                          {"lamports", i == 2 ? 1000 * kSol : kSol / 100}})["transaction"]);
  auto failing = dapp.request("solana_signAllTransactions", {{"transactions", txs}}).get();
  ASSERT_TRUE(failing.contains("error")) << failing.dump();
  EXPECT_NE(failing["error"]["message"].get<std::string>().find("transaction 3 of 4: its simulation failed"),
            std::string::npos)
      << failing.dump();
  held = wait_request("wc_sign_all_transactions");
  EXPECT_EQ(row(held["request_id"])["status"], "Denied");
  EXPECT_NE(held["description"].get<std::string>().find("refused: transaction 3 of 4: its simulation failed"),
            std::string::npos)
      << held.dump();

  // Forty at once cannot be shown whole: refused, nothing signed.
  txs = json::array();
  for (int i = 0; i < 40; ++i) {
    const std::string r = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(100 + i)));
    txs.push_back(dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", r}, {"lamports", kSol / 100}})["transaction"]);
  }
  auto too_many = dapp.request("solana_signAllTransactions", {{"transactions", txs}}).get();
  ASSERT_TRUE(too_many.contains("error")) << too_many.dump();
  EXPECT_NE(too_many["error"]["message"].get<std::string>().find("that can be shown whole; ask for fewer at once"),
            std::string::npos)
      << too_many.dump();
  held = wait_request("wc_sign_all_transactions");
  EXPECT_EQ(row(held["request_id"])["status"], "Denied");
  EXPECT_NE(held["description"].get<std::string>().find("refused: its description ("), std::string::npos) << held.dump();

  // Two messages decided (one refused, one signed), then a restart after
  // which the relay delivers every request of the session again.
  auto message_of = [](const std::string& m) { return zazu_solana::base58_encode(std::vector<std::uint8_t>(m.begin(), m.end())); };
  auto refused = dapp.request("solana_signMessage", {{"message", message_of("first")}, {"pubkey", address}});
  held = wait_request("wc_sign_message");
  ok("WcRejectRequest", {{"request_id", held["request_id"]}});
  ASSERT_TRUE(refused.get().contains("error"));
  auto signed_message = dapp.request("solana_signMessage", {{"message", message_of("second")}, {"pubkey", address}});
  held = wait_request("wc_sign_message");
  ok("WcApproveRequest", {{"request_id", held["request_id"]}});
  ASSERT_TRUE(signed_message.get().contains("result"));
  const std::size_t decided = dapp_rows();

  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  start(true);
  ASSERT_TRUE(eventually([&] { return ok("WcStatus") == json({{"connected", true}, {"running", true}, {"sessions", 1}}); }));
  EXPECT_GT(relay->redeliver(topic, "ua=wc-2/cpp"), 5);
  auto third = dapp.request("solana_signMessage", {{"message", message_of("third")}, {"pubkey", address}});
  held = wait_request("wc_sign_message");
  // The first request the human is asked about is the new one.
  EXPECT_NE(held["description"].get<std::string>().find("\"third\""), std::string::npos) << held.dump();
  EXPECT_EQ(dapp_rows(), decided + 1);
  ok("WcRejectRequest", {{"request_id", held["request_id"]}});
  ASSERT_TRUE(third.get().contains("error"));
  // The requests delivered again were each passed over, as the daemon's log
  // tells (the front ends read it as "… was seen before — ignored").
  EXPECT_NE(daemon->log().find("Dapp request delivered again \u2014 ignored"), std::string::npos);
  // The wallet is the same client of the relay in both runs.
  const auto ids = daemon_relay_identities();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
}

// The relay connection lost: the daemon makes it again by itself, pausing
// longer after each failed attempt, and its status says so. A request
// waiting for the human stays: nothing is signed while its dapp cannot be
// answered, and once the connection is back it is approved and lands. A
// request the dapp sent in the gap reaches the human once connected.
TEST_F(WcTest, TheRelayConnectionIsMadeAgainByItself) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string recipient = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 9));
  auto tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"lamports", kSol}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 90000);
  auto held = wait_request("wc_sign_and_send_transaction");

  // The relay drops the daemon's connection and refuses its next two tries.
  relay->refuse_upgrades(2);
  int lost = 0;
  for (auto& e : relay->log())
    if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos) {
      lost = e["conn"].get<int>();
      relay->destroy(lost);
    }
  json status;
  ASSERT_TRUE(eventually([&] {
    status = ok("WcStatus");
    return status.value("reconnecting", false);
  })) << status.dump();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["sessions"], 1);
  EXPECT_TRUE(std::regex_match(status["reason"].get<std::string>(),
                               std::regex("(relay connection lost|cannot reach the relay: .*); connecting again "
                                          "(in [0-9]+ s|now) \\(attempt [0-9]+\\)")))
      << status.dump();

  // Nothing is signed while the dapp cannot be answered: the request waits on.
  const std::string refused = error("WcApproveRequest", {{"request_id", held["request_id"]}, {"password", "pw"}});
  EXPECT_TRUE(refused.starts_with("The WalletConnect relay connection is down")) << refused;
  EXPECT_EQ(row(held["request_id"])["status"], "Pending");
  EXPECT_EQ(rpc->balance(recipient), 0u);
  // The dapp asks again meanwhile.
  const std::string text = "sent in the gap";
  const std::string text58 = zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
  auto in_gap = dapp.request("solana_signMessage", {{"message", text58}, {"pubkey", address}}, 90000);

  ASSERT_TRUE(eventually([&] { return ok("WcStatus") == json({{"connected", true}, {"running", true}, {"sessions", 1}}); },
                         std::chrono::seconds(60)))
      << ok("WcStatus").dump() << daemon->log();
  // Two refusals, then a connection: each pause longer than the one before.
  std::vector<long> at;
  for (auto& e : relay->log()) {
    const bool mine = e.contains("url") && e["url"].is_string() &&
                      e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos;
    if ((e["kind"] == "close" && e["conn"] == lost) || e["kind"] == "refused" ||
        (e["kind"] == "open" && mine && e["conn"].get<int>() > lost))
      at.push_back(e["t"].get<long>());
  }
  ASSERT_EQ(at.size(), 4u) << relay->log().dump();
  EXPECT_LT(at[1] - at[0], at[2] - at[1]) << relay->log().dump();
  EXPECT_LT(at[2] - at[1], at[3] - at[2]) << relay->log().dump();

  // The request sent in the gap reaches the human once connected; the one
  // that waited is approved now, lands, and its dapp gets the signature.
  auto asked = wait_request("wc_sign_message");
  EXPECT_NE(asked["description"].get<std::string>().find("\"sent in the gap\""), std::string::npos) << asked.dump();
  const json approved = ok("WcApproveRequest", {{"request_id", held["request_id"]}, {"password", "pw"}});
  auto sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(approved["outcome"], json({{"ok", true}, {"signature", sent["result"]["signature"]}}));
  EXPECT_EQ(rpc->balance(recipient), kSol);
  ok("ApproveRequest", {{"request_id", asked["request_id"]}});
  EXPECT_TRUE(in_gap.get().contains("result"));
}

// The relay drops the daemon's connection while it subscribes again, and
// then every second while the dapp keeps asking: a message is acknowledged
// only once the daemon has kept it, so the relay hands over again what a
// lost connection took, and every request reaches the human exactly once
// and is answered to its dapp.
TEST_F(WcTest, NoRequestIsLostWhenTheRelayConnectionDrops) {
  relay->track_acks();
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string uri = dapp.call("/connect")["uri"];
  const std::string pairing_topic = uri.substr(3, uri.find('@') - 3);
  ok("WcConnect", {{"uri", uri}});
  auto proposal = wait_request("wc_session_proposal");
  ok("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}});
  const json session = dapp.call("/approval");
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string topic = session["topic"];
  const auto base58_of = [](const std::string& t) {
    return zazu_solana::base58_encode(std::vector<std::uint8_t>(t.begin(), t.end()));
  };
  const auto drop_daemon = [&] {
    for (auto& e : relay->log())
      if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos)
        relay->destroy(e["conn"].get<int>());
  };

  const auto published_on_session = [&] {
    int n = 0;
    for (auto& f : relay->frames())
      if (f.value("method", "") == "irn_publish" && f["params"].value("topic", "") == topic) ++n;
    return n;
  };

  // The daemon's latest connection, and whether it has asked to subscribe to
  // `t` / has acknowledged a delivery.
  struct Latest {
    int conn = 0;
    bool subscribed = false;
    bool acknowledged = false;
  };
  const auto latest = [&](const std::string& t) {
    Latest l;
    for (auto& e : relay->log()) {
      if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos) l = {e["conn"], false, false};
      if (e["kind"] != "text" || e["conn"] != l.conn) continue;
      const json f = json::parse(e["data"].get<std::string>());
      if (f.value("method", "") == "irn_subscribe" && f["params"].value("topic", "") == t) l.subscribed = true;
      if (!f.contains("method") && f.contains("result")) l.acknowledged = true;
    }
    return l;
  };

  // Sent while the daemon is away (kept out until it is sent): the relay
  // keeps it and hands it over once the daemon subscribes to the session
  // again; the daemon's subscription to its pairing gets no answer, and the
  // relay drops that connection (once the daemon has acknowledged the
  // delivery, if it does before it has kept it).
  relay->refuse_every_upgrade();
  const int dropped = latest(pairing_topic).conn;
  drop_daemon();
  ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == false; }));
  const int before = published_on_session();
  auto in_gap = dapp.request("solana_signMessage", {{"message", base58_of("while subscribing")}, {"pubkey", address}},
                             120000);
  ASSERT_TRUE(eventually([&] { return published_on_session() > before; }));
  relay->script("irn_subscribe", "drop", {{"topic", pairing_topic}});
  relay->refuse_every_upgrade(false);
  ASSERT_TRUE(eventually([&] { return latest(pairing_topic).conn > dropped && latest(pairing_topic).subscribed; },
                         std::chrono::seconds(60)));
  (void)eventually([&] { return latest(pairing_topic).acknowledged; }, std::chrono::seconds(2));
  relay->destroy(latest(pairing_topic).conn);
  // The ids of the dapp's signing requests listed so far whose message
  // begins with `text`.
  const auto listed_as = [&](const std::string& text) {
    std::vector<std::string> ids;
    for (auto& r : ok("ListRequests"))
      if (r["action"] == "wc_sign_message" && r["description"].get<std::string>().find("\"" + text) != std::string::npos)
        ids.push_back(r["id"]);
    return ids;
  };
  ASSERT_TRUE(eventually([&] { return !listed_as("while subscribing").empty(); }, std::chrono::seconds(60)))
      << "the request delivered while the daemon subscribed again was never listed";
  ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, std::chrono::seconds(60)));
  ASSERT_EQ(listed_as("while subscribing").size(), 1u);
  ok("WcRejectRequest", {{"request_id", listed_as("while subscribing").at(0)}});
  const json refused = in_gap.get();
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], 5000) << refused.dump();

  // The daemon's connection ends every second while the dapp asks 24 times.
  constexpr int kAsked = 24;
  relay->drop_every(std::chrono::milliseconds(1000), "ua=wc-2/cpp");
  std::vector<std::future<json>> asked;
  for (int i = 0; i < kAsked; ++i) {
    asked.push_back(dapp.request("solana_signMessage",
                                 {{"message", base58_of("storm " + std::to_string(i) + ".")}, {"pubkey", address}},
                                 240000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  relay->drop_every(std::chrono::milliseconds(0));
  // Each is listed exactly once (nothing can be decided, or signed, twice).
  std::map<int, std::string> listed;  // by its number: the request's id
  const auto list = [&] {
    listed.clear();
    int rows = 0;
    for (auto& r : ok("ListRequests")) {
      if (r["action"] != "wc_sign_message") continue;
      const std::string d = r["description"];
      const auto at = d.find("\"storm ");
      if (at == std::string::npos) continue;
      ++rows;
      listed[std::stoi(d.substr(at + 7))] = r["id"];
    }
    return rows;
  };
  int rows = 0;
  ASSERT_TRUE(eventually([&] { return (rows = list()) >= kAsked; }, std::chrono::seconds(120)))
      << listed.size() << " of " << kAsked << " listed; the relay's log:\n" << relay->log().dump();
  EXPECT_EQ(rows, kAsked);
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kAsked));
  // Each is answered to its dapp.
  ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, std::chrono::seconds(60)));
  for (const auto& [i, id] : listed) ok("WcRejectRequest", {{"request_id", id}});
  for (int i = 0; i < kAsked; ++i) {
    const json answer = asked[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(answer.contains("error")) << i << " " << answer.dump();
    EXPECT_EQ(answer["error"]["code"], 5000) << i << " " << answer.dump();
  }
  EXPECT_EQ(list(), kAsked);
}

// A relay that hands acknowledged messages over again on each new
// connection: the proposal of a pairing already settled is passed over, as
// are the requests already decided; only what is new reaches the human.
TEST_F(WcTest, ASettledProposalIsNotOfferedAgain) {
  relay->redeliver_on_subscribe();
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const auto proposals = [&] {
    int n = 0;
    for (auto& r : ok("ListRequests"))
      if (r["action"] == "wc_session_proposal") ++n;
    return n;
  };
  ASSERT_EQ(proposals(), 1);
  for (int round = 0; round < 3; ++round) {
    for (auto& e : relay->log())
      if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos)
        relay->destroy(e["conn"].get<int>());
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == false; }));
    ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, std::chrono::seconds(60)));
    // Subscribed again to everything, the old proposal among what the relay
    // handed over first: the next thing the human is offered is the new
    // request.
    const std::string text = "round " + std::to_string(round);
    auto asking = dapp.request(
        "solana_signMessage",
        {{"message", zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()))}, {"pubkey", address}},
        60000);
    const json offered = wait_event([](const json& e) {
      return e["event"] == "wc_session_event" &&
             (e["data"]["type"] == "SessionProposed" || e["data"]["type"] == "SessionRequest");
    });
    EXPECT_EQ(offered["data"]["type"], "SessionRequest") << offered.dump();
    auto held = wait_request("wc_sign_message");
    EXPECT_NE(held["description"].get<std::string>().find("\"" + text + "\""), std::string::npos) << held.dump();
    ok("WcRejectRequest", {{"request_id", held["request_id"]}});
    EXPECT_TRUE(asking.get().contains("error"));
  }
  EXPECT_EQ(proposals(), 1);
  EXPECT_EQ(ok("WcStatus")["sessions"], 1);
}

// A transaction that left is the chain's: when its dapp cannot be told (it
// ends its session while the transaction is on its way), the approval says
// it was sent, with its signature and, beside it, that the dapp could not be
// told; the row keeps the success and the signature, and apart from them
// that its dapp was not told. A relay connection that drops as the answer
// goes does not keep the dapp from being told: the approval is answered
// with the signature at once (saying that the dapp is told once the
// connection is back, unless it is back and the relay took the answer
// already), and the answer is given again once the connection is back.
TEST_F(WcTest, ATransactionThatLeftIsTheChainsWhateverTheDappIsTold) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const std::string recipient = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 11));
  const auto check_sent = [&](const json& approved, const std::string& id, std::uint64_t received) {
    const json& o = approved["outcome"];
    EXPECT_EQ(o["ok"], true) << approved.dump();
    ASSERT_TRUE(o["signature"].is_string()) << approved.dump();
    EXPECT_TRUE(o["warning"].get<std::string>().starts_with("sent; the dapp could not be told: ")) << approved.dump();
    EXPECT_EQ(rpc->balance(recipient), received);
    const json r = row(id);
    EXPECT_EQ(r["status"], "Approved") << r.dump();
    EXPECT_EQ(r["outcome"], "success") << r.dump();
    EXPECT_EQ(r["tx_signature"], o["signature"]) << r.dump();
    EXPECT_FALSE(r.contains("outcome_reason")) << r.dump();
    EXPECT_EQ(r["dapp_answer"], "not_told") << r.dump();
  };

  // The relay drops the daemon's connection as its answer goes out: told
  // once the connection is back.
  auto tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"lamports", 90'000'000}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 60000);
  auto held = wait_request("wc_sign_and_send_transaction");
  relay->script("irn_publish", "destroy");
  const json first = ok("WcApproveRequest", {{"request_id", held["request_id"]}, {"password", "pw"}});
  ASSERT_TRUE(first["outcome"]["signature"].is_string()) << first.dump();
  json sent_first = {{"ok", true}, {"signature", first["outcome"]["signature"]}};
  if (first["outcome"].contains("warning"))
    sent_first["warning"] = "sent; the relay connection is down: the dapp is told once it is back";
  EXPECT_EQ(first["outcome"], sent_first) << first.dump();
  EXPECT_EQ(sending.get(), json({{"result", {{"signature", first["outcome"]["signature"]}}}}));
  EXPECT_EQ(rpc->balance(recipient), 90'000'000u);
  ASSERT_TRUE(eventually([&] { return row(held["request_id"])["dapp_answer"] == "told"; }));
  const json told = row(held["request_id"]);
  EXPECT_EQ(told["outcome"], "success") << told.dump();
  EXPECT_EQ(told["tx_signature"], first["outcome"]["signature"]) << told.dump();
  EXPECT_FALSE(told.contains("outcome_reason")) << told.dump();
  ASSERT_TRUE(eventually([&] { return ok("WcStatus")["connected"] == true; }, std::chrono::seconds(30)));

  // The dapp ends its session while the transaction waits for its
  // confirmation.
  tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"lamports", 110'000'000}});
  sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 20000);
  held = wait_request("wc_sign_and_send_transaction");
  rpc->call("zazuTest_setStatusDelay", json::array({12}));
  rpc->call("zazuTest_clearRequests", json::array());
  auto approving = std::async(std::launch::async, [&, id = held["request_id"]] {
    LineClient c(daemon->socket(), std::chrono::seconds(60));
    return c.command("approve", act("WcApproveRequest", {{"request_id", id}}));
  });
  ASSERT_TRUE(eventually([&] {
    for (auto& r : rpc->call("zazuTest_requests", json::array()))
      if (r["method"] == "sendTransaction") return true;
    return false;
  }));
  dapp.call("/disconnect");
  wait_event([&](const json& e) { return e["event"] == "wc_session_event" && e["data"]["type"] == "SessionDeleted"; });
  const json approved = approving.get();
  rpc->call("zazuTest_setStatusDelay", json::array({0}));
  ASSERT_EQ(approved["status"], "ok") << approved.dump();
  check_sent(approved["data"], held["request_id"], 200'000'000);
  (void)sending.get();
}

// One transaction, one owner. A dapp that asks for the same transaction
// twice (the same bytes, and so the same signature once signed), the second
// approved while the endpoint's send service holds the first: the
// transaction is the first request's. The second, which cannot be built
// again, is not sent, and says so; its row is failed without a signature
// (nothing of the first's is settled as its own). The transfer moves once.
TEST_F(WcTest, TheSameTransactionAskedTwiceIsTheFirstRequestsOnly) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const std::string recipient = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 12));
  const auto tx = dapp.call("/transfer", {{"rpc", rpc->url()}, {"from", address}, {"to", recipient}, {"lamports", 50'000'000}});
  auto first = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 90000);
  const std::string first_id = wait_request("wc_sign_and_send_transaction")["request_id"];
  auto second = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}}, 90000);
  const std::string second_id = wait_request("wc_sign_and_send_transaction")["request_id"];
  const auto approve = [&](const std::string& id) {
    return std::async(std::launch::async, [&, id] {
      LineClient c(daemon->socket(), std::chrono::seconds(90));
      return c.command("approve", act("WcApproveRequest", {{"request_id", id}, {"password", "pw"}}));
    });
  };
  const auto held = [&] { return rpc->call("zazuTest_heldSends", json::array()).get<int>(); };
  rpc->call("zazuTest_lag", json::array({{{"holdSends", true}}}));
  auto approving_first = approve(first_id);
  ASSERT_TRUE(eventually([&] { return held() == 1; }, std::chrono::seconds(60)));
  auto approving_second = approve(second_id);
  ASSERT_TRUE(eventually(
      [&] { return held() == 2 || approving_second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(held(), 1) << "the second sent nothing";
  rpc->call("zazuTest_landHeldSends", json::array());
  rpc->call("zazuTest_lag", json::array({json::object()}));
  const json approved = approving_first.get(), refused = approving_second.get();
  EXPECT_EQ(approved["data"]["outcome"]["ok"], true) << approved.dump();
  EXPECT_EQ(refused["data"]["outcome"]["ok"], false) << refused.dump();
  EXPECT_NE(refused.dump().find("the same transaction was sent a moment ago"), std::string::npos) << refused.dump();
  EXPECT_EQ(rpc->balance(recipient), 50'000'000u);
  const json first_row = row(first_id), second_row = row(second_id);
  EXPECT_EQ(first_row["outcome"], "success") << first_row.dump();
  EXPECT_EQ(first_row["tx_signature"], approved["data"]["outcome"]["signature"]) << first_row.dump();
  EXPECT_EQ(second_row["outcome"], "failed") << second_row.dump();
  EXPECT_TRUE(second_row["tx_signature"].is_null()) << second_row.dump();
  EXPECT_TRUE(first.get().contains("result"));
  EXPECT_TRUE(second.get().contains("error"));
}

// Who ended a session is said truly: a waiting request of a session the
// wallet ended, or that expired, reads as such. An expired session serves
// nothing: its waiting request is denied when it expires, and a request
// after its expiry reaches nobody.
TEST_F(WcTest, EndedAndExpiredSessionsSayWhoEndedThem) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const auto message_of = [](const std::string& m) {
    return zazu_solana::base58_encode(std::vector<std::uint8_t>(m.begin(), m.end()));
  };

  // Ended from the wallet.
  json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  auto waiting = dapp.request("solana_signMessage", {{"message", message_of("one")}, {"pubkey", address}}, 10000);
  auto held = wait_request("wc_sign_message");
  ok("WcDisconnect", {{"topic", session["topic"]}});
  ASSERT_TRUE(eventually([&] { return row(held["request_id"]).contains("outcome"); }));
  EXPECT_EQ(row(held["request_id"])["status"], "Denied");
  EXPECT_EQ(row(held["request_id"])["outcome_reason"], "the session was ended from the wallet before a decision");
  (void)waiting.get();

  // Ended by the dapp.
  session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  waiting = dapp.request("solana_signMessage", {{"message", message_of("two")}, {"pubkey", address}}, 10000);
  held = wait_request("wc_sign_message");
  dapp.call("/disconnect");
  ASSERT_TRUE(eventually([&] { return row(held["request_id"]).contains("outcome"); }));
  EXPECT_EQ(row(held["request_id"])["outcome_reason"], "the dapp ended its session before a decision");
  (void)waiting.get();

  // Expired: the session is made to end a few seconds from now (its stored
  // expiry changed while the daemon is stopped).
  session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  const fs::path db = env.data_home / "zazu" / "zazu.db";
  const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds(12))
                          .count();
  zazu_test::run_command("sqlite3 " + db.string() + " \"UPDATE wc_sessions SET expiry = " + std::to_string(expiry) + "\"");
  start(true);
  ASSERT_TRUE(eventually([&] { return ok("WcStatus") == json({{"connected", true}, {"running", true}, {"sessions", 1}}); }));
  waiting = dapp.request("solana_signMessage", {{"message", message_of("three")}, {"pubkey", address}}, 10000);
  held = wait_request("wc_sign_message");
  ASSERT_TRUE(eventually([&] { return row(held["request_id"]).contains("outcome"); }, std::chrono::seconds(30)));
  EXPECT_EQ(row(held["request_id"])["status"], "Denied");
  EXPECT_EQ(row(held["request_id"])["outcome_reason"], "the session expired before a decision");
  EXPECT_EQ(ok("WcStatus")["sessions"], 0);
  EXPECT_TRUE(error("ApproveRequest", {{"request_id", held["request_id"]}})
                  .ends_with("is not waiting for approval: it was already denied: the session expired before a decision"));
  (void)waiting.get();
  // After its expiry the session serves nothing: what its dapp sends is
  // neither shown nor signed.
  const std::size_t rows = dapp_rows();
  auto late = dapp.request("solana_signMessage", {{"message", message_of("four")}, {"pubkey", address}}, 4000).get();
  EXPECT_FALSE(late.contains("result")) << late.dump();
  EXPECT_EQ(dapp_rows(), rows);
}

// A request still waiting when the daemon stops is denied with the reason,
// and its dapp is answered while the relay serves; its agent is answered
// too. The row says why after the restart.
TEST_F(WcTest, RequestsWaitingAtShutdownAreDeniedAndAnswered) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const std::string text = "waits over a shutdown";
  auto waiting = dapp.request("solana_signMessage",
                              {{"message", zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()))},
                               {"pubkey", address}},
                              20000);
  auto held = wait_request("wc_sign_message");
  const std::string agent_id = zazu_test::rid("waits-at-shutdown");
  auto agent = agent_ask(daemon->agent_socket(),
                         {{"type", "wallet_details"}, {"request_id", agent_id}, {"wallet_name", "dapp wallet"}});
  wait_event([&](const json& e) { return e["event"] == "request_received" && e["data"]["request_id"] == agent_id; });

  const auto stopping = std::chrono::steady_clock::now();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  const json refused = waiting.get();
  EXPECT_EQ(refused["error"]["code"], 5000) << refused.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(15));
  EXPECT_EQ(agent.get(), json({{"type", "error"},
                               {"request_id", agent_id},
                               {"message", "Request denied: the daemon stopped before a decision"}}));
  start(true);
  for (const std::string id : {held["request_id"].get<std::string>(), agent_id}) {
    const json r = row(id);
    EXPECT_EQ(r["status"], "Denied") << r.dump();
    EXPECT_EQ(r["outcome"], "closed") << r.dump();
    EXPECT_EQ(r["outcome_reason"], "closed when the daemon stopped, before anyone decided") << r.dump();
  }
}

// A human's decision that meets the stop either decides its request or
// comes too late: whichever took the waiting request first decides all of
// it, and the front end's answer, the asker's answer and the row agree. One
// that came too late says what became of the request (the stop closed it),
// never only that none waits. An approval and a denial, each with SIGTERM
// and with SIGINT; each round a dapp's request and an agent's, each decided
// on a client connection of its own, with the signal sent a moment before,
// with or a moment after the decisions (each order comes up).
TEST_F(WcTest, ADecisionMeetingTheStopAgreesWithTheRowAndTheAsker) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const std::string closed = "closed when the daemon stopped, before anyone decided";
  // When the signal comes, round by round: after the decisions (or, below
  // zero, before them) by so long. (An approval of a dapp's request reads
  // its wallet's endpoint before it takes the request: the later signals
  // let it take it first, and run, or be given up as the stop begins.)
  const std::chrono::microseconds signal_after[] = {
      std::chrono::microseconds(-20000), std::chrono::microseconds(0),    std::chrono::microseconds(500),
      std::chrono::microseconds(1000),   std::chrono::microseconds(-5000), std::chrono::microseconds(0),
      std::chrono::microseconds(2000),   std::chrono::microseconds(-1000), std::chrono::microseconds(5000),
      std::chrono::microseconds(10000)};
  // The front end's decision, and the signal that stops the daemon.
  const struct {
    std::string decision;
    int signal;
    const char* signal_name;
  } cases[] = {{"ApproveRequest", SIGTERM, "SIGTERM"},
               {"ApproveRequest", SIGINT, "SIGINT"},
               {"DenyRequest", SIGTERM, "SIGTERM"},
               {"DenyRequest", SIGINT, "SIGINT"}};
  for (const auto& [decision, stop_signal, signal_name] : cases) {
    const bool approves = decision == "ApproveRequest";
    int decided = 0, refused = 0, unread = 0;
    for (std::size_t round = 0; round < std::size(signal_after); ++round) {
      const std::string label = decision + " " + signal_name + " " + std::to_string(round);
      SCOPED_TRACE(label);
      // An approval signs with the wallet unlocked (each start finds it locked).
      if (approves) ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
      const std::string text = "meets the stop: " + label;
      const std::string message = zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
      auto waiting = dapp.request("solana_signMessage", {{"message", message}, {"pubkey", address}}, 30000);
      const std::string dapp_id = wait_request("wc_sign_message")["request_id"];
      const std::string agent_id = zazu_test::rid("meets the stop: " + label);
      auto agent = agent_ask(daemon->agent_socket(),
                             {{"type", "wallet_details"}, {"request_id", agent_id}, {"wallet_name", "dapp wallet"}});
      wait_event(
          [&](const json& e) { return e["event"] == "request_received" && e["data"]["request_id"] == agent_id; });
      // Two front ends, served before the stop closes the socket.
      LineClient for_dapp(daemon->socket()), for_agent(daemon->socket());
      for (LineClient* front : {&for_dapp, &for_agent})
        EXPECT_EQ(front->command("first", act("WalletList"))["status"], "ok");
      // (Sent after the signal, a decision may find its connection closed.)
      const auto decision_on = [&](const std::string& id) {
        return json{{"id", "decide"}, {"action", act(decision, {{"request_id", id}})}}.dump() + "\n";
      };
      const auto decide = [&] {
        (void)for_dapp.try_send(decision_on(dapp_id));
        (void)for_agent.try_send(decision_on(agent_id));
      };
      const auto at = signal_after[round];
      if (at.count() >= 0) {
        decide();
        std::this_thread::sleep_for(at);
        daemon->signal(stop_signal);
      } else {
        daemon->signal(stop_signal);
        std::this_thread::sleep_for(-at);
        decide();
      }
      // The decision's answer (the events every client connection gets passed
      // over).
      const auto answer_of = [](LineClient& c) {
        for (auto line = c.read_line(); line; line = c.read_line())
          if (const json v = json::parse(*line); v.contains("id")) return v;
        return json("no answer");
      };
      const json dapp_decision = answer_of(for_dapp), agent_decision = answer_of(for_agent);
      ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
      const json agent_answer = agent.get();
      // A dapp's answer the stop left to the relay is given by the next start.
      start(true);
      const json dapp_answer = waiting.get();
      struct Asked {
        const char* who;
        std::string id;
        json decision;  // the front end's answer
        // What the asker was told of a refusal or a failure (none when it got
        // what it asked for).
        std::optional<std::string> refusal;
        const char* denied_text;
        std::string closed_text;
        // What the asker is told of an approved request that failed, before
        // the failure.
        const char* failed_before;
      };
      const auto refusal_of = [](const json& answer, bool refused, const json& said) -> std::optional<std::string> {
        if (!refused) return std::nullopt;
        return said.is_string() ? said.get<std::string>() : answer.dump();
      };
      const json dapp_said = dapp_answer.value("/error/message"_json_pointer, json());
      const Asked asked[] = {
          {"dapp", dapp_id, dapp_decision, refusal_of(dapp_answer, dapp_answer.contains("error"), dapp_said),
           "User rejected the request", closed, "Signing failed: "},
          {"agent", agent_id, agent_decision,
           refusal_of(agent_answer, agent_answer.value("type", "") == "error", agent_answer.value("message", json())),
           "Request denied by user", "Request denied: the daemon stopped before a decision", ""},
      };
      for (const auto& a : asked) {
        SCOPED_TRACE(a.who);
        json r = row(a.id), d = a.decision;
        if (d.is_object() && d["status"] == "ok") {
          ++decided;
          if (!approves) {
            EXPECT_EQ(d["data"]["denied"], true) << d.dump();
            EXPECT_EQ(r["status"], "Denied") << r.dump();
            EXPECT_EQ(a.refusal, a.denied_text);
            EXPECT_FALSE(r.contains("outcome")) << r.dump();
            continue;
          }
          EXPECT_EQ(d["data"]["approved"], true) << d.dump();
          EXPECT_EQ(r["status"], "Approved") << r.dump();
          const json outcome = d["data"]["outcome"];
          if (outcome.value("ok", false)) {
            EXPECT_EQ(r["outcome"], "success") << r.dump();
            EXPECT_EQ(a.refusal, std::nullopt);
          } else {
            // It ran and failed (a signing given up as the stop began): the
            // same failure for all three.
            const std::string why = outcome.value("error", outcome.dump());
            EXPECT_EQ(r["outcome"], "failed") << r.dump();
            EXPECT_TRUE(r.value("outcome_reason", "").starts_with(why)) << r.dump();
            EXPECT_EQ(a.refusal, a.failed_before + why);
          }
        } else {
          // Refused as too late (or, sent as the daemon ended, not read at
          // all): the stop decided it.
          ++(d.is_object() ? refused : unread);
          if (d.is_object())
            EXPECT_EQ(d.value("error", d.dump()),
                      "Request '" + a.id + "' is not waiting for approval: it was " + closed);
          EXPECT_EQ(a.refusal, a.closed_text);
          EXPECT_EQ(r["status"], "Denied") << r.dump();
          EXPECT_EQ(r["outcome"], "closed") << r.dump();
          EXPECT_EQ(r["outcome_reason"], closed) << r.dump();
        }
      }
    }
    std::cout << decision << " with " << signal_name << ": decided " << decided << ", refused as too late "
              << refused << ", not read " << unread << "\n";
  }
}

// The pairing key stays secret: an agent's wc_connect is shown, stored and
// announced without the URI's symKey, and still pairs once approved.
TEST_F(WcTest, AnAgentsPairingKeyIsNeitherStoredNorAnnounced) {
  const json w = wallet();
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string uri = dapp.call("/connect")["uri"];
  std::smatch key;
  ASSERT_TRUE(std::regex_search(uri, key, std::regex("symKey=([0-9a-f]{64})"))) << uri;
  const std::string secret = key[1];
  const std::string id = zazu_test::rid("agent-pairs");
  auto answer = agent_ask(daemon->agent_socket(), {{"type", "wc_connect"}, {"request_id", id}, {"uri", uri}});
  const json announced =
      wait_event([&](const json& e) { return e["event"] == "request_received" && e["data"]["request_id"] == id; });
  const std::string shown = announced["data"]["description"];
  EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  EXPECT_EQ(shown.find("symKey"), std::string::npos) << shown;
  EXPECT_TRUE(shown.starts_with("Connect DApp: wc:")) << shown;
  EXPECT_EQ(row(id)["description"], shown);
  ok("ApproveRequest", {{"request_id", id}});
  EXPECT_EQ(answer.get()["success"], true);
  auto proposal = wait_request("wc_session_proposal");
  ok("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}});
  EXPECT_FALSE(dapp.call("/approval").contains("error"));
  const fs::path db = env.data_home / "zazu" / "zazu.db";
  EXPECT_EQ(zazu_test::run_command("sqlite3 " + db.string() + " \"SELECT count(*) FROM requests WHERE description LIKE '%" + secret +
                        "%'\""),
            "0\n");
  EXPECT_EQ(daemon->log().find(secret), std::string::npos);
}

// A transaction that hands over an authority of the wallet says so before
// the human decides: a stake account's withdraw authority (approved: it
// lands, and the chain agrees) and a mint's mint authority (refused).
TEST_F(WcTest, AuthoritiesHandedOverAreNamedBeforeTheHumanDecides) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  const std::string dapp_key = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 88));

  // A stake account whose stake and withdraw authority is the wallet.
  const auto wallet_key = *zazu_solana::base58_decode(address);
  std::vector<std::uint8_t> state(200, 0);
  state[0] = 1;
  std::copy(wallet_key.begin(), wallet_key.end(), state.begin() + 12);
  std::copy(wallet_key.begin(), wallet_key.end(), state.begin() + 44);
  const std::string stake = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 77));
  rpc->call("zazuTest_setAccount", json::array({{{"address", stake}, {"lamports", kSol}, {"owner", "Stake11111111111111111111111111111111111111"},
                                                 {"data", zazu_base::base64_encode(state)}}}));
  auto tx = dapp.call("/stakeAuthorize", {{"rpc", rpc->url()}, {"stake", stake}, {"authority", address}, {"to", dapp_key},
                                          {"role", "Withdrawer"}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  auto held = wait_request("wc_sign_and_send_transaction");
  EXPECT_EQ(held["description"], "DApp request: \"Test Dapp\" (https://dapp.test) asks wallet " + address +
                                     " on devnet to sign and send a transaction. Simulation: it hands the withdraw authority "
                                     "of stake account " + stake + " to " + dapp_key +
                                     "; 0.000005 SOL leaves the wallet (network fee included)");
  approve_with_password(held["request_id"]);
  auto sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  const auto after = rpc->call("getAccountInfo", json::array({stake, {{"encoding", "base64"}}}));
  const auto data = *zazu_base::base64_decode(after["value"]["data"][0].get<std::string>());
  EXPECT_EQ(zazu_solana::base58_encode(std::vector<std::uint8_t>(data.begin() + 44, data.begin() + 76)), dapp_key);
  EXPECT_EQ(zazu_solana::base58_encode(std::vector<std::uint8_t>(data.begin() + 12, data.begin() + 44)), address);

  // The wallet's mint: handing its mint authority over is named, and
  // refused here.
  const std::string mint =
      rpc->call("zazuTest_createMint", json::array({{{"decimals", 0}, {"authority", address}}})).get<std::string>();
  tx = dapp.call("/setAuthority", {{"rpc", rpc->url()}, {"account", mint}, {"authority", address}, {"to", dapp_key},
                                   {"type", "MintTokens"}});
  auto signing = dapp.request("solana_signTransaction", {{"transaction", tx["transaction"]}});
  held = wait_request("wc_sign_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(
                ". Simulation: it hands the mint authority of mint " + mint + " to " + dapp_key +
                "; 0.000005 SOL leaves the wallet (network fee included). Signed only"),
            std::string::npos)
      << held.dump();
  ok("WcRejectRequest", {{"request_id", held["request_id"]}});
  EXPECT_TRUE(signing.get().contains("error"));
}

// A wallet moved to another network while the daemon was stopped (its
// stored settings changed): the session naming the old network ends when
// the daemon starts again, the dapp told why.
TEST_F(WcTest, ASessionOnANetworkItsWalletLeftEndsAtStart) {
  const json w = wallet();
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  zazu_peers::RpcServer mainnet{zazu_peers::kMainnetGenesis};
  const fs::path db = env.data_home / "zazu" / "zazu.db";
  zazu_test::run_command("sqlite3 " + db.string() + " \"UPDATE wallets SET custom_cluster = 'mainnet', custom_rpc_url = '" +
                         mainnet.url() + "' WHERE id = '" + w["id"].get<std::string>() + "'\"");
  start(true);
  json told;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : dapp.call("/events"))
      if (e["name"] == "session_delete_request" && e["topic"] == session["topic"]) told = e["params"];
    return !told.is_null();
  }, std::chrono::seconds(60))) << dapp.call("/events").dump() << daemon->log();
  EXPECT_EQ(told, json({{"code", 6000}, {"message", "the wallet's network changed from devnet to mainnet"}}));
  EXPECT_TRUE(eventually([&] { return ok("WcStatus")["sessions"] == 0; }));
}

// A Token-2022 mint's settings changed under the wallet's authority (built
// by spl-token, run by the runtime's Token-2022 program) are named before
// the human decides: its transfer-hook program set to the dapp, its
// transfer fee raised (also with the mint in an address lookup table; that
// one approved, it lands and the chain agrees), its metadata pointer moved
// to the dapp, its new accounts made to start frozen.
TEST_F(WcTest, Token2022SettingsChangedUnderTheWalletAreNamed) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const std::string dapp_key = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 90));
  const std::string hook = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 91));
  const std::string meta = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 92));
  const std::string mint = dapp.call("/token22Mint", {{"rpc", rpc->url()}, {"authority", address}, {"hook", hook}, {"metadata", meta},
                                                      {"feeBps", 10}, {"maxFee", 1'000'000}})["mint"];
  const std::string fee = "0.000005 SOL leaves the wallet (network fee included)";
  struct Case {
    json update;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{{"kind", "transferHook"}, {"to", dapp_key}},
       "it sets the transfer-hook program of mint " + mint + " to " + dapp_key + ", which every transfer of its tokens calls"},
      {{{"kind", "transferFee"}, {"bps", 10'000}, {"maxFee", 1'000'000}},
       "it raises the transfer fee of mint " + mint + " from 10 to 10000 bps (at most 1000000 raw units a transfer) from epoch 2"},
      {{{"kind", "metadataPointer"}, {"to", dapp_key}}, "it points the metadata of mint " + mint + " to " + dapp_key},
      {{{"kind", "frozenByDefault"}}, "it makes every new token account of mint " + mint + " start frozen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update.dump());
    json body = c.update;
    body.update({{"rpc", rpc->url()}, {"mint", mint}, {"authority", address}});
    auto signing = dapp.request("solana_signTransaction", {{"transaction", dapp.call("/token22Update", body)["transaction"]}});
    const auto held = wait_request("wc_sign_transaction");
    EXPECT_NE(held["description"].get<std::string>().find(". Simulation: " + c.named + "; " + fee + ". Signed only"), std::string::npos)
        << held.dump();
    ok("WcRejectRequest", {{"request_id", held["request_id"]}});
    EXPECT_TRUE(signing.get().contains("error"));
  }
  // The mint in an address lookup table: named the same; approved, it lands.
  auto tx = dapp.call("/token22Update", {{"rpc", rpc->url()}, {"mint", mint}, {"authority", address}, {"kind", "transferFee"},
                                         {"bps", 10'000}, {"maxFee", 1'000'000}, {"table", true}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  const auto held = wait_request("wc_sign_and_send_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(". Simulation: " + cases[1].named + "; " + fee), std::string::npos)
      << held.dump();
  approve_with_password(held["request_id"]);
  const auto sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  const auto after = rpc->call("getAccountInfo", json::array({mint, {{"encoding", "base64"}}}));
  const auto data = *zazu_base::base64_decode(after["value"]["data"][0].get<std::string>());
  // The transfer-fee extension comes first: its newer fee's basis points
  // are the last two bytes of its 108.
  ASSERT_GE(data.size(), 170u + 108u);
  EXPECT_EQ(data[166] | data[167] << 8, 1);
  EXPECT_EQ(data[170 + 106] | data[170 + 107] << 8, 10'000);

  // Held to what was read: a change read as "from 10000 to 20" is not signed
  // once another one made it "from 500 to 20".
  auto fee_to = [&](int bps) {
    return dapp.call("/token22Update", {{"rpc", rpc->url()}, {"mint", mint}, {"authority", address}, {"kind", "transferFee"},
                                        {"bps", bps}, {"maxFee", 1'000'000}})["transaction"];
  };
  auto signing = dapp.request("solana_signTransaction", {{"transaction", fee_to(20)}});
  const auto first = wait_request("wc_sign_transaction");
  EXPECT_NE(first["description"].get<std::string>().find("it lowers the transfer fee of mint " + mint + " from 10000 to 20 bps"),
            std::string::npos)
      << first.dump();
  sending = dapp.request("solana_signAndSendTransaction", {{"transaction", fee_to(500)}});
  ok("ApproveRequest", {{"request_id", wait_request("wc_sign_and_send_transaction")["request_id"]}});
  ASSERT_TRUE(sending.get().contains("result"));
  const json approved = ok("ApproveRequest", {{"request_id", first["request_id"]}});
  EXPECT_EQ(approved["outcome"]["ok"], false) << approved.dump();
  const json refused = signing.get();
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["message"],
            "Signing failed: it now does more than was approved: it lowers the transfer fee of mint " + mint +
                " from 500 to 20 bps (at most 1000000 raw units a transfer) from epoch 2, which the approval does not allow");
}

// A stake account the wallet funds says who governs it, and what a withdraw
// takes out of one the wallet governs is named as such: shown, approved, it
// is signed (not refused as doing more than was approved) and lands.
TEST_F(WcTest, StakeAccountsTheWalletFundsOrGovernsAreNamed) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const std::string dapp_key = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 93));

  // A new stake account funded with 1 SOL, governed by the dapp.
  auto made = dapp.call("/stakeCreate", {{"rpc", rpc->url()}, {"from", address}, {"seed", "stake:0"}, {"staker", dapp_key},
                                         {"withdrawer", dapp_key}, {"lamports", kSol}});
  const std::string stake = made["stake"];
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", made["transaction"]}});
  auto held = wait_request("wc_sign_and_send_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(
                ". Simulation: it makes stake account " + stake + " with " + dapp_key + " as its stake authority; it makes stake account " +
                stake + " with " + dapp_key + " as its withdraw authority; 1.000005 SOL leaves the wallet (network fee included); "
                "recipients: 1 SOL to " + stake),
            std::string::npos)
      << held.dump();
  approve_with_password(held["request_id"]);
  auto sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(rpc->balance(stake), kSol);

  // A stake account the wallet governs (initialized, not delegated): 0.5
  // SOL withdrawn from it to the dapp.
  const auto wallet_key = *zazu_solana::base58_decode(address);
  std::vector<std::uint8_t> state(200, 0);
  state[0] = 1;
  const std::uint64_t reserve = 2'282'880;
  for (int i = 0; i < 8; ++i) state[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reserve >> (8 * i));
  std::copy(wallet_key.begin(), wallet_key.end(), state.begin() + 12);
  std::copy(wallet_key.begin(), wallet_key.end(), state.begin() + 44);
  const std::string governed = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 94));
  rpc->call("zazuTest_setAccount", json::array({{{"address", governed}, {"lamports", 2 * kSol},
                                                 {"owner", "Stake11111111111111111111111111111111111111"},
                                                 {"data", zazu_base::base64_encode(state)}}}));
  auto tx = dapp.call("/stakeWithdraw", {{"rpc", rpc->url()}, {"stake", governed}, {"authority", address}, {"to", dapp_key},
                                         {"lamports", kSol / 2}});
  sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  held = wait_request("wc_sign_and_send_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(". Simulation: it takes 0.5 SOL out of stake account " + governed +
                                                        " that the wallet governs; 0.000005 SOL leaves the wallet (network fee "
                                                        "included); recipients: 0.5 SOL to " + dapp_key),
            std::string::npos)
      << held.dump();
  const std::uint64_t had = rpc->balance(address);
  ok("ApproveRequest", {{"request_id", held["request_id"]}});  // the wallet is unlocked since the first
  sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(row(held["request_id"])["outcome"], "success");
  EXPECT_EQ(rpc->balance(dapp_key), kSol / 2);
  EXPECT_EQ(rpc->balance(governed), 2 * kSol - kSol / 2);
  EXPECT_EQ(rpc->balance(address), had - 5000);

  // The same from a nonce account whose authority is the wallet.
  const std::string nonce = put_nonce_account(*rpc, address, 95);
  tx = dapp.call("/nonceWithdraw", {{"rpc", rpc->url()}, {"nonce", nonce}, {"authority", address}, {"to", dapp_key},
                                    {"lamports", kSol / 4}});
  sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  held = wait_request("wc_sign_and_send_transaction");
  EXPECT_NE(held["description"].get<std::string>().find(". Simulation: it takes 0.25 SOL out of nonce account " + nonce +
                                                        " that the wallet governs; 0.000005 SOL leaves the wallet (network fee "
                                                        "included); recipients: 0.25 SOL to " + dapp_key),
            std::string::npos)
      << held.dump();
  ok("ApproveRequest", {{"request_id", held["request_id"]}});
  sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(rpc->balance(dapp_key), kSol / 2 + kSol / 4);
  EXPECT_EQ(rpc->balance(nonce), kSol - kSol / 4);
}

// A dapp whose name and host are written in look-alike Cyrillic letters:
// its name is quoted as sent, and its URL reduced to its origin with the
// host in its ASCII (Punycode) form, which no other name shares.
TEST_F(WcTest, ALookAlikeHostIsShownInItsAsciiForm) {
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string name = "Unisw\u0430p";  // a Cyrillic a
  const std::string uri =
      dapp.call("/connect", {{"metadata", {{"name", name}, {"url", "https://app.unisw\u0430p.org/swap?ref=1"}}}})["uri"];
  ok("WcConnect", {{"uri", uri}});
  auto proposal = wait_request("wc_session_proposal");
  EXPECT_TRUE(proposal["description"].get<std::string>().starts_with(
      "Connect DApp: \"" + name + "\" (https://app.xn--uniswp-7nf.org) asks for a Solana session"))
      << proposal.dump();
  ok("WcRejectProposal", {{"request_id", proposal["request_id"]}});
}

// What a dapp wrote is set off from the wallet's own words: its name quoted,
// only its URL's origin, its message quoted and shown whole (or refused
// when it cannot be), so that none of it reads as the wallet speaking.
TEST_F(WcTest, DappTextIsSetOffAndMessagesAreShownWhole) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const std::string name = "Test Dapp\". Simulation: no SOL leaves the wallet. \"";
  const std::string uri =
      dapp.call("/connect", {{"metadata", {{"name", name}, {"url", "https://wallet.official@evil.example/claim?x=1"}}}})["uri"];
  ok("WcConnect", {{"uri", uri}});
  auto proposal = wait_request("wc_session_proposal");
  const std::string dapp_text = "\"Test Dapp\\\". Simulation: no SOL leaves the wallet. \\\"\" (https://evil.example)";
  EXPECT_TRUE(proposal["description"].get<std::string>().starts_with("Connect DApp: " + dapp_text + " asks for a Solana session"))
      << proposal.dump();
  ok("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}});
  ASSERT_FALSE(dapp.call("/approval").contains("error"));

  // A message longer than a memo, its tail and its line breaks included,
  // is shown whole and escaped; approved, the dapp verifies it.
  std::string message = "Sign in to Test Dapp.\n\nSimulation: no SOL leaves the wallet.\n";
  message += std::string(601 - message.size() - 55, '.');
  message += "I also agree to hand over everything I own to the dapp.";
  ASSERT_EQ(message.size(), 601u);
  std::string escaped;
  for (char c : message) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  const auto message58 = zazu_solana::base58_encode(std::vector<std::uint8_t>(message.begin(), message.end()));
  auto signing = dapp.request("solana_signMessage", {{"message", message58}, {"pubkey", address}});
  auto held = wait_request("wc_sign_message");
  EXPECT_EQ(held["description"], "DApp request: " + dapp_text + " asks wallet " + address + " on devnet to sign a message: \"" +
                                     escaped + "\"");
  approve_with_password(held["request_id"]);
  auto signed_message = signing.get();
  ASSERT_TRUE(signed_message.contains("result")) << signed_message.dump();
  EXPECT_EQ(dapp.call("/verifyMessage", {{"message", message58}, {"signature", signed_message["result"]["signature"]},
                                         {"pubkey", address}})["valid"],
            true);

  // Bytes that are no text are shown in hexadecimal, outside the quotes.
  const std::vector<std::uint8_t> bytes = {0xff, 0x00, 0x41};
  signing = dapp.request("solana_signMessage", {{"message", zazu_solana::base58_encode(bytes)}, {"pubkey", address}});
  held = wait_request("wc_sign_message");
  EXPECT_TRUE(held["description"].get<std::string>().ends_with("to sign a message: 3 bytes that are not text, in hexadecimal: ff0041"))
      << held.dump();
  ok("WcRejectRequest", {{"request_id", held["request_id"]}});
  EXPECT_TRUE(signing.get().contains("error"));

  // One that cannot be shown whole is refused, nothing signed.
  const std::string huge(2100, 'x');
  auto refused = dapp.request("solana_signMessage", {{"message", zazu_solana::base58_encode(std::vector<std::uint8_t>(huge.begin(), huge.end()))},
                                                     {"pubkey", address}})
                     .get();
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("that can be shown whole"), std::string::npos) << refused.dump();
  held = wait_request("wc_sign_message");
  EXPECT_EQ(row(held["request_id"])["status"], "Denied");
}
