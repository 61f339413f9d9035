// Stored balances and history through the daemon's client socket, against
// the local Solana runtime (two runtimes standing for two networks): a
// stored figure belongs to the network it was read on, a balance never read
// is not known, no page of history leaves a transaction out, a balance read
// before the wallet's last transaction says so until it is read again, and
// an endpoint that never answers costs seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <set>

#include "daemon_harness.hpp"
#include "http/client.hpp"
#include "peers.hpp"

using namespace zazu_e2e;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

struct HistoryTest : DaemonTest {
  void SetUp() override {
    if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
    start();
  }
  json create(const std::string& name) {
    return ok("WalletCreate", {{"name", name}, {"password", nullptr}, {"network", "sol"}});
  }
  json row_of(const std::string& id) {
    for (auto& w : ok("WalletList"))
      if (w["id"] == id) return w;
    return json();
  }
  // Every page of the wallet's history, `page` at a time, to the first empty one.
  std::vector<std::string> all_pages(const std::string& id, int page) {
    std::vector<std::string> out;
    for (int offset = 0;; offset += page) {
      auto r = cmd("WalletTransactions", {{"wallet_id", id}, {"limit", page}, {"offset", offset}});
      EXPECT_EQ(r["status"], "ok") << r.dump();
      if (r["status"] != "ok" || r["data"].empty()) break;
      for (const auto& e : r["data"]) {
        EXPECT_FALSE(e.contains("stale")) << e.dump();
        out.push_back(e["signature"]);
      }
    }
    return out;
  }
};

// `count` airdrops to `address` in one batch of JSON-RPC calls, each of its
// own amount (from `first` lamports up); their signatures.
std::vector<std::string> airdrops(const zazu_peers::RpcServer& rpc, const std::string& address, int count,
                                  std::uint64_t first) {
  json batch = json::array();
  for (int i = 0; i < count; ++i)
    batch.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "requestAirdrop"}, {"params", {address, first + i}}});
  auto r = zazu_http::post_json(rpc.url(), batch.dump());
  if (!r) throw std::runtime_error("airdrops failed: " + r.error().text);
  std::vector<std::string> out;
  for (const auto& a : json::parse(r->body)) {
    if (!a.contains("result")) throw std::runtime_error("airdrop failed: " + a.dump());
    out.push_back(a["result"]);
  }
  return out;
}

// The runtime's whole list of the address's signatures, newest first.
std::vector<std::string> chain_list(const zazu_peers::RpcServer& rpc, const std::string& address) {
  std::vector<std::string> out;
  for (;;) {
    json cfg = {{"limit", 1000}};
    if (!out.empty()) cfg["before"] = out.back();
    auto page = rpc.call("getSignaturesForAddress", {address, cfg});
    for (const auto& e : page) out.push_back(e["signature"]);
    if (page.size() < 1000) return out;
  }
}

int calls_of(const zazu_peers::RpcServer& rpc, const std::string& method) {
  int n = 0;
  for (const auto& r : rpc.requests()) n += r["method"] == method ? 1 : 0;
  return n;
}

std::vector<std::string> signatures_of(const json& page) {
  std::vector<std::string> out;
  for (const auto& e : page) out.push_back(e["signature"]);
  return out;
}

