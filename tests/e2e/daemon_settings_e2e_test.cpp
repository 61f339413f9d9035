// Settings, endpoint overrides, the log, the relay and the dapp commands of
// the daemon's client socket, through the real executable; the relay service
// is the local stand-in.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "daemon_harness.hpp"
#include "peers.hpp"
#include "ws_relay.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct SettingsTest : DaemonTest {
  void SetUp() override { start(); }
  void restart() {
    c.reset();
    daemon->signal(SIGINT);
    ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
    start();
  }
  json update(const json& settings) { return ok("UpdateSettings", {{"settings_json", settings.dump()}}); }
  fs::path default_log() const { return env.data_home / "zazu" / "zazu.log"; }
};

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST_F(SettingsTest, SettingsRoundTripMergeAndStayAcrossRestarts) {
  const json defaults = ok("GetSettings");
  EXPECT_EQ(defaults, json({{"theme", "Mocha"},
                            {"log_level", "Info"},
                            {"log_to_file", true},
                            {"log_file_path", nullptr},
                            {"log_max_size_mb", 0},
                            {"max_log_entries", 10000},
                            {"show_dashboard_animation", true},
                            {"hide_balance", false},
                            {"devnet_rpc_url", nullptr},
                            {"testnet_rpc_url", nullptr},
                            {"mainnet_rpc_url", nullptr},
                            {"cluster_rpc_urls",
                             {{"custom", ""},
                              {"devnet", "https://api.devnet.solana.com"},
                              {"mainnet", "https://api.mainnet-beta.solana.com"},
                              {"testnet", "https://api.testnet.solana.com"}}}}));
  // Members written in ascending byte order.
  auto raw = c->command("raw", act("GetSettings"));
  EXPECT_EQ(raw["data"].dump(), defaults.dump());

  // A partial update keeps everything it does not name.
  EXPECT_EQ(update({{"hide_balance", true}, {"theme", "latte"}}), json({{"saved", true}}));
  EXPECT_EQ(update({{"log_level", "warn"}}), json({{"saved", true}}));
  json changed = ok("GetSettings");
  EXPECT_EQ(changed["theme"], "Latte");
  EXPECT_EQ(changed["hide_balance"], true);
  EXPECT_EQ(changed["log_level"], "Warn");

  // What GetSettings gives is accepted back unchanged.
  EXPECT_EQ(update(changed), json({{"saved", true}}));
  EXPECT_EQ(ok("GetSettings"), changed);

  // Text that is not a settings record changes nothing.
  for (const std::string bad : {"not json", R"({"theme":"purple"})", R"({"hide_balance":"yes"})", "[1]"}) {
    auto e = error("UpdateSettings", {{"settings_json", bad}});
    EXPECT_TRUE(e.starts_with("Invalid settings JSON: ")) << bad << " -> " << e;
  }
  EXPECT_EQ(ok("GetSettings"), changed);

  // Endpoint overrides: an absent one is cleared; what is not http(s) is refused.
  EXPECT_EQ(ok("UpdateRpcOverrides", {{"devnet_rpc_url", "http://127.0.0.1:1/"}, {"testnet_rpc_url", "https://t.example"}}),
            json({{"saved", true}}));
  EXPECT_EQ(ok("UpdateRpcOverrides", {{"mainnet_rpc_url", "https://m.example/rpc"}}), json({{"saved", true}}));
  auto e = error("UpdateRpcOverrides", {{"devnet_rpc_url", "file:///etc/passwd"}});
  EXPECT_EQ(e, "Invalid devnet RPC URL: must be an http:// or https:// URL");
  json with_rpc = ok("GetSettings");
  EXPECT_EQ(with_rpc["devnet_rpc_url"], nullptr);
  EXPECT_EQ(with_rpc["testnet_rpc_url"], nullptr);
  EXPECT_EQ(with_rpc["mainnet_rpc_url"], "https://m.example/rpc");

  // Everything was stored.
  restart();
  EXPECT_EQ(ok("GetSettings"), with_rpc);
}

TEST_F(SettingsTest, LogsNewestFirstWithLimitAndLevel) {
  // No log file yet.
  EXPECT_EQ(ok("GetLogs", json::object()), json::array());

  std::string text;
  for (int i = 0; i < 300; ++i)
    text += json({{"level", i % 3 == 0 ? "warn" : "info"}, {"message", "m" + std::to_string(i)}}).dump() + "\n";
  text += "{torn\n5\r\n\xff\xfe\n";
  write_file(default_log(), text);

  auto all = ok("GetLogs", json::object());
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[0], 5);  // a line ending in CR LF reads like one ending in LF
  EXPECT_EQ(all[1]["message"], "m299");
  EXPECT_EQ(ok("GetLogs", {{"limit", 0}}), json::array());
  auto warns = ok("GetLogs", {{"limit", 3}, {"level", "WARN"}});
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_EQ(warns[0]["message"], "m297");
  EXPECT_EQ(warns[2]["message"], "m291");

  // The configured log file is the one read.
  const fs::path own = tmp.path / "own.log";
  write_file(own, R"({"level":"error","message":"own"})" "\n");
  update({{"log_file_path", own.string()}});
  EXPECT_EQ(ok("GetLogs", json::object()), json::array({{{"level", "error"}, {"message", "own"}}}));
}

