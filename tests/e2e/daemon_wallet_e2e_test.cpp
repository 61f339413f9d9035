// Wallet management and chain commands through the daemon's client socket,
// against the local Solana runtime server for the chain.
#include <gtest/gtest.h>

#include <regex>

#include "../common/other_user.hpp"
#include "daemon_harness.hpp"
#include "peers.hpp"
#include "services.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;

namespace {

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct WalletTest : DaemonTest {
  void SetUp() override { start(); }
  json create(const std::string& name, std::optional<std::string> password = std::nullopt) {
    return ok("WalletCreate", {{"name", name}, {"password", password ? json(*password) : json(nullptr)}, {"network", "sol"}});
  }
};

TEST_F(WalletTest, CreateImportListAndDetails) {
  // Network names in any letter case; only Solana wallets can be generated.
  EXPECT_EQ(create("plain")["network"], "Solana");
  EXPECT_TRUE(error("WalletCreate", {{"name", "b"}, {"network", "Btc"}}).starts_with("Failed to generate wallet: "));
  EXPECT_TRUE(error("WalletCreate", {{"name", "e"}, {"network", "ETHEREUM"}}).starts_with("Failed to generate wallet: "));
  EXPECT_EQ(error("WalletCreate", {{"name", "m"}, {"network", "mainnet"}}), "Unknown network: mainnet");
  EXPECT_EQ(error("WalletImport", {{"name", "x"}, {"seed_phrase", kPhrase}, {"network", "bitcoin"}}),
            "Unknown network: bitcoin");
  EXPECT_EQ(error("WalletImport", {{"name", "x"}, {"network", "SOL"}}), "Provide either seed_phrase or private_key");

  auto imported = ok("WalletImport", {{"name", "seeded"}, {"seed_phrase", kPhrase}, {"password", "pw"}, {"network", "solana"}});
  EXPECT_EQ(imported.size(), 3u);
  // The same phrase again: the address is unique.
  EXPECT_TRUE(error("WalletImport", {{"name", "again"}, {"seed_phrase", kPhrase}, {"network", "sol"}})
                  .starts_with("Failed to save wallet: "));
  EXPECT_TRUE(error("WalletImport", {{"name", "k"}, {"private_key", "0OIl"}, {"network", "sol"}})
                  .starts_with("Invalid base58 private key: "));

  // Export the seeded wallet and import its private key under another name:
  // same address only if the first import was dropped, so delete it first.
  auto exported = ok("WalletExportSeed", {{"wallet_id", "seeded"}, {"password", "pw"}});
  EXPECT_EQ(exported["seed_phrase"], kPhrase);
  EXPECT_EQ(error("WalletExportSeed", {{"wallet_id", "seeded"}, {"password", "nope"}}), "Wrong password");
  EXPECT_EQ(ok("WalletDelete", {{"wallet_id", "seeded"}}), json({{"deleted", true}}));
  auto from_key = ok("WalletImport", {{"name", "keyed"}, {"private_key", exported["private_key"]}, {"network", "sol"}});
  EXPECT_EQ(from_key["address"], imported["address"]);
  EXPECT_EQ(ok("WalletExportSeed", {{"wallet_id", "keyed"}, {"password", ""}})["seed_phrase"], "");

  // The address derived by an independent implementation (the test peers).
  auto want = zazu_peers::crosscheck(json::array({{{"op", "derive"}, {"mnemonic", kPhrase}, {"path", "m/44'/501'/0'/0'"}}}));
  EXPECT_EQ(imported["address"], want[0]);

  auto list = ok("WalletList");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "keyed");  // newest first
  auto& w = list[1];
  EXPECT_EQ(w["network"], "solana");
  EXPECT_EQ(w["protection_level"], "cleartext");
  EXPECT_EQ(w["balance_sol"], "0.000000000");
  EXPECT_TRUE(w["custom_cluster"].is_null());
  EXPECT_EQ(w["unlock_timeout_secs"], 300);
  EXPECT_TRUE(std::regex_match(w["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
  // Members on the wire in key order.
  c->send_raw(R"({"id":"raw","action":{"type":"WalletDetails","params":{"wallet_id":"plain"}}})"
              "\n");
  auto raw = *c->read_line();
  auto data_pos = raw.find("\"data\":{");
  ASSERT_NE(data_pos, std::string::npos);
  EXPECT_LT(raw.find("\"address\""), raw.find("\"auto_refresh_secs\""));
  EXPECT_LT(raw.find("\"network\":\"Solana\""), raw.find("\"pinned\""));
  EXPECT_NE(raw.find("\"protection_level\":\"Cleartext\""), std::string::npos);
}

// A wallet's network has one rule, the daemon's: its answers carry the
// cluster it resolved (the configured one when the wallet names none), the
// endpoint its requests go to (overrides and the wallet's own address
// honoured) and its explorer link; the settings give each cluster's endpoint.
TEST_F(WalletTest, WalletAnswersCarryTheResolvedNetwork) {
  const std::string dev = "http://127.0.0.1:1/dev";
  ok("UpdateRpcOverrides", {{"devnet_rpc_url", dev}, {"testnet_rpc_url", nullptr}, {"mainnet_rpc_url", nullptr}});
  const std::string id = create("net")["id"];
  struct Case {
    json cluster, url;
    std::string want_cluster, want_url, want_link;
  } cases[] = {
      {nullptr, nullptr, "devnet", dev, "https://explorer.solana.com/tx/{tx}?cluster=devnet"},
      {"Main", nullptr, "mainnet", "https://api.mainnet-beta.solana.com", "https://explorer.solana.com/tx/{tx}"},
      {"testnet", "http://127.0.0.1:1/own", "testnet", "http://127.0.0.1:1/own",
       "https://explorer.solana.com/tx/{tx}?cluster=testnet"},
      {"localnet", nullptr, "devnet", dev, "https://explorer.solana.com/tx/{tx}?cluster=devnet"},
      // A network of its own: the explorer reaches it only through its
      // endpoint, named as the explorer expects; without one, no cluster.
      {"custom", nullptr, "custom", "", "https://explorer.solana.com/tx/{tx}"},
      {"custom", "http://127.0.0.1:1/own", "custom", "http://127.0.0.1:1/own",
       "https://explorer.solana.com/tx/{tx}?cluster=custom&customUrl=http%3A%2F%2F127.0.0.1%3A1%2Fown"},
  };
  for (const auto& c : cases) {
    ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", c.cluster}, {"custom_rpc_url", c.url}, {"auto_refresh_secs", 0}});
    const json details = ok("WalletDetails", {{"wallet_id", id}});
    const json listed = ok("WalletList")[0];
    for (const json& w : {details, listed}) {
      EXPECT_EQ(w["custom_cluster"], c.cluster) << w.dump();
      EXPECT_EQ(w["cluster"], c.want_cluster) << w.dump();
      EXPECT_EQ(w["rpc_url"], c.want_url) << w.dump();
      EXPECT_EQ(w["explorer_tx_url"], c.want_link) << w.dump();
    }
  }
  const json urls = ok("GetSettings")["cluster_rpc_urls"];
  EXPECT_EQ(urls, json({{"custom", ""}, {"devnet", dev}, {"mainnet", "https://api.mainnet-beta.solana.com"},
                        {"testnet", "https://api.testnet.solana.com"}}));
}

TEST_F(WalletTest, WalletReferences) {
  auto a = create("alpha");
  auto b = create("beta");
  const std::string ida = a["id"], idb = b["id"];
  // Whole id, id prefix, name.
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", ida}})["name"], "alpha");
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", ida.substr(0, 8)}})["name"], "alpha");
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", "beta"}})["id"], idb);
  // Empty, unknown, upper-case id: not found.
  EXPECT_EQ(error("WalletDetails", {{"wallet_id", ""}}), "Wallet '' not found");
  EXPECT_EQ(error("WalletDelete", {{"wallet_id", "zzz"}}), "Wallet 'zzz' not found");
  std::string upper = ida;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != ida) {
    EXPECT_EQ(error("WalletDetails", {{"wallet_id", upper}}), "Wallet '" + upper + "' not found");
  }
  // A reference that names two wallets (one's name, the other's id prefix)
  // is refused, and nothing is deleted.
  const std::string prefix = ida.substr(0, 8);
  ok("WalletRename", {{"wallet_id", idb}, {"new_name", prefix}});
  EXPECT_EQ(error("WalletDelete", {{"wallet_id", prefix}}),
            "Wallet '" + prefix + "' is ambiguous: it matches more than one wallet; use the full id");
  EXPECT_EQ(ok("WalletList").size(), 2u);
  // A whole id still selects exactly its wallet.
  EXPECT_EQ(ok("WalletDelete", {{"wallet_id", idb}}), json({{"deleted", true}}));
  EXPECT_EQ(ok("WalletList").size(), 1u);
}

TEST_F(WalletTest, UnlockPinSettingsAndProtection) {
  auto w = create("guarded", "secret");
  const std::string id = w["id"];
  EXPECT_EQ(ok("WalletPin", {{"wallet_id", id}, {"pinned", true}}), json({{"pinned", true}}));
  EXPECT_EQ(ok("WalletPin", {{"wallet_id", id}, {"pinned", false}}), json({{"pinned", false}}));
  EXPECT_EQ(ok("WalletUpdateSettings", {{"wallet_id", id}, {"cluster", "devnet"}, {"auto_refresh_secs", 30}}),
            json({{"updated", true}}));
  auto d = ok("WalletDetails", {{"wallet_id", id}});
  EXPECT_EQ(d["custom_cluster"], "devnet");
  EXPECT_EQ(d["auto_refresh_secs"], 30);
  EXPECT_EQ(d["protection_level"], "Password");

  // Locked: a send answers password_required whatever the amount says.
  auto send = json{{"wallet_id", id.substr(0, 6)}, {"recipient", w["address"]}, {"amount", "abc"}};
  auto r = cmd("WalletSend", send);
  EXPECT_EQ(r["status"], "password_required");
  EXPECT_EQ(r["data"], json({{"wallet_id", id}}));
  EXPECT_EQ(error("UnlockWallet", {{"wallet_id", id}, {"password", "wrong"}}), "Wrong password");
  EXPECT_EQ(ok("UnlockWallet", {{"wallet_id", id}, {"password", "secret"}}), json({{"unlocked", true}}));
  // Unlocked: the amount grammar applies.
  for (const char* bad : {"abc", "1,5", " 1.5", "", "1e", "."}) {
    send["amount"] = bad;
    EXPECT_EQ(error("WalletSend", send), "Invalid amount") << bad;
  }
  for (const char* neg : {"-1", "NaN"}) {
    send["amount"] = neg;
    EXPECT_TRUE(error("WalletSend", send).starts_with("Invalid amount: ")) << neg;
  }

  // A change of protection re-encrypts and locks the wallet again.
  EXPECT_EQ(error("WalletChangeProtection", {{"wallet_id", id}, {"old_password", "secret"}, {"new_password", "n"},
                                             {"protection_level", "Password"}}),
            "Invalid protection level: Password");
  EXPECT_TRUE(error("WalletChangeProtection", {{"wallet_id", id}, {"old_password", "bad"}, {"new_password", "n"},
                                               {"protection_level", "password"}})
                  .starts_with("Decrypt: "));
  EXPECT_EQ(ok("WalletChangeProtection", {{"wallet_id", id}, {"old_password", "secret"}, {"new_password", ""},
                                          {"protection_level", "cleartext"}}),
            json({{"changed", true}}));
  send["amount"] = "1";
  EXPECT_EQ(cmd("WalletSend", send)["status"], "password_required");
  EXPECT_EQ(error("UnlockWallet", {{"wallet_id", id}, {"password", "secret"}}), "Wrong password");
  EXPECT_EQ(ok("UnlockWallet", {{"wallet_id", id}, {"password", ""}}), json({{"unlocked", true}}));
  EXPECT_EQ(ok("WalletList")[0]["protection_level"], "cleartext");
  // A swap whose input is no mint address is refused before any quote.
  EXPECT_TRUE(error("WalletSwap", {{"wallet_id", id}, {"input_mint", "a"}, {"output_mint", "b"}, {"amount", "1"}})
                  .starts_with("Quote failed: "));
}

TEST_F(WalletTest, ChainCommandsOnTheLocalRuntime) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::RpcServer rpc;
  auto from = create("from", "pw");
  auto to = create("to");
  const std::string fid = from["id"], tid = to["id"];
  for (const auto& id : {fid, tid})
    ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});

  // Airdrop works on a locked wallet; the balance is read and stored.
  EXPECT_TRUE(ok("WalletAirdrop", {{"wallet_id", fid}, {"amount_sol", 2.5}}).contains("signature"));
  auto bal = ok("WalletBalance", {{"wallet_id", "from"}});
  // Read just now: when, in RFC 3339 UTC, and not stale.
  ASSERT_TRUE(bal.contains("as_of")) << bal.dump();
  const std::string as_of = bal["as_of"];
  EXPECT_TRUE(std::regex_match(as_of, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"))) << as_of;
  EXPECT_EQ(bal, json({{"wallet_id", fid}, {"name", "from"}, {"balance_lamports", 2500000000ull},
                       {"balance_sol", "2.500000000"}, {"as_of", as_of}, {"stale", false}}));
  EXPECT_EQ(ok("WalletList")[1]["balance"], 2500000000ull);
  // The endpoint down: the stored figure, marked stale, with the time it was
  // read (the daemon may have read it again since, announcing the airdrop's
  // balance: not earlier than the read above).
  ok("WalletUpdateSettings", {{"wallet_id", fid}, {"custom_rpc_url", "http://127.0.0.1:9"}});
  auto stale = ok("WalletBalance", {{"wallet_id", fid}});
  ASSERT_TRUE(stale.contains("as_of")) << stale.dump();
  EXPECT_GE(stale["as_of"].get<std::string>().substr(0, 19), as_of.substr(0, 19));
  EXPECT_EQ(stale, json({{"wallet_id", fid}, {"name", "from"}, {"balance_lamports", 2500000000ull},
                         {"balance_sol", "2.500000000"}, {"as_of", stale["as_of"]}, {"stale", true}}));
  ok("WalletUpdateSettings", {{"wallet_id", fid}, {"custom_rpc_url", rpc.url()}});

  // SOL moves exactly: 1.005 SOL is 1,005,000,000 lamports.
  ok("UnlockWallet", {{"wallet_id", fid}, {"password", "pw"}});
  auto sent = ok("WalletSend", {{"wallet_id", fid}, {"recipient", to["address"]}, {"amount", "+1.005"}});
  EXPECT_EQ(sent["amount"], "+1.005");
  EXPECT_EQ(sent["recipient"], to["address"]);
  EXPECT_EQ(rpc.balance(to["address"]), 1005000000ull);
  // An exponent is read exactly too.
  ok("WalletSend", {{"wallet_id", fid}, {"recipient", to["address"]}, {"amount", "5e-3"}});
  EXPECT_EQ(rpc.balance(to["address"]), 1010000000ull);
  // A recipient that is no address is refused in plain words, before the
  // chain is asked (a wallet whose endpoint is down says the same).
  EXPECT_EQ(error("WalletSend", {{"wallet_id", fid}, {"recipient", "hello world"}, {"amount", "1"}}),
            "Invalid recipient: \"hello world\" is not a Solana address");

  // A token of 9 decimals: 1.5 is 1,500,000,000 raw units.
  auto mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 9}}})).get<std::string>();
  rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", from["address"]}, {"amount", 5000000000ull}}}));
  auto tsent = ok("WalletTokenSend", {{"wallet_id", fid}, {"mint", mint}, {"recipient", to["address"]}, {"amount", "1.5"}});
  EXPECT_EQ(tsent["mint"], mint);
  auto ata = zazu_peers::crosscheck(json::array(
      {{{"op", "ata"}, {"wallet", to["address"]}, {"mint", mint}, {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}}}))[0]
                 .get<std::string>();
  EXPECT_EQ(rpc.token_amount(ata), 1500000000ull);
  EXPECT_EQ(error("WalletTokenSend", {{"wallet_id", tid}, {"mint", mint}, {"recipient", "bad"}, {"amount", "1"}}),
            "Invalid recipient: \"bad\" is not a Solana address");
  // Beyond what the wallet's account of the token holds: said with the
  // figures (the mint names the token: it has no symbol), nothing sent.
  const auto fee_payer = rpc.balance(from["address"]);
  EXPECT_EQ(error("WalletTokenSend", {{"wallet_id", fid}, {"mint", mint}, {"recipient", to["address"]}, {"amount", "3.5000001"}}),
            "Token send failed: not enough " + mint + ": holds 3.500000000, needs 3.500000100");
  // None of it at all: its account does not exist.
  auto other_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 2}}})).get<std::string>();
  EXPECT_EQ(error("WalletTokenSend", {{"wallet_id", fid}, {"mint", other_mint}, {"recipient", to["address"]}, {"amount", "1"}}),
            "Token send failed: not enough " + other_mint + ": holds 0.00, needs 1.00");
  EXPECT_EQ(rpc.balance(from["address"]), fee_payer);
  EXPECT_EQ(rpc.token_amount(ata), 1500000000ull);

  // The unlocked-only arms refuse a locked wallet with the service's text.
  EXPECT_EQ(error("WalletCloseTokenAccount", {{"wallet_id", tid}, {"token_account", ata}}), "Wallet is locked");
  // Token holdings and the chain's history.
  auto tokens = ok("WalletTokenList", {{"wallet_id", tid}});
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["mint"], mint);
  EXPECT_EQ(tokens[0]["amount"], 1500000000ull);
  EXPECT_EQ(tokens[0]["decimals"], 9);
  EXPECT_EQ(tokens[0]["token_account"], ata);
  // The first page reads the chain and stores it; later pages are the
  // stored rows past the offset.
  auto history = ok("WalletTransactions", {{"wallet_id", fid}, {"limit", 10}});
  ASSERT_TRUE(history.is_array());
  ASSERT_GE(history.size(), 3u);
  auto second = ok("WalletTransactions", {{"wallet_id", fid}, {"limit", 1}, {"offset", 1}});
  ASSERT_EQ(second.size(), 1u) << second.dump();
  EXPECT_EQ(second[0]["signature"], history[1]["signature"]);
  EXPECT_EQ(ok("WalletTransactions", {{"wallet_id", fid}, {"limit", 10}, {"offset", 40}}), json::array());
}

