#pragma once
// UTF-8: decoding and encoding scalar values, checks, lossy conversion, the
// quoted debug form of texts, case mapping and white space (the last two
// backed by ICU).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zazu_base {

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s) noexcept;

// Decodes the scalar value at `pos` and advances `pos` past it. Returns
// nullopt (and advances by one byte) on a malformed sequence.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a scalar value; `Out` is any string type (the
// secret string included).
template <class Out>
void append_utf8(Out& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The number of scalar values in well-formed UTF-8 text (each malformed
// byte counts as one).
std::size_t count_chars(std::string_view s) noexcept;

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

// True for every character with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// Removes White_Space characters from both ends.
std::string_view trim_white_space(std::string_view s) noexcept;

// A host name as the DNS knows it: one that is not plain ASCII in its
// ASCII form (UTS #46 processing, each label that is not ASCII as
// "xn--" and its Punycode), lower case. None for a name that cannot be one
// (disallowed characters, a label too long, an empty label).
std::optional<std::string> host_to_ascii(std::string_view host);

// Full Unicode lower-casing (language-neutral rules, context-sensitive final
// sigma, one-to-many mappings). Malformed input bytes are kept as they are.
std::string to_lower(std::string_view text);

}  // namespace zazu_base
