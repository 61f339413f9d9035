#pragma once
// File operations of the configuration component; failures are
// ConfigError::Read with the operating system's text.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/error.hpp"

namespace zazu_config::files {

// The operating system's text for an errno value, as "<text> (os error N)".
std::string os_error_text(int err);

// True when the path's metadata can be read (following links).
bool exists(const std::filesystem::path& path) noexcept;

// Reads the whole file as UTF-8 text.
std::expected<std::string, ConfigError> read_text(const std::filesystem::path& path);

// Creates `dir` and every missing ancestor; directories it creates get 0700.
std::expected<void, ConfigError> create_dirs(const std::filesystem::path& dir);

// Replaces `path` with `text`: a temporary file in the same directory,
// created 0600, written, flushed to disk and renamed over `path`.
std::expected<void, ConfigError> write_atomic(const std::filesystem::path& path, std::string_view text);

}  // namespace zazu_config::files
