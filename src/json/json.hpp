#pragma once
// The strict JSON layer: typed readers and compact writers for records,
// enumerations and tagged unions, with exact refusal texts.
//
// ---------------------------------------------------------------------------
// Declaring a record
// ---------------------------------------------------------------------------
//   struct WalletSendParams {
//     std::string wallet_id;
//     std::optional<std::string> memo;      // optional: absent or null reads as none
//     std::string network = "solana";       // defaulted (see kDefault): absent keeps this
//     static constexpr auto json_table() {
//       using T = WalletSendParams;
//       return zazu_json::table<T>("WalletSend",              // name used in messages
//                                  zazu_json::field("wallet_id", &T::wallet_id),
//                                  zazu_json::field("memo", &T::memo),
//                                  zazu_json::field("network", &T::network, zazu_json::kDefault));
//     }
//   };
//
// A member is required unless it is a std::optional (optional) or carries
// kDefault (absent keeps the value the struct was initialised with; null is a
// wrong kind unless the member is a std::optional). Reading follows the text in
// order: unknown members are skipped with their value, a repeated member fails
// with "duplicate field `x`" when met, a wrong kind fails at once, and at the end
// the first missing required member in declared order fails with
// "missing field `x`". Records also read from an array of their members' values
// in declared order (turn off with `.objects_only()`); trailing members with
// kDefault may be left out there.
//
// A member may also be one of a record held inside: field("can_send",
// &T::permissions, &Permissions::can_send) reads and writes it by that name
// beside T's own members (a message that carries a record's members flat, in
// an order and with flags of its own). A member that is a record (or an
// optional, sequence or map of one) may be read and written by a form instead
// of its record's own table: field("limits", &T::limits).in_form<F>(), where
// F::json_table() is another table of the same record, naming what one
// message carries of it. Either way the record stays one type, and every
// member is reached by name.
//
// Writing puts every member in declared order (in name order under
// `.sorted_members()`, which reaches the records inside), without white space;
// an absent optional member is written as null, or left out when the table says
// `.omit_absent()` or the member carries kOmitAbsent. A member carrying kSecret
// (flags combine with |) reads and writes as any other; only its debug text
// (json/debug.hpp, debug_text) is "[redacted]".
//
// Member kinds known to the layer: std::string ("a string"), bool
// ("a boolean"), std::uint8_t/16/32/64 ("u8".."u64"), std::int32_t/64 ("i32",
// "i64"), double ("f64"), std::vector<T> ("a sequence"), std::map<std::string,T>
// and std::unordered_map<std::string,T> ("a map"; a repeated key keeps its later
// value), std::optional<T>, nlohmann::json (any value), nested records, enums
// with a `json_enum` table, tagged unions (std::variant with a Tagging
// specialisation). Add a kind by specialising zazu_json::Codec<T>.
//
// ---------------------------------------------------------------------------
// Declaring an enumeration
// ---------------------------------------------------------------------------
//   enum class Status { Ok, Error, PasswordRequired };
//   constexpr auto json_enum(Status) {       // found by argument-dependent lookup
//     return zazu_json::enum_table<Status>({"ok", "error", "password_required"});
//   }
// The names are the wire names in value order (values 0..N-1). Reading takes a
// JSON text holding a name exactly, or {"name":null}; anything else fails with
// the exact texts ("unknown variant `x`, expected one of `a`, `b`, `c`").
//
// ---------------------------------------------------------------------------
// Tagged unions
// ---------------------------------------------------------------------------
// A std::variant whose alternatives each carry `static constexpr
// std::string_view json_tag`; an alternative without a json_table() is a unit
// alternative. Specialise zazu_json::Tagging<V> to choose the form:
//   template <> struct zazu_json::Tagging<DaemonAction> {
//     static constexpr auto style = zazu_json::TagStyle::Adjacent;
//     static constexpr std::string_view name = "DaemonAction";   // messages
//   };
// Adjacent: {"type":"Name","params":{...}}, `params` may come first (held until
// `type` is known), unit alternatives carry no `params`; also [name, params].
// Internal: {"type":"tag", field...}, `type` anywhere in the object; also
// [tag, field values...].
//
// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
//   zazu_json::read<T>(text)        whole text: one value, white space around it
//   zazu_json::read_value<T>(json)  a parsed dynamic value (messages without position)
//   zazu_json::write(value)         compact text
//   zazu_json::to_value(value)      the dynamic value (objects sorted by name)
//   zazu_json::dump(json)           compact text of a dynamic value
// Every refusal message read from a text ends with " at line L column C".
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_escape.hpp"
#include "json/doc.hpp"
#include "json/texts.hpp"

namespace zazu_json {

// The layer's one error: the user-visible refusal text.
struct Error {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

// How a value is being read; decides positions and a few refusal shapes.
enum class Mode : std::uint8_t {
  Text,   // in place from a text: positions of the tokens
  Held,   // a value held before it could be interpreted (adjacent `params` before
          // `type`, members of an internally tagged object): positions are where
          // the outer reader stood; an enumeration identifier may be a variant index
  Value,  // a parsed dynamic value: no positions
};

// Shared state of one read.
struct Ctx {
  const Doc* doc = nullptr;
  std::string err;
  std::string scratch;
};

// The reading position handed to every codec: a token index moves through the
// tape; codecs advance it past the value they read.
struct Reader {
  Ctx* ctx;
  Mode mode = Mode::Text;
  std::uint32_t held_pos = 0;
  // Reading a secret member (kSecret, or a SecretString): refusals name what
  // kind of value was found, never the value itself.
  bool secret = false;

  // The reader for one member: secret when `is_secret`, and every value inside
  // a secret member stays secret.
  Reader for_member(bool is_secret) const {
    Reader r = *this;
    r.secret = secret || is_secret;
    return r;
  }

  const Doc& doc() const { return *ctx->doc; }
  const Token& tok(std::uint32_t i) const { return ctx->doc->toks[i]; }

