// Web UI figures on this machine, measured in one run against native floors
// (a benchmark, never a test).
//
//   build/bench/web/web_bench [path/to/zazu] [rounds] [calls|status|details|list|events] [streams]
//                             [other/zazu]
//
// Starts a daemon with 100 wallets and `zazu web` on a free loopback port.
//
// Calls: DaemonStatus, WalletDetails and WalletList (100 wallets) made
// straight to the daemon's client socket on one kept connection (the floor:
// the web server keeps its daemon connections too), against the browser's
// GET of the same call over one kept-alive HTTP connection, and a native
// HTTP server in this program answering a body of the same size (what
// loopback HTTP costs by itself). The three alternate call by call. The web
// layer's cost is the HTTP median minus the client socket's.
//
// Events: `streams` event streams are asked for (the web UI refuses those
// beyond its cap), every open one read, one of them measured: once the
// first to join, once the last; an agent's
// request that waits for approval makes a request_received event, whose
// arrival on the measured stream is set against its arrival on a client
// socket connection of its own (the floor).
//
// With a second binary, its web server runs beside the first against the
// same daemon and every figure is taken for both, call by call in turn.
//
// Run it pinned, e.g. `taskset -c 6,7 build/bench/web/web_bench`: the
// daemon and the web server inherit the cores.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/common/line_client.hpp"
#include "../common/zazu_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

int connect_tcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

using zazu_test::connect_unix;
using LineConn = zazu_test::LineClient;
using zazu_test::write_all;
using zazu_bench::cpu_seconds;
using zazu_bench::spawn_zazu;
using zazu_bench::stop_zazu;

// One kept-alive HTTP/1.1 connection; answers carry a Content-Length.
struct HttpConn {
  int fd = -1;
  std::string buf;
  explicit HttpConn(int port) : fd(connect_tcp(port)) {}
  ~HttpConn() {
    if (fd >= 0) ::close(fd);
  }
  // The answer's status and body.
  std::pair<int, std::string> get(const std::string& request) {
    if (!write_all(fd, request)) return {0, {}};
    for (;;) {
      auto end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        for (const char* name : {"Content-Length:", "content-length:"})
          if (auto at = buf.find(name); at != std::string::npos && at < end)
            length = std::strtoul(buf.c_str() + at + 15, nullptr, 10);
        if (buf.size() >= end + 4 + length) {
          const int status = std::atoi(buf.c_str() + 9);
          std::string body = buf.substr(end + 4, length);
          buf.erase(0, end + 4 + length);
          return {status, std::move(body)};
        }
      }
      char tmp[65536];
      auto n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return {0, {}};
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
};

std::string get_request(const std::string& path, int port) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The native HTTP floor: answers every request on a connection with `body`
// (one thread per connection, blocking reads and writes); its port.
int run_http_echo(std::shared_ptr<const std::string> body) {
  int port = 0;
  const int srv = zazu_test::bind_loopback(port, 128);
  std::thread([srv, body] {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body->size()) + "\r\n\r\n" + *body;
    for (;;) {
      int c = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([c, answer] {
        std::string in;
        char b[65536];
        for (;;) {
          if (auto end = in.find("\r\n\r\n"); end != std::string::npos) {
            in.erase(0, end + 4);
            if (!write_all(c, answer)) break;
            continue;
          }
          auto n = ::read(c, b, sizeof b);
          if (n <= 0) break;
          in.append(b, static_cast<std::size_t>(n));
        }
        ::close(c);
      }).detach();
    }
  }).detach();
  return port;
}

int free_port() {
  int port = 0;
  ::close(zazu_test::bind_loopback(port));
  return port;
}

template <class Check>
bool wait_for(Check check, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

struct Stats {
  double median = 0, p99 = 0;
};

Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void row(const std::string& name, const Stats& s) {
  std::printf("  %-50s median %8.1f us   p99 %8.1f us\n", name.c_str(), s.median, s.p99);
}

// The value of the first `"key":"…"` member after `from`.
std::string string_member(const std::string& text, const std::string& key, std::size_t from = 0) {
  const std::string mark = "\"" + key + "\":\"";
  auto at = text.find(mark, from);
  if (at == std::string::npos) return {};
  at += mark.size();
  return text.substr(at, text.find('"', at) - at);
}

std::string uuid() {
  static std::mt19937_64 rng(std::random_device{}());
  char b[40];
  const auto a = rng(), c = rng();
  std::snprintf(b, sizeof b, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16) & 0xffff, static_cast<unsigned>(a) & 0xfff,
                static_cast<unsigned>(c >> 48) & 0xfff, static_cast<unsigned long long>(c) & 0xffffffffffffull);
  return b;
}

