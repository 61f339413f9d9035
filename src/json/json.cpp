/*
 * Turns steps over the token tape into refusal messages, variant indexes, dynamic values and raw
 * text, and writes values back as compact JSON. Readers pass a token index along the tape. A
 * refusal builds its message and ends in fail_at, which stores it in the shared context and
 * returns false, so callers can return the result directly. String decoding shares one scratch
 * buffer in that context, so a view taken from it lasts only until the next escaped string is
 * decoded. Building a dynamic value relies on a prior skip that proves the whole value is free of
 * faults.
 */
#include "json/json.hpp"

#include "base/json_escape.hpp"
#include "base/utf8.hpp"

#include <cmath>

namespace zazu_json {

// Writes through the shared ctx pointer, which is why a const Reader, or a copy of one, can still
// record the error. Parsed values get the bare message; texts get the line and column suffix.
bool Reader::fail_at(std::uint32_t pos, std::string msg) const {
  if (mode != Mode::Value && ctx->doc->has_positions) {
    // In held mode the caller's position is ignored in favour of the one where the outer reader
    // stood.
    LineCol lc = line_col(ctx->doc->text, mode == Mode::Held ? held_pos : pos);
    msg += texts::kAtLine;
    msg += std::to_string(lc.line);
    msg += texts::kColumn;
    msg += std::to_string(lc.column);
  }
  ctx->err = std::move(msg);
  return false;
}

// Works on a copy with Held turned into Text, so that fail_at uses the position given here and not
// held_pos. The copy shares ctx, so the message still reaches the caller.
bool Reader::fault(std::uint32_t i) const {
  const Token& t = tok(i);
  if (t.kind == Kind::Fault) {
    // Syntax faults are positioned where they were met, also inside held values.
    Reader plain = *this;
    if (plain.mode == Mode::Held) plain.mode = Mode::Text;
    return plain.fail_at(t.end, ctx->doc->fault_msg);
  }
  Reader plain = *this;
  if (plain.mode == Mode::Held) plain.mode = Mode::Text;
  // The key is a scalar here, so pos_start is one past its first byte: in {1:2} the key begins at
  // offset 1 and is reported at column 2.
  return plain.fail_at(pos_start(t), std::string(texts::kKeyMustBeString));
}

// Without escapes the view points into the document text and costs no copy. With escapes it points
// into ctx->scratch, which the next escaped string overwrites.
std::string_view Reader::str(const Token& t) const {
  if (!t.escaped) return ctx->doc->raw(t);
  decode_string(*ctx->doc, t, ctx->scratch);
  return ctx->scratch;
}

bool Reader::invalid_type(const Token& t, std::string_view expected) const {
  std::string m(texts::kInvalidType);
  m += found(*this, t);
  m += texts::kExpectedSep;
  m += expected;
  return fail(t, std::move(m));
}

bool Reader::invalid_value_int(const Token& t, std::string_view expected) const {
  std::string m(texts::kInvalidValue);
  m += found(*this, t);
  m += texts::kExpectedSep;
  m += expected;
  return fail(t, std::move(m));
}

// Takes the object's end token, so the position is just past the closing bracket: the member is
// known to be missing only once the whole object was read.
bool Reader::missing_field(const Token& end_tok, std::string_view name) const {
  std::string m(texts::kMissingField);
  m += name;
  m += '`';
  return fail(end_tok, std::move(m));
}

bool Reader::duplicate_field(const Token& key_tok, std::string_view name) const {
  std::string m(texts::kDuplicateField);
  m += name;
  m += '`';
  return fail(key_tok, std::move(m));
}

// The text may be a view into ctx->scratch; it is copied into the message before anything could
// decode another string.
bool Reader::unknown_variant(const Token& t, std::string_view text, const std::string_view* names,
                             std::size_t n) const {
  std::string m(texts::kUnknownVariant);
  m += text;
  m += '`';
  m += texts::kExpectedSep;
  if (n == 0) {
    // Starts the message afresh, because the separator already appended would announce a list that
    // does not exist.
    m = std::string(texts::kUnknownVariant) + std::string(text) + "`, there are no variants";
  } else {
    m += texts::kOneOf;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) m += ", ";
      m += '`';
      m += names[k];
      m += '`';
    }
  }
  return fail(t, std::move(m));
}

