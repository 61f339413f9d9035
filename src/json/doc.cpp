/*
 * Turns JSON text, or a value already held by nlohmann, into one flat token array. A container is
 * a begin token, its contents and an end token, and the begin token's `next` is the index just
 * past the end, so a reader can skip it in one step. The text path checks syntax and UTF-8 in a
 * single pass but leaves escapes alone; decode_string resolves them later, relying on those
 * checks. A syntax error that stops the scan leaves a Fault token behind the tokens already read.
 */
#include "json/doc.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "json/texts.hpp"

namespace zazu_json {
namespace {

// 1 for bytes that end the fast scan of a string's content.
struct StrTable {
  bool special[256];
  constexpr StrTable() : special() {
    // Bytes not marked here are passed over unexamined, so whatever needs a check must be marked:
    // control characters, the quote, the backslash and all non-ASCII bytes.
    for (int c = 0; c < 256; ++c) special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
};
constexpr StrTable kStr;

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a character that is not a hex digit. Code that combines digits does not test for
// this, so the digits must have passed hex4 first.
inline int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses without recursion: open containers sit in `stack`, so nesting costs array slots rather
// than call frames. The reading methods return true with `p` just past what they consumed, or
// false once the fault is recorded, after which run must stop.
struct Parser {
  Doc& d;
  const char* base;
  const char* p;
  const char* end;
  // Token indices rather than pointers, because `d.toks` may move its storage while a container is
  // open.
  std::uint32_t stack[kMaxDepth];
  bool in_key[kMaxDepth];  // object frames: the value being read is a key
  std::uint32_t key_start[kMaxDepth];  // object frames: index of the key's first token
  int depth = 0;

  // The cast loses nothing, as parse_into refuses texts whose offsets could outgrow 32 bits.
  std::uint32_t off(const char* q) const { return static_cast<std::uint32_t>(q - base); }

  void ws() {
    while (p < end && is_ws(*p)) ++p;
  }

  // Records the fault at position `pos` and closes every open container over it.
  void fail(std::string_view msg, std::uint32_t pos) {
    auto idx = static_cast<std::uint32_t>(d.toks.size());
    Token t{};
    t.kind = Kind::Fault;
    t.begin = pos;
    t.end = pos;
    t.u = 0;
    d.toks.push_back(t);
    d.fault_msg.assign(msg);
    // A non-string key may already have set the fault index; the first one is kept.
    if (d.fault == kNoFault) d.fault = idx;
    // Open containers will get no end token, so their `next` is set past the Fault token. For
    // `[1,x` the tokens are ArrBegin, UInt and Fault, and the array's `next` becomes 3.
    for (int k = 0; k < depth; ++k) d.toks[stack[k]].next = idx + 1;
  }
  bool fail_here(std::string_view msg) {  // the fault is the byte at p
    // The position is one past the offending byte, which makes line_col's column count from 1: a
    // bad first byte has position 1 and column 1.
    fail(msg, off(p) + 1);
    return false;
  }
  bool fail_eof(std::string_view msg) {
    fail(msg, off(end));
    return false;
  }

  void push(Kind k, const char* b, const char* e) {
    Token t{};
    t.kind = k;
    t.begin = off(b);
    t.end = off(e);
    t.u = 0;
    d.toks.push_back(t);
  }

