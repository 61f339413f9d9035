#pragma once
// JSON string escaping, the one copy every writer uses; templated on the
// output buffer so that a secret string is written by the same code.
#include <string_view>

namespace zazu_base {

struct EscapeStyle {
  bool upper_hex = false;   // \u001F rather than \u001f
  bool escape_del = false;  // DEL (0x7F) as \u007f too (TOML asks for it)
};

// True for the bytes a string must escape: quotation mark, backslash and
// control characters (and DEL when the style says so).
constexpr bool needs_escape(unsigned char c, EscapeStyle style = {}) noexcept {
  return c < 0x20 || c == '"' || c == '\\' || (style.escape_del && c == 0x7F);
}

// Appends the inside of a JSON string: quotation mark and backslash after a
// backslash, \b \t \n \f \r, the other control characters as \u00xx;
// everything else (UTF-8 included) as it is.
template <class Out>
void append_json_escaped(Out& out, std::string_view s, EscapeStyle style = {}) {
  const char* hex = style.upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // the start of the bytes not yet written
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!needs_escape(c, style)) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\r': out.append("\\r", 2); break;
      default:
        out.append("\\u00", 4);
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

// Appends a whole JSON string, quotation marks included.
template <class Out>
void append_json_string(Out& out, std::string_view s, EscapeStyle style = {}) {
  out.push_back('"');
  append_json_escaped(out, s, style);
  out.push_back('"');
}

}  // namespace zazu_base
