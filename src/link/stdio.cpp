// The MCP server over standard input and output: one JSON-RPC message per
// line each way. Standard output carries nothing else.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "link/mcp.hpp"
#include "link/stdio.hpp"
#include "link/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_link {

namespace {

// Writes whole lines to a file descriptor, one writer at a time. A broken
// pipe marks the output as gone; later lines are dropped.
struct LineWriter {
  int fd;
  std::mutex m;
  std::atomic<bool> broken{false};
  // Answers still to come.
  std::mutex pending_m;
  std::condition_variable pending_cv;
  std::size_t pending = 0;

  void write_line(std::string line) {
    line.push_back('\n');
    std::lock_guard lock(m);
    std::size_t done = 0;
    while (done < line.size() && !broken) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken = true;
        std::lock_guard plock(pending_m);
        pending_cv.notify_all();
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
};

// Splits what is read from a file descriptor into lines (without the line
// feed); a last line without one counts at the end of input.
class LineSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}
  // The next line, or nothing at the end of input or on a read error.
  std::optional<std::string> next() {
    for (;;) {
      auto lf = buf_.find('\n', scanned_);
      if (lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (buf_.empty()) return std::nullopt;
        std::string line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

std::expected<void, McpError> serve_stdio(boost::asio::io_context& io, int in_fd, int out_fd) {
  zazu_telemetry::info(texts::kTarget, "Starting ZAZU Link server (stdio)");
  // A client that goes away while an answer is written must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  auto writer = std::make_shared<LineWriter>();
  writer->fd = out_fd;
  auto session = mcp::Session::create(io.get_executor());
  auto deliver = [writer](std::optional<std::string> text) {
    if (text) writer->write_line(std::move(*text));
    std::lock_guard lock(writer->pending_m);
    --writer->pending;
    writer->pending_cv.notify_all();
  };

  LineSource source(in_fd);
  bool initialized = false;
  while (!writer->broken) {
    auto line = source.next();
    if (!line) break;
    if (blank(*line)) continue;
    auto messages = mcp::parse_messages(*line);
    if (!initialized) {
      // The first exchange must be the client's initialisation.
      if (!messages || messages->size() != 1 || !mcp::is_initialize(messages->front())) {
        session->close();
        return std::unexpected(McpError{"ExpectedInitializeRequest"});
      }
      initialized = true;
    }
    if (!messages) {
      writer->write_line(std::move(messages.error()));
      continue;
    }
    for (auto& m : *messages) {
      std::lock_guard lock(writer->pending_m);
      if (session->handle(std::move(m), deliver)) ++writer->pending;
    }
  }
  if (!initialized) return std::unexpected(McpError{"ConnectionClosed(\"initialize request\")"});
  // The client has said all it will say: what it asked is still answered,
  // unless it stopped reading.
  std::unique_lock lock(writer->pending_m);
  writer->pending_cv.wait(lock, [&] { return writer->pending == 0 || writer->broken; });
  lock.unlock();
  session->close();
  return {};
}

}  // namespace zazu_link
