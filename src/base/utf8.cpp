#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zazu_base {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    bad = k + 1;
  }
  return len;
}


std::uint32_t code_point(std::string_view seq) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(seq[k])); };
  switch (seq.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The text with every ill-formed sequence, and every well-formed one that
// `replace` names, written as U+FFFD.
template <class Replace>
std::string with_replacements(std::string_view s, Replace replace) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    const std::size_t n = sequence_at(s, i, bad);
    const std::string_view seq = s.substr(i, n == 0 ? bad : n);
    if (n == 0 || replace(seq))
      out += "\xEF\xBF\xBD";
    else
      out.append(seq);
    i += seq.size();
  }
  return out;
}

}  // namespace

std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) noexcept {
  std::size_t bad = 0;
  const std::size_t n = sequence_at(s, pos, bad);
  if (n == 0) {
    ++pos;
    return std::nullopt;
  }
  const char32_t cp = code_point(s.substr(pos, n));
  pos += n;
  return cp;
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    // Runs of ASCII, the bulk of every protocol line, eight bytes a step.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence_at(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  return with_replacements(s, [](std::string_view) { return false; });
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0, bad = 0;
  char buf[16];
  while (i < s.size()) {
    std::size_t n = sequence_at(s, i, bad);
    if (n == 0) {
      for (std::size_t k = 0; k < bad; ++k) {
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i + k]));
        out += buf;
      }
      i += bad;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

// Characters that change how a text is shown rather than being shown: C0 and
// C1 controls, DEL, line and paragraph separators, the marks, embeddings,
// overrides and isolates of bidirectional text; and characters that show
// nothing yet hide or smuggle text: zero-width space, non-joiner and joiner,
// the Mongolian vowel separator, word joiner and invisible operators, the
// byte order mark and the tag characters.
bool is_display_control(char32_t cp) noexcept {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF ||
         (cp >= 0xE0000 && cp <= 0xE007F);
}

std::string replace_controls(std::string_view s) {
  return with_replacements(s, [](std::string_view seq) { return is_display_control(code_point(seq)); });
}

std::string outside_text(std::string_view s, std::size_t max_chars) {
  if (max_chars == 0) return {};
  std::string out = replace_controls(s);
  // Well-formed now: a character starts at every byte that is no continuation.
  std::size_t chars = 0, mark_at = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars - 1) mark_at = i;
    if (chars == max_chars) {
      out.resize(mark_at);
      out += kCutMark;
      return out;
    }
    ++chars;
  }
  return out;
}

bool is_white_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t p = begin;
    auto c = decode_utf8(s, p);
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
    if (!c || p != end || !is_white_space(*c)) break;
    end = start;
  }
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
      out += to_lower(text.substr(start, run_end - start));
      pos = run_end;
    }
    return out;
  }
  // UTF-8 -> UTF-16 -> lower -> UTF-8.
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, text.data(), static_cast<int32_t>(text.size()), &err);
  err = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<std::size_t>(n16) + 1);
  u_strFromUTF8(src.data(), n16 + 1, &n16, text.data(), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return std::string(text);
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
  if (U_FAILURE(err)) return std::string(text);
  return out;
}

std::size_t count_chars(std::string_view s) noexcept {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    decode_utf8(s, pos);
    ++n;
  }
  return n;
}

std::optional<std::string> host_to_ascii(std::string_view host) {
  if (host.empty() || !is_valid_utf8(host)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Nontransitional processing, as browsers resolve names; a name that
  // breaks the rules of internationalized names is refused.
  // STD3 rules: after mapping, letters, digits and hyphens only (a
  // fullwidth colon or slash never becomes part of the name).
  const std::uint32_t options =
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES;
  UIDNA* idna = uidna_openUTS46(options, &status);
  if (U_FAILURE(status)) return std::nullopt;
  struct Close {
    UIDNA* p;
    ~Close() { uidna_close(p); }
  } close{idna};
  std::string out(host.size() * 4 + 64, '\0');
  std::int32_t length = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<std::int32_t>(host.size()), out.data(),
                                    static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || info.errors != 0 || length <= 0) return std::nullopt;
    break;
  }
  if (U_FAILURE(status) || length <= 0 || static_cast<std::size_t>(length) > out.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace zazu_base
