// The service state on a real SQLite file in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <cctype>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "../common/temp_dir.hpp"
#include "base/utf8.hpp"
#include "db/schema.hpp"
#include "service/service.hpp"

namespace asio = boost::asio;
using zazu_service::ServiceState;

namespace {

struct ServiceTest : ::testing::Test {
  zazu_test::TempDir tmp{"zazu-service-test"};
  std::filesystem::path dir = tmp.path;
  std::optional<ServiceState> s;
  void SetUp() override { start(zazu_config::Config{}); }
  // A state over the same file with this configuration.
  void start(zazu_config::Config config) {
    s.reset();
    auto db = zazu_db::RequestDb::open(dir / "zazu.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(zazu_db::run_all_migrations(db->pool()).has_value());
    s.emplace(ServiceState::create(std::move(config), std::move(*db), "dev"));
  }
  void TearDown() override {
    s.reset();
  }
};

TEST(SolAmountText, NineDigitsExactly) {
  EXPECT_EQ(zazu_service::sol_amount_text(0), "0.000000000");
  EXPECT_EQ(zazu_service::sol_amount_text(1), "0.000000001");
  EXPECT_EQ(zazu_service::sol_amount_text(1500000000), "1.500000000");
  EXPECT_EQ(zazu_service::sol_amount_text(18446744073709551615ull), "18446744073.709551615");
}

TEST(Unlocked, CountsWholeSecondsBelowTheTimeout) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  zazu_service::UnlockedWallet e{{}, t0, 300};
  EXPECT_TRUE(zazu_service::counts_as_unlocked(e, t0));
  EXPECT_TRUE(zazu_service::counts_as_unlocked(e, t0 + milliseconds(299900)));
  EXPECT_FALSE(zazu_service::counts_as_unlocked(e, t0 + seconds(300)));
  e.timeout_secs = 0;
  EXPECT_FALSE(zazu_service::counts_as_unlocked(e, t0));
}

TEST_F(ServiceTest, FindWalletRules) {
  auto a = s->create_wallet("same", "", zazu_wallet::Network::Solana);
  auto b = s->create_wallet("same too", "", zazu_wallet::Network::Solana);
  auto c = s->create_wallet("solo", "pw", zazu_wallet::Network::Solana);
  ASSERT_TRUE(a && b && c);
  // Two wallets stored with one name (before names were kept apart) stay so.
  ASSERT_TRUE(s->request_store().pool().with([&](zazu_db::Connection& c) {
    return c.execute_batch(("UPDATE wallets SET name = 'same' WHERE id = '" + b->id + "'").c_str());
  }));
  // Names that look like patterns or like another wallet's id.
  auto p = s->create_wallet("50%_off", "", zazu_wallet::Network::Solana);
  auto n = s->create_wallet(c->id.substr(0, 4), "", zazu_wallet::Network::Solana);
  auto x = s->create_wallet(a->id, "", zazu_wallet::Network::Solana);
  ASSERT_TRUE(p && n && x);
  std::string upper = c->id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  using L = ServiceState::Lookup;
  struct Case {
    std::string ref;
    L lookup;
    std::string id;
  } cases[] = {
      {"", L::NotFound, ""},
      {"same", L::Ambiguous, ""},
      {"solo", L::Found, c->id},
      {a->id, L::Found, a->id},
      {a->id.substr(0, 36), L::Found, a->id},
      {"nothing", L::NotFound, ""},
      // Pattern characters are plain text: they match only themselves.
      {"50%_off", L::Found, p->id},
      {"50%", L::NotFound, ""},
      {"%", L::NotFound, ""},
      {"_", L::NotFound, ""},
      {c->id.substr(0, 3) + "_", L::NotFound, ""},
      {c->id.substr(0, 8) + "%", L::NotFound, ""},
      // Ids are matched exactly, letter case included.
      {upper == c->id ? "nothing" : upper, L::NotFound, ""},
      // A name equal to another wallet's id prefix: both match.
      {c->id.substr(0, 4), L::Ambiguous, ""},
      // A whole id names its wallet, even when another wallet has it as its name.
      {a->id, L::Found, a->id},
  };
  for (const auto& k : cases) {
    auto r = s->find_wallet(k.ref);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->lookup, k.lookup) << k.ref;
    if (k.lookup == L::Found) {
      EXPECT_EQ(r->wallet.id, k.id);
    }
  }
  // The list is newest first.
  auto all = s->list_wallets();
  ASSERT_EQ(all->size(), 6u);
  all->erase(all->begin(), all->begin() + 3);
  EXPECT_EQ((*all)[0].id, c->id);
  EXPECT_EQ((*all)[0].protection_level, zazu_wallet::ProtectionLevel::Password);
  EXPECT_EQ((*all)[2].protection_level, zazu_wallet::ProtectionLevel::Cleartext);
}

