#pragma once
// Where configuration and data live: an explicit option first, then the
// environment variable, then the XDG base directory joined with "zazu".
#include <expected>
#include <filesystem>
#include <optional>

#include "config/error.hpp"

namespace zazu_config::dirs {

// The user's home: $HOME when set and absolute, else the password database.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> platform_config_dir();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> platform_data_dir();

// The configuration directory: `explicit_dir` unchanged when given; else
// ZAZU_CONFIG_DIR when set to valid UTF-8 (empty included); else the
// platform configuration directory joined with "zazu"; else NoConfigDir.
std::expected<std::filesystem::path, ConfigError> config_dir(const std::optional<std::filesystem::path>& explicit_dir);

// The data directory, by the same rule with ZAZU_DATA_DIR and the platform
// data directory; nullopt when none can be determined.
std::optional<std::filesystem::path> data_dir(const std::optional<std::filesystem::path>& explicit_dir);

// The user log (the file the front ends write, the daemon's log page reads
// and `logs export` packs), one rule for all of them: `configured` (an
// option or the settings' log file path) when given and not empty; else
// "zazu.log" in the data directory (`data_dir(explicit_data_dir)`); else
// `private_log_file(tmp)`. None when even that cannot be had.
std::optional<std::filesystem::path> user_log_file(const std::optional<std::filesystem::path>& configured,
                                                   const std::optional<std::filesystem::path>& explicit_data_dir,
                                                   const std::filesystem::path& tmp = "/tmp");
// "zazu.log" in this user's own directory under `tmp` ("<tmp>/zazu-<uid>"),
// created owner-only; none when that path exists but is not a directory of
// this user's that nobody else can write to (another user may have made it
// first, or put a link there).
std::optional<std::filesystem::path> private_log_file(const std::filesystem::path& tmp = "/tmp");

// "config.toml" in the configuration directory.
std::expected<std::filesystem::path, ConfigError> config_file(const std::optional<std::filesystem::path>& explicit_dir);

}  // namespace zazu_config::dirs
