#pragma once
// Debug texts of the values the JSON layer knows, derived from the same tables
// that read and write them, for log lines and test messages:
//
//   Name { member: value, ... }     a record (its table's name; a record without
//                                   members is its name alone)
//   "text"                          a string, quoted by zazu_base::debug_quote
//   Some(value) / None              an optional
//   [a, b]                          a sequence
//   {"key": value}                  a map
//   Alternative { ... } / Unit      a std::variant (a tagged union): the
//                                   alternative's record, or a unit
//                                   alternative's `json_variant` (else its tag)
//   true, 12, 1.5                   booleans and numbers
//   wire_name                       an enumeration value
//   2025-03-01T12:00:00Z            a UTC date-time
//
// A member marked kSecret in its table, and any zazu_base::SecretString, is
// written as "[redacted]" whatever it holds (an absent optional secret stays
// None). The JSON text of the value is unchanged by the mark.
//
// A type that wraps one of these (a record holding only a tagged union, say)
// joins by a `debug_view(const T&)` found by argument-dependent lookup that
// returns the wrapped value.
#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/secret.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"

namespace zazu_json {

// What a secret is written as in a debug text.
inline constexpr std::string_view kRedacted = "[redacted]";

template <class T>
void debug_to(std::string& out, const T& v);

namespace detail {

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class V, class C, class A> struct is_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class T> struct is_variant : std::false_type {};
template <class... A> struct is_variant<std::variant<A...>> : std::true_type {};

template <class T>
concept DebugView = requires(const T& v) { debug_view(v); };

// The name a tagged union's unit alternative is shown by.
template <class A>
constexpr std::string_view unit_debug_name() {
  if constexpr (requires { A::json_variant; }) return A::json_variant;
  else return A::json_tag;
}

// The form a member's codec reads and writes it by (void: its own type's).
template <class C>
struct form_of {
  using type = void;
};
template <class F, class M>
struct form_of<FormCodec<F, M>> {
  using type = F;
};

template <class F, class M>
void debug_in_form(std::string& out, const M& m);

// A record by its table (form S's when given).
template <class S = void, class T>
void debug_record(std::string& out, const T& v) {
  static constexpr auto tb = TableSource<S, T>::json_table();
  out += tb.name;
  if constexpr (decltype(tb)::size == 0) {
    return;
  } else {
    out += " {";
    bool first = true;
    std::apply(
        [&](const auto&... fd) {
          auto one = [&](const auto& f) {
            using Fd = std::decay_t<decltype(f)>;
            using M = typename Fd::type;
            using Form = typename form_of<typename Fd::codec>::type;
            const M& m = f.of(v);
            out += first ? " " : ", ";
            first = false;
            out += f.name;
            out += ": ";
            if (!(f.flags & kSecret)) {
              if constexpr (std::is_void_v<Form>) debug_to(out, m);
              else debug_in_form<Form>(out, m);
            } else if constexpr (is_optional<M>::value) {
              if (m) {
                out += "Some(";
                out += kRedacted;
                out += ')';
              } else {
                out += "None";
              }
            } else {
              out += kRedacted;
            }
          };
          (one(fd), ...);
        },
        tb.fields);
    out += " }";
  }
}

// A member read and written by form F: the record (alone or in an optional,
// sequence or map) shown by the form's table.
template <class F, class M>
void debug_in_form(std::string& out, const M& m) {
  if constexpr (is_optional<M>::value) {
    if (m) {
      out += "Some(";
      debug_in_form<F>(out, *m);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (is_vector<M>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : m) {
      if (!first) out += ", ";
      first = false;
      debug_in_form<F>(out, e);
    }
    out += ']';
  } else if constexpr (is_map<M>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : m) {
      if (!first) out += ", ";
      first = false;
      out += zazu_base::debug_quote(k);
      out += ": ";
      debug_in_form<F>(out, e);
    }
    out += '}';
  } else {
    debug_record<F>(out, m);
  }
}

}  // namespace detail

// Appends the debug text of v.
template <class T>
void debug_to(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    out += zazu_base::debug_quote(v);
  } else if constexpr (std::is_same_v<T, zazu_base::SecretString>) {
    out += kRedacted;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  } else if constexpr (std::is_same_v<T, double>) {
    out += float_text(v);
  } else if constexpr (std::is_same_v<T, zazu_base::UtcTime>) {
    out += zazu_base::format_rfc3339_z(v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    dump_to(out, v);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    out += v.text.empty() ? std::string_view("null") : std::string_view(v.text);
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      out += "Some(";
      debug_to(out, *v);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (detail::is_vector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      debug_to(out, e);
    }
    out += ']';
  } else if constexpr (detail::is_map<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ", ";
      first = false;
      out += zazu_base::debug_quote(k);
      out += ": ";
      debug_to(out, e);
    }
    out += '}';
  } else if constexpr (Enum<T>) {
    out += name_of(v);
  } else if constexpr (detail::is_variant<T>::value) {
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (Record<A>) detail::debug_record(out, a);
          else out += detail::unit_debug_name<A>();
        },
        v);
  } else if constexpr (Record<T>) {
    detail::debug_record(out, v);
  } else if constexpr (detail::DebugView<T>) {
    debug_to(out, debug_view(v));
  } else {
    static_assert(!sizeof(T), "no debug text for this type: give it a json_table() or a debug_view()");
  }
}

// The debug text of v.
template <class T>
std::string debug_text(const T& v) {
  std::string out;
  debug_to(out, v);
  return out;
}

}  // namespace zazu_json
