// The web API's request, key and contact routes against a real daemon, and
// agent requests on the daemon's agent socket: their arrival on the event
// stream (read by curl) and their approval or denial through the API.
#include <gtest/gtest.h>

#include "web_harness.hpp"

using namespace std::chrono_literals;
using json = nlohmann::json;
using web_test::CurlStream;
using web_test::WebStack;

namespace {

// An agent connection that sent one request and waits for its answer.
struct Agent {
  std::unique_ptr<zazu_e2e::LineClient> c;
  std::chrono::steady_clock::time_point sent;
  json answer() {
    auto line = c->read_line();
    if (!line) throw std::runtime_error("agent connection closed without an answer");
    return json::parse(*line);
  }
};

// The refusal of a decision on a request no longer waiting, with what became of it.
std::string not_waiting(const std::string& id, const std::string& became) {
  return "Daemon error: Request '" + id + "' is not waiting for approval: " + became;
}

struct WebAgentE2E : ::testing::Test {
  WebStack s;
  int probes = 0;

  void SetUp() override {
    auto fault = s.start();
    ASSERT_TRUE(fault.empty()) << fault;
  }
  Agent agent(const json& line) {
    Agent a{std::make_unique<zazu_e2e::LineClient>(s.env.socket_dir / "link.sock"), {}};
    if (!a.c->connected()) throw std::runtime_error("cannot connect to the agent socket");
    a.sent = std::chrono::steady_clock::now();
    a.c->send_raw(line.dump() + "\n");
    return a;
  }
  static json list_request(const std::string& id) { return {{"type", "wallet_list"}, {"request_id", id}}; }
  // The id of the n-th probe request: a UUID ending in n.
  static std::string probe_id(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
  }

  // Once the stream relays the daemon's events: agent requests are sent
  // until one of them arrives (those sent before the stream's own daemon
  // connection was accepted are never seen by it). They stay pending.
  std::vector<Agent> await_live(CurlStream& stream) {
    std::vector<Agent> sent;
    for (int round = 0; round < 60; ++round) {
      sent.push_back(agent(list_request(probe_id(++probes))));
      auto e = stream.event(1s);
      if (!e) continue;
      // The first one seen; the ones sent after it follow in order.
      const std::string first = e->data["data"]["request_id"];
      int n = std::stoi(first.substr(24));
      while (n < probes) {
        auto next = stream.event(30s);
        if (!next) throw std::runtime_error("a probe request did not reach the stream");
        ++n;
      }
      return sent;
    }
    throw std::runtime_error("the event stream relayed no request");
  }
  json row(const std::string& id) {
    for (auto& r : s.ok(s.get("/api/requests")))
      if (r["id"] == id) return r;
    return nullptr;
  }
};

}  // namespace

