// The daemon's start-up, shutdown and client socket, driven through the real
// executable with temporary directories.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>

#include "../common/other_user.hpp"
#include "daemon_harness.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;

namespace {

struct DaemonTest : ::testing::Test {
  TempDir tmp;
  DaemonEnv env{tmp.path / "sock", tmp.path / "data", tmp.path};

  mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  zazu_e2e::Run run_with_env(const std::vector<std::string>& args) { return run_zazu(args, env.vars()); }
};

TEST_F(DaemonTest, StartsWithOwnerOnlyFilesAndAnInterruptRemovesThem) {
  env.socket_dir = tmp.path / "a" / "b" / "sock";  // missing parents are created
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  EXPECT_EQ(read_file(d.pid_file()), std::to_string(d.pid()));  // no line feed
  EXPECT_EQ(mode_of(env.socket_dir), 0700u);
  EXPECT_EQ(mode_of(d.socket()), 0600u);
  EXPECT_EQ(mode_of(d.pid_file()), 0600u);

  LineClient c(d.socket());
  auto r = c.command("s1", act("DaemonStatus"));
  EXPECT_EQ(r["id"], "s1");
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["data"]["status"], "running");
  EXPECT_EQ(r["data"]["pid"], d.pid());
  EXPECT_FALSE(r["data"]["device_name"].get<std::string>().empty());

  d.signal(SIGINT);
  EXPECT_EQ(d.wait_exit(), 0) << d.log();
  EXPECT_FALSE(fs::exists(d.pid_file()));
  EXPECT_FALSE(fs::exists(d.socket()));
  EXPECT_NE(d.log().find("Shutting down daemon"), std::string::npos);
}

TEST_F(DaemonTest, DeviceNameIsKeptAcrossRestarts) {
  std::string first;
  for (int i = 0; i < 2; ++i) {
    DaemonProcess d(env);
    ASSERT_TRUE(d.wait_ready()) << d.log();
    LineClient c(d.socket());
    auto name = c.command("s", act("DaemonStatus"))["data"]["device_name"].get<std::string>();
    if (i == 0)
      first = name;
    else
      EXPECT_EQ(name, first);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0);
  }
}

TEST_F(DaemonTest, StopSignalsTheRunningDaemonWhichCleansUp) {
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  auto x = run_with_env({"daemon", "--stop"});
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(x.err, "Sent SIGTERM to daemon (PID " + std::to_string(d.pid()) + ")\n");
  EXPECT_EQ(d.wait_exit(), 0) << d.log();
  EXPECT_FALSE(fs::exists(d.pid_file()));
  EXPECT_FALSE(fs::exists(d.socket()));

  auto again = run_with_env({"daemon", "--stop"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "No daemon running (PID file not found)\n");
}

TEST_F(DaemonTest, StopRefusesPidsItMustNotSignal) {
  fs::create_directories(env.socket_dir);
  struct Case {
    std::string text;
    int status;
    std::string err;
  };
  const std::string me = std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"0", 1, "Error: \"Invalid PID in PID file: 0\"\n"},
      {"-1", 1, "Error: \"Invalid PID in PID file: -1\"\n"},
      {"abc", 1, "Error: \"Invalid PID in PID file: abc\"\n"},
      // A live process that is not this program (the test itself) is left alone.
      {" " + me + "\n", 0,
       "No daemon running (the PID file names no running zazu daemon: PID " + me + ")\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(env.socket_dir / "vevad.pid", std::ios::trunc) << c.text;
    auto x = run_with_env({"daemon", "--stop"});
    EXPECT_EQ(x.status, c.status) << c.text;
    EXPECT_EQ(x.err, c.err) << c.text;
  }
  // A pid file that is a symbolic link is not followed.
  fs::remove(env.socket_dir / "vevad.pid");
  std::ofstream(tmp.path / "elsewhere") << me;
  fs::create_symlink(tmp.path / "elsewhere", env.socket_dir / "vevad.pid");
  auto x = run_with_env({"daemon", "--stop"});
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(x.err.find("PID file is not a regular file"), std::string::npos) << x.err;
}

TEST_F(DaemonTest, SecondDaemonIsRefusedAndTheFirstKeepsServing) {
  DaemonProcess first(env);
  ASSERT_TRUE(first.wait_ready()) << first.log();
  DaemonProcess second(env);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.log().find("A daemon is already running (PID " + std::to_string(first.pid()) + ")"),
            std::string::npos)
      << second.log();
  EXPECT_EQ(read_file(first.pid_file()), std::to_string(first.pid()));
  LineClient c(first.socket());
  EXPECT_EQ(c.command("x", act("DaemonStatus"))["data"]["pid"], first.pid());
}

