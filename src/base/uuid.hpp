#pragma once
// UUID texts: making, checking and reading them.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zazu_base {

// A fresh random version-4 UUID as lower-case hyphenated text.
std::string uuid_v4();
// True when `s` is a UUID in hyphenated text (either letter case).
bool is_uuid_text(std::string_view s) noexcept;

// Why a text is not a UUID. `at` is the 1-based position of the offending
// character (Hyphen, Digit) or the length of the text (Length).
struct UuidFault {
  enum class Kind { Length, Hyphen, Digit };
  Kind kind = Kind::Length;
  std::size_t at = 0;
  char found = 0;
};

// Reads a UUID in hyphenated (8-4-4-4-12) or simple (32 digits) form, in
// either letter case, into the lower-case hyphenated form. The first fault,
// scanning from the left, is reported.
std::expected<std::string, UuidFault> parse_uuid(std::string_view text);

// The same, also taking the hyphenated form in braces ("{...}") or after a
// "urn:uuid:" prefix. Returns an empty text when `text` is none of these.
std::string normalize_uuid(std::string_view text);

}  // namespace zazu_base