TEST_F(WebAgentE2E, RequestsReachTheStreamAndAreDecidedThroughTheApi) {
  CurlStream stream(s.web->url("/api/events"));
  ASSERT_TRUE(stream.started());
  auto probes_held = await_live(stream);

  // An agent request: on the stream within moments, as its event line.
  auto listed = agent(list_request("00000000-0000-4000-8000-0000000c0001"));
  auto e = stream.event(30s);
  const auto took = std::chrono::steady_clock::now() - listed.sent;
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "RequestReceived");
  EXPECT_EQ(e->data["event"], "request_received");
  EXPECT_EQ(e->data["data"]["request_id"], "00000000-0000-4000-8000-0000000c0001");
  EXPECT_EQ(e->data["data"]["action"], "wallet_list");
  EXPECT_TRUE(e->data["data"]["description"].is_string());
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::cout << "request_received on the stream after "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";

  // Listed as pending, every object's members in order.
  auto list = s.get("/api/requests");
  EXPECT_EQ(list.body, json({{"data", s.ok(list)}, {"ok", true}}).dump());
  auto r1 = row("00000000-0000-4000-8000-0000000c0001");
  EXPECT_EQ(r1["status"], "Pending");
  EXPECT_EQ(r1["action"], "wallet_list");
  EXPECT_TRUE(r1["decided_at"].is_null());

  // Approved through the API: the agent gets its answer.
  EXPECT_EQ(s.ok(s.post("/api/requests/approve", {{"request_id", "00000000-0000-4000-8000-0000000c0001"}})),
            json({{"approved", true}, {"outcome", {{"ok", true}}}, {"request_id", "00000000-0000-4000-8000-0000000c0001"}}));
  EXPECT_EQ(listed.answer(), json({{"type", "wallet_list"}, {"request_id", "00000000-0000-4000-8000-0000000c0001"}, {"wallets", json::array()}}));
  EXPECT_EQ(row("00000000-0000-4000-8000-0000000c0001")["status"], "Approved");
  EXPECT_TRUE(row("00000000-0000-4000-8000-0000000c0001")["decided_at"].is_string());
  // Decided once: both decisions are refused now, the row stays.
  EXPECT_EQ(s.error(s.post("/api/requests/approve", {{"request_id", "00000000-0000-4000-8000-0000000c0001"}})), not_waiting("00000000-0000-4000-8000-0000000c0001", "it was already approved and done"));
  EXPECT_EQ(s.error(s.post("/api/requests/deny", {{"request_id", "00000000-0000-4000-8000-0000000c0001"}})), not_waiting("00000000-0000-4000-8000-0000000c0001", "it was already approved and done"));
  EXPECT_EQ(row("00000000-0000-4000-8000-0000000c0001")["status"], "Approved");

  // Denied through the API: the agent is told, nothing runs.
  auto denied = agent(list_request("00000000-0000-4000-8000-0000000c0002"));
  // The first request's decision and then its outcome are announced before
  // the next request arrives.
  for (int resolved = 0;; ++resolved) {
    e = stream.event(30s);
    ASSERT_TRUE(e);
    if (e->data["event"] != "request_resolved") {
      EXPECT_EQ(resolved, 2);
      break;
    }
    EXPECT_EQ(e->data["data"]["request_id"], "00000000-0000-4000-8000-0000000c0001");
  }
  EXPECT_EQ(e->data["event"], "request_received");
  EXPECT_EQ(e->data["data"]["request_id"], "00000000-0000-4000-8000-0000000c0002");
  EXPECT_EQ(s.ok(s.post("/api/requests/deny", {{"request_id", "00000000-0000-4000-8000-0000000c0002"}})), json({{"denied", true}, {"request_id", "00000000-0000-4000-8000-0000000c0002"}}));
  EXPECT_EQ(denied.answer(), json({{"type", "error"}, {"request_id", "00000000-0000-4000-8000-0000000c0002"}, {"message", "Request denied by user"}}));
  EXPECT_EQ(row("00000000-0000-4000-8000-0000000c0002")["status"], "Denied");

  // Unknown requests; deleting a row.
  EXPECT_EQ(s.error(s.post("/api/requests/approve", {{"request_id", "00000000-0000-4000-8000-0000000c0003"}})), not_waiting("00000000-0000-4000-8000-0000000c0003", "no request has this id (it may have been deleted)"));
  EXPECT_EQ(s.error(s.post("/api/requests/deny", {{"request_id", "00000000-0000-4000-8000-0000000c0003"}})), not_waiting("00000000-0000-4000-8000-0000000c0003", "no request has this id (it may have been deleted)"));
  EXPECT_EQ(s.ok(s.post("/api/requests/delete", {{"request_id", "00000000-0000-4000-8000-0000000c0002"}})), json({{"deleted", true}}));
  EXPECT_TRUE(row("00000000-0000-4000-8000-0000000c0002").is_null());
  EXPECT_EQ(s.post("/api/requests/approve", {{"id", "00000000-0000-4000-8000-0000000c0001"}}).status, 422);

  // The probes are still waiting; denied, each agent hears of it.
  for (std::size_t i = 0; i < probes_held.size(); ++i) {
    const std::string id = probe_id(static_cast<int>(i + 1));
    EXPECT_EQ(s.ok(s.post("/api/requests/deny", {{"request_id", id}}))["denied"], true);
    EXPECT_EQ(probes_held[i].answer()["message"], "Request denied by user");
  }
}