TEST_F(DaemonTest, StaleFilesOfADeadDaemonAreReplaced) {
  {
    DaemonProcess killed(env);
    ASSERT_TRUE(killed.wait_ready());
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait_exit(), -1);
  }
  ASSERT_TRUE(fs::exists(env.socket_dir / "vevad.pid"));
  ASSERT_TRUE(fs::exists(env.socket_dir / "zazu.sock"));
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  EXPECT_EQ(read_file(d.pid_file()), std::to_string(d.pid()));
  LineClient c(d.socket());
  EXPECT_EQ(c.command("x", act("DaemonStatus"))["data"]["pid"], d.pid());
}

TEST_F(DaemonTest, UnsafeSocketDirectoriesAreRefused) {
  fs::create_directories(tmp.path / "real");
  fs::create_directory_symlink(tmp.path / "real", tmp.path / "link");
  fs::create_directories(tmp.path / "open");
  ::chmod((tmp.path / "open").c_str(), 0777);
  struct Case {
    fs::path dir;
    std::string text;
  } cases[] = {{tmp.path / "link", "Socket directory is a symbolic link: "},
               {tmp.path / "open", "Socket directory is writable by other users: "}};
  for (const auto& c : cases) {
    env.socket_dir = c.dir;
    DaemonProcess d(env);
    EXPECT_EQ(d.wait_exit(), 1) << c.dir;
    EXPECT_NE(d.log().find(c.text), std::string::npos) << d.log();
    EXPECT_FALSE(fs::exists(c.dir / "vevad.pid"));
  }
}

TEST_F(DaemonTest, ASocketPathTooLongForAUnixAddressEndsTheStartCleanly) {
  env.socket_dir = tmp.path / std::string(120, 'd');
  DaemonProcess d(env);
  EXPECT_EQ(d.wait_exit(), 1) << d.log();
  EXPECT_NE(d.log().find("Failed to bind client socket: socket path is longer than a Unix socket address holds"),
            std::string::npos)
      << d.log();
  EXPECT_FALSE(fs::exists(env.socket_dir / "vevad.pid"));
}

