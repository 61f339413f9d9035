// The daemon's agent side end to end: agent lines on link.sock, their
// approval through the client socket, and requests run under short-lived
// keys against the local Solana runtime.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>

#include "daemon_harness.hpp"
#include "peers.hpp"
#include "core/slk_check.hpp"
#include "solana/keys.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kNotWaiting = "' is not waiting for approval";

json agent(const fs::path& sock, const json& line) { return agent_exchange(sock, line); }

json with_key(const std::string& token, json request) { return json{{"slk", token}, {"request", std::move(request)}}; }

std::string address_of(int i) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(i);
  seed[1] = static_cast<std::uint8_t>(i >> 8);
  seed[31] = 0x5a;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

struct AgentTest : DaemonTest {
  void SetUp() override { start(true); }
  // The next event seen by the listening connection.
  json next_event() {
    auto line = events->read_line();
    if (!line) throw std::runtime_error("event connection closed");
    return json::parse(*line);
  }
  std::future<json> agent_async(json line) {
    return std::async(std::launch::async, [this, line = std::move(line)] { return agent(daemon->agent_socket(), line); });
  }
  json request_row(const std::string& id) {
    for (auto& r : ok("ListRequests"))
      if (r["id"] == id) return r;
    return nullptr;
  }
  json create(const std::string& name) {
    return ok("WalletCreate", {{"name", name}, {"password", nullptr}, {"network", "sol"}});
  }
  json key(const json& params) { return ok("SlkCreate", key_params(params)); }
};

json list_request(const std::string& id) { return {{"type", "wallet_list"}, {"request_id", id}}; }

