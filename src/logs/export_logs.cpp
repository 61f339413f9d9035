/*
 * Exports selected entries of a line-based log into a gzip file, encrypted with a password if
 * asked. run_log_export() turns the textual arguments into ExportOptions and prints the report;
 * export_logs() does the work between. There the data passes through select_lines(), gzip_bytes(),
 * optionally encrypt_bytes(), and write_file_once(), each stage holding its full result in memory.
 * Compression has to come before encryption, since ciphertext does not compress. Failures travel
 * back as ExportError values, and a failed stage ends the export before the next one starts.
 */
#include "logs/export_logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <sodium.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "base/seal.hpp"
#include "config/dirs.hpp"
#include "base/utf8.hpp"

namespace zazu_logs {
using zazu_base::debug_quote;
using zazu_base::is_valid_utf8;
using zazu_base::utf8_lossy;
namespace {

constexpr std::size_t kSaltLen = zazu_base::seal::kSaltLen;
constexpr std::size_t kNonceLen = zazu_base::seal::kNonceLen;
constexpr std::size_t kTagLen = zazu_base::seal::kTagLen;
// Compared with the size in bytes of the typed text, so a letter that takes two bytes in UTF-8
// counts twice.
constexpr std::size_t kMinPasswordBytes = 8;

constexpr std::string_view kPromptFirst = "Enter encryption password: ";
constexpr std::string_view kPromptConfirm = "Confirm password: ";
constexpr std::string_view kPasswordsDiffer = "Passwords do not match";
constexpr std::string_view kPasswordTooShort = "Password must be at least 8 characters";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string_view kind_name(ExportError::Kind k) {
  switch (k) {
    case ExportError::Kind::Io: return "Io";
    case ExportError::Kind::Json: return "Json";
    case ExportError::Kind::InvalidTime: return "InvalidTime";
    case ExportError::Kind::InvalidCategory: return "InvalidCategory";
    case ExportError::Kind::InvalidLevel: return "InvalidLevel";
    case ExportError::Kind::LogFileNotFound: return "LogFileNotFound";
    case ExportError::Kind::Encryption: return "Encryption";
  }
  // Reached only if k holds a value outside the enumerators. The switch has no default so that
  // compilers can warn when a new Kind is not handled.
  return "Io";
}

ExportError encryption(std::string text) { return ExportError::make(ExportError::Kind::Encryption, std::move(text)); }

// Takes the oldest entry off this thread's OpenSSL error queue, so call it once per failure: a
// second call returns the next entry or "unknown error". An entry too long for the buffer is cut
// but still terminated.
std::string openssl_error_text() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Unicode white space, as trimmed around a line or a time text.
std::size_t space_len(std::string_view s, std::size_t i) {
  // Returns the byte length of the white space character starting at i, or 0 if there is none; i
  // must be inside s. The cast matters because bytes from 0x80 up would be negative where char is
  // signed and would match none of the constants.
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Yields 0 past the end, so a multi-byte sequence cut off by the end of the text matches nothing
  // and is not read beyond.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    // The accepted third bytes stand for U+2000 to U+200A, U+2028, U+2029 and U+202F.
    unsigned char d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Scans forward only and remembers where the last non-space character ended. For "  a b " the
// start is 2, end becomes 3 after "a" and 5 after "b", and the result is "a b". Text of white
// space alone gives an empty view. The result points into s and is valid only as long as its
// storage.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t n = space_len(s, b);
    if (n == 0) break;
    b += n;
  }
  std::size_t end = b, i = b;
  while (i < s.size()) {
    if (std::size_t n = space_len(s, i)) {
      i += n;
      // White space moves i but not end, so it is kept if another character follows and dropped if
      // none does.
      continue;
    }
    // Steps over the lead byte and its continuation bytes together, so that end always falls after
    // a whole character.
    std::size_t step = 1;
    while (i + step < s.size() && (static_cast<unsigned char>(s[i + step]) & 0xC0) == 0x80) ++step;
    i += step;
    end = i;
  }
  return s.substr(b, end - b);
}

// Lower-cases the ASCII letters and the Kelvin sign (the one non-ASCII
// letter whose lower case is an ASCII letter), which is all that matters
// when the result is compared with ASCII names.
std::string lower_for_names(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      // The two bytes skipped here and the loop's own step consume the three-byte sign. "SL"
      // followed by the Kelvin sign thus becomes "slk".
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Number of characters (not bytes) of a UTF-8 text.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, which is one per character in valid
  // text.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Reads a count and a unit as a distance back from now: "7d" is 7 * 86400 = 604800 seconds ago. A
// minus sign turns it round, so "-2h" lies two hours ahead. Units are lower case only, and "m"
// means minutes. Failure is a plain nullopt and not an error, because parse_time() then tries the
// absolute formats.
std::optional<UtcTime> parse_relative(std::string_view trimmed) {
  // Also guarantees that back() below has a character to read.
  if (char_count(trimmed) < 2) return std::nullopt;
  char unit = trimmed.back();
  std::int64_t unit_secs = 0;
  switch (unit) {
    case 'm': unit_secs = 60; break;
    case 'h': unit_secs = 3600; break;
    case 'd': unit_secs = 86400; break;
    case 'w': unit_secs = 604800; break;
    default: return std::nullopt;
  }
  std::string_view count_text = trimmed.substr(0, trimmed.size() - 1);
  bool negative = false;
  std::size_t i = 0;
  if (!count_text.empty() && (count_text[0] == '+' || count_text[0] == '-')) {
    negative = count_text[0] == '-';
    i = 1;
  }
  // Rejects a sign without digits, as in "+h".
  if (i >= count_text.size()) return std::nullopt;
  // Accumulate negatively so that the most negative count fits.
  std::int64_t count = 0;
  for (; i < count_text.size(); ++i) {
    char c = count_text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(count, 10, &count) || __builtin_sub_overflow(count, c - '0', &count)) {
      return std::nullopt;
    }
  }
  if (!negative) {
    // The most negative value has no positive counterpart in 64 bits, so negating it would
    // overflow. With a minus sign the same digits get past this step.
    if (count == INT64_MIN) return std::nullopt;
    count = -count;
  }
  std::int64_t secs = 0;
  if (__builtin_mul_overflow(count, unit_secs, &secs)) return std::nullopt;
  constexpr std::int64_t kLimit = 9'223'372'036'854'775;
  // A product that fits in 64 bits but passes kLimit in either direction is refused too, before it
  // reaches the clock arithmetic.
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return minus_seconds(utc_now(), secs);
}

// An option that is not set lets everything through, and those set must all hold. Both time bounds
// are inclusive, so an entry stamped exactly at since or until is kept. The level test relies on
// LogLevel's enumerators rising with severity.
bool keep(const LogEntry& e, const ExportOptions& o) {
  if (o.category && e.category != *o.category) return false;
  if (o.min_level && e.level < *o.min_level) return false;
  if (o.since && e.timestamp < *o.since) return false;
  if (o.until && e.timestamp > *o.until) return false;
  return true;
}

struct Selection {
  std::string data;  // the kept lines, each followed by "\n"
  // Counts non-blank lines, including those that do not parse as an entry. It is never below
  // exported, which lets export_logs() subtract the two unsigned numbers.
  std::uint64_t read = 0;
  std::uint64_t exported = 0;
};

// Reads the log in blocks and reassembles lines across them in pending. If one block ends in "ab"
// and the next is "c\nd", the line handled is "abc" and "d" waits for more. A line that is not a
// valid entry is passed over, but invalid UTF-8 or a read error ends the whole selection. Each
// return has to close fd itself.
std::expected<Selection, ExportError> select_lines(const ExportOptions& o) {
  int fd = ::open(o.log_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ExportError::last_os_error());
  Selection sel;
  std::string pending;
  auto handle = [&](std::string_view line) -> std::optional<ExportError> {
    // Drops one carriage return, so a log with CRLF line ends is exported with plain newlines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) return ExportError::make_io(IoError::custom(std::string(kNotUtf8)));
    // Blank lines are passed over before the count, so they show up neither as read nor as
    // filtered.
    if (trim(line).empty()) return std::nullopt;
    ++sel.read;
    auto entry = read_log_entry(line);
    // A line that cannot be parsed has already been counted as read, so the report includes it
    // among the filtered entries.
    if (!entry || !keep(*entry, o)) return std::nullopt;
    // The line is copied as it stood and not written anew from the parsed entry, so member order,
    // spacing and unknown members survive.
    sel.data.append(line);
    sel.data += '\n';
    ++sel.exported;
    return std::nullopt;
  };
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close(), which may overwrite errno.
      ExportError err = ExportError::last_os_error();
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (auto err = handle(pending)) {
        ::close(fd);
        return std::unexpected(*err);
      }
      // Cleared only after handle() has returned, because the line it works on is a view of
      // pending.
      pending.clear();
    }
  }
  ::close(fd);
  // A last line without a newline is still an entry. The descriptor is already closed here, so an
  // error can simply be returned.
  if (!pending.empty()) {
    if (auto err = handle(pending)) return std::unexpected(*err);
  }
  return sel;
}

