// The daemon's agent side end to end: agent lines on link.sock, their
// approval through the client socket, and requests run under short-lived
// keys against the local Solana runtime.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <regex>

#include "daemon_harness.hpp"
#include "../common/request_ids.hpp"
#include "peers.hpp"
#include "core/slk_check.hpp"
#include "solana/keys.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kNotWaiting = "' is not waiting for approval";
// What became of a request a decision came too late for.
const std::string kWasApprovedDone = kNotWaiting + ": it was already approved and done";
const std::string kWasDenied = kNotWaiting + ": it was already denied";
const std::string kNoSuchRequest = kNotWaiting + ": no request has this id (it may have been deleted)";

using zazu_test::rid;
using zazu_test::with_key;

json agent(const fs::path& sock, const json& line) { return agent_exchange(sock, line); }


std::string address_of(int i) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(i);
  seed[1] = static_cast<std::uint8_t>(i >> 8);
  seed[31] = 0x5a;
  return zazu_solana::Keypair::from_seed(seed).pubkey().to_base58();
}

struct AgentTest : DaemonTest {
  void SetUp() override { start(true); }
  // The next `request_received` event seen by the listening connection;
  // the others (`request_resolved` after a decision or a kept outcome,
  // `address_book_changed`, `slk_changed` …) are passed over unless all are
  // asked for.
  json next_event(bool all = false) {
    for (;;) {
      auto line = events->read_line();
      if (!line) throw std::runtime_error("event connection closed");
      auto e = json::parse(*line);
      if (all || e["event"] == "request_received") return e;
    }
  }
  // The next `request_resolved` event.
  json next_resolved() {
    for (;;) {
      auto e = next_event(true);
      if (e["event"] == "request_resolved") return e;
    }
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
  auto answer = agent_async({{"type", "wallet_details"}, {"request_id", rid("r-1")}, {"wallet_name", "main"}});
  EXPECT_EQ(next_event(), json({{"event", "request_received"},
                                {"data", {{"action", "wallet_details"}, {"description", "Get details for 'main' on devnet"},
                                          {"request_id", rid("r-1")}}}}));
  auto row = request_row(rid("r-1"));
  EXPECT_EQ(row["status"], "Pending");
  EXPECT_TRUE(row["decided_at"].is_null());
  EXPECT_TRUE(row["tx_signature"].is_null());
  EXPECT_EQ(row["action"], "wallet_details");

  EXPECT_EQ(ok("ApproveRequest", {{"request_id", rid("r-1")}}), json({{"approved", true}, {"outcome", {{"ok", true}}}, {"request_id", rid("r-1")}}));
  EXPECT_EQ(answer.get(), json({{"type", "wallet_details"}, {"request_id", rid("r-1")}, {"name", "main"},
                                {"short_id", w["id"].get<std::string>().substr(0, 4)}, {"address", w["address"]},
                                {"network", "Solana"}}));
  row = request_row(rid("r-1"));
  EXPECT_EQ(row["status"], "Approved");
  EXPECT_TRUE(std::regex_match(row["decided_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
  // Decided once: a second decision changes nothing, and says what became of it.
  EXPECT_EQ(error("ApproveRequest", {{"request_id", rid("r-1")}}), "Request '" + rid("r-1") + kWasApprovedDone);
  EXPECT_EQ(error("DenyRequest", {{"request_id", rid("r-1")}}), "Request '" + rid("r-1") + kWasApprovedDone);
  EXPECT_EQ(request_row(rid("r-1"))["status"], "Approved");
}

TEST_F(AgentTest, ADeniedRequestAnswersItsAgentAndRunsNothing) {
  auto answer = agent_async(list_request(rid("r-2")));
  EXPECT_EQ(next_event()["data"]["request_id"], rid("r-2"));
  EXPECT_EQ(ok("DenyRequest", {{"request_id", rid("r-2")}}), json({{"denied", true}, {"request_id", rid("r-2")}}));
  EXPECT_EQ(answer.get(), json({{"type", "error"}, {"request_id", rid("r-2")}, {"message", "Request denied by user"}}));
  EXPECT_EQ(next_resolved(), json({{"event", "request_resolved"}, {"data", {{"request_id", rid("r-2")}}}}));
  const json row = request_row(rid("r-2"));
  EXPECT_EQ(row["status"], "Denied");
  // A plain denial keeps no outcome.
  EXPECT_FALSE(row.contains("outcome")) << row.dump();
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
  // The row keeps it: failed before anything was sent, with the same reason.
  const json row = request_row(id);
  EXPECT_EQ(row["status"], "Approved");
  EXPECT_EQ(row["outcome"], "failed");
  EXPECT_EQ(row["outcome_reason"], told);
  EXPECT_TRUE(row["tx_signature"].is_null());
}

// A Deny that meets an Approve of a locked wallet's request is never lost:
// while the password is asked, the request stays open to it, and once the
// Deny is recorded, approving after unlocking runs nothing. Each round sends
// both decisions at once on two connections of their own.
TEST_F(AgentTest, ADenyMeetingAnApprovalThatAsksForThePasswordHolds) {
  auto w = ok("WalletCreate", {{"name", "vault"}, {"password", "pw"}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"cluster", nullptr}, {"custom_rpc_url", "http://127.0.0.1:1"},
                              {"auto_refresh_secs", nullptr}});
  const fs::path sock = daemon->socket();
  auto decision = [sock](std::string type, std::string id) {
    return std::async(std::launch::async, [sock, type = std::move(type), id = std::move(id)] {
      // Events reach every client connection: pass over them to the answer.
      LineClient c(sock);
      const std::string line = c.call(json{{"id", "d"}, {"action", act(type, {{"request_id", id}})}}.dump() + "\n", "d");
      if (line.empty()) throw std::runtime_error("connection closed");
      return json::parse(line);
    });
  };
  std::vector<std::string> ids;
  int asked = 0;
  for (int round = 0; round < 12; ++round) {
    const std::string id = rid("race-" + std::to_string(round));
    ids.push_back(id);
    auto answer = agent_async({{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "vault"},
                               {"recipient", address_of(9)}, {"amount", "0.2"}});
    EXPECT_EQ(next_event()["data"]["request_id"], id);
    auto approve = decision("ApproveRequest", id);
    auto deny = decision("DenyRequest", id);
    const json a = approve.get();
    const json d = deny.get();
    // The Deny is always taken; the Approve asked for the password, or came
    // after the Deny and found nothing waiting.
    EXPECT_EQ(d["status"], "ok") << "round " << round << ": " << d.dump() << " / " << a.dump();
    if (a["status"] == "password_required") {
      ++asked;
    } else {
      EXPECT_EQ(a["status"], "error") << a.dump();
      EXPECT_EQ(a["error"], "Request '" + id + kWasDenied);
    }
    EXPECT_EQ(answer.get()["message"], "Request denied by user");
    EXPECT_EQ(request_row(id)["status"], "Denied");
  }
  EXPECT_GT(asked, 0);
  // Unlocked now: approving any of them runs nothing.
  ok("UnlockWallet", {{"wallet_id", w["id"]}, {"password", "pw"}});
  for (const auto& id : ids) {
    EXPECT_EQ(error("ApproveRequest", {{"request_id", id}}), "Request '" + id + kWasDenied);
    const json row = request_row(id);
    EXPECT_EQ(row["status"], "Denied");
    EXPECT_FALSE(row.contains("outcome")) << row.dump();
  }
}

TEST_F(AgentTest, RequestsNotWaitingCannotBeDecided) {
  EXPECT_EQ(error("ApproveRequest", {{"request_id", rid("nope")}}), "Request '" + rid("nope") + kNoSuchRequest);
  EXPECT_EQ(error("DenyRequest", {{"request_id", rid("nope")}}), "Request '" + rid("nope") + kNoSuchRequest);
  EXPECT_EQ(ok("ListRequests"), json::array());
  EXPECT_EQ(ok("DeleteRequest", {{"request_id", rid("nope")}}), json({{"deleted", true}}));
}

TEST_F(AgentTest, ARequestIdIsUsedOnce) {
  auto first = agent_async(list_request(rid("dup")));
  EXPECT_EQ(next_event()["data"]["request_id"], rid("dup"));
  // The same id while the first waits: refused at once, the first stays.
  // The refusal says what became of the first request with the id, never
  // that the request should be sent again under another.
  const std::string refused = "Request id '" + rid("dup") + "' was already received, and a request id runs only once";
  json send = {{"type", "wallet_send"}, {"request_id", rid("dup")}, {"wallet_name", "main"}, {"recipient", "x"}, {"amount", "9"}};
  EXPECT_EQ(agent(daemon->agent_socket(), send),
            json({{"type", "error"}, {"request_id", rid("dup")}, {"message", refused + ": it waits for the human's decision"}}));
  EXPECT_EQ(request_row(rid("dup"))["action"], "wallet_list");
  EXPECT_EQ(ok("ApproveRequest", {{"request_id", rid("dup")}}), json({{"approved", true}, {"outcome", {{"ok", true}}}, {"request_id", rid("dup")}}));
  EXPECT_EQ(first.get()["type"], "wallet_list");
  // And after it was decided.
  EXPECT_EQ(agent(daemon->agent_socket(), list_request(rid("dup"))),
            json({{"type", "error"}, {"request_id", rid("dup")}, {"message", refused + ": it was answered"}}));
  EXPECT_EQ(ok("ListRequests").size(), 1u);
}

// Deleting a waiting request denies it first: its agent is answered, nothing
// can approve it once its record is gone, and its id stays used, so a request
// with other content under that id is refused (what is approved is always
// the request whose text the human read). Every other front end is told
// once, when the row is gone (a list read then drops it), not of the denial
// before; a decided request deleted likewise.
TEST_F(AgentTest, DeletingAWaitingRequestDeniesItFirst) {
  // The `request_resolved` events of `id` another front end hears until a
  // mark (a contact added after them).
  int marks = 0;
  const auto told_of = [&](const std::string& id) {
    ++marks;
    ok("AddressBookAdd", {{"name", "mark " + std::to_string(marks)}, {"address", "AddrMark" + std::to_string(marks)}});
    int told = 0;
    for (json e = next_event(true); e["event"] != "address_book_changed"; e = next_event(true))
      told += e == json({{"event", "request_resolved"}, {"data", {{"request_id", id}}}});
    return told;
  };
  auto decided = agent_async(list_request(rid("r-4")));
  EXPECT_EQ(next_event()["data"]["request_id"], rid("r-4"));
  ok("DenyRequest", {{"request_id", rid("r-4")}});
  EXPECT_EQ(told_of(rid("r-4")), 1);
  EXPECT_EQ(ok("DeleteRequest", {{"request_id", rid("r-4")}}), json({{"deleted", true}}));
  EXPECT_EQ(told_of(rid("r-4")), 1);
  EXPECT_TRUE(request_row(rid("r-4")).is_null());
  EXPECT_EQ(decided.get()["message"], "Request denied by user");

  auto answer = agent_async({{"type", "wallet_send"}, {"request_id", rid("r-3")}, {"wallet_name", "main"},
                             {"recipient", "AddrA"}, {"amount", "0.003"}});
  EXPECT_EQ(next_event()["data"]["description"], "Send 0.003 SOL from 'main' to AddrA");
  EXPECT_EQ(ok("DeleteRequest", {{"request_id", rid("r-3")}}), json({{"deleted", true}}));
  EXPECT_EQ(told_of(rid("r-3")), 1);
  EXPECT_EQ(answer.get(), json({{"type", "error"}, {"request_id", rid("r-3")}, {"message", "Request denied by user"}}));
  EXPECT_TRUE(request_row(rid("r-3")).is_null());
  EXPECT_EQ(error("ApproveRequest", {{"request_id", rid("r-3")}}), "Request '" + rid("r-3") + kNoSuchRequest);
  auto again = agent(daemon->agent_socket(), {{"type", "wallet_send"}, {"request_id", rid("r-3")}, {"wallet_name", "main"},
                                              {"recipient", "AddrB"}, {"amount", "0.7"}});
  EXPECT_EQ(again, json({{"type", "error"}, {"request_id", rid("r-3")},
                         {"message", "Request id '" + rid("r-3") +
                                         "' was already received, and a request id runs only once"}}));
  EXPECT_EQ(ok("ListRequests"), json::array());
}

// A request id is a UUID: anything else is refused before it is stored or
// shown, and the refusal echoes the id safe to show.
TEST_F(AgentTest, RequestIdsMustBeUuids) {
  const std::string refused = "Invalid request_id: it must be a UUID (for example 3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b)";
  for (const std::string id : {"r-1", "", "3f2b8c1e9a4d4e6f8b7a1c2d3e4f5a6b", "{3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b}"})
    EXPECT_EQ(agent(daemon->agent_socket(), list_request(id)),
              json({{"type", "error"}, {"request_id", id}, {"message", refused}})) << id;
  const std::string hostile = "x\x1b]0;owned\x07\u202E" + std::string(300, 'y');
  auto r = agent(daemon->agent_socket(), list_request(hostile));
  EXPECT_EQ(r["message"], refused);
  const std::string echoed = r["request_id"];
  EXPECT_EQ(echoed.find('\x1b'), std::string::npos);
  EXPECT_EQ(echoed.find("\u202E"), std::string::npos);
  EXPECT_TRUE(echoed.starts_with("x\uFFFD]0;owned\uFFFD\uFFFDyyy")) << echoed;
  EXPECT_TRUE(echoed.ends_with("y\u2026")) << echoed;
  // Under a key too.
  EXPECT_EQ(agent(daemon->agent_socket(), with_key("slk_x", list_request("k-1")))["message"], refused);
  EXPECT_EQ(ok("ListRequests"), json::array());
  // Upper-case hex is a UUID as well.
  const std::string upper = "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B";
  auto held = agent_async(list_request(upper));
  EXPECT_EQ(next_event()["data"]["request_id"], upper);
  ok("DenyRequest", {{"request_id", upper}});
  EXPECT_EQ(held.get()["message"], "Request denied by user");
}

TEST_F(AgentTest, KeyRequestsAndDappRequestsAnswerTheirFixedTexts) {
  // A key request is answered at once: no approval could grant it, so none
  // is offered (no event, no row to approve).
  auto slk = agent_async({{"type", "request_slk"},
                          {"request_id", rid("k-1")},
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
  EXPECT_EQ(slk.get()["message"], "SLK creation requires human approval. Use the TUI or Web UI to approve.");
  EXPECT_EQ(ok("SlkList"), json::array());
  EXPECT_EQ(ok("ListRequests"), json::array());

  auto wc = agent_async({{"type", "wc_connect"}, {"request_id", rid("w-1")}, {"uri", "wc:abc\x1b[31m@2"}});
  auto ev = next_event();
  EXPECT_EQ(ev["data"]["action"], "wallet_connect");
  EXPECT_EQ(ev["data"]["description"], "Connect DApp: wc:abc\uFFFD[31m@2");
  ok("ApproveRequest", {{"request_id", rid("w-1")}});
  // Approved, it reaches the WalletConnect actor, whose relay (a closed
  // local port in these tests) cannot be reached.
  auto answer = wc.get();
  EXPECT_EQ(answer["type"], "wc_connect_result");
  EXPECT_EQ(answer["request_id"], rid("w-1"));
  EXPECT_EQ(answer["success"], false);
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Failed to connect to WalletConnect relay: "))
      << answer.dump();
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

  auto slow = agent_async(with_key(token, {{"type", "wallet_balance"}, {"request_id", rid("b1")}, {"wallet_name", "stalled"}}));
  ASSERT_TRUE(stalled.wait_requests(30s)) << "the balance read never reached the endpoint";

  const auto bound = 5s;
  EXPECT_LT(time_of([&] { ok("UnlockWallet", {{"wallet_id", other["id"]}, {"password", ""}}); }), bound);
  EXPECT_LT(time_of([&] { EXPECT_EQ(ok("WalletList").size(), 2u); }), bound);
  EXPECT_LT(time_of([&] {
              auto d = agent(daemon->agent_socket(),
                             with_key(token, {{"type", "wallet_details"}, {"request_id", rid("d1")}, {"wallet_name", "other"}}));
              EXPECT_EQ(d["type"], "wallet_details") << d.dump();
            }),
            bound);

  stalled.stop();
  auto answer = slow.get();
  EXPECT_EQ(answer["type"], "error") << answer.dump();
  const std::string host = stalled.url().substr(std::string("http://").size());
  EXPECT_TRUE(answer.value("message", "").starts_with("The network could not be reached at " + host + " (RPC error: "))
      << answer.dump();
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
  a.send_raw(with_key("", list_request(rid("e-1"))).dump() + "\n");
  EXPECT_EQ(json::parse(*a.read_line()),
            json({{"type", "error"}, {"request_id", rid("e-1")}, {"message", "SLK not found or invalid"}}));
}

struct AgentTimeoutTest : AgentTest {
  void SetUp() override {
    env.extra = {{"ZAZU_APPROVAL_TIMEOUT_MS", "400"}};
    start(true);
  }
};

TEST_F(AgentTimeoutTest, AnUndecidedRequestTimesOutAndIsMarkedDenied) {
  auto answer = agent_async(list_request(rid("t-1")));
  next_event();
  EXPECT_EQ(answer.get(), json({{"type", "error"},
                                {"request_id", rid("t-1")},
                                {"message", "Request timed out waiting for approval (5 minutes)"}}));
  auto row = request_row(rid("t-1"));
  EXPECT_EQ(row["status"], "Denied");
  // Kept as expired, not as a human's denial.
  EXPECT_EQ(row["outcome"], "expired");
  EXPECT_FALSE(row.contains("outcome_reason")) << row.dump();
  ASSERT_TRUE(row["decided_at"].is_string());
  EXPECT_EQ(error("ApproveRequest", {{"request_id", rid("t-1")}}),
            "Request '" + rid("t-1") + kNotWaiting + ": it expired: nobody decided in time");
  EXPECT_EQ(request_row(rid("t-1")), row);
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
       req({{"type", "wallet_send"}, {"request_id", rid("s1")}, {"wallet_name", "beta"}, {"recipient", fr}, {"amount", "0.1"}}),
       refusal(rid("s1"), {{"code", "WALLET_NOT_IN_SCOPE"}, {"wallet_id", beta["id"]}, {"allowed", json::array({alpha["id"]})}})},
      {"permission missing", req({{"type", "wallet_receive"}, {"request_id", rid("s2")}, {"wallet_name", "alpha"}}),
       refusal(rid("s2"), {{"code", "PERMISSION_DENIED"}, {"operation", "wallet_receive"}, {"required", "can_receive"}})},
      {"token denied",
       req({{"type", "wallet_token_send"}, {"request_id", rid("s3")}, {"wallet_name", "alpha"}, {"mint", denied_mint},
            {"recipient", fr}, {"amount", "1"}}),
       refusal(rid("s3"), {{"code", "TOKEN_MINT_DENIED"}, {"mint", denied_mint}})},
      {"token not allowed",
       req({{"type", "wallet_token_send"}, {"request_id", rid("s4")}, {"wallet_name", "alpha"}, {"mint", other_mint},
            {"recipient", fr}, {"amount", "1"}}),
       refusal(rid("s4"), {{"code", "TOKEN_MINT_NOT_ALLOWED"}, {"mint", other_mint}})},
      {"per-transaction over",
       req({{"type", "wallet_send"}, {"request_id", rid("s5")}, {"wallet_name", "alpha"}, {"recipient", fr}, {"amount", "1.5"}}),
       refusal(rid("s5"), {{"code", "AMOUNT_EXCEEDS_PER_TX"}, {"requested", "1.5"}, {"max", "1"}})},
      {"recipient off the whitelist",
       req({{"type", "wallet_send"}, {"request_id", rid("s6")}, {"wallet_name", "alpha"}, {"recipient", stranger},
            {"amount", "0.1"}}),
       refusal(rid("s6"), {{"code", "RECIPIENT_NOT_WHITELISTED"}, {"recipient", stranger}})},
      {"slippage over",
       req({{"type", "wallet_swap"}, {"request_id", rid("s7")}, {"wallet_name", "alpha"},
            {"input_mint", "So11111111111111111111111111111111111111112"}, {"output_mint", mint}, {"amount", "0.1"},
            {"slippage_bps", 300}}),
       refusal(rid("s7"), {{"code", "PERMISSION_DENIED"},
                      {"operation", "wallet_swap with slippage of 300 bps"},
                      {"required", "max_slippage_bps of 100"}})},
      {"token per-transaction over",
       req({{"type", "wallet_token_send"}, {"request_id", rid("s8")}, {"wallet_name", "alpha"}, {"mint", mint},
            {"recipient", fr}, {"amount", "10.5"}}),
       refusal(rid("s8"), {{"code", "TOKEN_AMOUNT_EXCEEDS_PER_TX"}, {"mint", mint}, {"requested", "10.5"}, {"max", "10"}})},
      {"token recipient off its whitelist",
       req({{"type", "wallet_token_send"}, {"request_id", rid("s9")}, {"wallet_name", "alpha"}, {"mint", mint},
            {"recipient", stranger}, {"amount", "1"}}),
       refusal(rid("s9"), {{"code", "TOKEN_RECIPIENT_NOT_WHITELISTED"}, {"mint", mint}, {"recipient", stranger}})},
  };
  for (const auto& r : refusals) EXPECT_EQ(agent(daemon->agent_socket(), with_key(token, r.request)), r.want) << r.name;
  EXPECT_EQ(rpc.balance(fr), friend_before);

  // Within the limits it runs, and the budget counts down by what was sent
  // and the fee (0.000005 a transfer): 1 SOL and its fee would pass the
  // per-transaction limit.
  EXPECT_EQ(send(token, rid("s13"), "alpha", fr, "1"),
            refusal(rid("s13"), {{"code", "AMOUNT_EXCEEDS_PER_TX"}, {"requested", "1 (with 0.000005 in fees and rent)"}, {"max", "1"}}));
  auto sent = send(token, rid("ok1"), "alpha", fr, "0.99");
  EXPECT_EQ(sent["type"], "transaction_result");
  EXPECT_EQ(sent["success"], true) << sent.dump();
  EXPECT_EQ(rpc.balance(fr), friend_before + 990'000'000ull);
  EXPECT_EQ(send(token, rid("s10"), "alpha", fr, "0.6"),
            refusal(rid("s10"), {{"code", "AMOUNT_EXCEEDS_BUDGET"}, {"requested", "0.6"}, {"remaining", "0.509995000"},
                            {"total", "1.5"}}));
  EXPECT_EQ(send(token, rid("ok2"), "alpha", fr, "0.5")["success"], true);
  EXPECT_EQ(send(token, rid("s11"), "alpha", fr, "0.01")["error"]["code"], "AMOUNT_EXCEEDS_BUDGET");
  EXPECT_EQ(rpc.balance(fr), friend_before + 1'490'000'000ull);

  // Tokens move with the mint's own decimals and count against their own
  // budget; the fee and the rent of the friend's new token account count
  // against the SOL budget.
  auto tsent = token_send(token, rid("ok3"), mint, fr, "10");
  EXPECT_EQ(tsent["type"], "token_transaction_result");
  EXPECT_EQ(tsent["success"], true) << tsent.dump();
  EXPECT_EQ(tsent["mint"], mint);
  EXPECT_EQ(token_balance(fr, mint), 10'000'000ull);
  EXPECT_EQ(token_send(token, rid("s12"), mint, fr, "5.5"),
            refusal(rid("s12"), {{"code", "TOKEN_BUDGET_EXCEEDED"}, {"mint", mint}, {"requested", "5.5"},
                            {"remaining", "5.000000000"}, {"total", "15"}}));

  // Reads the key allows.
  auto bal = agent(daemon->agent_socket(), with_key(token, {{"type", "wallet_balance"}, {"request_id", rid("b1")}, {"wallet_name", "alpha"}}));
  EXPECT_EQ(bal["type"], "wallet_balance") << bal.dump();
  auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", rid("i1")}, {"token", token}}));
  // 1.49 sent, three fees, and the rent of the friend's token account.
  const std::uint64_t rent = rpc.call("getMinimumBalanceForRentExemption", json::array({165})).get<std::uint64_t>();
  const auto spent = zazu_core::slk::from_base_units(1'490'000'000ull + 3 * 5'000 + rent, 9);
  EXPECT_EQ(zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>()), spent);
  EXPECT_EQ(info["info"]["remaining_budget"], zazu_core::slk::budget_text(zazu_core::slk::parse_amount("1.5") - spent));
  // The per-token limits as stored, as the key list shows them.
  EXPECT_EQ(info["info"]["token_constraints"],
            json({{mint, {{"max_amount_per_tx", "10"}, {"total_budget", "15"}, {"recipient_whitelist", json::array({fr})}}}}));
  json listed_limits;
  for (auto& key_row : ok("SlkList"))
    if (key_row["id"] == k["id"]) listed_limits = key_row["constraints"]["token_constraints"][mint];
  EXPECT_EQ(listed_limits["max_amount_per_tx"], "10") << listed_limits.dump();
  EXPECT_EQ(listed_limits["total_budget"], "15");

  // Every use that moved something is recorded with its outcome, the one
  // refused for its fee too.
  auto usage = ok("SlkUsageHistory", {{"slk_id", k["id"]}});
  ASSERT_EQ(usage.size(), 4u);
  int landed = 0;
  for (auto& u : usage) {
    EXPECT_EQ(u["wallet_id"], alpha["id"]);
    if (u["success"] == true) {
      ++landed;
      EXPECT_TRUE(u["tx_id"].is_string());
    } else {
      EXPECT_EQ(u["error"], "Requested 1 (with 0.000005 in fees and rent) exceeds per-tx limit of 1");
    }
  }
  EXPECT_EQ(landed, 3);
  // The key's token never reaches the daemon's log.
  EXPECT_EQ(daemon->log().find(token), std::string::npos);
}

// An approved send keeps its outcome on the request's row: success with the
// signature of the transaction that landed, the same as its agent got.
// A hostile endpoint answering the token accounts with a value nested
// 300,000 arrays deep: the daemon answers an error naming it, from the
// client socket and to an agent under a key, and serves on.
TEST_F(KeyTest, AnEndpointAnsweringAValueNestedTooDeepGetsAnErrorAndTheDaemonServesOn) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_balance", true}});
  const std::string token = k["token"];
  rpc.call("zazuTest_inject", json::array({{{"method", "getTokenAccountsByOwner"}, {"kind", "deepValue"}, {"count", 1000}}}));
  const std::string named = "invalid JSON-RPC answer from " + rpc.url() + ": recursion limit exceeded";
  const std::string listed = error("WalletTokenList", {{"wallet_id", alpha["id"]}});
  EXPECT_NE(listed.find(named), std::string::npos) << listed;
  for (const std::string type : {"wallet_token_list", "wallet_balance"}) {
    auto a = agent(daemon->agent_socket(),
                   with_key(token, {{"type", type}, {"request_id", rid("deep " + type)}, {"wallet_name", "alpha"}}));
    EXPECT_EQ(a["type"], "error") << a.dump();
    EXPECT_NE(a.value("message", "").find(named), std::string::npos) << a.dump();
  }
  EXPECT_FALSE(daemon->exited()) << daemon->log();
  ok("DaemonStatus");
  // The endpoint sane again: the same reads answer.
  rpc.call("zazuTest_clearInjections");
  EXPECT_EQ(ok("WalletTokenList", {{"wallet_id", alpha["id"]}}).size(), 3u);
  auto a = agent(daemon->agent_socket(),
                 with_key(token, {{"type", "wallet_balance"}, {"request_id", rid("sane")}, {"wallet_name", "alpha"}}));
  EXPECT_EQ(a["type"], "wallet_balance") << a.dump();
  EXPECT_EQ(a["tokens"].size(), 3u) << a.dump();
}

// Wallets behind an endpoint that never answers cost an agent about one
// balance read's bound together (read side by side, within 15 s each), not
// 90 s each one after another. Each is listed with its stored balance,
// marked stale with the time it was read (none for a balance never read);
// a balance asked for alone is an error, said once, within the same bound.
TEST_F(KeyTest, ADeadEndpointCostsAnAgentOneBoundAndItsErrorIsSaidOnce) {
  SilentEndpoint hung;
  std::map<std::string, std::string> read_at;  // by name
  for (auto* w : {&beta, &friend_w}) {
    read_at[(*w)["name"].get<std::string>()] = ok("WalletBalance", {{"wallet_id", (*w)["id"]}})["as_of"].get<std::string>();
    ok("WalletUpdateSettings", {{"wallet_id", (*w)["id"]}, {"custom_rpc_url", hung.url()}});
  }
  auto never = create("never read");
  ok("WalletUpdateSettings", {{"wallet_id", never["id"]}, {"custom_rpc_url", hung.url()}});
  const std::string token = key({{"all_wallets", true}, {"can_balance", true}})["token"];

  json list;
  const auto listed_in = time_of([&] {
    list = agent(daemon->agent_socket(), with_key(token, {{"type", "wallet_list"}, {"request_id", rid("list")}}));
  });
  ASSERT_EQ(list["type"], "wallet_list") << list.dump();
  EXPECT_LT(listed_in, 35s) << "three hung endpoints read one after another take 45 s or more";
  std::map<std::string, json> by_name;
  for (const auto& w : list["wallets"]) by_name[w["name"].get<std::string>()] = w;
  ASSERT_EQ(by_name.size(), 4u) << list.dump();
  EXPECT_EQ(by_name["alpha"]["stale"], false);
  EXPECT_TRUE(by_name["alpha"].contains("as_of"));
  EXPECT_EQ(by_name["alpha"]["balance"], "20.000000000");
  for (const std::string name : {"beta", "friend"}) {
    EXPECT_EQ(by_name[name]["stale"], true) << name;
    EXPECT_EQ(by_name[name]["as_of"], read_at[name]) << name;
  }
  EXPECT_EQ(by_name["beta"]["balance"], "20.000000000");
  EXPECT_EQ(by_name["never read"]["stale"], true);
  EXPECT_FALSE(by_name["never read"].contains("as_of")) << list.dump();
  // Never read: not known, and no figure stands for it.
  EXPECT_EQ(by_name["never read"]["balance_unknown"], true) << list.dump();
  EXPECT_EQ(by_name["never read"]["balance"], "not read") << list.dump();
  EXPECT_FALSE(by_name["beta"].contains("balance_unknown")) << list.dump();

  json alone;
  const auto alone_in = time_of([&] {
    alone = agent(daemon->agent_socket(),
                  with_key(token, {{"type", "wallet_balance"}, {"request_id", rid("alone")}, {"wallet_name", "beta"}}));
  });
  EXPECT_EQ(alone["type"], "error") << alone.dump();
  const std::string message = alone.value("message", "");
  // In plain words, naming the endpoint; its cause once.
  EXPECT_TRUE(message.starts_with("The network could not be reached at 127.0.0.1:")) << message;
  EXPECT_EQ(message.find("RPC error: RPC error"), std::string::npos) << message;
  EXPECT_LT(alone_in, 35s);
  std::printf("agent wallet_list with three wallets behind a hung endpoint: %.1f s; wallet_balance of one: %.1f s (\"%s\")\n",
              listed_in.count() / 1000.0, alone_in.count() / 1000.0, message.c_str());
}

TEST_F(KeyTest, AnApprovedSendKeepsItsSignatureOnItsRow) {
  const std::string to = address_of(41);
  // Set for testnet, its endpoint the local runtime, which serves devnet:
  // the row's explorer link follows the network the send went to, not the
  // cluster the wallet was set for.
  ok("WalletUpdateSettings", {{"wallet_id", alpha["id"]}, {"cluster", "testnet"}, {"custom_rpc_url", rpc.url()}});
  auto answer = agent_async({{"type", "wallet_send"}, {"request_id", rid("ok-1")}, {"wallet_name", "alpha"},
                             {"recipient", to}, {"amount", "0.25"}});
  EXPECT_EQ(next_event()["data"]["request_id"], rid("ok-1"));
  EXPECT_FALSE(request_row(rid("ok-1")).contains("outcome"));
  const json approved = ok("ApproveRequest", {{"request_id", rid("ok-1")}});
  const json got = answer.get();
  ASSERT_EQ(got["success"], true) << got.dump();
  EXPECT_EQ(approved["outcome"], json({{"ok", true}, {"signature", got["signature"]}}));
  EXPECT_EQ(rpc.balance(to), 250'000'000ull);
  const json row = request_row(rid("ok-1"));
  EXPECT_EQ(row["status"], "Approved");
  EXPECT_EQ(row["outcome"], "success");
  EXPECT_EQ(row["tx_signature"], got["signature"]);
  EXPECT_EQ(row["explorer_url"], "https://explorer.solana.com/tx/" + got["signature"].get<std::string>() + "?cluster=devnet");
  EXPECT_FALSE(row.contains("outcome_reason")) << row.dump();
}

// History has one owner, the daemon, the same on every path: its first page
// reads the chain and stores what it read, so a send made after a row was
// stored shows on the client socket and to agents alike; with the chain out
// of reach the stored rows are answered, marked stale, a token transfer in
// its own decimals with its mint; a row an earlier terminal UI stored as
// "sent" in lamports reads "Sent" in SOL.
TEST_F(KeyTest, HistoryIsTheDaemonsOnEveryPath) {
  const std::string id = alpha["id"], a = alpha["address"], fr = friend_w["address"];
  auto k = key({{"wallet_ids", json::array({id})}, {"can_balance", true}});
  const auto agent_history = [&](const std::string& r) {
    return agent(daemon->agent_socket(), with_key(k["token"], {{"type", "wallet_transactions"}, {"request_id", rid(r)},
                                                               {"wallet_name", "alpha"}}));
  };
  const auto find = [](const json& list, const json& sig) {
    for (const auto& e : list)
      if (e["signature"] == sig) return e;
    return json();
  };
  const json first = ok("WalletSend", {{"wallet_id", id}, {"recipient", fr}, {"amount", "0.1"}})["signature"];
  json h = ok("WalletTransactions", {{"wallet_id", id}});
  json e = find(h, first);
  ASSERT_TRUE(e.is_object()) << h.dump();
  EXPECT_EQ(e["direction"], "Sent");
  EXPECT_EQ(e["amount"], 100'000'000);
  EXPECT_EQ(e["decimals"], 9);
  EXPECT_FALSE(e.contains("stale")) << e.dump();

  // A moment later, a SOL send and a token send: both read on both paths.
  const json second = ok("WalletSend", {{"wallet_id", id}, {"recipient", fr}, {"amount", "0.2"}})["signature"];
  const json token = ok("WalletTokenSend", {{"wallet_id", id}, {"mint", mint}, {"recipient", fr}, {"amount", "25"}})["signature"];
  h = ok("WalletTransactions", {{"wallet_id", id}});
  ASSERT_TRUE(find(h, first).is_object()) << h.dump();
  EXPECT_EQ(find(h, second)["amount"], 200'000'000) << h.dump();
  e = find(h, token);
  ASSERT_TRUE(e.is_object()) << h.dump();
  EXPECT_EQ(e["direction"], "Sent");
  EXPECT_EQ(e["amount"], 25'000'000);
  EXPECT_EQ(e["decimals"], 6);
  EXPECT_EQ(e["token_mint"], mint);
  json r = agent_history("h1");
  ASSERT_EQ(r["type"], "wallet_transactions") << r.dump();
  EXPECT_FALSE(r.contains("stale")) << r.dump();
  EXPECT_EQ(find(r["transactions"], second)["amount"], "0.200000000") << r.dump();
  e = find(r["transactions"], token);
  EXPECT_EQ(e["amount"], "25.000000") << r.dump();
  EXPECT_EQ(e["token_mint"], mint);
  EXPECT_EQ(e["direction"], "Sent");
  // Pages of one: the second is another transaction.
  const auto one = [&](const std::string& id, int offset) {
    auto p = agent(daemon->agent_socket(),
                   with_key(k["token"], {{"type", "wallet_transactions"}, {"request_id", rid(id)}, {"wallet_name", "alpha"},
                                         {"filter", {{"limit", 1}, {"offset", offset}}}}));
    EXPECT_EQ(p["transactions"].size(), 1u) << p.dump();
    return p["transactions"].empty() ? json() : p["transactions"][0]["signature"];
  };
  const json page1 = one("p1", 0), page2 = one("p2", 1);
  EXPECT_NE(page1, page2);
  EXPECT_TRUE(find(h, page2).is_object()) << page2;

  // A row as an earlier terminal UI stored it: lower case, lamports, no
  // decimals (given the wallet's network, as the daemon gives such rows at
  // its first start).
  const auto db = (tmp.path / "data" / "zazu" / "zazu.db").string();
  const std::string sql =
      "INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, success, direction, amount, "
      "counterparty, fetched_at, network) VALUES ('old1', '" + a + "', 1, 1700000000, 1, 'sent', 1000000, 'Bob', 1, "
      "'devnet');";
  ASSERT_EQ(std::system(("sqlite3 '" + db + "' \"" + sql + "\"").c_str()), 0);

  // The chain out of reach: the stored rows, each marked.
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", "http://127.0.0.1:1"}});
  h = ok("WalletTransactions", {{"wallet_id", id}});
  ASSERT_GE(h.size(), 4u) << h.dump();
  for (const auto& x : h) EXPECT_EQ(x["stale"], true) << x.dump();
  EXPECT_EQ(find(h, token)["decimals"], 6);
  EXPECT_EQ(find(h, "old1")["direction"], "Sent");
  r = agent_history("h2");
  ASSERT_EQ(r["type"], "wallet_transactions") << r.dump();
  EXPECT_EQ(r["stale"], true);
  e = find(r["transactions"], token);
  EXPECT_EQ(e["amount"], "25.000000") << r.dump();
  EXPECT_EQ(e["token_mint"], mint);
  EXPECT_EQ(find(r["transactions"], second)["amount"], "0.200000000");
  e = find(r["transactions"], "old1");
  EXPECT_EQ(e, json({{"signature", "old1"}, {"timestamp", 1700000000}, {"direction", "Sent"}, {"amount", "0.001000000"},
                     {"counterparty", "Bob"}, {"token_mint", nullptr}, {"token_symbol", nullptr}, {"memo", nullptr},
                     {"success", true}}));
}

TEST_F(KeyTest, KeysThatAreNotActiveAreRefused) {
  auto expired = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"duration_secs", -1}});
  auto revoked = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}});
  ok("SlkRevoke", {{"slk_id", revoked["id"]}});
  const std::string fr = friend_w["address"];
  EXPECT_EQ(send(expired["token"], rid("x1"), "alpha", fr, "0.1"),
            json({{"type", "error"}, {"request_id", rid("x1")}, {"message", "SLK is Expired, not active"}}));
  EXPECT_EQ(send(revoked["token"], rid("x2"), "alpha", fr, "0.1"),
            json({{"type", "error"}, {"request_id", rid("x2")}, {"message", "SLK is Revoked, not active"}}));
  EXPECT_EQ(send("slk_unknown", rid("x3"), "alpha", fr, "0.1"),
            json({{"type", "error"}, {"request_id", rid("x3")}, {"message", "SLK not found or invalid"}}));
  // A refused request leaves no row.
  EXPECT_EQ(ok("ListRequests"), json::array());
}