TEST_F(AgentTest, AnApprovedRequestRunsAndAnswersItsAgent) {
  auto w = create("main");
  auto answer = agent_async({{"type", "wallet_details"}, {"request_id", "r-1"}, {"wallet_name", "main"}});
  EXPECT_EQ(next_event(), json({{"event", "request_received"},
                                {"data", {{"action", "wallet_details"}, {"description", "Get details for 'main'"},
                                          {"request_id", "r-1"}}}}));
  auto row = request_row("r-1");
  EXPECT_EQ(row["status"], "Pending");
  EXPECT_TRUE(row["decided_at"].is_null());
  EXPECT_TRUE(row["tx_signature"].is_null());
  EXPECT_EQ(row["action"], "wallet_details");

  EXPECT_EQ(ok("ApproveRequest", {{"request_id", "r-1"}}), json({{"approved", true}, {"outcome", {{"ok", true}}}, {"request_id", "r-1"}}));
  EXPECT_EQ(answer.get(), json({{"type", "wallet_details"}, {"request_id", "r-1"}, {"name", "main"},
                                {"short_id", w["id"].get<std::string>().substr(0, 4)}, {"address", w["address"]},
                                {"network", "Solana"}}));
  row = request_row("r-1");
  EXPECT_EQ(row["status"], "Approved");
  EXPECT_TRUE(std::regex_match(row["decided_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
  // Decided once: a second decision changes nothing.
  EXPECT_EQ(error("ApproveRequest", {{"request_id", "r-1"}}), "Request 'r-1" + kNotWaiting);
  EXPECT_EQ(error("DenyRequest", {{"request_id", "r-1"}}), "Request 'r-1" + kNotWaiting);
  EXPECT_EQ(request_row("r-1")["status"], "Approved");
}

TEST_F(AgentTest, ADeniedRequestAnswersItsAgentAndRunsNothing) {
  auto answer = agent_async(list_request("r-2"));
  EXPECT_EQ(next_event()["data"]["request_id"], "r-2");
  EXPECT_EQ(ok("DenyRequest", {{"request_id", "r-2"}}), json({{"denied", true}, {"request_id", "r-2"}}));
  EXPECT_EQ(answer.get(), json({{"type", "error"}, {"request_id", "r-2"}, {"message", "Request denied by user"}}));
  EXPECT_EQ(request_row("r-2")["status"], "Denied");
}

// Approving a send from a locked wallet runs nothing and asks for the
// wallet's password; the request keeps waiting. Unlocked, the approval runs
// it and answers the outcome the agent got (here a failure: no chain).
TEST_F(AgentTest, AnApprovalNeedsTheWalletUnlockedAndAnswersTheOutcome) {
  auto w = ok("WalletCreate", {{"name", "vault"}, {"password", "pw"}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", nullptr}, {"custom_rpc_url", "http://127.0.0.1:1"},
                              {"auto_refresh_secs", nullptr}});
  const std::string id = "0f8e2d4c-1b3a-4c5d-9e8f-7a6b5c4d3e2f";
  auto answer = agent_async({{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "vault"},
                             {"recipient", address_of(7)}, {"amount", "0.5"}});
  EXPECT_EQ(next_event()["data"]["request_id"], id);
  auto locked = cmd("ApproveRequest", {{"request_id", id}});
  EXPECT_EQ(locked["status"], "password_required") << locked.dump();
  EXPECT_EQ(locked["data"], json({{"wallet_id", w["id"]}}));
  EXPECT_EQ(request_row(id)["status"], "Pending");
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);

  ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
  auto approved = ok("ApproveRequest", {{"request_id", id}});
  // What the agent was told is what the human sees.
  const json got = answer.get();
  const json told = got["type"] == "error" ? got["message"] : got["error"];
  EXPECT_NE(got.value("success", false), true) << got.dump();
  ASSERT_TRUE(told.is_string()) << got.dump();
  EXPECT_EQ(approved, json({{"approved", true}, {"outcome", {{"error", told}, {"ok", false}}}, {"request_id", id}}));
  EXPECT_EQ(request_row(id)["status"], "Approved");
}

TEST_F(AgentTest, RequestsNotWaitingCannotBeDecided) {
  EXPECT_EQ(error("ApproveRequest", {{"request_id", "nope"}}), "Request 'nope" + kNotWaiting);
  EXPECT_EQ(error("DenyRequest", {{"request_id", "nope"}}), "Request 'nope" + kNotWaiting);
  EXPECT_EQ(ok("ListRequests"), json::array());
  EXPECT_EQ(ok("DeleteRequest", {{"request_id", "nope"}}), json({{"deleted", true}}));
}

TEST_F(AgentTest, ARequestIdIsUsedOnce) {
  auto first = agent_async(list_request("dup"));
  EXPECT_EQ(next_event()["data"]["request_id"], "dup");
  // The same id while the first waits: refused at once, the first stays.
  const std::string refused = "Request id 'dup' was already received; send the request with a new request id";
  json send = {{"type", "wallet_send"}, {"request_id", "dup"}, {"wallet_name", "main"}, {"recipient", "x"}, {"amount", "9"}};
  EXPECT_EQ(agent(daemon->agent_socket(), send), json({{"type", "error"}, {"request_id", "dup"}, {"message", refused}}));
  EXPECT_EQ(request_row("dup")["action"], "wallet_list");
  EXPECT_EQ(ok("ApproveRequest", {{"request_id", "dup"}}), json({{"approved", true}, {"outcome", {{"ok", true}}}, {"request_id", "dup"}}));
  EXPECT_EQ(first.get()["type"], "wallet_list");
  // And after it was decided.
  EXPECT_EQ(agent(daemon->agent_socket(), list_request("dup")),
            json({{"type", "error"}, {"request_id", "dup"}, {"message", refused}}));
  EXPECT_EQ(ok("ListRequests").size(), 1u);
}

TEST_F(AgentTest, ADeletedRowLeavesItsRequestWaiting) {
  auto answer = agent_async(list_request("r-3"));
  next_event();
  EXPECT_EQ(ok("DeleteRequest", {{"request_id", "r-3"}}), json({{"deleted", true}}));
  EXPECT_TRUE(request_row("r-3").is_null());
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(ok("ApproveRequest", {{"request_id", "r-3"}}), json({{"approved", true}, {"outcome", {{"ok", true}}}, {"request_id", "r-3"}}));
  EXPECT_EQ(answer.get(), json({{"type", "wallet_list"}, {"request_id", "r-3"}, {"wallets", json::array()}}));
}

TEST_F(AgentTest, KeyRequestsAndDappRequestsAnswerTheirFixedTexts) {
  auto slk = agent_async({{"type", "request_slk"},
                          {"request_id", "k-1"},
                          {"name", "please"},
                          {"wallet_names", json::array()},
                          {"can_balance", true},
                          {"can_receive", false},
                          {"can_send", false},
                          {"can_sign", false},
                          {"max_amount_per_tx", nullptr},
                          {"total_amount", nullptr},
                          {"whitelist", json::array()},
                          {"duration_secs", 60}});
  EXPECT_EQ(next_event()["data"]["description"], "Request SLK 'please'");
  ok("ApproveRequest", {{"request_id", "k-1"}});
  EXPECT_EQ(slk.get()["message"], "SLK creation requires human approval. Use the TUI or Web UI to approve.");
  EXPECT_EQ(ok("SlkList"), json::array());

  auto wc = agent_async({{"type", "wc_connect"}, {"request_id", "w-1"}, {"uri", "wc:abc\x1b[31m@2"}});
  auto ev = next_event();
  EXPECT_EQ(ev["data"]["action"], "wallet_connect");
  EXPECT_EQ(ev["data"]["description"], "Connect DApp: wc:abc\uFFFD[31m@2");
  ok("ApproveRequest", {{"request_id", "w-1"}});
  EXPECT_EQ(wc.get(), json({{"type", "error"},
                            {"request_id", "w-1"},
                            {"message", "Operation 'wallet_connect' is not supported via relay"}}));
}

// An agent's chain read that hangs holds up no other command or request.
TEST_F(AgentTest, AStalledEndpointHoldsUpNoOtherCommandOrRequest) {
  using namespace std::chrono_literals;
  SilentEndpoint stalled;
  auto w = create("stalled");
  auto other = create("other");
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", stalled.url()}});
  auto k = key({{"wallet_ids", json::array({w["id"], other["id"]})}, {"can_balance", true}});
  const std::string token = k["token"];

  auto slow = agent_async(with_key(token, {{"type", "wallet_balance"}, {"request_id", "b1"}, {"wallet_name", "stalled"}}));
  ASSERT_TRUE(stalled.wait_requests(30s)) << "the balance read never reached the endpoint";

  const auto bound = 5s;
  EXPECT_LT(time_of([&] { ok("UnlockWallet", {{"wallet_id", other["id"]}, {"password", ""}}); }), bound);
  EXPECT_LT(time_of([&] { EXPECT_EQ(ok("WalletList").size(), 2u); }), bound);
  EXPECT_LT(time_of([&] {
              auto d = agent(daemon->agent_socket(),
                             with_key(token, {{"type", "wallet_details"}, {"request_id", "d1"}, {"wallet_name", "other"}}));
              EXPECT_EQ(d["type"], "wallet_details") << d.dump();
            }),
            bound);

  stalled.stop();
  auto answer = slow.get();
  EXPECT_EQ(answer["type"], "error") << answer.dump();
  EXPECT_TRUE(answer.value("message", "").starts_with("RPC error: ")) << answer.dump();
}

TEST_F(AgentTest, BadLinesAreAnsweredOnTheAgentSocket) {
  LineClient a(daemon->agent_socket());
  a.send_raw("{}\n");
  auto r = json::parse(*a.read_line());
  EXPECT_EQ(r["type"], "error");
  EXPECT_TRUE(r["request_id"].is_null());
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("Invalid request: ")) << r.dump();
  // The same connection goes on; an envelope with an empty token takes the
  // key path and is refused there.
  a.send_raw(with_key("", list_request("e-1")).dump() + "\n");
  EXPECT_EQ(json::parse(*a.read_line()),
            json({{"type", "error"}, {"request_id", "e-1"}, {"message", "SLK not found or invalid"}}));
}

struct AgentTimeoutTest : AgentTest {
  void SetUp() override {
    env.extra = {{"ZAZU_APPROVAL_TIMEOUT_MS", "400"}};
    start(true);
  }
};

TEST_F(AgentTimeoutTest, AnUndecidedRequestTimesOutAndIsMarkedDenied) {
  auto answer = agent_async(list_request("t-1"));
  next_event();
  EXPECT_EQ(answer.get(), json({{"type", "error"},
                                {"request_id", "t-1"},
                                {"message", "Request timed out waiting for approval (5 minutes)"}}));
  auto row = request_row("t-1");
  EXPECT_EQ(row["status"], "Denied");
  ASSERT_TRUE(row["decided_at"].is_string());
  EXPECT_EQ(error("ApproveRequest", {{"request_id", "t-1"}}), "Request 't-1" + kNotWaiting);
  EXPECT_EQ(request_row("t-1"), row);
}

// ---------------------------------------------------------------- keys

struct KeyTest : AgentTest {
  zazu_peers::RpcServer rpc;
  json alpha, beta, friend_w;
  std::string mint, denied_mint, other_mint;

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    AgentTest::SetUp();
    alpha = create("alpha");
    beta = create("beta");
    friend_w = create("friend");
    for (auto* w : {&alpha, &beta, &friend_w})
      ok("WalletUpdateSettings", {{"wallet_id", (*w)["id"]}, {"custom_rpc_url", rpc.url()}});
    rpc.airdrop(alpha["address"], 20'000'000'000ull);
    rpc.airdrop(beta["address"], 20'000'000'000ull);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
    mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
    denied_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
    other_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
    for (const auto& m : {mint, denied_mint, other_mint})
      rpc.call("zazuTest_mintTo", json::array({{{"mint", m}, {"owner", alpha["address"]}, {"amount", 1'000'000'000ull}}}));
  }
  json send(const std::string& token, const std::string& id, const std::string& wallet, const std::string& to,
            const std::string& amount) {
    return agent(daemon->agent_socket(),
                 with_key(token, {{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", wallet},
                                  {"recipient", to}, {"amount", amount}}));
  }
  json token_send(const std::string& token, const std::string& id, const std::string& m, const std::string& to,
                  const std::string& amount) {
    return agent(daemon->agent_socket(),
                 with_key(token, {{"type", "wallet_token_send"}, {"request_id", id}, {"wallet_name", "alpha"},
                                  {"mint", m}, {"recipient", to}, {"amount", amount}}));
  }
  static json refusal(const std::string& id, json error) {
    return {{"type", "slk_validation_error"}, {"request_id", id}, {"error", std::move(error)}};
  }
  std::uint64_t token_balance(const std::string& owner, const std::string& m) {
    auto ata = zazu_peers::crosscheck(json::array({{{"op", "ata"}, {"wallet", owner}, {"mint", m},
                                                     {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}}}))[0];
    return rpc.token_amount(ata.get<std::string>());
  }
};

TEST_F(KeyTest, AKeyGrantsOnlyWhatItSays) {
  const std::string stranger = address_of(7);
  const std::string fr = friend_w["address"];
  auto k = key({{"wallet_ids", json::array({alpha["id"]})},
                {"can_balance", true},
                {"can_send", true},
                {"can_send_tokens", true},
                {"can_swap", true},
                {"max_amount_per_tx", "1"},
                {"total_amount", "1.5"},
                {"whitelist", json::array({fr})},
                {"allowed_tokens", json::array({mint})},
                {"denied_tokens", json::array({denied_mint})},
                {"token_constraints", {{mint, {{"max_amount_per_tx", "10"}, {"total_budget", "15"}, {"recipient_whitelist", json::array({fr})}}}}},
                {"max_slippage_bps", 100}});
  const std::string token = k["token"];
  const auto friend_before = rpc.balance(fr);

  struct Row {
    std::string name;
    json request;
    json want;
  };
  auto req = [](json r) { return r; };
  const Row refusals[] = {
      {"wallet out of scope",
       req({{"type", "wallet_send"}, {"request_id", "s1"}, {"wallet_name", "beta"}, {"recipient", fr}, {"amount", "0.1"}}),
       refusal("s1", {{"code", "WALLET_NOT_IN_SCOPE"}, {"wallet_id", beta["id"]}, {"allowed", json::array({alpha["id"]})}})},
      {"permission missing", req({{"type", "wallet_receive"}, {"request_id", "s2"}, {"wallet_name", "alpha"}}),
       refusal("s2", {{"code", "PERMISSION_DENIED"}, {"operation", "wallet_receive"}, {"required", "can_receive"}})},
      {"token denied",
       req({{"type", "wallet_token_send"}, {"request_id", "s3"}, {"wallet_name", "alpha"}, {"mint", denied_mint},
            {"recipient", fr}, {"amount", "1"}}),
       refusal("s3", {{"code", "TOKEN_MINT_DENIED"}, {"mint", denied_mint}})},
      {"token not allowed",
       req({{"type", "wallet_token_send"}, {"request_id", "s4"}, {"wallet_name", "alpha"}, {"mint", other_mint},
            {"recipient", fr}, {"amount", "1"}}),
       refusal("s4", {{"code", "TOKEN_MINT_NOT_ALLOWED"}, {"mint", other_mint}})},
      {"per-transaction over",
       req({{"type", "wallet_send"}, {"request_id", "s5"}, {"wallet_name", "alpha"}, {"recipient", fr}, {"amount", "1.5"}}),
       refusal("s5", {{"code", "AMOUNT_EXCEEDS_PER_TX"}, {"requested", "1.5"}, {"max", "1"}})},
      {"recipient off the whitelist",
       req({{"type", "wallet_send"}, {"request_id", "s6"}, {"wallet_name", "alpha"}, {"recipient", stranger},
            {"amount", "0.1"}}),
       refusal("s6", {{"code", "RECIPIENT_NOT_WHITELISTED"}, {"recipient", stranger}})},
      {"slippage over",
       req({{"type", "wallet_swap"}, {"request_id", "s7"}, {"wallet_name", "alpha"},
            {"input_mint", "So11111111111111111111111111111111111111112"}, {"output_mint", mint}, {"amount", "0.1"},
            {"slippage_bps", 300}}),
       refusal("s7", {{"code", "PERMISSION_DENIED"},
                      {"operation", "wallet_swap with slippage of 300 bps"},
                      {"required", "max_slippage_bps of 100"}})},
      {"token per-transaction over",
       req({{"type", "wallet_token_send"}, {"request_id", "s8"}, {"wallet_name", "alpha"}, {"mint", mint},
            {"recipient", fr}, {"amount", "10.5"}}),
       refusal("s8", {{"code", "TOKEN_AMOUNT_EXCEEDS_PER_TX"}, {"mint", mint}, {"requested", "10.5"}, {"max", "10"}})},
      {"token recipient off its whitelist",
       req({{"type", "wallet_token_send"}, {"request_id", "s9"}, {"wallet_name", "alpha"}, {"mint", mint},
            {"recipient", stranger}, {"amount", "1"}}),
       refusal("s9", {{"code", "TOKEN_RECIPIENT_NOT_WHITELISTED"}, {"mint", mint}, {"recipient", stranger}})},
  };
  for (const auto& r : refusals) EXPECT_EQ(agent(daemon->agent_socket(), with_key(token, r.request)), r.want) << r.name;
  EXPECT_EQ(rpc.balance(fr), friend_before);

  // Within the limits it runs, and the budget counts down.
  auto sent = send(token, "ok1", "alpha", fr, "1");
  EXPECT_EQ(sent["type"], "transaction_result");
  EXPECT_EQ(sent["success"], true) << sent.dump();
  EXPECT_EQ(rpc.balance(fr), friend_before + 1'000'000'000ull);
  EXPECT_EQ(send(token, "s10", "alpha", fr, "0.6"),
            refusal("s10", {{"code", "AMOUNT_EXCEEDS_BUDGET"}, {"requested", "0.6"}, {"remaining", "0.500000000"},
                            {"total", "1.5"}}));
  EXPECT_EQ(send(token, "ok2", "alpha", fr, "0.5")["success"], true);
  EXPECT_EQ(send(token, "s11", "alpha", fr, "0.000000001")["error"]["code"], "AMOUNT_EXCEEDS_BUDGET");
  EXPECT_EQ(rpc.balance(fr), friend_before + 1'500'000'000ull);

  // Tokens move with the mint's own decimals and count against their own budget.
  auto tsent = token_send(token, "ok3", mint, fr, "10");
  EXPECT_EQ(tsent["type"], "token_transaction_result");
  EXPECT_EQ(tsent["success"], true) << tsent.dump();
  EXPECT_EQ(tsent["mint"], mint);
  EXPECT_EQ(token_balance(fr, mint), 10'000'000ull);
  EXPECT_EQ(token_send(token, "s12", mint, fr, "5.5"),
            refusal("s12", {{"code", "TOKEN_BUDGET_EXCEEDED"}, {"mint", mint}, {"requested", "5.5"},
                            {"remaining", "5.000000000"}, {"total", "15"}}));

  // Reads the key allows.
  auto bal = agent(daemon->agent_socket(), with_key(token, {{"type", "wallet_balance"}, {"request_id", "b1"}, {"wallet_name", "alpha"}}));
  EXPECT_EQ(bal["type"], "wallet_balance") << bal.dump();
  auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", "i1"}, {"token", token}}));
  EXPECT_EQ(info["info"]["amount_used"], "1.5");
  EXPECT_EQ(info["info"]["remaining_budget"], "0.000000000");

  // Every use that moved something is recorded with its outcome.
  auto usage = ok("SlkUsageHistory", {{"slk_id", k["id"]}});
  ASSERT_EQ(usage.size(), 3u);
  for (auto& u : usage) {
    EXPECT_EQ(u["success"], true);
    EXPECT_EQ(u["wallet_id"], alpha["id"]);
    EXPECT_TRUE(u["tx_id"].is_string());
  }
  // The key's token never reaches the daemon's log.
  EXPECT_EQ(daemon->log().find(token), std::string::npos);
}

TEST_F(KeyTest, StoredHistoryReachesAgentsConverted) {
  // Two rows as the terminal UI caches them: amounts in lamports, one without a time.
  const auto db = (tmp.path / "data" / "zazu" / "zazu.db").string();
  const std::string a = alpha["address"];
  const std::string sql =
      "INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, success, direction, amount, "
      "counterparty, fetched_at) VALUES ('sig1', '" + a + "', 10, 1700000000, 1, 'Sent', 1000000, 'Bob', 1), "
      "('sig2', '" + a + "', 11, NULL, 0, 'Received', 2500000000, NULL, 1);";
  ASSERT_EQ(std::system(("sqlite3 '" + db + "' \"" + sql + "\"").c_str()), 0);
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_balance", true}});
  auto r = agent(daemon->agent_socket(), with_key(k["token"], {{"type", "wallet_transactions"}, {"request_id", "h1"}, {"wallet_name", "alpha"}}));
  ASSERT_EQ(r["type"], "wallet_transactions") << r.dump();
  ASSERT_EQ(r["total_count"], 2);
  EXPECT_EQ(r["transactions"][0], json({{"signature", "sig2"}, {"timestamp", 0}, {"direction", "Received"},
                                        {"amount", "2.500000000"}, {"counterparty", nullptr}, {"token_mint", nullptr},
                                        {"token_symbol", nullptr}, {"memo", nullptr}, {"success", false}}));
  EXPECT_EQ(r["transactions"][1]["amount"], "0.001000000");
  EXPECT_EQ(r["transactions"][1]["timestamp"], 1700000000);
}

TEST_F(KeyTest, KeysThatAreNotActiveAreRefused) {
  auto expired = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"duration_secs", -1}});
  auto revoked = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}});
  ok("SlkRevoke", {{"slk_id", revoked["id"]}});
  const std::string fr = friend_w["address"];
  EXPECT_EQ(send(expired["token"], "x1", "alpha", fr, "0.1"),
            json({{"type", "error"}, {"request_id", "x1"}, {"message", "SLK is Expired, not active"}}));
  EXPECT_EQ(send(revoked["token"], "x2", "alpha", fr, "0.1"),
            json({{"type", "error"}, {"request_id", "x2"}, {"message", "SLK is Revoked, not active"}}));
  EXPECT_EQ(send("slk_unknown", "x3", "alpha", fr, "0.1"),
            json({{"type", "error"}, {"request_id", "x3"}, {"message", "SLK not found or invalid"}}));
  // A refused request leaves no row.
  EXPECT_EQ(ok("ListRequests"), json::array());
}

TEST_F(KeyTest, ASendThatFailsBeforeSubmissionGivesItsAmountBack) {
  // beta is locked: the send fails before anything is signed.
  auto k = key({{"wallet_ids", json::array({beta["id"]})}, {"can_send", true}, {"total_amount", "1"}});
  auto r = send(k["token"], "f1", "beta", friend_w["address"], "0.75");
  EXPECT_EQ(r, json({{"type", "transaction_result"}, {"request_id", "f1"}, {"success", false}, {"signature", nullptr},
                     {"error", "Wallet is locked"}}));
  auto info = agent(daemon->agent_socket(), with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", "i"}, {"token", k["token"]}}));
  EXPECT_EQ(info["info"]["amount_used"], "0");
  auto usage = ok("SlkUsageHistory", {{"slk_id", k["id"]}});
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0]["success"], false);
  EXPECT_EQ(usage[0]["error"], "Wallet is locked");
  EXPECT_EQ(usage[0]["amount"], "0.75");
}

// Runs `count` sends of 0.01 SOL under `token` at once, each to a recipient
// of its own (`first` onwards); how many landed. `landed` counts them as
// their answers arrive.
int burst(KeyTest& t, const std::string& token, int first, int count, const std::string& tag,
          std::atomic<int>* landed_so_far = nullptr) {
  std::vector<std::future<json>> answers;
  for (int i = first; i < first + count; ++i) {
    answers.push_back(std::async(std::launch::async, [&t, &token, i, &tag, landed_so_far] {
      try {
        auto r = t.send(token, tag + std::to_string(i), "alpha", address_of(i), "0.01");
        if (landed_so_far && r["type"] == "transaction_result" && r["success"] == true) ++*landed_so_far;
        return r;
      } catch (const std::exception& e) {
        return json{{"type", "lost"}, {"message", e.what()}};
      }
    }));
  }
  int landed = 0;
  for (auto& a : answers) {
    auto r = a.get();
    if (r["type"] == "transaction_result" && r["success"] == true) ++landed;
  }
  return landed;
}

std::uint64_t moved(KeyTest& t, int first, int count) {
  std::uint64_t sum = 0;
  for (int i = first; i < first + count; ++i) sum += t.rpc.balance(address_of(i));
  return sum;
}

TEST_F(KeyTest, ConcurrentSendsNeverPassTheBudget) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "0.5"}});
  EXPECT_EQ(burst(*this, k["token"], 0, 200, "c"), 50);
  EXPECT_EQ(moved(*this, 0, 200), 50 * 10'000'000ull);
  auto usage = ok("SlkUsageHistory", {{"slk_id", k["id"]}});
  EXPECT_EQ(usage.size(), 50u);
  for (auto& u : usage) EXPECT_EQ(u["success"], true);
  auto info = agent(daemon->agent_socket(), with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", "i"}, {"token", k["token"]}}));
  EXPECT_EQ(info["info"]["amount_used"], "0.5");
}

