/*
 * Feeds JSON texts to the settings, keybindings and wallet readers, and to the Config record that
 * joins the three, then compares the value or error message that comes back. The reader tests are
 * tables: a row is parsed, asserted to hold a value or an error, and then compared with a value
 * built by hand from the defaults. The Config tests cover two paths: the strict one stops at the
 * first section that fails, while the stored one puts defaults in a failed section's place and
 * keeps its text, so that writing the record does not lose what was stored.
 */
#include <gtest/gtest.h>

#include "../common/strip_pos.hpp"
#include "config/config.hpp"

using namespace zazu_config;

namespace {

using zazu_test::strip_pos;

}  // namespace

// Each wanted value starts as a default Settings with only the named members changed, so a row
// also proves that members missing from the text keep their defaults.
TEST(SettingsReader, Accepts) {
  struct Row {
    std::string text;
    Settings want;
  };
  Settings frappe;
  frappe.theme = ThemeFlavor::Frappe;
  Settings off;
  off.log_level = LogLevel::Off;
  // 4294967295 is the largest 32-bit value and 18446744073709551615 the largest 64-bit one. Both
  // must be read as exact integers: a detour through a double would round the second up to 2^64,
  // which no longer fits.
  Settings max32;
  max32.log_max_size_mb = 4294967295u;
  Settings relay;
  relay.relay_url = "wss://r";
  relay.relay_enabled = true;
  Settings path;
  path.log_file_path = std::filesystem::path("/var/log/z.log");
  Settings enum_obj;
  enum_obj.log_level = LogLevel::Warn;
  enum_obj.theme = ThemeFlavor::Latte;
  Settings big;
  big.max_log_entries = 18446744073709551615ull;
  // Null is fine for an optional member such as relay_url and leaves it unset. An enumeration can
  // be given as a plain string or as an object with one null member, so {"warn":null} reads the
  // same as "warn". An unknown member is skipped whole, whatever is nested in its value.
  const Row rows[] = {
      {"{}", Settings{}},
      {" \n{ }\t", Settings{}},
      {R"({"theme":"frappe"})", frappe},
      {R"({"log_level":"off"})", off},
      {R"({"log_max_size_mb":4294967295})", max32},
      {R"({"max_log_entries":18446744073709551615})", big},
      {R"({"relay_url":"wss://r","relay_enabled":true,"relay_code":null})", relay},
      {R"({"relay_url":null})", Settings{}},
      {R"({"log_file_path":"/var/log/z.log"})", path},
      {R"({"log_level":{"warn":null},"theme":{"latte":null}})", enum_obj},
      {R"({"unknown":[1,{"x":null}],"another":"y"})", Settings{}},
  };
  for (const auto& row : rows) {
    auto got = settings::from_json(row.text);
    // An assertion rather than an expectation, because the next line dereferences the result and
    // there is no value to compare after an error. The streamed error text is evaluated only when
    // the assertion fails.
    ASSERT_TRUE(got) << row.text << ": " << got.error();
    EXPECT_EQ(*got, row.want) << row.text;
  }
  // Unknown keys are dropped when written again.
  EXPECT_EQ(*settings::to_json(*settings::from_json(R"({"extra":1})")), *settings::to_json(Settings{}));
}

TEST(SettingsReader, Refusals) {
  // The messages separate a wrong type from a value out of range: 1.5 is an "invalid type" for a
  // u32, while -1 and 4294967296, one past the maximum, are each an "invalid value". A repeated
  // field is refused even when both values agree, and enumeration names are case-sensitive here,
  // so "Info" fails where "info" reads.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"log_level":"Info"})",
       "unknown variant `Info`, expected one of `debug`, `info`, `warn`, `error`, `off`"},
      {R"({"theme":"dark"})", "unknown variant `dark`, expected one of `mocha`, `latte`, `macchiato`, `frappe`"},
      {R"({"log_max_size_mb":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"log_max_size_mb":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"log_max_size_mb":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"max_log_entries":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"vim_mode":null})", "invalid type: null, expected a boolean"},
      {R"({"vim_mode":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"theme":"mocha","theme":"mocha"})", "duplicate field `theme`"},
      {R"({"relay_url":5})", "invalid type: integer `5`, expected a string"},
      {"\"settings\"", "invalid type: string \"settings\", expected struct Settings"},
      {"null", "invalid type: null, expected struct Settings"},
      {"{} {}", "trailing characters"},
  };
  for (const auto& [text, message] : rows) {
    auto got = settings::from_json(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(strip_pos(got.error()), message) << text;
    EXPECT_NE(got.error().find(" at line 1 column "), std::string::npos) << got.error();
  }
  // An empty text and one of only whitespace must give the same kind of message. Only its start is
  // compared, because the position that follows differs between the two.
  for (const char* empty : {"", "  \n "}) {
    auto got = settings::from_json(empty);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("EOF while parsing a value")) << got.error();
  }
}