TEST_F(KeyTest, ASendThatFailsBeforeSubmissionGivesItsAmountBack) {
  // A wallet with a password is not unlocked on demand: locked, the send
  // fails before anything is signed.
  auto vault = ok("WalletCreate", {{"name", "vault"}, {"password", "pw"}, {"network", "sol"}});
  ok("WalletUpdateSettings", {{"wallet_id", vault["id"]}, {"custom_rpc_url", rpc.url()}});
  rpc.airdrop(vault["address"], 20'000'000'000ull);
  auto k = key({{"wallet_ids", json::array({vault["id"]})}, {"can_send", true}, {"total_amount", "1"}});
  auto r = send(k["token"], rid("f1"), "vault", friend_w["address"], "0.75");
  EXPECT_EQ(r, json({{"type", "transaction_result"}, {"request_id", rid("f1")}, {"success", false}, {"signature", nullptr},
                     {"error", "Wallet is locked"}}));
  auto info = agent(daemon->agent_socket(), with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid("i")}, {"token", k["token"]}}));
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
        auto r = t.send(token, rid(tag + std::to_string(i)), "alpha", address_of(i), "0.01");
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

// Each send of 0.01 costs the wallet 0.010005 with its fee: at most 49 fit
// in 0.5. (A send whose amount was charged may still be refused for its
// fee while others hold the rest, so fewer may land; never more.)
constexpr std::uint64_t kSendCost = 10'005'000;

