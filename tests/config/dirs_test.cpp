// Where the user log lives: one rule for the terminal UI, the browser, the
// daemon's log page and `logs export`.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../common/env_guard.hpp"
#include "../common/other_user.hpp"
#include "../common/temp_dir.hpp"
#include "config/dirs.hpp"

namespace fs = std::filesystem;
using zazu_config::dirs::private_log_file;
using zazu_config::dirs::user_log_file;

namespace {

mode_t dir_mode(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST(UserLogFile, TheConfiguredFileElseTheDataDirectorys) {
  zazu_test::EnvGuard env({{"ZAZU_DATA_DIR", std::string("/env/data")}});
  struct Row {
    std::optional<fs::path> configured, data_dir;
    fs::path expected;
  };
  for (const auto& r : {Row{fs::path("/x/my.log"), fs::path("/d"), "/x/my.log"},
                        Row{fs::path(), fs::path("/d"), "/d/zazu.log"},  // an empty setting is none
                        Row{std::nullopt, fs::path("/d"), "/d/zazu.log"},
                        Row{std::nullopt, std::nullopt, "/env/data/zazu.log"}})
    EXPECT_EQ(user_log_file(r.configured, r.data_dir), r.expected)
        << (r.configured ? r.configured->string() : "-") << " " << (r.data_dir ? r.data_dir->string() : "-");
}

// The last fallback is a directory of this user's own under the temporary
// directory, never a file there anyone can make first.
TEST(UserLogFile, ThePrivateDirectoryIsTheUsersOwn) {
  zazu_test::TempDir tmp;
  const fs::path mine = tmp.path / ("zazu-" + std::to_string(::geteuid()));
  EXPECT_EQ(private_log_file(tmp.path), mine / "zazu.log");
  EXPECT_EQ(dir_mode(mine), 0700u);
  // Found again as it is.
  EXPECT_EQ(private_log_file(tmp.path), mine / "zazu.log");

  // Opened up to others, or a link to somewhere else: refused.
  ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
  EXPECT_FALSE(private_log_file(tmp.path));
  fs::remove(mine);
  fs::create_directory(tmp.path / "elsewhere");
  fs::create_directory_symlink(tmp.path / "elsewhere", mine);
  EXPECT_FALSE(private_log_file(tmp.path));
  fs::remove(mine);

  // Made first by another user of the machine, closed to everyone else:
  // still not ours.
  ASSERT_EQ(::chmod(tmp.path.c_str(), 01777), 0);
  zazu_test::run_command(zazu_test::as_other_user() + "mkdir -m 700 '" + mine.string() + "'");
  struct stat st {};
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0) << "the other user could not make " << mine;
  ASSERT_EQ(st.st_uid, 65534u);
  EXPECT_FALSE(private_log_file(tmp.path));
  zazu_test::run_command(zazu_test::as_other_user() + "rmdir '" + mine.string() + "'");
}
