/*
 * Builds a CLI11 command tree and produces the help, usage and error texts around it. The
 * declaration helpers add options to an App and record in a Kit, keyed by the option or command
 * pointer, what CLI11 does not hold; the renderers read both. Commands are declared first, then
 * finish_tree adds the help entries. For a command line, find_help_request looks at the raw words
 * before the parse, and check_operations inspects the tree after a successful one. Outcomes that
 * end the run are returned as an Exit, and nothing is printed here.
 */
#include "cli/cli_kit.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace zazu_cli_kit {

namespace {

constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// Passing a filter asks CLI11 for the declared subcommands. The form without one, used in
// parsed_chain, gives those met in the last parse.
std::vector<const CLI::App*> subcommands_of(const CLI::App& app) {
  std::vector<const CLI::App*> out;
  for (const CLI::App* s : const_cast<CLI::App&>(app).get_subcommands([](CLI::App*) { return true; })) {
    out.push_back(s);
  }
  return out;
}

const CLI::App* find_subcommand(const CLI::App& app, const std::string& name) {
  for (const CLI::App* s : subcommands_of(app)) {
    if (s->get_name() == name) return s;
  }
  return nullptr;
}

bool is_positional(const CLI::Option* o) { return o->get_lnames().empty() && o->get_snames().empty(); }
bool takes_value(const CLI::Option* o) { return o->get_type_size_max() > 0 && o->get_expected_max() > 0; }

// Four spaces take the place of a missing "-x, ", so long names line up in a listing. An option
// that is not positional needs a long name here, because front() is taken without a check.
std::string option_label(const CLI::Option* o) {
  if (is_positional(o)) return "<" + o->get_type_name() + ">";
  std::string s;
  if (!o->get_snames().empty()) {
    s = "-" + o->get_snames().front() + ", ";
  } else {
    s = "    ";
  }
  s += "--" + o->get_lnames().front();
  if (takes_value(o)) s += " <" + o->get_type_name() + ">";
  return s;
}

std::vector<const CLI::Option*> options_in_order(const CLI::App& app, bool positional) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* o : app.get_options()) {
    if (is_positional(o) == positional) out.push_back(o);
  }
  if (!positional) {
    // Help and version last, as in every command's listing.
    std::stable_partition(out.begin(), out.end(), [](const CLI::Option* o) {
      const auto& l = o->get_lnames();
      return l.empty() || (l.front() != "help" && l.front() != "version");
    });
  }
  return out;
}

const ArgMeta* meta_of(const Kit& kit, const CLI::Option* o) {
  auto it = kit.meta.find(o);
  return it == kit.meta.end() ? nullptr : &it->second;
}

// Gives the bracketed notes for the one-line layout, each with a leading space so that they can be
// appended straight to the help text.
std::string short_extras(const Kit& kit, const CLI::Option* o) {
  std::string s;
  const ArgMeta* m = meta_of(kit, o);
  if (!o->get_envname().empty()) s += " [env: " + o->get_envname() + "]";
  if (m && !m->default_text.empty()) s += " [default: " + m->default_text + "]";
  if (m && !m->possible.empty()) {
    s += " [possible values: ";
    for (std::size_t i = 0; i < m->possible.size(); ++i) s += (i ? ", " : "") + m->possible[i].first;
    s += "]";
  }
  return s;
}

// Blank lines stay free of padding. The loop also runs when `start` equals the size, so an empty
// text yields one blank line and a text ending in a newline gains one after it.
std::string indent_lines(const std::string& text, const std::string& pad) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += line.empty() ? "\n" : pad + line + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string help_text_of(const CLI::Option* o, bool long_form) {
  const auto& l = o->get_lnames();
  if (!l.empty() && l.front() == "help") return long_form ? "Print help (see a summary with '-h')" : "Print help";
  return o->get_description();
}