// Writes `bytes` to a new file beside `path` with owner-only permissions and
// renames it over `path`, so that `path` is either untouched or complete.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  // write() may accept fewer bytes than asked, so the loop goes on from off until all are taken.
  // If it returns false, errno still holds the cause and part of the data may have been written.
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces a regular file in a fixed order: create a temporary file, set its mode, write, sync,
// close, rename. A failure before the rename leaves the old file as it was, and the temporary file
// is removed.
std::expected<void, ExportError> write_file_once(const std::filesystem::path& given,
                                                 std::span<const std::uint8_t> bytes) {
  // A link is followed, so that its target is what gets replaced.
  std::filesystem::path path = given;
  std::error_code ec;
  // Renaming over a link would replace the link itself, hence the resolved path. If resolving
  // fails, path stays as given.
  if (std::filesystem::is_symlink(given, ec)) {
    auto target = std::filesystem::weakly_canonical(given, ec);
    if (!ec) path = target;
  }
  // Something other than a regular file (a terminal, a pipe) is written in place.
  struct stat st {};
  // A path that does not exist yet makes stat() fail and goes on to the temporary file, like a
  // regular file.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ExportError::last_os_error());
    bool ok = write_all(fd, bytes);
    // Recorded before close() can change errno, and used only if the write failed.
    ExportError err = ExportError::last_os_error();
    ::close(fd);
    if (!ok) return std::unexpected(err);
    return {};
  }
  // The temporary file sits in the target's directory because rename() works only within one file
  // system. The six X characters are replaced in tmpl itself, so the later unlink and rename use
  // the name actually created.
  std::string tmpl = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(ExportError::last_os_error());
  // For use while fd is still open. Callers build the error as the argument, so errno is read
  // before close() and unlink() run.
  auto fail = [&](ExportError err) -> std::expected<void, ExportError> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(std::move(err));
  };
  // Set before any content is written. The mode goes with the file through the rename, so the
  // permissions of a file being replaced are not carried over.
  if (::fchmod(fd, 0600) != 0) return fail(ExportError::last_os_error());
  if (!write_all(fd, bytes)) return fail(ExportError::last_os_error());
  // Forces the content to disk before the name changes. Without it a crash shortly after the
  // rename could leave the final name on an incomplete file.
  if (::fsync(fd) != 0) return fail(ExportError::last_os_error());
  // Does not go through fail(), which would close the descriptor a second time; by then its number
  // could belong to another file.
  if (::close(fd) != 0) {
    ExportError err = ExportError::last_os_error();
    ::unlink(tmpl.c_str());
    return std::unexpected(err);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    ExportError err = ExportError::last_os_error();
    ::unlink(tmpl.c_str());
    return std::unexpected(err);
  }
  return {};
}

