// Reading a key file: a local path or an HTTPS URL, off the loop, bounded in
// size, its text kept as a secret.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.hpp"
#include "http/client.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/wallet_dialogs.hpp"

namespace zazu_tui::handlers {

using zazu_base::SecretString;

void read_key_file(App& app, std::string path,
                   std::function<void(App&, std::expected<SecretString, std::string>)> then) {
  app.wallet_state.dialog_busy = "Reading key file...";
  app::run_off_loop(
      app,
      [path = std::move(path), then = std::move(then)]() -> std::function<void(App&)> {
        auto contents = fetch_key_file_contents(path);
        return [contents = std::move(contents), then](App& app) mutable {
          app.wallet_state.dialog_busy.reset();
          then(app, std::move(contents));
        };
      },
      "Reading key file...");
}

// ---------------------------------------------------------------- key files

std::expected<SecretString, std::string> fetch_key_file_contents(std::string_view path) {
  if (path.starts_with("https://")) return fetch_key_file_from_url(path);
  if (path.starts_with("http://")) return std::unexpected("Plain HTTP not supported for security. Use HTTPS or local file.");
  return fetch_key_file_from_path(path);
}

namespace key_file_detail {

// The bytes as text: valid UTF-8 kept, every ill-formed sequence U+FFFD.
SecretString key_text_of(std::string_view bytes) {
  SecretString out;
  out.reserve(bytes.size() + 16);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t at = pos;
    auto c = zazu_base::decode_utf8(bytes, pos);
    if (c) out.append(bytes.data() + at, pos - at);
    else out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::string too_small(std::size_t n) {
  return "Key file too small: " + std::to_string(n) + " bytes (minimum 8 bytes required)";
}

}  // namespace key_file_detail

using namespace key_file_detail;

std::expected<SecretString, std::string> fetch_key_file_from_path(std::string_view path_text) {
  const std::string path(path_text);
  const auto read_failed = [] { return std::unexpected("Failed to read file: " + std::generic_category().message(errno)); };
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return std::unexpected("File not found: " + path);
  if (!S_ISREG(sb.st_mode)) return std::unexpected("Not a file: " + path);
  // Opened without waiting and looked at again through the descriptor: an
  // entry swapped for a FIFO or a device in between would hang the read or
  // never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return read_failed();
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } close_fd{fd};
  if (::fstat(fd, &sb) != 0) return read_failed();
  if (!S_ISREG(sb.st_mode)) return std::unexpected("Not a file: " + path);
  SecretString bytes;
  bytes.reserve(4096);
  char buf[4096];
  struct WipeBuf {
    char* p;
    std::size_t n;
    ~WipeBuf() { zazu_base::secure_zero(p, n); }
  } wipe_buf{buf, sizeof buf};
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed();
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kKeyFileMaxBytes) return std::unexpected("Key file too large: more than 1048576 bytes");
  }
  if (bytes.size() < kMinKeyFileBytes) return std::unexpected(too_small(bytes.size()));
  return key_text_of(bytes.view());
}

std::expected<SecretString, std::string> fetch_key_file_from_url(std::string_view url) {
  zazu_http::Request req;
  req.url = std::string(url);
  zazu_http::Options opts;
  opts.total_timeout = std::chrono::seconds(10);
  opts.connect_timeout = std::chrono::seconds(10);
  opts.max_response_bytes = kKeyFileMaxBytes;
  auto r = zazu_http::perform(req, opts);
  if (!r) {
    if (r.error().kind == zazu_http::Error::Kind::TooLarge)
      return std::unexpected("Key file too large: more than 1048576 bytes");
    return std::unexpected("Failed to fetch URL: " + r.error().text);
  }
  struct WipeBody {
    std::string& s;
    ~WipeBody() { zazu_base::secure_zero(s.data(), s.size()); }
  } wipe{r->body};
  if (r->status < 200 || r->status > 299)
    return std::unexpected("HTTP error: " + std::to_string(r->status) + " " + std::string(zazu_http::reason_phrase(r->status)));
  if (r->body.size() < kMinKeyFileBytes) return std::unexpected(too_small(r->body.size()));
  return key_text_of(r->body);
}

}  // namespace zazu_tui::handlers