TEST_F(KeyTest, ADaemonKilledInTheMiddleOfABurstNeverPassesTheBudget) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "0.5"}});
  const std::string token = k["token"];
  // Kill the daemon as soon as some of the burst has landed.
  std::atomic<bool> stop{false};
  std::atomic<int> landed{0};
  std::thread killer([&] {
    while (!stop && landed < 5) std::this_thread::sleep_for(1ms);
    daemon->signal(SIGKILL);
  });
  burst(*this, token, 0, 200, "k", &landed);
  stop = true;
  killer.join();
  daemon->wait_exit();
  const auto before_restart = moved(*this, 0, 200);
  EXPECT_GE(before_restart, 5 * 10'000'000ull);
  EXPECT_LT(before_restart, 50 * 10'000'000ull) << "the burst was over before the daemon was killed";

  start(true);
  ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  // Uses cut short by the kill stay charged (their outcome is unknown): the
  // key never counts less than what moved, and may count more.
  auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", "i"}, {"token", token}}));
  const auto used = zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>());
  EXPECT_GE(used, zazu_core::slk::from_base_units(before_restart, 9));
  burst(*this, token, 200, 200, "r");
  const auto total = moved(*this, 0, 400);
  EXPECT_LE(total, 50 * 10'000'000ull);
  // Exactly what the key had left after the restart could still be spent.
  EXPECT_EQ(zazu_core::slk::from_base_units(total - before_restart, 9),
            zazu_core::slk::parse_amount("0.5") - used);
}

