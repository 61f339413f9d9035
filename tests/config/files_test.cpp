/*
 * Checks where the config and data directories are looked for, what the config errors say, and how
 * the bootstrap record is loaded from and saved to config.toml. The file tests work on real files
 * in temporary directories and look at contents, mode bits and error kinds. Environment variables
 * belong to the whole process and are not restored here, so a test that depends on one sets or
 * clears it first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../common/files.hpp"
#include "../common/temp_dir.hpp"
#include "config/config.hpp"
#include "config/dirs.hpp"

using namespace zazu_config;
namespace fs = std::filesystem;

namespace {

using zazu_test::TempDir;
using zazu_test::write_file;
using zazu_test::read_file;

// Follows links. The struct starts zeroed, so a missing file gives 0, which matches no mode
// expected here. The mask drops the file type and keeps the permission, setuid, setgid and sticky
// bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(Dirs, ConfigDirPrecedence) {
  ::setenv("ZAZU_CONFIG_DIR", "/from/env", 1);
  EXPECT_EQ(*Config::config_dir(fs::path("rel/explicit")), fs::path("rel/explicit"));
  EXPECT_EQ(*Config::config_dir(std::nullopt), fs::path("/from/env"));
  ::setenv("ZAZU_CONFIG_DIR", "", 1);
  // Set but empty is not the same as unset: it gives an empty path, and the file becomes plain
  // config.toml, relative to the working directory.
  EXPECT_EQ(*Config::config_dir(std::nullopt), fs::path(""));
  EXPECT_EQ(*dirs::config_file(std::nullopt), fs::path("config.toml"));
  ::setenv("ZAZU_CONFIG_DIR", "/bad\xff", 1);  // not UTF-8: counts as unset
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(*Config::config_dir(std::nullopt), fs::path("/xdg/config/zazu"));
  ::unsetenv("ZAZU_CONFIG_DIR");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_CONFIG_HOME is passed over, so the result is the same as with the variable
  // unset.
  EXPECT_EQ(*Config::config_dir(std::nullopt), fs::path("/home/someone/.config/zazu"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*Config::config_dir(std::nullopt), fs::path("/home/someone/.config/zazu"));
}

// The same order as for the config directory, ending in .local/share under HOME.
TEST(Dirs, DataDirPrecedence) {
  ::setenv("ZAZU_DATA_DIR", "/data/env", 1);
  EXPECT_EQ(*dirs::data_dir(fs::path("/opt")), fs::path("/opt"));
  EXPECT_EQ(*dirs::data_dir(std::nullopt), fs::path("/data/env"));
  ::unsetenv("ZAZU_DATA_DIR");
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(*dirs::data_dir(std::nullopt), fs::path("/xdg/data/zazu"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*dirs::data_dir(std::nullopt), fs::path("/home/someone/.local/share/zazu"));
}

TEST(ConfigError, Texts) {
  EXPECT_EQ(ConfigError::no_config_dir().text(), "failed to determine config directory");
  EXPECT_FALSE(ConfigError::no_config_dir().source());
  EXPECT_EQ(ConfigError::read("x").text(), "failed to read config file: x");
  EXPECT_EQ(ConfigError::parse("x").text(), "failed to parse config: x");
  EXPECT_EQ(ConfigError::serialize("x").text(), "failed to serialize config: x");
  EXPECT_EQ(ConfigError::json_serialize("x").text(), "failed to serialize config to JSON: x");
  EXPECT_EQ(ConfigError::json_deserialize("x").text(), "failed to deserialize config from JSON: x");
  EXPECT_EQ(ConfigError::read("x").source(), "x");
  // The detail is part of the message here but is not offered as a source, unlike for a read
  // error.
  EXPECT_FALSE(ConfigError::json_deserialize("x").source());
}

TEST(Bootstrap, LoadForms) {
  TempDir dir;
  const fs::path file = dir.path / "config.toml";
  // No file: the default record, and nothing is created.
  auto none = BootstrapConfig::load(dir.path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->db_path);
  EXPECT_FALSE(fs::exists(file));

  // For a row with parse_error set, db_path is not looked at.
  struct Row {
    std::string text;
    std::optional<std::string> db_path;
    bool parse_error;
  };
  // A single-quoted TOML string keeps its backslash, so the second row expects a backslash and an
  // n, not a line break. Unknown tables are accepted and an empty file is valid, but a wrong type
  // or a repeated key is a parse error.
  const Row rows[] = {
      {"db_path = \"/a/b.db\"\n", "/a/b.db", false},
      {"db_path = '/lit/\\n.db'\n", "/lit/\\n.db", false},
      {"[settings]\ntheme = \"latte\"\n", std::nullopt, false},
      {"[settings]\ntheme = \"not-a-theme\"\n", std::nullopt, false},  // old tables are not judged here
      {"db_path = \"/x\"\n[wallet]\nfoo = 1\n", "/x", false},
      {"", std::nullopt, false},
      {"db_path = 5\n", std::nullopt, true},
      {"db_path = \"/a\"\ndb_path = \"/b\"\n", std::nullopt, true},
      {"not toml at all", std::nullopt, true},
  };
  for (const auto& row : rows) {
    write_file(file, row.text);
    auto got = BootstrapConfig::load(dir.path);
    if (row.parse_error) {
      ASSERT_FALSE(got) << row.text;
      EXPECT_EQ(got.error().kind, ConfigError::Kind::Parse) << row.text;
      EXPECT_TRUE(got.error().text().starts_with("failed to parse config: ")) << got.error().text();
    } else {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
      // on a result that holds a value.
      ASSERT_TRUE(got) << row.text << got.error().text();
      EXPECT_EQ(got->db_path ? std::optional<std::string>(got->db_path->string()) : std::nullopt, row.db_path);
    }
  }
}

TEST(Bootstrap, LoadReadErrors) {
  TempDir dir;
  fs::create_directory(dir.path / "config.toml");  // a directory where the file belongs
  auto got = BootstrapConfig::load(dir.path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ConfigError::Kind::Read);

  TempDir dir2;
  // The byte 0xff cannot occur in UTF-8. Such a file counts as unreadable, not as bad TOML, so the
  // kind is Read rather than Parse.
  write_file(dir2.path / "config.toml", "db_path = \"\xff\"\n");
  got = BootstrapConfig::load(dir2.path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ConfigError::Kind::Read);
  EXPECT_TRUE(got.error().text().starts_with("failed to read config file: "));
}

TEST(Bootstrap, SaveWritesOwnerOnlyFile) {
  TempDir dir;
  const fs::path nested = dir.path / "a" / "b";
  // Neither a nor b exists yet, so save must create both. A record without a path is written as an
  // empty file.
  ASSERT_TRUE(BootstrapConfig{}.save(nested));
  EXPECT_EQ(read_file(nested / "config.toml"), "");
  EXPECT_EQ(mode_of(nested / "config.toml"), 0600u);
  EXPECT_EQ(mode_of(nested), 0700u);

  BootstrapConfig b{fs::path("/a/b.db")};
  ASSERT_TRUE(b.save(nested));
  EXPECT_EQ(read_file(nested / "config.toml"), "db_path = \"/a/b.db\"\n");
  EXPECT_EQ(mode_of(nested / "config.toml"), 0600u);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested), fs::directory_iterator()), 1);

  // An existing wider file is replaced by an owner-only one.
  write_file(nested / "config.toml", "old");
  ::chmod((nested / "config.toml").c_str(), 0644);
  // The mode must not carry over from the file that was there: 0644 before the save, 0600 after
  // it.
  ASSERT_TRUE(b.save(nested));
  EXPECT_EQ(mode_of(nested / "config.toml"), 0600u);
  EXPECT_EQ(*BootstrapConfig::load(nested), b);
}

TEST(Bootstrap, SaveRefusesNonUtf8Path) {
  TempDir dir;
  BootstrapConfig b{fs::path("/bad\xff.db")};
  auto r = b.save(dir.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "failed to serialize config: path contains invalid UTF-8 characters");
  // The refusal must leave no file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir.path / "config.toml"));
}

// The parent is a regular file, so the directory cannot be created even by root, whom permission
// bits would not stop. A failed save reports the kind Read too.
TEST(Bootstrap, SaveIntoUnwritablePlaceIsRead) {
  TempDir dir;
  write_file(dir.path / "file", "x");
  auto r = BootstrapConfig{}.save(dir.path / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ConfigError::Kind::Read);
}

// Reads the saved file with a second TOML parser, so an escaping mistake that our own loader
// shares would still show.
TEST(Bootstrap, PythonTomllibReadsWhatWeWrite) {
  ASSERT_EQ(std::system("python3 -c 'import tomllib' >/dev/null 2>&1"), 0)
      << "python3 with tomllib is missing (scripts/setup.sh --tests installs python3)";
  TempDir dir;
  // Holds a quote, a backslash, a tab, two control characters, a space and a non-ASCII letter: the
  // cases where TOML quoting and escaping matter.
  const std::string tricky = "/tmp/we\"ird\\ path\t\x01\x7f/é/zazu.db";
  ASSERT_TRUE(BootstrapConfig{fs::path(tricky)}.save(dir.path));
  const std::string out_file = (dir.path / "out.bin").string();
  // Python writes the value to a file as raw bytes, so no added newline or terminal encoding can
  // blur the comparison.
  const std::string cmd = "python3 -c \"import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                          "open(sys.argv[2],'wb').write(d['db_path'].encode())\" " +
                          (dir.path / "config.toml").string() + " " + out_file;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out_file), tricky);
  EXPECT_EQ(BootstrapConfig::load(dir.path)->db_path->string(), tricky);
}

TEST(Bootstrap, EmptyConfigDirVariableMeansWorkingDirectory) {
  TempDir dir;
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  ::setenv("ZAZU_CONFIG_DIR", "", 1);
  // With no argument, save and load both take the empty variable, so the file lands in the
  // directory just entered.
  ASSERT_TRUE((BootstrapConfig{fs::path("/w.db")}.save(std::nullopt)));
  EXPECT_EQ(read_file(dir.path / "config.toml"), "db_path = \"/w.db\"\n");
  EXPECT_EQ(BootstrapConfig::load(std::nullopt)->db_path, fs::path("/w.db"));
}