TEST_F(KeyTest, ConcurrentSendsNeverPassTheBudget) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "0.5"}});
  const auto sol = rpc.balance(alpha["address"]);
  const int landed = burst(*this, k["token"], 0, 200, "c");
  EXPECT_GT(landed, 0);
  EXPECT_LE(landed, 49);
  EXPECT_EQ(moved(*this, 0, 200), landed * 10'000'000ull);
  EXPECT_EQ(sol - rpc.balance(alpha["address"]), landed * kSendCost);
  int succeeded = 0;
  for (auto& u : ok("SlkUsageHistory", {{"slk_id", k["id"]}})) succeeded += u["success"] == true;
  EXPECT_EQ(succeeded, landed);
  auto info = agent(daemon->agent_socket(), with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid("i")}, {"token", k["token"]}}));
  EXPECT_EQ(zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>()),
            zazu_core::slk::from_base_units(landed * kSendCost, 9));
}

// The usage history of a key until no use is pending any more (at start the
// daemon settles the uses an earlier run left in flight in the background).
json settled_usage(KeyTest& t, const json& key_id) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    json usage = t.ok("SlkUsageHistory", {{"slk_id", key_id}});
    bool pending = false;
    for (auto& u : usage) pending = pending || u["outcome"] == "pending";
    if (!pending || std::chrono::steady_clock::now() > until) return usage;
    std::this_thread::sleep_for(50ms);
  }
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
  EXPECT_LT(before_restart, 49 * 10'000'000ull) << "the burst was over before the daemon was killed";
  const auto paid_before = before_restart / 10'000'000 * kSendCost;

  // What was signed and never sent can no longer land.
  rpc.call("zazuTest_expireBlockhash", json::array());
  start(true);
  ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
  // Once the uses cut short by the kill are settled from the chain, the key
  // never counts less than what moved (and, all of them settled, exactly that).
  settled_usage(*this, k["id"]);
  auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", rid("i")}, {"token", token}}));
  const auto used = zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>());
  EXPECT_GE(used, zazu_core::slk::from_base_units(paid_before, 9));
  EXPECT_EQ(used, zazu_core::slk::from_base_units(paid_before, 9));
  const int after = burst(*this, token, 200, 200, "r");
  const auto total = moved(*this, 0, 400);
  EXPECT_EQ(total - before_restart, after * 10'000'000ull);
  // What the wallet paid in all, fees included, stays within the budget;
  // after the restart no more than what the key had left.
  EXPECT_LE(total / 10'000'000 * kSendCost, 500'000'000ull);
  EXPECT_LE(zazu_core::slk::from_base_units(after * kSendCost, 9), zazu_core::slk::parse_amount("0.5") - used);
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
          auto r = send(token, rid("k" + std::to_string(round) + "-" + std::to_string(j)), "alpha", address_of(to), "0.01");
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
    auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", rid("i" + std::to_string(round))}, {"token", token}}));
    const auto used = zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>());
    EXPECT_GE(used, zazu_core::slk::from_base_units(std::uint64_t(acknowledged_sends) * 10'000'000ull, 9));
    EXPECT_LE(used, zazu_core::slk::parse_amount("0.2"));
  }
  const auto total = moved(*this, 1000, next_recipient - 1000);
  EXPECT_GE(total, std::uint64_t(acknowledged_sends) * 10'000'000ull);
  EXPECT_LE(total, 20 * 10'000'000ull);
  EXPECT_GT(created.size(), 10u);
}

