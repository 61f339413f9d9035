#pragma once
// Small helpers for writing the sections' compact JSON texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazu_config::json_out {

// Appends `s` as a JSON string: quotes, backslash and control characters
// escaped, everything else as it stands.
inline void string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Appends `"key":` preceded by a comma unless it is the first member.
inline void key(std::string& out, std::string_view k, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  string(out, k);
  out.push_back(':');
}

inline void boolean(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

// An optional text written as null when absent.
inline void nullable(std::string& out, const std::optional<std::string>& s) {
  if (s) string(out, *s); else out += "null";
}

}  // namespace zazu_config::json_out
