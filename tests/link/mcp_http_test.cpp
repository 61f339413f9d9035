// The MCP server's HTTP refusals, checked with curl against the real
// executable, and its session limits against an in-process server.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "base/runtime.hpp"
#include "link/http_transport.hpp"
#include "../common/other_user.hpp"
#include "shell.hpp"
#include "standin.hpp"

namespace {

struct Reply {
  int status = 0;
  std::string headers;  // the head, lower-cased names
  std::string body;
  std::string header(const std::string& name) const {
    std::smatch m;
    std::regex re("(^|\\n)" + name + ": ([^\\r\\n]*)", std::regex::icase);
    return std::regex_search(headers, m, re) ? m[2].str() : std::string();
  }
};

// One request with the curl command-line tool.
Reply curl(const std::string& args) {
  const std::string out = zazu_link_test::shell("curl -s -i -m 10 " + args).second;
  Reply r;
  auto end = out.find("\r\n\r\n");
  r.headers = out.substr(0, end);
  r.body = end == std::string::npos ? "" : out.substr(end + 4);
  std::sscanf(out.c_str(), "HTTP/1.1 %d", &r.status);
  return r;
}

// `zazu link serve --mode http --bind BIND` with its standard error read
// until the "Listening on" line.
class Served {
 public:
  Served(const std::string& bind, const std::string& socket) {
    int err[2];
    if (::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("ZAZU_SOCKET_PATH", socket.c_str(), 1);
      ::unsetenv("SPDLOG_LEVEL");
      ::dup2(err[1], 2);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      const std::string bin = std::string(ZAZU_BINARY_DIR) + "/zazu";
      ::execl(bin.c_str(), bin.c_str(), "link", "serve", "--mode", "http", "--bind", bind.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(err[1]);
    err_ = err[0];
    std::smatch m;
    static const std::regex listening("Listening on [^\\n]*:(\\d+)\\n");
    while (!std::regex_search(log_, m, listening)) {
      char c[256];
      ssize_t n = ::read(err_, c, sizeof c);
      if (n <= 0) break;
      log_.append(c, static_cast<std::size_t>(n));
    }
    port_ = m.empty() ? 0 : std::stoi(m[1]);
  }
  ~Served() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }
  int port() const { return port_; }
  // Standard error up to the "Listening on" line.
  const std::string& log() const { return log_; }
  std::string url(const std::string& path = "/mcp") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Ends the server with SIGINT; its exit status.
  int interrupt() {
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  int port_ = 0;
  std::string log_;
};

const std::string kInit =
    R"('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"c","version":"1"}}}')";
const std::string kBoth = "-H 'Accept: application/json, text/event-stream' -H 'Content-Type: application/json' ";

TEST(McpHttp, Refusals) {
  zazu_link_test::AgentStandIn daemon;
  Served s("127.0.0.1:0", daemon.path());
  ASSERT_NE(s.port(), 0);
  const std::string u = "'" + s.url() + "'";
  struct Row {
    std::string args;
    int status;
    std::string body;
  } rows[] = {
      {"-X PUT " + u, 405, "Method Not Allowed"},
      {"-X PATCH " + u, 405, "Method Not Allowed"},
      {"-X OPTIONS " + u, 405, "Method Not Allowed"},
      {"-H 'Accept: application/json' " + u, 406, "Not Acceptable: Client must accept text/event-stream"},
      {"-H 'Accept: text/event-stream' " + u, 401, "Unauthorized: Session ID is required"},
      {"-H 'Accept: text/event-stream' -H 'Mcp-Session-Id: nope' " + u, 401, "Unauthorized: Session not found"},
      {"-X DELETE " + u, 401, "Unauthorized: Session ID is required"},
      {"-X DELETE -H 'Mcp-Session-Id: nope' " + u, 401, "Unauthorized: Session not found"},
      {"-H 'Accept: application/json' -H 'Content-Type: application/json' -d " + kInit + " " + u, 406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {"-H 'Accept: text/event-stream' -H 'Content-Type: application/json' -d " + kInit + " " + u, 406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {"-H 'Accept: application/json, text/event-stream' -H 'Content-Type: text/plain' -d " + kInit + " " + u, 415,
       "Unsupported Media Type: Content-Type must be application/json"},
      {kBoth + "-H 'Mcp-Session-Id: nope' -d " + kInit + " " + u, 401, "Unauthorized: Session not found"},
      {kBoth + R"(-d '{"jsonrpc":"2.0","id":1,"method":"ping"}' )" + u, 400, "Bad Request: Session ID is required"},
      // A page that reaches the loopback server through DNS rebinding, or
      // from another origin.
      {"-H 'Host: evil.example' " + u, 403, "Forbidden: Host is not local"},
      {"-H 'Host: evil.example:" + std::to_string(s.port()) + "' '" + s.url("/health") + "'", 403,
       "Forbidden: Host is not local"},
      {"-H 'Origin: http://evil.example' -X DELETE " + u, 403, "Forbidden: Origin is not local"},
      {"-H 'Origin: http://localhost:1' -X DELETE " + u, 401, "Unauthorized: Session ID is required"},
      {"-H 'Host: localhost:" + std::to_string(s.port()) + "' '" + s.url("/health") + "'", 200, "ok"},
      {"'" + s.url("/health") + "'", 200, "ok"},
  };
  for (const auto& row : rows) {
    Reply r = curl(row.args);
    EXPECT_EQ(r.status, row.status) << row.args;
    EXPECT_EQ(r.body, row.body) << row.args;
    if (row.status == 405) {
      EXPECT_EQ(r.header("allow"), "GET, POST, DELETE") << row.args;
    }
  }
  EXPECT_EQ(s.interrupt(), 0);
}

TEST(McpHttp, BoundWiderServesForeignHostsThatSendTheToken) {
  zazu_link_test::AgentStandIn daemon;
  Served s("0.0.0.0:0", daemon.path());
  ASSERT_NE(s.port(), 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(s.log(), m, std::regex("\nToken: ([0-9a-f]{64})\n"))) << s.log();
  EXPECT_NE(s.log().find("Warning: the MCP server is reachable from the network."), std::string::npos) << s.log();
  const std::string token = m[1];
  const std::string foreign = "-H 'Host: wallet.example' -H 'Origin: http://evil.example' ";
  Reply r = curl(foreign + "-H 'Authorization: Bearer " + token + "' '" + s.url("/health") + "'");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  // Without it, or with another: nothing, not even the health check or a
  // session.
  for (const std::string& auth : {std::string(), "-H 'Authorization: Bearer " + std::string(64, '0') + "' ",
                                 "-H 'Authorization: Basic " + token + "' "}) {
    for (const std::string& args : {foreign + auth + "'" + s.url("/health") + "'", kBoth + auth + "-d " + kInit + " '" + s.url() + "'"}) {
      r = curl(args);
      EXPECT_EQ(r.status, 401) << args;
      EXPECT_EQ(r.body, "Unauthorized: send the bearer token printed at start") << args;
      EXPECT_EQ(r.header("www-authenticate"), "Bearer");
    }
  }
  // The token is the key to the server, not to the machine's other users:
  // a loopback client of another user is refused even with it.
  {
    r = curl("-H 'Authorization: Bearer " + token + "' '" + s.url("/health") + "'");
    EXPECT_EQ(r.status, 200);
    const std::string as_nobody = zazu_test::as_other_user() + "curl -s -o - -w ' %{http_code}' " +
                                  std::string("-H 'Authorization: Bearer ") + token + "' '" + s.url("/health") + "'";
    EXPECT_EQ(zazu_link_test::shell(as_nobody).second,
              "Forbidden: this server serves only the user who started it 403");
  }
}

// The health check tells an agent socket that answers from one that takes
// connections but closes them unanswered (a daemon with no place left) and
// from none at all.
TEST(McpHttp, HealthSaysWhenTheAgentSocketRefuses) {
  zazu_link_test::AgentStandIn daemon;
  Served s("127.0.0.1:0", daemon.path());
  ASSERT_NE(s.port(), 0);
  const std::string health = "'" + s.url("/health") + "'";
  Reply r = curl(health);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  daemon.answer_probes(false);
  r = curl(health);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "agent socket refuses connections");
  daemon.stop_listening();
  r = curl(health);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "daemon unreachable");
}

// Another user of this machine cannot send agent requests through the
// loopback server.
TEST(McpHttp, AnotherLocalUserIsRefused) {
  zazu_link_test::AgentStandIn daemon;
  Served s("127.0.0.1:0", daemon.path());
  ASSERT_NE(s.port(), 0);
  EXPECT_EQ(s.log().find("Token: "), std::string::npos);
  EXPECT_EQ(curl("'" + s.url("/health") + "'").status, 200);
  const std::string nobody = zazu_test::as_other_user() + "curl -s -o - -w ' %{http_code}' ";
  for (const std::string& args : {"'" + s.url("/health") + "'", kBoth + "-d " + kInit + " '" + s.url() + "'"}) {
    EXPECT_EQ(zazu_link_test::shell(nobody + args).second,
              "Forbidden: this server serves only the user who started it 403")
        << args;
  }
}

TEST(McpHttp, SessionIsCreatedByInitialisation) {
  zazu_link_test::AgentStandIn daemon;
  Served s("127.0.0.1:0", daemon.path());
  Reply init = curl(kBoth + "-d " + kInit + " '" + s.url() + "'");
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(init.header("content-type"), "text/event-stream");
  const std::string id = init.header("mcp-session-id");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_NE(init.body.find("retry: 3000\n"), std::string::npos) << init.body;
  EXPECT_NE(init.body.find(R"(data: {"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26")"),
            std::string::npos)
      << init.body;
  Reply note = curl(kBoth + "-H 'Mcp-Session-Id: " + id + R"(' -d '{"jsonrpc":"2.0","method":"notifications/initialized"}' ')" +
                    s.url() + "'");
  EXPECT_EQ(note.status, 202);
  Reply del = curl("-X DELETE -H 'Mcp-Session-Id: " + id + "' '" + s.url() + "'");
  EXPECT_EQ(del.status, 200);
  Reply again = curl("-X DELETE -H 'Mcp-Session-Id: " + id + "' '" + s.url() + "'");
  EXPECT_EQ(again.status, 401);
}

TEST(McpHttp, StartFailures) {
  zazu_link_test::AgentStandIn daemon;
  Served taken("127.0.0.1:0", daemon.path());
  auto run = [](const std::string& bind) {
    return zazu_link_test::shell(std::string(ZAZU_BINARY_DIR) + "/zazu link serve --mode http --bind '" + bind +
                                 "' 2>&1");
  };
  auto [status, out] = run("127.0.0.1:" + std::to_string(taken.port()));
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Error: \""), std::string::npos) << out;
  EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
  auto [status2, out2] = run("no-such-host.invalid:8000");
  EXPECT_EQ(status2, 1);
  EXPECT_NE(out2.find("Error: \"could not resolve to any address\""), std::string::npos) << out2;
  auto [status3, out3] = run("not an address");
  EXPECT_EQ(status3, 1);
  EXPECT_NE(out3.find("Error: "), std::string::npos) << out3;
}

// ---- In-process: the session cap and idle expiry ----------------------------

std::string session_of(int port) {
  Reply r = curl(kBoth + "-d " + kInit + " 'http://127.0.0.1:" + std::to_string(port) + "/mcp'");
  return r.status == 200 ? r.header("mcp-session-id") : "status " + std::to_string(r.status);
}
int ping(int port, const std::string& id) {
  return curl(kBoth + "-H 'Mcp-Session-Id: " + id + R"(' -d '{"jsonrpc":"2.0","id":2,"method":"ping"}' )" +
              "'http://127.0.0.1:" + std::to_string(port) + "/mcp'")
      .status;
}

TEST(McpHttp, SessionsAreCappedAndIdleOnesExpire) {
  zazu_base::Runtime rt(2, 1);
  zazu_link::HttpSettings settings;
  settings.max_sessions = 2;
  // Long enough that the steps before the expiry fit in it on a loaded machine.
  settings.idle_timeout = std::chrono::seconds(5);
  auto server = zazu_link::McpHttpServer::bind(rt.io, "127.0.0.1:0", settings);
  ASSERT_TRUE(server) << server.error().debug;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto srv = *server;
  rt.spawn([](zazu_link::McpHttpServer s, std::shared_ptr<std::promise<void>> d) -> zazu_base::asio::awaitable<void> {
    co_await s.run();
    d->set_value();
  }(srv, done));
  const int port = server->endpoint().port;

  const std::string first = session_of(port);
  const std::string second = session_of(port);
  EXPECT_EQ(server->session_count(), 2u);
  EXPECT_EQ(ping(port, first), 200);
  // At the cap, a new session replaces the one idle longest (the second).
  const std::string third = session_of(port);
  EXPECT_EQ(third.size(), 36u) << third;
  EXPECT_EQ(server->session_count(), 2u);
  EXPECT_EQ(ping(port, second), 401);
  EXPECT_EQ(ping(port, first), 200);
  // Left alone, sessions expire (checked every idle period).
  for (int i = 0; i < 300 && server->session_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server->session_count(), 0u);
  EXPECT_EQ(ping(port, first), 401);
  server->stop(std::chrono::milliseconds(100));
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