TEST(KeybindingsReader, Accepts) {
  // Besides an object, the keybindings reader takes an array whose elements fill the bindings in
  // declaration order: ["Q","Y"] sets quit and then approve, and the remaining bindings keep their
  // defaults. In a combo the modifier may be spelled "control" and have spaces around the plus, so
  // "control + Q" equals "Ctrl+Q".
  Keybindings ctrl_q;
  ctrl_q.quit = *KeyCombo::from_str("Ctrl+q");
  Keybindings pos;
  pos.quit = KeyCombo::plain('Q');
  pos.approve = KeyCombo::plain('Y');
  const std::pair<std::string, Keybindings> rows[] = {
      {"{}", Keybindings{}},
      {R"({"quit":"Ctrl+q"})", ctrl_q},
      {R"({"quit":"control + Q","not_a_binding":5})", [] {
         Keybindings k;
         k.quit = *KeyCombo::from_str("Ctrl+Q");
         return k;
       }()},
      {R"(["Q","Y"])", pos},
      {"[]", Keybindings{}},
  };
  for (const auto& [text, want] : rows) {
    auto got = keybindings::from_json(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
  // All 31 positional texts.
  std::string all = "[";
  // The key number cycles through 1 to 12 by position, so the two ends can be told apart: index 0
  // gives F1 for quit, and the last index, 30, gives 30 % 12 + 1 = 7, thus F7 for dapp_disconnect.
  // A new binding changes the count and the expected last key.
  for (int i = 0; i < 31; ++i) all += std::string(i ? "," : "") + "\"F" + std::to_string(i % 12 + 1) + "\"";
  auto got = keybindings::from_json(all + "]");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->quit, KeyCombo{Key::function(1)});
  EXPECT_EQ(got->dapp_disconnect, KeyCombo{Key::function(7)});
  // The default text reads back to the defaults.
  EXPECT_EQ(*keybindings::from_json(keybindings::to_json(Keybindings{})), Keybindings{});
}

TEST(KeybindingsReader, Refusals) {
  std::string too_long = "[";
  // One element more than there are bindings. The reader takes 31 and then wants the closing
  // bracket, so the extra one is reported as trailing characters and not as a bad key.
  for (int i = 0; i < 32; ++i) too_long += std::string(i ? "," : "") + "\"a\"";
  too_long += "]";
  // A combo that cannot be parsed surfaces its own message through the JSON error. "Ctrl+" has an
  // empty key after the plus, so "unknown key: " ends in a space with nothing behind it, whereas
  // "Ctrl" alone is only a modifier and gives "no key specified". Unlike an optional setting, a
  // binding does not take null.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"approve":"y","approve":"y"})", "duplicate field `approve`"},
      {R"({"quit":"Ctrl+"})", "unknown key: "},
      {R"({"quit":""})", "empty key combo"},
      {R"({"quit":"Ctrl"})", "no key specified"},
      {R"({"quit":"a+b"})", "multiple keys specified: a+b"},
      {R"({"quit":5})", "invalid type: integer `5`, expected a string"},
      {R"({"quit":null})", "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected struct Keybindings"},
      {too_long, "trailing characters"},
  };
  for (const auto& [text, message] : rows) {
    auto got = keybindings::from_json(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(strip_pos(got.error()), message) << text;
    EXPECT_NE(got.error().find(" at line 1 column "), std::string::npos) << got.error();
  }
  // The parse message is reported where the string ends.
  EXPECT_EQ(keybindings::from_json(R"({"quit":"Ctrl+"})").error(), "unknown key:  at line 1 column 15");
}

TEST(WalletReader, Accepts) {
  WalletConfig custom;
  custom.solana.network = SolanaNetwork::Custom;
  custom.solana.custom_rpc_url = "http://localhost:8899";
  WalletConfig btc;
  btc.bitcoin.rpc_url = "http://btc";
  WalletConfig usd;
  usd.display.show_usd_value = false;
  WalletConfig pos;
  pos.default_network = "ethereum";
  pos.default_unlock_timeout_secs = 5;
  WalletConfig overrides;
  // An empty string is a present value and must stay distinct from an absent one, so the row below
  // expects "" for devnet while the null given for testnet leaves that override unset.
  overrides.solana.overrides.devnet_rpc_url = "";
  overrides.solana.jupiter_api_key = "jk";
  const std::pair<std::string, WalletConfig> rows[] = {
      {"{}", WalletConfig{}},
      {R"({"solana":{"network":"custom","custom_rpc_url":"http://localhost:8899"}})", custom},
      {R"({"solana":{"network":{"custom":null},"custom_rpc_url":"http://localhost:8899"}})", custom},
      {R"({"bitcoin":{"rpc_url":"http://btc"}})", btc},
      {R"({"bitcoin":["http://btc"]})", btc},
      {R"({"display":{}})", WalletConfig{}},
      {R"({"display":{"show_usd_value":false}})", usd},
      {R"({"display":[false]})", usd},
      {R"(["ethereum",5])", pos},
      {R"({"solana":{"overrides":{"devnet_rpc_url":"","testnet_rpc_url":null},"jupiter_api_key":"jk"}})", overrides},
      {R"({"solana":{"custom_rpc_url":null,"x":1},"future":{"a":[]}})", WalletConfig{}},
  };
  for (const auto& [text, want] : rows) {
    auto got = wallet::from_json(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
  WalletConfig w = *wallet::from_json(R"({"solana":{"overrides":{"testnet_rpc_url":null}}})");
  EXPECT_EQ(wallet::to_json(w), wallet::to_json(WalletConfig{}));  // null reads as absent, absent is left out
}

TEST(WalletReader, Refusals) {
  // The bitcoin and ethereum sections may be left out entirely, but once given they must carry
  // rpc_url: {} reports a missing field and [] a length of 0. Network names must match exactly
  // here, so "mainnet-beta" and "Devnet" are refused. For "[]]" the empty array is itself valid,
  // and only the second bracket is trailing.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"solana":{"network":"mainnet-beta"}})",
       "unknown variant `mainnet-beta`, expected one of `devnet`, `testnet`, `mainnet`, `custom`"},
      {R"({"solana":{"network":"Devnet"}})",
       "unknown variant `Devnet`, expected one of `devnet`, `testnet`, `mainnet`, `custom`"},
      {R"({"bitcoin":{}})", "missing field `rpc_url`"},
      {R"({"ethereum":[]})", "invalid length 0, expected struct NetworkRpc with 1 element"},
      {R"({"default_unlock_timeout_secs":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"default_unlock_timeout_secs":null})", "invalid type: null, expected u64"},
      {R"({"display":{"show_usd_value":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"solana":{"network":"devnet","network":"devnet"}})", "duplicate field `network`"},
      {R"({"solana":5})", "invalid type: integer `5`, expected struct SolanaConfig"},
      {R"({"solana":{"overrides":"x"}})", "invalid type: string \"x\", expected struct SolanaNetworkOverrides"},
      {R"({"bitcoin":"x"})", "invalid type: string \"x\", expected struct NetworkRpc"},
      {R"({"display":true})", "invalid type: boolean `true`, expected struct WalletDisplay"},
      {"[]]", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct WalletConfig"},
  };
  for (const auto& [text, message] : rows) {
    auto got = wallet::from_json(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(strip_pos(got.error()), message) << text;
  }
}

TEST(ConfigRecord, FromJsonStrict) {
  auto all_default = Config::from_json("{}", "{}", "{}");
  ASSERT_TRUE(all_default);
  EXPECT_EQ(*all_default, Config{});

  // The first failing text ends the reading; later ones are not looked at.
  auto bad = Config::from_json("", "not json", "not json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ConfigError::Kind::JsonDeserialize);
  EXPECT_TRUE(bad.error().text().starts_with("failed to deserialize config from JSON: EOF while parsing a value"))
      << bad.error().text();
  bad = Config::from_json("{}", R"({"quit":"Ctrl+"})", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "failed to deserialize config from JSON: unknown key:  at line 1 column 15");
  EXPECT_FALSE(Config::from_json("{}", "{}", "null"));
}

TEST(ConfigRecord, FromStoredFallsBackPerSection) {
  const std::string bad_bindings = R"({"quit":"Ctrl+"})";
  // Only the middle text is unreadable. One problem is recorded for it, while the sections on both
  // sides keep their stored values, so a bad section costs the user nothing elsewhere.
  auto stored = Config::from_stored(R"({"theme":"latte"})", bad_bindings, R"({"default_unlock_timeout_secs":9})");
  ASSERT_EQ(stored.problems.size(), 1u);
  EXPECT_EQ(stored.problems[0].section, Section::Keybindings);
  EXPECT_EQ(stored.problems[0].error.kind, ConfigError::Kind::JsonDeserialize);
  EXPECT_EQ(stored.config.settings.theme, ThemeFlavor::Latte);
  EXPECT_EQ(stored.config.wallet.default_unlock_timeout_secs, 9u);
  EXPECT_EQ(stored.config.keybindings, Keybindings{});

  // The unread section is written back as it was stored...
  Config c = stored.config;
  EXPECT_EQ(*c.keybindings_to_json(), bad_bindings);
  EXPECT_EQ(c.to_json_texts()->keybindings, bad_bindings);
  // ...while the other sections are written from their values...
  c.settings.theme = ThemeFlavor::Mocha;
  EXPECT_EQ(*c.settings_to_json(), *settings::to_json(Settings{}));
  // ...until the user changes it.
  c.keybindings.quit = KeyCombo::plain('Q');
  EXPECT_EQ(*c.keybindings_to_json(), keybindings::to_json(c.keybindings));

  auto all_bad = Config::from_stored("", "[1]", "{");
  EXPECT_EQ(all_bad.problems.size(), 3u);
  // Equal to a default Config although it still holds three unread texts: equality looks at the
  // values and not at the kept texts. The writers below still return those texts, even the empty
  // one.
  EXPECT_EQ(all_bad.config, Config{});
  EXPECT_EQ(*all_bad.config.settings_to_json(), "");
  EXPECT_EQ(*all_bad.config.wallet_config_to_json(), "{");
}

TEST(ConfigRecord, WritersRoundTrip) {
  Config c;
  // The values are picked for characters that JSON must escape, namely quote, backslash and
  // newline, plus one outside ASCII. They sit in a path, a plain string and single-key bindings,
  // so escaping is tried on each of these kinds of member.
  c.settings.log_file_path = std::filesystem::path("/tmp/\"x\"\n.log");
  c.settings.relay_secret = "secret\u00e9";
  c.keybindings.quit = *KeyCombo::from_str("Ctrl+Alt+F5");
  c.keybindings.approve = KeyCombo::plain('"');
  c.keybindings.deny = KeyCombo::plain('\\');
  c.wallet.solana.overrides.mainnet_explorer_tx_url = "https://m/{tx}";
  c.wallet.solana.network = SolanaNetwork::Testnet;
  c.wallet.ethereum.rpc_url = "http://eth";
  auto texts = c.to_json_texts();
  ASSERT_TRUE(texts);
  auto back = Config::from_json(texts->settings, texts->keybindings, texts->wallet);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);
}