// Ten rounds of kill -9, each in the middle of a burst of keyed sends and of
// wallet creations: after every restart each acknowledged creation is there
// with its address, each acknowledged send is still charged to the key, and
// what moved in all rounds never passes the key's budget.
TEST_F(KeyTest, KilledTenTimesMidBurstLosesNothingAcknowledged) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "0.2"}});
  const std::string token = k["token"];
  std::map<std::string, std::string> created;  // acknowledged: id -> address
  int acknowledged_sends = 0;
  int next_recipient = 1000;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> made_acks{0}, send_acks{0};
    std::atomic<bool> killed{false};
    // Killed once both bursts are under way: some of each acknowledged.
    std::thread killer([&] {
      const auto until = std::chrono::steady_clock::now() + 5s;
      while ((made_acks < 2 || send_acks < 2) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      daemon->signal(SIGKILL);
      killed = true;
    });
    // Creations, one after another on a connection of their own until the
    // daemon is gone.
    std::map<std::string, std::string> made;
    std::thread maker([&, round] {
      LineClient m(daemon->socket());
      for (int i = 0; !killed; ++i) {
        const json line = {{"id", "m"}, {"action", act("WalletCreate", {{"name", "r" + std::to_string(round) + "-" + std::to_string(i)},
                                                                        {"password", nullptr}, {"network", "sol"}})}};
        if (!m.try_send(line.dump() + "\n")) return;
        auto answer = m.read_line();
        if (!answer) return;
        auto r = json::parse(*answer);
        if (r.value("status", "") != "ok") continue;  // an event, or a failure cut short by the kill
        made[r["data"]["id"].get<std::string>()] = r["data"]["address"].get<std::string>();
        ++made_acks;
      }
    });
    std::vector<std::future<json>> sends;
    for (int j = 0; j < 6; ++j) {
      const int to = next_recipient++;
      sends.push_back(std::async(std::launch::async, [&, to, round, j] {
        try {
          auto r = send(token, "k" + std::to_string(round) + "-" + std::to_string(j), "alpha", address_of(to), "0.01");
          ++send_acks;
          return r;
        } catch (const std::exception&) {
          return json{{"type", "lost"}};
        }
      }));
    }
    for (auto& f : sends) {
      auto r = f.get();
      if (r["type"] == "transaction_result" && r["success"] == true) ++acknowledged_sends;
    }
    maker.join();
    killer.join();
    daemon->wait_exit();
    created.insert(made.begin(), made.end());

    start(true);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
    std::map<std::string, std::string> listed;
    for (auto& w : ok("WalletList")) listed[w["id"].get<std::string>()] = w["address"].get<std::string>();
    for (const auto& [id, address] : created) {
      ASSERT_TRUE(listed.contains(id)) << "an acknowledged wallet is gone: " << id;
      EXPECT_EQ(listed[id], address);
    }
    auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", "i"}, {"token", token}}));
    const auto used = zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>());
    EXPECT_GE(used, zazu_core::slk::from_base_units(std::uint64_t(acknowledged_sends) * 10'000'000ull, 9));
    EXPECT_LE(used, zazu_core::slk::parse_amount("0.2"));
  }
  const auto total = moved(*this, 1000, next_recipient - 1000);
  EXPECT_GE(total, std::uint64_t(acknowledged_sends) * 10'000'000ull);
  EXPECT_LE(total, 20 * 10'000'000ull);
  EXPECT_GT(created.size(), 10u);
}