// A wallet moved from devnet to mainnet (each a runtime of its own) and back:
// each network's rows and balance are answered on that network only, in its
// own order; the first mainnet read lists mainnet alone (no paging back for
// a devnet signature it never finds); with mainnet out of reach its own
// stored figure is answered, never devnet's; a figure never read on a
// network is answered as not known, whatever another network holds.
TEST_F(HistoryTest, AStoredFigureBelongsToTheNetworkItWasReadOn) {
  zazu_peers::RpcServer dev;
  auto main = std::make_unique<zazu_peers::RpcServer>();
  ok("UpdateRpcOverrides", {{"devnet_rpc_url", dev.url()}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", main->url()}});
  const json w = create("moving");
  const std::string id = w["id"], address = w["address"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "devnet"}, {"auto_refresh_secs", 0}});

  const auto on_dev = airdrops(dev, address, 3, 500'000'000);
  const std::uint64_t dev_balance = dev.balance(address);
  EXPECT_EQ(ok("WalletBalance", {{"wallet_id", id}})["balance_lamports"], dev_balance);
  EXPECT_EQ(signatures_of(ok("WalletTransactions", {{"wallet_id", id}, {"limit", 50}})), chain_list(dev, address));

  ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "mainnet"}, {"auto_refresh_secs", 0}});
  // Nothing read on mainnet yet: devnet's figure is not mainnet's.
  json row = row_of(id);
  EXPECT_EQ(row["cluster"], "mainnet");
  EXPECT_EQ(row["balance_unknown"], true) << row.dump();
  EXPECT_EQ(row["balance"], 0) << row.dump();
  json details = ok("WalletDetails", {{"wallet_id", id}});
  EXPECT_EQ(details["balance_unknown"], true) << details.dump();

  const auto on_main = airdrops(*main, address, 1, 700'000'000);
  main->call("zazuTest_clearRequests");
  const json main_history = ok("WalletTransactions", {{"wallet_id", id}, {"limit", 50}});
  EXPECT_EQ(signatures_of(main_history), on_main) << main_history.dump();
  EXPECT_LE(calls_of(*main, "getSignaturesForAddress"), 2) << main->requests().dump();
  const json main_read = ok("WalletBalance", {{"wallet_id", id}});
  EXPECT_EQ(main_read["balance_lamports"], 700'000'000ull);
  EXPECT_EQ(main_read["stale"], false);

  // Mainnet out of reach: its own stored figures, marked stale.
  main.reset();
  const json stale = ok("WalletBalance", {{"wallet_id", id}});
  EXPECT_EQ(stale["balance_lamports"], 700'000'000ull) << stale.dump();
  EXPECT_EQ(stale["stale"], true);
  EXPECT_EQ(stale["as_of"], main_read["as_of"]);
  EXPECT_FALSE(stale.contains("balance_unknown")) << stale.dump();
  const json stale_history = ok("WalletTransactions", {{"wallet_id", id}, {"limit", 50}});
  EXPECT_EQ(signatures_of(stale_history), on_main) << stale_history.dump();
  for (const auto& e : stale_history) EXPECT_EQ(e["stale"], true);

  // Back on devnet: its own rows, in its own order; its balance read again.
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "devnet"}, {"auto_refresh_secs", 0}});
  EXPECT_EQ(row_of(id)["balance_unknown"], true);
  const auto back = signatures_of(ok("WalletTransactions", {{"wallet_id", id}, {"limit", 50}}));
  EXPECT_EQ(back, chain_list(dev, address));
  EXPECT_EQ(back.size(), on_dev.size());
  EXPECT_EQ(ok("WalletBalance", {{"wallet_id", id}})["balance_lamports"], dev_balance);
  row = row_of(id);
  EXPECT_EQ(row["balance"], dev_balance);
  EXPECT_FALSE(row.contains("balance_unknown")) << row.dump();
}

// Figures stored before networks were kept (a history row, a balance read
// with its time) stay readable: the next start gives them to the wallet's
// network of that moment, and they are never another network's.
TEST_F(HistoryTest, FiguresFromBeforeNetworksStayTheWalletsNetworks) {
  const json w = create("older");
  const std::string id = w["id"], address = w["address"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "testnet"}, {"custom_rpc_url", "http://127.0.0.1:9"}});
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  const auto db = (env.data_home / "zazu" / "zazu.db").string();
  const std::string sql =
      "INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, success, direction, amount, "
      "fetched_at, decimals) VALUES ('before', '" + address + "', 7, 1700000000, 1, 'Sent', 5000, 1, 9);"
      "UPDATE wallets SET balance = 2500000000, balance_read_at = '2026-01-02T03:04:05+00:00' WHERE id = '" + id +
      "';";
  ASSERT_EQ(std::system(("sqlite3 '" + db + "' \"" + sql + "\"").c_str()), 0);
  start();

  const json history = ok("WalletTransactions", {{"wallet_id", id}});
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["signature"], "before");
  EXPECT_EQ(history[0]["stale"], true);
  const json balance = ok("WalletBalance", {{"wallet_id", id}});
  EXPECT_EQ(balance["balance_lamports"], 2'500'000'000ull) << balance.dump();
  EXPECT_EQ(balance["as_of"], "2026-01-02T03:04:05Z");
  EXPECT_FALSE(balance.contains("balance_unknown")) << balance.dump();
  // Testnet's: not shown on mainnet.
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "mainnet"}, {"custom_rpc_url", "http://127.0.0.1:9"}});
  EXPECT_TRUE(error("WalletTransactions", {{"wallet_id", id}}).starts_with("The network could not be reached at "));
  EXPECT_EQ(ok("WalletBalance", {{"wallet_id", id}})["balance_unknown"], true);
}