// Amounts reach base units exactly, with each mint's own decimals, on both
// token programs: an exact amount lands as exactly that many raw units; an
// amount finer than the token allows is refused and moves nothing, not even
// a fee.
TEST_F(WalletTest, AmountsTimesDecimalsOnBothTokenPrograms) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::RpcServer rpc;
  auto from = create("from");
  auto to = create("to");
  const std::string fid = from["id"], sender = from["address"], recipient = to["address"];
  ok("WalletUpdateSettings", {{"wallet_id", fid}, {"custom_rpc_url", rpc.url()}});
  ok("UnlockWallet", {{"wallet_id", fid}, {"password", ""}});
  rpc.airdrop(sender, 10'000'000'000ull);

  // SOL first: the tenth fraction digit is refused, zeros beyond the ninth are fine.
  const auto sol_before = rpc.balance(sender);
  EXPECT_EQ(error("WalletSend", {{"wallet_id", fid}, {"recipient", recipient}, {"amount", "0.0000000001"}}),
            "Invalid amount: 0.0000000001 (SOL has 9 decimal places)");
  EXPECT_EQ(error("WalletSend", {{"wallet_id", fid}, {"recipient", recipient}, {"amount", "1e-10"}}),
            "Invalid amount: 1e-10 (SOL has 9 decimal places)");
  EXPECT_EQ(rpc.balance(sender), sol_before);
  ok("WalletSend", {{"wallet_id", fid}, {"recipient", recipient}, {"amount", "0.0020000010000"}});
  EXPECT_EQ(rpc.balance(recipient), 2'000'001ull);

  struct Program {
    const char* name;
    const char* id;
  };
  for (const Program program : {Program{"token", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
                                Program{"token2022", "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb"}}) {
    for (const int decimals : {0, 2, 6, 9}) {
      SCOPED_TRACE(std::string(program.name) + " with " + std::to_string(decimals) + " decimals");
      std::uint64_t unit = 1;
      for (int i = 0; i < decimals; ++i) unit *= 10;
      const auto mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", decimals}, {"program", program.name}}})).get<std::string>();
      const auto source = rpc.call("zazuTest_mintTo", json::array({{{"mint", mint}, {"owner", sender}, {"amount", 1000 * unit}}})).get<std::string>();
      const auto atas = zazu_peers::crosscheck(json::array({{{"op", "ata"}, {"wallet", sender}, {"mint", mint}, {"program", program.id}},
                                                            {{"op", "ata"}, {"wallet", recipient}, {"mint", mint}, {"program", program.id}}}));
      ASSERT_EQ(source, atas[0]);
      const std::string destination = atas[1];
      // The smallest unit, one digit finer, trailing zeros, an exponent.
      const std::string smallest = decimals == 0 ? "1" : "0." + std::string(static_cast<std::size_t>(decimals) - 1, '0') + "1";
      const std::string finer = "0." + std::string(static_cast<std::size_t>(decimals), '0') + "1";
      struct Send {
        std::string amount;
        std::uint64_t raw;  // 0: refused
      };
      const std::vector<Send> sends = {
          {"3", 3 * unit},
          {smallest, 1},
          {finer, 0},
          {"2." + std::string(static_cast<std::size_t>(decimals) + 3, '0'), 2 * unit},
          {"1.5", decimals == 0 ? 0 : 3 * unit / 2},
          {"25e-1", decimals == 0 ? 0 : 5 * unit / 2},
          {"7e-" + std::to_string(decimals), 7},
      };
      std::uint64_t received = 0;
      for (const auto& s : sends) {
        SCOPED_TRACE(s.amount);
        const auto sol = rpc.balance(sender);
        json params = {{"wallet_id", fid}, {"mint", mint}, {"recipient", recipient}, {"amount", s.amount}};
        if (s.raw == 0) {
          EXPECT_EQ(error("WalletTokenSend", params), "Invalid amount: " + s.amount + " (this token has " + std::to_string(decimals) +
                                                          (decimals == 1 ? " decimal place)" : " decimal places)"));
          EXPECT_EQ(rpc.balance(sender), sol);
        } else {
          EXPECT_EQ(ok("WalletTokenSend", params)["mint"], mint);
          received += s.raw;
        }
        EXPECT_EQ(rpc.token_amount(source), 1000 * unit - received);
        if (received > 0) {
          EXPECT_EQ(rpc.token_amount(destination), received);
        }
      }
    }
  }
}

// Chain calls that hang hold up no other command: while balance reads wait
// on an endpoint that never answers (more of them than the daemon has
// threads for blocking work), a command that changes the state (an unlock, a
// delete) and the commands that read it answer at once.
TEST_F(WalletTest, AStalledEndpointHoldsUpNoOtherCommand) {
  using namespace std::chrono_literals;
  SilentEndpoint stalled;
  auto w = create("stalled");
  auto other = create("other", "pw");
  auto spare = create("spare");
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", stalled.url()}});

  const int reads = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 2;
  std::vector<std::unique_ptr<LineClient>> slow;
  for (int i = 0; i < reads; ++i) {
    slow.push_back(std::make_unique<LineClient>(daemon->socket()));
    slow.back()->send_raw(json{{"id", "slow"}, {"action", act("WalletBalance", {{"wallet_id", w["id"]}})}}.dump() + "\n");
  }
  ASSERT_TRUE(stalled.wait_requests(30s, 4)) << "the balance reads never reached the endpoint";

  // Far below the endpoint's 30-second time-out, and generous for a loaded machine.
  const auto bound = 5s;
  EXPECT_LT(time_of([&] { ok("UnlockWallet", {{"wallet_id", other["id"]}, {"password", "pw"}}); }), bound);
  EXPECT_LT(time_of([&] { ok("WalletRename", {{"wallet_id", other["id"]}, {"new_name", "renamed"}}); }), bound);
  EXPECT_LT(time_of([&] { EXPECT_EQ(ok("WalletList").size(), 3u); }), bound);
  EXPECT_LT(time_of([&] { ok("DaemonStatus"); }), bound);
  EXPECT_LT(time_of([&] { ok("WalletDelete", {{"wallet_id", spare["id"]}}); }), bound);
  EXPECT_LT(time_of([&] { EXPECT_EQ(ok("WalletList").size(), 2u); }), bound);

  // Once the endpoint goes away every read ends with the stored balance.
  stalled.stop();
  for (auto& c : slow) {
    auto line = c->read_line();
    ASSERT_TRUE(line) << "no answer to a stalled balance read";
    auto r = json::parse(*line);
    EXPECT_EQ(r["status"], "ok") << r.dump();
    EXPECT_EQ(r["data"]["balance_sol"], "0.000000000");
    EXPECT_EQ(r["data"]["stale"], true);
  }
}

TEST_F(WalletTest, BalanceFallsBackToTheStoredValueWhenTheEndpointIsDown) {
  auto w = create("offline");
  ok("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", "http://127.0.0.1:9"}});
  auto bal = ok("WalletBalance", {{"wallet_id", w["id"]}});
  EXPECT_EQ(bal["balance_lamports"], 0);
  EXPECT_EQ(bal["balance_sol"], "0.000000000");
  // Never read from the chain: stale, and no time to give.
  EXPECT_EQ(bal["stale"], true);
  EXPECT_FALSE(bal.contains("as_of")) << bal.dump();
}