json next_request(AgentTest& t);

// A request id runs once under a key as on the approval path: of ten sends
// with one id at once exactly one runs (one transfer on the chain, one use
// of the key), the others are refused as the approval path refuses a used
// id; a retry after the answer is refused too, on either path.
TEST_F(KeyTest, ARequestIdRunsOnceUnderAKey) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "1"}});
  const std::string to = address_of(4242);
  const std::string id = rid("once");
  // Refused while the first runs, or once it ran (then saying so).
  const std::string refused_text = "Request id '" + id + "' was already received, and a request id runs only once";
  const auto refused = [&](const json& r) {
    return r["type"] == "error" && r["request_id"] == id && r["message"].get<std::string>().starts_with(refused_text);
  };
  std::vector<std::future<json>> answers;
  for (int i = 0; i < 10; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return send(k["token"], id, "alpha", to, "0.001"); }));
  int ran = 0, duplicates = 0;
  for (auto& a : answers) {
    auto r = a.get();
    if (r["type"] == "transaction_result" && r["success"] == true) ++ran;
    else if (refused(r)) ++duplicates;
    else ADD_FAILURE() << r.dump();
  }
  std::printf("[ figures ] concurrent keyed sends with one id: %d ran / 10 sent\n", ran);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(duplicates, 9);
  EXPECT_EQ(rpc.balance(to), 1'000'000ull);
  EXPECT_EQ(ok("SlkUsageHistory", {{"slk_id", k["id"]}}).size(), 1u);
  // The agent retries after a lost answer: refused, told that the first
  // landed, nothing paid twice.
  const auto landed = [&](const json& r) {
    return refused(r) && r["message"].get<std::string>().starts_with(
                             refused_text + ": it ran, and its transaction landed (signature ");
  };
  EXPECT_TRUE(landed(send(k["token"], id, "alpha", to, "0.001")));
  EXPECT_TRUE(landed(agent(daemon->agent_socket(), {{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "alpha"},
                                                    {"recipient", to}, {"amount", "0.001"}})));
  EXPECT_EQ(rpc.balance(to), 1'000'000ull);
  // An id the approval path stored is used for a key too.
  auto waiting = agent_async(list_request(rid("once-2")));
  EXPECT_EQ(next_request(*this)["data"]["request_id"], rid("once-2"));
  const json again = {{"type", "error"},
                      {"request_id", rid("once-2")},
                      {"message", "Request id '" + rid("once-2") +
                                      "' was already received, and a request id runs only once: it waits for the "
                                      "human's decision"}};
  EXPECT_EQ(send(k["token"], rid("once-2"), "alpha", to, "0.001"), again);
  ok("DenyRequest", {{"request_id", rid("once-2")}});
  EXPECT_EQ(waiting.get()["message"], "Request denied by user");
  EXPECT_EQ(rpc.balance(to), 1'000'000ull);
}