TEST_F(WebAgentE2E, KeyRoutes) {
  auto wallet = s.ok(s.post("/api/wallets/create", {{"name", "main"}}));
  const std::string wid = wallet["id"];
  EXPECT_EQ(s.ok(s.get("/api/slks")), json::array());

  // Created with only a name and its wallets: the rest take their defaults.
  auto created = s.ok(s.post("/api/slks/create", {{"name", "reader"}, {"wallet_ids", {wid}}, {"can_balance", true}}));
  const std::string kid = created["id"];
  EXPECT_EQ(created["name"], "reader");
  EXPECT_FALSE(created["token"].get<std::string>().empty());
  EXPECT_TRUE(created["valid_until"].is_string());

  auto list = s.get("/api/slks");
  auto keys = s.ok(list);
  EXPECT_EQ(list.body, json({{"data", keys}, {"ok", true}}).dump());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["id"], kid);
  EXPECT_EQ(keys[0]["wallet_ids"], json::array({wid}));
  EXPECT_EQ(keys[0]["status"], "Active");

  auto details = s.ok(s.get("/api/slks/" + kid));
  EXPECT_EQ(details["id"], kid);
  EXPECT_EQ(details["permissions"]["can_balance"], true);
  EXPECT_EQ(details["permissions"]["can_send"], false);
  EXPECT_FALSE(details.contains("token"));
  EXPECT_EQ(s.ok(s.get("/api/slks/" + kid + "/usage")), json::array());
  EXPECT_EQ(s.error(s.get("/api/slks/nope")), "Daemon error: SLK 'nope' not found");

  // A duration past the last representable instant.
  EXPECT_EQ(s.error(s.post("/api/slks/create", {{"name", "far"}, {"wallet_ids", {wid}}, {"duration_secs", 9000000000000000000LL}})),
            "Daemon error: Failed to create SLK: duration out of range: 9000000000000000000 seconds");
  EXPECT_EQ(s.ok(s.get("/api/slks")).size(), 1u);

  // Revoke, then delete; ids that are no key id are refused.
  EXPECT_TRUE(s.error(s.post("/api/slks/revoke", {{"slk_id", "not-an-id"}})).starts_with("Daemon error: Invalid SLK ID: "));
  EXPECT_TRUE(s.error(s.post("/api/slks/delete", {{"slk_id", "not-an-id"}})).starts_with("Daemon error: Invalid SLK ID: "));
  EXPECT_EQ(s.ok(s.post("/api/slks/revoke", {{"slk_id", kid}})), json({{"revoked", true}}));
  EXPECT_EQ(s.ok(s.get("/api/slks/" + kid))["status"], "Revoked");
  EXPECT_EQ(s.ok(s.post("/api/slks/delete", {{"slk_id", kid}})), json({{"deleted", true}}));
  EXPECT_EQ(s.ok(s.get("/api/slks")), json::array());
}

TEST_F(WebAgentE2E, ContactRoutes) {
  const std::string a1 = "11111111111111111111111111111112";
  const std::string a2 = "So11111111111111111111111111111111111111112";
  auto id = s.ok(s.post("/api/address-book/add", {{"name", "alice"}, {"address", a1}}))["id"];
  ASSERT_TRUE(id.is_number_integer());
  s.ok(s.post("/api/address-book/add", {{"name", "bob"}, {"address", a2}, {"network", "solana"}, {"memo", "rent"}}));
  auto list = s.get("/api/address-book");
  EXPECT_EQ(list.body,
            json({{"data",
                   {{{"address", a1}, {"id", id}, {"memo", nullptr}, {"name", "alice"}, {"network", "solana"}},
                    {{"address", a2}, {"id", id.get<std::int64_t>() + 1}, {"memo", "rent"}, {"name", "bob"}, {"network", "solana"}}}},
                  {"ok", true}})
                .dump());
  // The same address and network twice: refused in plain words.
  EXPECT_EQ(s.error(s.post("/api/address-book/add", {{"name", "again"}, {"address", a1}})),
            "Daemon error: Another contact already has the address " + a1);
  EXPECT_EQ(s.ok(s.get("/api/address-book")).size(), 2u);
  // Update and delete.
  EXPECT_EQ(s.ok(s.post("/api/address-book/update", {{"id", id}, {"name", "alice2"}, {"address", a1}, {"memo", "m"}})),
            json({{"updated", true}}));
  auto first = s.ok(s.get("/api/address-book"))[0];
  EXPECT_EQ(first["name"], "alice2");
  EXPECT_EQ(first["memo"], "m");
  EXPECT_EQ(s.error(s.post("/api/address-book/update", {{"id", id.get<std::int64_t>() + 1}, {"name", "x"}, {"address", a1}})),
            "Daemon error: Another contact already has the address " + a1);
  EXPECT_EQ(s.ok(s.post("/api/address-book/delete", {{"id", id}})), json({{"deleted", true}}));
  EXPECT_EQ(s.ok(s.get("/api/address-book")).size(), 1u);
  // Deleted already (elsewhere): said so.
  EXPECT_EQ(s.error(s.post("/api/address-book/delete", {{"id", id}})), "Daemon error: The contact was already deleted");
  EXPECT_EQ(s.post("/api/address-book/delete", {{"id", "one"}}).status, 422);
}
