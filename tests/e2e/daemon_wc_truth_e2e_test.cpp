// What the daemon tells a dapp and the human is what it knows, with the
// official sign client as the dapp on the local TLS relay stand-in and the
// local Solana runtime: a custom endpoint is offered and named by the
// network its genesis hash names (a second runtime answers mainnet's), and
// one moved to another network ends its sessions; a deleted wallet's
// sessions end and what waits for it is refused, at once and at start; an
// answer to a dapp that is stopped is said to have gone to the relay, not to
// the dapp; relay frames far larger than anything a dapp asks are passed
// over without the daemon's memory growing; a transaction that carries a
// durable nonce is measured, shown and sent like any other.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../common/other_user.hpp"
#include "solana/base58.hpp"
#include "wc_fixture.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;

namespace {

// How many times `text` appears in `log`.
std::size_t count_of(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

std::string base58_of(const std::string& text) {
  return zazu_solana::base58_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

constexpr const char* kMainnet = "solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp";

// The reason of the wallet's wc_sessionDelete for the topic, as the dapp
// got it; null while none came.
json delete_reason(const Dapp& dapp, const std::string& topic) {
  for (auto& e : dapp.call("/events"))
    if (e["name"] == "session_delete_request" && e["topic"] == topic) return e["params"];
  return nullptr;
}

}  // namespace

// A custom endpoint is the network it serves. A wallet paired on devnet
// moves its custom endpoint to a runtime that answers mainnet's genesis
// hash: its session ends, the dapp told why. Paired again, it is offered,
// shown and signs as a mainnet account, and its send lands there. A wallet
// whose endpoint's network cannot be read is offered to no dapp, and said
// so.
TEST_F(WcTest, ACustomEndpointIsTheNetworkItServes) {
  zazu_peers::RpcServer mainnet{zazu_peers::kMainnetGenesis};
  const json w = wallet();
  const std::string address = w["address"];
  mainnet.airdrop(address, 10 * kSol);
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json first = pair(dapp, w);
  ASSERT_FALSE(first.contains("error")) << first.dump();
  EXPECT_EQ(first["namespaces"]["solana"]["accounts"], json::array({std::string(kDevnet) + ":" + address}));

  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", "custom"}, {"custom_rpc_url", mainnet.url()}});
  const std::string moved = "the wallet's network changed from devnet to mainnet (custom endpoint " + mainnet.url() + ")";
  ASSERT_TRUE(eventually([&] { return !delete_reason(dapp, first["topic"]).is_null(); })) << dapp.call("/events").dump();
  EXPECT_EQ(delete_reason(dapp, first["topic"]), json({{"code", 6000}, {"message", moved}}));
  const json details = ok("WalletDetails", {{"wallet_id", w["id"]}});
  EXPECT_EQ(details["dapp_chain_id"], kMainnet) << details.dump();

  // An endpoint that answers nothing is offered to no dapp.
  const json dark = ok("WalletCreate", {{"name", "dark wallet"}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", dark["id"]}, {"cluster", "custom"}, {"custom_rpc_url", "http://127.0.0.1:9"}});
  EXPECT_TRUE(ok("WalletDetails", {{"wallet_id", dark["id"]}})["dapp_chain_unknown"].get<std::string>().starts_with(
      "the genesis hash of its endpoint could not be read: "));

  const std::string uri = dapp.call("/connect", {{"chains", json::array({kMainnet})}})["uri"];
  ok("WcConnect", {{"uri", uri}});
  const json proposal = wait_request("wc_session_proposal");
  const std::string offer = proposal["description"];
  EXPECT_NE(offer.find(" asks for a Solana session on mainnet (" + std::string(kMainnet) + ")"), std::string::npos) << offer;
  EXPECT_NE(offer.find("dapp wallet (" + address + ") on mainnet (" + std::string(kMainnet) + ")"), std::string::npos) << offer;
  EXPECT_NE(offer.find("dark wallet (" + dark["address"].get<std::string>() +
                       ") offered to no dapp: the genesis hash of its endpoint could not be read: "),
            std::string::npos)
      << offer;
  EXPECT_EQ(offer.find("devnet"), std::string::npos) << offer;
  EXPECT_TRUE(error("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", dark["id"]}})
                  .starts_with("This wallet is offered to no dapp: the network its endpoint serves is not known: "));
  ok("WcApproveProposal", {{"request_id", proposal["request_id"]}, {"wallet_id", w["id"]}});
  const json second = dapp.call("/approval");
  ASSERT_FALSE(second.contains("error")) << second.dump();
  EXPECT_EQ(second["namespaces"]["solana"]["accounts"], json::array({std::string(kMainnet) + ":" + address}));

  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 21));
  const json tx = dapp.call("/transfer", {{"rpc", mainnet.url()}, {"from", address}, {"to", to}, {"lamports", 1'235'000}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  const json held = wait_request("wc_sign_and_send_transaction");
  const std::string asked = held["description"];
  EXPECT_NE(asked.find("asks wallet " + address + " on mainnet to sign and send a transaction"), std::string::npos) << asked;
  approve_with_password(held["request_id"]);
  const json sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(mainnet.balance(to), 1'235'000u);
  EXPECT_EQ(rpc->balance(to), 0u);
}

// A wallet deleted while its dapp's request waits: the request is refused
// at once, on its row and to the dapp, with the reason, and the session
// ends (nothing can approve the request after). A session whose wallet went
// while the daemon was stopped ends at the next start.
TEST_F(WcTest, ADeletedWalletsSessionsEndAndWhatWaitsIsRefused) {
  const json w = wallet();
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  auto asked = dapp.request("solana_signMessage", {{"message", base58_of("Sign in")}, {"pubkey", w["address"]}});
  const json held = wait_request("wc_sign_message");

  ok("WalletDelete", {{"wallet_id", w["id"]}});
  const std::string reason = "the session's wallet was deleted";
  const json answer = asked.get();
  EXPECT_EQ(answer["error"], json({{"code", 5000}, {"message", "Refused by the wallet: " + reason}})) << answer.dump();
  const json r = row(held["request_id"]);
  EXPECT_EQ(r["status"], "Denied") << r.dump();
  EXPECT_EQ(r["outcome"], "failed") << r.dump();
  EXPECT_EQ(r["outcome_reason"], reason) << r.dump();
  EXPECT_TRUE(error("ApproveRequest", {{"request_id", held["request_id"]}}).ends_with("it was already denied: " + reason));
  ASSERT_TRUE(eventually([&] { return !delete_reason(dapp, session["topic"]).is_null(); })) << dapp.call("/events").dump();
  EXPECT_EQ(delete_reason(dapp, session["topic"]), json({{"code", 6000}, {"message", reason}}));
  // The dapp is told before the wallet stops listening on the topic: the
  // count follows once it did.
  EXPECT_TRUE(eventually([&] { return ok("WcStatus")["sessions"] == 0; })) << ok("WcStatus").dump();

  // Gone while the daemon was stopped.
  const json other = wallet();
  Dapp later(*ca, relay->url("localhost", ""));
  const json kept = pair(later, other);
  ASSERT_FALSE(kept.contains("error")) << kept.dump();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  const std::string id = other["id"];
  zazu_test::run_command("sqlite3 " + (env.data_home / "zazu" / "zazu.db").string() +
                         " \"DELETE FROM wallet_secrets WHERE wallet_id = '" + id + "'; DELETE FROM wallets WHERE id = '" +
                         id + "'\"");
  start(true);
  ASSERT_TRUE(eventually([&] { return !delete_reason(later, kept["topic"]).is_null(); }, std::chrono::seconds(60)))
      << later.call("/events").dump() << daemon->log();
  EXPECT_EQ(delete_reason(later, kept["topic"]), json({{"code", 6000}, {"message", reason}}));
  EXPECT_TRUE(eventually([&] { return ok("WcStatus")["sessions"] == 0; }));
}

// A message approved while its dapp is stopped: the relay took the answer,
// and that is all the wallet knows. The approval and the row say so (the
// row beside what ran: the dapp was told, the relay took its answer);
// never that the dapp received it.
TEST_F(WcTest, AnAnswerToAStoppedDappIsSaidToHaveGoneToTheRelay) {
  const json w = wallet();
  const std::string address = w["address"];
  auto dapp = std::make_unique<Dapp>(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(*dapp, w).contains("error"));
  auto asked = dapp->request("solana_signMessage", {{"message", base58_of("Sign in")}, {"pubkey", address}}, 1000);
  const json held = wait_request("wc_sign_message");
  (void)asked.get();  // the dapp gave up waiting; now it stops
  dapp.reset();

  ASSERT_EQ(cmd("WcApproveRequest", {{"request_id", held["request_id"]}})["status"], "password_required");
  const json approved = ok("WcApproveRequest", {{"request_id", held["request_id"]}, {"password", "pw"}});
  const std::string handed = "the answer was handed to the relay for the dapp";
  EXPECT_EQ(approved["outcome"], json({{"ok", true}, {"warning", handed}})) << approved.dump();
  const json r = row(held["request_id"]);
  EXPECT_EQ(r["outcome"], "success") << r.dump();
  EXPECT_FALSE(r.contains("outcome_reason")) << r.dump();
  EXPECT_EQ(r["dapp_answer"], "told") << r.dump();
}

// Frames of 32 MB on the session's topic, which no key opens: each is passed
// over as it is read, logged with its size, and the daemon's memory stays
// near what it was (it read such frames whole, and grew by some 200 MB).
// The connection stays: the dapp's next request reaches the human.
TEST_F(WcTest, OversizedRelayFramesAreDroppedWithoutTheDaemonGrowing) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  const json session = pair(dapp, w);
  ASSERT_FALSE(session.contains("error")) << session.dump();
  int conn = -1;
  for (auto& e : relay->log())
    if (e["kind"] == "open" && e["url"].get<std::string>().find("ua=wc-2/cpp") != std::string::npos) conn = e["conn"];
  ASSERT_GE(conn, 0);

  const std::uint64_t before = proc_status_bytes(daemon->pid(), "VmHWM");
  ASSERT_GT(before, 0u);
  constexpr int kFrames = 4;
  constexpr std::size_t kFrameBytes = 32u * 1024 * 1024;
  const std::string head = R"({"id":1700000000000001,"jsonrpc":"2.0","method":"irn_subscription","params":{"id":"s1","data":{"topic":")" +
                           session["topic"].get<std::string>() + R"(","message":")";
  const std::string tail = R"(","publishedAt":1700000000000,"tag":1108}}})";
  for (int i = 0; i < kFrames; ++i)
    relay->send({{"conn", conn}, {"prefix", head}, {"repeat", "A"}, {"count", kFrameBytes}, {"suffix", tail}});
  // Each frame is passed over, and said (its beginning shows no request to
  // answer: no key opens it).
  ASSERT_TRUE(eventually([&] { return count_of(daemon->log(), "Relay frame dropped") >= kFrames; },
                         std::chrono::seconds(120)));
  const std::uint64_t peak = proc_status_bytes(daemon->pid(), "VmHWM");
  RecordProperty("peak_before_bytes", std::to_string(before));
  RecordProperty("peak_after_bytes", std::to_string(peak));
  EXPECT_LT(peak, before + 24u * 1024 * 1024) << "peak before: " << before << " bytes, peak after: " << peak;
  EXPECT_EQ(count_of(daemon->log(), "Relay frame dropped"), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(daemon_relay_closes(), json::array());

  auto asked = dapp.request("solana_signMessage", {{"message", base58_of("still here")}, {"pubkey", address}});
  const json held = wait_request("wc_sign_message");
  ok("DenyRequest", {{"request_id", held["request_id"]}});
  EXPECT_EQ(asked.get()["error"]["code"], 5000);
}