// A wallet's secret as stored (its encrypted form, which a wallet without a
// password keeps under an empty one) does not outlive a change: once a
// password is set, changed or removed, or the wallet deleted, the bytes of
// the form it replaced are found neither in zazu.db nor in zazu.db-wal,
// while the current one is.
TEST_F(WalletTest, AnOldSecretLeavesTheDatabaseFiles) {
  const fs::path db = env.data_home / "zazu" / "zazu.db";
  // The stored ciphertext of a wallet, as bytes; empty when there is none.
  const auto stored = [&](const std::string& id) {
    std::string hex = zazu_test::run_command("sqlite3 '" + db.string() + "' \"SELECT hex(encrypted_blob) FROM wallet_secrets WHERE "
                                  "wallet_id = '" + id + "'\"");
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  };
  const auto on_disk = [&](const std::string& bytes) {
    std::vector<std::string> where;
    for (const fs::path& f : {db, fs::path(db.string() + "-wal")})
      if (fs::exists(f) && read_file(f).find(bytes) != std::string::npos) where.push_back(f.filename().string());
    return where;
  };
  using Where = std::vector<std::string>;
  auto w = create("guarded");
  const std::string id = w["id"];
  // Other wallets written around it, so that its pages are not the last ones.
  create("before");
  struct Step {
    const char* what;
    json params;  // WalletChangeProtection's, or null: WalletDelete
  };
  const std::vector<Step> steps = {
      {"password set", {{"old_password", ""}, {"new_password", "first"}, {"protection_level", "password"}}},
      {"password changed", {{"old_password", "first"}, {"new_password", "second"}, {"protection_level", "password"}}},
      {"password removed", {{"old_password", "second"}, {"new_password", ""}, {"protection_level", "cleartext"}}},
      {"wallet deleted", nullptr},
  };
  for (const auto& step : steps) {
    const std::string old = stored(id);
    ASSERT_GE(old.size(), 32u) << step.what;
    ASSERT_FALSE(on_disk(old).empty()) << step.what << ": the stored secret is not where it is looked for";
    if (step.params.is_null()) {
      ok("WalletDelete", {{"wallet_id", id}});
    } else {
      json p = step.params;
      p["wallet_id"] = id;
      EXPECT_EQ(ok("WalletChangeProtection", p), json({{"changed", true}})) << step.what;
    }
    create(std::string("after ") + step.what);
    EXPECT_EQ(on_disk(old), Where{}) << step.what << ": the replaced secret is still on disk";
    if (!step.params.is_null()) {
      EXPECT_NE(stored(id), old) << step.what;
      EXPECT_FALSE(on_disk(stored(id)).empty()) << step.what;
    }
  }
  EXPECT_EQ(stored(id), "");
}