// A daemon killed between a key's charge and the use's outcome leaves the
// truth behind: at the next start each use still in flight is settled from
// the chain. The test-only variable ZAZU_TEST_KEY_SPEND_KILL makes the
// daemon kill itself (SIGKILL) at one point of a spend:
//   charged   its cost is charged, nothing is signed     → given back
//   recorded  its signature is stored, nothing is sent   → given back once
//             its blockhash has expired
//   sent      it landed, its outcome is not recorded     → a success, charged
//             (landed and failed on chain: the amount given back, its fee
//             charged)
// and a use whose wallet is gone by the restart (no chain to ask) is kept
// charged and shown as unknown. A keyed read's id, stored without a flush,
// is still used after the kill.
TEST_F(KeyTest, AKeyUseCutShortByAKillIsSettledFromTheChainAtTheNextStart) {
  struct Round {
    const char* point;
    bool expire_blockhash;
    bool fails_on_chain;  // between its preflight and its run the wallet is left its fee and its rent-exempt minimum
    bool lands;
    const char* outcome;
    std::uint64_t charged;  // lamports
  };
  constexpr std::uint64_t kLeft = 1'000'000;
  const Round rounds[] = {
      {"charged", false, false, false, "failed", 0},
      {"recorded", true, false, false, "failed", 0},
      {"sent", false, false, true, "success", kSendCost},
      {"sent", false, true, false, "failed", 5'000},
  };
  const json read = {{"type", "wallet_details"}, {"request_id", rid("read-before-kills")}, {"wallet_name", "alpha"}};
  auto reader = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_balance", true}});
  int settled = 0;
  int n = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(std::string(round.point) + (round.fails_on_chain ? ", failed on chain" : ""));
    auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "1"}});
    const std::string to = address_of(5000 + n);
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait_exit(), 0);
    env.extra = {{"ZAZU_TEST_KEY_SPEND_KILL", round.point}};
    start(true);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
    if (n == 0) {
      // A keyed read before the first kill: its id is stored a moment after
      // its answer, with no flush, and stays used after the kill.
      EXPECT_EQ(agent(daemon->agent_socket(), with_key(reader["token"], read))["type"], "wallet_details");
      const auto db = env.data_home / "zazu" / "zazu.db";
      const std::string look = "sqlite3 '" + db.string() + "' \"SELECT count(*) FROM request_ids WHERE id = '" +
                               rid("read-before-kills") + "'\" | grep -qx 1";
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (std::system(look.c_str()) != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
      EXPECT_EQ(std::system(look.c_str()), 0) << "the read's id is not stored";
    }
    const auto funds = rpc.balance(alpha["address"]);
    if (round.fails_on_chain)
      rpc.call("zazuTest_beforeNextSend", json::array({json::array({{{"address", alpha["address"]}, {"lamports", kLeft}}})}));
    const std::string id = rid("kill-" + std::to_string(n++));
    EXPECT_THROW(send(k["token"], id, "alpha", to, "0.01"), std::runtime_error);
    EXPECT_EQ(daemon->wait_exit(), -1) << "killed by its signal";
    if (round.expire_blockhash) rpc.call("zazuTest_expireBlockhash", json::array());
    env.extra.clear();
    start(true);
    auto usage = settled_usage(*this, k["id"]);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["outcome"], round.outcome) << usage.dump();
    EXPECT_EQ(usage[0]["success"], round.lands);
    EXPECT_EQ(rpc.balance(to), round.lands ? 10'000'000ull : 0ull);
    if (round.lands) { EXPECT_TRUE(usage[0]["tx_id"].is_string()); }
    auto info = agent(daemon->agent_socket(), with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid("info-" + std::to_string(n))}, {"token", k["token"]}}));
    EXPECT_EQ(zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>()),
              zazu_core::slk::from_base_units(round.charged, 9));
    // Its id was taken with its charge: sent again, it is refused, saying
    // what its use came to.
    const json again = send(k["token"], id, "alpha", to, "0.01");
    EXPECT_EQ(again["type"], "error") << again.dump();
    EXPECT_TRUE(again.value("message", "").starts_with("Request id '" + id +
                                                        "' was already received, and a request id runs only once: it"))
        << again.dump();
    if (round.fails_on_chain) {
      // What the wallet paid is what the key was charged; its funds come back.
      EXPECT_EQ(kLeft - rpc.balance(alpha["address"]), round.charged);
      rpc.airdrop(alpha["address"], funds);
    }
    settled += usage[0]["outcome"] == round.outcome;
  }
  const json duplicate = {{"type", "error"}, {"request_id", rid("read-before-kills")},
                          {"message", "Request id '" + rid("read-before-kills") +
                                          "' was already received, and a request id runs only once"}};
  EXPECT_EQ(agent(daemon->agent_socket(), with_key(reader["token"], read)), duplicate);

  // The wallet is gone when the daemon comes back: its use stays charged.
  auto gone = create("gone");
  ok("WalletUpdateSettings", {{"wallet_id", gone["id"]}, {"custom_rpc_url", rpc.url()}});
  rpc.airdrop(gone["address"], 1'000'000'000ull);
  auto k = key({{"wallet_ids", json::array({gone["id"]})}, {"can_send", true}, {"total_amount", "1"}});
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0);
  env.extra = {{"ZAZU_TEST_KEY_SPEND_KILL", "recorded"}};
  start(true);
  ok("UnlockWallet", {{"wallet_id", gone["id"]}, {"password", ""}});
  EXPECT_THROW(send(k["token"], rid("kill-gone"), "gone", address_of(5100), "0.01"), std::runtime_error);
  daemon->wait_exit();
  env.extra.clear();
  // Removed from the database behind the daemon's back, as a lost file would be.
  {
    const auto db = env.data_home / "zazu" / "zazu.db";
    const std::string cmd = "sqlite3 '" + db.string() + "' \"DELETE FROM wallets WHERE id = '" + gone["id"].get<std::string>() + "'\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  start(true);
  auto usage = settled_usage(*this, k["id"]);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0]["outcome"], "unknown") << usage.dump();
  EXPECT_EQ(usage[0]["success"], false);
  auto info = agent(daemon->agent_socket(), with_key(k["token"], {{"type", "get_slk_info"}, {"request_id", rid("info-gone")}, {"token", k["token"]}}));
  EXPECT_EQ(zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>()), zazu_core::slk::from_base_units(kSendCost, 9));
  settled += usage[0]["outcome"] == "unknown";
  std::printf("[ figures ] key uses settled after SIGKILL: %d / 5 rounds\n", settled);
}

