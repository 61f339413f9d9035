#pragma once
// The application log (records, the log file, its rotation: logging.cpp),
// the Logs screen's keys (logs_screen.cpp), the clipboard and status lines
// (status_lines.cpp), and the Settings screen (settings_screen.cpp).
#include <optional>
#include <string>

#include "client/failure.hpp"
#include "tui/app/app.hpp"
#include "tui/term/keys.hpp"

namespace zazu_tui::handlers {

using app::App;
using zazu_logs::LogAction;
using zazu_logs::LogEntry;

// ---- records

// Records one entry: to the log file (when file logging is on), to the
// unseen-alerts count (warnings and errors), and to the in-app list (when its
// level passes the settings' level). What the daemon saw happen (a request
// waiting, a balance read after money moved) is the daemon's line in the
// file: shown here, not written again (`ToFile::No`).
enum class ToFile : bool { No = false, Yes = true };
void log_entry(App& app, LogEntry entry, ToFile to_file = ToFile::Yes);
void log(App& app, std::string message);
void log_info(App& app, std::string message);
void log_debug(App& app, std::string message);
void log_warn(App& app, std::string message);
void log_error(App& app, std::string message);
void log_system_error(App& app, LogAction action, std::string error);
void log_wallet(App& app, LogAction action, std::string_view wallet_id, std::string wallet_name,
                std::string wallet_address, std::string message, ToFile to_file = ToFile::Yes);
void log_wallet_error(App& app, LogAction action, std::string_view wallet_id, std::string wallet_name,
                      std::string wallet_address, std::string error, ToFile to_file = ToFile::Yes);
void log_slk(App& app, LogAction action, std::string_view slk_id, std::string slk_name, std::string message);
void log_request(App& app, LogAction action, std::string request_id, std::string message);
// A send as it ended (not confirmed is logged as a warning, never as failed).
void log_transaction(App& app, zazu_client::connection::Ended ended, std::optional<std::string> wallet_id,
                     std::optional<std::string> wallet_name, std::string amount, std::string recipient,
                     std::optional<std::string> signature, std::optional<std::string> explorer_url,
                     std::optional<std::string> error);

// ---- the log file

void set_log_file_path(App& app, std::optional<std::string> path);
// Refills the list from the log file at start (unreadable lines are skipped
// and counted), then adds the "load" and "startup" entries.
void load_logs_from_file(App& app);
// At most once every 30 s: when the file has grown past the configured
// size, keeps its newest lines (about half the limit).
void check_log_rotation(App& app);
// Opens the log file for appending, creating it owner-only (and tightening an
// existing one to owner-only); -1 on failure with errno set.
int open_log_file_for_append(const std::string& path);

// ---- the Logs screen

void handle_logs_key(App& app, const zazu_term::KeyEvent& key);

// ---- clipboard and status lines

// Puts the text on the clipboard and reports it on the status line and in
// the log with a preview of at most 20 bytes. A secret (seed phrase, private
// key, key token) is never previewed: "(hidden)" stands in its place.
enum class Secret : bool { No = false, Yes = true };
void copy_to_clipboard(App& app, const std::string& text, Secret secret = Secret::No);
std::optional<std::string> paste_from_clipboard(App& app);
// The preview of a copied text: up to 20 bytes (cut on a character
// boundary) and "..." when it was longer.
std::string clipboard_preview(const std::string& text);
inline constexpr std::string_view kHiddenPreview = "(hidden)";
// A short note on the status bar (a refused key, ...), shown for 5 s.
void set_notice(App& app, std::string text);
// Removes status lines whose time is up (once per loop turn).
void clear_expired_status_messages(App& app);
void clear_expired_status_messages(App& app, app::Clock::time_point now);

// ---- the Settings screen

void handle_settings_key(App& app, const zazu_term::KeyEvent& key);
// Reads the daemon's settings and shows them (unless a change made here is
// on its way: it is read back after that).
void refresh_settings(App& app);
// Shows the daemon's settings. Balances hidden or shown here with the
// dashboard's key stay so while the daemon's hide_balance is unchanged.
void apply_settings_view(App& app, const zazu_proto::SettingsView& view);
std::string data_dir_display(const App& app);
std::string config_dir_display(const App& app);

inline constexpr std::string_view kSettingsSaved = "Settings saved";

}  // namespace zazu_tui::handlers