  // Position reported for a refusal about token t: just after a scalar or the
  // closing quote of a string, at the opening bracket of a container.
  static std::uint32_t pos_after(const Token& t) {
    switch (t.kind) {
      case Kind::Str: return t.end + 1;
      case Kind::ObjBegin:
      case Kind::ArrBegin: return t.begin + 1;
      default: return t.end;
    }
  }
  // Position of the first character of token t.
  static std::uint32_t pos_start(const Token& t) { return t.kind == Kind::Str ? t.begin : t.begin + 1; }

  // Records `msg` with the position suffix the mode calls for; returns false.
  bool fail_at(std::uint32_t pos, std::string msg) const;
  bool fail(const Token& t, std::string msg) const { return fail_at(pos_after(t), std::move(msg)); }
  // Reports the document's fault at index i (a Fault token or a key that is not a string).
  bool fault(std::uint32_t i) const;
  // The text of a string token, escapes resolved (valid until the next call).
  std::string_view str(const Token& t) const;

  bool invalid_type(const Token& t, std::string_view expected) const;
  bool invalid_value_int(const Token& t, std::string_view expected) const;
  bool missing_field(const Token& end_tok, std::string_view name) const;
  bool duplicate_field(const Token& key_tok, std::string_view name) const;
  bool unknown_variant(const Token& t, std::string_view text, const std::string_view* names, std::size_t n) const;
  bool invalid_length(const Token& t, std::size_t n, std::string_view expected) const;

  // Skips the value at i (checking that it is well formed); false on a fault.
  bool skip(std::uint32_t& i) const {
    const Token& t = tok(i);
    std::uint32_t next = (t.kind == Kind::ObjBegin || t.kind == Kind::ArrBegin) ? t.next : i + 1;
    const auto f = ctx->doc->fault;
    if (f != kNoFault && f >= i && f < next) return fault(f);
    i = next;
    return true;
  }
  // The next object member's key at i: true with the key token, or false on a
  // fault. At the end of the object returns true with `end` set.
  bool next_key(std::uint32_t i, bool& end) const {
    const Token& t = tok(i);
    end = t.kind == Kind::ObjEnd;
    if (end || t.kind == Kind::Str) return true;
    return fault(t.kind == Kind::Fault ? i : ctx->doc->fault);
  }
  // A sub-reader for a held value read while this reader stands at `pos`.
  Reader held(std::uint32_t pos) const {
    Reader r = *this;
    if (mode == Mode::Text) {
      r.mode = Mode::Held;
      r.held_pos = pos;
    }
    return r;
  }
};

// Describes what was found at token t, for "invalid type" messages:
// null, map, sequence, string "x", integer `n`, floating point `x`, boolean `b`;
// for a secret member only its kind (string, integer, floating point, boolean).
std::string found(const Reader& r, const Token& t);
// Shortest text of a double that reads back to it, without exponent, with
// ".0" added to whole numbers.
std::string float_text(double d);

// Appends a JSON string: quotation mark, backslash and control characters
// escaped (\b \t \n \f \r, else \u00xx), everything else unchanged.
void write_string(std::string& out, std::string_view s);
void write_double(std::string& out, double d);
// Compact text of a dynamic value; objects come out in the value's (sorted) order.
void dump_to(std::string& out, const nlohmann::json& v);
inline std::string dump(const nlohmann::json& v) {
  std::string s;
  dump_to(s, v);
  return s;
}
// Builds the dynamic value of the tape value at i (advancing i).
bool read_dynamic(const Reader& r, std::uint32_t& i, nlohmann::json& out);

// ---------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------
template <class T, class = void>
struct Codec;  // read(const Reader&, std::uint32_t&, T&) -> bool; write(std::string&, const T&)

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <>
struct Codec<std::string> {
  static std::string expected() { return std::string(texts::kAString); }
  static bool read(const Reader& r, std::uint32_t& i, std::string& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, texts::kAString);
    decode_string(r.doc(), t, out);
    ++i;
    return true;
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return std::string(texts::kABoolean); }
  static bool read(const Reader& r, std::uint32_t& i, bool& out) {
    const Token& t = r.tok(i);
    if (t.kind == Kind::True) out = true;
    else if (t.kind == Kind::False) out = false;
    else return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, texts::kABoolean);
    ++i;
    return true;
  }
  static void write(std::string& out, bool v) { out.append(v ? std::string_view("true") : std::string_view("false")); }
};

template <class I> constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else return "i64";
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static std::string expected() { return std::string(int_name<I>()); }
  static bool read(const Reader& r, std::uint32_t& i, I& out) {
    const Token& t = r.tok(i);
    if (t.kind == Kind::UInt) {
      if (t.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return r.invalid_value_int(t, int_name<I>());
      out = static_cast<I>(t.u);
    } else if (t.kind == Kind::Int) {
      if constexpr (std::is_unsigned_v<I>) {
        return r.invalid_value_int(t, int_name<I>());
      } else {
        if (t.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return r.invalid_value_int(t, int_name<I>());
        out = static_cast<I>(t.i);
      }
    } else {
      return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, int_name<I>());
    }
    ++i;
    return true;
  }
  static void write(std::string& out, I v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static bool read(const Reader& r, std::uint32_t& i, double& out) {
    const Token& t = r.tok(i);
    if (t.kind == Kind::UInt) out = static_cast<double>(t.u);
    else if (t.kind == Kind::Int) out = static_cast<double>(t.i);
    else if (t.kind == Kind::Float) out = t.d;
    else return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, "f64");
    ++i;
    return true;
  }
  static void write(std::string& out, double v) { write_double(out, v); }
};

// Writes v with codec C; inside a record written in name order (Sorted), the
// records it holds (directly or in optionals, sequences and maps) are written
// in name order too.
template <bool Sorted, class C, class V>
void write_as(std::string& out, const V& v) {
  if constexpr (Sorted && requires { C::write_sorted(out, v); }) C::write_sorted(out, v);
  else C::write(out, v);
}