  bool string() {
    // `p` stays on the opening quote while `s` scans ahead; it moves only on success or to mark a
    // fault.
    const char* s = p + 1;
    bool esc = false;
    for (;;) {
      while (s < end && !kStr.special[static_cast<unsigned char>(*s)]) ++s;
      if (s >= end) {
        p = s;
        return fail_eof(texts::kEofString);
      }
      auto c = static_cast<unsigned char>(*s);
      if (c == '"') break;
      if (c == '\\') {
        esc = true;
        ++s;
        if (s >= end) {
          p = s;
          return fail_eof(texts::kEofString);
        }
        switch (*s) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++s;
            break;
          case 'u': {
            ++s;
            if (!hex4(s)) return false;
            // hex4 has moved `s` past the four digits, so they are read backwards from it.
            unsigned cp = unsigned(hex_val(s[-4])) << 12 | unsigned(hex_val(s[-3])) << 8 |
                          unsigned(hex_val(s[-2])) << 4 | unsigned(hex_val(s[-1]));
            // A low surrogate is valid only as the second half of a pair, and the pair is consumed
            // whole below, so one met here stands alone.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
              p = s - 1;
              return fail_here(texts::kInvalidCodePoint);
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (end - s < 2 || s[0] != '\\' || s[1] != 'u') {
                // Text that stops right after the first half, or after a single backslash, counts
                // as cut short; anything else here is a missing second half.
                if (s >= end || (s[0] == '\\' && end - s < 2)) {
                  p = end;
                  return fail_eof(texts::kEofString);
                }
                p = s - 1;
                return fail_here(texts::kLoneSurrogate);
              }
              s += 2;
              if (!hex4(s)) return false;
              unsigned lo = unsigned(hex_val(s[-4])) << 12 | unsigned(hex_val(s[-3])) << 8 |
                            unsigned(hex_val(s[-2])) << 4 | unsigned(hex_val(s[-1]));
              if (lo < 0xDC00 || lo > 0xDFFF) {
                p = s - 1;
                return fail_here(texts::kLoneSurrogate);
              }
            }
            break;
          }
          default:
            p = s;
            return fail_here(texts::kInvalidEscape);
        }
        continue;
      }
      if (c < 0x20) {
        p = s;
        return fail_here(texts::kControlChar);
      }
      // A UTF-8 sequence: checked for shape, overlong forms, surrogates and range.
      int n;
      unsigned cp;
      // `n` is the number of continuation bytes to come. C0 and C1 could only begin overlong
      // forms, and F5 upwards would exceed 0x10FFFF, so they are refused along with stray
      // continuation bytes.
      if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
      else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
      else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
      else { p = s; return fail_here(texts::kInvalidCodePoint); }
      // The sequence needs n + 1 bytes. E2 82 at the end of the text has n = 2 but two bytes left,
      // so it is reported as an early end, not as a bad code point.
      if (end - s <= n) {
        p = end;
        return fail_eof(texts::kEofString);
      }
      for (int k = 1; k <= n; ++k) {
        auto cc = static_cast<unsigned char>(s[k]);
        if ((cc & 0xC0) != 0x80) { p = s; return fail_here(texts::kInvalidCodePoint); }
        cp = cp << 6 | (cc & 0x3F);
      }
      // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and F4
      // 90 80 80 to 0x110000, beyond the last code point.
      if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
        p = s;
        return fail_here(texts::kInvalidCodePoint);
      }
      s += n + 1;
    }
    Token t{};
    t.kind = Kind::Str;
    t.escaped = esc;
    // The range excludes both quotes and still holds the escapes as written; `escaped` tells
    // decode_string whether there is anything to resolve.
    t.begin = off(p + 1);
    t.end = off(s);
    t.u = 0;
    d.toks.push_back(t);
    p = s + 1;
    return true;
  }

  // Advances the caller's `s` past four hex digits. On failure it sets `p` and records the fault
  // itself, so callers just return false.
  bool hex4(const char*& s) {
    for (int k = 0; k < 4; ++k) {
      if (s >= end) {
        p = end;
        return fail_eof(texts::kEofString);
      }
      if (hex_val(*s) < 0) {
        p = s;
        return fail_here(texts::kInvalidEscape);
      }
      ++s;
    }
    return true;
  }

