#pragma once
// Shared pieces of the command-line grammar built on CLI11: help pages and
// usage lines in one layout, argument metadata that CLI11 cannot hold (long
// help, possible values with their help), value checks and the walk that
// finds help and version requests before parsing.
//
// Include only from the .cpp files that declare commands: it pulls in CLI11.
#include <CLI/CLI.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zazu_cli_kit {

struct ArgMeta {
  std::string long_help;  // shown by --help in place of the short help
  std::vector<std::pair<std::string, std::string>> possible;  // value, help ("" for none)
  std::string default_text;                                   // "" for no default
};

struct Kit {
  std::map<const CLI::Option*, ArgMeta> meta;
  std::map<const CLI::App*, bool> needs_operation;  // groups that must be given one subcommand
};

// Value checks, each returning "" when the value is fine.
std::string check_path(const std::string& v);  // any non-empty value, also non-UTF-8
std::string check_text(const std::string& v);  // valid UTF-8
// Decimal integers only (an optional leading '+'; '-' only for signed kinds).
std::optional<std::uint64_t> parse_u64(std::string_view v);
std::optional<std::int64_t> parse_i64(std::string_view v);
// Shows invalid UTF-8 with replacement characters, for error texts.
std::string lossy(std::string_view v);

// Declaration helpers. Every option takes one value per occurrence and may
// not repeat unless it is a list; list values are also split at commas.
CLI::Option* add_value(Kit& kit, CLI::App& app, const std::string& names, std::optional<std::string>& dest,
                       const std::string& value_name, const std::string& help);
CLI::Option* add_list(Kit& kit, CLI::App& app, const std::string& names, std::vector<std::string>& dest,
                      const std::string& value_name, const std::string& help);
CLI::Option* add_positional(Kit& kit, CLI::App& app, const std::string& name, std::optional<std::string>& dest,
                            const std::string& value_name, const std::string& help);
CLI::Option* add_flag(Kit& kit, CLI::App& app, const std::string& names, bool& dest, const std::string& help);
// Restricts an option to a fixed value set (case-sensitive), listed in help and errors.
void set_possible(Kit& kit, CLI::Option* opt, std::vector<std::pair<std::string, std::string>> values);
void set_default(Kit& kit, CLI::Option* opt, const std::string& shown);
CLI::App* add_group(Kit& kit, CLI::App& parent, const std::string& name, const std::string& about);
// Gives every command that has subcommands the `help` subcommand and
// every command the -h/--help flag.
void finish_tree(CLI::App& root);

// The chain of commands from the root to the deepest one that was parsed.
std::vector<const CLI::App*> parsed_chain(const CLI::App& root);
std::string command_path(const CLI::App& app);
std::string usage_line(const Kit& kit, const CLI::App& app);
std::string render_help(const Kit& kit, const CLI::App& app, bool long_form);

// Outcome of a parse that does not yield a command line record.
struct Exit {
  int code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Looks for -h/--help, -V/--version and the `help` subcommand in `args`
// (without the program name), following subcommand names through the tree.
std::optional<Exit> find_help_request(const Kit& kit, const CLI::App& root, const std::vector<std::string>& args,
                                      const std::string& version_text);
// The text of a parser error, worded for users.
std::string error_message(const CLI::ParseError& e, const CLI::App& at);
// A usage error: the message, the usage line of `at` and a pointer to help.
Exit usage_error(const Kit& kit, const CLI::App& at, const std::string& message);
// After a successful parse: a group given without its operation shows its
// help on standard error with status 2.
std::optional<Exit> check_operations(const Kit& kit, const CLI::App& root);

}  // namespace zazu_cli_kit