// An optional member: absent or null reads as none, none is written as null.
// `E` reads and writes the value inside.
template <class T, class E = Codec<T>>
struct OptionalCodec {
  static std::string expected() { return E::expected(); }
  static bool read(const Reader& r, std::uint32_t& i, std::optional<T>& out) {
    if (r.tok(i).kind == Kind::Null) {
      out.reset();
      ++i;
      return true;
    }
    T v{};
    if (!E::read(r, i, v)) return false;
    out = std::move(v);
    return true;
  }
  template <bool Sorted = false>
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) write_as<Sorted, E>(out, *v);
    else out.append(std::string_view("null"));
  }
  static void write_sorted(std::string& out, const std::optional<T>& v) { write<true>(out, v); }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <class T, class E = Codec<T>>
struct SequenceCodec {
  static std::string expected() { return std::string(texts::kASequence); }
  static bool read(const Reader& r, std::uint32_t& i, std::vector<T>& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::ArrBegin) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, texts::kASequence);
    out.clear();
    std::uint32_t j = i + 1;
    for (;;) {
      Kind k = r.tok(j).kind;
      if (k == Kind::ArrEnd) break;
      if (k == Kind::Fault) return r.fault(j);
      T v{};
      if (!E::read(r, j, v)) return false;
      out.push_back(std::move(v));
    }
    i = j + 1;
    return true;
  }
  template <bool Sorted = false>
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_as<Sorted, E>(out, e);
    }
    out.push_back(']');
  }
  static void write_sorted(std::string& out, const std::vector<T>& v) { write<true>(out, v); }
};
template <class T>
struct Codec<std::vector<T>> : SequenceCodec<T> {};

template <class M, class E = Codec<typename M::mapped_type>>
struct MapCodec {
  using V = typename M::mapped_type;
  static std::string expected() { return std::string(texts::kAMap); }
  static bool read(const Reader& r, std::uint32_t& i, M& out) {
    const Token& t = r.tok(i);
    if (t.kind != Kind::ObjBegin) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, texts::kAMap);
    out.clear();
    std::uint32_t j = i + 1;
    for (;;) {
      bool end;
      if (!r.next_key(j, end)) return false;
      if (end) break;
      std::string key;
      decode_string(r.doc(), r.tok(j), key);
      ++j;
      V v{};
      if (!E::read(r, j, v)) return false;
      out.insert_or_assign(std::move(key), std::move(v));
    }
    i = j + 1;
    return true;
  }
  template <bool Sorted = false>
  static void write(std::string& out, const M& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      write_as<Sorted, E>(out, v);
    }
    out.push_back('}');
  }
  static void write_sorted(std::string& out, const M& m) { write<true>(out, m); }
};
template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>> : MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

template <>
struct Codec<nlohmann::json> {
  static std::string expected() { return std::string(texts::kAnyValue); }
  static bool read(const Reader& r, std::uint32_t& i, nlohmann::json& out) { return read_dynamic(r, i, out); }
  static void write(std::string& out, const nlohmann::json& v) { dump_to(out, v); }
};

// Any JSON value kept as its text: read as the text it was written in (checked
// to be one well-formed value), written back verbatim. It carries a value from
// a writer to a typed reader without a dynamic value in between.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};
template <>
struct Codec<RawJson> {
  static std::string expected() { return std::string(texts::kAnyValue); }
  static bool read(const Reader& r, std::uint32_t& i, RawJson& out);
  static void write(std::string& out, const RawJson& v) { out += v.text.empty() ? std::string_view("null") : std::string_view(v.text); }
};

// ---------------------------------------------------------------------------
// Record tables
// ---------------------------------------------------------------------------
enum FieldFlags : unsigned {
  kNone = 0,
  kDefault = 1,     // absent (or left out at the end of the array form) keeps the initial value
  kOmitAbsent = 2,  // an absent optional member is left out when written, not written as null
  kSecret = 4,      // a key token, password or other secret: written and read as usual, but
                    // shown as "[redacted]" in debug texts (json/debug.hpp)
};

template <class F, class M>
struct FormCodec;

// How a member is reached from the record that is read or written: one of its
// own members, or a member of a record it holds (which then stands on the wire
// beside the outer record's own members, by its own name).
template <class T, class M>
struct OwnMember {
  M T::*member;
  constexpr M& of(T& v) const { return v.*member; }
  constexpr const M& of(const T& v) const { return v.*member; }
};
template <class T, class R, class M>
struct InnerMember {
  R T::*outer;
  M R::*member;
  constexpr M& of(T& v) const { return (v.*outer).*member; }
  constexpr const M& of(const T& v) const { return (v.*outer).*member; }
};

