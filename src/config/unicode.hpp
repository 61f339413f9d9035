#pragma once
// Unicode helpers shared by every component that needs full case mapping or
// the White_Space property (backed by ICU).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zazu_config::unicode {

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text) noexcept;

// Decodes the scalar value at `pos` and advances `pos` past it. Returns
// nullopt (and advances by one byte) on a malformed sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// True for every character with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// Removes White_Space characters from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// Full Unicode lower-casing (language-neutral rules, context-sensitive final
// sigma, one-to-many mappings). Malformed input bytes are kept as they are.
std::string to_lower(std::string_view text);

// The number of scalar values in well-formed UTF-8 text.
std::size_t count_chars(std::string_view text) noexcept;

}  // namespace zazu_config::unicode
