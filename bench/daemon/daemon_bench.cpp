// Daemon figures on this machine, measured in one run against a native
// floor (a benchmark, never a test).
//
//   build/bench/daemon/daemon_bench [path/to/zazu] [rounds] [status|agent|walletlist|details]
//
// The third argument runs only that group of cases (start-up and memory are
// always measured); agent:list, agent:details, agent:balance, agent:waits
// and agent:event run one case of the agent group (to profile the daemon
// while it runs).
//
// The floor is a Unix-socket echo server in this program (one thread per
// connection, blocking read/write), driven by the same client code as the
// daemon. Figures: DaemonStatus round trips with 1, 4 and 16 concurrent
// clients and their ratio to the echo with as many clients, the daemon's CPU
// time per command, an agent's wallet_list under a short-lived key (its
// balance read from a local endpoint that answers at once) and the
// time from an agent's line to the request_received event, WalletList with
// 100 and 1,000 wallets, start-up time to a listening client socket and the
// idle daemon's resident memory. WalletList has a floor of its own: bare
// SQLite reading the same rows from the daemon's file, plus the echo of a
// line as long as the answer.
//
// Agent requests at scale: wallet_details under a key from 1, 16 and 64
// connections against the echo with as many clients (throughput and p99),
// each request with an id of its own as agents send them;
// wallet_balance under a key against the echo plus the same JSON-RPC calls
// made by this program over one kept connection; WalletDetails by name and by
// id with 5,000 wallets against the echo plus bare SQLite's key lookup.
//
// Reads while sends wait on the chain (agent:waits): eight client
// WalletBalance and eight agent wallet_balance reads at once while 23 equal
// sends wait for a newer blockhash from an endpoint that keeps one, against
// the same reads with nothing waiting.
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/common/line_client.hpp"
#include "../common/zazu_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using LineConn = zazu_test::LineClient;
using zazu_test::connect_unix;
using zazu_bench::cpu_seconds;

// The native floor: echoes every byte back, one thread per connection.
void run_echo_server(const std::string& path, std::atomic<bool>& ready) {
  const int srv = zazu_test::listen_unix(path, 128);
  ready = true;
  for (;;) {
    int c = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::thread([c] {
      char b[65536];
      for (;;) {
        auto n = ::read(c, b, sizeof b);
        if (n <= 0) break;
        if (::write(c, b, static_cast<std::size_t>(n)) != n) break;
      }
      ::close(c);
    }).detach();
  }
}

std::atomic<long> rpc_requests{0};      // answered by the endpoint below
std::atomic<long> rpc_connections{0};   // accepted by it
std::atomic<long> rpc_newer_asked{0};   // blockhashes asked of a node past a slot: a send waits for a newer one