// Asks twice and checks the password as typed.
std::expected<zazu_base::SecretString, ExportError> ask_password(const PasswordSource& ask) {
  // The match is tested before the length, so two different short entries are told that they
  // differ, and only a matching pair that is short gets the length message. An error from either
  // prompt is handed on unchanged.
  auto first = ask(kPromptFirst);
  if (!first) return std::unexpected(first.error());
  auto second = ask(kPromptConfirm);
  if (!second) return std::unexpected(second.error());
  // Differing lengths settle the matter first, so the comparison is given two ranges of the same
  // size.
  if (first->size() != second->size() ||
      !zazu_base::constant_time_equal(
          {reinterpret_cast<const std::uint8_t*>(first->data()), first->size()},
          {reinterpret_cast<const std::uint8_t*>(second->data()), second->size()})) {
    return std::unexpected(encryption(std::string(kPasswordsDiffer)));
  }
  if (first->size() < kMinPasswordBytes) return std::unexpected(encryption(std::string(kPasswordTooShort)));
  return std::move(*first);
}

}  // namespace

IoError IoError::from_errno(int err) { return IoError{err, std::strerror(err)}; }

std::string IoError::text() const {
  // A code of 0 marks a message made by the program, with no system error number to show. On
  // Linux, code 2 gives "No such file or directory (os error 2)".
  if (code == 0) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

std::string IoError::debug() const {
  if (code == 0) return "Custom { message: " + debug_quote(message) + " }";
  return "Os { code: " + std::to_string(code) + ", message: " + debug_quote(message) + " }";
}

// Which member holds the cause depends on kind: Io reads io, the others read detail. For
// LogFileNotFound detail may be a path, which need not be valid UTF-8, so it is converted for
// display.
std::string ExportError::text() const {
  switch (kind) {
    case Kind::Io: return "IO error: " + io.text();
    case Kind::Json: return "JSON parse error: " + detail;
    case Kind::InvalidTime: return "Invalid time format: " + detail;
    case Kind::InvalidCategory: return "Invalid category: " + detail;
    case Kind::InvalidLevel: return "Invalid level: " + detail;
    case Kind::LogFileNotFound: return "Log file not found: " + utf8_lossy(detail);
    case Kind::Encryption: return "Encryption error: " + detail;
  }
  return detail;
}

std::string ExportError::debug() const {
  std::string out(kind_name(kind));
  out += '(';
  if (kind == Kind::Io) {
    out += io.debug();
  } else if (kind == Kind::Json) {
    out += "Error(" + debug_quote(detail) + ")";
  } else {
    out += debug_quote(detail);
  }
  out += ')';
  return out;
}

std::string ExportReport::text() const {
  std::string out = "Export complete:\n";
  out += "  Entries read:     " + std::to_string(entries_read) + "\n";
  out += "  Entries exported: " + std::to_string(entries_exported) + "\n";
  out += "  Entries filtered: " + std::to_string(entries_filtered) + "\n";
  out += "  Output:           " + utf8_lossy(output_path.string()) + "\n";
  out += "  Size:             " + std::to_string(size_bytes) + " bytes\n";
  if (encrypted) out += "  Encrypted:        yes (AES-256-GCM)\n";
  return out;
}

// The relative form is tried first and on trimmed text, so " 7d " is accepted. The two absolute
// parsers get the text exactly as given. The message quotes the original too, so a user sees what
// was typed.
std::expected<UtcTime, ExportError> parse_time(std::string_view text) {
  if (auto rel = parse_relative(trim(text))) return *rel;
  if (auto t = zazu_base::parse_rfc3339(text)) return *t;
  if (auto d = parse_date(text)) return *d;
  return std::unexpected(ExportError::make(
      ExportError::Kind::InvalidTime,
      "'" + std::string(text) + "' (expected: 1h, 7d, 30m, or ISO 8601 date/datetime)"));
}

// Case does not matter, and "warning" is taken as another spelling of "warn". The text is not
// trimmed, so surrounding spaces make it invalid.
std::expected<LogLevel, ExportError> parse_level(std::string_view text) {
  std::string l = lower_for_names(text);
  if (l == "debug") return LogLevel::Debug;
  if (l == "info") return LogLevel::Info;
  if (l == "warn" || l == "warning") return LogLevel::Warn;
  if (l == "error") return LogLevel::Error;
  return std::unexpected(ExportError::make(ExportError::Kind::InvalidLevel,
                                           "'" + std::string(text) + "' (valid: debug, info, warn, error)"));
}

std::expected<LogCategory, ExportError> parse_category(std::string_view text) {
  std::string l = lower_for_names(text);
  for (std::size_t i = 0; i < kLogCategoryNames.size(); ++i) {
    // The position in kLogCategoryNames becomes the enumerator, so that array must list the names
    // in the order of LogCategory, starting at value 0.
    if (l == kLogCategoryNames[i]) return static_cast<LogCategory>(i);
  }
  return std::unexpected(
      ExportError::make(ExportError::Kind::InvalidCategory,
                        "'" + std::string(text) + "' (valid: wallet, slk, request, transaction, system)"));
}

std::string default_export_filename() { return "zazu-logs-" + zazu_base::format_compact(utc_now()) + ".json.gz"; }

// Builds the gzip format by hand: a fixed header, a raw deflate stream, then the checksum and
// length of the input. Empty input still gives a complete gzip file.
std::expected<std::vector<std::uint8_t>, ExportError> gzip_bytes(std::string_view data) {
  static constexpr std::uint8_t kHeader[] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
  std::vector<std::uint8_t> out(std::begin(kHeader), std::end(kHeader));
  z_stream z{};
  // The negative window size asks zlib for raw deflate without its own wrapper. A positive one
  // would put a zlib header after the gzip header written above and make the file unreadable.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(ExportError::make_io(IoError::custom("compression could not start")));
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::uint8_t buf[32768];
  int rc = Z_OK;
  // All input is supplied at once, so each pass finishes as much as buf can hold until zlib
  // reports the end. A compressed size of 40000 bytes takes two passes, adding 32768 and then 7232
  // bytes.
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = deflate(&z, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&z);
      return std::unexpected(ExportError::make_io(IoError::custom("compression failed")));
    }
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  // Appends the low byte first, as the gzip trailer requires: 0x11223344 is written as 44 33 22
  // 11. The checksum must precede the length, and both describe the uncompressed data.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<std::uint32_t>(crc));
  put32(static_cast<std::uint32_t>(data.size()));
  return out;
}

