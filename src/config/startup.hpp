#pragma once
// Loading the configuration at start: from the database row, or (for the
// terminal UI, once) from an older whole-configuration "config.toml" that is
// then moved into the database.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "db/config.hpp"

namespace zazu_config {

struct LoadedConfig {
  Config config;
  // Sections that could not be read (each fell back to its defaults).
  std::vector<SectionProblem> problems;
  // Lines for the caller's log, at warning and at information level.
  std::vector<std::string> warnings;
  std::vector<std::string> infos;
};

// Either error that ends a start-up: storage's or the configuration's.
struct StartupError {
  std::string message;
  const std::string& text() const { return message; }
};

// The daemon's start: no row gives the defaults; a row is read section by
// section (an unreadable section falls back alone and is reported); an error
// reading the row ends the start-up. Nothing is written.
std::expected<LoadedConfig, StartupError> load_for_daemon(const zazu_db::ConfigDb& db);

// The terminal UI's start, after it has read the bootstrap file and opened the
// database:
// - with a row: as for the daemon;
// - without one: the older "config.toml" is read (defaults when it is absent
//   or unreadable, with a warning), the three sections are stored, and the
//   file is rewritten in the bootstrap form keeping `bootstrap.db_path`. When
//   the old file could not be read, it is first kept beside as
//   "config.toml.bak" (or ".bak.N"), so nothing of it is lost;
// then the key bindings are repaired, and stored again when they changed.
std::expected<LoadedConfig, StartupError> load_for_terminal(const zazu_db::ConfigDb& db,
                                                            const std::optional<std::filesystem::path>& explicit_dir,
                                                            const BootstrapConfig& bootstrap);

// Stores all three sections (keeping the stored text of a section that could
// not be read and has not been changed since).
std::expected<void, StartupError> save_all(const zazu_db::ConfigDb& db, const Config& config);

}  // namespace zazu_config