// One member of a table: its name on the wire, where it is held, its flags and
// the codec that reads and writes it (the member type's own, or a form's: see
// in_form).
template <class T, class M, class A = OwnMember<T, M>, class C = Codec<M>>
struct Field {
  std::string_view name;
  A access;
  unsigned flags;
  std::string_view alias = {};  // a second key read as this member (never written)
  using record = T;
  using type = M;
  using codec = C;
  constexpr M& of(T& v) const { return access.of(v); }
  constexpr const M& of(const T& v) const { return access.of(v); }
  constexpr bool required() const { return !(flags & kDefault) && !is_optional<M>::value; }
  // Also reads the member under `key`; both keys in one object are a repeated member.
  constexpr Field also_read_as(std::string_view key) const {
    Field f = *this;
    f.alias = key;
    return f;
  }
  // The member (a record, or an optional, sequence or map of it) is read and
  // written by the table of form F instead of its record's own: F names some
  // of the record's members, with flags of their own, as one message carries
  // them. The record stays one type; the form is how that message shows it.
  template <class F>
  constexpr Field<T, M, A, FormCodec<F, M>> in_form() const {
    return {name, access, flags, alias};
  }
  // The member is read (and written) by codec C instead of its type's own:
  // a rule one message holds a plain member to (a text that must be a UUID).
  template <class Other>
  constexpr Field<T, M, A, Other> coded_by() const {
    return {name, access, flags, alias};
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, unsigned flags = kNone) {
  return {name, OwnMember<T, M>{member}, flags};
}

// A member of the record held in `outer`, on the wire as a member of T itself:
//   field("can_send", &SlkCreate::permissions, &SlkPermissions::can_send)
template <class T, class R, class M>
constexpr Field<T, M, InnerMember<T, R, M>> field(std::string_view name, R T::*outer, M R::*member,
                                                  unsigned flags = kNone) {
  return {name, InnerMember<T, R, M>{outer, member}, flags};
}

template <class T, class... F>
struct Table {
  using record_type = T;
  std::string_view name;
  std::tuple<F...> fields;
  bool arrays = true;
  bool omit = false;
  bool sorted = false;
  static constexpr std::size_t size = sizeof...(F);
  // The record is read only from an object, never from an array.
  constexpr Table objects_only() const {
    Table t = *this;
    t.arrays = false;
    return t;
  }
  // Absent optional members are left out when written (instead of null).
  constexpr Table omit_absent() const {
    Table t = *this;
    t.omit = true;
    return t;
  }
  // Members are written in ascending byte order of their names instead of the
  // declared order, and so are those of the records inside them (in members,
  // optionals, sequences and maps; a record with a codec of its own and a
  // tagged union are written as they write themselves). Reading is unaffected.
  constexpr Table sorted_members() const {
    Table t = *this;
    t.sorted = true;
    return t;
  }
};

template <class T, class... F>
constexpr Table<T, F...> table(std::string_view name, F... f) {
  static_assert(sizeof...(F) <= 64, "a record has at most 64 members");
  static_assert((std::is_same_v<typename F::record, T> && ...), "every field of a table is a member of its record");
  return {name, std::tuple<F...>(f...), true, false, false};
}

// A type read and written by its own table (or its base's). A form (a table
// of another record, see Field::in_form) is not one.
template <class T>
concept Record = requires { T::json_table(); } &&
                 std::is_base_of_v<typename decltype(T::json_table())::record_type, T>;

// How a record is named in messages: "struct Name" unless a tagged union reads it.
struct Naming {
  std::string_view prefix = "struct ";
  std::string_view name;
  std::string text() const { return std::string(prefix) + std::string(name); }
  std::string with_count(std::size_t n) const {
    return text() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }
};

// The type whose json_table() reads and writes a T: T itself, unless a form S
// is given.
template <class S, class T>
using TableSource = std::conditional_t<std::is_void_v<S>, T, S>;

namespace detail {

// Index of the member named `key`, or -1.
template <class Tb>
inline int member_index(const Tb& tb, std::string_view key) {
  int found = -1;
  int k = 0;
  std::apply(
      [&](const auto&... f) {
        (void)(((f.name == key || (!f.alias.empty() && f.alias == key)) ? (found = k, true) : (++k, false)) || ...);
      },
      tb.fields);
  return found;
}

template <class T, class Tb>
inline bool read_member(const Tb& tb, int idx, const Reader& r, std::uint32_t& i, T& out) {
  bool ok = false;
  int k = 0;
  std::apply([&](const auto&... f) {
    (void)((k++ == idx ? (ok = std::decay_t<decltype(f)>::codec::read(r.for_member(f.flags & kSecret), i, f.of(out)),
                          true)
                       : false) ||
           ...);
  }, tb.fields);
  return ok;
}

inline std::string_view key_text(const Reader& r, const Token& t) {
  if (!t.escaped) return r.doc().raw(t);
  return r.str(t);
}

}  // namespace detail

// Reads a record from the object at i. Members named `ignore` (a tag read by the
// caller) are passed over. S: the form whose table is used (T's own by default).
template <class S = void, class T>
bool read_object(const Reader& r, std::uint32_t& i, T& out, std::string_view ignore = {}) {
  static constexpr auto tb = TableSource<S, T>::json_table();
  std::uint64_t seen = 0;
  std::uint32_t j = i + 1;
  for (;;) {
    bool end;
    if (!r.next_key(j, end)) return false;
    if (end) break;
    const Token& kt = r.tok(j);
    std::string_view key = detail::key_text(r, kt);
    int idx = detail::member_index(tb, key);
    ++j;
    if (idx < 0) {
      if (!ignore.empty() && key == ignore) {
        ++j;  // the tag's value: already read and checked by the caller
        continue;
      }
      if (!r.skip(j)) return false;
      continue;
    }
    if (seen >> idx & 1u) {
      std::string_view name;
      int k = 0;
      std::apply([&](const auto&... f) { (void)((k++ == idx ? (name = f.name, true) : false) || ...); }, tb.fields);
      return r.duplicate_field(kt, name);
    }
    seen |= std::uint64_t(1) << idx;
    if (!detail::read_member(tb, idx, r, j, out)) return false;
  }
  const Token& et = r.tok(j);
  bool ok = true;
  int k = 0;
  std::apply([&](const auto&... f) {
    (void)(((!(seen >> k & 1u) && f.required()) ? (ok = r.missing_field(et, f.name), true) : (++k, false)) || ...);
  }, tb.fields);
  if (!ok) return false;
  i = j + 1;
  return true;
}

// Reads a record's members from the array elements starting at j (the array's
// remaining elements). `naming` names the record in length refusals.
template <class S = void, class T>
bool read_elements(const Reader& r, std::uint32_t& j, T& out, const Naming& naming) {
  static constexpr auto tb = TableSource<S, T>::json_table();
  bool ok = true;
  bool ran_out = false;
  std::size_t pos = 0;
  std::apply([&](const auto&... f) {
    [[maybe_unused]] auto one = [&](const auto& fd) -> bool {  // true: stop
      const Token& t = r.tok(j);
      if (t.kind == Kind::Fault) {
        ok = r.fault(j);
        return true;
      }
      if (t.kind == Kind::ArrEnd || ran_out) {
        ran_out = true;
        if (fd.flags & kDefault) {
          ++pos;
          return false;
        }
        ok = r.invalid_length(t, pos, naming.with_count(tb.size));
        return true;
      }
      ++pos;
      if (!std::decay_t<decltype(fd)>::codec::read(r.for_member(fd.flags & kSecret), j, fd.of(out))) {
        ok = false;
        return true;
      }
      return false;
    };
    (void)(one(f) || ...);
  }, tb.fields);
  if (!ok) return false;
  const Token& t = r.tok(j);
  if (t.kind == Kind::ArrEnd) {
    ++j;
    return true;
  }
  if (t.kind == Kind::Fault) return r.fault(j);
  // Elements left over.
  if (r.mode == Mode::Text) return r.fail_at(Reader::pos_start(t), std::string(texts::kTrailingCharacters));
  std::size_t count = tb.size;
  std::uint32_t q = j;
  while (r.tok(q).kind != Kind::ArrEnd && r.tok(q).kind != Kind::Fault) {
    if (!r.skip(q)) return false;
    ++count;
  }
  if (r.tok(q).kind == Kind::Fault) return r.fault(q);
  if (r.mode == Mode::Value) return r.invalid_length(r.tok(q), count, texts::kFewerElements);
  return r.invalid_length(r.tok(q), count,
                          std::to_string(tb.size) + (tb.size == 1 ? " element in sequence" : " elements in sequence"));
}

template <class S = void, class T>
bool read_record(const Reader& r, std::uint32_t& i, T& out, const Naming& naming) {
  static constexpr auto tb = TableSource<S, T>::json_table();
  const Token& t = r.tok(i);
  if (t.kind == Kind::ObjBegin) return read_object<S>(r, i, out);
  if (t.kind == Kind::ArrBegin && tb.arrays) {
    std::uint32_t j = i + 1;
    if (!read_elements<S>(r, j, out, naming)) return false;
    i = j;
    return true;
  }
  if (t.kind == Kind::Fault) return r.fault(i);
  return r.invalid_type(t, naming.text());
}

namespace detail {

// The order in which a record's members are written: declared order, or by
// name when the table says sorted_members() or the record is written inside
// one that does.
template <class Src, bool Sorted>
constexpr auto write_order() {
  constexpr auto tb = Src::json_table();
  std::array<std::size_t, decltype(tb)::size> order{};
  std::array<std::string_view, decltype(tb)::size> names{};
  std::size_t k = 0;
  std::apply([&](const auto&... f) { ((names[k++] = f.name), ...); }, tb.fields);
  for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
  if (Sorted) {
    for (std::size_t a = 1; a < order.size(); ++a)  // insertion sort: constexpr and tiny
      for (std::size_t b = a; b > 0 && names[order[b]] < names[order[b - 1]]; --b) std::swap(order[b], order[b - 1]);
  }
  return order;
}

// Whether a member name goes on the wire as it stands (nothing in it to escape).
constexpr bool plain_name(std::string_view name) {
  for (char c : name)
    if (zazu_base::needs_escape(static_cast<unsigned char>(c))) return false;
  return true;
}

// The text `,"name":` of member F of Src's table, made once at compile time.
template <class Src, std::size_t F>
inline constexpr auto member_key = [] {
  constexpr std::string_view name = std::get<F>(Src::json_table().fields).name;
  std::array<char, name.size() + 4> key{};
  key[0] = ',';
  key[1] = '"';
  for (std::size_t i = 0; i < name.size(); ++i) key[2 + i] = name[i];
  key[name.size() + 2] = '"';
  key[name.size() + 3] = ':';
  return key;
}();

}  // namespace detail

// Writes a record by its table (form S's when given). InSorted: the record is
// written inside one whose members go in name order, and so do its own.
template <class S = void, bool InSorted = false, class T>
void write_record(std::string& out, const T& v) {
  using Src = TableSource<S, T>;
  static constexpr auto tb = Src::json_table();
  constexpr bool sorted = InSorted || tb.sorted;
  // A record without members uses neither of these.
  [[maybe_unused]] static constexpr auto order = detail::write_order<Src, sorted>();
  out.push_back('{');
  [[maybe_unused]] bool first = true;
  [[maybe_unused]] auto one = [&]<std::size_t F>(std::integral_constant<std::size_t, F>) {
    const auto& fd = std::get<F>(tb.fields);
    using Fd = std::decay_t<decltype(fd)>;
    using M = typename Fd::type;
    const M& m = fd.of(v);
    if constexpr (is_optional<M>::value) {
      if (!m && (tb.omit || (fd.flags & kOmitAbsent))) return;
    }
    if constexpr (detail::plain_name(std::get<F>(tb.fields).name)) {
      // `,"name":` in one piece (without its comma for the first member).
      constexpr auto& key = detail::member_key<Src, F>;
      out.append(key.data() + (first ? 1 : 0), key.size() - (first ? 1 : 0));
    } else {
      if (!first) out.push_back(',');
      write_string(out, fd.name);
      out.push_back(':');
    }
    first = false;
    write_as<sorted, typename Fd::codec>(out, m);
  };
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (one(std::integral_constant<std::size_t, order[K]>{}), ...);
  }(std::make_index_sequence<decltype(tb)::size>{});
  out.push_back('}');
}

