// The daemon's start-up, shutdown and client socket, driven through the real
// executable with temporary directories.
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "../common/fds.hpp"
#include "../common/other_user.hpp"
#include "daemon_harness.hpp"

using namespace zazu_e2e;
using json = nlohmann::json;
using namespace std::chrono_literals;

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

// Every stop signal stops the daemon as SIGTERM does (SIGHUP when the
// terminal of a daemon in the foreground closes; SIGQUIT, which writes no
// core file): an agent whose request waits for the human is answered that
// nobody decided, and the daemon removes its files.
TEST_F(DaemonTest, EveryStopSignalAnswersTheAgentsThatWait) {
  const std::pair<const char*, int> signals[] = {
      {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
  int n = 0;
  for (const auto& [name, sig] : signals) {
    SCOPED_TRACE(name);
    DaemonProcess d(env);
    ASSERT_TRUE(d.wait_ready()) << d.log();
    ASSERT_TRUE(d.wait_agent_ready()) << d.log();
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", ++n);
    LineClient agent(d.agent_socket(), 60s);
    ASSERT_TRUE(agent.try_send(json{{"type", "wallet_list"}, {"request_id", id}}.dump() + "\n"));
    const auto waiting = [&] {
      for (const auto& r : daemon_ok(d.socket(), "ListRequests"))
        if (r["id"] == id && r["status"] == "Pending") return true;
      return false;
    };
    for (int i = 0; i < 600 && !waiting(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(waiting());
    d.signal(sig);
    EXPECT_EQ(d.wait_exit(), 0) << "ended by the signal itself, not by a stop: " << d.log();
    const auto answer = agent.read_line();
    ASSERT_TRUE(answer) << "the agent's connection closed without an answer";
    EXPECT_EQ(json::parse(*answer), json({{"type", "error"},
                                          {"request_id", id},
                                          {"message", "Request denied: the daemon stopped before a decision"}}));
    EXPECT_FALSE(fs::exists(d.pid_file()));
    EXPECT_FALSE(fs::exists(d.socket()));
    EXPECT_FALSE(fs::exists(d.agent_socket()));
  }
}

// Whether the process has started to run its own code: it holds or catches
// SIGTERM, or has made a thread. Before that only the program loader runs,
// in which no program can take a signal.
bool runs_its_own_code(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  unsigned long long held = 0, caught = 0;
  int threads = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigBlk:")) held = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigCgt:")) caught = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("Threads:")) threads = std::stoi(line.substr(8));
  }
  const unsigned long long term = 1ull << (SIGTERM - 1);
  return (held & term) != 0 || (caught & term) != 0 || threads > 1;
}

// A stop signal at any moment of the start, from the moment the program's
// own code runs, stops the daemon as a later one does: it ends with status
// 0 (never by the signal's default action), its pid file and sockets
// removed, and its data intact (the next start serves the wallet made
// before).
TEST_F(DaemonTest, AStopSignalFromTheFirstMomentOnStopsTheDaemonCleanly) {
  {
    DaemonProcess d(env);
    ASSERT_TRUE(d.wait_ready()) << d.log();
    LineClient c(d.socket());
    ASSERT_EQ(c.command("w", act("WalletCreate", {{"name", "kept"}, {"password", nullptr}, {"network", "sol"}}))["status"],
              "ok");
    d.signal(SIGTERM);
    ASSERT_EQ(d.wait_exit(), 0) << d.log();
  }
  const std::pair<const char*, int> signals[] = {
      {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}, {"SIGINT", SIGINT}};
  const int delays_ms[] = {0, 1, 3, 10, 30, 60, 100, 150, 200};
  for (const auto& [name, sig] : signals) {
    for (const int delay : delays_ms) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(delay) + " ms after the program began");
      DaemonProcess d(env);
      for (int i = 0; i < 300'000 && !d.exited() && !runs_its_own_code(d.pid()); ++i)
        std::this_thread::sleep_for(100us);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      d.signal(sig);
      EXPECT_EQ(d.wait_exit(), 0) << "ended by the signal itself, not by a stop: " << d.log();
      EXPECT_FALSE(fs::exists(d.pid_file()));
      EXPECT_FALSE(fs::exists(d.socket()));
      EXPECT_FALSE(fs::exists(d.agent_socket()));
    }
  }
  DaemonProcess d(env);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  LineClient c(d.socket());
  const json wallets = c.command("l", act("WalletList"))["data"];
  ASSERT_EQ(wallets.size(), 1u) << wallets.dump();
  EXPECT_EQ(wallets[0]["name"], "kept");
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait_exit(), 0) << d.log();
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
  const std::string pid_file = (env.socket_dir / "vevad.pid").string();
  struct Case {
    std::string text;
    int status;
    std::string err;
  };
  const std::string me = std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"0", 1, "Error: \"Invalid PID in PID file " + pid_file + ": 0\"\n"},
      {"-1", 1, "Error: \"Invalid PID in PID file " + pid_file + ": -1\"\n"},
      {"abc", 1, "Error: \"Invalid PID in PID file " + pid_file + ": abc\"\n"},
      // A live process that is not this program (the test itself) is left alone.
      {" " + me + "\n", 0,
       "No daemon running (the PID file names no running zazu daemon: PID " + me + ")\n"},
      // More than a pid file holds: refused without reading it, naming the file.
      {std::string(33, '1'), 1, "Error: \"PID file holds more than 32 bytes: " + pid_file + "\"\n"},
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