// The second column starts two spaces after the widest label: beside a label of 7 bytes, one of 4
// is followed by 5 spaces. Widths are counted in bytes, so labels outside ASCII would shift the
// column.
std::string render_table(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t w = 0;
  for (const auto& [l, _] : rows) w = std::max(w, l.size());
  std::string out;
  for (const auto& [l, d] : rows) {
    std::string line = "  " + l;
    if (!d.empty()) line += std::string(w - l.size() + 2, ' ') + d;
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string lossy(std::string_view v) {
  std::string out;
  std::size_t i = 0;
  while (i < v.size()) {
    // A well-formed sequence as it is; each byte of a malformed one as one
    // replacement character.
    const std::size_t start = i;
    // decode_utf8 moves `i` past what it has read, which is why `start` is saved first and why the
    // loop comes to an end.
    if (zazu_base::decode_utf8(v, i))
      out.append(v.substr(start, i - start));
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string check_path(const std::string& v) { return v.empty() ? "a value is required but none was supplied" : ""; }

std::string check_text(const std::string& v) {
  return zazu_base::is_valid_utf8(v) ? "" : "invalid UTF-8 was detected in value '" + lossy(v) + "'";
}

std::optional<std::uint64_t> parse_u64(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // Checking for digits first rejects a second sign, as in "++5", and leaves overflow as the
  // failure from_chars has to report: 18446744073709551616 gives nullopt instead of wrapping.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> parse_i64(std::string_view v) {
  bool neg = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    neg = v.front() == '-';
    v.remove_prefix(1);
  }
  // parse_u64 accepts a '+' of its own, so "-+5" would pass as -5. Replacing such a rest, or an
  // empty one, with "x" makes it fail there.
  auto mag = parse_u64(v.empty() || v.front() == '+' ? std::string_view("x") : v);
  if (!mag) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (neg) {
    if (*mag > kMax + 1) return std::nullopt;
    // The magnitude 9223372036854775808 is valid only with a minus sign. It does not fit in
    // int64_t, so the minimum is returned directly instead of being negated.
    return *mag == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*mag);
  }
  if (*mag > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*mag);
}

// The callback keeps a reference to `dest`, which must therefore stay in place until parsing is
// over. `dest` remains empty when the option is absent, which lets callers tell that from an empty
// value.
CLI::Option* add_value(Kit& kit, CLI::App& app, const std::string& names, std::optional<std::string>& dest,
                       const std::string& value_name, const std::string& help) {
  CLI::Option* o = app.add_option(
      names,
      [&dest](const CLI::results_t& r) {
        dest = r.back();
        return true;
      },
      help);
  o->type_name(value_name)->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  kit.meta[o];
  return o;
}

CLI::Option* add_list(Kit& kit, CLI::App& app, const std::string& names, std::vector<std::string>& dest,
                      const std::string& value_name, const std::string& help) {
  CLI::Option* o = app.add_option(
      names,
      [&dest](const CLI::results_t& r) {
        dest.insert(dest.end(), r.begin(), r.end());
        return true;
      },
      help);
  // Without extra arguments an occurrence takes just one word, so a following word is left for a
  // positional. With the comma delimiter, "--x a,b --x c" collects a, b and c.
  o->type_name(value_name)
      ->type_size(1)
      ->expected(1)
      ->allow_extra_args(false)
      ->delimiter(',')
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  kit.meta[o];
  return o;
}

CLI::Option* add_positional(Kit& kit, CLI::App& app, const std::string& name, std::optional<std::string>& dest,
                            const std::string& value_name, const std::string& help) {
  CLI::Option* o = add_value(kit, app, name, dest, value_name, help);
  o->required();
  return o;
}

CLI::Option* add_flag(Kit& kit, CLI::App& app, const std::string& names, bool& dest, const std::string& help) {
  CLI::Option* o = app.add_flag(names, dest, help);
  // Refusing overrides makes "--flag=false" an error, which error_message words for the user.
  o->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
  kit.meta[o];
  return o;
}

void set_possible(Kit& kit, CLI::Option* opt, std::vector<std::pair<std::string, std::string>> values) {
  std::string listed;
  for (std::size_t i = 0; i < values.size(); ++i) listed += (i ? ", " : "") + values[i].first;
  // The validator gets its own copy of the names, since `values` is moved into the metadata below
  // and the check runs later, during the parse.
  auto names = values;
  opt->check(CLI::Validator(
      [names, listed](std::string& v) -> std::string {
        for (const auto& [n, _] : names) {
          if (v == n) return "";
        }
        return "invalid value '" + lossy(v) + "' [possible values: " + listed + "]";
      },
      "", "possible values"));
  kit.meta[opt].possible = std::move(values);
}

void set_default(Kit& kit, CLI::Option* opt, const std::string& shown) { kit.meta[opt].default_text = shown; }

// The requirement is only recorded here, not given to CLI11. The parse thus succeeds without an
// operation, and check_operations can answer with the group's help instead of a parser error.
CLI::App* add_group(Kit& kit, CLI::App& parent, const std::string& name, const std::string& about) {
  CLI::App* g = parent.add_subcommand(name, about);
  kit.needs_operation[g] = true;
  return g;
}

// Call this once all commands are declared. The list of subcommands is taken before "help" is
// added, so the recursion never enters a "help" command. That command loses its own help flag and
// accepts extra words, which name the command to explain.
void finish_tree(CLI::App& root) {
  root.set_help_flag("-h,--help", "Print help");
  auto subs = root.get_subcommands([](CLI::App*) { return true; });
  for (CLI::App* s : subs) finish_tree(*s);
  if (!subs.empty()) {
    CLI::App* h = root.add_subcommand("help", kHelpAbout);
    h->set_help_flag();
    h->allow_extras();
  }
}

// Follows the first parsed subcommand at each level, so the last entry is the one command in the
// chain without a parsed subcommand.
std::vector<const CLI::App*> parsed_chain(const CLI::App& root) {
  std::vector<const CLI::App*> chain{&root};
  for (;;) {
    auto subs = chain.back()->get_subcommands();
    if (subs.empty()) break;
    chain.push_back(subs.front());
  }
  return chain;
}

std::string command_path(const CLI::App& app) {
  std::vector<std::string> parts;
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) parts.push_back(a->get_name());
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += (out.empty() ? "" : " ") + *it;
  return out;
}

// Angle brackets mark what must be given and square ones what may be left out. A group from
// add_group called "wallet" under "app", with no positionals, reads "Usage: app wallet [OPTIONS]
// <COMMAND>".
std::string usage_line(const Kit& kit, const CLI::App& app) {
  std::string s = "Usage: " + command_path(app) + " [OPTIONS]";
  for (const CLI::Option* p : options_in_order(app, true)) {
    s += p->get_required() ? " <" + p->get_type_name() + ">" : " [" + p->get_type_name() + "]";
  }
  if (!subcommands_of(app).empty()) {
    auto it = kit.needs_operation.find(&app);
    s += (it != kit.needs_operation.end() && it->second) ? " <COMMAND>" : " [COMMAND]";
  }
  return s;
}

// Both forms share the description, usage line and command table. They differ in the argument
// sections: the short form gives each option a table row, the long form an indented block.
std::string render_help(const Kit& kit, const CLI::App& app, bool long_form) {
  std::string out;
  if (!app.get_description().empty()) out += app.get_description() + "\n\n";
  out += usage_line(kit, app) + "\n";

  auto subs = subcommands_of(app);
  if (!subs.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CLI::App* s : subs) rows.emplace_back(s->get_name(), s->get_description());
    out += "\nCommands:\n" + render_table(rows);
  }

  auto section = [&](const char* title, const std::vector<const CLI::Option*>& opts) {
    if (opts.empty()) return;
    out += std::string("\n") + title + ":\n";
    if (!long_form) {
      std::vector<std::pair<std::string, std::string>> rows;
      for (const CLI::Option* o : opts) rows.emplace_back(option_label(o), help_text_of(o, false) + short_extras(kit, o));
      out += render_table(rows);
      return;
    }
    const std::string pad(10, ' ');
    for (std::size_t i = 0; i < opts.size(); ++i) {
      const CLI::Option* o = opts[i];
      const ArgMeta* m = meta_of(kit, o);
      // The long help replaces the short text when there is one; the notes and possible values
      // follow as blocks of their own.
      std::string text = (m && !m->long_help.empty()) ? m->long_help : help_text_of(o, true);
      std::string extras;
      if (!o->get_envname().empty()) extras += "[env: " + o->get_envname() + "]";
      if (m && !m->default_text.empty()) extras += (extras.empty() ? "" : "\n") + ("[default: " + m->default_text + "]");
      out += "  " + option_label(o) + "\n" + indent_lines(text, pad);
      if (!extras.empty()) out += "\n" + indent_lines(extras, pad);
      if (m && !m->possible.empty()) {
        // One value with help is enough to switch to a list with a line per value; otherwise the
        // values share one bracketed line.
        bool any_help = std::any_of(m->possible.begin(), m->possible.end(), [](const auto& p) { return !p.second.empty(); });
        std::string pv;
        if (any_help) {
          pv = "Possible values:";
          for (const auto& [n, h] : m->possible) pv += "\n- " + n + (h.empty() ? "" : ": " + h);
        } else {
          pv = "[possible values: ";
          for (std::size_t k = 0; k < m->possible.size(); ++k) pv += (k ? ", " : "") + m->possible[k].first;
          pv += "]";
        }
        out += "\n" + indent_lines(pv, pad);
      }
      if (i + 1 < opts.size()) out += "\n";
    }
  };
  section("Arguments", options_in_order(app, true));
  section("Options", options_in_order(app, false));
  return out;
}

