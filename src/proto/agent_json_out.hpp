#pragma once
// A small JSON emitter for the agent protocol's writers, in two layouts:
// compact (no whitespace at all) and indented (one member or element per
// line, two spaces per level, a blank after each colon, [] and {} for empty
// containers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazu_proto {

enum class Layout { Compact, Indented };

// Appends `s` as a JSON string: quote, backslash and control characters
// escaped (\b \f \n \r \t, others as \u00xx); every other byte unchanged.
void append_json_string(std::string& out, std::string_view s);

class JsonOut {
 public:
  JsonOut(std::string& out, Layout layout) : out_(out), layout_(layout) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Object member key; the value follows with one of the calls below.
  void key(std::string_view k);

  void string(std::string_view s) {
    element();
    append_json_string(out_, s);
  }
  void null() {
    element();
    out_ += "null";
  }
  void boolean(bool b) {
    element();
    out_ += b ? "true" : "false";
  }
  void int64(std::int64_t v) {
    element();
    out_ += std::to_string(v);
  }
  void uint64(std::uint64_t v) {
    element();
    out_ += std::to_string(v);
  }

  // Member helpers.
  void member(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void member_bool(std::string_view k, bool b) {
    key(k);
    boolean(b);
  }
  void member_opt(std::string_view k, const std::optional<std::string>& s) {
    key(k);
    if (s) string(*s); else null();
  }
  void member_strings(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    begin_array();
    for (const auto& s : v) string(s);
    end_array();
  }

 private:
  void newline_indent();
  // Before a value: separators when the value is an array element.
  void element();
  void open(char c);
  void close(char c);

  struct Level {
    bool any = false;
  };
  std::string& out_;
  Layout layout_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace zazu_proto