std::expected<std::vector<std::uint8_t>, ExportError> encrypt_bytes(std::string_view password,
                                                                    std::span<const std::uint8_t> plain) {
  namespace seal = zazu_base::seal;
  // sodium_init() returns 1 if it has already run, so only a negative result is a failure and
  // repeated exports may call it again.
  if (sodium_init() < 0) return std::unexpected(encryption("Key derivation failed: library not available"));
  // The file: salt, nonce, then the ciphertext with its tag.
  std::vector<std::uint8_t> out(kSaltLen + kNonceLen + plain.size() + kTagLen);
  const std::span<std::uint8_t> all(out);
  // The three subspans are windows into out, so it has its final size from the start and must not
  // grow before seal() returns. The last window covers the ciphertext and the tag, plain.size() +
  // kTagLen bytes.
  auto sealed = seal::seal(zazu_base::as_bytes(password), plain, all.subspan(0, kSaltLen),
                           all.subspan(kSaltLen, kNonceLen), all.subspan(kSaltLen + kNonceLen));
  if (!sealed) {
    switch (sealed.error().kind) {
      case seal::Error::Kind::KeyDerivation: return std::unexpected(encryption("Key derivation failed: out of memory"));
      case seal::Error::Kind::Cipher: return std::unexpected(encryption("Cipher init failed: " + openssl_error_text()));
      // Both kinds leave the switch for the general message below.
      case seal::Error::Kind::Encrypt:
      case seal::Error::Kind::Open: break;
    }
    return std::unexpected(encryption("Encryption failed: " + openssl_error_text()));
  }
  return out;
}

