/*
 * Reads TOML text with toml++ and hands out either the database path alone or the three section
 * tables as JSON. Both readers go through parse, which turns the library's exception into a
 * ConfigError carrying line and column. The conversion to JSON walks the node tree recursively and
 * judges no values, apart from marking date-times outside the key bindings so that they do not
 * pass as text.
 */
#include "config/toml_io.hpp"

#include <nlohmann/json.hpp>
#include <sstream>
#include <toml++/toml.h>

#include "base/json_escape.hpp"

namespace zazu_config::toml_io {
namespace {

std::string position_suffix(const toml::source_region& src) {
  return " at line " + std::to_string(src.begin.line) + " column " + std::to_string(src.begin.column);
}

std::expected<toml::table, ConfigError> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(ConfigError::parse(std::string(e.description()) + position_suffix(e.source())));
  }
}

// Describes a value for an "invalid type" message. Numbers and booleans include the value, such as
// integer `42`; the other kinds are named without it.
std::string kind_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      std::ostringstream s;
      s << n.as_floating_point()->get();
      return "floating point `" + s.str() + "`";
    }
    case toml::node_type::boolean: return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    default: return "value";
  }
}

std::string datetime_text(const toml::node& n) {
  std::ostringstream s;
  // Each cast gives null unless the node has exactly that type, so at most one branch prints;
  // another kind of node would give an empty text.
  if (auto d = n.as_date()) s << *d;
  else if (auto t = n.as_time()) s << *t;
  else if (auto dt = n.as_date_time()) s << *dt;
  return s.str();
}

// Declared ahead because tables and their values convert each other recursively.
nlohmann::json to_json(const toml::node& n, bool in_keybindings);

nlohmann::json table_to_json(const toml::table& t, bool in_keybindings) {
  nlohmann::json obj = nlohmann::json::object();
  // The flag is handed down unchanged, so a date-time at any depth below the key bindings is
  // treated as one of theirs.
  for (const auto& [k, v] : t) obj[std::string(k.str())] = to_json(v, in_keybindings);
  return obj;
}

nlohmann::json to_json(const toml::node& n, bool in_keybindings) {
  switch (n.type()) {
    case toml::node_type::table: return table_to_json(*n.as_table(), in_keybindings);
    case toml::node_type::array: {
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& e : *n.as_array()) arr.push_back(to_json(e, in_keybindings));
      return arr;
    }
    case toml::node_type::string: return n.as_string()->get();
    case toml::node_type::integer: {
      const std::int64_t v = n.as_integer()->get();
      // nlohmann's own parser stores non-negative integers as unsigned and negative ones as
      // signed. Doing the same here gives 5 and -5 the number types they would have if read from
      // JSON text.
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return v;
    }
    case toml::node_type::floating_point: return n.as_floating_point()->get();
    case toml::node_type::boolean: return n.as_boolean()->get();
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: {
      // A key combination takes a date-time by its text form; every other
      // place refuses it as a wrong kind of value.
      if (in_keybindings) return datetime_text(n);
      // The nested braces make an object with one member rather than an array, because the inner
      // pair starts with a string.
      return nlohmann::json{{"$__toml_private_datetime", datetime_text(n)}};
    }
    default: return nullptr;
  }
}

}  // namespace

std::expected<std::optional<std::string>, ConfigError> read_db_path(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  const toml::node* n = doc->get("db_path");
  // A missing key is no error: the caller gets an empty optional and can tell it from a key of the
  // wrong type.
  if (n == nullptr) return std::optional<std::string>{};
  if (auto s = n->as_string()) return std::optional<std::string>{s->get()};
  // For `db_path = 5` this reads "invalid type: integer `5`, expected a path for key `db_path`",
  // followed by the position.
  return std::unexpected(ConfigError::parse("invalid type: " + kind_name(*n) + ", expected a path for key `db_path`" +
                                            position_suffix(n->source())));
}

std::expected<nlohmann::json, ConfigError> read_sections(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  nlohmann::json out = nlohmann::json::object();
  for (const char* name : {"settings", "keybindings", "wallet"}) {
    const toml::node* n = doc->get(name);
    if (n == nullptr) continue;
    const bool kb = std::string_view(name) == "keybindings";
    nlohmann::json section = to_json(*n, kb);
    // The positional form of the bindings ignores elements after the 31st.
    if (kb && section.is_array() && section.size() > 31) section.erase(section.begin() + 31, section.end());
    out[name] = std::move(section);
  }
  return out;
}

// A basic string: escaped as JSON is, with upper-case hex digits and DEL
// escaped too.
std::string quote(std::string_view s) {
  std::string out;
  // TOML does not allow a raw DEL in a basic string, though JSON does, hence the extra option.
  zazu_base::append_json_string(out, s, {.upper_hex = true, .escape_del = true});
  return out;
}

}  // namespace zazu_config::toml_io
