/*
 * Checks the reader for the old TOML config, first from text and then from a directory. Accepted
 * texts are compared with a whole expected Config, and refused ones with the exact message. The
 * last test works on real files and sets the full reader, which judges each value, beside the
 * bootstrap reader, which still finds db_path in a file the full reader refuses.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../common/files.hpp"
#include "../common/temp_dir.hpp"
#include "config/config.hpp"

using namespace zazu_config;
namespace fs = std::filesystem;

namespace {

using zazu_test::TempDir;
using zazu_test::write_file;

}  // namespace

// Each expected Config starts from the defaults and changes only what the text sets, so the
// comparison also proves that keys left out keep their defaults.
TEST(OldToml, Reads) {
  struct Row {
    const char* what;
    std::string text;
    Config want;
  };
  Config latte;
  latte.settings.theme = ThemeFlavor::Latte;
  // Built in a lambda called on the spot, so that the finished value can be const.
  const Config full = [] {
    Config c;
    c.settings.log_level = LogLevel::Debug;
    c.settings.log_max_size_mb = 10;
    c.settings.relay_url.emplace("wss://r");
    c.settings.log_file_path = fs::path("/x/z.log");
    c.keybindings.wallet_show_seed = KeyCombo::plain('s');
    c.keybindings.quit = *KeyCombo::from_str("Ctrl+q");
    c.wallet.solana.network = SolanaNetwork::Custom;
    c.wallet.solana.custom_rpc_url = "http://localhost:8899";
    c.wallet.solana.overrides.mainnet_rpc_url = "http://m";
    c.wallet.bitcoin.rpc_url = "http://b";
    c.wallet.display.show_usd_value = false;
    return c;
  }();
  // An array in place of the table fills the bindings by position: the first entry is quit, the
  // second approve, and the rest keep their defaults.
  Config positional;
  positional.keybindings.quit = KeyCombo::plain('Q');
  positional.keybindings.approve = KeyCombo::plain('Y');
  Config long_positional;
  long_positional.keybindings.quit = KeyCombo::plain('Q');
  // Goes through the member pointers in kBindingFields, so a binding added to that list is covered
  // here too.
  for (const auto& f : keybindings::kBindingFields) long_positional.keybindings.*f.member = KeyCombo::plain('a');
  // Unknown tables and keys are skipped without an error. The row with all sections writes solana
  // as an inline table and bitcoin under its own header, and both forms must give the same kind of
  // result.
  const Row rows[] = {
      {"settings only", "[settings]\ntheme = \"latte\"\n", latte},
      {"db_path only", "db_path = \"/a/b.db\"\n", Config{}},
      {"empty", "", Config{}},
      {"unknown tables", "db_path = \"/x\"\n[other]\nx = 1\n[settings]\ntheme = \"latte\"\nfuture = [1, 2]\n", latte},
      {"all sections",
       "[settings]\nlog_level = \"debug\"\nlog_max_size_mb = 10\nrelay_url = \"wss://r\"\n"
       "log_file_path = \"/x/z.log\"\n"
       "[keybindings]\nwallet_show_seed = \"s\"\nquit = \"Ctrl+q\"\n"
       "[wallet]\nsolana = { network = \"custom\", custom_rpc_url = \"http://localhost:8899\", "
       "overrides = { mainnet_rpc_url = \"http://m\" } }\n"
       "[wallet.bitcoin]\nrpc_url = \"http://b\"\n[wallet.display]\nshow_usd_value = false\n",
       full},
      {"positional bindings", "keybindings = [\"Q\", \"Y\"]\n", positional},
      {"more than 31 bindings ignored",
       "keybindings = [" + [] {
         std::string s;
         // Makes 40 entries, more than the 31 bindings, so the surplus must be dropped quietly.
         // The comma after the last entry is valid in a TOML array. All bindings end up on the
         // same key, which shows that this reader does not repair collisions.
         for (int i = 0; i < 40; ++i) s += "\"a\", ";
         return s;
       }() + "]\n",
       long_positional},
  };
  for (const auto& row : rows) {
    auto got = Config::from_toml(row.text);
    // Stops before the dereference below, which needs a value.
    ASSERT_TRUE(got) << row.what << ": " << got.error().text();
    EXPECT_EQ(*got, row.want) << row.what;
  }
}

TEST(OldToml, Refusals) {
  // The second text leaves out the prefix shared by all messages, which is added in the
  // comparison. 4294967296 is one more than the largest u32, 4294967295, so it marks the upper
  // edge as -1 marks the lower. A date is refused as a map where a setting wants a string, but as
  // an unknown key where a binding is wanted.
  const std::pair<std::string, std::string> rows[] = {
      {"[settings]\ntheme = \"dark\"\n",
       "unknown variant `dark`, expected one of `mocha`, `latte`, `macchiato`, `frappe`"},
      {"settings = 5\n", "invalid type: integer `5`, expected struct Settings"},
      {"[settings]\nlog_max_size_mb = -1\n", "invalid value: integer `-1`, expected u32"},
      {"[settings]\nlog_max_size_mb = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[settings]\nvim_mode = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[settings]\nrelay_url = 1979-05-27T07:32:00Z\n", "invalid type: map, expected a string"},
      {"[keybindings]\nquit = 1979-05-27\n", "unknown key: 1979-05-27"},
      {"[keybindings]\nquit = 5\n", "invalid type: integer `5`, expected a string"},
      {"[wallet]\nsolana = { network = \"mainnet-beta\" }\n",
       "unknown variant `mainnet-beta`, expected one of `devnet`, `testnet`, `mainnet`, `custom`"},
      {"[wallet.bitcoin]\n", "missing field `rpc_url`"},
      {"wallet = \"x\"\n", "invalid type: string \"x\", expected struct WalletConfig"},
  };
  for (const auto& [text, message] : rows) {
    auto got = Config::from_toml(text);
    ASSERT_FALSE(got) << text;
    // A wrong type or value counts as a parse error just as broken syntax does.
    EXPECT_EQ(got.error().kind, ConfigError::Kind::Parse) << text;
    EXPECT_EQ(got.error().text(), "failed to parse config: " + message) << text;
  }
  // Syntax faults and keys given twice are the TOML reader's own refusals.
  for (const char* text : {"[settings]\ntheme = \"latte\"\ntheme = \"latte\"\n", "[settings\n", "= 1\n"}) {
    auto got = Config::from_toml(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().kind, ConfigError::Kind::Parse) << text;
    // Only the mention of a line is checked, since the rest of the wording belongs to the TOML
    // library.
    EXPECT_NE(got.error().text().find(" at line "), std::string::npos) << got.error().text();
  }
}

TEST(OldToml, LoadFromDirectory) {
  TempDir dir;
  // A missing file is not an error: it gives the defaults, and loading does not create the file.
  auto none = Config::load(dir.path);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Config{});
  EXPECT_FALSE(fs::exists(dir.path / "config.toml"));

  write_file(dir.path / "config.toml", "[settings]\ntheme = \"latte\"\n");
  EXPECT_EQ(Config::load(dir.path)->settings.theme, ThemeFlavor::Latte);
  // The file is readable but has no db_path, so the result is present and the path inside it is
  // empty.
  EXPECT_FALSE(BootstrapConfig::load(dir.path)->db_path);

  write_file(dir.path / "config.toml", "db_path = \"/d/zazu.db\"\n[settings]\ntheme = \"dark\"\n");
  // The bootstrap reader does not judge the theme, so the database can be found even when the
  // settings are bad. The full reader refuses the same file just below.
  EXPECT_EQ(BootstrapConfig::load(dir.path)->db_path, fs::path("/d/zazu.db"));
  auto bad = Config::load(dir.path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ConfigError::Kind::Parse);

  fs::remove(dir.path / "config.toml");
  // A directory under the file's name exists but cannot be read as a file. Unlike taking away
  // permission bits, this also fails for a root user. The error kind must be Read, so that callers
  // can tell it from bad content.
  fs::create_directory(dir.path / "config.toml");
  auto unreadable = Config::load(dir.path);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, ConfigError::Kind::Read);
}
