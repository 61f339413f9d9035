#pragma once
// UTF-8 checks, lossy conversion and the quoted debug form of texts.
#include <string>
#include <string_view>

namespace zazu_base {

bool is_valid_utf8(std::string_view s) noexcept;
// Every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view s);
// The text in double quotes with quotation marks, backslashes and control
// characters escaped by a backslash (bytes that are not UTF-8 as \xNN).
std::string debug_quote(std::string_view s);
// The text safe to show: control characters (C0, DEL, C1), line and paragraph
// separators and bidirectional formatting characters, and every ill-formed
// sequence, each become U+FFFD.
std::string replace_controls(std::string_view s);

}  // namespace zazu_base