  bool number() {
    const char* start = p;
    bool neg = false;
    if (*p == '-') {
      neg = true;
      ++p;
      if (p >= end) return fail_eof(texts::kEofValue);
    }
    std::uint64_t v = 0;
    bool overflow = false;
    if (*p == '0') {
      ++p;
      // A leading zero must stand alone: `01` is refused at the 1, while `0`, `0.5` and `0e1`
      // pass.
      if (p < end && is_digit(*p)) return fail_here(texts::kInvalidNumber);
    } else if (is_digit(*p)) {
      while (p < end && is_digit(*p)) {
        unsigned dg = unsigned(*p - '0');
        // Tests before multiplying whether v * 10 + dg would pass UINT64_MAX. With v =
        // 1844674407370955161 the digit 5 still fits and 6 does not. After an overflow `v` is
        // meaningless, but the loop goes on to find the number's end.
        if (v > (UINT64_MAX - dg) / 10) overflow = true;
        v = v * 10 + dg;
        ++p;
      }
    } else {
      return fail_here(texts::kInvalidNumber);
    }
    // An integer too large for 64 bits is not an error; it is read again from its text as a
    // double.
    bool is_float = overflow;
    if (p < end && *p == '.') {
      is_float = true;
      ++p;
      if (p >= end) return fail_eof(texts::kEofValue);
      if (!is_digit(*p)) return fail_here(texts::kInvalidNumber);
      while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      is_float = true;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p >= end) return fail_eof(texts::kEofValue);
      if (!is_digit(*p)) return fail_here(texts::kInvalidNumber);
      while (p < end && is_digit(*p)) ++p;
    }
    Token t{};
    t.begin = off(start);
    t.end = off(p);
    if (!is_float) {
      if (!neg) {
        t.kind = Kind::UInt;
        t.u = v;
      } else if (v != 0 && v <= (std::uint64_t(1) << 63)) {
        t.kind = Kind::Int;
        // Negating in unsigned arithmetic avoids signed overflow: for v = 2^63 the result has the
        // bit pattern of the smallest int64.
        t.i = static_cast<std::int64_t>(0 - v);
      } else {
        is_float = true;  // -0 and negatives beyond 64 bits are floating point
      }
    }
    if (is_float) {
      t.kind = Kind::Float;
      double x = 0;
      auto r = std::from_chars(start, p, x);
      // This code covers results too small as well as too large. strtod tells them apart: 1e400
      // gives infinity and is refused, while 1e-400 becomes a value at or near zero and is kept.
      // It needs the copy because the text has no terminator after the number.
      if (r.ec == std::errc::result_out_of_range) {
        std::string tmp(start, p);
        x = std::strtod(tmp.c_str(), nullptr);
        if (std::isinf(x)) {
          p = start;
          fail(texts::kNumberOutOfRange, off(start) + 1);
          return false;
        }
      }
      t.d = x;
    }
    d.toks.push_back(t);
    return true;
  }

  bool literal(std::string_view word, Kind k) {
    const char* s = p;
    // Comparing byte by byte separates a word cut off by the end of the text, `nul`, from a wrong
    // one, `nux`, whose fault is put on the x. What follows the word is left to run: `truex` fails
    // there as trailing characters.
    for (char c : word) {
      if (s >= end) {
        p = end;
        return fail_eof(texts::kEofValue);
      }
      if (*s != c) {
        p = s;
        return fail_here(texts::kExpectedIdent);
      }
      ++s;
    }
    push(k, p, s);
    p = s;
    return true;
  }

  bool open(Kind k) {
    // Checked before the frame arrays are written. At most kMaxDepth - 1 containers can be open at
    // once.
    if (depth + 1 >= kMaxDepth) {
      fail(texts::kRecursionLimit, off(p) + 1);
      return false;
    }
    // Taken before the push, so it is the index of the begin token itself.
    stack[depth] = static_cast<std::uint32_t>(d.toks.size());
    in_key[depth] = false;
    ++depth;
    push(k, p, p + 1);
    ++p;
    return true;
  }

  void close(Kind k) {
    push(k, p, p + 1);
    ++p;
    --depth;
    // Set after the end token is added, so it points past it: `[]` gives tokens 0 and 1, and
    // `next` is 2. The caller has already matched the bracket to the innermost container.
    d.toks[stack[depth]].next = static_cast<std::uint32_t>(d.toks.size());
  }

  // Reads one value and everything after it, to the end of the document.
  void run() {
    // The loop alternates between "read a value" and "after a value".
  value:
    // Keys come through here like any other value; `in_key` is what later tells the code at
    // `after` that a colon must follow.
    ws();
    if (p >= end) {
      fail_eof(texts::kEofValue);
      return;
    }
    switch (*p) {
      case '"':
        if (!string()) return;
        break;
      case '{':
        if (!open(Kind::ObjBegin)) return;
        ws();
        if (p >= end) {
          fail_eof(texts::kEofObject);
          return;
        }
        if (*p == '}') {
          close(Kind::ObjEnd);
          break;
        }
        in_key[depth - 1] = true;
        key_start[depth - 1] = static_cast<std::uint32_t>(d.toks.size());
        goto value;
      case '[':
        if (!open(Kind::ArrBegin)) return;
        ws();
        if (p >= end) {
          fail_eof(texts::kEofList);
          return;
        }
        if (*p == ']') {
          close(Kind::ArrEnd);
          break;
        }
        goto value;
      case 't':
        if (!literal("true", Kind::True)) return;
        break;
      case 'f':
        if (!literal("false", Kind::False)) return;
        break;
      case 'n':
        if (!literal("null", Kind::Null)) return;
        break;
      default:
        if (*p == '-' || is_digit(*p)) {
          if (!number()) return;
          break;
        }
        fail_here(texts::kExpectedValue);
        return;
    }
  after:
    // With no container open the root value is complete, and only whitespace may follow it.
    if (depth == 0) {
      ws();
      if (p < end) fail_here(texts::kTrailingCharacters);
      return;
    }
    {
      // This reference lasts only until a push moves the array, so it is used for the kind at once
      // and not kept.
      Token& top = d.toks[stack[depth - 1]];
      if (top.kind == Kind::ObjBegin) {
        if (in_key[depth - 1]) {
          // The key just read: a key that is not a string is the document's fault,
          // but stays readable as a value for enumeration identifiers.
          std::uint32_t ks = key_start[depth - 1];
          // `key_start` is needed because a key may itself be a container, whose last token is its
          // end. No Fault token is added and the scan goes on.
          if (d.toks[ks].kind != Kind::Str && d.fault == kNoFault) d.fault = ks;
          in_key[depth - 1] = false;
          ws();
          if (p >= end) {
            fail_eof(texts::kEofObject);
            return;
          }
          if (*p != ':') {
            fail_here(texts::kExpectedColon);
            return;
          }
          ++p;
          goto value;
        }
        ws();
        if (p >= end) {
          fail_eof(texts::kEofObject);
          return;
        }
        if (*p == ',') {
          ++p;
          ws();
          // Without this look ahead the bracket would be reported as a missing value. If the text
          // ends after the comma, `value` reports that instead.
          if (p < end && *p == '}') {
            fail_here(texts::kTrailingComma);
            return;
          }
          in_key[depth - 1] = true;
          key_start[depth - 1] = static_cast<std::uint32_t>(d.toks.size());
          goto value;
        }
        if (*p == '}') {
          close(Kind::ObjEnd);
          // A closed container is a finished value of its parent, so the parent's rules for a
          // comma, colon or end apply next.
          goto after;
        }
        fail_here(texts::kExpectedObjectCommaOrEnd);
        return;
      }
      ws();
      if (p >= end) {
        fail_eof(texts::kEofList);
        return;
      }
      if (*p == ',') {
        ++p;
        ws();
        if (p < end && *p == ']') {
          fail_here(texts::kTrailingComma);
          return;
        }
        goto value;
      }
      if (*p == ']') {
        close(Kind::ArrEnd);
        goto after;
      }
      fail_here(texts::kExpectedListCommaOrEnd);
      return;
    }
  }
};

