#pragma once
// A scripted stand-in of the daemon's agent socket: it listens on a Unix
// socket in a temporary directory, records every connection's bytes up to
// the client's end of input, and answers each connection with the next
// scripted bytes (nothing scripted: it closes without a byte).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/line_client.hpp"
#include "../common/temp_dir.hpp"

namespace zazu_link_test {

struct Answer {
  std::string bytes;                    // written as they stand; empty: close at once
  std::chrono::milliseconds delay{0};   // waited after the request was read
  bool before_eof = false;              // answer without waiting for the client's end of input
};

struct Received {
  std::string bytes;   // everything the client wrote
  bool ended = false;  // the client shut down its sending side (or closed)
};

class AgentStandIn {
 public:
  AgentStandIn() {
    path_ = (dir_ / "link.sock").string();
    fd_ = zazu_test::listen_unix(path_, 64);
    if (fd_ < 0) throw std::runtime_error("stand-in cannot listen");
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  AgentStandIn(const AgentStandIn&) = delete;
  AgentStandIn& operator=(const AgentStandIn&) = delete;
  ~AgentStandIn() {
    stop_listening();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_);
      threads.swap(workers_);
    }
    for (auto& t : threads) t.join();
  }

  const std::string& path() const { return path_; }

  // Queues the answer of the next connection.
  void answer(std::string line, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(m_);
    script_.push_back(Answer{std::move(line), delay});
  }
  void answer(Answer a) {
    std::lock_guard lock(m_);
    script_.push_back(std::move(a));
  }

  // Waits until `n` connections have been read to their end (at most `limit`).
  std::vector<Received> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return done_.size() >= n; });
    return done_;
  }
  std::vector<Received> received() {
    std::lock_guard lock(m_);
    return done_;
  }
  std::size_t connections() {
    std::lock_guard lock(m_);
    return accepted_;
  }

  // Whether the health check's probe is answered (else: closed unanswered,
  // as a daemon with no place left closes it).
  void answer_probes(bool on) { answer_probes_ = on; }

  // Closes the listening socket and removes its file.
  void stop_listening() {
    if (fd_ < 0) return;
    char c = 0;
    (void)!::write(stop_[1], &c, 1);
    accept_thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(m_);
      ++accepted_;
      Answer a;
      if (!script_.empty()) {
        a = std::move(script_.front());
        script_.pop_front();
      }
      workers_.emplace_back([this, c, a = std::move(a)] { serve(c, a); });
    }
  }

  void serve(int c, const Answer& a) {
    Received r;
    char buf[65536];
    for (;;) {
      if (a.before_eof && r.bytes.find('\n') != std::string::npos) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) {
        r.ended = n == 0;
        break;
      }
      r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    // The health check's probe (an empty line) is answered as the daemon
    // answers it when nothing is scripted, and not recorded.
    if (r.bytes == "\n" && a.bytes.empty() && answer_probes_) {
      const std::string line = R"({"type":"error","request_id":null,"message":"Invalid request: empty"})" "\n";
      (void)!::send(c, line.data(), line.size(), MSG_NOSIGNAL);
      ::close(c);
      return;
    }
    // Recorded before it is answered: a client that has its answer may be
    // asked at once what it sent.
    {
      std::lock_guard lock(m_);
      done_.push_back(std::move(r));
    }
    cv_.notify_all();
    std::size_t done = 0;
    while (done < a.bytes.size()) {
      ssize_t n = ::send(c, a.bytes.data() + done, a.bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(c);
  }

  zazu_test::TempDir dir_{"zazu-link-test"};
  std::string path_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread accept_thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Answer> script_;
  std::vector<std::thread> workers_;
  std::vector<Received> done_;
  std::size_t accepted_ = 0;
  std::atomic<bool> answer_probes_{true};
};

}  // namespace zazu_link_test
