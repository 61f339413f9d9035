// Socket directory, client socket, agent socket path and the liveness test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "../common/temp_dir.hpp"
#include "../common/env_guard.hpp"
#include "../common/files.hpp"
#include "client/socket_paths.hpp"

using namespace zazu_client::connection;
namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

TEST(SocketPaths, DirectoryAndSockets) {
  struct Row {
    Env env;
    std::string dir, client, agent;
  } rows[] = {
      {{}, "/tmp/zazu", "/tmp/zazu/zazu.sock", "/tmp/zazu/link.sock"},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/zazu", "/run/user/1000/zazu/zazu.sock",
       "/run/user/1000/zazu/link.sock"},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"ZAZU_SOCKET_DIR", "/s"}}, "/s", "/s/zazu.sock", "/s/link.sock"},
      {{{"ZAZU_SOCKET_DIR", ""}}, "", "zazu.sock", "/link.sock"},
      {{{"ZAZU_SOCKET_DIR", "/s/"}}, "/s/", "/s/zazu.sock", "/s//link.sock"},
      {{{"ZAZU_SOCKET_DIR", "/s"}, {"ZAZU_SOCKET_PATH", "/p.sock"}}, "/s", "/s/zazu.sock", "/p.sock"},
      {{{"ZAZU_SOCKET_PATH", ""}}, "/tmp/zazu", "/tmp/zazu/zazu.sock", ""},
      // A value that is not valid Unicode counts as unset.
      {{{"ZAZU_SOCKET_DIR", "/bad\xff"}, {"XDG_RUNTIME_DIR", "/x"}}, "/x/zazu", "/x/zazu/zazu.sock", "/x/zazu/link.sock"},
  };
  for (const auto& r : rows) {
    zazu_test::EnvGuard g(zazu_test::clean_env());
    for (auto& [k, v] : r.env) g.set(k, v);
    EXPECT_EQ(default_socket_dir().string(), r.dir);
    EXPECT_EQ(default_client_socket().string(), r.client);
    EXPECT_EQ(agent_socket_path(), r.agent);
  }
}

TEST(SocketPaths, DaemonLiveness) {
  const zazu_test::TempDir tmp("zazu-pid");
  const fs::path dir = tmp.path;
  const std::string self = std::to_string(::getpid());
  const std::string texts[] = {
      self,
      " \t" + self + "\n",
      "+" + self,
      "-" + self,
      "",
      "+",
      "abc",
      self + "x",
      "4294967296",
      "4294967295",
      "++" + self,
      "0x10",
  };

  // A running daemon holds the pid file's lock: then it runs, whatever the
  // file says; with the lock free the file is stale, whatever process it
  // names (this test's own, say). The rows are what the file may hold.
  for (const auto& text : texts) {
    {
      zazu_test::PidFileLock held(dir / "vevad.pid", text);
      EXPECT_TRUE(is_daemon_running(dir)) << "'" << text << "'";
      const LockHolder h = pid_file_lock_holder(dir / "vevad.pid");
      EXPECT_EQ(h.kind, LockHolder::Kind::Held);
      EXPECT_EQ(h.pid, ::getpid());
    }
    std::ofstream(dir / "vevad.pid", std::ios::trunc) << text;
    EXPECT_FALSE(is_daemon_running(dir)) << "'" << text << "'";
    EXPECT_EQ(pid_file_lock_holder(dir / "vevad.pid").kind, LockHolder::Kind::Free);
  }
  fs::remove(dir / "vevad.pid");
  EXPECT_FALSE(is_daemon_running(dir));
  EXPECT_FALSE(is_daemon_running(dir / "missing"));
  // A pid file that is a directory cannot be read.
  fs::create_directory(dir / "vevad.pid");
  EXPECT_FALSE(is_daemon_running(dir));
}