// Wallet names a human types: one with NUL or another control character is
// refused (on creation, import and rename); bidi and invisible characters are
// stored replaced, as text from agents is.
// A wallet name names one wallet: a new or changed name that another wallet
// already has (as stored, compared byte for byte as an agent's lookup by
// name compares) is refused on create, both imports and rename, and nothing
// is stored; a wallet keeps its own name, and another letter case is
// another name.
TEST_F(WalletTest, ANameNamesOneWallet) {
  const std::string taken = "Wallet with this name already exists: \"Alpha\"";
  auto alpha = create("Alpha");
  auto beta = create("Beta");
  EXPECT_EQ(error("WalletCreate", {{"name", "Alpha"}, {"network", "sol"}}), taken);
  EXPECT_EQ(error("WalletImport", {{"name", "Alpha"}, {"seed_phrase", kPhrase}, {"network", "sol"}}), taken);
  const std::string key = ok("WalletExportSeed", {{"wallet_id", beta["id"]}, {"password", ""}})["private_key"];
  ok("WalletDelete", {{"wallet_id", beta["id"]}});
  EXPECT_EQ(error("WalletImport", {{"name", "Alpha"}, {"private_key", key}, {"network", "sol"}}), taken);
  beta = ok("WalletImport", {{"name", "Beta"}, {"private_key", key}, {"network", "sol"}});
  EXPECT_EQ(error("WalletRename", {{"wallet_id", beta["id"]}, {"new_name", "Alpha"}}), taken);
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", beta["id"]}})["name"], "Beta");
  // Bidi and invisible characters are stored replaced: the stored forms are compared.
  create("evil\uFFFDname");
  EXPECT_EQ(error("WalletCreate", {{"name", "evil\u202Ename"}, {"network", "sol"}}),
            "Wallet with this name already exists: \"evil\uFFFDname\"");
  // Its own name again, and in another letter case; another wallet's name in
  // another letter case is that wallet's, and the refusal names it as stored.
  ok("WalletRename", {{"wallet_id", alpha["id"]}, {"new_name", "Alpha"}});
  ok("WalletRename", {{"wallet_id", alpha["id"]}, {"new_name", "ALPHA"}});
  EXPECT_EQ(error("WalletCreate", {{"name", "alpha"}, {"network", "sol"}}),
            "Wallet with this name already exists: \"ALPHA\"");
  EXPECT_EQ(error("WalletRename", {{"wallet_id", beta["id"]}, {"new_name", "aLpHa"}}),
            "Wallet with this name already exists: \"ALPHA\"");
  // Letters beyond ASCII are compared as they are.
  create("\u00c9cole");
  create("\u00e9cole");
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", "ALPHA"}})["id"], alpha["id"]);
  EXPECT_EQ(ok("WalletList").size(), 5u);
}

