// The application log: its records, the log file and the file's rotation.
#include "tui/handlers/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/utf8.hpp"
#include "base/utf8.hpp"
#include "db/requests.hpp"
#include "telemetry/telemetry.hpp"
#include "tui/app/keys.hpp"
#include "tui/theme.hpp"

namespace zazu_tui::handlers {

namespace tel = zazu_telemetry;
namespace fs = std::filesystem;
using app::Clock;
using zazu_logs::LogCategory;
using zazu_logs::LogLevel;
using zazu_term::KeyCode;
namespace {

// Records application events in a bounded in-app list and, as JSON lines, in a log file. The log_*
// helpers build an entry and end in log_entry, which opens the file anew for each write, counts
// alerts and then applies the level filter to the list. Loading reads the file back into that
// list, and rotation rewrites the file with its newest lines. All of them work on the App's
// settings, log path, entries and view position, so the path must be set before anything can be
// written, loaded or rotated.
constexpr char kTarget[] = "zazu_tui";
constexpr auto kRotationSpacing = std::chrono::seconds(30);

LogEntry make(LogLevel level, LogCategory category, LogAction action, std::string message) {
  return LogEntry::create(level, category, action, std::move(message));
}

// Sizes and indexes here are unsigned, so a plain 0 - 1 would wrap to a huge value; this stops at
// 0.
std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Writes all of `bytes`; false (errno set) on a failure.
bool write_all(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the loop drops what was taken and goes on with the
  // rest. A failure can therefore leave part of the text in the file.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal that interrupts the call before anything is written is no failure; the same bytes
      // are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- records

int open_log_file_for_append(const std::string& path) {
  // O_APPEND puts each write at the current end of the file, even when another process appends
  // too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The mode passed to open counts only for a new file, so an existing one is tightened here: 0644
  // becomes 0600. The check and the change go through the descriptor, so both concern the file
  // just opened, and only a regular file owned by the effective user is changed.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::fchmod(fd, st.st_mode & 0700);
  return fd;
}

// The order matters: the file write and the alert count come before the level filter, so an entry
// too minor for the list still reaches the file. The entry is moved into the list last, once
// nothing else reads it.
void log_entry(App& app, LogEntry entry, ToFile to_file) {
  const auto& s = app.config.settings;
  ++app.log_entries;
  if (to_file == ToFile::Yes && s.log_to_file && app.log_file_path) {
    std::string line = entry.to_json_compact();
    line += '\n';
    const int fd = open_log_file_for_append(*app.log_file_path);
    bool ok = fd >= 0;
    // The text is taken at once, because later calls, close among them, may change errno.
    std::string cause = ok ? std::string() : std::strerror(errno);
    if (ok) {
      ok = write_all(fd, line);
      if (!ok) cause = std::strerror(errno);
      ::close(fd);
    }
    // Goes to telemetry rather than log_error, which would come back here and try the same file
    // again.
    if (!ok) tel::error(kTarget, "Failed to write to log file: " + cause);
  }
  if (entry.level == LogLevel::Warn || entry.level == LogLevel::Error) ++app.log_view.unseen_alerts;
  if (s.log_level == LogLevel::Off || entry.level < s.log_level) return;
  app.logs.push_back(std::move(entry));
  auto& v = app.log_view;
  // One entry came in, so one goes out at the front. Every index then drops by one, and scroll and
  // selected follow so that they stay on the same entries; at 0 they stay at 0.
  if (app.logs.size() > s.max_log_entries && !app.logs.empty()) {
    app.logs.erase(app.logs.begin());
    v.scroll = sat_sub(v.scroll, 1);
    v.selected = sat_sub(v.selected, 1);
  }
  if (v.follow && !app.logs.empty()) {
    v.selected = app.logs.size() - 1;
    // Places the newest entry on the bottom row: with 50 entries and 20 visible rows, selected is
    // 49 and scroll is 49 - 19 = 30.
    v.scroll = sat_sub(v.selected, sat_sub(v.visible_rows, 1));
  }
}

void log(App& app, std::string message) {
  log_entry(app, make(LogLevel::Info, LogCategory::System, LogAction::Info, std::move(message)));
}
void log_info(App& app, std::string message) { log(app, std::move(message)); }
void log_debug(App& app, std::string message) {
  log_entry(app, make(LogLevel::Debug, LogCategory::System, LogAction::Debug, std::move(message)));
}
void log_warn(App& app, std::string message) {
  log_entry(app, make(LogLevel::Warn, LogCategory::System, LogAction::Warning, std::move(message)));
}
void log_error(App& app, std::string message) {
  log_entry(app, make(LogLevel::Error, LogCategory::System, LogAction::Error, std::move(message)));
}
void log_system_error(App& app, LogAction action, std::string error) {
  // The error serves as both message and error field: it is copied here and moved only in the next
  // step.
  LogEntry e = make(LogLevel::Error, LogCategory::System, action, error);
  e.with_error(std::move(error));
  log_entry(app, std::move(e));
}
void log_wallet(App& app, LogAction action, std::string_view wallet_id, std::string wallet_name,
                std::string wallet_address, std::string message, ToFile to_file) {
  LogEntry e = make(LogLevel::Info, LogCategory::Wallet, action, std::move(message));
  e.with_wallet_full(wallet_id, std::move(wallet_name), std::move(wallet_address));
  log_entry(app, std::move(e), to_file);
}
void log_wallet_error(App& app, LogAction action, std::string_view wallet_id, std::string wallet_name,
                      std::string wallet_address, std::string error, ToFile to_file) {
  LogEntry e = make(LogLevel::Error, LogCategory::Wallet, action, error);
  e.with_wallet_full(wallet_id, std::move(wallet_name), std::move(wallet_address)).with_error(std::move(error));
  log_entry(app, std::move(e), to_file);
}
void log_slk(App& app, LogAction action, std::string_view slk_id, std::string slk_name, std::string message) {
  LogEntry e = make(LogLevel::Info, LogCategory::Slk, action, std::move(message));
  e.with_slk(slk_id, std::move(slk_name));
  log_entry(app, std::move(e));
}
void log_request(App& app, LogAction action, std::string request_id, std::string message) {
  LogEntry e = make(LogLevel::Info, LogCategory::Request, action, std::move(message));
  e.with_request(std::move(request_id));
  log_entry(app, std::move(e));
}
void log_transaction(App& app, zazu_client::connection::Ended ended, std::optional<std::string> wallet_id,
                     std::optional<std::string> wallet_name, std::string amount, std::string recipient,
                     std::optional<std::string> signature, std::optional<std::string> explorer_url,
                     std::optional<std::string> error) {
  using zazu_client::connection::Ended;
  // Any outcome other than these two is treated as a failure.
  const bool success = ended == Ended::Done, outcome_unknown = ended == Ended::NotConfirmed;
  // Sent, and whether it landed is not known: not a failure.
  std::string message = success           ? "Transaction successful: " + signature.value_or("")
                        : outcome_unknown ? "Transaction not confirmed: " + error.value_or("unknown") +
                                                " - check the history before sending again"
                                          : "Transaction failed: " + error.value_or("unknown");
  // Warn and Error both add to the unseen alerts in log_entry; a successful send does not.
  LogEntry e = make(success ? LogLevel::Info : outcome_unknown ? LogLevel::Warn : LogLevel::Error, LogCategory::Transaction,
                    success ? LogAction::SendSuccess : LogAction::SendFailed, std::move(message));
  e.with_amount(std::move(amount)).with_recipient(std::move(recipient));
  if (wallet_id) e.wallet_id = std::move(*wallet_id);
  if (wallet_name) e.with_wallet_name(std::move(*wallet_name));
  // The signature and the error may be moved out only now, since the message above was built from
  // them.
  if (signature) e.with_transaction(std::move(*signature));
  if (explorer_url) e.with_explorer_url(std::move(*explorer_url));
  if (error) e.with_error(std::move(*error));
  log_entry(app, std::move(e));
}
// ---------------------------------------------------------------- the log file

void set_log_file_path(App& app, std::optional<std::string> path) { app.log_file_path = std::move(path); }

namespace {

// Reads the file's lines through a buffered stream; `fn` gets each line
// without its line feed.
template <class F>
bool for_each_line(const std::string& path, F&& fn) {
  // False means the file could not be opened; an empty file gives true without a call to fn. A
  // last line without a line feed is still delivered.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  std::string line;
  while (std::getline(in, line)) fn(line);
  return true;
}

}  // namespace

void load_logs_from_file(App& app) {
  if (!app.log_file_path) return;
  std::error_code ec;
  // The error_code form reports trouble without throwing. With no file the list stays as it is,
  // and no load or startup entry is added.
  if (!fs::exists(*app.log_file_path, ec) || ec) return;
  std::ifstream probe(*app.log_file_path, std::ios::binary);
  if (!probe) {
    tel::warn(kTarget, "Failed to open log file for reading: " + *app.log_file_path);
    return;
  }
  probe.close();
  const auto& s = app.config.settings;
  // Cleared only once the file is known to open, so a failed read keeps the current entries.
  app.logs.clear();
  std::size_t loaded = 0, skipped = 0;
  for_each_line(*app.log_file_path, [&](const std::string& line) {
    if (!zazu_base::is_valid_utf8(line)) {
      ++skipped;
      return;
    }
    if (zazu_base::trim_white_space(line).empty()) return;
    auto entry = zazu_logs::read_log_entry(line);
    if (!entry) {
      ++skipped;
      return;
    }
    // The same filter as in log_entry. Lines dropped here, like blank ones, count neither as
    // loaded nor as skipped.
    if (s.log_level == LogLevel::Off || entry->level < s.log_level) return;
    app.logs.push_back(std::move(*entry));
    ++loaded;
  });
  // Trimmed after the whole file is read, so the newest entries remain: with 1200 read and a
  // maximum of 1000, the first 200 go. The message below still reports 1200 loaded.
  if (app.logs.size() > s.max_log_entries)
    app.logs.erase(app.logs.begin(), app.logs.begin() + static_cast<std::ptrdiff_t>(app.logs.size() - s.max_log_entries));
  app.log_view.selected = sat_sub(app.logs.size(), 1);
  if (loaded > 0 || skipped > 0) {
    std::string msg = "Loaded " + std::to_string(loaded) + " logs from file";
    if (skipped > 0) msg += " (" + std::to_string(skipped) + " lines skipped - old format or corrupted)";
    // Pushed straight into the list, past log_entry, so neither this entry nor the startup one is
    // written to the file or held back by the level.
    app.logs.push_back(make(LogLevel::Info, LogCategory::System, LogAction::Load, std::move(msg)));
    app.log_view.selected = app.logs.size() - 1;
  }
  app.logs.push_back(make(LogLevel::Info, LogCategory::System, LogAction::Startup, std::string(app::kStartupMessage)));
  app.log_view.selected = app.logs.size() - 1;
}

void check_log_rotation(App& app) {
  const auto& s = app.config.settings;
  if (s.log_max_size_mb == 0 || !app.log_file_path) return;
  const auto now = Clock::now();
  if (app.last_rotation_check && now - *app.last_rotation_check < kRotationSpacing) return;
  // Set before the size is known, so a failed attempt also waits out the spacing instead of being
  // retried on each call.
  app.last_rotation_check = now;
  const fs::path path = *app.log_file_path;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return;
  // Widened to 64 bits before multiplying, so a large setting cannot overflow. A setting of 10
  // gives 10485760 bytes.
  const std::uint64_t limit = std::uint64_t{s.log_max_size_mb} * 1048576;
  if (size <= limit) return;
  // Every line is kept as bytes, so a line that is not text (in the middle of
  // the file) is carried over rather than ending the read early.
  std::vector<std::string> lines;
  if (!for_each_line(path.string(), [&](const std::string& l) { lines.push_back(l); }) || lines.empty()) return;
  std::uint64_t total = 0;
  // The extra byte is the line feed that for_each_line strips.
  for (const auto& l : lines) total += l.size() + 1;
  const std::uint64_t average = std::max<std::uint64_t>(total / lines.size(), 1);
  // Half the limit divided by the average line length. With a setting of 10 and lines averaging
  // 200 bytes, 5242880 / 200 keeps 26214 lines; of 60000, 33786 are removed. The cap at
  // lines.size() keeps that subtraction from wrapping.
  const std::size_t keep = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{s.log_max_size_mb} * 524288 / average, lines.size()));
  const std::size_t removed = lines.size() - keep;
  fs::path tmp = path;
  // The temporary file sits beside the log, so the rename stays within one directory.
  tmp.replace_extension("log.tmp");
  // O_TRUNC discards what an interrupted rotation left behind, and O_NOFOLLOW makes the open fail
  // if the name is a symbolic link.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = true;
  std::string chunk;
  for (std::size_t i = removed; i < lines.size() && ok; ++i) {
    chunk += lines[i];
    chunk += '\n';
    // Lines are gathered into writes of at least 64 KiB; the second condition flushes the
    // remainder after the last line.
    if (chunk.size() >= 65536 || i + 1 == lines.size()) {
      ok = write_all(fd, chunk);
      chunk.clear();
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the log's name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  // rename replaces the log in one step. On any failure before or at that point, the old log stays
  // in place and only the temporary file is removed.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    fs::remove(tmp, ec);
    return;
  }
  // Logged after the rename, so log_entry opens the path again and this line lands in the new
  // file.
  log_entry(app, make(LogLevel::Info, LogCategory::System, LogAction::Info,
                      "Log file rotated: removed " + std::to_string(removed) + " oldest entries, kept " +
                          std::to_string(keep)));
}

}  // namespace zazu_tui::handlers