// Produces the same token layout as Parser, calling itself for nested values. String ranges index
// `d.owned` instead of a source text, and other tokens carry no range.
void build(Doc& d, const nlohmann::json& v) {
  Token t{};
  t.u = 0;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      t.kind = Kind::Null;
      d.toks.push_back(t);
      return;
    case nlohmann::json::value_t::boolean:
      t.kind = v.get<bool>() ? Kind::True : Kind::False;
      d.toks.push_back(t);
      return;
    case nlohmann::json::value_t::number_unsigned:
      t.kind = Kind::UInt;
      t.u = v.get<std::uint64_t>();
      d.toks.push_back(t);
      return;
    case nlohmann::json::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      // Non-negative signed integers become UInt, as the parser makes them, so readers meet one
      // kind for the same number whichever way the Doc was filled.
      if (i >= 0) {
        t.kind = Kind::UInt;
        t.u = static_cast<std::uint64_t>(i);
      } else {
        t.kind = Kind::Int;
        t.i = i;
      }
      d.toks.push_back(t);
      return;
    }
    case nlohmann::json::value_t::number_float:
      t.kind = Kind::Float;
      t.d = v.get<double>();
      d.toks.push_back(t);
      return;
    case nlohmann::json::value_t::string:
    case nlohmann::json::value_t::binary: {
      // A binary value becomes an empty string. The conditional yields a temporary string, which
      // the reference keeps alive for this block.
      const auto& s = v.is_string() ? v.get_ref<const std::string&>() : std::string();
      t.kind = Kind::Str;
      t.begin = static_cast<std::uint32_t>(d.owned.size());
      d.owned += s;
      t.end = static_cast<std::uint32_t>(d.owned.size());
      d.toks.push_back(t);
      return;
    }
    case nlohmann::json::value_t::array: {
      // The index is kept rather than a reference, since building the elements may move the array.
      auto at = d.toks.size();
      t.kind = Kind::ArrBegin;
      d.toks.push_back(t);
      for (const auto& e : v) build(d, e);
      Token e{};
      e.kind = Kind::ArrEnd;
      e.u = 0;
      d.toks.push_back(e);
      d.toks[at].next = static_cast<std::uint32_t>(d.toks.size());
      return;
    }
    case nlohmann::json::value_t::object: {
      auto at = d.toks.size();
      t.kind = Kind::ObjBegin;
      d.toks.push_back(t);
      for (auto it = v.begin(); it != v.end(); ++it) {
        Token k{};
        k.kind = Kind::Str;
        k.u = 0;
        k.begin = static_cast<std::uint32_t>(d.owned.size());
        // Keys are stored already decoded, so `escaped` stays false and decode_string copies them
        // unchanged.
        d.owned += it.key();
        k.end = static_cast<std::uint32_t>(d.owned.size());
        d.toks.push_back(k);
        build(d, it.value());
      }
      Token e{};
      e.kind = Kind::ObjEnd;
      e.u = 0;
      d.toks.push_back(e);
      d.toks[at].next = static_cast<std::uint32_t>(d.toks.size());
      return;
    }
  }
}

}  // namespace