// A web server measured: the binary it runs, its port and process.
struct Web {
  std::string label;
  int port = 0;
  pid_t pid = -1;
};

void measure_calls(const std::string& sock, const std::vector<Web>& webs, const std::string& wallet_id, int rounds,
                   const std::string& only) {
  struct Case {
    std::string key, name, command, id, path;
    int rounds;
  };
  const std::vector<Case> cases{
      {"status", "DaemonStatus", R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n", "s", "/api/status", rounds},
      {"details", "WalletDetails", R"({"id":"d","action":{"type":"WalletDetails","params":{"wallet_id":")" + wallet_id +
                            R"("}}})" "\n",
       "d", "/api/wallets/" + wallet_id, rounds},
      {"list", "WalletList (100 wallets)", R"({"id":"l","action":{"type":"WalletList"}})" "\n", "l", "/api/wallets",
       std::max(100, rounds / 2)},
  };
  for (const auto& c : cases) {
    if (!only.empty() && only != "calls" && only != c.key) continue;
    LineConn direct(connect_unix(sock));
    std::vector<std::unique_ptr<HttpConn>> http;
    std::vector<std::string> requests;
    std::string body;
    for (const auto& w : webs) {
      http.push_back(std::make_unique<HttpConn>(w.port));
      requests.push_back(get_request(c.path, w.port));
      auto [status, b] = http.back()->get(requests.back());
      if (status != 200 || !b.starts_with("{\"data\":")) {
        std::printf("%s: the web server answered %d: %.200s\n", c.name.c_str(), status, b.c_str());
        return;
      }
      body = b;
    }
    const std::string answer = direct.call(c.command, c.id);
    const int echo_port = run_http_echo(std::make_shared<const std::string>(body));
    HttpConn echo(echo_port);
    const std::string echo_request = get_request(c.path, echo_port);
    std::vector<double> d, e;
    std::vector<std::vector<double>> h(webs.size());
    std::vector<double> web_cpu(webs.size());
    // Warm-up, then all of them alternate call by call.
    for (int i = 0; i < 50; ++i) {
      direct.call(c.command, c.id);
      for (std::size_t k = 0; k < webs.size(); ++k) http[k]->get(requests[k]);
      echo.get(echo_request);
    }
    for (int i = 0; i < c.rounds; ++i) {
      auto t = Clock::now();
      direct.call(c.command, c.id);
      d.push_back(us_since(t));
      for (std::size_t k = 0; k < webs.size(); ++k) {
        const double cpu0 = cpu_seconds(webs[k].pid);
        t = Clock::now();
        http[k]->get(requests[k]);
        h[k].push_back(us_since(t));
        web_cpu[k] += cpu_seconds(webs[k].pid) - cpu0;
      }
      t = Clock::now();
      echo.get(echo_request);
      e.push_back(us_since(t));
    }
    const Stats sd = stats(d), se = stats(e);
    std::printf("%s (%d rounds; daemon answer %zu bytes, HTTP body %zu bytes)\n", c.name.c_str(), c.rounds,
                answer.size(), body.size());
    row("client socket, kept connection (floor)", sd);
    row("native HTTP server, same body (floor)", se);
    for (std::size_t k = 0; k < webs.size(); ++k) {
      const Stats sh = stats(h[k]);
      const std::string tag = webs.size() > 1 ? " [" + webs[k].label + "]" : "";
      row("GET " + c.path.substr(0, 13) + (c.path.size() > 13 ? "..." : "") + " through the web UI" + tag, sh);
      std::printf("  %-50s %8.1f us   (ratio to the client socket %.2f; p99 difference %.1f us)\n",
                  ("web layer adds (median)" + tag).c_str(), sh.median - sd.median, sh.median / sd.median,
                  sh.p99 - sd.p99);
      std::printf("  %-50s %8.1f us   (ratio %.2f)\n", ("web UI minus client socket and HTTP floor" + tag).c_str(),
                  sh.median - sd.median - se.median, sh.median / (sd.median + se.median));
      std::printf("  %-50s %8.1f us\n", ("CPU of the web process per request" + tag).c_str(),
                  web_cpu[k] / c.rounds * 1e6);
    }
  }
}

