#pragma once
// `zazu logs export`: copies selected records of the user log into a gzip
// file, optionally encrypted under a password typed at the terminal.
#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "logs/log_record.hpp"
#include "logs/log_time.hpp"

namespace zazu_logs {

// An operating-system error (`code` is the errno value) or one of our own
// (`code` 0) met while reading or writing.
struct IoError {
  int code = 0;
  std::string message;
  static IoError from_errno(int err);
  static IoError custom(std::string message) { return IoError{0, std::move(message)}; }
  // "No such file or directory (os error 2)", or the message alone.
  std::string text() const;
  // "Os { code: 2, message: \"No such file or directory\" }" or "Custom { message: ... }".
  std::string debug() const;
};

struct ExportError {
  enum class Kind { Io, Json, InvalidTime, InvalidCategory, InvalidLevel, LogFileNotFound, Encryption };
  Kind kind;
  std::string detail;  // the text or the path of the variant; the JSON error's text
  IoError io;          // for Io

  static ExportError make_io(IoError e) { return ExportError{Kind::Io, {}, std::move(e)}; }
  // The I/O error errno holds now.
  static ExportError last_os_error() { return make_io(IoError::from_errno(errno)); }
  static ExportError make(Kind k, std::string detail) { return ExportError{k, std::move(detail), {}}; }

  // The user-visible text, such as "Invalid level: 'x' (valid: ...)".
  std::string text() const;
  // Variant name and payload in parentheses, as the program's main path
  // shows a failed mode: InvalidCategory("'x' (valid: ...)").
  std::string debug() const;
};

struct ExportOptions {
  std::filesystem::path log_path;
  std::filesystem::path output;
  std::optional<UtcTime> since;
  std::optional<UtcTime> until;
  bool encrypt = false;
  std::optional<LogCategory> category;
  std::optional<LogLevel> min_level;
};

struct ExportReport {
  std::filesystem::path output_path;
  std::uint64_t entries_read = 0;
  std::uint64_t entries_exported = 0;
  std::uint64_t entries_filtered = 0;
  std::uint64_t size_bytes = 0;
  bool encrypted = false;
  // The printed report, every line ending with a newline.
  std::string text() const;
};

// The fields of the `logs export` subcommand as the command line gives them.
struct ExportArgs {
  std::optional<std::filesystem::path> output;
  std::optional<std::string> category;
  std::optional<std::string> level;
  std::optional<std::string> since;
  std::optional<std::string> until;
  bool encrypt = false;
};

// Asks for one password with the given prompt.
using PasswordSource = std::function<std::expected<zazu_base::SecretString, ExportError>(std::string_view prompt)>;

// "30m", "2h", "7d", "1w" before now; an RFC 3339 date-time; or a date
// ("2024-01-01", the first instant of that day in UTC).
std::expected<UtcTime, ExportError> parse_time(std::string_view text);
std::expected<LogLevel, ExportError> parse_level(std::string_view text);
std::expected<LogCategory, ExportError> parse_category(std::string_view text);
// "zazu-logs-YYYYmmdd-HHMMSS.json.gz" of the current UTC time.
std::string default_export_filename();

// Reads a password from standard input in raw terminal mode (nothing
// echoed), the prompt on standard error. A byte of 0x80 or above is taken as
// the character of that code, so the result holds its UTF-8 form.
std::expected<zazu_base::SecretString, ExportError> read_password(std::string_view prompt);

// Salt (16), nonce (12), AES-256-GCM ciphertext and tag (16) of `plain`,
// keyed by Argon2id (19456 KiB, 2 passes, 1 lane) over the password.
std::expected<std::vector<std::uint8_t>, ExportError> encrypt_bytes(std::string_view password,
                                                                    std::span<const std::uint8_t> plain);

// One gzip stream (level 6, fixed header) of `data`.
std::expected<std::vector<std::uint8_t>, ExportError> gzip_bytes(std::string_view data);

// Runs the export. With `encrypt` the password is asked (twice) before
// anything is written; the file is written once, with owner-only
// permissions, and no partial file remains on failure.
std::expected<ExportReport, ExportError> export_logs(const ExportOptions& options,
                                                      const PasswordSource& ask = read_password);

// The log file that `logs export` reads: the user log by the front ends'
// one rule (`log_file`, else "zazu.log" in the data directory of `data_dir`,
// else this user's private directory under /tmp); none when there is none.
std::optional<std::filesystem::path> export_log_path(const std::optional<std::filesystem::path>& log_file,
                                      const std::optional<std::filesystem::path>& data_dir);

// The `logs export` command: chooses the log file, reads the filters, runs
// the export and writes the report (and one more newline) to standard output.
std::expected<void, ExportError> run_log_export(const ExportArgs& args,
                                                const std::optional<std::filesystem::path>& log_file,
                                                const std::optional<std::filesystem::path>& data_dir,
                                                const PasswordSource& ask = read_password);

}  // namespace zazu_logs