// The answer's body to a JSON-RPC request: a balance for any read, and for
// a send's calls what a chain that keeps one blockhash answers (the same
// blockhash every time, a simulation without error, devnet's genesis hash,
// every signature confirmed), so that equal sends wait for a newer one.
std::string rpc_answer(const std::string& request) {
  const auto is = [&](const char* method) {
    return request.find(std::string(R"("method":")") + method + '"') != std::string::npos;
  };
  if (is("getLatestBlockhash")) {
    if (request.find("minContextSlot") != std::string::npos) ++rpc_newer_asked;
    return R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":10},"value":{"blockhash":"4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi","lastValidBlockHeight":1000000}}})";
  }
  if (is("simulateTransaction"))
    return R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":10},"value":{"err":null,"logs":[],"unitsConsumed":150}}})";
  if (is("getGenesisHash")) return R"({"jsonrpc":"2.0","id":1,"result":"EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG"})";
  if (is("sendTransaction"))
    return R"({"jsonrpc":"2.0","id":1,"result":"5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW"})";
  if (is("getSignatureStatuses"))
    return R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":11},"value":[{"slot":11,"confirmations":null,"err":null,"confirmationStatus":"confirmed"}]}})";
  return R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":1000000000}})";
}

// A JSON-RPC endpoint on 127.0.0.1 that answers every request at once
// (rpc_answer, one thread per connection), so that the agent's wallet_list
// is measured against a peer on this machine; its port.
int run_rpc_server() {
  int port = 0;
  const int srv = zazu_test::bind_loopback(port, 128);
  std::thread([srv] {
    for (;;) {
      int c = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++rpc_connections;
      std::thread([c] {
        std::string in;
        char b[65536];
        for (;;) {
          // One request: its head, then as many body bytes as it announces.
          auto end = in.find("\r\n\r\n");
          if (end != std::string::npos) {
            std::size_t length = 0;
            if (auto at = in.find("ontent-Length:"); at != std::string::npos && at < end)
              length = std::strtoul(in.c_str() + at + 14, nullptr, 10);
            if (in.size() >= end + 4 + length) {
              const std::string body = rpc_answer(in.substr(end + 4, length));
              const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body;
              in.erase(0, end + 4 + length);
              ++rpc_requests;
              if (::write(c, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
              continue;
            }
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

struct Figures {
  double median_us = 0, p99_us = 0, rate = 0;
};

// The floor of `calls` JSON-RPC exchanges: made one after another on one kept
// TCP connection to the endpoint at `port`; the median of `rounds`, in
// microseconds.
double rpc_calls_us(int port, int calls, int rounds) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getBalance","params":["x",{"commitment":"confirmed"}]})";
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<double> lat;
  char b[4096];
  for (int r = 0; r < rounds; ++r) {
    const auto t = Clock::now();
    for (int c = 0; c < calls; ++c) {
      if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return 0;
      std::string in;
      for (;;) {
        auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          const auto at = in.find("ontent-Length:");
          const std::size_t length = std::strtoul(in.c_str() + at + 14, nullptr, 10);
          if (in.size() >= end + 4 + length) break;
        }
        auto n = ::read(fd, b, sizeof b);
        if (n <= 0) return 0;
        in.append(b, static_cast<std::size_t>(n));
      }
    }
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  ::close(fd);
  std::sort(lat.begin(), lat.end());
  return lat[lat.size() / 2];
}

// Where a line holds kFreshId, each call sends it with a request id no call
// of this run has sent (an id runs once: a line sent again with its id would
// measure the daemon's refusal of it).
constexpr std::string_view kFreshId = "00000000-0000-4000-8000-00000000000b";
std::atomic<std::uint64_t> fresh_ids{0};

std::string with_fresh_id(const std::string& line) {
  const auto at = line.find(kFreshId);
  if (at == std::string::npos) return line;
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(0x100000 + fresh_ids++));
  std::string out = line;
  out.replace(at, kFreshId.size(), id);
  return out;
}

// `clients` threads, each with its own connection, `rounds` calls each.
Figures measure(const std::string& path, const std::string& line, int clients, int rounds) {
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      LineConn c(path);
      auto& out = lat[static_cast<std::size_t>(i)];
      out.reserve(static_cast<std::size_t>(rounds));
      ++started;
      while (!go) std::this_thread::yield();
      if (!c.connected()) return;
      for (int r = 0; r < rounds; ++r) {
        const std::string sent = with_fresh_id(line);
        auto t = Clock::now();
        if (c.call(sent).empty()) return;
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
    });
  }
  while (started < clients) std::this_thread::yield();
  auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Figures f;
  if (all.empty()) return f;
  std::sort(all.begin(), all.end());
  f.median_us = all[all.size() / 2];
  f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.rate = static_cast<double>(all.size()) / wall;
  return f;
}

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Daemon {
  pid_t pid = -1;
  double startup_ms = 0;
};

Daemon start_daemon(const std::string& zazu, const fs::path& tmp, const std::string& sock) {
  Daemon d;
  const auto t0 = Clock::now();
  d.pid = zazu_bench::spawn_zazu(zazu, tmp, {"daemon"});
  for (;;) {
    int fd = connect_unix(sock);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  d.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return d;
}

void stop_daemon(Daemon& d) { zazu_bench::stop_zazu(d.pid); }

// Wallets created from `clients` connections at once until `total` exist.
void create_wallets(const std::string& sock, int from, int total, int clients) {
  std::atomic<int> next{from};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      LineConn c(sock);
      for (int n; (n = next++) < total;)
        c.call(R"({"id":"c","action":{"type":"WalletCreate","params":{"name":"w)" + std::to_string(n) +
               R"(","network":"sol"}}})"
               "\n", "c");
    });
  for (auto& t : threads) t.join();
}

// The floor of a WalletList read: the same query on the daemon's file through
// the bare SQLite C API, every column of every row read; the median of
// `rounds` whole reads, in microseconds.
double bare_sqlite_list_us(const fs::path& db_file, int rounds, int& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", db_file.c_str());
    sqlite3_close_v2(db);
    return 0;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v3(db,
                     "SELECT id, name, network, public_address, private_key_hash, created_at, balance, "
                     "protection_level, unlock_timeout_secs, custom_cluster, custom_rpc_url, auto_refresh_secs, "
                     "key_file_path, pinned FROM wallets ORDER BY created_at DESC",
                     -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  std::vector<double> lat;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t = Clock::now();
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < 14; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_INTEGER)
          bytes += static_cast<std::size_t>(sqlite3_column_int64(st, c) & 1);
        else if (const auto* p = sqlite3_column_text(st, c))
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c)) + (p[0] & 1);
      }
    }
    sqlite3_reset(st);
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  if (bytes == 42) std::printf(" ");  // keeps the reads
  std::sort(lat.begin(), lat.end());
  return lat[lat.size() / 2];
}