// Wallets made or renamed at once (the daemon runs these under a shared
// lock) cannot both take one name: the database's write lock holds the
// name's check and the write together.
TEST_F(ServiceTest, OneNameIsTakenOnceUnderConcurrentCreatesAndRenames) {
  constexpr int kRacers = 8;
  std::vector<zazu_wallet::Wallet> others;
  for (int i = 0; i < kRacers; ++i) {
    auto w = s->create_wallet("other " + std::to_string(i), "", zazu_wallet::Network::Solana);
    ASSERT_TRUE(w.has_value());
    others.push_back(*w);
  }
  std::atomic<int> created{0}, renamed{0}, refused{0};
  {
    std::vector<std::jthread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&] {
        auto r = s->create_wallet("shared", "", zazu_wallet::Network::Solana);
        (r ? created : refused)++;
        if (!r) {
          EXPECT_EQ(r.error().text, "Wallet with this name already exists: \"shared\"");
        }
      });
      racers.emplace_back([&, i] {
        auto r = s->rename_wallet(others[static_cast<std::size_t>(i)].id, "shared");
        (r ? renamed : refused)++;
      });
    }
  }
  EXPECT_EQ(created + renamed, 1);
  EXPECT_EQ(refused, 2 * kRacers - 1);
  auto named = s->find_wallet("shared");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->lookup, ServiceState::Lookup::Found);
}

TEST_F(ServiceTest, SecretsAreWipedOnDeleteAndProtectionChange) {
  auto w = s->create_wallet("w", "pw", zazu_wallet::Network::Solana);
  ASSERT_TRUE(w);
  EXPECT_EQ(s->unlock_wallet(w->id, "bad").error(), (zazu_service::Error{zazu_service::ErrorKind::InvalidInput, "Wrong password", {}}));
  EXPECT_FALSE(s->is_wallet_unlocked(w->id));
  ASSERT_TRUE(s->unlock_wallet(w->id, "pw"));
  EXPECT_TRUE(s->is_wallet_unlocked(w->id));
  ASSERT_TRUE(s->change_wallet_protection(w->id, "pw", "new", "password", std::nullopt));
  EXPECT_FALSE(s->is_wallet_unlocked(w->id));
  EXPECT_EQ(s->purge_expired_unlocks(), 0u);  // the entry is gone, not merely expired
  EXPECT_EQ(s->unlock_wallet(w->id, "pw").error().text, "Wrong password");
  ASSERT_TRUE(s->unlock_wallet(w->id, "new"));
  ASSERT_TRUE(s->delete_wallet(w->id));
  EXPECT_FALSE(s->is_wallet_unlocked(w->id));
  EXPECT_EQ(s->purge_expired_unlocks(), 0u);
  EXPECT_EQ(s->unlock_wallet(w->id, "new").error(), (zazu_service::Error{zazu_service::ErrorKind::NotFound, "Wallet not found", {}}));
  EXPECT_EQ(s->change_wallet_protection(w->id, "new", "x", "password", std::nullopt).error(),
            (zazu_service::Error{zazu_service::ErrorKind::NotFound, "Wallet secrets not found", {}}));
}

TEST_F(ServiceTest, ZeroTimeoutNeverCountsAndExpiredEntriesArePurged) {
  zazu_config::Config config;
  config.wallet.default_unlock_timeout_secs = 0;
  start(config);
  auto w = s->create_wallet("w", "", zazu_wallet::Network::Solana);
  ASSERT_EQ(s->unlock_wallet(w->id, ""), 0u);
  EXPECT_FALSE(s->is_wallet_unlocked(w->id));
  EXPECT_EQ(s->purge_expired_unlocks(), 1u);
  EXPECT_EQ(s->purge_expired_unlocks(), 0u);
}

TEST_F(ServiceTest, EndpointChoice) {
  ASSERT_TRUE(s->update_rpc_overrides({"http://dev.local", std::nullopt, std::nullopt}));
  zazu_wallet::Wallet w;
  struct Case {
    std::optional<std::string> cluster, url;
    std::string want_url, want_label;
  } cases[] = {
      {"Devnet", std::nullopt, "http://dev.local", "DEVNET (network not known)"},
      {"nonsense", std::nullopt, "http://dev.local", "DEVNET (network not known)"},  // the configured cluster (devnet)
      {std::nullopt, "http://mine", "http://mine", "DEVNET (custom RPC, network not known)"},
      {"mainnet", "http://mine", "http://mine", "MAINNET (custom RPC, network not known)"},
      {"custom", std::nullopt, "", "CUSTOM (network not known)"},
      {"test", std::nullopt, "https://api.testnet.solana.com", "TESTNET"},
  };
  for (const auto& c : cases) {
    w.custom_cluster = c.cluster;
    w.custom_rpc_url = c.url;
    auto e = s->resolve_wallet_rpc(w);
    EXPECT_EQ(e.url, c.want_url) << c.cluster.value_or("-");
    EXPECT_EQ(e.label, c.want_label) << c.cluster.value_or("-");
  }
  // Once read, the endpoint's label names the network it serves.
  EXPECT_TRUE(s->record_genesis("http://mine", {std::string(zazu_config::wallet::kMainnetGenesis), ""}));
  w.custom_cluster = std::nullopt;
  w.custom_rpc_url = "http://mine";
  EXPECT_EQ(s->resolve_wallet_rpc(w).label, "MAINNET (custom RPC, set for DEVNET)");
}

