// What every front end is told of a change it did not make, by the daemon's
// own dispatch (the events each client connection carries): a wallet or a
// key made, changed or deleted, from any front end or by an agent, is
// announced with its whole id, and only once it happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "../common/key_params.hpp"
#include "../common/request_ids.hpp"
#include "daemon/unix_listener.hpp"
#include "in_process_daemon.hpp"

namespace {

using zazu_daemon_test::InProcessDaemon;
using zazu_daemon_test::json;
using zazu_test::rid;

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

TEST(FollowChanges, EveryWalletAndKeyChangeIsAnnouncedWithItsId) {
  InProcessDaemon d;
  std::string wallet, imported, key, agents_key, agents_token;
  struct Case {
    const char* what;
    std::string event;                  // its name
    std::function<std::string()> make;  // makes the change; the id the event names
  };
  const Case cases[] = {
      {"a wallet made", "wallet_changed",
       [&] {
         wallet = d.ok("WalletCreate", {{"name", "first"}, {"password", nullptr}, {"network", "sol"}})["id"];
         return wallet;
       }},
      {"a wallet imported", "wallet_changed",
       [&] {
         imported = d.ok("WalletImport", {{"name", "seeded"}, {"seed_phrase", kPhrase}, {"network", "sol"}})["id"];
         return imported;
       }},
      {"a failed rename announces nothing; a rename by the wallet's name names its id", "wallet_changed",
       [&] {
         d.error("WalletRename", {{"wallet_id", "no such wallet"}, {"new_name", "x"}});
         d.ok("WalletRename", {{"wallet_id", "first"}, {"new_name", "renamed"}});
         return wallet;
       }},
      {"its network and endpoint, by an id prefix", "wallet_changed",
       [&] {
         d.ok("WalletUpdateSettings", {{"wallet_id", wallet.substr(0, 8)},
                                       {"cluster", "devnet"},
                                       {"custom_rpc_url", "http://127.0.0.1:9"},
                                       {"auto_refresh_secs", 30}});
         return wallet;
       }},
      {"pinned", "wallet_changed",
       [&] {
         d.ok("WalletPin", {{"wallet_id", imported}, {"pinned", true}});
         return imported;
       }},
      {"its protection", "wallet_changed",
       [&] {
         d.ok("WalletChangeProtection", {{"wallet_id", imported},
                                         {"old_password", ""},
                                         {"new_password", "a long password"},
                                         {"protection_level", "password"}});
         return imported;
       }},
      {"the endpoint of a network: any wallet", "wallet_changed",
       [&] {
         d.ok("UpdateRpcOverrides", {{"devnet_rpc_url", "http://127.0.0.1:9"}});
         return std::string();
       }},
      {"a wallet deleted", "wallet_changed",
       [&] {
         d.ok("WalletDelete", {{"wallet_id", imported}});
         return imported;
       }},
      {"a key made", "slk_changed",
       [&] {
         key = d.ok("SlkCreate", zazu_test::key_params({{"name", "made here"}}))["id"];
         return key;
       }},
      {"a key revoked", "slk_changed",
       [&] {
         d.ok("SlkRevoke", {{"slk_id", key}});
         return key;
       }},
      {"a key deleted", "slk_changed",
       [&] {
         d.ok("SlkDelete", {{"slk_id", key}});
         return key;
       }},
      {"a key an agent revokes by its token, as the human approved", "slk_changed",
       [&] {
         const json k = d.ok("SlkCreate", zazu_test::key_params({{"name", "the agent's"}}));
         EXPECT_EQ(d.next_event("slk_changed")["data"]["id"], k["id"]);
         const std::string id = rid("revoke");
         auto answer = d.ask({{"type", "slk_revoke"}, {"request_id", id}, {"token", k["token"]}});
         EXPECT_TRUE(d.held(id));
         d.ok("ApproveRequest", {{"request_id", id}});
         const json got = zazu_daemon_test::answer_of(answer);
         EXPECT_EQ(got["revoked"], true) << got.dump();
         return k["id"].get<std::string>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = c.make();
    const json e = d.next_event(c.event);
    if (!e.is_null()) {  // a missing event is a failure of its own
      EXPECT_EQ(e["data"]["id"], id) << e.dump();
    }
  }
}

// A change of the settings (from any front end: the settings or the
// networks' endpoints) is announced, so that every Settings screen shows
// what the daemon holds.
TEST(FollowChanges, ASettingsChangeIsAnnounced) {
  InProcessDaemon d;
  d.ok("UpdateSettings", {{"settings_json", R"({"hide_balance":true})"}});
  EXPECT_FALSE(d.next_event("settings_changed").is_null());
  d.ok("UpdateRpcOverrides", {{"devnet_rpc_url", "http://127.0.0.1:9"}});
  EXPECT_FALSE(d.next_event("settings_changed").is_null());
}

// What the daemon sees happen is written to the user log by the daemon, once
// (the front ends show it and write only what their own human did): a
// request that waits for the human is one "New request pending" line.
TEST(FollowChanges, ARequestWaitingIsWrittenToTheUserLogOnce) {
  InProcessDaemon d;
  const std::filesystem::path log = d.dir.path / "user.log";
  d.ok("UpdateSettings", {{"settings_json", json{{"log_to_file", true}, {"log_file_path", log.string()}}.dump()}});
  const std::string id = rid("logged");
  auto answer = d.ask({{"type", "wallet_list"}, {"request_id", id}});
  ASSERT_TRUE(d.held(id));
  std::vector<json> lines;
  for (int i = 0; i < 400 && lines.empty(); ++i) {
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    if (lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "New request pending: List wallets") << lines[0].dump();
  EXPECT_EQ(lines[0]["category"], "request");
  EXPECT_EQ(lines[0]["request_id"], id);
  d.ok("DenyRequest", {{"request_id", id}});
  zazu_daemon_test::answer_of(answer);
}

// A front end that falls behind a burst of events (it reads nothing while
// they come, more than its socket and the daemon hold for it) is told, on
// its own connection, how many it lost, before the events that follow the
// loss; every other event comes in order, and the connection goes on.
TEST(FollowChanges, AConnectionThatFallsBehindIsToldHowManyEventsItLost) {
  InProcessDaemon d;
  namespace asio = boost::asio;
  asio::local::stream_protocol::socket mine(d.rt.io), daemons(d.rt.io);
  asio::local::connect_pair(mine, daemons);
  auto listener = std::make_shared<vevad::unix_listener::Listener>(
      d.rt.io, vevad::unix_listener::Texts{"test", "", "", "", ""});
  vevad::client_listener::serve(d.ctx)(std::move(daemons),
                                       std::make_shared<vevad::unix_listener::Slot>(listener, -1));
  const int fd = mine.native_handle();
  const timeval patience{20, 0};
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
  std::string buffered;
  const auto next_line = [&]() -> json {
    for (;;) {
      if (const auto nl = buffered.find('\n'); nl != std::string::npos) {
        json line = json::parse(buffered.substr(0, nl));
        buffered.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return nullptr;
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  };
  // Served (and so following the events) once a command is answered.
  const std::string status = R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n";
  ASSERT_EQ(::send(fd, status.data(), status.size(), MSG_NOSIGNAL), static_cast<ssize_t>(status.size()));
  ASSERT_EQ(next_line()["id"], "s");

  constexpr int kBurst = 3000;
  const std::string description(1000, 'x');
  for (int i = 0; i < kBurst; ++i)
    d.ctx->events->send(zazu_proto::event::RequestReceived{std::to_string(i), "wallet_list", description});
  std::uint64_t lost = 0, received = 0;
  int last = -1;
  bool told_before_the_rest = true;
  while (last != kBurst - 1) {
    const json e = next_line();
    ASSERT_FALSE(e.is_null()) << "the connection ended after " << last;
    if (e["event"] == "events_lost") {
      lost += e["data"]["count"].get<std::uint64_t>();
      continue;
    }
    ASSERT_EQ(e["event"], "request_received") << e.dump();
    const int n = std::stoi(e["data"]["request_id"].get<std::string>());
    // In order, every earlier event either delivered or said lost before
    // this one.
    told_before_the_rest = told_before_the_rest && static_cast<std::uint64_t>(n) == received + lost;
    last = n;
    ++received;
  }
  EXPECT_GT(lost, 0u) << "the burst did not get ahead of the connection";
  EXPECT_TRUE(told_before_the_rest);
  EXPECT_EQ(lost + received, static_cast<std::uint64_t>(kBurst));
  std::printf("%d events sent to a connection that read none: %llu delivered, %llu said lost\n", kBurst,
              static_cast<unsigned long long>(received), static_cast<unsigned long long>(lost));
  // It goes on: the next event comes alone.
  d.ctx->events->send(zazu_proto::event::SettingsChanged{});
  EXPECT_EQ(next_line()["event"], "settings_changed");
}

}  // namespace
