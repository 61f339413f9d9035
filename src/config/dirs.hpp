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

// "config.toml" in the configuration directory.
std::expected<std::filesystem::path, ConfigError> config_file(const std::optional<std::filesystem::path>& explicit_dir);

}  // namespace zazu_config::dirs