// An approved send without a key cut short by a kill leaves the truth on its
// request's row: its transaction's signature is stored on the row before it
// is sent, and at the next start each approved request without an outcome
// is settled from the chain. The test-only variable ZAZU_TEST_APPROVAL_KILL
// makes the daemon kill itself (SIGKILL) at one point after the approval:
//   approved  the row is marked approved, nothing has run → failed, never sent
//   ran       it landed, its outcome is not recorded     → success, with the
//             signature of what landed
TEST_F(KeyTest, AnApprovedSendCutShortByAKillIsSettledFromTheChainAtTheNextStart) {
  struct Round {
    const char* point;
    bool lands;
    const char* outcome;
    const char* reason;  // none for a success
  };
  const Round rounds[] = {
      {"approved", false, "failed", "The daemon stopped before the transaction was sent"},
      {"ran", true, "success", nullptr},
  };
  int n = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.point);
    const std::string to = address_of(5200 + n);
    const std::string id = rid("approved-kill-" + std::to_string(n++));
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait_exit(), 0);
    env.extra = {{"ZAZU_TEST_APPROVAL_KILL", round.point}};
    start(true);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
    auto answer = agent_async({{"type", "wallet_send"}, {"request_id", id}, {"wallet_name", "alpha"},
                               {"recipient", to}, {"amount", "0.01"}});
    EXPECT_EQ(next_request(*this)["data"]["request_id"], id);
    EXPECT_THROW(cmd("ApproveRequest", {{"request_id", id}}), std::runtime_error);
    EXPECT_EQ(daemon->wait_exit(), -1) << "killed by its signal";
    EXPECT_THROW(answer.get(), std::runtime_error);  // the agent got no answer
    env.extra.clear();
    start(true);
    // Settled in the background after the start.
    json row;
    const auto until = std::chrono::steady_clock::now() + 60s;
    do {
      row = request_row(id);
      if (row.contains("outcome")) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(row["status"], "Approved") << row.dump();
    EXPECT_EQ(row["outcome"], round.outcome) << row.dump();
    EXPECT_EQ(rpc.balance(to), round.lands ? 10'000'000ull : 0ull);
    if (round.lands) {
      ASSERT_TRUE(row["tx_signature"].is_string()) << row.dump();
      // The signature of what landed.
      const json status = rpc.call("getSignatureStatuses", json::array({json::array({row["tx_signature"]})}))["value"][0];
      ASSERT_TRUE(status.is_object()) << status.dump();
      EXPECT_EQ(status["err"], nullptr) << status.dump();
      EXPECT_FALSE(row.contains("outcome_reason")) << row.dump();
    } else {
      EXPECT_EQ(row["tx_signature"], nullptr) << row.dump();
      EXPECT_EQ(row["outcome_reason"], round.reason) << row.dump();
    }
    // Settled once: a later start leaves the row as it is.
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait_exit(), 0);
    start(true);
    EXPECT_EQ(request_row(id), row);
  }
}

