/*
 * Emits JSON text piece by piece into a string the caller owns. Keys, values and brackets share a
 * stack of levels, which records whether a comma is due, and a flag that tells a value it follows
 * its key. Keys and closings need an open level, so each opening call must be matched by its
 * closing one.
 */
#include "proto/agent_json_out.hpp"

namespace zazu_proto {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Plain bytes only extend the run, copied in one piece at the next escape or at the end. The
    // unsigned cast keeps UTF-8 bytes of 0x80 and up out of the control range.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void JsonOut::newline_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void JsonOut::element() {
  // key() has already written the comma and line break, so its value adds none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;  // top-level value
  Level& l = levels_.back();
  if (l.any) out_.push_back(',');
  l.any = true;
  if (layout_ == Layout::Indented) newline_indent();
}

void JsonOut::key(std::string_view k) {
  Level& l = levels_.back();
  if (l.any) out_.push_back(',');
  l.any = true;
  if (layout_ == Layout::Indented) newline_indent();
  append_json_string(out_, k);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  after_key_ = true;
}

void JsonOut::open(char c) {
  element();
  out_.push_back(c);
  levels_.push_back({});
}

void JsonOut::close(char c) {
  // Read before the pop; the line break comes after it, so the bracket indents at the parent's
  // depth.
  const bool any = levels_.back().any;
  levels_.pop_back();
  if (any && layout_ == Layout::Indented) newline_indent();
  out_.push_back(c);
}

}  // namespace zazu_proto
