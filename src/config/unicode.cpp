/*
 * Decodes, checks, trims, counts and lower-cases UTF-8 text, using ICU for the white space
 * property and for lower-casing beyond ASCII. The other readers are built on decode_utf8, which
 * moves its position forward on success and on failure alike, so their loops end on malformed
 * input too.
 */
#include "config/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

namespace zazu_config::unicode {

// Needs pos < s.size(), as the first byte is read unchecked. Success moves pos past the whole
// sequence; malformed input gives nullopt and moves it by one byte, so decoding can resume at the
// next one.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs this sequence length, used below to refuse overlong forms.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte without a lead, or a byte from 0xF8 up, cannot start a sequence.
    ++pos;
    return std::nullopt;
  }
  if (pos + len > s.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: for C3 A9, 0x03 shifted left by six and joined with
    // 0x29 gives 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum of 0x80, and is refused. So are surrogates and values
  // past the end of Unicode.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!decode_utf8(s, pos)) return false;
  }
  return true;
}

// Expects a valid scalar value and does not check for surrogates or the upper limit. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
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

bool is_white_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t p = begin;
    auto c = decode_utf8(s, p);
    // A malformed byte counts as content and ends the trimming, here and at the other end.
    if (!c || !is_white_space(*c)) break;
    begin = p;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last scalar value.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t p = start;
    auto c = decode_utf8(s, p);
    // Decoding has to finish exactly at the end; otherwise the last bytes are not one complete
    // character and stay.
    if (!c || p != end || !is_white_space(*c)) break;
    end = start;
  }
  // The result is a view into the caller's text and is valid only as long as that text.
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Pure ASCII needs neither ICU nor a change of length.
  if (ascii) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  if (!is_valid_utf8(text)) {
    // Lower-case the well-formed runs; keep malformed bytes as they are.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t start = pos;
      auto c = decode_utf8(text, pos);
      if (!c) {
        out.append(text.substr(start, pos - start));
        continue;
      }
      std::size_t run_end = pos;
      while (run_end < text.size()) {
        std::size_t p = run_end;
        if (!decode_utf8(text, p)) break;
        run_end = p;
      }
      // The run is well-formed, so the nested call passes the validity check and recursion goes
      // one level deep.
      out += to_lower(text.substr(start, run_end - start));
      pos = run_end;
    }
    return out;
  }
  // UTF-8 -> UTF-16 -> lower -> UTF-8.
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, text.data(), static_cast<int32_t>(text.size()), &err);
  // The call above only measures the length and reports an overflow for its empty buffer. The
  // status must be cleared, because ICU functions do nothing when handed a failed one.
  err = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<std::size_t>(n16) + 1);
  u_strFromUTF8(src.data(), n16 + 1, &n16, text.data(), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return std::string(text);
  // Lower-casing can lengthen the text; this leaves ample room, and the retry below uses the exact
  // length ICU reports.
  std::vector<UChar> dst(static_cast<std::size_t>(n16) * 3 + 1);
  err = U_ZERO_ERROR;
  int32_t nl = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), n16, "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    dst.resize(static_cast<std::size_t>(nl) + 1);
    err = U_ZERO_ERROR;
    nl = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), n16, "", &err);
  }
  if (U_FAILURE(err)) return std::string(text);
  int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &n8, dst.data(), nl, &err);
  std::string out(static_cast<std::size_t>(n8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), n8, &n8, dst.data(), nl, &err);
  // The buffer has no room for a terminator, which ICU reports as a warning; U_FAILURE does not
  // count that as an error.
  if (U_FAILURE(err)) return std::string(text);
  return out;
}

std::size_t count_chars(std::string_view s) noexcept {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // The result is ignored on purpose: a malformed byte counts as one character, just like a
    // complete sequence.
    decode_utf8(s, pos);
    ++n;
  }
  return n;
}

}  // namespace zazu_config::unicode