TEST_F(WalletTest, NamesWithControlCharactersAreRefused) {
  const std::string refused = "Invalid wallet name: it must not contain control characters";
  for (const std::string name : {std::string("nul\0name", 8), std::string("esc\x1b[31mred"), std::string("tab\there"),
                                  std::string("c1\xc2\x9bx"), std::string("line\n")}) {
    EXPECT_EQ(error("WalletCreate", {{"name", name}, {"network", "sol"}}), refused) << json(name).dump();
    EXPECT_EQ(error("WalletImport", {{"name", name}, {"seed_phrase", kPhrase}, {"network", "sol"}}), refused);
  }
  auto w = create("plain");
  EXPECT_EQ(error("WalletRename", {{"wallet_id", w["id"]}, {"new_name", std::string("a\0b", 3)}}), refused);
  ok("WalletRename", {{"wallet_id", w["id"]}, {"new_name", "evil\u202Egnp.exe\u200B"}});
  EXPECT_EQ(ok("WalletDetails", {{"wallet_id", w["id"]}})["name"], "evil\uFFFDgnp.exe\uFFFD");
  EXPECT_EQ(create("\u2067bidi")["name"], "\uFFFDbidi");
  EXPECT_EQ(ok("WalletList").size(), 2u);
}

}  // namespace

