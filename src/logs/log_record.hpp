#pragma once
// The user-facing log record: one JSON object per line of "zazu.log", written
// by the terminal UI (what its human did), the web UI (what the browser's
// human did) and the daemon (what it saw happen: a request waiting, a balance
// read after money moved), read back by the terminal's log view, by the
// daemon's log query and by `logs export`.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "logs/log_time.hpp"

namespace zazu_logs {

// The settings log level, in the order in which levels compare.
using LogLevel = zazu_config::settings::LogLevel;

enum class LogCategory { Wallet, Slk, Request, Transaction, System };

enum class LogAction {
  Create,
  Import,
  Delete,
  ShowSeed,
  Transfer,
  BalanceRefresh,
  SettingsUpdate,
  Unlock,
  WalletList,
  WalletSelect,
  Lock,
  SlkRequest,
  SlkCreate,
  SlkApprove,
  SlkDeny,
  SlkRevoke,
  SlkDelete,
  SlkUsage,
  SlkValidation,
  SlkInfo,
  Receive,
  Approve,
  Deny,
  DeleteRequest,
  Store,
  Pending,
  Cancel,
  SendSuccess,
  SendFailed,
  SendPending,
  Startup,
  ConfigChange,
  PriceFetch,
  Clipboard,
  Error,
  Load,
  Warning,
  Debug,
  Info,
};

inline constexpr std::array<std::string_view, 5> kLogLevelDisplay = {"Debug", "Info", "Warn", "Error", "Off"};
inline constexpr std::array<std::string_view, 5> kLogCategoryNames = {"wallet", "slk", "request", "transaction",
                                                                      "system"};
inline constexpr std::array<std::string_view, 39> kLogActionNames = {
    "create",       "import",        "delete",          "show_seed",      "transfer",      "balance_refresh",
    "settings_update", "unlock",     "wallet_list",     "wallet_select",  "lock",          "slk_request",
    "slk_create",   "slk_approve",   "slk_deny",        "slk_revoke",     "slk_delete",    "slk_usage",
    "slk_validation", "slk_info",    "receive",         "approve",        "deny",          "delete_request",
    "store",        "pending",       "cancel",          "send_success",   "send_failed",   "send_pending",
    "startup",      "config_change", "price_fetch",     "clipboard",      "error",         "load",
    "warning",      "debug",         "info"};

inline std::string_view wire_name(LogLevel v) { return zazu_config::settings::to_text(v); }
inline std::string_view display_name(LogLevel v) { return kLogLevelDisplay[static_cast<std::size_t>(v)]; }
inline std::string_view wire_name(LogCategory v) { return kLogCategoryNames[static_cast<std::size_t>(v)]; }
inline std::string_view wire_name(LogAction v) { return kLogActionNames[static_cast<std::size_t>(v)]; }
// The letter of the short form: D, I, W, E, or a space for off.
char short_letter(LogLevel v);

// One log record. Optional members are absent unless a builder step (or a
// line read back) sets them. `wallet_id` and `slk_id` hold a UUID in
// lower-case hyphenated text.
struct LogEntry {
  UtcTime timestamp;
  LogLevel level = LogLevel::Info;
  LogCategory category = LogCategory::System;
  LogAction action = LogAction::Info;
  std::string message;
  std::optional<std::string> wallet_id;
  std::optional<std::string> wallet_name;
  std::optional<std::string> wallet_address;
  std::optional<std::string> slk_id;
  std::optional<std::string> slk_name;
  std::optional<std::string> request_id;
  std::optional<std::string> tx_signature;
  std::optional<std::string> explorer_url;
  std::optional<std::string> amount;
  std::optional<std::string> recipient;
  std::optional<std::string> error;
  std::optional<nlohmann::json> metadata;

  // A record stamped with the current UTC time, every optional member absent.
  static LogEntry create(LogLevel level, LogCategory category, LogAction action, std::string message);

  // Builder steps: each sets its members (replacing earlier values) and gives
  // the record back, so that steps chain. Ids are UUID texts; they are kept
  // in lower case.
  LogEntry& with_wallet(std::string_view wallet_id, std::string wallet_name) &;
  LogEntry& with_wallet_full(std::string_view wallet_id, std::string wallet_name, std::string wallet_address) &;
  LogEntry& with_wallet_name(std::string wallet_name) &;
  LogEntry& with_slk(std::string_view slk_id, std::string slk_name) &;
  LogEntry& with_request(std::string request_id) &;
  LogEntry& with_transaction(std::string tx_signature) &;
  LogEntry& with_explorer_url(std::string url) &;
  LogEntry& with_amount(std::string amount) &;
  LogEntry& with_recipient(std::string recipient) &;
  LogEntry& with_error(std::string error) &;
  LogEntry with_wallet(std::string_view id, std::string name) && { return std::move(with_wallet(id, std::move(name))); }
  LogEntry with_wallet_full(std::string_view id, std::string name, std::string address) && {
    return std::move(with_wallet_full(id, std::move(name), std::move(address)));
  }
  LogEntry with_wallet_name(std::string name) && { return std::move(with_wallet_name(std::move(name))); }
  LogEntry with_slk(std::string_view id, std::string name) && { return std::move(with_slk(id, std::move(name))); }
  LogEntry with_request(std::string id) && { return std::move(with_request(std::move(id))); }
  LogEntry with_transaction(std::string sig) && { return std::move(with_transaction(std::move(sig))); }
  LogEntry with_explorer_url(std::string url) && { return std::move(with_explorer_url(std::move(url))); }
  LogEntry with_amount(std::string amount) && { return std::move(with_amount(std::move(amount))); }
  LogEntry with_recipient(std::string r) && { return std::move(with_recipient(std::move(r))); }
  LogEntry with_error(std::string e) && { return std::move(with_error(std::move(e))); }

  // The log-file line (without its line feed): compact JSON, members in field
  // order, absent members left out. On a writing failure, the message alone.
  std::string to_json_compact() const;
  // The same JSON, indented by two spaces per level.
  std::string to_json_pretty() const;
  // The multi-line text for looking at one record (no final line feed).
  std::string to_human_readable() const;
  // "[I] 12:34:56 message".
  std::string abbreviated() const;

  bool operator==(const LogEntry&) const = default;
};

// Reads one log-file line (without its line feed). The failure text ends with
// " at line <l> column <c>".
std::expected<LogEntry, std::string> read_log_entry(std::string_view line);
// Reads a record from a parsed JSON value (as the daemon's log query answers).
std::expected<LogEntry, std::string> read_log_entry_value(const nlohmann::json& value);

// A UUID in hyphenated, simple (32 digits), braced or "urn:uuid:" form, as
// lower-case hyphenated text; nothing (and the reason) when it is none.
std::optional<std::string> normalize_uuid(std::string_view text, std::string* why = nullptr);

// Appends the record as one line to the log file at `path`, made for its
// owner alone when new (a link there is not followed). False, with errno
// set, when it could not be written.
bool append_to_file(const std::filesystem::path& path, const LogEntry& entry);

}  // namespace zazu_logs
