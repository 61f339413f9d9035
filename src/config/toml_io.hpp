#pragma once
// TOML reading of "config.toml" (both forms), kept apart so that only one
// translation unit includes the TOML library.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/error.hpp"

namespace zazu_config::toml_io {

// Parses a TOML document and takes its `db_path` (a string), ignoring every
// other key. Parse errors for invalid TOML or a `db_path` that is no string.
std::expected<std::optional<std::string>, ConfigError> read_db_path(std::string_view text);

// The three section tables of the older whole-configuration form as a JSON
// value ({"settings": {...}, ...}; missing tables left out). Date-times are
// kept as strings inside `keybindings` and as a one-member object elsewhere,
// so that they are refused where a text is expected; a positional
// `keybindings` array keeps its first 31 elements. Parse error for invalid
// TOML; the section readers judge the values.
std::expected<nlohmann::json, ConfigError> read_sections(std::string_view text);

// `text` as a TOML basic string.
std::string quote(std::string_view text);

}  // namespace zazu_config::toml_io