// Checks that the log exists and selects from it before asking for a password, so nobody types one
// for an export that cannot begin. No matching entries is not an error: the output is then an
// archive of empty text.
std::expected<ExportReport, ExportError> export_logs(const ExportOptions& o, const PasswordSource& ask) {
  struct stat st {};
  if (::stat(o.log_path.c_str(), &st) != 0) {
    return std::unexpected(ExportError::make(ExportError::Kind::LogFileNotFound, o.log_path.string()));
  }
  auto sel = select_lines(o);
  if (!sel) return std::unexpected(sel.error());

  // The password comes before anything is written: an encrypted export never
  // leaves its plain form on disk.
  std::optional<zazu_base::SecretString> password;
  if (o.encrypt) {
    auto p = ask_password(ask);
    if (!p) return std::unexpected(p.error());
    password = std::move(*p);
  }
  auto gz = gzip_bytes(sel->data);
  if (!gz) return std::unexpected(gz.error());
  std::vector<std::uint8_t> content = std::move(*gz);
  if (password) {
    auto enc = encrypt_bytes(password->view(), content);
    // Wiped before the result is examined, so the password is cleared whether or not the
    // encryption worked.
    password->wipe();
    if (!enc) return std::unexpected(enc.error());
    content = std::move(*enc);
  }
  if (auto w = write_file_once(o.output, content); !w) return std::unexpected(w.error());
  // stat() follows links, as the writer does, so the size reported is that of the target file. It
  // is the final size, after compression and any encryption.
  if (::stat(o.output.c_str(), &st) != 0) return std::unexpected(ExportError::last_os_error());

  ExportReport r;
  r.output_path = o.output;
  r.entries_read = sel->read;
  r.entries_exported = sel->exported;
  r.entries_filtered = sel->read - sel->exported;
  r.size_bytes = static_cast<std::uint64_t>(st.st_size);
  r.encrypted = o.encrypt;
  return r;
}