// Reads every held stream so that none falls behind. The browsers that
// hold them run beside the server, not on its cores: here they share the
// two cores, so their reader yields to everything else (it still reads,
// and the server still wakes it for every event).
struct Drain {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::atomic<bool> done{false};
  std::thread t;
  Drain() {
    t = std::thread([this] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
      epoll_event evs[64];
      char b[65536];
      while (!done) {
        int n = ::epoll_wait(ep, evs, 64, 50);
        for (int i = 0; i < n; ++i)
          if (::read(evs[i].data.fd, b, sizeof b) <= 0) ::epoll_ctl(ep, EPOLL_CTL_DEL, evs[i].data.fd, nullptr);
      }
    });
  }
  void add(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  ~Drain() {
    done = true;
    t.join();
    ::close(ep);
  }
};

// Reads the head of an HTTP answer on `fd`; its status (0 on failure); what
// followed the head stays in `rest`.
int read_head(int fd, std::string& rest) {
  std::string in;
  char b[4096];
  for (;;) {
    if (auto end = in.find("\r\n\r\n"); end != std::string::npos) {
      rest = in.substr(end + 4);
      return std::atoi(in.c_str() + 9);
    }
    auto n = ::read(fd, b, sizeof b);
    if (n <= 0) return 0;
    in.append(b, static_cast<std::size_t>(n));
  }
}

