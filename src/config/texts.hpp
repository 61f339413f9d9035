/*
 * Keeps the wording in one place as compile-time string views, which callers join with names,
 * paths and error texts by plain concatenation. Prefix, middle and suffix parts carry their own
 * spaces, backticks and colons, so callers add no separators.
 */
#pragma once
// Every user-visible text of the configuration component.
#include <string_view>

namespace zazu_config::texts {

// ConfigError display prefixes.
inline constexpr std::string_view kReadPrefix = "failed to read config file: ";
inline constexpr std::string_view kParsePrefix = "failed to parse config: ";
inline constexpr std::string_view kSerializePrefix = "failed to serialize config: ";
inline constexpr std::string_view kNoConfigDir = "failed to determine config directory";
inline constexpr std::string_view kJsonSerializePrefix = "failed to serialize config to JSON: ";
inline constexpr std::string_view kJsonDeserializePrefix = "failed to deserialize config from JSON: ";
inline constexpr std::string_view kNoDataDir = "failed to determine data directory";

// A complete message, returned as it stands when the log file path cannot be written as JSON.
inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// Key combination parsing.
inline constexpr std::string_view kEmptyKeyCombo = "empty key combo";
inline constexpr std::string_view kMultipleKeys = "multiple keys specified: ";
inline constexpr std::string_view kNoKey = "no key specified";
inline constexpr std::string_view kUnknownKey = "unknown key: ";

// Start-up messages about the configuration.
inline constexpr std::string_view kMigratedKeybindings =
    "Migrated keybindings: wallet_show_seed -> x, wallet_swap -> s";
// The error text of the failed load follows directly after the final space.
inline constexpr std::string_view kOldTomlFailed = "Failed to load old TOML config, using defaults: ";

// The backtick opened here is closed at the start of the middle part; the section's name goes
// between them, and the error text comes last.
inline constexpr std::string_view kSectionUnreadablePrefix = "Stored configuration section `";
inline constexpr std::string_view kSectionUnreadableMiddle = "` could not be read, using its defaults until it is changed: ";
// The backup's path stands between this and the suffix, which begins with its own space.
inline constexpr std::string_view kOldTomlKeptPrefix = "The old configuration file was kept as ";
inline constexpr std::string_view kOldTomlKeptSuffix = " because its settings could not be moved";
inline constexpr std::string_view kOldTomlNotRewritten =
    "The old configuration file could not be kept aside and was left unchanged: ";

// File names.
inline constexpr std::string_view kConfigFileName = "config.toml";
inline constexpr std::string_view kUserLogFileName = "zazu.log";
inline constexpr std::string_view kAppDirName = "zazu";
// Added after the full file name, so "config.toml" becomes "config.toml.bak"; further copies get a
// dot and a number behind it.
inline constexpr std::string_view kBackupSuffix = ".bak";

}  // namespace zazu_config::texts