void row(const char* name, const Figures& f, const char* extra = "") {
  std::printf("%-44s median %9.1f us   p99 %9.1f us   %10.0f req/s%s\n", name, f.median_us, f.p99_us, f.rate, extra);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string zazu = fs::absolute(argc > 1 ? argv[1] : "build/zazu").string();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4000;
  const std::string only = argc > 3 ? argv[3] : "";
  auto runs = [&](const char* group) { return only.empty() || only == group || only.starts_with(std::string(group) + ":"); };
  auto runs_case = [&](const char* c) { return only.empty() || only == "agent" || only == std::string("agent:") + c; };
  // How long an equal send waits for a newer blockhash (the daemon's test
  // seam; 30 s otherwise): the waits case ends within about that.
  ::setenv("ZAZU_NEWER_BLOCKHASH_WAIT_MS", "5000", 1);
  char tmpl[] = "/tmp/zazu-bench-XXXXXX";
  const fs::path tmp = ::mkdtemp(tmpl);
  const std::string sock = (tmp / "sock" / "zazu.sock").string();
  const std::string agent_sock = (tmp / "sock" / "link.sock").string();
  const std::string echo_path = (tmp / "echo.sock").string();

  std::atomic<bool> ready{false};
  std::thread(run_echo_server, echo_path, std::ref(ready)).detach();
  while (!ready) std::this_thread::yield();

  // The first start creates the database; the figure is the second start.
  auto d = start_daemon(zazu, tmp, sock);
  const double first = d.startup_ms;
  stop_daemon(d);
  d = start_daemon(zazu, tmp, sock);
  std::printf("%-44s %9.1f ms (first start, new database: %.1f ms)\n", "start-up to listening socket", d.startup_ms,
              first);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("%-44s %9.1f MiB\n", "idle resident memory", rss_mib(d.pid));
  std::printf("%-44s %9d\n", "daemon process id", static_cast<int>(d.pid));

  const std::string status = R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n";
  const std::string echo_line = R"({"id":"s","action":{"type":"DaemonStatus"}})" "\n";
  for (int clients : {1, 4, 16}) {
    if (!runs("status")) break;
    const int n = std::max(200, rounds / clients);
    auto e = measure(echo_path, echo_line, clients, n);
    const double cpu0 = cpu_seconds(d.pid);
    auto s = measure(sock, status, clients, n);
    const double cpu = (cpu_seconds(d.pid) - cpu0) / (static_cast<double>(clients) * n) * 1e6;
    char label[64];
    std::snprintf(label, sizeof label, "echo (native floor), %d client%s", clients, clients > 1 ? "s" : "");
    row(label, e);
    std::snprintf(label, sizeof label, "DaemonStatus, %d client%s", clients, clients > 1 ? "s" : "");
    char extra[160];
    std::snprintf(extra, sizeof extra, "   %.2fx echo (median), %.1f us CPU/command", s.median_us / e.median_us, cpu);
    row(label, s, extra);
  }

  // Agent requests. One wallet (its endpoint a local one that answers at
  // once) and a key that may list it; wallet_list under the key over the
  // agent socket, against the echo with one client.
  create_wallets(sock, 0, 1, 1);
  if (runs("agent")) {
    LineConn admin(sock);
    const int rpc_port = run_rpc_server();
    const std::string rpc_url = "http://127.0.0.1:" + std::to_string(rpc_port);
    const std::string set = admin.call(
        R"({"id":"u","action":{"type":"WalletUpdateSettings","params":{"wallet_id":"w0","cluster":null,)"
        R"("custom_rpc_url":")" + rpc_url + R"(","auto_refresh_secs":null}}})" "\n", "u");
    if (set.find(R"("status":"ok")") == std::string::npos) std::fprintf(stderr, "endpoint not set: %s\n", set.c_str());
    const std::string created = admin.call(
        R"({"id":"k","action":{"type":"SlkCreate","params":{"name":"bench","wallet_ids":[],"all_wallets":true,)"
        R"("duration_secs":3600,"can_balance":true,"can_receive":false,"can_send":false,"can_send_tokens":false,)"
        R"("can_swap":false,"can_sign":false,"max_amount_per_tx":null,"total_amount":null,"whitelist":[],)"
        R"("allowed_tokens":[],"denied_tokens":[],"token_constraints":{},"max_slippage_bps":null}}})"
        "\n", "k");
    const std::string marker = R"("token":")";
    const auto at = created.find(marker);
    if (at == std::string::npos) {
      std::fprintf(stderr, "key not created: %s\n", created.c_str());
      return 1;
    }
    const std::string token = created.substr(at + marker.size(), created.find('"', at + marker.size()) - at - marker.size());
    const std::string agent_line =
        R"({"slk":")" + token + R"(","request":{"type":"wallet_list","request_id":"00000000-0000-4000-8000-00000000000b"}})" "\n";
    const int n = std::max(200, rounds / 4);
    auto e = measure(echo_path, agent_line, 1, n);
    char extra[96];
    if (runs_case("list")) {
      const double cpu0 = cpu_seconds(d.pid);
      auto f = measure(agent_sock, agent_line, 1, n);
      const double cpu = (cpu_seconds(d.pid) - cpu0) / n * 1e6;
      row("echo (native floor), agent line, 1 client", e);
      std::snprintf(extra, sizeof extra, "   %.2fx echo (median), %.1f us CPU/request", f.median_us / e.median_us, cpu);
      row("agent wallet_list under a key (1 wallet)", f, extra);
    }

    // wallet_details under the key: no chain call, one wallet lookup.
    const std::string details_line =
        R"({"slk":")" + token + R"(","request":{"type":"wallet_details","request_id":"00000000-0000-4000-8000-00000000000b","wallet_name":"w0"}})" "\n";
    for (int clients : {1, 16, 64}) {
      if (!runs_case("details")) break;
      const int per = std::max(100, rounds / std::max(1, clients / 4));
      auto ed = measure(echo_path, details_line, clients, per);
      const double c0 = cpu_seconds(d.pid);
      auto fd = measure(agent_sock, details_line, clients, per);
      const double c1 = (cpu_seconds(d.pid) - c0) / (static_cast<double>(clients) * per) * 1e6;
      char label[80];
      std::snprintf(label, sizeof label, "echo (native floor), %d client%s", clients, clients > 1 ? "s" : "");
      row(label, ed);
      std::snprintf(label, sizeof label, "agent wallet_details under a key, %d client%s", clients, clients > 1 ? "s" : "");
      std::snprintf(extra, sizeof extra, "   %.2fx echo (median), %.2fx echo (p99), %.1f us CPU/request",
                    fd.median_us / ed.median_us, fd.p99_us / ed.p99_us, c1);
      row(label, fd, extra);
    }

    // wallet_balance under the key: the daemon's chain calls against the same
    // calls made here on one kept connection, plus the echo of the line.
    const std::string balance_line =
        R"({"slk":")" + token + R"(","request":{"type":"wallet_balance","request_id":"00000000-0000-4000-8000-00000000000b","wallet_name":"w0"}})" "\n";
    if (runs_case("balance")) {
      const long r0 = rpc_requests, k0 = rpc_connections;
      const double c0 = cpu_seconds(d.pid);
      auto fb = measure(agent_sock, balance_line, 1, n);
      const double cpu = (cpu_seconds(d.pid) - c0) / n * 1e6;
      const long calls = (rpc_requests - r0) / std::max(1, n);
      const long conns = rpc_connections - k0;
      auto eb = measure(echo_path, balance_line, 1, n);
      const double rpc_us = rpc_calls_us(rpc_port, static_cast<int>(calls), n);
      std::printf("%-44s median %9.1f us   (%ld calls on one kept connection)\n", "JSON-RPC calls (native floor)", rpc_us,
                  calls);
      std::snprintf(extra, sizeof extra, "   %.2fx floor (echo + calls, median), %ld new connections, %.1f us CPU/request",
                    fb.median_us / (eb.median_us + rpc_us), conns, cpu);
      row("agent wallet_balance under a key", fb, extra);
    }

    // Reads while equal sends wait: kEqualSends equal sends from the client
    // socket to an endpoint that keeps one blockhash (the first lands, every
    // other finds its transaction the first's and waits for a newer
    // blockhash, up to ZAZU_NEWER_BLOCKHASH_WAIT_MS, set below), then eight
    // client balance reads and eight agent balance reads at once, while they
    // wait; against the same reads with nothing waiting.
    if (runs_case("waits")) {
      constexpr int kEqualSends = 24, kReads = 8;
      admin.call(R"({"id":"l","action":{"type":"UnlockWallet","params":{"wallet_id":"w0","password":""}}})" "\n", "l");
      const std::string client_balance = R"({"id":"b","action":{"type":"WalletBalance","params":{"wallet_id":"w0"}}})" "\n";
      // Both kinds at once; the figures of each.
      const auto reads_at_once = [&] {
        Figures client, agent;
        std::thread t([&] { agent = measure(agent_sock, balance_line, kReads, 1); });
        client = measure(sock, client_balance, kReads, 1);
        t.join();
        return std::make_pair(client, agent);
      };
      (void)reads_at_once();  // warm-up
      const auto quiet = reads_at_once();
      const long asked_before = rpc_newer_asked;
      std::atomic<int> answered{0};
      std::vector<std::thread> sends;
      for (int i = 0; i < kEqualSends; ++i)
        sends.emplace_back([&] {
          LineConn c(sock, std::chrono::seconds(600));
          c.call(R"({"id":"s","action":{"type":"WalletSend","params":{"wallet_id":"w0",)"
                 R"("recipient":"11111111111111111111111111111112","amount":"0.001"}}})" "\n", "s");
          ++answered;
        });
      while (answered < 1 || rpc_newer_asked == asked_before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto waiting = reads_at_once();
      const int ended_meanwhile = answered - 1;
      for (auto& t : sends) t.join();
      std::snprintf(extra, sizeof extra, "   (nothing waiting)");
      row("client balance reads, 8 at once", quiet.first, extra);
      std::snprintf(extra, sizeof extra, "   %.2fx nothing waiting (median), %d waits ended meanwhile",
                    waiting.first.median_us / quiet.first.median_us, ended_meanwhile);
      char label[64];
      std::snprintf(label, sizeof label, "  the same while %d equal sends wait", kEqualSends - 1);
      row(label, waiting.first, extra);
      std::snprintf(extra, sizeof extra, "   (nothing waiting)");
      row("agent balance reads under a key, 8 at once", quiet.second, extra);
      std::snprintf(extra, sizeof extra, "   %.2fx nothing waiting (median)", waiting.second.median_us / quiet.second.median_us);
      row(label, waiting.second, extra);
    }

    // A request without a key: from the agent's line to the request_received
    // event on a subscribed client connection (each request then denied).
    if (runs_case("event")) {
    LineConn events(sock);
    events.call(R"({"id":"e","action":{"type":"Subscribe","params":{"events":["request_received"]}}})" "\n");
    std::vector<double> lat;
    const int held = std::max(50, rounds / 40);
    for (int i = 0; i < held; ++i) {
      LineConn a(agent_sock);
      char id_text[40];  // request ids are UUIDs
      std::snprintf(id_text, sizeof id_text, "00000000-0000-4000-8000-%012d", i);
      const std::string id = id_text;
      const std::string line = R"({"request":{"type":"wallet_list","request_id":")" + id + R"("}})" "\n";
      const auto t = Clock::now();
      a.try_send(line);
      const std::string ev = events.call("");
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      if (ev.find(id) == std::string::npos) std::fprintf(stderr, "unexpected event: %s\n", ev.c_str());
      admin.call(R"({"id":"d","action":{"type":"DenyRequest","params":{"request_id":")" + id + R"("}}})" "\n", "d");
      a.call("");  // the refusal
    }
    std::sort(lat.begin(), lat.end());
    std::printf("%-44s median %9.1f us   p99 %9.1f us   %.2fx echo (median)\n", "agent line -> request_received event",
                lat[lat.size() / 2], lat[std::min(lat.size() - 1, lat.size() * 99 / 100)], lat[lat.size() / 2] / e.median_us);
    }
  }

  for (int wallets : {100, 1000}) {
    if (!runs("walletlist")) break;
    create_wallets(sock, wallets == 100 ? 1 : 100, wallets, 8);
    const std::string list = R"({"id":"l","action":{"type":"WalletList"}})" "\n";
    const int n = wallets == 100 ? std::max(200, rounds / 10) : std::max(50, rounds / 100);
    // The floors: an echo of a line as long as the answer, bare SQLite.
    std::string answer = LineConn(sock).call(list, "l");
    std::string echo_answer = answer + "\n";
    auto e = measure(echo_path, echo_answer, 1, n);
    int rows = 0;
    const double sql_us = bare_sqlite_list_us(tmp / "data" / "zazu" / "zazu.db", n, rows);
    const double cpu0 = cpu_seconds(d.pid);
    auto f = measure(sock, list, 1, n);
    const double cpu = (cpu_seconds(d.pid) - cpu0) / n * 1e6;
    char label[64], extra[160];
    std::snprintf(label, sizeof label, "echo of a %zu-byte answer, 1 client", answer.size());
    row(label, e);
    std::snprintf(label, sizeof label, "bare SQLite reading the %d rows", rows);
    std::printf("%-44s median %9.1f us\n", label, sql_us);
    std::snprintf(label, sizeof label, "WalletList (%d wallets), 1 client", wallets);
    std::snprintf(extra, sizeof extra, "   %.2fx floor (echo + SQLite, median), %.1f us CPU/command",
                  f.median_us / (e.median_us + sql_us), cpu);
    row(label, f, extra);
  }

  if (runs("details")) {
    // 5,000 wallets written straight into the daemon's file (the daemon reads
    // them from there), then one looked up by name and by id.
    const fs::path db_file = tmp / "data" / "zazu" / "zazu.db";
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR IGNORE INTO wallets (id, name, network, public_address, private_key_hash, created_at, "
                       "protection_level) VALUES (?, ?, 'solana', ?, 'hash', ?, 'cleartext')",
                       -1, &ins, nullptr);
    for (int i = 0; i < 5000; ++i) {
      char id[40], created[48];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i * 2654435761u, i);
      std::snprintf(created, sizeof created, "2024-01-01T%02d:%02d:%02d.%06d+00:00", i / 3600, i / 60 % 60, i % 60, i);
      const std::string name = "bulk " + std::to_string(i), address = "BulkAddress" + std::to_string(i);
      sqlite3_bind_text(ins, 1, id, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, address.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, created, -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    char target_id[40];
    std::snprintf(target_id, sizeof target_id, "%08x-0000-4000-8000-%012x", 2500 * 2654435761u, 2500);
    // The floor's SQLite part: the key lookup of that row, every column read.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, name, network, public_address, private_key_hash, created_at, balance, "
                       "protection_level, unlock_timeout_secs, custom_cluster, custom_rpc_url, auto_refresh_secs, "
                       "key_file_path, pinned FROM wallets WHERE id = ?",
                       -1, &st, nullptr);
    const int n = std::max(200, rounds / 4);
    std::vector<double> lat;
    for (int r = 0; r < n; ++r) {
      const auto t = Clock::now();
      sqlite3_bind_text(st, 1, target_id, -1, SQLITE_STATIC);
      std::size_t bytes = 0;
      if (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < 14; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
      sqlite3_reset(st);
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      if (bytes == 1) std::printf(" ");
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    std::sort(lat.begin(), lat.end());
    const double sql_us = lat[lat.size() / 2];
    std::printf("%-44s median %9.1f us\n", "bare SQLite key lookup (5,000 wallets)", sql_us);
    for (const std::string& ref : {std::string("bulk 2500"), std::string(target_id)}) {
      const std::string line = R"({"id":"w","action":{"type":"WalletDetails","params":{"wallet_id":")" + ref + R"("}}})" "\n";
      const std::string answer = LineConn(sock).call(line, "w");
      if (answer.find(target_id) == std::string::npos) std::fprintf(stderr, "unexpected answer: %s\n", answer.c_str());
      auto e = measure(echo_path, answer + "\n", 1, n);
      const double c0 = cpu_seconds(d.pid);
      auto f = measure(sock, line, 1, n);
      const double cpu = (cpu_seconds(d.pid) - c0) / n * 1e6;
      char label[80], extra[160];
      std::snprintf(label, sizeof label, "WalletDetails by %s (5,000 wallets)", ref == target_id ? "id" : "name");
      std::snprintf(extra, sizeof extra, "   %.2fx floor (echo + SQLite, median), %.1f us CPU/command",
                    f.median_us / (e.median_us + sql_us), cpu);
      row(label, f, extra);
    }
  }

  stop_daemon(d);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