// Walks the words as the parser would, but validates almost nothing, so "--help" is answered even
// if a required argument is missing. `cur` is the command reached so far and decides whose help is
// shown. The version flags count only before the first subcommand.
std::optional<Exit> find_help_request(const Kit& kit, const CLI::App& root, const std::vector<std::string>& args,
                                      const std::string& version_text) {
  const CLI::App* cur = &root;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "-h" || a == "--help") return Exit{0, render_help(kit, *cur, a == "--help"), ""};
    if (cur == &root && (a == "-V" || a == "--version")) return Exit{0, version_text + "\n", ""};
    if (a.size() > 1 && a[0] == '-') {
      if (a.find('=') != std::string::npos) continue;
      std::string name = a;
      if (a[1] != '-' && a.size() > 2) continue;  // a short option with its value attached
      const CLI::Option* o = cur->get_option_no_throw(name);
      // The value of an option is skipped, so in "--name help" or "--name -h" the second word is
      // not taken for a request. A form with '=' carries its value in the same word and skips
      // nothing.
      if (o != nullptr && takes_value(o)) ++i;
      continue;
    }
    const CLI::App* sub = find_subcommand(*cur, a);
    if (sub == nullptr) continue;  // a positional value
    if (a == "help") {
      const CLI::App* target = cur;
      // The words after "help" lead down from the current command, so "help wallet create" shows
      // the page of "wallet create". The first word that is no subcommand, or a second "help",
      // ends in a usage error with status 2.
      for (std::size_t k = i + 1; k < args.size(); ++k) {
        const CLI::App* next = find_subcommand(*target, args[k]);
        if (next == nullptr || args[k] == "help") {
          return usage_error(kit, *cur, "unrecognized subcommand '" + lossy(args[k]) + "'");
        }
        target = next;
      }
      return Exit{0, render_help(kit, *target, true), ""};
    }
    cur = sub;
  }
  return std::nullopt;
}

