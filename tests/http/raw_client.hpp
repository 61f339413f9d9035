#pragma once
// A blocking HTTP/1.1 client over a plain socket for the server tests: it
// sends exactly the bytes it is given and reads answers one by one, so
// keep-alive, chunked streams and refusals can be checked byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace http_test {

struct Answer {
  int status = 0;
  std::string version;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(std::string_view name) const { return headers.count(std::string(name)) > 0; }
  std::string header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes at once with a reset.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads more bytes into the buffer; false at end of stream or time-out.
  bool fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    // A signal to the process (any of its threads') ends a wait early: wait again.
    while ((ready = ::poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char buf[16384];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Waits until `text` is among the received bytes; takes everything up to
  // and including it.
  std::optional<std::string> read_until(std::string_view text,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto pos = buffer_.find(text);
      if (pos != std::string::npos) {
        std::string out = buffer_.substr(0, pos + text.size());
        buffer_.erase(0, pos + text.size());
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
  }

  std::optional<std::string> read_exactly(std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  // Reads the head of one answer.
  std::optional<Answer> read_head(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto head = read_until("\r\n\r\n", timeout);
    if (!head) return std::nullopt;
    Answer a;
    std::string_view h = *head;
    auto line_end = h.find("\r\n");
    std::string_view status = h.substr(0, line_end);
    a.version = std::string(status.substr(0, 8));
    a.status = std::stoi(std::string(status.substr(9, 3)));
    h.remove_prefix(line_end + 2);
    while (h.size() > 2) {
      auto e = h.find("\r\n");
      std::string_view line = h.substr(0, e);
      auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      a.headers[name] = std::string(value);
      h.remove_prefix(e + 2);
    }
    return a;
  }

  // Reads one whole answer (Content-Length, chunked, or up to the end of
  // the connection). `head_request`: no body follows.
  std::optional<Answer> read_answer(bool head_request = false,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto a = read_head(timeout);
    if (!a) return std::nullopt;
    if (head_request || a->status == 204 || a->status == 304 || a->status / 100 == 1) return a;
    if (a->has("content-length")) {
      auto body = read_exactly(std::stoul(a->header("content-length")), timeout);
      if (!body) return std::nullopt;
      a->body = *body;
    } else if (a->header("transfer-encoding") == "chunked") {
      for (;;) {
        auto size_line = read_until("\r\n", timeout);
        if (!size_line) return std::nullopt;
        std::size_t n = std::stoul(*size_line, nullptr, 16);
        auto chunk = read_exactly(n + 2, timeout);
        if (!chunk) return std::nullopt;
        if (n == 0) break;
        a->body += chunk->substr(0, n);
      }
    } else {
      while (fill(timeout)) {
      }
      a->body = std::move(buffer_);
      buffer_.clear();
    }
    return a;
  }

  // Reads one chunk of a chunked body; "" for the last one.
  std::optional<std::string> read_chunk(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto size_line = read_until("\r\n", timeout);
    if (!size_line) return std::nullopt;
    std::size_t n = std::stoul(*size_line, nullptr, 16);
    auto chunk = read_exactly(n + 2, timeout);
    if (!chunk) return std::nullopt;
    return chunk->substr(0, n);
  }

  // True when the server closes the connection within the time.
  bool closed_within(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!eof_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!fill(left) && !eof_) return false;
    }
    return true;
  }

  const std::string& pending() const { return buffer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

// A GET with the usual head.
inline std::string get_request(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

inline std::string post_request(std::string_view path, std::string_view body, std::string_view extra = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

}  // namespace http_test