template <Record T>
struct Codec<T> {
  static std::string expected() { return Naming{"struct ", T::json_table().name}.text(); }
  static bool read(const Reader& r, std::uint32_t& i, T& out) {
    return read_record(r, i, out, Naming{"struct ", T::json_table().name});
  }
  static void write(std::string& out, const T& v) { write_record(out, v); }
  static void write_sorted(std::string& out, const T& v) { write_record<void, true>(out, v); }
};

// ---------------------------------------------------------------------------
// Tables that name every member
// ---------------------------------------------------------------------------
// A record whose table is meant to carry all of it asserts so:
//   static_assert(zazu_json::names_every_member<SlkUsage>());
// and a member added to the struct without its field then fails the build
// there (the struct is an aggregate without bases). A form (a table of
// another record, see Field::in_form) asserts it of the record it reads.
namespace detail {

// Stands for any member's value, in unevaluated operands only.
struct AnyMember {
  template <class U>
  operator U&() const&& noexcept;
};

// How many members the aggregate T has: the most values it is initialised from.
template <class T, class... A>
constexpr std::size_t aggregate_members() {
  if constexpr (requires { T{A{}..., AnyMember{}}; }) return aggregate_members<T, A..., AnyMember>();
  else return sizeof...(A);
}

}  // namespace detail