std::string error_message(const CLI::ParseError& e, const CLI::App& at) {
  std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // Leftover words are stored on the command that collected them, which may be a parent of `at`,
    // so the search climbs towards the root.
    for (const CLI::App* a = &at; a != nullptr; a = a->get_parent()) {
      auto rest = a->remaining(false);
      if (!rest.empty()) return "unexpected argument '" + lossy(rest.front()) + "' found";
    }
  }
  // This case and the next recognise CLI11's own wording. If that wording differs, the message
  // falls through to the plain text below.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && what.find("At Most") != std::string::npos) {
    return "the argument '" + what.substr(0, what.find(':')) + "' cannot be used multiple times";
  }
  if (auto p = what.find(" was given a disallowed flag override"); p != std::string::npos) {
    return "the flag '--" + what.substr(0, p) + "' takes no value";
  }
  return lossy(what);
}

Exit usage_error(const Kit& kit, const CLI::App& at, const std::string& message) {
  return Exit{2, "", "error: " + message + "\n\n" + usage_line(kit, at) + "\n\nFor more information, try '--help'.\n"};
}

std::optional<Exit> check_operations(const Kit& kit, const CLI::App& root) {
  for (const CLI::App* a : parsed_chain(root)) {
    auto it = kit.needs_operation.find(a);
    // Only the end of the chain can meet this condition, so a group whose operation was given
    // passes.
    if (it != kit.needs_operation.end() && it->second && a->get_subcommands().empty()) {
      return Exit{2, "", render_help(kit, *a, false)};
    }
  }
  return std::nullopt;
}

}  // namespace zazu_cli_kit