// An address lookup table whose authority is the wallet: freezing it gives
// that authority up for good (its rent never reclaimed), deactivating it
// ends its use; each is named before the human decides, also when the
// table's own address is read from another lookup table. The deactivation,
// approved, is signed (it is exactly what was read) and lands.
TEST_F(WcTest, LookupTableAuthorityChangesAreNamed) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  const std::string table = dapp.call("/lookupTable", {{"rpc", rpc->url()}, {"authority", address}})["table"];
  auto table_tx = [&](const std::string& kind, bool via_table) {
    return dapp.call("/lookupTableIx", {{"rpc", rpc->url()}, {"kind", kind}, {"table", table}, {"authority", address},
                                        {"viaTable", via_table}})["transaction"];
  };

  auto freezing = dapp.request("solana_signAndSendTransaction", {{"transaction", table_tx("freeze", false)}});
  json held = wait_request("wc_sign_and_send_transaction");
  std::string text = held["description"];
  EXPECT_NE(text.find("it gives up the authority of address lookup table " + table +
                      " for good: its rent can never be reclaimed"),
            std::string::npos)
      << text;
  ok("DenyRequest", {{"request_id", held["request_id"]}});
  EXPECT_EQ(freezing.get()["error"]["code"], 5000);

  auto deactivating = dapp.request("solana_signAndSendTransaction", {{"transaction", table_tx("deactivate", true)}});
  held = wait_request("wc_sign_and_send_transaction");
  text = held["description"];
  EXPECT_NE(text.find("deactivates address lookup table " + table + ": once that completes it can no longer be used, only closed"),
            std::string::npos)
      << text;
  approve_with_password(held["request_id"]);
  const json sent = deactivating.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  const json account = rpc->call("getAccountInfo", {table, {{"encoding", "base64"}}})["value"];
  const auto data = *zazu_base::base64_decode(account["data"][0].get<std::string>());
  ASSERT_GE(data.size(), 56u);
  EXPECT_NE(std::vector<std::uint8_t>(data.begin() + 4, data.begin() + 12), std::vector<std::uint8_t>(8, 0xff));
}