// The measured stream joins first (the first to be written each event) or
// last (after every other open stream).
void measure_events(const fs::path& tmp, int port, pid_t web, int streams, int rounds, bool measured_last) {
  const std::string sock = (tmp / "sock" / "zazu.sock").string();
  const std::string link = (tmp / "sock" / "link.sock").string();
  const std::string head = get_request("/api/events", port);
  auto open_measured = [&](std::string& pending) {
    int fd = connect_tcp(port);
    if (fd >= 0 && write_all(fd, head) && read_head(fd, pending) == 200) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  };
  std::string pending;
  int measured = measured_last ? -1 : open_measured(pending);
  if (!measured_last && measured < 0) {
    std::printf("event stream: the measured stream was not opened\n");
    return;
  }
  Drain drain;
  std::vector<int> held;
  int refused = 0, failed = 0;
  std::vector<int> asked;
  for (int i = 1; i < streams; ++i) {
    int fd = connect_tcp(port);
    if (fd < 0 || !write_all(fd, head)) {
      ++failed;
      if (fd >= 0) ::close(fd);
      continue;
    }
    asked.push_back(fd);
  }
  for (int fd : asked) {
    std::string rest;
    const int status = read_head(fd, rest);
    if (status == 200) {
      held.push_back(fd);
      drain.add(fd);
    } else {
      status == 503 ? ++refused : ++failed;
      ::close(fd);
    }
  }
  if (measured_last) {
    // At the cap, one held stream makes room for it.
    while ((measured = open_measured(pending)) < 0 && !held.empty()) {
      ::close(held.back());
      held.pop_back();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (measured < 0) {
      std::printf("event stream: the measured stream was not opened\n");
      return;
    }
  }
  std::printf("Event to stream, measured stream joined %s: %d streams asked for, %zu open (the measured one "
              "included), %d refused (503)%s\n",
              measured_last ? "last" : "first", streams, held.size() + 1, refused,
              failed ? (", " + std::to_string(failed) + " failed").c_str() : "");

  std::mutex m;
  std::condition_variable cv;
  struct Arrival {
    Clock::time_point sent, direct, stream;
    bool has_direct = false, has_stream = false;
  };
  std::map<std::string, Arrival> arrivals;
  auto note = [&](const std::string& id, bool on_stream) {
    const auto t = Clock::now();
    std::lock_guard lock(m);
    auto it = arrivals.find(id);
    if (it == arrivals.end()) return;
    (on_stream ? it->second.stream : it->second.direct) = t;
    (on_stream ? it->second.has_stream : it->second.has_direct) = true;
    cv.notify_all();
  };
  LineConn direct(connect_unix(sock));
  direct.call(R"({"id":"e","action":{"type":"DaemonStatus"}})" "\n", "e");
  std::atomic<bool> done{false};
  std::thread direct_reader([&] {
    for (;;) {
      std::string l = direct.read_line().value_or(std::string());
      if (l.empty()) return;
      if (l.find("\"request_received\"") != std::string::npos) note(string_member(l, "request_id"), false);
    }
  });
  std::thread stream_reader([&] {
    LineConn s(measured);
    s.buf = pending;
    std::string event;
    for (;;) {
      std::string l = s.read_line().value_or(std::string());
      if (l.empty() && done) break;
      if (l.starts_with("event: ")) event = l.substr(7);
      if (l.starts_with("data: ") && event == "RequestReceived") note(string_member(l, "request_id"), true);
    }
    s.fd = -1;
  });

  std::vector<double> to_direct, to_stream, between;
  LineConn control(connect_unix(sock));
  int lost = 0;
  double web_cpu = 0;
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = cpu_seconds(web);
    const std::string id = uuid();
    LineConn agent(connect_unix(link));
    {
      std::lock_guard lock(m);
      arrivals[id].sent = Clock::now();
    }
    write_all(agent.fd, R"({"type":"wallet_list","request_id":")" + id + "\"}\n");
    std::unique_lock lock(m);
    const bool both = cv.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return arrivals[id].has_direct && arrivals[id].has_stream; });
    if (both) {
      const Arrival& v = arrivals[id];
      to_direct.push_back(std::chrono::duration<double, std::micro>(v.direct - v.sent).count());
      to_stream.push_back(std::chrono::duration<double, std::micro>(v.stream - v.sent).count());
      between.push_back(std::chrono::duration<double, std::micro>(v.stream - v.direct).count());
    } else {
      ++lost;
    }
    lock.unlock();
    // Every open stream has it once the server is idle again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (both) web_cpu += cpu_seconds(web) - cpu0;
    // The request is denied (nothing waits on), and what that sends out
    // settles before the next one.
    control.call(R"({"id":"x","action":{"type":"DenyRequest","params":{"request_id":")" + id + "\"}}}\n", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("  (%zu rounds measured%s)\n", between.size(), lost ? (", " + std::to_string(lost) + " lost").c_str() : "");
  row("agent request to event on a client connection", stats(to_direct));
  row("agent request to event on the stream", stats(to_stream));
  row("event to stream (after the client connection)", stats(between));
  std::printf("  %-50s %8.1f us (%.2f us per open stream)\n", "CPU of the web process per event",
              web_cpu / static_cast<double>(between.size()) * 1e6,
              web_cpu / static_cast<double>(between.size()) * 1e6 / static_cast<double>(held.size() + 1));
  done = true;
  ::shutdown(direct.fd, SHUT_RDWR);
  ::shutdown(measured, SHUT_RDWR);
  direct_reader.join();
  stream_reader.join();
  for (int fd : held) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  const std::string zazu = fs::absolute(argc > 1 ? argv[1] : "build/zazu").string();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::string only = argc > 3 ? argv[3] : "";
  const int streams = argc > 4 ? std::atoi(argv[4]) : 500;
  char tmpl[] = "/tmp/zazu-web-bench-XXXXXX";
  const fs::path tmp = ::mkdtemp(tmpl);
  const std::string sock = (tmp / "sock" / "zazu.sock").string();

  const pid_t daemon = spawn_zazu(zazu, tmp, {"daemon"});
  if (!wait_for([&] {
        int fd = connect_unix(sock);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      })) {
    std::printf("the daemon did not start\n");
    stop_zazu(daemon);
    return 1;
  }
  std::string wallet_id;
  {
    LineConn c(connect_unix(sock));
    for (int i = 0; i < 100; ++i) {
      const std::string answer = c.call(R"({"id":"c","action":{"type":"WalletCreate","params":{"name":"w)" +
                                            std::to_string(i) + R"(","network":"sol"}}})" "\n",
                                        "c");
      if (wallet_id.empty()) wallet_id = string_member(answer, "id", answer.find("\"data\":"));
    }
  }
  // A second binary, when given, serves a web UI of its own beside the
  // first (before and after a change, against one daemon).
  std::vector<std::string> binaries{zazu};
  if (argc > 5) binaries.push_back(fs::absolute(argv[5]).string());
  std::vector<Web> webs;
  for (const auto& binary : binaries) {
    Web w{binaries.size() > 1 ? fs::path(binary).filename().string() : "", free_port(), -1};
    w.pid = spawn_zazu(binary, tmp, {"web", "--bind", "127.0.0.1:" + std::to_string(w.port), "--socket-dir",
                                (tmp / "sock").string()});
    if (!wait_for([&] {
          int fd = connect_tcp(w.port);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        })) {
      std::printf("the web UI of %s did not start\n", binary.c_str());
      for (auto& x : webs) stop_zazu(x.pid);
      stop_zazu(w.pid);
      stop_zazu(daemon);
      fs::remove_all(tmp);
      return 1;
    }
    webs.push_back(w);
  }
  if (only != "events") measure_calls(sock, webs, wallet_id, rounds, only);
  for (const auto& w : webs) {
    if (!only.empty() && only != "events") break;
    if (webs.size() > 1) std::printf("[%s]\n", w.label.c_str());
    for (bool last : {false, true}) measure_events(tmp, w.port, w.pid, streams, std::min(rounds, 200), last);
  }
  for (const auto& w : webs) stop_zazu(w.pid);
  stop_zazu(daemon);
  fs::remove_all(tmp);
  return 0;
}