// How many members the aggregate T has. A conversion that names each member
// of T by name (designated initialisers, `out.member = ...`) asserts the
// count beside it, so that a member added to T fails the build there until
// that conversion names it too:
//   static_assert(zazu_json::member_count<Wallet>() == 14, "to_wallet names every member of Wallet");
template <class T>
constexpr std::size_t member_count() {
  return detail::aggregate_members<T>();
}

template <class T>
  requires requires { T::json_table(); }
constexpr bool names_every_member() {
  using Table = decltype(T::json_table());
  return detail::aggregate_members<typename Table::record_type>() == Table::size;
}

// Forms. F::json_table() is a table of record R (see Field::in_form); the
// member is R or an optional, sequence or map of R.
template <class F, class R>
struct FormCodec {
  static std::string expected() { return Naming{"struct ", F::json_table().name}.text(); }
  static bool read(const Reader& r, std::uint32_t& i, R& out) {
    return read_record<F>(r, i, out, Naming{"struct ", F::json_table().name});
  }
  static void write(std::string& out, const R& v) { write_record<F>(out, v); }
  static void write_sorted(std::string& out, const R& v) { write_record<F, true>(out, v); }
};
template <class F, class R>
struct FormCodec<F, std::optional<R>> : OptionalCodec<R, FormCodec<F, R>> {};
template <class F, class R>
struct FormCodec<F, std::vector<R>> : SequenceCodec<R, FormCodec<F, R>> {};
template <class F, class R, class C, class A>
struct FormCodec<F, std::map<std::string, R, C, A>>
    : MapCodec<std::map<std::string, R, C, A>, FormCodec<F, R>> {};
