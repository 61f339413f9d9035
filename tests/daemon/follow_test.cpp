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

#include "../common/key_params.hpp"
#include "../common/request_ids.hpp"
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

}  // namespace