TEST_F(DaemonTest, ConnectionsBeyondTheLimitAreClosedAndTheOthersKeepServing) {
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  const fs::path sock = env.socket_dir / "zazu.sock";
  std::vector<std::unique_ptr<LineClient>> open;
  // This program is not one of the daemon's front ends: of the 256 places,
  // the last 16 are kept for those, so it fills the other 240.
  for (int i = 0; i < 256 - 16; ++i) {
    open.push_back(std::make_unique<LineClient>(sock));
    ASSERT_TRUE(open.back()->connected());
  }
  // Every one of them is served (the daemon has taken them all in).
  for (auto& c : open) {
    c->send_raw(R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n");
    auto line = c->read_line();
    ASSERT_TRUE(line);
  }
  LineClient extra(sock);
  ASSERT_TRUE(extra.connected());
  // Closed at once: the write may already fail, and nothing is answered.
  extra.try_send(R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n");
  EXPECT_FALSE(extra.read_line());
  EXPECT_NE(d.log().find("too many open connections"), std::string::npos);
  // One closes; a new one is served again.
  open.pop_back();
  for (int tries = 0;; ++tries) {
    LineClient again(sock);
    if (again.try_send(R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n") && again.read_line()) break;
    ASSERT_LT(tries, 100) << "the freed place was never taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  d.signal(SIGINT);
  EXPECT_EQ(d.wait_exit(), 0) << d.log();
}

TEST_F(DaemonTest, RawLinesOnTheSocket) {
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  LineClient c(d.socket());
  struct Case {
    std::string line;
    std::string error_prefix;
  } cases[] = {
      {"not json", "Invalid command: "},
      {"", "Invalid command: "},
      {R"({"id":"1","action":{"type":"NoSuchCommand"}})", "Invalid command: "},
      {R"({"id":"1"})", "Invalid command: "},
      {R"({"id":"1","action":{"type":"DaemonStatus"}} x)", "Invalid command: "},
  };
  for (const auto& k : cases) {
    c.send_raw(k.line + "\n");
    auto r = json::parse(*c.read_line());
    EXPECT_EQ(r["id"], "") << k.line;
    EXPECT_EQ(r["status"], "error") << k.line;
    EXPECT_TRUE(r["error"].get<std::string>().starts_with(k.error_prefix)) << r.dump();
    EXPECT_FALSE(r.contains("data"));
  }
  // Two commands in one write: two answers, in order; a carriage return is fine.
  c.send_raw(R"({"id":"a","action":{"type":"Subscribe","params":{"events":[]}}})"
             "\r\n"
             R"({"id":"b","action":{"type":"DaemonStatus"}})"
             "\n");
  auto a = json::parse(*c.read_line());
  auto b = json::parse(*c.read_line());
  EXPECT_EQ(a, json::parse(R"({"id":"a","status":"ok","data":{"subscribed":true}})"));
  EXPECT_EQ(b["id"], "b");
  auto s = c.command("n", act("SlkList"));
  EXPECT_EQ(s, json::parse(R"({"id":"n","status":"ok","data":[]})"));
  // A last line without a line feed is still answered before the end.
  c.send_raw(R"({"id":"last","action":{"type":"DaemonStatus"}})");
  c.shutdown_write();
  auto last = json::parse(*c.read_line());
  EXPECT_EQ(last["id"], "last");
  EXPECT_FALSE(c.read_line().has_value());
  // Invalid UTF-8 ends the connection without an answer.
  LineClient bad(d.socket());
  bad.send_raw("\xff\xfe\n");
  EXPECT_FALSE(bad.read_line().has_value());
}

TEST_F(DaemonTest, ShutdownCommandStopsTheDaemonAfterAnswering) {
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  LineClient c(d.socket());
  auto r = c.command("q", act("DaemonShutdown"));
  EXPECT_EQ(r, json::parse(R"({"id":"q","status":"ok","data":{"message":"shutdown initiated"}})"));
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(d.pid_file()));
  EXPECT_NE(d.log().find("Shutdown requested by client"), std::string::npos);
}

TEST_F(DaemonTest, OtherUsersAreRefused) {
  ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "setpriv is missing (scripts/setup.sh --tests installs util-linux)";
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  auto as_nobody = [&](const std::string& what) {
    const std::string script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "try:\n"
        "  s.connect(sys.argv[1])\n"
        "except OSError as e:\n"
        "  print('connect-refused', e.errno); sys.exit(0)\n"
        "try:\n"
        "  s.sendall(b'{\"id\":\"x\",\"action\":{\"type\":\"DaemonStatus\"}}\\n')\n"
        "  line = s.makefile().readline().strip()\n"
        "except OSError:\n"
        "  line = ''\n"
        "print('answer:' + line)\n";
    std::ofstream(tmp.path / "client.py") << script;
    ::chmod(tmp.path.c_str(), 0755);
    ::chmod((tmp.path / "client.py").c_str(), 0644);
    std::string cmd = zazu_test::as_other_user() + "/usr/bin/python3 " + (tmp.path / "client.py").string() +
                      " " + d.socket().string() + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    (void)what;
    return out;
  };
  // The directory is the owner's alone: another user cannot reach the socket.
  EXPECT_NE(as_nobody("closed dir").find("connect-refused"), std::string::npos);
  // Even with the permissions opened by hand, the daemon checks the peer and
  // closes the connection without an answer.
  ::chmod(env.socket_dir.c_str(), 0711);
  ::chmod(d.socket().c_str(), 0666);
  EXPECT_EQ(as_nobody("open dir"), "answer:\n");
  EXPECT_NE(d.log().find("Refused a client socket connection from another user"), std::string::npos);
  // The owner is still served.
  LineClient c(d.socket());
  EXPECT_EQ(c.command("o", act("DaemonStatus"))["status"], "ok");
}

TEST_F(DaemonTest, DefaultModeStartsTheDaemonThenTheWebUi) {
  fs::create_directories(env.socket_dir);
  ::chmod(env.socket_dir.c_str(), 0700);
  auto vars = env.vars();
  vars.emplace_back("PATH", "/nonexistent");  // no browser
  WebPortHolder port;  // the web UI reports the taken port and ends
  auto x = run_zazu({"--socket-path", (env.socket_dir / "zazu.sock").string()}, vars);
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "ZAZU Web UI running at http://127.0.0.1:8080\n");
  EXPECT_TRUE(x.err.ends_with(kWebPortTaken)) << x.err;  // after the web UI's start-up log line
  // The daemon it started runs and answers.
  const std::string pid_text = read_file(env.socket_dir / "vevad.pid");
  ASSERT_FALSE(pid_text.empty());
  // The pid file is written before the socket is bound.
  for (int i = 0; i < 250 && !LineClient(env.socket_dir / "zazu.sock").connected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  LineClient c(env.socket_dir / "zazu.sock");
  ASSERT_TRUE(c.connected());
  auto r = c.command("d", act("DaemonStatus"));
  EXPECT_EQ(std::to_string(r["data"]["pid"].get<long>()), pid_text);
  auto stop = run_zazu({"daemon", "--stop"}, vars);
  EXPECT_EQ(stop.status, 0);
  for (int i = 0; i < 200 && fs::exists(env.socket_dir / "vevad.pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(env.socket_dir / "vevad.pid"));
}

}  // namespace