TEST_F(SettingsTest, DaemonAndDappCommands) {
  auto status = ok("DaemonStatus");
  EXPECT_EQ(status["status"], "running");
  EXPECT_EQ(status["pid"], daemon->pid());
  EXPECT_EQ(ok("Subscribe", {{"events", json::array({"nothing", "at all"})}}), json({{"subscribed", true}}));
  // The WalletConnect relay of this daemon cannot be reached: the first
  // command reports it, and each later command of the person's tries a fresh
  // connection again (the service is not left dead).
  EXPECT_TRUE(error("WcConnect", {{"uri", "wc:abc@2?relay-protocol=irn&symKey=00"}})
                  .starts_with("Failed to connect to WalletConnect relay: WebSocket error: "));
  EXPECT_TRUE(error("WcDisconnect", {{"topic", "t"}}).starts_with("Failed to connect to WalletConnect relay: WebSocket error: "));
  EXPECT_EQ(ok("RelayStatus"), json({{"enabled", false}, {"connected", false}, {"relay_code", nullptr}}));
}

// The WalletConnect service is in place for the first command a daemon
// reads, however soon after the start it comes: the command is sent the
// moment the socket accepts, on several starts.
TEST(DaemonStart, TheFirstCommandFindsTheWalletConnectService) {
  for (int i = 0; i < 20; ++i) {
    TempDir tmp;
    DaemonProcess daemon(DaemonEnv{tmp.path / "sock", tmp.path / "data", tmp.path});
    std::unique_ptr<LineClient> c;
    for (auto until = std::chrono::steady_clock::now() + 20s; !c && std::chrono::steady_clock::now() < until;) {
      c = std::make_unique<LineClient>(daemon.socket());
      if (!c->connected()) c.reset();
      if (daemon.exited()) break;
      std::this_thread::yield();
    }
    ASSERT_TRUE(c) << daemon.log();
    const json status = c->command("s", act("WcStatus"));
    EXPECT_EQ(status["data"], json({{"connected", false}, {"running", true}, {"sessions", 0}})) << "start " << i;
  }
}

struct RelayTest : SettingsTest {
  zazu_peers::WsRelay relay{nullptr, true};

  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    SettingsTest::SetUp();
  }
  json relay_status() { return ok("RelayStatus"); }
  bool wait_connected(bool want) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (relay_status()["connected"] == want) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::size_t count(const std::string& kind) { return relay.entries(kind).size(); }
  bool wait_frames(std::size_t n) {
    relay.wait_log([&](const json&) { return count("text") >= n; }, 20s);
    return count("text") >= n;
  }
  // A request frame carrying a `wallet_list` agent request.
  void send_request(const std::string& frame_id, const std::string& request_id,
                    std::optional<std::string> token = std::nullopt) {
    json envelope = {{"request", {{"type", "wallet_list"}, {"request_id", request_id}}}};
    if (token) envelope["slk"] = *token;
    relay.send_text(json({{"type", "request"}, {"request_id", frame_id}, {"envelope", envelope}}).dump());
  }
  static json response_frame(const std::string& frame_id, json response) {
    return {{"type", "response"}, {"request_id", frame_id}, {"response", std::move(response)}};
  }
  bool wait_pending(const std::string& request_id) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      for (auto& r : ok("ListRequests"))
        if (r["id"] == request_id && r["status"] == "Pending") return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // A key that may read balances and lists on every wallet.
  static json key_params() {
    return {{"name", "relay key"},  {"wallet_ids", json::array()}, {"all_wallets", true}, {"duration_secs", 3600},
            {"can_balance", true}, {"can_receive", false},         {"can_send", false},   {"can_send_tokens", false},
            {"can_swap", false},   {"can_sign", false},            {"max_amount_per_tx", nullptr},
            {"total_amount", nullptr}, {"whitelist", json::array()}, {"allowed_tokens", json::array()},
            {"denied_tokens", json::array()}, {"token_constraints", json::object()}, {"max_slippage_bps", nullptr}};
  }
};