// Clearing keeps the token array's capacity, so a Doc used again avoids allocations. Bad JSON is
// reported through `fault` and `fault_msg`, not by a return value.
void parse_into(Doc& doc, std::string_view text) {
  doc.text = text;
  doc.toks.clear();
  doc.fault = kNoFault;
  doc.fault_msg.clear();
  doc.has_positions = true;
  // Keeps offsets, including the one past a faulty byte, within 32 bits. The lone Fault token
  // gives readers a token to find at index 0.
  if (text.size() >= 0x7fffffffu) {
    Token t{};
    t.kind = Kind::Fault;
    t.u = 0;
    doc.toks.push_back(t);
    doc.fault = 0;
    doc.fault_msg = texts::kTooLarge;
    return;
  }
  // A rough guess that avoids most regrowth: one token per 6 bytes.
  if (doc.toks.capacity() < text.size() / 6 + 4) doc.toks.reserve(text.size() / 6 + 4);
  Parser ps{doc, text.data(), text.data(), text.data() + text.size(), {}, {}, {}, 0};
  ps.run();
}

Doc parse(std::string_view text) {
  Doc d;
  parse_into(d, text);
  return d;
}

void from_value_into(Doc& doc, const nlohmann::json& value) {
  doc.owned.clear();
  doc.toks.clear();
  doc.fault = kNoFault;
  doc.fault_msg.clear();
  doc.has_positions = false;
  build(doc, value);
  // Assigned last, once `owned` has stopped growing and holds every string the tokens refer to.
  doc.text = doc.owned;
}

LineCol line_col(std::string_view text, std::uint32_t pos) {
  // A position past the end is treated as the end of the text.
  if (pos > text.size()) pos = static_cast<std::uint32_t>(text.size());
  std::uint32_t line = 1, line_start = 0;
  const char* b = text.data();
  const char* e = b + pos;
  const char* q = b;
  while (q < e) {
    const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(e - q));
    if (!nl) break;
    q = static_cast<const char*>(nl) + 1;
    ++line;
    line_start = static_cast<std::uint32_t>(q - b);
  }
  return {line, pos - line_start};
}

// Expects a string token that the parser accepted or build made. Escapes are read without bounds
// checks because their completeness was established then.
void decode_string(const Doc& doc, const Token& t, std::string& out) {
  std::string_view raw = doc.raw(t);
  if (!t.escaped) {
    out.assign(raw);
    return;
  }
  out.clear();
  out.reserve(raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k) {
    char c = raw[k];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    char e = raw[++k];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto h4 = [&](std::size_t at) {
          return unsigned(hex_val(raw[at])) << 12 | unsigned(hex_val(raw[at + 1])) << 8 |
                 unsigned(hex_val(raw[at + 2])) << 4 | unsigned(hex_val(raw[at + 3]));
        };
        unsigned cp = h4(k + 1);
        k += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // `k` is on the first escape's last digit, so the second's digits start three further
          // on, past its backslash and u. Adding 6 puts `k` on its last digit, and the loop steps
          // beyond it.
          unsigned lo = h4(k + 3);
          k += 6;
          // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        zazu_base::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: out.push_back(e); break;  // " \ /
    }
  }
}

}  // namespace zazu_json