template <class F, class R, class H, class E, class A>
struct FormCodec<F, std::unordered_map<std::string, R, H, E, A>>
    : MapCodec<std::unordered_map<std::string, R, H, E, A>, FormCodec<F, R>> {};

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------
template <class E, std::size_t N>
struct EnumTable {
  std::array<std::string_view, N> names;
  constexpr std::string_view name_of(E e) const { return names[static_cast<std::size_t>(e)]; }
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enum_table(const std::string_view (&names)[N]) {
  EnumTable<E, N> t{};
  for (std::size_t k = 0; k < N; ++k) t.names[k] = names[k];
  return t;
}

template <class E>
concept Enum = std::is_enum_v<E> && requires(E e) { json_enum(e); };

template <Enum E>
constexpr auto enum_names() {
  return json_enum(E{}).names;
}

// Wire name of an enumeration value.
template <Enum E>
constexpr std::string_view name_of(E e) {
  return json_enum(E{}).name_of(e);
}

// Looks up a name; false (after reporting "unknown variant") when it is not one.
bool lookup_name(const Reader& r, const Token& t, std::string_view text, const std::string_view* names, std::size_t n,
                 std::size_t& idx);

// Reads an enumeration's variant from the value at i: a text naming it, or an
// object with one member named by it whose value is null.
bool read_variant_name(const Reader& r, std::uint32_t& i, const std::string_view* names, std::size_t n,
                       std::size_t& idx);

template <Enum E>
struct Codec<E> {
  static std::string expected() { return "enum"; }
  static bool read(const Reader& r, std::uint32_t& i, E& out) {
    static constexpr auto names = enum_names<E>();
    std::size_t idx = 0;
    if (!read_variant_name(r, i, names.data(), names.size(), idx)) return false;
    out = static_cast<E>(idx);
    return true;
  }
  static void write(std::string& out, E v) { write_string(out, name_of(v)); }
};

// ---------------------------------------------------------------------------
// Tagged unions
// ---------------------------------------------------------------------------
enum class TagStyle { Adjacent, Internal };

template <class V>
struct Tagging;  // style, name; optional: tag ("type"), content ("params")

template <class V>
concept Tagged = requires { Tagging<V>::style; Tagging<V>::name; };

template <class A>
concept UnitAlt = !Record<A>;

namespace detail {

template <class V>
constexpr std::string_view tag_member() {
  if constexpr (requires { Tagging<V>::tag; }) return Tagging<V>::tag;
  else return "type";
}
template <class V>
constexpr std::string_view content_member() {
  if constexpr (requires { Tagging<V>::content; }) return Tagging<V>::content;
  else return "params";
}

template <class V, std::size_t... I>
constexpr auto tags_of(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, V>::json_tag...};
}
template <class V>
constexpr auto tags() {
  return tags_of<V>(std::make_index_sequence<std::variant_size_v<V>>{});
}

// The variant name used in messages: `json_variant` when the alternative has
// one, else (adjacent tagging) its tag, else its table's name.
template <class A>
constexpr std::string_view alt_name() {
  if constexpr (requires { A::json_variant; }) return A::json_variant;
  else return A::json_tag;
}
template <class A>
constexpr std::string_view internal_name() {
  if constexpr (requires { A::json_variant; }) return A::json_variant;
  else if constexpr (Record<A>) return A::json_table().name;
  else return A::json_tag;
}

// Runs f.template operator()<A>() for the alternative of index idx.
template <class V, class F, std::size_t... I>
bool visit_index(std::size_t idx, F&& f, std::index_sequence<I...>) {
  bool ok = false;
  (void)((I == idx ? (ok = f.template operator()<I>(), true) : false) || ...);
  return ok;
}

// Parameters of an adjacently tagged alternative from the value at i.
template <class V, std::size_t I>
bool read_adjacent_content(const Reader& r, std::uint32_t& i, V& out) {
  using A = std::variant_alternative_t<I, V>;
  const Token& t = r.tok(i);
  if (t.kind == Kind::Fault) return r.fault(i);
  if constexpr (UnitAlt<A>) {
    if (t.kind != Kind::Null)
      return r.invalid_type(t, "unit variant " + std::string(Tagging<V>::name) + "::" + std::string(alt_name<A>()));
    ++i;
    out.template emplace<I>();
    return true;
  } else {
    if (t.kind != Kind::ObjBegin)
      return r.invalid_type(t, "struct variant " + std::string(Tagging<V>::name) + "::" + std::string(alt_name<A>()));
    A a{};
    if (!read_object(r, i, a)) return false;
    out.template emplace<I>(std::move(a));
    return true;
  }
}

template <class V>
bool read_adjacent_content_at(std::size_t idx, const Reader& r, std::uint32_t& i, V& out) {
  return visit_index<V>(idx, [&]<std::size_t I>() { return read_adjacent_content<V, I>(r, i, out); },
                        std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V>
bool read_adjacent(const Reader& r, std::uint32_t& i, V& out) {
  static constexpr auto names = tags<V>();
  constexpr std::string_view tag = tag_member<V>();
  constexpr std::string_view content = content_member<V>();
  const std::string expecting = "adjacently tagged enum " + std::string(Tagging<V>::name);
  const Token& t = r.tok(i);
  if (t.kind == Kind::ObjBegin) {
    enum { Start, Known, Held, Complete } st = Start;
    std::size_t idx = 0;
    std::uint32_t held = 0;
    std::uint32_t j = i + 1;
    for (;;) {
      bool end;
      if (!r.next_key(j, end)) return false;
      if (end) break;
      const Token& kt = r.tok(j);
      std::string_view key = key_text(r, kt);
      ++j;
      if (key == tag) {
        if (st == Known || st == Complete) return r.duplicate_field(kt, tag);
        if (!read_variant_name(r, j, names.data(), names.size(), idx)) return false;
        if (st == Held) {
          std::uint32_t h = held;
          Reader hr = r.held(Reader::pos_after(r.tok(j - 1)));
          if (!read_adjacent_content_at(idx, hr, h, out)) return false;
          st = Complete;
        } else {
          st = Known;
        }
      } else if (key == content) {
        if (st == Held || st == Complete) return r.duplicate_field(kt, content);
        if (st == Known) {
          if (!read_adjacent_content_at(idx, r, j, out)) return false;
          st = Complete;
        } else {
          held = j;
          if (!r.skip(j)) return false;
          st = Held;
        }
      } else {
        if (!r.skip(j)) return false;
      }
    }
    const Token& et = r.tok(j);
    if (st == Start || st == Held) return r.missing_field(et, tag);
    if (st == Known) {
      bool unit = visit_index<V>(idx, [&]<std::size_t I>() {
        if constexpr (UnitAlt<std::variant_alternative_t<I, V>>) {
          out.template emplace<I>();
          return true;
        } else {
          return false;
        }
      }, std::make_index_sequence<std::variant_size_v<V>>{});
      if (!unit) return r.missing_field(et, content);
    }
    i = j + 1;
    return true;
  }
  if (t.kind == Kind::ArrBegin) {
    std::uint32_t j = i + 1;
    const Token& a = r.tok(j);
    if (a.kind == Kind::Fault) return r.fault(j);
    if (a.kind == Kind::ArrEnd) return r.invalid_length(a, 0, expecting);
    if (a.kind != Kind::Str) return r.invalid_type(a, texts::kVariantIdentifier);
    std::size_t idx = 0;
    if (!lookup_name(r, a, r.str(a), names.data(), names.size(), idx)) return false;
    ++j;
    const Token& b = r.tok(j);
    if (b.kind == Kind::Fault) return r.fault(j);
    if (b.kind == Kind::ArrEnd) return r.invalid_length(b, 1, expecting);
    if (!read_adjacent_content_at(idx, r, j, out)) return false;
    const Token& c = r.tok(j);
    if (c.kind == Kind::ArrEnd) {
      i = j + 1;
      return true;
    }
    if (c.kind == Kind::Fault) return r.fault(j);
    if (r.mode == Mode::Text) return r.fail_at(Reader::pos_start(c), std::string(texts::kTrailingCharacters));
    std::size_t count = 2;
    while (r.tok(j).kind != Kind::ArrEnd) {
      if (!r.skip(j)) return false;
      ++count;
    }
    return r.invalid_length(r.tok(j), count, r.mode == Mode::Value ? std::string(texts::kFewerElements)
                                                                   : std::string("2 elements in sequence"));
  }
  if (t.kind == Kind::Fault) return r.fault(i);
  return r.invalid_type(t, expecting);
}

// The tag of an internally tagged union: a text, or (held or parsed values only)
// the variant's index.
bool read_internal_tag(const Reader& r, std::uint32_t& i, const std::string_view* names, std::size_t n,
                       std::size_t& idx);

template <class V, std::size_t I>
bool read_internal_alt(const Reader& r, std::uint32_t obj, bool array, std::uint32_t elems, V& out) {
  using A = std::variant_alternative_t<I, V>;
  if constexpr (UnitAlt<A>) {
    // A unit alternative ignores the other members of an object, but in the
    // array form nothing may follow its tag.
    (void)obj;
    if (array && r.tok(elems).kind != Kind::ArrEnd) {
      std::size_t count = 0;
      std::uint32_t q = elems;
      while (r.tok(q).kind != Kind::ArrEnd) {
        if (!r.skip(q)) return false;
        ++count;
      }
      return r.invalid_length(r.tok(q), count, "0 elements in sequence");
    }
    out.template emplace<I>();
    return true;
  } else {
    A a{};
    Naming naming{"struct variant ", {}};
    std::string prefix = "struct variant " + std::string(Tagging<V>::name) + "::";
    naming.prefix = prefix;
    naming.name = internal_name<A>();
    if (array) {
      std::uint32_t j = elems;
      if (!read_elements(r, j, a, naming)) return false;
    } else {
      std::uint32_t j = obj;
      if (!read_object(r, j, a, tag_member<V>())) return false;
    }
    out.template emplace<I>(std::move(a));
    return true;
  }
}

template <class V>
bool read_internal(const Reader& r, std::uint32_t& i, V& out) {
  static constexpr auto names = tags<V>();
  constexpr std::string_view tag = tag_member<V>();
  const Token& t = r.tok(i);
  std::size_t idx = 0;
  if (t.kind == Kind::ObjBegin) {
    bool have = false;
    std::uint32_t j = i + 1;
    for (;;) {
      bool end;
      if (!r.next_key(j, end)) return false;
      if (end) break;
      const Token& kt = r.tok(j);
      std::string_view key = key_text(r, kt);
      ++j;
      if (key == tag) {
        if (have) return r.duplicate_field(kt, tag);
        have = true;
        if (!read_internal_tag(r, j, names.data(), names.size(), idx)) return false;
      } else if (!r.skip(j)) {
        return false;
      }
    }
    if (!have) return r.missing_field(r.tok(j), tag);
    Reader hr = r.held(Reader::pos_after(r.tok(j)));
    std::uint32_t obj = i;
    if (!visit_index<V>(idx, [&]<std::size_t I>() { return read_internal_alt<V, I>(hr, obj, false, 0, out); },
                        std::make_index_sequence<std::variant_size_v<V>>{}))
      return false;
    i = j + 1;
    return true;
  }
  if (t.kind == Kind::ArrBegin) {
    // Every element is taken (and checked) before the variant reads them.
    std::uint32_t j = i + 1;
    if (r.tok(j).kind == Kind::ArrEnd) return r.missing_field(r.tok(j), tag);
    std::uint32_t q = j;
    while (r.tok(q).kind != Kind::ArrEnd) {
      if (!r.skip(q)) return false;
    }
    if (!read_internal_tag(r, j, names.data(), names.size(), idx)) return false;
    Reader hr = r.held(Reader::pos_after(r.tok(q)));
    std::uint32_t elems = j;
    if (!visit_index<V>(idx, [&]<std::size_t I>() { return read_internal_alt<V, I>(hr, 0, true, elems, out); },
                        std::make_index_sequence<std::variant_size_v<V>>{}))
      return false;
    i = q + 1;
    return true;
  }
  if (t.kind == Kind::Fault) return r.fault(i);
  return r.invalid_type(t, "internally tagged enum " + std::string(Tagging<V>::name));
}

template <class V>
void write_tagged(std::string& out, const V& v) {
  constexpr std::string_view tag = tag_member<V>();
  std::visit([&](const auto& a) {
    using A = std::decay_t<decltype(a)>;
    out.push_back('{');
    write_string(out, tag);
    out.push_back(':');
    write_string(out, A::json_tag);
    if constexpr (Record<A>) {
      if constexpr (Tagging<V>::style == TagStyle::Adjacent) {
        out.push_back(',');
        write_string(out, content_member<V>());
        out.push_back(':');
        write_record(out, a);
        out.push_back('}');
      } else {
        std::string rec;
        write_record(rec, a);
        if (rec.size() > 2) {
          out.push_back(',');
          out.append(rec, 1, rec.size() - 1);
        } else {
          out.push_back('}');
        }
      }
    } else {
      out.push_back('}');
    }
  }, v);
}

}  // namespace detail

template <Tagged V>
struct Codec<V> {
  static std::string expected() {
    return (Tagging<V>::style == TagStyle::Adjacent ? "adjacently tagged enum " : "internally tagged enum ") +
           std::string(Tagging<V>::name);
  }
  static bool read(const Reader& r, std::uint32_t& i, V& out) {
    if constexpr (Tagging<V>::style == TagStyle::Adjacent) return detail::read_adjacent(r, i, out);
    else return detail::read_internal(r, i, out);
  }
  static void write(std::string& out, const V& v) { detail::write_tagged(out, v); }
};

// The tag text of a tagged union's value.
template <Tagged V>
std::string_view tag_of(const V& v) {
  return std::visit([](const auto& a) { return std::string_view(std::decay_t<decltype(a)>::json_tag); }, v);
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

// Reads T from the whole document (white space around the value allowed).
template <class T, class C = Codec<T>>
std::expected<T, Error> read_doc(const Doc& doc, Mode mode = Mode::Text) {
  Ctx ctx;
  ctx.doc = &doc;
  Reader r{&ctx, mode, 0};
  std::uint32_t i = 0;
  T out{};
  if (!C::read(r, i, out)) return std::unexpected(Error{std::move(ctx.err)});
  if (i < doc.toks.size()) {  // the tape holds a fault after the value: trailing text
    r.fault(i);
    return std::unexpected(Error{std::move(ctx.err)});
  }
  return out;
}

// The tape used by read(): one per thread, reused.
Doc& thread_doc();

template <class T>
std::expected<T, Error> read(std::string_view text) {
  Doc& doc = thread_doc();
  parse_into(doc, text);
  return read_doc<T>(doc);
}

template <class T>
std::expected<T, Error> read_value(const nlohmann::json& value) {
  Doc doc;
  from_value_into(doc, value);
  return read_doc<T>(doc, Mode::Value);
}

// A record read and written alone by form F's table (see Field::in_form).
template <class F>
auto read_in_form(std::string_view text) {
  using T = typename decltype(F::json_table())::record_type;
  Doc& doc = thread_doc();
  parse_into(doc, text);
  return read_doc<T, FormCodec<F, T>>(doc);
}
template <class F, class T>
std::string write_in_form(const T& v) {
  std::string s;
  FormCodec<F, T>::write(s, v);
  return s;
}

template <class T>
void write_to(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string write(const T& v) {
  std::string s;
  Codec<T>::write(s, v);
  return s;
}

// The dynamic value of a record, list or enumeration (objects sorted by name).
template <class T>
nlohmann::json to_value(const T& v) {
  std::string s = write(v);
  auto r = read<nlohmann::json>(s);
  return r ? std::move(*r) : nlohmann::json();
}

// Parses a whole text into the dynamic value with this layer's rules and texts.
inline std::expected<nlohmann::json, Error> parse_value(std::string_view text) { return read<nlohmann::json>(text); }

}  // namespace zazu_json