// A pid file that is a FIFO (opening it for reading would wait for a writer
// for ever) or a huge file (reading it whole took a minute and gigabytes) is
// refused at once with a short text naming it.
TEST_F(DaemonTest, StopRefusesAFifoOrAHugePidFileAtOnce) {
  fs::create_directories(env.socket_dir);
  const fs::path pid_file = env.socket_dir / "vevad.pid";
  ASSERT_EQ(::mkfifo(pid_file.c_str(), 0600), 0);
  auto fifo = run_with_env({"daemon", "--stop"});
  EXPECT_EQ(fifo.status, 1) << "status -1: it hung on the FIFO";
  EXPECT_EQ(fifo.err, "Error: \"PID file is not a regular file: " + pid_file.string() + "\"\n");
  EXPECT_LT(fifo.took, 15000ms);  // at once (a loaded machine may take a few seconds)

  fs::remove(pid_file);
  {
    // 1 GiB: a pid, then a hole.
    std::ofstream(pid_file) << "12345";
    fs::resize_file(pid_file, std::uintmax_t(1) << 30);
  }
  auto huge = run_with_env({"daemon", "--stop"});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.err, "Error: \"PID file holds more than 32 bytes: " + pid_file.string() + "\"\n");
  EXPECT_LT(huge.took, 15000ms);
  std::printf("--stop on a FIFO pid file: %lld ms; on a 1 GiB one: %lld ms, %zu bytes of error\n",
              static_cast<long long>(fifo.took.count()), static_cast<long long>(huge.took.count()), huge.err.size());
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
  // Every one of them is served (the daemon has taken them all in). A place
  // just given up (such as by the readiness check's connection) may count
  // for a moment still, on a loaded machine: one closed at once is tried
  // again.
  for (int i = 0; i < 256 - 16; ++i) {
    for (int tries = 0;; ++tries) {
      auto c = std::make_unique<LineClient>(sock);
      ASSERT_TRUE(c->connected());
      if (c->try_send(R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n") && c->read_line()) {
        open.push_back(std::move(c));
        break;
      }
      ASSERT_LT(tries, 200) << "connection " << i << " was never served";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
  // A line that names its id is answered with it (the front end that sent
  // a command this daemon does not know waits for that id); one that names
  // none, with the empty id.
  struct Case {
    std::string line;
    std::string id;
    std::string error_prefix;
  } cases[] = {
      {"not json", "", "Invalid command: "},
      {"", "", "Invalid command: "},
      {R"({"id":"1","action":{"type":"NoSuchCommand"}})", "1", "Invalid command: unknown variant `NoSuchCommand`, expected one of "},
      {R"({"id":"2","action":{"type":"WalletBalance","params":{"wallet_id":5}}})", "2", "Invalid command: invalid type: "},
      {R"({"id":"3"})", "3", "Invalid command: "},
      {R"({"id":4,"action":{"type":"NoSuchCommand"}})", "", "Invalid command: "},
      {R"({"id":"5","action":{"type":"DaemonStatus"}} x)", "", "Invalid command: "},
  };
  for (const auto& k : cases) {
    c.send_raw(k.line + "\n");
    auto r = json::parse(*c.read_line());
    EXPECT_EQ(r["id"], k.id) << k.line;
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
  // A flood of them is logged once a minute, not once each.
  std::ofstream(tmp.path / "flood.py") << "import socket,sys\n"
                                          "for i in range(300):\n"
                                          "  s=socket.socket(socket.AF_UNIX)\n"
                                          "  s.connect(sys.argv[1])\n"
                                          "  s.recv(1)\n"
                                          "  s.close()\n"
                                          "print('done')\n";
  ::chmod((tmp.path / "flood.py").c_str(), 0644);
  EXPECT_EQ(zazu_test::run_command(zazu_test::as_other_user() + "/usr/bin/python3 " + (tmp.path / "flood.py").string() +
                                   " " + d.socket().string() + " 2>&1"),
            "done\n");
  const std::string log = d.log();
  std::size_t lines = 0;
  for (auto at = log.find("Refused a client socket connection from another user"); at != std::string::npos;
       at = log.find("Refused a client socket connection from another user", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log.substr(0, 3000);
  // The owner is still served.
  LineClient c(d.socket());
  EXPECT_EQ(c.command("o", act("DaemonStatus"))["status"], "ok");
}

// Whether something listens on 127.0.0.1:`port`.
bool listens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// A process whose /proc files belong to root while it runs as another user
// has made itself non-dumpable: core files of it are not written, and other
// processes of its user cannot read its memory.
bool non_dumpable(pid_t pid) {
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  struct stat st {};
  if (::stat(status.c_str(), &st) != 0) return false;
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Uid:")) continue;
    long uid = -1;
    std::istringstream(line.substr(4)) >> uid;
    return uid > 0 && st.st_uid == 0;
  }
  return false;
}

// The modes that hold secrets (daemon, web UI, terminal UI) turn core files
// off and make themselves non-dumpable at start, read from /proc of the
// running processes. They run as an ordinary user (as another one when this
// test runs as root), with core files allowed when they start.
TEST_F(DaemonTest, SecretHoldingModesWriteNoCoreFilesAndHideTheirMemory) {
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const fs::path home = tmp.path / "user";
  fs::create_directories(home);
  if (root) {
    ::chmod(tmp.path.c_str(), 0755);
    ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  }
  DaemonEnv uenv{home / "sock", home / "data", home};
  uenv.extra = {{"XDG_CONFIG_HOME", (home / "config").string()}, {"TERM", "xterm-256color"}};
  auto as_user = [root, user] {
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    if (root) core.rlim_cur = core.rlim_max = RLIM_INFINITY;
    ::setrlimit(RLIMIT_CORE, &core);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(126);
  };
  ZazuProcess daemon(uenv, {"daemon"}, home / "daemon.out", home / "daemon.err", as_user);
  ASSERT_TRUE(daemon.wait_until([&] { return LineClient(uenv.socket_dir / "zazu.sock").connected(); }, 10s))
      << read_file(home / "daemon.err");
  int port = 0;
  { const int fd = zazu_test::bind_loopback(port); ::close(fd); }
  ZazuProcess web(uenv, {"web", "--bind", "127.0.0.1:" + std::to_string(port)}, home / "web.out", home / "web.err",
                  as_user);
  // The terminal UI on a terminal of its own.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  if (root) { ASSERT_EQ(::chown(slave.c_str(), user, user), 0); }
  ZazuProcess tui(uenv, {"tui"}, home / "tui.out", home / "tui.err", [&] {
    ::setsid();
    const int t = ::open(slave.c_str(), O_RDWR);
    ::dup2(t, 0);
    ::dup2(t, 1);
    as_user();
  });
  // The terminal's output is read away so that the UI never waits on it.
  std::atomic<bool> reading{true};
  std::thread drain([&] {
    char buf[4096];
    while (reading) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
    }
  });
  struct Case {
    const char* mode;
    ZazuProcess& process;
    fs::path err;
  } cases[] = {{"daemon", daemon, home / "daemon.err"}, {"web", web, home / "web.err"}, {"tui", tui, home / "tui.err"}};
  for (auto& c : cases) {
    const bool hidden = c.process.wait_until(
        [&] {
          return proc_limit(c.process.pid(), "Max core file size") == std::pair<std::string, std::string>{"0", "0"} &&
                 non_dumpable(c.process.pid());
        },
        10s);
    EXPECT_TRUE(hidden) << c.mode << ": core " << proc_limit(c.process.pid(), "Max core file size").first << " "
                        << proc_limit(c.process.pid(), "Max core file size").second << "; "
                        << read_file(c.err);
  }
  // The front ends still reach the daemon: its client socket serves the web UI.
  EXPECT_TRUE(web.wait_until([&] { return read_file(home / "web.out").find("running at") != std::string::npos; }, 10s))
      << read_file(home / "web.err");
  reading = false;
  drain.join();
  ::close(master);
}

// Every descriptor of every mode is close-on-exec once it has started and
// holds its connections: the daemon (its listeners, a client and an agent
// connection, the database, an outbound request waiting on an endpoint), the
// web UI and the MCP HTTP server (their listeners, a connection each, their
// daemon connections) and the terminal UI (its daemon connections). A
// program any of them starts inherits only the standard streams.
TEST_F(DaemonTest, EveryDescriptorOfEveryModeIsCloseOnExec) {
  DaemonProcess daemon(env);
  ASSERT_TRUE(daemon.wait_ready()) << daemon.log();
  ASSERT_TRUE(daemon.wait_agent_ready()) << daemon.log();
  LineClient client(daemon.socket()), agent(daemon.agent_socket());
  ASSERT_EQ(client.command("s", act("DaemonStatus"))["status"], "ok");
  agent.send_raw("\n");
  ASSERT_TRUE(agent.read_line());
  SilentEndpoint stalled;
  const auto w = client.command("w", act("WalletCreate", {{"name", "w"}, {"network", "sol"}}))["data"];
  client.command("u", act("WalletUpdateSettings", {{"wallet_id", w["id"]}, {"custom_rpc_url", stalled.url()}}));
  LineClient waiting(daemon.socket());
  waiting.send_raw(json{{"id", "b"}, {"action", act("WalletBalance", {{"wallet_id", w["id"]}})}}.dump() + "\n");
  ASSERT_TRUE(stalled.wait_requests(30s));

  int web_port = 0, mcp_port = 0;
  { const int fd = zazu_test::bind_loopback(web_port); ::close(fd); }
  { const int fd = zazu_test::bind_loopback(mcp_port); ::close(fd); }
  ZazuProcess web(env, {"web", "--bind", "127.0.0.1:" + std::to_string(web_port)}, tmp.path / "web.out",
                  tmp.path / "web.err");
  ZazuProcess mcp(env, {"link", "serve", "--mode", "http", "--bind", "127.0.0.1:" + std::to_string(mcp_port)},
                  tmp.path / "mcp.out", tmp.path / "mcp.err");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  auto tui_env = env;
  tui_env.extra = {{"XDG_CONFIG_HOME", (tmp.path / "config").string()}, {"TERM", "xterm-256color"}};
  ZazuProcess tui(tui_env, {"tui"}, tmp.path / "tui.out", tmp.path / "tui.err", [&] {
    ::setsid();
    const int t = ::open(slave.c_str(), O_RDWR);
    ::dup2(t, 0);
    ::dup2(t, 1);
    ::close(t);
  });
  std::atomic<bool> reading{true};
  std::thread drain([&] {
    char buf[4096];
    while (reading) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
    }
  });
  // A connection to each server, kept open.
  const auto connect_tcp = [](int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  int to_web = -1, to_mcp = -1;
  ASSERT_TRUE(web.wait_until([&] { return (to_web = connect_tcp(web_port)) >= 0; }, 10s)) << read_file(tmp.path / "web.err");
  ASSERT_TRUE(mcp.wait_until([&] { return (to_mcp = connect_tcp(mcp_port)) >= 0; }, 10s)) << read_file(tmp.path / "mcp.err");
  const std::string status = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web_port) + "\r\n\r\n";
  ASSERT_TRUE(zazu_test::write_all(to_web, status));
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(mcp_port) + "\r\n\r\n";
  ASSERT_TRUE(zazu_test::write_all(to_mcp, health));
  for (int fd : {to_web, to_mcp}) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "no answer";
  }
  // The terminal UI holds its daemon connections once it has started.
  const auto sockets_of = [](pid_t pid) {
    int n = 0;
    for (const auto& e : zazu_test::fd_table(pid).value_or(std::vector<zazu_test::FdEntry>{}))
      n += e.target.starts_with("socket:") ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(tui.wait_until([&] { return sockets_of(tui.pid()) >= 2; }, 20s)) << read_file(tmp.path / "tui.err");

  struct Case {
    const char* mode;
    pid_t pid;
  } cases[] = {{"daemon", daemon.pid()}, {"web", web.pid()}, {"mcp", mcp.pid()}, {"tui", tui.pid()}};
  for (const auto& c : cases) {
    std::vector<std::string> open;
    const bool all = tui.wait_until([&] { return (open = zazu_test::inheritable_fds(c.pid)).empty(); }, 10s);
    std::string listed;
    for (const auto& f : open) listed += "\n  " + f;
    EXPECT_TRUE(all) << c.mode << " keeps descriptors a program it starts would inherit:" << listed;
  }
  reading = false;
  drain.join();
  ::close(master);
  ::close(to_web);
  ::close(to_mcp);
}

// A pid file that names another live process, a zazu MCP server say, while
// no daemon holds its lock is stale: `--stop` leaves that process alone, and
// the default mode starts a daemon. With a daemon running, `--stop` signals
// the lock's holder, whatever process the file names.
TEST_F(DaemonTest, APidFileNamingAnotherProcessIsStaleAndStopSignalsOnlyTheLockHolder) {
  fs::create_directories(env.socket_dir);
  ::chmod(env.socket_dir.c_str(), 0700);
  int port = 0;
  { const int fd = zazu_test::bind_loopback(port); ::close(fd); }
  ZazuProcess mcp(env, {"link", "serve", "--mode", "http", "--bind", "127.0.0.1:" + std::to_string(port)},
                  tmp.path / "mcp.out", tmp.path / "mcp.err");
  ASSERT_TRUE(mcp.wait_until([&] { return listens(port); }, 10s)) << read_file(tmp.path / "mcp.err");
  const std::string other = std::to_string(mcp.pid());
  std::ofstream(env.socket_dir / "vevad.pid") << other;

  auto stop = run_with_env({"daemon", "--stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.err, "No daemon running (the PID file names no running zazu daemon: PID " + other + ")\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(mcp.exited()) << "the process the stale pid file names was stopped";

  // The default mode starts a daemon (the web UI then finds its port taken).
  auto vars = env.vars();
  vars.emplace_back("PATH", "/nonexistent");
  {
    WebPortHolder web_port;
    auto x = run_zazu({"--socket-path", (env.socket_dir / "zazu.sock").string()}, vars);
    EXPECT_EQ(x.status, 1) << x.err;
  }
  for (int i = 0; i < 250 && !LineClient(env.socket_dir / "zazu.sock").connected(); ++i)
    std::this_thread::sleep_for(20ms);
  LineClient c(env.socket_dir / "zazu.sock");
  ASSERT_TRUE(c.connected());
  const long daemon_pid = c.command("d", act("DaemonStatus"))["data"]["pid"].get<long>();
  EXPECT_NE(std::to_string(daemon_pid), other);

  // The running daemon's pid file made to name the MCP server: `--stop`
  // signals the daemon, which holds the lock.
  std::ofstream(env.socket_dir / "vevad.pid", std::ios::trunc) << other;
  stop = run_with_env({"daemon", "--stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.err, "Sent SIGTERM to daemon (PID " + std::to_string(daemon_pid) + ")\n");
  for (int i = 0; i < 250 && fs::exists(env.socket_dir / "vevad.pid"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(env.socket_dir / "vevad.pid"));
  EXPECT_FALSE(mcp.exited());
}

// The daemon raises its soft descriptor limit to the hard one at start.
TEST_F(DaemonTest, RaisesItsDescriptorLimitToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GT(own.rlim_max, 64u);
  DaemonProcess d(env, {}, [own] {
    const rlimit low{64, own.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &low);
  });
  ASSERT_TRUE(d.wait_ready()) << d.log();
  const auto [soft, hard] = proc_limit(d.pid(), "Max open files");
  EXPECT_EQ(soft, hard);
  EXPECT_NE(soft, "64");
}

TEST_F(DaemonTest, DefaultModeStartsTheDaemonThenTheWebUi) {
  fs::create_directories(env.socket_dir);
  ::chmod(env.socket_dir.c_str(), 0700);
  auto vars = env.vars();
  vars.emplace_back("PATH", "/nonexistent");  // no browser
  WebPortHolder port;  // the web UI reports the taken port and ends
  auto x = run_zazu({"--socket-path", (env.socket_dir / "zazu.sock").string()}, vars);
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "");  // "running at" is said only once the port is bound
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
