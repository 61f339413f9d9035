/*
 * Pins down the exact JSON the sections write, and the rules that work on their values once
 * loaded: merging a partial settings update, migrating clashing bindings, and choosing a Solana
 * endpoint, explorer link and network description. The default texts are constants compared byte
 * for byte, both through the section writers and through Config. The network tests build up in
 * layers, from the endpoint and link of a configuration alone to a wallet's own cluster and
 * address combined with the genesis hashes read from endpoints. No network is contacted, since
 * those hashes are passed in as a table.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "config/config.hpp"

using namespace zazu_config;

namespace {

// Member order is part of the expectation, because whole texts are compared. Settings write an
// unset optional member as null, unlike the wallet section, which leaves it out.
constexpr const char* kDefaultSettings =
    R"({"vim_mode":false,"log_level":"info","log_to_file":true,"log_file_path":null,"log_max_size_mb":0,)"
    R"("max_log_entries":10000,"hide_balance":false,"show_dashboard_animation":true,"theme":"mocha",)"
    R"("relay_enabled":false,"relay_url":null,"relay_code":null,"relay_secret":null})";

// With nothing set, overrides is still written as an empty object and the two rpc_url members as
// empty strings; only optional members disappear.
constexpr const char* kDefaultWallet =
    R"({"default_network":"solana","default_unlock_timeout_secs":300,"solana":{"network":"devnet","overrides":{}},)"
    R"("bitcoin":{"rpc_url":""},"ethereum":{"rpc_url":""},"display":{"show_usd_value":true}})";

// Several defaults share a key, for example "n" for both deny and wallet_create, and "d" for
// delete_request, wallet_delete and dapp_disconnect. A check that demands unique keys over the
// whole table would therefore refuse the defaults.
constexpr const char* kDefaultBindings =
    R"({"quit":"q","approve":"y","deny":"n","delete_request":"d","wallet_create":"n","wallet_import":"i",)"
    R"("wallet_delete":"d","wallet_show_seed":"x","wallet_receive":"r","wallet_transfer":"t","wallet_swap":"s",)"
    R"("wallet_refresh_balance":"b","wallet_airdrop":"a","wallet_rename":"m","wallet_pin":"p","wallet_history":"h",)"
    R"("wallet_toggle_tokens":"o","wallet_close_empty":"z","clipboard_copy":"c","clipboard_paste":"Ctrl+v",)"
    R"("toggle_sidebar":"Ctrl+f","collapse_sidebar":"Ctrl+b","toggle_palette":"Ctrl+p","show_help":"?",)"
    R"("toggle_balance_visibility":"h","explorer_url":"e","toggle_wrap":"w","toggle_raw":"r","toggle_follow":"f",)"
    R"("dapp_pair":"p","dapp_disconnect":"d"})";

}  // namespace

TEST(SettingsSection, DefaultsWriteByteExact) {
  EXPECT_EQ(*settings::to_json(Settings{}), kDefaultSettings);
  EXPECT_EQ(*Config{}.settings_to_json(), kDefaultSettings);
}

TEST(SettingsSection, WriterValues) {
  Settings s;
  s.vim_mode = true;
  s.log_level = LogLevel::Off;
  s.log_file_path = std::filesystem::path("/var/log/\"z\".log");
  // Both integers are at the top of their range and must come out as plain digits, with no sign
  // and no exponent. The reader accepts the same two numbers.
  s.log_max_size_mb = 4294967295u;
  s.max_log_entries = 18446744073709551615ull;
  s.theme = ThemeFlavor::Frappe;
  s.relay_url = "wss://relay.example/ws";
  s.relay_secret = "s\n";
  EXPECT_EQ(*settings::to_json(s),
            R"({"vim_mode":true,"log_level":"off","log_to_file":true,"log_file_path":"/var/log/\"z\".log",)"
            R"("log_max_size_mb":4294967295,"max_log_entries":18446744073709551615,"hide_balance":false,)"
            R"("show_dashboard_animation":true,"theme":"frappe","relay_enabled":false,)"
            R"("relay_url":"wss://relay.example/ws","relay_code":null,"relay_secret":"s\n"})");
  // The byte 0xff never occurs in valid UTF-8, so this path cannot be put into a JSON string. The
  // writer returns an error instead of altering the path, which is why settings::to_json has a
  // result that must be checked while the keybindings and wallet writers return plain text.
  s.log_file_path = std::filesystem::path("/bad\xff");
  EXPECT_EQ(settings::to_json(s).error(), "path contains invalid UTF-8 characters");
  // Config passes the section's message on behind a prefix of its own. The values were assigned in
  // code, so there is no kept text to fall back on and the writer has to serialize them.
  Config c;
  c.settings = s;
  EXPECT_EQ(c.settings_to_json().error().text(),
            "failed to serialize config to JSON: path contains invalid UTF-8 characters");
}

TEST(SettingsSection, EnumerationNames) {
  // Off compares greater than Error, so it is the top of the scale and not a value outside it. The
  // order of the enumerators carries meaning and must survive edits.
  EXPECT_LT(LogLevel::Debug, LogLevel::Info);
  EXPECT_LT(LogLevel::Error, LogLevel::Off);
  EXPECT_EQ(settings::debug_name(LogLevel::Warn), "Warn");
  EXPECT_EQ(settings::debug_name(ThemeFlavor::Macchiato), "Macchiato");
  // Reading a name is exact: "info" is found and "Info" gives no value, although debug_name
  // produces capitalized names of that form.
  EXPECT_EQ(settings::log_level_from_text("info"), LogLevel::Info);
  EXPECT_EQ(settings::log_level_from_text("Info"), std::nullopt);
  EXPECT_EQ(settings::theme_from_text("latte"), ThemeFlavor::Latte);
}

TEST(SettingsSection, MergeKeepsWhatTheTextDoesNotName) {
  using settings::merge_json;
  Settings current;
  // These members are given non-default values so that a merge which started from fresh defaults,
  // and not from the current settings, would be noticed.
  current.theme = ThemeFlavor::Frappe;
  current.relay_enabled = true;
  current.relay_url = "https://relay.example";
  current.relay_code = "C1";
  current.relay_secret = "s";
  current.log_file_path = "/var/log/z.log";

  // A partial update changes only what it names; null clears an optional member.
  auto m = merge_json(current, R"({"hide_balance":true,"log_file_path":null,"unknown":[1,{"theme":"x"}]})");
  ASSERT_TRUE(m) << m.error();
  Settings want = current;
  want.hide_balance = true;
  want.log_file_path.reset();
  EXPECT_EQ(*m, want);

  // The daemon's settings view, sent back as it came: display names read,
  // members that are no settings passed over, the relay kept.
  m = merge_json(current, R"({"devnet_rpc_url":null,"hide_balance":false,"log_file_path":"/tmp/a.log",)"
                          R"("log_level":"Warn","log_max_size_mb":5,"log_to_file":false,"mainnet_rpc_url":"https://m",)"
                          R"("max_log_entries":7,"show_dashboard_animation":false,"testnet_rpc_url":null,"theme":"Latte"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->theme, ThemeFlavor::Latte);
  EXPECT_EQ(m->log_level, LogLevel::Warn);
  EXPECT_EQ(m->log_max_size_mb, 5u);
  EXPECT_EQ(m->log_file_path, std::filesystem::path("/tmp/a.log"));
  EXPECT_EQ(m->relay_secret, "s");
  EXPECT_EQ(m->relay_code, "C1");
  EXPECT_TRUE(m->relay_enabled);

  // Refusals: the reader's rules and messages, nothing taken.
  const std::pair<const char*, const char*> bad[] = {
      {"not json", "expected ident at line 1 column 2"},
      {R"({"theme":"LATTE"})", "unknown variant `LATTE`, expected one of `mocha`, `latte`, `macchiato`, `frappe`"},
      {R"({"theme":"latte","theme":"mocha"})", "duplicate field `theme`"},
      {R"({"vim_mode":null})", "invalid type: null, expected a boolean"},
      {R"({"log_max_size_mb":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"hide_balance":true} x)", "trailing characters"},
      {R"("theme")", "invalid type: string \"theme\", expected struct Settings"},
  };
  for (const auto& [text, part] : bad) {
    auto r = merge_json(current, text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(part), std::string::npos) << text << " -> " << r.error();
  }
}

TEST(KeybindingsSection, DefaultsWriteByteExactInOrder) {
  EXPECT_EQ(keybindings::to_json(Keybindings{}), kDefaultBindings);
  std::string printed;
  // Walks the table of member pointers and prints the default for each entry. The expected string
  // follows the order of the default JSON text, so an entry that is swapped, missing or tied to
  // the wrong member shows up here.
  for (const auto& f : keybindings::kBindingFields) printed += to_string(Keybindings{}.*f.member) + ",";
  EXPECT_EQ(printed, "q,y,n,d,n,i,d,x,r,t,s,b,a,m,p,h,o,z,c,Ctrl+v,Ctrl+f,Ctrl+b,Ctrl+p,?,h,e,w,r,f,p,d,");
}

TEST(KeybindingsSection, Migrate) {
  // Builds bindings in which only the two keys that the migration looks at differ from the
  // defaults.
  auto with = [](const char* seed, const char* swap) {
    Keybindings k;
    k.wallet_show_seed = *KeyCombo::from_str(seed);
    k.wallet_swap = *KeyCombo::from_str(swap);
    return k;
  };
  struct Row {
    Keybindings before;
    bool changed;
  };
  // Migration fires only when both combos are on the key s, whatever their modifiers: "Ctrl+s"
  // with "Alt+s" counts, though the two combos differ. One of them on s is not enough, which is
  // why the defaults (x and s) stay as they are. A capital S is another key.
  const Row rows[] = {
      {with("s", "s"), true},
      {with("Ctrl+s", "Alt+s"), true},
      {Keybindings{}, false},
      {with("s", "w"), false},
      {with("x", "s"), false},
      {with("S", "s"), false},
  };
  for (const auto& row : rows) {
    Keybindings k = row.before;
    EXPECT_EQ(k.migrate(), row.changed) << to_string(row.before.wallet_show_seed);
    if (row.changed) {
      // Both bindings are reset to plain keys, so "Alt+s" for the swap becomes "s" and its
      // modifier is lost. The comparison with the whole record proves that no other binding moved.
      // Since the seed key is now x, a second run finds nothing to change.
      Keybindings want = row.before;
      want.wallet_show_seed = KeyCombo::plain('x');
      want.wallet_swap = KeyCombo::plain('s');
      EXPECT_EQ(k, want);
      EXPECT_FALSE(k.migrate());  // idempotent
    } else {
      EXPECT_EQ(k, row.before);
    }
  }
}

TEST(WalletSection, DefaultsWriteByteExact) {
  EXPECT_EQ(wallet::to_json(WalletConfig{}), kDefaultWallet);
  EXPECT_EQ(WalletConfig{}.default_network, "solana");
}

TEST(WalletSection, WriterLeavesAbsentOut) {
  WalletConfig w;
  // Zero is written like any other number and does not count as absent.
  w.default_unlock_timeout_secs = 0;
  w.solana.network = SolanaNetwork::Custom;
  // Set but empty, so it must appear as "" in the text. Only an optional that holds no value is
  // left out, as the other unset overrides and jupiter_api_key show.
  w.solana.custom_rpc_url = "";
  w.solana.overrides.testnet_explorer_tx_url = "https://x/{tx}";
  w.solana.overrides.mainnet_explorer_address_url = "a";
  w.solana.raydium_api_key = "rk";
  w.bitcoin.rpc_url = "http://btc";
  w.display.show_usd_value = false;
  EXPECT_EQ(wallet::to_json(w),
            R"({"default_network":"solana","default_unlock_timeout_secs":0,"solana":{"network":"custom",)"
            R"("custom_rpc_url":"","overrides":{"testnet_explorer_tx_url":"https://x/{tx}",)"
            R"("mainnet_explorer_address_url":"a"},"raydium_api_key":"rk"},"bitcoin":{"rpc_url":"http://btc"},)"
            R"("ethereum":{"rpc_url":""},"display":{"show_usd_value":false}})");
}

TEST(WalletSection, RpcEndpoints) {
  using N = SolanaNetwork;
  struct Row {
    const char* what;
    SolanaConfig config;
    N network;
    std::string want;
  };
  SolanaConfig none;
  // For a public cluster an empty override counts as no override and the public endpoint is used.
  // A custom network has no public endpoint to fall back on, so both an absent and an empty
  // address give an empty string.
  SolanaConfig empty_dev;
  empty_dev.overrides.devnet_rpc_url = "";
  SolanaConfig all;
  all.overrides.devnet_rpc_url = "http://dev";
  all.overrides.testnet_rpc_url = "http://test";
  all.overrides.mainnet_rpc_url = "http://main";
  all.custom_rpc_url = "http://custom";
  SolanaConfig custom_empty;
  custom_empty.custom_rpc_url = "";
  const Row rows[] = {
      {"devnet, no override", none, N::Devnet, "https://api.devnet.solana.com"},
      {"testnet, no override", none, N::Testnet, "https://api.testnet.solana.com"},
      {"mainnet, no override", none, N::Mainnet, "https://api.mainnet-beta.solana.com"},
      {"custom, absent", none, N::Custom, ""},
      {"devnet, empty override", empty_dev, N::Devnet, "https://api.devnet.solana.com"},
      {"devnet, override", all, N::Devnet, "http://dev"},
      {"testnet, override", all, N::Testnet, "http://test"},
      {"mainnet, override", all, N::Mainnet, "http://main"},
      {"custom, present", all, N::Custom, "http://custom"},
      {"custom, present empty", custom_empty, N::Custom, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.config.rpc_url_for_network(row.network), row.want) << row.what;
    // The same row is checked a second time through rpc_url(), which takes the network from the
    // configuration itself. The two ways of asking must agree.
    SolanaConfig active = row.config;
    active.network = row.network;
    EXPECT_EQ(active.rpc_url(), row.want) << row.what;
  }
  // The custom endpoint plays no part for the public clusters.
  SolanaConfig c;
  // The network is left at its default, devnet, so a custom address that is filled in but not
  // selected must not leak into the result.
  c.custom_rpc_url = "http://custom";
  EXPECT_EQ(c.rpc_url(), "https://api.devnet.solana.com");
}

TEST(WalletSection, ExplorerLinks) {
  using N = SolanaNetwork;
  const std::string sig = "5Sig";
  SolanaConfig none;
  // The built-in link names the cluster in its query for devnet and testnet only. Mainnet is what
  // the explorer shows without one, and a custom network gets the bare link too, because this
  // function does not add the endpoint to it.
  EXPECT_EQ(none.explorer_tx_url_for_network(N::Devnet, sig), "https://explorer.solana.com/tx/5Sig?cluster=devnet");
  EXPECT_EQ(none.explorer_tx_url_for_network(N::Testnet, sig), "https://explorer.solana.com/tx/5Sig?cluster=testnet");
  EXPECT_EQ(none.explorer_tx_url_for_network(N::Mainnet, sig), "https://explorer.solana.com/tx/5Sig");
  EXPECT_EQ(none.explorer_tx_url_for_network(N::Custom, sig), "https://explorer.solana.com/tx/5Sig");
  EXPECT_EQ(none.explorer_tx_url(sig), "https://explorer.solana.com/tx/5Sig?cluster=devnet");

  SolanaConfig custom;
  // This one template applies to each of the four networks when no override of the cluster itself
  // comes first.
  custom.custom_explorer_tx_url = "https://c/{tx}";
  for (N n : {N::Devnet, N::Testnet, N::Mainnet, N::Custom}) {
    EXPECT_EQ(custom.explorer_tx_url_for_network(n, sig), "https://c/5Sig");
  }
  // Here empty does not fall through: a custom template that is present but empty gives an empty
  // link. The per-cluster overrides below behave differently, since an empty one there passes on
  // to the custom template.
  custom.custom_explorer_tx_url = "";
  EXPECT_EQ(custom.explorer_tx_url_for_network(N::Mainnet, sig), "");

  SolanaConfig per;
  // The signature replaces each {tx} in the template, not just the first. A template without the
  // placeholder, like the mainnet one below, is returned unchanged.
  per.overrides.testnet_explorer_tx_url = "https://t/{tx}/again/{tx}";
  per.overrides.devnet_explorer_tx_url = "";  // empty: falls through
  per.overrides.mainnet_explorer_tx_url = "https://fixed";
  per.custom_explorer_tx_url = "https://c/{tx}";
  EXPECT_EQ(per.explorer_tx_url_for_network(N::Testnet, sig), "https://t/5Sig/again/5Sig");
  EXPECT_EQ(per.explorer_tx_url_for_network(N::Devnet, sig), "https://c/5Sig");
  EXPECT_EQ(per.explorer_tx_url_for_network(N::Mainnet, sig), "https://fixed");
  EXPECT_EQ(per.explorer_tx_url_for_network(N::Custom, sig), "https://c/5Sig");
  // The signature goes in verbatim.
  EXPECT_EQ(per.explorer_tx_url_for_network(N::Testnet, "a&b"), "https://t/a&b/again/a&b");
}

// A wallet's network has one rule: its own cluster when it names one that
// reads, else the configured one; its own non-empty RPC address first. The
// network is the one the endpoint serves: a public cluster's endpoint, its
// cluster's; any other, what its genesis hash says (a devnet-named endpoint
// that answers mainnet's is mainnet), and none while that is not known,
// with the reason. The explorer link, the label and the texts follow the
// network served (and say when it is another than the cluster the endpoint
// was set for, or not known); the cluster stays what the wallet was set for.
TEST(WalletSection, WalletNetworkResolution) {
  using N = SolanaNetwork;
  // The part after "solana:" is the first 32 characters of the cluster's genesis hash. own_chain
  // below is cut the same way from a hash that belongs to none of the three public clusters.
  constexpr std::string_view kMain = "solana:5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp";
  constexpr std::string_view kTest = "solana:4uhcVJyU9pJkvQyS88uRDiswHXSCkY3z";
  constexpr std::string_view kDev = "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1";
  const std::string own_genesis = "7sCyHzvQd2dMUS5sZ9UsD7sNfAgbcNnKSfpvFYrpWDBy";
  const std::string own_chain = "solana:" + own_genesis.substr(0, 32);
  const std::string own_link = "https://explorer.solana.com/tx/S?cluster=custom&customUrl=http%3A%2F%2Fown%3A1";
  SolanaConfig mainnet;  // configured mainnet, a devnet override, a testnet explorer template
  mainnet.network = N::Mainnet;
  mainnet.overrides.devnet_rpc_url = "http://dev.local";
  mainnet.overrides.testnet_explorer_tx_url = "https://t/{tx}";
  SolanaConfig devnet;
  SolanaConfig custom_configured;  // a configured endpoint of a network of its own
  custom_configured.custom_rpc_url = "http://local:8899";
  // This address also appears in cases where it is set for devnet. There the explorer link becomes
  // mainnet's, but for a custom cluster the link keeps cluster=custom and the endpoint, even
  // though label and chain id say mainnet.
  SolanaConfig custom_to_main;  // a configured custom endpoint that serves mainnet
  custom_to_main.custom_rpc_url = "http://mine";
  SolanaConfig override_to_main;  // the devnet override serves mainnet; a mainnet explorer template
  override_to_main.overrides.devnet_rpc_url = "http://mine";
  override_to_main.overrides.mainnet_explorer_tx_url = "https://m/{tx}";
  const zazu_config::wallet::EndpointGeneses geneses = {
      {"http://dev.local", {std::string(zazu_config::wallet::kDevnetGenesis), ""}},
      {"http://mine", {std::string(zazu_config::wallet::kMainnetGenesis), ""}},
      {"http://own:1", {own_genesis, ""}},
      {"http://127.0.0.1:8899/rpc?k=a b", {std::nullopt, "connection refused"}},
  };
  // One wallet's input and what it must resolve to. The configuration is held by reference, so it
  // has to be a named local that outlives the table.
  struct Case {
    const char* what;
    const SolanaConfig& config;
    // An unset cluster and one that does not read, such as "localnet", both fall back to the
    // configured network. An address that is unset or empty falls back to the endpoint of the
    // cluster; any other address wins over the overrides.
    std::optional<std::string> cluster, url;
    N want;
    std::string want_url, want_label, want_link;
    // Exactly one of the chain id and the reason below is filled in a row. Callers can thus take
    // an empty chain id as "not known" and show the reason.
    std::string want_chain;
    std::string want_unknown;
    // The tag is the shortest form and marks doubt with one character: "MAINNET!" when the
    // endpoint serves another network than it was set for, "TESTNET?" when the network is not
    // known, and no mark otherwise. A custom cluster was set for no particular network, so it gets
    // no "!" when it serves mainnet.
    std::string want_name, want_text, want_tag;
  } cases[] = {
      {"no cluster: the configured one", mainnet, std::nullopt, std::nullopt, N::Mainnet,
       "https://api.mainnet-beta.solana.com", "MAINNET", "https://explorer.solana.com/tx/S", std::string(kMain), "",
       "Mainnet", "mainnet", "MAINNET"},
      {"no cluster, devnet configured", devnet, std::nullopt, std::nullopt, N::Devnet, "https://api.devnet.solana.com",
       "DEVNET", "https://explorer.solana.com/tx/S?cluster=devnet", std::string(kDev), "", "Devnet", "devnet", "DEVNET"},
      {"unreadable cluster: the configured one", mainnet, "localnet", std::nullopt, N::Mainnet,
       "https://api.mainnet-beta.solana.com", "MAINNET", "https://explorer.solana.com/tx/S", std::string(kMain), "",
       "Mainnet", "mainnet", "MAINNET"},
      {"own cluster, override honoured (and asked)", mainnet, "Dev", std::nullopt, N::Devnet, "http://dev.local",
       "DEVNET", "https://explorer.solana.com/tx/S?cluster=devnet", std::string(kDev), "", "Devnet", "devnet", "DEVNET"},
      {"own cluster, explorer template honoured", mainnet, "TESTNET", std::nullopt, N::Testnet,
       "https://api.testnet.solana.com", "TESTNET", "https://t/S", std::string(kTest), "", "Testnet", "testnet",
       "TESTNET"},
      {"mainnet-beta", devnet, "mainnet-beta", std::nullopt, N::Mainnet, "https://api.mainnet-beta.solana.com",
       "MAINNET", "https://explorer.solana.com/tx/S", std::string(kMain), "", "Mainnet", "mainnet", "MAINNET"},
      {"own address first: the network it serves, not the cluster's name", mainnet, "devnet", "http://mine", N::Devnet,
       "http://mine", "MAINNET (custom RPC, set for DEVNET)", "https://explorer.solana.com/tx/S", std::string(kMain),
       "", "Mainnet (custom RPC, set for Devnet)", "mainnet (its endpoint was set for devnet)", "MAINNET!"},
      {"the devnet override serving mainnet: mainnet's explorer template", override_to_main, std::nullopt,
       std::nullopt, N::Devnet, "http://mine", "MAINNET (set for DEVNET)", "https://m/S", std::string(kMain), "",
       "Mainnet (set for Devnet)", "mainnet (its endpoint was set for devnet)", "MAINNET!"},
      {"set for devnet, serving a network of its own", devnet, "devnet", "http://own:1", N::Devnet, "http://own:1",
       "CUSTOM (custom RPC, set for DEVNET)", own_link, own_chain, "", "Custom (custom RPC, set for Devnet)",
       "the network " + own_chain + " (its endpoint was set for devnet)", "CUSTOM!"},
      {"set for testnet, not read yet: the cluster's link", devnet, "testnet", "http://unread", N::Testnet,
       "http://unread", "TESTNET (custom RPC, network not known)", "https://explorer.solana.com/tx/S?cluster=testnet",
       "", "the network its endpoint serves has not been read yet", "Testnet (custom RPC, network not known)",
       "an endpoint set for testnet whose network is not known", "TESTNET?"},
      {"own address, no cluster", mainnet, std::nullopt, "http://mine", N::Mainnet, "http://mine",
       "MAINNET (custom RPC)", "https://explorer.solana.com/tx/S", std::string(kMain), "", "Mainnet (custom RPC)",
       "mainnet", "MAINNET"},
      {"empty own address: the cluster's", mainnet, "devnet", "", N::Devnet, "http://dev.local", "DEVNET",
       "https://explorer.solana.com/tx/S?cluster=devnet", std::string(kDev), "", "Devnet", "devnet", "DEVNET"},
      // A network of its own is found by the explorer only through its
      // endpoint, named as the explorer expects; without one, no cluster.
      {"custom without an address", devnet, "custom", std::nullopt, N::Custom, "", "CUSTOM (network not known)",
       "https://explorer.solana.com/tx/S", "", "it has no endpoint", "Custom (network not known)",
       "an endpoint whose network is not known", "CUSTOM?"},
      {"custom with its own address, unreadable", devnet, "custom", "http://127.0.0.1:8899/rpc?k=a b", N::Custom,
       "http://127.0.0.1:8899/rpc?k=a b", "CUSTOM (custom RPC, network not known)",
       "https://explorer.solana.com/tx/S?cluster=custom&customUrl=http%3A%2F%2F127.0.0.1%3A8899%2Frpc%3Fk%3Da%20b", "",
       "the genesis hash of its endpoint could not be read: connection refused",
       "Custom (custom RPC, network not known)", "an endpoint whose network is not known", "CUSTOM?"},
      {"custom, the configured address, not read yet", custom_configured, "custom", std::nullopt, N::Custom,
       "http://local:8899", "CUSTOM (network not known)",
       "https://explorer.solana.com/tx/S?cluster=custom&customUrl=http%3A%2F%2Flocal%3A8899", "",
       "the network its endpoint serves has not been read yet", "Custom (network not known)",
       "an endpoint whose network is not known", "CUSTOM?"},
      {"custom, a network of its own", devnet, "custom", "http://own:1", N::Custom, "http://own:1",
       "CUSTOM (custom RPC)", own_link, own_chain, "", "Custom (custom RPC)", "the network " + own_chain, "CUSTOM"},
      // A custom cluster is set for no network: serving mainnet is no
      // other than its own.
      {"custom, the configured address serving mainnet", custom_to_main, "custom", std::nullopt, N::Custom,
       "http://mine", "MAINNET (custom endpoint)",
       "https://explorer.solana.com/tx/S?cluster=custom&customUrl=http%3A%2F%2Fmine", std::string(kMain), "",
       "Mainnet (custom endpoint)", "mainnet", "MAINNET"},
  };
  for (const auto& c : cases) {
    const auto n = zazu_config::wallet::resolve_wallet_network(c.config, c.cluster, c.url, geneses);
    EXPECT_EQ(n.cluster, c.want) << c.what;
    EXPECT_EQ(n.rpc_url, c.want_url) << c.what;
    EXPECT_EQ(zazu_config::wallet::network_label(n), c.want_label) << c.what;
    EXPECT_EQ(zazu_config::wallet::network_name(n), c.want_name) << c.what;
    EXPECT_EQ(zazu_config::wallet::network_text(n), c.want_text) << c.what;
    EXPECT_EQ(zazu_config::wallet::network_tag(n), c.want_tag) << c.what;
    // The resolved network carries the link as a template, so the signature is filled in
    // afterwards; "S" stands for it in the expected links.
    EXPECT_EQ(zazu_config::wallet::fill_explorer_template(n.explorer_tx_url, "S"), c.want_link) << c.what;
    EXPECT_EQ(n.chain_id, c.want_chain) << c.what;
    EXPECT_EQ(n.chain_unknown, c.want_unknown) << c.what;
  }
  EXPECT_EQ(zazu_config::wallet::chain_name(kDev), "devnet");
  EXPECT_EQ(zazu_config::wallet::chain_name(kMain), "mainnet");
  EXPECT_EQ(zazu_config::wallet::chain_name(own_chain), "the network " + own_chain);
  EXPECT_TRUE(zazu_config::wallet::is_solana_chain_id(kTest));
  // In turn: nothing after the prefix, 31 characters, 33 characters, another namespace, and a
  // quote, which is not a base58 character. A valid id needs exactly 32 characters after
  // "solana:".
  for (std::string_view bad : {"solana:", "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa", "solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa10",
                               "eip155:1", "solana:\"EtWTRABZaYq6iMfeYKouRu166VU2xq"})
    EXPECT_FALSE(zazu_config::wallet::is_solana_chain_id(bad)) << bad;
  // Each public cluster's chain id is made from its genesis hash, and names it.
  namespace cw = zazu_config::wallet;
  // Goes from genesis hash to chain id and from chain id back to cluster, so the three hash
  // constants are tied to the literal ids above and cannot drift apart unnoticed.
  for (auto [cluster, genesis, chain] : {std::tuple{N::Mainnet, cw::kMainnetGenesis, kMain},
                                         std::tuple{N::Testnet, cw::kTestnetGenesis, kTest},
                                         std::tuple{N::Devnet, cw::kDevnetGenesis, kDev}}) {
    EXPECT_EQ(cw::chain_id_of_genesis(genesis), chain);
    EXPECT_EQ(cw::public_cluster_of_chain(chain), cluster);
  }
  EXPECT_EQ(cw::kMainnetChainId, kMain);
  // A well-formed id that belongs to no public cluster gives no value, and callers have to handle
  // that.
  EXPECT_EQ(cw::public_cluster_of_chain(own_chain), std::nullopt);
}

TEST(WalletSection, NetworkNames) {
  using N = SolanaNetwork;
  // This parser is more lenient than the JSON reader: it ignores case and takes the short forms
  // "dev", "test" and "main" as well as "mainnet-beta", which the reader refuses.
  const std::pair<std::string, N> ok[] = {
      {"dev", N::Devnet},      {"Dev", N::Devnet},         {"devnet", N::Devnet},  {"test", N::Testnet},
      {"TESTNET", N::Testnet}, {"main", N::Mainnet},       {"mainnet", N::Mainnet}, {"MainNet-Beta", N::Mainnet},
      {"custom", N::Custom},   {"CUSTOM", N::Custom},
  };
  for (const auto& [text, want] : ok) EXPECT_EQ(wallet::parse_network(text), want) << text;
  // Spaces are not trimmed, and an underscore does not pass for the hyphen. The error is the input
  // itself, unchanged, including the byte 0xff that is not valid UTF-8, so a caller that prints it
  // must be ready for such bytes.
  for (const std::string bad : {" devnet", "devnet ", "", "local", "Mainnet_Beta", "DEV\xff"}) {
    auto got = wallet::parse_network(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), bad);
  }
  // Writing has one spelling per network: whichever alias was read, mainnet comes out as
  // "mainnet", a name the JSON reader accepts.
  EXPECT_EQ(wallet::to_text(N::Mainnet), "mainnet");
}

TEST(ConfigRecord, DefaultTexts) {
  // A Config built in code has no stored texts, so the three sections are written from their
  // default values. Comparing all three at once also shows that no section ends up in another
  // one's place.
  auto texts = Config{}.to_json_texts();
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->settings, kDefaultSettings);
  EXPECT_EQ(texts->keybindings, kDefaultBindings);
  EXPECT_EQ(texts->wallet, kDefaultWallet);
}