// Killed in the middle of bursts of keyed sends, three times: once the
// daemon is back and has settled what was in flight, every use that landed
// reads success (and stays charged), every other one reads failed and is
// given back, so the key's used amount is exactly what the wallet paid.
TEST_F(KeyTest, AfterKillsMidBurstTheUsageHistoryMatchesTheChain) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"total_amount", "2"}});
  const std::string token = k["token"];
  int next = 6000, rounds_settled = 0, landed_total = 0, sent_total = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> landed{0};
    std::thread killer([&] {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (landed < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      daemon->signal(SIGKILL);
    });
    burst(*this, token, next, 20, "mb" + std::to_string(round) + "-", &landed);
    killer.join();
    daemon->wait_exit();
    next += 20;
    sent_total += 20;
    // What was signed and not sent can no longer land.
    rpc.call("zazuTest_expireBlockhash", json::array());
    start(true);
    ok("UnlockWallet", {{"wallet_id", alpha["id"]}, {"password", ""}});
    auto usage = settled_usage(*this, k["id"]);
    int succeeded = 0, mismatched = 0, open = 0;
    for (auto& u : usage) {
      const std::string to = u["recipient"];
      const bool on_chain = rpc.balance(to) == 10'000'000ull;
      succeeded += u["success"] == true;
      mismatched += (u["success"] == true) != on_chain;
      open += u["outcome"] != "success" && u["outcome"] != "failed";
      if ((u["success"] == true) != on_chain) ADD_FAILURE() << "use and chain disagree: " << u.dump();
    }
    EXPECT_EQ(open, 0) << usage.dump();
    const auto paid = moved(*this, 6000, next - 6000) / 10'000'000 * kSendCost;
    EXPECT_EQ(succeeded * kSendCost, paid);
    auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", rid("mbi" + std::to_string(round))}, {"token", token}}));
    EXPECT_EQ(zazu_core::slk::parse_amount(info["info"]["amount_used"].get<std::string>()),
              zazu_core::slk::from_base_units(paid, 9));
    landed_total = succeeded;
    rounds_settled += mismatched == 0 && open == 0;
  }
  std::printf("[ figures ] SIGKILL rounds mid-burst settled to the chain: %d / 3 (%d of %d sends landed)\n",
              rounds_settled, landed_total, sent_total);
}

// The next request_received event (other events are passed over).
json next_request(AgentTest& t) {
  for (;;) {
    auto e = t.next_event();
    if (e["event"] == "request_received") return e;
  }
}

// Nothing, less than nothing and finer than the asset are refused on every
// path before anything is built: the client socket, an agent's request for
// approval (refused on arrival: never stored, never shown), and under a key
// (before it is charged). What the human reads is in plain decimal.
TEST_F(KeyTest, AmountsAreRefusedOnEveryPath) {
  auto k = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"can_send_tokens", true},
                {"total_amount", "5"}});
  const std::string token = k["token"];
  const std::string fr = friend_w["address"];
  const auto before = rpc.balance(fr);
  const auto token_before = token_balance(fr, mint);
  struct Case {
    std::string amount;
    bool token;
    std::string why;
    bool on_arrival;  // refused before it is held for approval
  };
  const Case cases[] = {
      {"0", false, "Invalid amount: 0 (must be greater than zero)", true},
      {"-1", false, "Invalid amount: Amount cannot be negative", true},
      {"0e3", false, "Invalid amount: 0e3 (must be greater than zero)", true},
      {"0", true, "Invalid amount: 0 (must be greater than zero)", true},
      {"-0.5", true, "Invalid amount: Amount cannot be negative", true},
      {"0.0000000001", false, "Invalid amount: 0.0000000001 (SOL has 9 decimal places)", false},
      {"1.0000001", true, "Invalid amount: 1.0000001 (this token has 6 decimal places)", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount + (c.token ? " token" : " SOL"));
    const std::string type = c.token ? "wallet_token_send" : "wallet_send";
    json params = {{"wallet_id", alpha["id"]}, {"recipient", fr}, {"amount", c.amount}};
    if (c.token) params["mint"] = mint;
    EXPECT_EQ(error(c.token ? "WalletTokenSend" : "WalletSend", params), c.why);

    const std::string id = rid("amount-" + std::to_string(++n));
    json request = {{"type", type}, {"request_id", id}, {"wallet_name", "alpha"}, {"recipient", fr}, {"amount", c.amount}};
    if (c.token) request["mint"] = mint;
    json failed = {{"type", c.token ? "token_transaction_result" : "transaction_result"}, {"request_id", id},
                   {"success", false}, {"signature", nullptr}, {"error", c.why}};
    if (c.token) failed["mint"] = mint;
    if (c.on_arrival) {
      EXPECT_EQ(agent(daemon->agent_socket(), request), json({{"type", "error"}, {"request_id", id}, {"message", c.why}}));
      EXPECT_TRUE(request_row(id).is_null());
    } else {
      auto held = agent_async(request);
      next_request(*this);
      ok("ApproveRequest", {{"request_id", id}});
      EXPECT_EQ(held.get(), failed);
    }
    const std::string keyed_id = rid("keyed-amount-" + std::to_string(n));
    request["request_id"] = keyed_id;
    failed["request_id"] = keyed_id;
    EXPECT_EQ(agent(daemon->agent_socket(), with_key(token, request)), failed);
  }
  EXPECT_EQ(rpc.balance(fr), before);
  EXPECT_EQ(token_balance(fr, mint), token_before);
  EXPECT_EQ(ok("SlkUsageHistory", {{"slk_id", k["id"]}}), json::array());
  auto info = agent(daemon->agent_socket(), with_key(token, {{"type", "get_slk_info"}, {"request_id", rid("i")}, {"token", token}}));
  EXPECT_EQ(info["info"]["amount_used"], "0");

  // An exponent reaches the human as plain decimal.
  auto held = agent_async({{"type", "wallet_send"}, {"request_id", rid("plain")}, {"wallet_name", "alpha"},
                           {"recipient", fr}, {"amount", "1e3"}});
  // (More than the wallet holds: the fee cannot be measured, and that is said.)
  const std::string shown = next_request(*this)["data"]["description"];
  EXPECT_TRUE(shown.starts_with("Send 1000 SOL from 'alpha' on devnet to " + fr +
                                "; the network fee also leaves the wallet: it could not be read ("))
      << shown;
  EXPECT_EQ(request_row(rid("plain"))["description"], shown);
  ok("DenyRequest", {{"request_id", rid("plain")}});
  held.get();
}