namespace {

// Swaps go through the local aggregator stand-ins, named to the daemon by
// its environment at start.
TEST_F(WalletTest, SwapThroughTheAggregatorStandIns) {
  if (!zazu_peers::installed()) GTEST_FAIL() << zazu_peers::kNotInstalled;
  zazu_peers::RpcServer rpc;
  zazu_peers::SwapServices services(rpc.url());
  c.reset();
  daemon.reset();
  ::setenv("ZAZU_JUPITER_URL", (services.url() + "/jup").c_str(), 1);
  ::setenv("ZAZU_RAYDIUM_URL", (services.url() + "/ray").c_str(), 1);
  daemon = std::make_unique<DaemonProcess>(env);
  ::unsetenv("ZAZU_JUPITER_URL");
  ::unsetenv("ZAZU_RAYDIUM_URL");
  ASSERT_TRUE(daemon->wait_ready()) << daemon->log();
  c = std::make_unique<LineClient>(daemon->socket());

  auto w = create("swapper", "pw");
  auto other = create("other");
  const std::string id = w["id"], addr = w["address"];
  ok("WalletUpdateSettings", {{"wallet_id", id}, {"custom_rpc_url", rpc.url()}});
  ok("WalletAirdrop", {{"wallet_id", id}, {"amount_sol", 1.0}});
  auto in_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 6}}})).get<std::string>();
  auto out_mint = rpc.call("zazuTest_createMint", json::array({{{"decimals", 3}}})).get<std::string>();
  rpc.call("zazuTest_mintTo", json::array({{{"mint", in_mint}, {"owner", addr}, {"amount", 10000000}}}));
  auto ata = [&](const std::string& mint) {
    return zazu_peers::crosscheck(json::array({{{"op", "ata"}, {"wallet", addr}, {"mint", mint},
                                                {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}}}))[0]
        .get<std::string>();
  };
  json swap = {{"wallet_id", id}, {"input_mint", in_mint}, {"output_mint", out_mint}, {"amount", "2.5"}};

  // Locked: the password is asked for.
  EXPECT_EQ(cmd("WalletSwap", swap)["status"], "password_required");
  ok("UnlockWallet", {{"wallet_id", id}, {"password", "pw"}});
  EXPECT_EQ(error("WalletSwap", {{"wallet_id", id}, {"input_mint", in_mint}, {"output_mint", out_mint}, {"amount", "x"}}),
            "Invalid amount");

  // 2.5 of a 6-decimal token is 2,500,000 base units, 1.25 is 1,250,000;
  // the stand-in gives twice the input.
  for (auto [platform, amount] : {std::pair{"jupiter", "2.5"}, std::pair{"Raydium", "1.25"}}) {
    swap["platform"] = platform;
    swap["amount"] = amount;
    auto r = ok("WalletSwap", swap);
    EXPECT_EQ(r["input_mint"], in_mint);
    EXPECT_EQ(r["output_mint"], out_mint);
    EXPECT_TRUE(r["signature"].is_string());
  }
  EXPECT_EQ(rpc.token_amount(ata(in_mint)), 6250000ull);
  EXPECT_EQ(rpc.token_amount(ata(out_mint)), 7500000ull);

  // An input finer than the input token allows is refused before any quote.
  swap["amount"] = "0.0000001";
  EXPECT_EQ(error("WalletSwap", swap), "Invalid amount: 0.0000001 (this token has 6 decimal places)");
  // An aggregator's transaction that would also move 0.5 SOL out of the
  // wallet is refused before it is signed, and nothing moves.
  const auto sol = rpc.balance(addr);
  services.script({{"path", "/jup/swap"}, {"variant", "extraTransfer"}, {"amount", 500'000'000}});
  swap["platform"] = "jupiter";
  swap["amount"] = "1";
  EXPECT_EQ(error("WalletSwap", swap),
            "Swap tx build failed: Jupiter swap transaction refused: it would send 0.500000000 SOL to accounts "
            "the wallet does not own, beyond what the quote allows");
  EXPECT_EQ(rpc.balance(addr), sol);
  EXPECT_EQ(rpc.token_amount(ata(in_mint)), 6250000ull);
  EXPECT_EQ(rpc.token_amount(ata(out_mint)), 7500000ull);

  // A mint that is no mint account is refused before any transaction.
  const std::string unknown = other["address"];
  auto refused = error("WalletSwap", {{"wallet_id", id}, {"input_mint", unknown}, {"output_mint", out_mint}, {"amount", "1"}});
  EXPECT_TRUE(refused.starts_with("Quote failed: ")) << refused;
  EXPECT_EQ(rpc.token_amount(ata(in_mint)), 6250000ull);
}

}  // namespace