std::optional<std::filesystem::path> export_log_path(const std::optional<std::filesystem::path>& log_file,
                                                     const std::optional<std::filesystem::path>& data_dir) {
  return zazu_config::dirs::user_log_file(log_file, data_dir);
}

// Turns every argument into its typed option before the log is opened, so a misspelled level costs
// no reading and no password prompt. With several bad arguments the first in the order category,
// level, since, until is reported.
std::expected<void, ExportError> run_log_export(const ExportArgs& args,
                                                const std::optional<std::filesystem::path>& log_file,
                                                const std::optional<std::filesystem::path>& data_dir,
                                                const PasswordSource& ask) {
  ExportOptions o;
  auto path = export_log_path(log_file, data_dir);
  if (!path) return std::unexpected(ExportError::make(ExportError::Kind::LogFileNotFound, "no private log directory"));
  o.log_path = std::move(*path);
  if (args.category) {
    auto c = parse_category(*args.category);
    if (!c) return std::unexpected(c.error());
    o.category = *c;
  }
  if (args.level) {
    auto l = parse_level(*args.level);
    if (!l) return std::unexpected(l.error());
    o.min_level = *l;
  }
  if (args.since) {
    // Relative times count back from the moment of parsing, so since "7d" with until "1d" selects
    // a span of about six days.
    auto t = parse_time(*args.since);
    if (!t) return std::unexpected(t.error());
    o.since = *t;
  }
  if (args.until) {
    auto t = parse_time(*args.until);
    if (!t) return std::unexpected(t.error());
    o.until = *t;
  }
  // The default is a bare file name, so it lands in the current directory.
  o.output = args.output ? *args.output : std::filesystem::path(default_export_filename());
  o.encrypt = args.encrypt;
  auto report = export_logs(o, ask);
  if (!report) return std::unexpected(report.error());
  // The report already ends in a newline, so this one adds an empty line after it.
  std::string text = report->text() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace zazu_logs