// ---------------------------------------------------------------- key, request and contact commands

TEST_F(AgentTest, KeyCommands) {
  auto w = create("main");
  const std::string wid = w["id"];
  auto k = key({{"name", "k1"}, {"wallet_ids", {wid, "main", ""}}, {"can_balance", true}, {"total_amount", "abc"},
                {"token_constraints", {{"MintX", {{"max_amount_per_tx", "5"}}}}}});
  EXPECT_EQ(k.size(), 4u);
  const std::string id = k["id"];
  EXPECT_TRUE(k["token"].get<std::string>().starts_with("slk_"));
  EXPECT_EQ(k["name"], "k1");

  auto list = ok("SlkList");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "Active");
  EXPECT_EQ(list[0]["wallet_ids"], json::array({wid}));  // texts that are no ids are dropped
  EXPECT_EQ(list[0]["constraints"]["total_amount"], "abc");
  EXPECT_EQ(list[0]["constraints"]["token_constraints"]["MintX"],
            json({{"max_amount_per_tx", "5"}, {"total_budget", nullptr}, {"amount_used", "0"}, {"recipient_whitelist", json::array()}}));
  EXPECT_EQ(list[0]["amount_used"], "0");

  auto details = ok("SlkDetails", {{"slk_id", id.substr(0, 8)}});
  EXPECT_EQ(details["id"], id);
  EXPECT_EQ(details["permissions"], json({{"can_balance", true}, {"can_receive", false}, {"can_send", false},
                                          {"can_send_tokens", false}, {"can_sign", false}, {"can_swap", false}}));
  EXPECT_FALSE(details.contains("token"));
  std::string upper = id.substr(0, 8);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != id.substr(0, 8)) {
    EXPECT_EQ(error("SlkDetails", {{"slk_id", upper}}), "SLK '" + upper + "' not found");
  }
  EXPECT_EQ(ok("SlkDetails", {{"slk_id", ""}})["id"], id);

  EXPECT_TRUE(error("SlkRevoke", {{"slk_id", id.substr(0, 8)}}).starts_with("Invalid SLK ID: "));
  EXPECT_EQ(ok("SlkUsageHistory", {{"slk_id", id.substr(0, 8)}}), json::array());
  EXPECT_EQ(ok("SlkUsageHistory", {{"slk_id", "00000000-0000-4000-8000-000000000000"}}), json::array());
  EXPECT_EQ(error("SlkUsageHistory", {{"slk_id", "zz"}}), "SLK 'zz' not found");

  EXPECT_EQ(ok("SlkRevoke", {{"slk_id", id}}), json({{"revoked", true}}));
  EXPECT_EQ(ok("SlkList")[0]["status"], "Revoked");
  EXPECT_EQ(ok("SlkRevoke", {{"slk_id", id}}), json({{"revoked", true}}));
  EXPECT_EQ(ok("SlkDelete", {{"slk_id", id}}), json({{"deleted", true}}));
  EXPECT_EQ(ok("SlkList"), json::array());
  EXPECT_EQ(ok("SlkDelete", {{"slk_id", id}}), json({{"deleted", true}}));

  auto expired = key({{"duration_secs", -5}});
  EXPECT_EQ(ok("SlkDetails", {{"slk_id", expired["id"]}})["status"], "Expired");
  // Times end in +00:00.
  EXPECT_TRUE(std::regex_match(ok("SlkList")[0]["valid_until"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
}

TEST_F(AgentTest, ContactCommands) {
  auto a = ok("AddressBookAdd", {{"name", "bob"}, {"address", "AddrB"}});
  auto b = ok("AddressBookAdd", {{"name", "alice"}, {"address", "AddrA"}, {"network", "devnet"}, {"memo", "hi"}});
  ASSERT_TRUE(a["id"].is_number_integer());
  EXPECT_TRUE(error("AddressBookAdd", {{"name", "bob2"}, {"address", "AddrB"}}).starts_with("Failed to add contact: database error: "));
  EXPECT_EQ(ok("AddressBookList"),
            json::array({{{"id", b["id"]}, {"name", "alice"}, {"address", "AddrA"}, {"network", "devnet"}, {"memo", "hi"}},
                         {{"id", a["id"]}, {"name", "bob"}, {"address", "AddrB"}, {"network", "solana"}, {"memo", nullptr}}}));
  EXPECT_EQ(ok("AddressBookUpdate", {{"id", b["id"]}, {"name", "alicia"}, {"address", "AddrA"}}), json({{"updated", true}}));
  EXPECT_EQ(ok("AddressBookList")[0], json({{"id", b["id"]}, {"name", "alicia"}, {"address", "AddrA"}, {"network", "solana"}, {"memo", nullptr}}));
  EXPECT_EQ(ok("AddressBookDelete", {{"id", a["id"]}}), json({{"deleted", true}}));
  EXPECT_EQ(ok("AddressBookDelete", {{"id", 12345}}), json({{"deleted", true}}));
  EXPECT_EQ(ok("AddressBookList").size(), 1u);

  // Agents list and add contacts through approval.
  auto add = agent_async({{"type", "address_book_add"}, {"request_id", "ab1"}, {"name", "carol"}, {"address", "AddrC"}});
  EXPECT_EQ(next_event()["data"]["description"], "Add contact 'carol'");
  ok("ApproveRequest", {{"request_id", "ab1"}});
  auto added = add.get();
  EXPECT_EQ(added["type"], "address_book_entry");
  EXPECT_EQ(added["network"], "solana");
  EXPECT_TRUE(added["memo"].is_null());
  auto listed = agent_async({{"type", "address_book_list"}, {"request_id", "ab2"}});
  next_event();
  ok("ApproveRequest", {{"request_id", "ab2"}});
  EXPECT_EQ(listed.get()["contacts"].size(), 2u);
}

}  // namespace

namespace {

// A request still waiting when the daemon is killed can never be decided:
// the next start marks it denied, decided then, and says why in its log.
TEST_F(AgentTest, ARequestWaitingWhenTheDaemonDiesIsDeniedAtTheNextStart) {
  const std::string id = "6f1c0f9e-5b7a-4c1e-9a3b-0d2e4f6a8b01";
  auto answer = agent_async(list_request(id));
  EXPECT_EQ(next_event()["data"]["request_id"], id);
  EXPECT_EQ(request_row(id)["status"], "Pending");
  daemon->signal(SIGKILL);
  EXPECT_EQ(daemon->wait_exit(), -1);
  EXPECT_THROW(answer.get(), std::runtime_error);  // the agent's connection ended without an answer

  start(true);
  auto row = request_row(id);
  EXPECT_EQ(row["status"], "Denied");
  ASSERT_TRUE(row["decided_at"].is_string()) << row.dump();
  EXPECT_GT(row["decided_at"].get<std::string>(), row["received_at"].get<std::string>());
  EXPECT_NE(daemon->log().find("the daemon stopped while it waited"), std::string::npos) << daemon->log();
  EXPECT_NE(daemon->log().find(id), std::string::npos);
  EXPECT_EQ(error("ApproveRequest", {{"request_id", id}}), "Request '" + id + kNotWaiting);
  EXPECT_EQ(request_row(id), row);
  // The id stays used after the restart.
  auto again = agent(daemon->agent_socket(), list_request(id));
  EXPECT_EQ(again["type"], "error") << again.dump();
  EXPECT_EQ(ok("ListRequests").size(), 1u);
}

}  // namespace