// What an endpoint's genesis hash says is kept by its URL: a read changes
// what is known when it names another network, or when the network becomes
// known or not known; another failure, or the same hash, changes nothing.
// The wallets an endpoint serves are found by their resolved endpoint.
TEST_F(ServiceTest, AnEndpointsNetworkChangesWhenItsGenesisDoes) {
  using G = zazu_config::wallet::EndpointGenesis;
  const std::string main(zazu_config::wallet::kMainnetGenesis), dev(zazu_config::wallet::kDevnetGenesis);
  const struct {
    G read;
    bool changes;
  } reads[] = {
      {{std::nullopt, "refused"}, true},  // never read before: now known not to be known
      {{std::nullopt, "timed out"}, false},
      {{dev, ""}, true},
      {{dev, ""}, false},
      {{main, ""}, true},
      {{std::nullopt, "refused"}, true},
      {{main, ""}, true},
  };
  for (const auto& r : reads) EXPECT_EQ(s->record_genesis("http://switched", r.read), r.changes) << r.read.hash.value_or(r.read.failure);
  auto a = s->create_wallet("a", "", zazu_wallet::Network::Solana);
  auto b = s->create_wallet("b", "", zazu_wallet::Network::Solana);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(s->update_wallet_settings(a->id, "devnet", "http://switched", std::nullopt));
  EXPECT_EQ(s->wallets_on_endpoint("http://switched"), std::vector<std::string>{a->id});
  EXPECT_EQ(s->wallets_on_endpoint("https://api.devnet.solana.com"), std::vector<std::string>{b->id});
}

}  // namespace

// Contacts come from agents too: what is stored (and so listed to front ends
// and agents) has escape sequences, direction changes, NUL and invisible
// characters replaced by a visible mark, and over-long names and memos cut.
TEST_F(ServiceTest, ContactTextsAreStoredSafeToShow) {
  const std::string fffd = "\uFFFD";
  const std::string cut(zazu_base::kCutMark);
  const std::string name = "bob\x1b]8;;https://evil\x07\u202Eeci\u200Blla";
  const std::string memo = std::string("pay\0me", 6) + std::string(10068, 'm');
  auto added = s->add_contact(name, "Addr\u2066B", "solana", memo);
  ASSERT_TRUE(added) << added.error().text;
  auto id = std::optional<std::int64_t>(added->id);
  auto rows = s->list_contacts();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& c = (*rows)[0];
  EXPECT_EQ(c, *added);  // what the caller is told is what was stored
  EXPECT_EQ(c.id, *id);
  EXPECT_EQ(c.name, "bob" + fffd + "]8;;https://evil" + fffd + fffd + "eci" + fffd + "lla");
  EXPECT_EQ(c.address, "Addr" + fffd + "B");
  ASSERT_TRUE(c.memo);
  EXPECT_TRUE(c.memo->starts_with("pay" + fffd + "me")) << c.memo->substr(0, 20);
  EXPECT_TRUE(c.memo->ends_with(cut));
  // 499 characters (one of them the mark for NUL) and the cut mark.
  EXPECT_EQ(c.memo->size(), (zazu_base::kMaxMemoChars - 2) + fffd.size() + cut.size());
  // An update is made safe the same way.
  ASSERT_TRUE(s->update_contact(*id, std::string(300, 'n'), "AddrB", "solana", std::string("\u2067x")));
  rows = s->list_contacts();
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].name, std::string(zazu_base::kMaxNameChars - 1, 'n') + cut);
  EXPECT_EQ((*rows)[0].memo, fffd + "x");
}

// A contact's address is one contact's on its network: a second one (added
// or changed onto it) is refused in plain words, as is a change or deletion
// of a contact deleted meanwhile; never the database's own text.
TEST_F(ServiceTest, ContactRefusalsArePlainWords) {
  constexpr const char* kAddr = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
  auto bob = s->add_contact("Bob", kAddr, "solana", std::nullopt);
  auto carol = s->add_contact("Carol", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", "solana", std::nullopt);
  ASSERT_TRUE(bob && carol);
  const std::string taken = std::string("Another contact already has the address ") + kAddr;
  auto again = s->add_contact("Robert", kAddr, "solana", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, taken);
  EXPECT_EQ(again.error().kind, zazu_service::ErrorKind::InvalidInput);
  auto moved = s->update_contact(carol->id, "Carol", kAddr, "solana", std::nullopt);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, taken);
  // Another network is another address book entry.
  EXPECT_TRUE(s->add_contact("Bob on devnet", kAddr, "devnet", std::nullopt));

  ASSERT_TRUE(s->delete_contact(bob->id));
  auto twice = s->delete_contact(bob->id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "The contact was already deleted");
  EXPECT_EQ(twice.error().kind, zazu_service::ErrorKind::NotFound);
  auto edited = s->update_contact(bob->id, "Bob", kAddr, "solana", std::nullopt);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().text, "The contact no longer exists: it was deleted");
}