bool Reader::invalid_length(const Token& t, std::size_t n, std::string_view expected) const {
  std::string m(texts::kInvalidLength);
  m += std::to_string(n);
  m += texts::kExpectedSep;
  m += expected;
  return fail(t, std::move(m));
}

namespace {

void debug_quote(std::string& out, std::string_view s) {
  out += zazu_base::debug_quote(s);
}

}  // namespace

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation has no exponent to shorten it: 1e308 alone takes 309 digits, so a small buffer
  // would not do.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Marks whole numbers as floating point: 2.0 comes out of to_chars as 2 and becomes 2.0, while
  // 0.5 stays as it is.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string found(const Reader& r, const Token& t) {
  if (r.secret) {
    switch (t.kind) {
      case Kind::True:
      case Kind::False: return "boolean";
      case Kind::UInt:
      case Kind::Int: return "integer";
      case Kind::Float: return "floating point";
      case Kind::Str: return "string";
      // Null, maps and sequences fall through to the switch below, whose wording for them reveals
      // no content.
      default: break;
    }
  }
  switch (t.kind) {
    case Kind::Null: return "null";
    case Kind::True: return "boolean `true`";
    case Kind::False: return "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(t.u) + "`";
    case Kind::Int: return "integer `" + std::to_string(t.i) + "`";
    case Kind::Float: return "floating point `" + float_text(t.d) + "`";
    case Kind::Str: {
      std::string s = "string ";
      debug_quote(s, r.str(t));
      return s;
    }
    case Kind::ObjBegin: return "map";
    case Kind::ArrBegin: return "sequence";
    default: return "unexpected end";
  }
}

// The argument must not point into out, since growing out may move its storage before the copy.
// With out empty, abc gives size 0 + 3 + 2 = 5 and is finished in one step; ab"c gives plain = 2
// and size 3, and the rest goes through the escaper.
void write_string(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* e = p + s.size();
  // Most texts need no escape: find the first character that does, and
  // write everything before it with its opening quotation mark in one go.
  while (p < e && !zazu_base::needs_escape(static_cast<unsigned char>(*p))) ++p;
  const std::size_t plain = static_cast<std::size_t>(p - s.data());
  const std::size_t at = out.size();
  const bool whole = p == e;
  const std::size_t size = at + plain + (whole ? 2 : 1);
  // The size is passed on and returned as computed here: g++ 12's library
  // hands the callback the grown capacity instead of the size asked for.
  out.resize_and_overwrite(size, [&](char* buf, std::size_t) {
    buf[at] = '"';
    std::memcpy(buf + at + 1, s.data(), plain);
    if (whole) buf[size - 1] = '"';
    return size;
  });
  if (whole) return;
  zazu_base::append_json_escaped(out, std::string_view(p, static_cast<std::size_t>(e - p)));
  out.push_back('"');
}

// Infinities and NaN have no JSON number form and become null, which a plain double member refuses
// when read back, though an optional one reads it as none.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  // Keeps the number a Float on the tape: 1.0 is printed as 1 and would otherwise read back as an
  // integer. A text such as 1e+300 already shows its kind by the exponent.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Recurses once per nesting level. Signed and unsigned integers go through separate codecs so that
// both 64-bit ranges survive.
void dump_to(std::string& out, const nlohmann::json& v) {
  using vt = nlohmann::json::value_t;
  switch (v.type()) {
    case vt::null:
    case vt::discarded:
    case vt::binary:
      out += "null";
      return;
    case vt::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case vt::number_integer:
      Codec<std::int64_t>::write(out, v.get<std::int64_t>());
      return;
    case vt::number_unsigned:
      Codec<std::uint64_t>::write(out, v.get<std::uint64_t>());
      return;
    case vt::number_float:
      write_double(out, v.get<double>());
      return;
    case vt::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case vt::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        dump_to(out, e);
      }
      out.push_back(']');
      return;
    }
    case vt::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, it.key());
        out.push_back(':');
        dump_to(out, it.value());
      }
      out.push_back('}');
      return;
    }
  }
}

namespace {

// The caller must have skipped the value successfully first. The loops look only for the matching
// end token and take keys to be strings, without checking for faults. For [1,[2]] starting at
// index 0 the tape holds six tokens and i ends at 6.
void build_dynamic(const Reader& r, std::uint32_t& i, nlohmann::json& out) {
  const Token& t = r.tok(i);
  switch (t.kind) {
    case Kind::Null: out = nullptr; ++i; return;
    case Kind::True: out = true; ++i; return;
    case Kind::False: out = false; ++i; return;
    case Kind::UInt: out = t.u; ++i; return;
    case Kind::Int: out = t.i; ++i; return;
    case Kind::Float: out = t.d; ++i; return;
    case Kind::Str: {
      std::string s;
      decode_string(r.doc(), t, s);
      out = std::move(s);
      ++i;
      return;
    }
    case Kind::ArrBegin: {
      out = nlohmann::json::array();
      ++i;
      while (r.tok(i).kind != Kind::ArrEnd) {
        nlohmann::json e;
        build_dynamic(r, i, e);
        out.push_back(std::move(e));
      }
      ++i;
      return;
    }
    case Kind::ObjBegin: {
      out = nlohmann::json::object();
      ++i;
      std::string key;
      while (r.tok(i).kind != Kind::ObjEnd) {
        decode_string(r.doc(), r.tok(i), key);
        ++i;
        nlohmann::json e;
        build_dynamic(r, i, e);
        out[key] = std::move(e);  // a repeated key keeps its later value
      }
      ++i;
      return;
    }
    default:
      out = nullptr;
      ++i;
      return;
  }
}

}  // namespace

bool read_dynamic(const Reader& r, std::uint32_t& i, nlohmann::json& out) {
  // The check runs on a copy of the index, so on a fault both i and out are left untouched.
  std::uint32_t probe = i;
  if (!r.skip(probe)) return false;  // the whole value must be well formed
  build_dynamic(r, i, out);
  return true;
}

bool Codec<RawJson>::read(const Reader& r, std::uint32_t& i, RawJson& out) {
  const Doc& d = r.doc();
  if (!d.has_positions) {  // a parsed dynamic value: written anew
    nlohmann::json v;
    if (!read_dynamic(r, i, v)) return false;
    out.text.clear();
    dump_to(out.text, v);
    return true;
  }
  const std::uint32_t first = i;
  if (!r.skip(i)) return false;
  const Token& a = r.tok(first);
  // After the skip, i - 1 is the value's last token: the scalar itself, or the end token of the
  // container.
  const Token& b = r.tok(i - 1);
  // String offsets leave out the quotation marks, so both ends are widened by one. For "ab" at
  // offset 0 the token has begin 1 and end 3, and the range becomes 0 to 4.
  const std::uint32_t begin = a.kind == Kind::Str ? a.begin - 1 : a.begin;
  const std::uint32_t end = b.kind == Kind::Str ? b.end + 1 : b.end;
  out.text.assign(d.text.substr(begin, end - begin));
  return true;
}

// Compares exact bytes and gives the first match. The index follows the order of names, which lets
// the enumeration codec cast it straight to a value.
bool lookup_name(const Reader& r, const Token& t, std::string_view text, const std::string_view* names,
                 std::size_t n, std::size_t& idx) {
  for (std::size_t k = 0; k < n; ++k) {
    if (names[k] == text) {
      idx = k;
      return true;
    }
  }
  return r.unknown_variant(t, text, names, n);
}

namespace {

// A variant identifier: a text naming it, or (held or parsed values) its index.
bool read_identifier(const Reader& r, const Token& t, const std::string_view* names, std::size_t n, std::size_t& idx,
                     bool allow_index) {
  if (t.kind == Kind::Str) return lookup_name(r, t, r.str(t), names, n, idx);
  if (allow_index && t.kind == Kind::UInt) {
    // The bound is checked at 64 bits before narrowing: with n = 3, index 2 is taken and 3 is
    // refused.
    if (t.u < n) {
      idx = static_cast<std::size_t>(t.u);
      return true;
    }
    return r.invalid_value_int(t, "variant index 0 <= i < " + std::to_string(n));
  }
  return r.invalid_type(t, texts::kVariantIdentifier);
}

}  // namespace

// Moves i only on success. In text mode faults and refusals come in text order, so the name is
// judged before a second member is noticed; held and parsed values have their members counted
// first.
bool read_variant_name(const Reader& r, std::uint32_t& i, const std::string_view* names, std::size_t n,
                       std::size_t& idx) {
  const Token& t = r.tok(i);
  if (t.kind == Kind::Fault) return r.fault(i);
  if (t.kind == Kind::Str) {
    if (!lookup_name(r, t, r.str(t), names, n, idx)) return false;
    ++i;
    return true;
  }
  const bool text = r.mode == Mode::Text;
  if (t.kind == Kind::ObjBegin) {
    std::uint32_t j = i + 1;
    const Token& k = r.tok(j);
    if (k.kind == Kind::Fault) return r.fault(j);
    if (!text) {
      // One single member, checked before its name is looked at.
      std::size_t count = 0;
      std::uint32_t q = j;
      while (r.tok(q).kind != Kind::ObjEnd) {
        if (r.tok(q).kind == Kind::Fault) return r.fault(q);
        // Two skips per member: one for the key, one for its value.
        if (!r.skip(q) || !r.skip(q)) return false;
        ++count;
      }
      if (count != 1) {
        std::string m(texts::kInvalidValue);
        m += "map";
        m += texts::kExpectedSep;
        m += texts::kMapSingleKey;
        return r.fail(t, std::move(m));
      }
    }
    // An empty object gets this far only in text mode; otherwise the count above has refused it.
    if (k.kind == Kind::ObjEnd) return r.fail_at(Reader::pos_start(k), std::string(texts::kExpectedValue));
    if (!read_identifier(r, k, names, n, idx, !text)) return false;
    if (!r.skip(j)) return false;
    const Token& v = r.tok(j);
    if (v.kind == Kind::Fault) return r.fault(j);
    if (v.kind != Kind::Null) return r.invalid_type(v, texts::kUnit);
    ++j;
    const Token& e = r.tok(j);
    if (e.kind == Kind::ObjEnd) {
      // For {"ok":null} with i at the opening bracket, the key is at i + 1, null at i + 2 and the
      // end at i + 3, so i moves on by 4.
      i = j + 1;
      return true;
    }
    if (e.kind == Kind::Fault) return r.fault(j);
    return r.fail_at(Reader::pos_start(e), std::string(texts::kExpectedValue));
  }
  if (text) return r.fail_at(Reader::pos_start(t), std::string(texts::kExpectedValue));
  return r.invalid_type(t, texts::kStringOrMap);
}

namespace detail {

// Unlike read_variant_name, this does not accept the {"name":null} object form; a tag given as an
// object is an invalid type.
bool read_internal_tag(const Reader& r, std::uint32_t& i, const std::string_view* names, std::size_t n,
                       std::size_t& idx) {
  const Token& t = r.tok(i);
  if (t.kind == Kind::Fault) return r.fault(i);
  if (!read_identifier(r, t, names, n, idx, r.mode != Mode::Text)) return false;
  ++i;
  return true;
}

}  // namespace detail

// The next read() on the same thread overwrites this tape, so a codec must not call read() while a
// document from here is still being walked. read_value uses a Doc of its own.
Doc& thread_doc() {
  thread_local Doc doc;
  return doc;
}

}  // namespace zazu_json