// A dapp's transaction that carries a durable nonce in place of a
// blockhash (its first instruction advances a nonce account the wallet
// governs) is measured like any other: its fee read with a blockhash the
// endpoint knows, shown, approved, signed and sent, and it lands.
TEST_F(WcTest, ADurableNonceTransactionIsMeasuredShownAndSent) {
  const json w = wallet();
  const std::string address = w["address"];
  Dapp dapp(*ca, relay->url("localhost", ""));
  ASSERT_FALSE(pair(dapp, w).contains("error"));
  // A nonce account whose authority is the wallet, its nonce a value no
  // endpoint takes for a blockhash.
  const std::string nonce = put_nonce_account(*rpc, address, 96);
  const std::string to = zazu_solana::base58_encode(std::vector<std::uint8_t>(32, 97));
  const json tx = dapp.call("/durableTransfer", {{"rpc", rpc->url()}, {"nonce", nonce}, {"from", address}, {"to", to},
                                                 {"lamports", kSol / 10}});
  auto sending = dapp.request("solana_signAndSendTransaction", {{"transaction", tx["transaction"]}});
  const json held = wait_request("wc_sign_and_send_transaction");
  const std::string shown = held["description"];
  EXPECT_NE(shown.find(". Simulation: 0.100005 SOL leaves the wallet (network fee included); recipients: 0.1 SOL to " + to),
            std::string::npos)
      << shown;
  const std::uint64_t had = rpc->balance(address);
  approve_with_password(held["request_id"]);
  const json sent = sending.get();
  ASSERT_TRUE(sent.contains("result")) << sent.dump();
  EXPECT_EQ(row(held["request_id"])["outcome"], "success");
  EXPECT_EQ(rpc->balance(to), kSol / 10);
  EXPECT_EQ(rpc->balance(address), had - kSol / 10 - 5000);
}