// The address book under a key: reading it needs the human to have let the
// key see the contacts, adding to it also the right to send. Without them the
// key refuses (or, when it falls back to approval, the human decides); each
// use it runs is recorded in its usage.
TEST_F(KeyTest, TheAddressBookUnderAKeyFollowsItsPermissions) {
  ok("AddressBookAdd", {{"name", "bob"}, {"address", "AddrB"}});
  const json list = {{"type", "address_book_list"}, {"request_id", rid("ab-1")}};
  const json add = {{"type", "address_book_add"}, {"request_id", rid("ab-2")}, {"name", "bob"}, {"address", "AddrMallory"}};

  auto none = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_balance", true}, {"can_send", true}});
  EXPECT_EQ(agent(daemon->agent_socket(), with_key(none["token"], list)),
            refusal(rid("ab-1"), {{"code", "PERMISSION_DENIED"}, {"operation", "address_book_list"}, {"required", "all_addresses"}}));
  EXPECT_EQ(agent(daemon->agent_socket(), with_key(none["token"], add)),
            refusal(rid("ab-2"), {{"code", "PERMISSION_DENIED"}, {"operation", "address_book_add"}, {"required", "all_addresses"}}));
  auto look_only = key({{"wallet_ids", json::array({alpha["id"]})}, {"all_addresses", true}});
  json add_again = add;  // (a request id runs once, with any key)
  add_again["request_id"] = rid("ab-2b");
  EXPECT_EQ(agent(daemon->agent_socket(), with_key(look_only["token"], add_again)),
            refusal(rid("ab-2b"), {{"code", "PERMISSION_DENIED"}, {"operation", "address_book_add"}, {"required", "can_send"}}));
  EXPECT_EQ(ok("SlkUsageHistory", {{"slk_id", none["id"]}}), json::array());

  // Falling back to approval: the human reads what would be added, and decides.
  auto fallback = key({{"wallet_ids", json::array({alpha["id"]})}, {"fallback_to_approval", true}});
  json fb_add = add;
  fb_add["request_id"] = rid("ab-3");
  auto asked = agent_async(with_key(fallback["token"], fb_add));
  EXPECT_EQ(next_request(*this)["data"]["description"], "Add contact 'bob' with address AddrMallory on solana");
  EXPECT_EQ(request_row(rid("ab-3"))["status"], "Pending");
  ok("DenyRequest", {{"request_id", rid("ab-3")}});
  EXPECT_EQ(asked.get(), json({{"type", "error"}, {"request_id", rid("ab-3")}, {"message", "Request denied by user"}}));
  EXPECT_EQ(request_row(rid("ab-3"))["status"], "Denied");
  EXPECT_EQ(ok("AddressBookList").size(), 1u);

  // Granted: it runs, and each use is recorded.
  auto seeing = key({{"wallet_ids", json::array({alpha["id"]})}, {"can_send", true}, {"all_addresses", true}});
  json list_again = list;
  list_again["request_id"] = rid("ab-1b");
  auto listed = agent(daemon->agent_socket(), with_key(seeing["token"], list_again));
  EXPECT_EQ(listed["type"], "address_book_entries") << listed.dump();
  ASSERT_EQ(listed["contacts"].size(), 1u);
  EXPECT_EQ(listed["contacts"][0]["name"], "bob");
  json carol = {{"type", "address_book_add"}, {"request_id", rid("ab-4")}, {"name", "carol"}, {"address", "AddrC"}};
  auto added = agent(daemon->agent_socket(), with_key(seeing["token"], carol));
  EXPECT_EQ(added["type"], "address_book_entry") << added.dump();
  auto usage = ok("SlkUsageHistory", {{"slk_id", seeing["id"]}});
  ASSERT_EQ(usage.size(), 2u);
  std::set<std::string> operations;
  for (auto& u : usage) {
    operations.insert(u["operation"].get<std::string>());
    EXPECT_EQ(u["success"], true) << u.dump();
    EXPECT_TRUE(u["amount"].is_null()) << u.dump();
  }
  EXPECT_EQ(operations, (std::set<std::string>{"address_book_list", "address_book_add"}));
  for (auto& u : usage) {
    if (u["operation"] == "address_book_add") {
      EXPECT_EQ(u["recipient"], "AddrC");
    }
  }
  EXPECT_EQ(ok("AddressBookList").size(), 2u);
}

// ---------------------------------------------------------------- key, request and contact commands

TEST_F(AgentTest, KeyCommands) {
  auto w = create("main");
  const std::string wid = w["id"];
  auto k = key({{"name", "k1"}, {"wallet_ids", {wid, "main", ""}}, {"can_balance", true}, {"total_amount", "abc"},
                {"token_constraints", {{"MintX", {{"max_amount_per_tx", "5"}}}}},
                {"token_slippage_bps", {{"MintX", 30}, {"MintY", 40}}}});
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
            json({{"max_amount_per_tx", "5"}, {"total_budget", nullptr}, {"amount_used", "0"}, {"recipient_whitelist", json::array()},
                  {"max_slippage_bps", 30}}));
  // A mint's slippage limit without other limits is an entry of its own that used nothing.
  EXPECT_EQ(list[0]["constraints"]["token_constraints"]["MintY"],
            json({{"max_amount_per_tx", nullptr}, {"total_budget", nullptr}, {"amount_used", "0"}, {"recipient_whitelist", json::array()},
                  {"max_slippage_bps", 40}}));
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
  EXPECT_EQ(error("AddressBookAdd", {{"name", "bob2"}, {"address", "AddrB"}}),
            "Another contact already has the address AddrB");
  EXPECT_EQ(ok("AddressBookList"),
            json::array({{{"id", b["id"]}, {"name", "alice"}, {"address", "AddrA"}, {"network", "devnet"}, {"memo", "hi"}},
                         {{"id", a["id"]}, {"name", "bob"}, {"address", "AddrB"}, {"network", "solana"}, {"memo", nullptr}}}));
  EXPECT_EQ(ok("AddressBookUpdate", {{"id", b["id"]}, {"name", "alicia"}, {"address", "AddrA"}}), json({{"updated", true}}));
  EXPECT_EQ(ok("AddressBookList")[0], json({{"id", b["id"]}, {"name", "alicia"}, {"address", "AddrA"}, {"network", "solana"}, {"memo", nullptr}}));
  EXPECT_EQ(ok("AddressBookDelete", {{"id", a["id"]}}), json({{"deleted", true}}));
  EXPECT_EQ(error("AddressBookDelete", {{"id", 12345}}), "The contact was already deleted");
  EXPECT_EQ(ok("AddressBookList").size(), 1u);

  // Agents list and add contacts through approval.
  auto add = agent_async({{"type", "address_book_add"}, {"request_id", rid("ab1")}, {"name", "carol"}, {"address", "AddrC"}});
  EXPECT_EQ(next_event()["data"]["description"], "Add contact 'carol' with address AddrC on solana");
  ok("ApproveRequest", {{"request_id", rid("ab1")}});
  auto added = add.get();
  EXPECT_EQ(added["type"], "address_book_entry");
  EXPECT_EQ(added["network"], "solana");
  EXPECT_TRUE(added["memo"].is_null());
  auto listed = agent_async({{"type", "address_book_list"}, {"request_id", rid("ab2")}});
  next_event();
  ok("ApproveRequest", {{"request_id", rid("ab2")}});
  EXPECT_EQ(listed.get()["contacts"].size(), 2u);

  // What an agent writes is stored and sent safe to show: escape sequences,
  // direction changes, NUL and invisible characters replaced, and cut.
  const std::string hostile = std::string("eve\x1b[2J\u202Eal\u200Bice") + '\0' + std::string(300, 'e');
  auto bad = agent_async({{"type", "address_book_add"}, {"request_id", rid("ab3")}, {"name", hostile},
                          {"address", "AddrE"}, {"memo", "\x1b]8;;https://x\x07"}});
  const std::string description = next_event()["data"]["description"];
  EXPECT_TRUE(description.starts_with("Add contact 'eve\uFFFD[2J\uFFFDal\uFFFDice\uFFFDeee")) << description;
  EXPECT_EQ(description.find('\x1b'), std::string::npos);
  ok("ApproveRequest", {{"request_id", rid("ab3")}});
  auto stored = bad.get();
  const std::string name = stored["name"];
  EXPECT_TRUE(name.starts_with("eve\uFFFD[2J\uFFFDal\uFFFDice\uFFFDeee")) << name;
  EXPECT_TRUE(name.ends_with("e\u2026")) << name;
  EXPECT_EQ(stored["memo"], "\uFFFD]8;;https://x\uFFFD");
  for (auto& c : ok("AddressBookList"))
    if (c["address"] == "AddrE") {
      EXPECT_EQ(c["name"], name);
      EXPECT_EQ(c["memo"], stored["memo"]);
    }
}

}  // namespace

namespace {

// A request still waiting when the daemon is killed can never be decided:
// the next start marks it denied, decided then, closed when the daemon
// stopped, and says why in its log.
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
  EXPECT_EQ(row["outcome"], "closed") << row.dump();
  EXPECT_EQ(row["outcome_reason"], "closed when the daemon stopped, before anyone decided") << row.dump();
  EXPECT_EQ(error("ApproveRequest", {{"request_id", id}}),
            "Request '" + id + kNotWaiting + ": it was closed when the daemon stopped, before anyone decided");
  EXPECT_EQ(request_row(id), row);
  // The id stays used after the restart.
  auto again = agent(daemon->agent_socket(), list_request(id));
  EXPECT_EQ(again["type"], "error") << again.dump();
  EXPECT_EQ(ok("ListRequests").size(), 1u);
}

}  // namespace
