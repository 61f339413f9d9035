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
#include "config/unicode.hpp"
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

constexpr char kTarget[] = "zazu_tui";
constexpr auto kRotationSpacing = std::chrono::seconds(30);
constexpr std::size_t kPreviewBytes = 20;

LogEntry make(LogLevel level, LogCategory category, LogAction action, std::string message) {
  return LogEntry::create(level, category, action, std::move(message));
}

std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Writes all of `bytes`; false (errno set) on a failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::fchmod(fd, st.st_mode & 0700);
  return fd;
}

void log_entry(App& app, LogEntry entry) {
  const auto& s = app.config.settings;
  ++app.log_entries;
  if (s.log_to_file && app.log_file_path) {
    std::string line = entry.to_json_compact();
    line += '\n';
    const int fd = open_log_file_for_append(*app.log_file_path);
    bool ok = fd >= 0;
    std::string cause = ok ? std::string() : std::strerror(errno);
    if (ok) {
      ok = write_all(fd, line);
      if (!ok) cause = std::strerror(errno);
      ::close(fd);
    }
    if (!ok) tel::error(kTarget, "Failed to write to log file: " + cause);
  }
  if (entry.level == LogLevel::Warn || entry.level == LogLevel::Error) ++app.log_view.unseen_alerts;
  if (s.log_level == LogLevel::Off || entry.level < s.log_level) return;
  app.logs.push_back(std::move(entry));
  auto& v = app.log_view;
  if (app.logs.size() > s.max_log_entries && !app.logs.empty()) {
    app.logs.erase(app.logs.begin());
    v.scroll = sat_sub(v.scroll, 1);
    v.selected = sat_sub(v.selected, 1);
  }
  if (v.follow && !app.logs.empty()) {
    v.selected = app.logs.size() - 1;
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
  LogEntry e = make(LogLevel::Error, LogCategory::System, action, error);
  e.with_error(std::move(error));
  log_entry(app, std::move(e));
}
void log_wallet(App& app, LogAction action, std::string_view wallet_id, std::string wallet_name,
                std::string wallet_address, std::string message) {
  LogEntry e = make(LogLevel::Info, LogCategory::Wallet, action, std::move(message));
  e.with_wallet_full(wallet_id, std::move(wallet_name), std::move(wallet_address));
  log_entry(app, std::move(e));
}
void log_wallet_error(App& app, LogAction action, std::string_view wallet_id, std::string wallet_name,
                      std::string wallet_address, std::string error) {
  LogEntry e = make(LogLevel::Error, LogCategory::Wallet, action, error);
  e.with_wallet_full(wallet_id, std::move(wallet_name), std::move(wallet_address)).with_error(std::move(error));
  log_entry(app, std::move(e));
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
void log_transaction(App& app, bool success, std::optional<std::string> wallet_id,
                     std::optional<std::string> wallet_name, std::string amount, std::string recipient,
                     std::optional<std::string> signature, std::optional<std::string> explorer_url,
                     std::optional<std::string> error) {
  std::string message = success ? "Transaction successful: " + signature.value_or("")
                                : "Transaction failed: " + error.value_or("unknown");
  LogEntry e = make(success ? LogLevel::Info : LogLevel::Error, LogCategory::Transaction,
                    success ? LogAction::SendSuccess : LogAction::SendFailed, std::move(message));
  e.with_amount(std::move(amount)).with_recipient(std::move(recipient));
  if (wallet_id) e.wallet_id = std::move(*wallet_id);
  if (wallet_name) e.with_wallet_name(std::move(*wallet_name));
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
  if (!fs::exists(*app.log_file_path, ec) || ec) return;
  std::ifstream probe(*app.log_file_path, std::ios::binary);
  if (!probe) {
    tel::warn(kTarget, "Failed to open log file for reading: " + *app.log_file_path);
    return;
  }
  probe.close();
  const auto& s = app.config.settings;
  app.logs.clear();
  std::size_t loaded = 0, skipped = 0;
  for_each_line(*app.log_file_path, [&](const std::string& line) {
    if (!zazu_base::is_valid_utf8(line)) {
      ++skipped;
      return;
    }
    if (zazu_config::unicode::trim_white_space(line).empty()) return;
    auto entry = zazu_logs::read_log_entry(line);
    if (!entry) {
      ++skipped;
      return;
    }
    if (s.log_level == LogLevel::Off || entry->level < s.log_level) return;
    app.logs.push_back(std::move(*entry));
    ++loaded;
  });
  if (app.logs.size() > s.max_log_entries)
    app.logs.erase(app.logs.begin(), app.logs.begin() + static_cast<std::ptrdiff_t>(app.logs.size() - s.max_log_entries));
  app.log_view.selected = sat_sub(app.logs.size(), 1);
  if (loaded > 0 || skipped > 0) {
    std::string msg = "Loaded " + std::to_string(loaded) + " logs from file";
    if (skipped > 0) msg += " (" + std::to_string(skipped) + " lines skipped - old format or corrupted)";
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
  app.last_rotation_check = now;
  const fs::path path = *app.log_file_path;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return;
  const std::uint64_t limit = std::uint64_t{s.log_max_size_mb} * 1048576;
  if (size <= limit) return;
  // Every line is kept as bytes, so a line that is not text (in the middle of
  // the file) is carried over rather than ending the read early.
  std::vector<std::string> lines;
  if (!for_each_line(path.string(), [&](const std::string& l) { lines.push_back(l); }) || lines.empty()) return;
  std::uint64_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  const std::uint64_t average = std::max<std::uint64_t>(total / lines.size(), 1);
  const std::size_t keep = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{s.log_max_size_mb} * 524288 / average, lines.size()));
  const std::size_t removed = lines.size() - keep;
  fs::path tmp = path;
  tmp.replace_extension("log.tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = true;
  std::string chunk;
  for (std::size_t i = removed; i < lines.size() && ok; ++i) {
    chunk += lines[i];
    chunk += '\n';
    if (chunk.size() >= 65536 || i + 1 == lines.size()) {
      ok = write_all(fd, chunk);
      chunk.clear();
    }
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    fs::remove(tmp, ec);
    return;
  }
  log_entry(app, make(LogLevel::Info, LogCategory::System, LogAction::Info,
                      "Log file rotated: removed " + std::to_string(removed) + " oldest entries, kept " +
                          std::to_string(keep)));
}

// ---------------------------------------------------------------- the Logs screen

void handle_logs_key(App& app, const zazu_term::KeyEvent& key) {
  if (!app::combo_of(key)) return;
  auto& v = app.log_view;
  const std::size_t last = sat_sub(app.logs.size(), 1);
  const auto& kb = app.config.keybindings;
  if (app::is_char(key, U'k') || app::is(key, KeyCode::Up)) {
    if (v.up()) v.detail_scroll = 0;
  }
  if (app::is_char(key, U'j') || app::is(key, KeyCode::Down)) {
    if (v.down(app.logs.size())) v.detail_scroll = 0;
  }
  if (app::is_char(key, U'g') || app::is(key, KeyCode::Home)) {
    v.home();
    v.detail_scroll = 0;
  }
  if (app::is_char(key, U'G') || app::is(key, KeyCode::End)) {
    v.selected = last;
    v.detail_scroll = 0;
    v.follow = true;
  }
  if (app::is(key, KeyCode::PageDown)) v.detail_scroll = std::min<std::size_t>(v.detail_scroll + 10, 100);
  if (app::is(key, KeyCode::PageUp)) v.detail_scroll = sat_sub(v.detail_scroll, 10);
  if (app::matches(kb.toggle_wrap, key)) v.wrap = !v.wrap;
  if (app::matches(kb.toggle_raw, key)) v.raw = !v.raw;
  if (app::matches(kb.clipboard_copy, key) && v.selected < app.logs.size()) {
    const auto& e = app.logs[v.selected];
    copy_to_clipboard(app, v.raw ? e.to_json_pretty() : e.to_human_readable());
  }
  if (app::matches(kb.toggle_follow, key)) {
    v.toggle_follow(app.logs.size());
  }
}

// ---------------------------------------------------------------- clipboard and status lines

std::string clipboard_preview(const std::string& text) {
  if (text.size() <= kPreviewBytes) return text;
  std::size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

namespace {

void error_status(App& app, std::string message) {
  app.wallet_state.status_message = std::move(message);
  app.wallet_state.status_kind = app::StatusKind::Error;
  app.wallet_state.status_since = Clock::now();
}

}  // namespace

void copy_to_clipboard(App& app, const std::string& text, Secret secret) {
  if (!app.clipboard) {
    error_status(app, "Clipboard not available");
    return;
  }
  if (auto r = app.clipboard->set_text(text); !r) {
    error_status(app, "Copy failed: " + r.error());
    LogEntry e = make(LogLevel::Error, LogCategory::System, LogAction::Error, "Clipboard copy failed: " + r.error());
    log_entry(app, std::move(e));
    return;
  }
  const std::string preview = secret == Secret::Yes ? std::string(kHiddenPreview) : clipboard_preview(text);
  app.wallet_state.status_message = "Copied: " + preview;
  log_entry(app, make(LogLevel::Info, LogCategory::System, LogAction::Info, "Copied to clipboard: " + preview));
}

std::optional<std::string> paste_from_clipboard(App& app) {
  if (!app.clipboard) {
    error_status(app, "Clipboard not available");
    return std::nullopt;
  }
  auto r = app.clipboard->get_text();
  if (!r) {
    error_status(app, "Paste failed: " + r.error());
    log_entry(app, make(LogLevel::Error, LogCategory::System, LogAction::Error, "Clipboard paste failed: " + r.error()));
    return std::nullopt;
  }
  return std::move(*r);
}

void set_notice(App& app, std::string text) {
  app.notice = std::move(text);
  app.notice_since = Clock::now();
}

void clear_expired_status_messages(App& app, Clock::time_point now) {
  if (app.notice && (!app.notice_since || now - *app.notice_since >= std::chrono::seconds(5))) {
    app.notice.reset();
    app.notice_since.reset();
  }
  auto& w = app.wallet_state;
  if (!w.status_message) {
    w.status_since.reset();
  } else if (!w.status_since) {
    w.status_since = now;
  } else {
    const auto life = std::chrono::seconds(5 * static_cast<int>(w.status_kind) + 5);
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *w.status_since) >= life) {
      w.status_message.reset();
      w.status_since.reset();
      w.status_kind = app::StatusKind::Info;
    }
  }
  auto& st = app.settings_state;
  if (!st.message) {
    st.message_since.reset();
  } else if (!st.message_since) {
    st.message_since = now;
  } else if (std::chrono::duration_cast<std::chrono::seconds>(now - *st.message_since) >= std::chrono::seconds(5)) {
    st.message.reset();
    st.message_since.reset();
  }
}

void clear_expired_status_messages(App& app) { clear_expired_status_messages(app, Clock::now()); }

// ---------------------------------------------------------------- the Settings screen

namespace {

struct TextRow {
  bool app::SettingsState::*editing;
  zazu_term::TextInput app::SettingsState::*input;
};

std::optional<TextRow> text_row(std::size_t row) {
  switch (row) {
    case 6: return TextRow{&app::SettingsState::editing_log_path, &app::SettingsState::log_path_input};
    case 8: return TextRow{&app::SettingsState::editing_devnet_rpc, &app::SettingsState::devnet_rpc_input};
    case 9: return TextRow{&app::SettingsState::editing_testnet_rpc, &app::SettingsState::testnet_rpc_input};
    case 10: return TextRow{&app::SettingsState::editing_mainnet_rpc, &app::SettingsState::mainnet_rpc_input};
    default: return std::nullopt;
  }
}

std::optional<std::string>* rpc_override(App& app, std::size_t row) {
  auto& o = app.config.wallet.solana.overrides;
  switch (row) {
    case 8: return &o.devnet_rpc_url;
    case 9: return &o.testnet_rpc_url;
    case 10: return &o.mainnet_rpc_url;
    default: return nullptr;
  }
}

template <class T, std::size_t N>
T next_in_cycle(T value, const T (&cycle)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (cycle[i] == value) return cycle[(i + 1) % N];
  return cycle[0];
}

}  // namespace

void finish_editing_log_path(App& app) {
  auto& st = app.settings_state;
  st.editing_log_path = false;
  const auto text = zazu_config::unicode::trim_white_space(st.log_path_input.value());
  if (text.empty()) {
    app.config.settings.log_file_path.reset();
  } else {
    app.config.settings.log_file_path = fs::path(std::string(text));
  }
  save_config(app);
}

void finish_editing_rpc_url(App& app, std::size_t row) {
  const auto tr = text_row(row);
  auto* target = rpc_override(app, row);
  if (!tr || !target) return;
  app.settings_state.*(tr->editing) = false;
  const auto text = zazu_config::unicode::trim_white_space((app.settings_state.*(tr->input)).value());
  if (text.empty()) {
    target->reset();
  } else {
    *target = std::string(text);
  }
  save_config(app);
}

void toggle_selected_setting(App& app) {
  auto& s = app.config.settings;
  auto& st = app.settings_state;
  switch (st.selected) {
    case 0: s.hide_balance = !s.hide_balance; break;
    case 1: s.show_dashboard_animation = !s.show_dashboard_animation; break;
    case 2:
      s.theme = theme::next_flavor(s.theme);
      app.theme = theme::Theme::for_env(s.theme);
      break;
    case 3: {
      static constexpr LogLevel kCycle[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error,
                                            LogLevel::Off};
      s.log_level = next_in_cycle(s.log_level, kCycle);
      break;
    }
    case 4: {
      static constexpr std::uint64_t kCycle[] = {1000, 5000, 10000, 25000, 50000, 100000};
      s.max_log_entries = next_in_cycle(s.max_log_entries, kCycle);
      break;
    }
    case 5: s.log_to_file = !s.log_to_file; break;
    case 6:
      if (st.editing_log_path) {
        finish_editing_log_path(app);
      } else {
        st.editing_log_path = true;
        st.log_path_input = zazu_term::TextInput(s.log_file_path ? s.log_file_path->string() : std::string());
      }
      return;
    case 7: {
      static constexpr std::uint32_t kCycle[] = {0, 1, 5, 10, 25, 50, 100};
      std::uint32_t v = s.log_max_size_mb;
      bool known = false;
      for (auto c : kCycle) known = known || c == v;
      s.log_max_size_mb = known ? next_in_cycle(v, kCycle) : 0;
      break;
    }
    case 8:
    case 9:
    case 10: {
      const auto tr = *text_row(st.selected);
      if (st.*(tr.editing)) {
        finish_editing_rpc_url(app, st.selected);
      } else {
        st.*(tr.editing) = true;
        st.*(tr.input) = zazu_term::TextInput(rpc_override(app, st.selected)->value_or(std::string()));
      }
      return;
    }
    case 11: break;
    default: return;
  }
  save_config(app);
}

void handle_settings_key(App& app, const zazu_term::KeyEvent& key) {
  if (!app::combo_of(key)) return;
  auto& st = app.settings_state;
  for (std::size_t row : {std::size_t{6}, std::size_t{8}, std::size_t{9}, std::size_t{10}}) {
    const auto tr = *text_row(row);
    if (!(st.*(tr.editing))) continue;
    if (app::is(key, KeyCode::Enter)) {
      if (row == 6) {
        finish_editing_log_path(app);
      } else {
        finish_editing_rpc_url(app, row);
      }
    } else if (app::is(key, KeyCode::Escape)) {
      st.*(tr.editing) = false;
      (st.*(tr.input)).clear();
    } else {
      (st.*(tr.input)).handle(key);
    }
    return;
  }
  if (app::is_char(key, U'k') || app::is(key, KeyCode::Up)) {
    if (st.selected > 0) --st.selected;
  } else if (app::is_char(key, U'j') || app::is(key, KeyCode::Down)) {
    if (st.selected + 1 < app::kSettingsRows) ++st.selected;
  } else if (app::is_char(key, U'g') || app::is(key, KeyCode::Home)) {
    st.selected = 0;
  } else if (app::is_char(key, U'G') || app::is(key, KeyCode::End)) {
    st.selected = app::kSettingsRows - 1;
  } else if (app::is(key, KeyCode::Backspace)) {
    if (st.selected == 6) {
      app.config.settings.log_file_path.reset();
      save_config(app);
    } else if (auto* o = rpc_override(app, st.selected)) {
      o->reset();
      save_config(app);
    }
  } else if (app::is(key, KeyCode::Enter) || app::is_char(key, U' ')) {
    toggle_selected_setting(app);
  }
}

void save_config(App& app) {
  auto texts = app.config.to_json_texts();
  if (!texts) {
    app.settings_state.message = "Save failed: " + texts.error().text();
    app.settings_state.message_since.reset();
    return;
  }
  const std::uint64_t seq = ++app.config_save_sequence;
  if (app.write_config) app.write_config(seq, std::move(*texts));
}

void apply_config_saved(App& app, const app::ConfigSaveResult& result) {
  // Only the newest save decides what the screen says.
  if (result.sequence != app.config_save_sequence) return;
  app.settings_state.message = result.error ? "Save failed: " + *result.error : std::string(kSettingsSaved);
  app.settings_state.message_since.reset();
  if (result.error) tel::error(kTarget, "Failed to save config to SQLite: " + *result.error);
}

std::string data_dir_display(const App& app) {
  std::optional<fs::path> override;
  if (app.data_dir_override) override = fs::path(*app.data_dir_override);
  auto p = zazu_db::RequestDb::default_db_path(override);
  if (!p) return "unknown";
  return p->has_parent_path() ? p->parent_path().string() : p->string();
}

std::string config_dir_display(const App& app) {
  std::optional<fs::path> override;
  if (app.config_dir_override) override = fs::path(*app.config_dir_override);
  auto d = zazu_config::Config::config_dir(override);
  if (!d) return "unknown";
  return d->string();
}

}  // namespace zazu_tui::handlers
