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
// separators, bidirectional formatting characters, invisible characters
// (zero-width spaces and joiners, word joiner, invisible operators, byte
// order mark, tag characters) and every ill-formed sequence, each become
// U+FFFD.
std::string replace_controls(std::string_view s);
// Whether replace_controls replaces this code point.
bool is_display_control(char32_t c) noexcept;

// Text that arrives from outside (agents, dapps, token metadata) as it is
// stored, sent on and shown: replace_controls; a result longer than
// `max_chars` characters keeps its first `max_chars` - 1 and ends in kCutMark.
std::string outside_text(std::string_view s, std::size_t max_chars);
inline constexpr std::string_view kCutMark = "\u2026";  // a horizontal ellipsis

// The lengths, in characters, at which outside text is cut.
inline constexpr std::size_t kMaxNameChars = 100;         // names: contacts, wallets, keys, tokens, dapps
inline constexpr std::size_t kMaxSymbolChars = 20;        // token symbols
inline constexpr std::size_t kMaxFieldChars = 200;        // addresses, mints, amounts, URIs and other fields
inline constexpr std::size_t kMaxMemoChars = 500;         // memos and descriptions written by a dapp
inline constexpr std::size_t kMaxDescriptionChars = 2000; // a whole request description

}  // namespace zazu_base
