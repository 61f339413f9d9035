// Reading a key file: a local path or an HTTPS URL, off the loop, bounded in
// size, its text kept as a secret.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <sodium.h>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "http/client.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/wallet_dialogs.hpp"

namespace zazu_tui::handlers {

using zazu_base::SecretString;

// The fetch runs off the loop and touches only its own copy of the path; the function it returns
// is handed the application state. That function clears the busy text before calling `then`, so
// `then` may set a new one. `then` is called for a failure as well as for a success.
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
  // The prefixes are compared exactly, and whatever matches neither is read as a local path.
  if (path.starts_with("https://")) return fetch_key_file_from_url(path);
  if (path.starts_with("http://")) return std::unexpected("Plain HTTP not supported for security. Use HTTPS or local file.");
  return fetch_key_file_from_path(path);
}

namespace key_file_detail {

// The bytes as text: valid UTF-8 kept, every ill-formed sequence U+FFFD.
SecretString key_text_of(std::string_view bytes) {
  SecretString out;
  // A replacement takes three bytes, so the text can outgrow the input: if 41 FF 42 has FF
  // replaced, three bytes become five. The spare 16 bytes cover eight such single-byte
  // replacements.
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

// Returns the raw bytes with no minimum size and no UTF-8 repair, so the hash in the wallet
// details covers the file exactly as stored.
std::expected<SecretString, std::string> read_key_file_bytes(std::string_view path_text) {
  const std::string path(path_text);
  // Reads errno when called, so it must come straight after the failed call.
  const auto read_failed = [] { return std::unexpected("Failed to read file: " + std::generic_category().message(errno)); };
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return std::unexpected("File not found: " + path);
  if (!S_ISREG(sb.st_mode)) return std::unexpected("Not a file: " + path);
  // Opened without waiting and looked at again through the descriptor: an
  // entry swapped for a FIFO or a device in between would hang the read or
  // never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return read_failed();
  // Closes the descriptor on every return below, the early errors included.
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } close_fd{fd};
  if (::fstat(fd, &sb) != 0) return read_failed();
  if (!S_ISREG(sb.st_mode)) return std::unexpected("Not a file: " + path);
  SecretString bytes;
  bytes.reserve(4096);
  char buf[4096];
  // The stack buffer held key bytes, so it is zeroed however the function is left.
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
    // Counted while reading, since the size from fstat could be outdated. Exactly kKeyFileMaxBytes
    // passes; one byte more is refused, with at most one buffer read beyond the limit.
    if (bytes.size() > kKeyFileMaxBytes) return std::unexpected("Key file too large: more than 1048576 bytes");
  }
  return bytes;
}

std::expected<SecretString, std::string> fetch_key_file_from_path(std::string_view path_text) {
  auto bytes = read_key_file_bytes(path_text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The minimum applies to the raw bytes; replacements that lengthen the text cannot lift a short
  // file over it.
  if (bytes->size() < kMinKeyFileBytes) return std::unexpected(too_small(bytes->size()));
  return key_text_of(bytes->view());
}

// Reads each path once: any entry in key_file_hashes, pending or "unavailable" included, stops
// another read from here.
void load_key_file_hash(App& app) {
  auto& ws = app.wallet_state;
  if (app.screen != app::Screen::Wallets || ws.view != app::WalletView::Details) return;
  const auto* w = selected_wallet(app);
  if (!w || w->protection_level != zazu_wallet::ProtectionLevel::KeyFile || !w->key_file_path) return;
  // Copied because the job outlives this call, and the wallet `w` points to may be gone by then.
  const std::string path = *w->key_file_path;
  if (ws.key_file_hashes.contains(path)) return;
  // Entered before the job starts, so a repeated call meanwhile does not start a second read.
  ws.key_file_hashes[path] = std::nullopt;  // being read
  app::run_off_loop(app, [path]() -> std::function<void(App&)> {
    std::string shown = "unavailable";
    // A URL is not fetched for a row of the details.
    if (!path.starts_with("https://") && !path.starts_with("http://")) {
      if (auto bytes = read_key_file_bytes(path)) {
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
        // The digest's 32 bytes make 64 hex digits; the first 16 shown stand for its first 8
        // bytes.
        shown = "sha256:" + zazu_base::hex_encode(digest).substr(0, 16);
      }
    }
    // Stored by path, so a changed selection does not misplace the result.
    return [path, shown](App& app) { app.wallet_state.key_file_hashes[path] = shown; };
  });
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
  // The body is a plain string, so it is zeroed on every return below, after the returned text has
  // been built from it. Declared after `r`, it runs while the body still exists.
  struct WipeBody {
    std::string& s;
    ~WipeBody() { zazu_base::secure_zero(s.data(), s.size()); }
  } wipe{r->body};
  // Only 200 to 299 counts as a key file; an error page's body is never taken for one.
  if (r->status < 200 || r->status > 299)
    return std::unexpected("HTTP error: " + std::to_string(r->status) + " " + std::string(zazu_http::reason_phrase(r->status)));
  if (r->body.size() < kMinKeyFileBytes) return std::unexpected(too_small(r->body.size()));
  return key_text_of(r->body);
}

}  // namespace zazu_tui::handlers