TEST_F(RelayTest, EnableConnectsAnswersFramesAndDisableCloses) {
  update({{"relay_url", relay.base_url()}});

  // A failed registration changes nothing.
  relay.next_registration(500, "service down", "text/plain");
  EXPECT_EQ(error("RelayEnable"), "Relay registration failed (500 Internal Server Error): service down");
  relay.next_registration(200, {{"relay_code", 7}, {"relay_secret", "s"}});
  EXPECT_EQ(error("RelayEnable"), "Missing relay_code in response");
  EXPECT_EQ(relay_status(), json({{"enabled", false}, {"connected", false}, {"relay_code", nullptr}, {"relay_url", relay.base_url()}}));

  auto enabled = ok("RelayEnable");
  EXPECT_EQ(enabled["enabled"], true);
  const std::string code = enabled["relay_code"];
  EXPECT_TRUE(code.starts_with("CODE-")) << code;
  ASSERT_TRUE(wait_connected(true)) << daemon->log();
  EXPECT_EQ(relay_status(), json({{"enabled", true}, {"connected", true}, {"relay_code", code}, {"relay_url", relay.base_url()}}));
  // The secret travels percent-encoded in the query and never into the log.
  const std::string opened = relay.entries("open").at(0)["url"];
  EXPECT_TRUE(opened.starts_with("/v1/ws?secret=s3cr%2Bt%2F")) << opened;
  EXPECT_EQ(daemon->log().find("s3cr"), std::string::npos);

  // A relay ping is answered.
  relay.send_text(R"({"type":"ping"})");
  ASSERT_TRUE(wait_frames(1)) << relay.log().dump();
  EXPECT_EQ(relay.frames()[0], json({{"type", "pong"}}));

  // Request frames run as agent requests: without a key (or with an empty
  // token) they wait for a human; under an active key they run at once.
  send_request("frame-1", "00000000-0000-4000-8000-0000000d0001");
  send_request("frame-3", "00000000-0000-4000-8000-0000000d0003", "");
  ASSERT_TRUE(wait_pending("00000000-0000-4000-8000-0000000d0001") && wait_pending("00000000-0000-4000-8000-0000000d0003")) << daemon->log();
  const std::string token = ok("SlkCreate", key_params())["token"];
  send_request("frame-2", "00000000-0000-4000-8000-0000000d0002", token);
  ASSERT_TRUE(wait_frames(2)) << relay.log().dump();
  EXPECT_EQ(relay.frames()[1], response_frame("frame-2", {{"type", "wallet_list"}, {"request_id", "00000000-0000-4000-8000-0000000d0002"},
                                                           {"wallets", json::array()}}));
  EXPECT_EQ(ok("ApproveRequest", {{"request_id", "00000000-0000-4000-8000-0000000d0001"}}), json({{"approved", true}, {"outcome", {{"ok", true}}}, {"request_id", "00000000-0000-4000-8000-0000000d0001"}}));
  ASSERT_TRUE(wait_frames(3)) << relay.log().dump();
  EXPECT_EQ(relay.frames()[2], response_frame("frame-1", {{"type", "wallet_list"}, {"request_id", "00000000-0000-4000-8000-0000000d0001"},
                                                           {"wallets", json::array()}}));
  EXPECT_EQ(ok("DenyRequest", {{"request_id", "00000000-0000-4000-8000-0000000d0003"}}), json({{"denied", true}, {"request_id", "00000000-0000-4000-8000-0000000d0003"}}));
  ASSERT_TRUE(wait_frames(4)) << relay.log().dump();
  EXPECT_EQ(relay.frames()[3], response_frame("frame-3", {{"type", "error"}, {"request_id", "00000000-0000-4000-8000-0000000d0003"},
                                                           {"message", "Request denied by user"}}));

  // A lost connection is made again.
  relay.destroy_all();
  relay.wait_log([&](const json&) { return count("open") >= 2; }, 20s);
  EXPECT_EQ(count("open"), 2u);

  // The relay stays enabled across a restart: the daemon connects at start.
  restart();
  relay.wait_log([&](const json&) { return count("open") >= 3; }, 20s);
  EXPECT_EQ(count("open"), 3u) << daemon->log();
  ASSERT_TRUE(wait_connected(true));

  EXPECT_EQ(ok("RelayDisable"), json({{"enabled", false}}));
  EXPECT_EQ(count("unregister"), 1u);
  relay.wait_log([&](const json&) { return count("close") >= 3; }, 20s);
  EXPECT_EQ(count("close"), 3u);
  EXPECT_EQ(relay_status(), json({{"enabled", false}, {"connected", false}, {"relay_code", nullptr}, {"relay_url", relay.base_url()}}));
  // The base address stays; the code and secret are gone for good.
  restart();
  EXPECT_EQ(relay_status(), json({{"enabled", false}, {"connected", false}, {"relay_code", nullptr}, {"relay_url", relay.base_url()}}));
  EXPECT_EQ(count("open"), 3u);
}

TEST_F(RelayTest, UnregisteringWithTheServiceUnreachableStillClears) {
  update({{"relay_url", relay.base_url()}});
  ok("RelayEnable");
  ASSERT_TRUE(wait_connected(true));
  // The service moves away: the DELETE fails, the relay is off all the same.
  update({{"relay_url", "http://127.0.0.1:1"}});
  EXPECT_EQ(ok("RelayDisable"), json({{"enabled", false}}));
  EXPECT_EQ(relay_status(), json({{"enabled", false}, {"connected", false}, {"relay_code", nullptr}, {"relay_url", "http://127.0.0.1:1"}}));
  // Registration with nobody listening names the client's failure.
  EXPECT_TRUE(error("RelayEnable").starts_with("Relay registration failed: "));
}

}  // namespace
