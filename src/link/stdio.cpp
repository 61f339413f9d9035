// The MCP server over standard input and output: one JSON-RPC message per
// line each way. Standard output carries nothing else.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "link/mcp.hpp"
#include "link/stdio.hpp"
#include "link/texts.hpp"
#include "proto/line_reader.hpp"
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

// What is read from a file descriptor, split into lines by the one line
// reader (no bound on a line's length: the client is the agent's own).
class LineSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}
  // The next line (or an ill-formed one), or nothing at the end of input or
  // on a read error.
  std::optional<zazu_proto::LineReader::Event> next() {
    for (;;) {
      if (auto e = reader_.next()) return e;
      if (reader_.done()) return std::nullopt;
      auto room = reader_.prepare(65536);
      ssize_t n = ::read(fd_, room.data(), room.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reader_.finish();
        continue;
      }
      reader_.commit(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  zazu_proto::LineReader reader_{{.max_line = std::numeric_limits<std::size_t>::max() / 2,
                                  .overflow = zazu_proto::LineReader::Overflow::Stop,
                                  .strip_cr = false}};
};

// A line that is not UTF-8 is not JSON either.
std::expected<std::vector<nlohmann::json>, std::string> not_utf8() {
  return std::unexpected(
      mcp::error_answer(nullptr, mcp::kParseError, "Parse error: " + std::string(texts::kInvalidUtf8Stream)));
}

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
    auto event = source.next();
    if (!event) break;
    if (event->kind == zazu_proto::LineReader::Kind::Line && blank(event->line)) continue;
    auto messages = event->kind == zazu_proto::LineReader::Kind::Line ? mcp::parse_messages(event->line)
                                                                      : not_utf8();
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
