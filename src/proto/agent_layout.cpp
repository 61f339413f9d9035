/*
 * Re-spaces compact JSON in one pass over its bytes, tracking only the nesting depth. It does not
 * parse or validate, and white space outside strings is copied through.
 */
#include "proto/agent_layout.hpp"

namespace zazu_proto {

std::string indent_json(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  std::size_t depth = 0;
  auto newline = [&] {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    switch (c) {
      case '"': {
        // Copy the whole string, escapes included.
        std::size_t j = i + 1;
        while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
        // An escape advances two bytes, so an escaped quote does not end the string; substr clamps
        // the count at the end of the input.
        out.append(in.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        // An empty pair is written at once and leaves the depth untouched.
        if (i + 1 < in.size() && in[i + 1] == close) {
          out.push_back(c);
          out.push_back(close);
          ++i;
        } else {
          out.push_back(c);
          ++depth;
          newline();
        }
        break;
      }
      case '}':
      case ']':
        // Lowered first, so the bracket lines up with the line that opened it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace zazu_proto