// A wallet whose balance was never read (its endpoint down since it was
// made) is answered as not known on every path of the client socket, never
// as 0; once the endpoint answers, its figure.
TEST_F(HistoryTest, ABalanceNeverReadIsNotKnown) {
  const json w = create("offline import");
  const std::string id = w["id"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", "http://127.0.0.1:9"}});
  const json read = ok("WalletBalance", {{"wallet_id", id}});
  EXPECT_EQ(read["balance_unknown"], true) << read.dump();
  EXPECT_EQ(read["stale"], true);
  EXPECT_FALSE(read.contains("as_of")) << read.dump();
  EXPECT_EQ(row_of(id)["balance_unknown"], true);
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", id}})["balance_unknown"], true);

  zazu_peers::RpcServer rpc;
  rpc.airdrop(w["address"], 1'500'000'000ull);
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});
  const json fresh = ok("WalletBalance", {{"wallet_id", id}});
  EXPECT_EQ(fresh["balance_lamports"], 1'500'000'000ull);
  EXPECT_FALSE(fresh.contains("balance_unknown")) << fresh.dump();
  const json row = row_of(id);
  EXPECT_EQ(row["balance_sol"], "1.500000000");
  EXPECT_FALSE(row.contains("balance_unknown")) << row.dump();
}

// 2,150 new incoming transfers (dust) after a stored one: the first page
// reads what it shows (not every new transaction), and paging to the end
// lists every transaction of the chain once, in the chain's order.
TEST_F(HistoryTest, NoPageLeavesATransactionOut) {
  zazu_peers::RpcServer rpc;
  const json w = create("spammed");
  const std::string id = w["id"], address = w["address"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});
  airdrops(rpc, address, 1, 2'000'000'000);
  ASSERT_EQ(ok("WalletTransactions", {{"wallet_id", id}, {"limit", 20}}).size(), 1u);

  airdrops(rpc, address, 2150, 1'000);
  const auto chain = chain_list(rpc, address);
  ASSERT_EQ(chain.size(), 2151u);
  rpc.call("zazuTest_clearRequests");
  json first;
  const auto took = time_of([&] { first = ok("WalletTransactions", {{"wallet_id", id}, {"limit", 20}}); });
  EXPECT_EQ(signatures_of(first), std::vector<std::string>(chain.begin(), chain.begin() + 20));
  EXPECT_LE(calls_of(rpc, "getTransaction"), 20) << "the first page read more than it shows";
  std::printf("first page of 20 over 2,150 new transactions: %.1f s, %d getTransaction calls\n", took.count() / 1000.0,
              calls_of(rpc, "getTransaction"));

  const auto listed = all_pages(id, 100);
  EXPECT_EQ(listed.size(), chain.size());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << "a transaction listed twice";
  EXPECT_TRUE(listed == chain) << "the pages are not the chain's list";

  // More arrive; the pages still list each once.
  const auto more = airdrops(rpc, address, 120, 5'000);
  const auto again = all_pages(id, 50);
  EXPECT_TRUE(again == chain_list(rpc, address)) << again.size();
}

// A send whose outcome the daemon never learnt (killed while awaiting it):
// at the next start the wallet's stored balance is marked as read before
// that send until it is read again, and the daemon reads it again at once
// without being asked; an endpoint that cannot say keeps the mark.
TEST_F(HistoryTest, ABalanceReadBeforeAnUnknownOutcomeIsNotShownAsCurrent) {
  zazu_peers::RpcServer rpc;
  const json w = create("sender");
  const std::string id = w["id"], address = w["address"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});
  rpc.airdrop(address, 3'000'000'000ull);
  ASSERT_EQ(ok("WalletBalance", {{"wallet_id", id}})["balance_lamports"], 3'000'000'000ull);
  const std::string to = create("recipient")["address"];

  // The send lands on the runtime and the daemon is killed while it waits.
  const auto killed_mid_send = [&](const std::string& amount) {
    ok("UnlockWallet", {{"wallet_id", id}, {"password", ""}});
    const std::uint64_t before = rpc.balance(address);
    rpc.call("zazuTest_setStatusDelay", {1'000'000});
    LineClient sending(daemon->socket());
    sending.send_raw(json{{"id", "s"}, {"action", act("WalletSend", {{"wallet_id", id}, {"recipient", to}, {"amount", amount}})}}
                         .dump() + "\n");
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (rpc.balance(address) == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_NE(rpc.balance(address), before) << "the send never reached the runtime";
    daemon->signal(SIGKILL);
    daemon->wait_exit();
    rpc.call("zazuTest_setStatusDelay", {0});
  };

  // The endpoint cannot say at the next start: the stored figure is marked.
  ASSERT_NO_FATAL_FAILURE(killed_mid_send("0.5"));
  rpc.inject("getBalance", "rpcError", 1'000'000);
  start();
  json row = row_of(id);
  EXPECT_EQ(row["balance"], 3'000'000'000ull);
  EXPECT_EQ(row["balance_outdated"], true) << row.dump();
  const json stale = ok("WalletBalance", {{"wallet_id", id}});
  EXPECT_EQ(stale["stale"], true);
  EXPECT_EQ(stale["balance_outdated"], true) << stale.dump();
  rpc.call("zazuTest_clearInjections");
  const json fresh = ok("WalletBalance", {{"wallet_id", id}});
  EXPECT_EQ(fresh["balance_lamports"], rpc.balance(address));
  EXPECT_FALSE(fresh.contains("balance_outdated")) << fresh.dump();
  EXPECT_FALSE(row_of(id).contains("balance_outdated"));

  // The endpoint answers: the daemon reads the balance again by itself.
  ASSERT_NO_FATAL_FAILURE(killed_mid_send("0.25"));
  const std::uint64_t landed = rpc.balance(address);
  start();
  row = row_of(id);
  EXPECT_TRUE(row["balance"] == landed || row["balance_outdated"] == true) << row.dump();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while ((row["balance"] != landed || row.contains("balance_outdated")) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    row = row_of(id);
  }
  EXPECT_EQ(row["balance"], landed) << row.dump();
  EXPECT_FALSE(row.contains("balance_outdated")) << row.dump();
}

// With no room to write (the daemon's files may not grow: its file size
// limit lowered to nothing), a history page is never answered ok and empty
// or short while the chain holds it; once there is room again every row is
// stored and listed.
TEST_F(HistoryTest, WithTheDiskFullNoPageIsAnsweredEmpty) {
  // The daemon of this test ignores SIGXFSZ: a write beyond its limit fails
  // instead of ending it.
  c.reset();
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait_exit(), 0) << daemon->log();
  daemon = std::make_unique<DaemonProcess>(env, std::vector<std::string>{}, [] { ::signal(SIGXFSZ, SIG_IGN); });
  ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
  c = std::make_unique<LineClient>(daemon->socket());
  zazu_peers::RpcServer rpc;
  const json w = create("full disk");
  const std::string id = w["id"], address = w["address"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});
  airdrops(rpc, address, 51, 1'000'000);
  const auto chain = chain_list(rpc, address);
  ASSERT_EQ(chain.size(), 51u);

  const auto file_limit = [&](rlim_t soft) {
    rlimit now{};
    ASSERT_EQ(::prlimit(daemon->pid(), RLIMIT_FSIZE, nullptr, &now), 0);
    now.rlim_cur = soft;
    ASSERT_EQ(::prlimit(daemon->pid(), RLIMIT_FSIZE, &now, nullptr), 0);
  };
  ASSERT_NO_FATAL_FAILURE(file_limit(0));
  struct Case {
    int offset;
    std::size_t from, to;  // of the chain's list
  } cases[] = {{0, 0, 20}, {20, 20, 40}, {40, 40, 51}};
  for (const auto& k : cases) {
    const json r = cmd("WalletTransactions", {{"wallet_id", id}, {"limit", 20}, {"offset", k.offset}});
    if (r["status"] != "ok") {
      EXPECT_NE(r.value("error", "").find("could not be stored"), std::string::npos) << r.dump();
      continue;
    }
    EXPECT_EQ(signatures_of(r["data"]), std::vector<std::string>(chain.begin() + k.from, chain.begin() + k.to))
        << "page at " << k.offset << ": " << r.dump();
  }
  ASSERT_NO_FATAL_FAILURE(file_limit(RLIM_INFINITY));
  EXPECT_TRUE(all_pages(id, 20) == chain);
}

// An endpoint that accepts and never answers costs a token list and a page
// of history seconds, not minutes, and each says in plain words that the
// network could not be reached, with the endpoint's host; so does one that
// refuses connections.
TEST_F(HistoryTest, ADeadEndpointCostsSecondsAndIsSaidPlainly) {
  SilentEndpoint hung;
  const json w = create("hung");
  const std::string id = w["id"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", hung.url()}});
  const std::string host = hung.url().substr(std::string("http://").size());
  for (const std::string command : {"WalletTokenList", "WalletTransactions"}) {
    std::string text;
    const auto took = time_of([&] { text = error(command, {{"wallet_id", id}}); });
    EXPECT_LT(took, 40s) << command;
    EXPECT_TRUE(text.starts_with("The network could not be reached at " + host + " (")) << command << ": " << text;
    std::printf("%s against an endpoint that never answers: %.1f s\n", command.c_str(), took.count() / 1000.0);
  }
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", "http://127.0.0.1:9"}});
  for (const std::string command : {"WalletTokenList", "WalletTransactions"}) {
    const std::string text = error(command, {{"wallet_id", id}});
    EXPECT_TRUE(text.starts_with("The network could not be reached at 127.0.0.1:9 (")) << command << ": " << text;
  }
}

}  // namespace
