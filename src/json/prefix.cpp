#include "json/prefix.hpp"

#include <optional>
#include <string>

namespace zazu_json {

namespace {

// Nesting deeper than this ends the reading (a hostile text of brackets
// alone must not exhaust the stack).
constexpr int kMaxDepth = 64;

// A run of the text that ends before its last `n` bytes start a UTF-8
// sequence they do not finish: those bytes are cut.
std::string_view whole_utf8(std::string_view s) {
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t len = 1;
    if ((c & 0xE0) == 0xC0) len = 2;
    else if ((c & 0xF0) == 0xE0) len = 3;
    else if ((c & 0xF8) == 0xF0) len = 4;
    return len > back ? s.substr(0, s.size() - back) : s;
  }
  return s;
}

class PrefixReader {
 public:
  PrefixReader(std::string_view text, std::span<const PrefixPath> paths)
      : s_(text), paths_(paths), found_(paths.size()) {}

  std::vector<std::optional<PrefixValue>> run() && {
    (void)value(0);
    return std::move(found_);
  }

 private:
  // How a value ended: read whole, cut off by the end of the text, or not JSON.
  enum class R { Ok, End, Bad };

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // The index of the path that names where the reader is, if any.
  std::optional<std::size_t> asked() const {
    for (std::size_t k = 0; k < paths_.size(); ++k) {
      const auto& names = paths_[k].names;
      if (names.size() != path_.size()) continue;
      bool same = true;
      for (std::size_t j = 0; same && j < names.size(); ++j) same = path_[j] && *path_[j] == names[j];
      if (same) return k;
    }
    return std::nullopt;
  }
  void keep(nlohmann::json v, bool whole) {
    const auto k = asked();
    if (!k || found_[*k]) return;
    if (!whole && !paths_[*k].partial_text) return;
    found_[*k] = PrefixValue{std::move(v), whole};
  }

  // A text from its opening quote: its decoded value in `out`.
  R text(std::string& out) {
    const std::size_t open = i_++;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    if (i_ >= s_.size()) {
      // Cut off: what came, without an escape sequence it does not finish.
      std::string_view raw = s_.substr(open + 1);
      for (std::size_t j = 0; j < raw.size(); ++j) {
        if (raw[j] != '\\') continue;
        const std::size_t len = j + 1 < raw.size() && raw[j + 1] == 'u' ? 6 : 2;
        if (j + len > raw.size()) {
          raw = raw.substr(0, j);
          break;
        }
        j += len - 1;
      }
      raw = whole_utf8(raw);
      auto v = nlohmann::json::parse("\"" + std::string(raw) + "\"", nullptr, false);
      if (v.is_discarded() || !v.is_string()) return R::Bad;
      out = v.get<std::string>();
      return R::End;
    }
    ++i_;
    auto v = nlohmann::json::parse(s_.substr(open, i_ - open), nullptr, false);
    if (v.is_discarded() || !v.is_string()) return R::Bad;
    out = v.get<std::string>();
    return R::Ok;
  }

  R value(int depth) {
    if (depth > kMaxDepth) return R::Bad;
    ws();
    if (i_ >= s_.size()) return R::End;
    const char c = s_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      std::string t;
      const R r = text(t);
      if (r != R::Bad) keep(std::move(t), r == R::Ok);
      return r;
    }
    const std::size_t start = i_;
    while (i_ < s_.size() && std::string_view("0123456789+-.eEtrufalsn").find(s_[i_]) != std::string_view::npos) ++i_;
    if (i_ >= s_.size()) return R::End;  // a number or word that may go on
    auto v = nlohmann::json::parse(s_.substr(start, i_ - start), nullptr, false);
    if (v.is_discarded() || v.is_structured() || v.is_string()) return R::Bad;
    keep(std::move(v), true);
    return R::Ok;
  }

  R object(int depth) {
    ++i_;
    ws();
    if (i_ >= s_.size()) return R::End;
    if (s_[i_] == '}') {
      ++i_;
      return R::Ok;
    }
    for (;;) {
      ws();
      if (i_ >= s_.size()) return R::End;
      if (s_[i_] != '"') return R::Bad;
      std::string name;
      if (const R r = text(name); r != R::Ok) return r;
      ws();
      if (i_ >= s_.size()) return R::End;
      if (s_[i_++] != ':') return R::Bad;
      path_.emplace_back(std::move(name));
      const R r = value(depth + 1);
      path_.pop_back();
      if (r != R::Ok) return r;
      ws();
      if (i_ >= s_.size()) return R::End;
      const char next = s_[i_++];
      if (next == '}') return R::Ok;
      if (next != ',') return R::Bad;
    }
  }

  R array(int depth) {
    ++i_;
    ws();
    if (i_ >= s_.size()) return R::End;
    if (s_[i_] == ']') {
      ++i_;
      return R::Ok;
    }
    for (;;) {
      path_.emplace_back(std::nullopt);
      const R r = value(depth + 1);
      path_.pop_back();
      if (r != R::Ok) return r;
      ws();
      if (i_ >= s_.size()) return R::End;
      const char next = s_[i_++];
      if (next == ']') return R::Ok;
      if (next != ',') return R::Bad;
    }
  }

  std::string_view s_;
  std::span<const PrefixPath> paths_;
  std::vector<std::optional<PrefixValue>> found_;
  std::size_t i_ = 0;
  std::vector<std::optional<std::string>> path_;  // none: an array's element
};

}  // namespace

std::vector<std::optional<PrefixValue>> read_prefix(std::string_view text, std::span<const PrefixPath> paths) {
  return PrefixReader(text, paths).run();
}

}  // namespace zazu_json
