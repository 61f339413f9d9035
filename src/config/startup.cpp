/*
 * Builds the start-up configuration from the database row, and for the terminal moves an older
 * file into the database when there is no row. Both loaders share load_row, which turns unreadable
 * sections into warnings, while a database error ends the start. The move runs in a fixed order:
 * store the sections, copy aside an old file that could not be read, then rewrite it. Key binding
 * repair comes last and covers both paths.
 */
#include "config/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "config/dirs.hpp"
#include "config/files.hpp"
#include "config/texts.hpp"

namespace zazu_config {
namespace fs = std::filesystem;
namespace {

StartupError from(const zazu_db::DbError& e) { return {e.text()}; }
StartupError from(const ConfigError& e) { return {e.text()}; }

void report(LoadedConfig& out) {
  for (const auto& p : out.problems) {
    out.warnings.push_back(std::string(texts::kSectionUnreadablePrefix) + std::string(section_name(p.section)) +
                           std::string(texts::kSectionUnreadableMiddle) + p.error.text());
  }
}

// Has three outcomes: an error when the row cannot be read, an empty optional when there is no
// row, and otherwise the loaded configuration with its warnings filled in.
std::expected<std::optional<LoadedConfig>, StartupError> load_row(const zazu_db::ConfigDb& db) {
  auto row = db.get_all();
  if (!row) return std::unexpected(from(row.error()));
  if (!*row) return std::optional<LoadedConfig>{};
  auto stored = Config::from_stored((*row)->settings_json, (*row)->keybindings_json, (*row)->wallet_config_json);
  LoadedConfig out{std::move(stored.config), std::move(stored.problems), {}, {}};
  report(out);
  return std::optional<LoadedConfig>{std::move(out)};
}

// Copies `file` to the first free "<file>.bak", "<file>.bak.1", ... (0600,
// never over an existing file). Returns the backup's path.
std::expected<fs::path, ConfigError> keep_beside(const fs::path& file) {
  auto text = [&]() -> std::expected<std::string, ConfigError> {
    // The raw bytes: the file may not even be UTF-8.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ConfigError::read(files::os_error_text(errno)));
    std::string out;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved before close, which may itself change errno.
        const int err = errno;
        ::close(fd);
        return std::unexpected(ConfigError::read(files::os_error_text(err)));
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }();
  if (!text) return std::unexpected(text.error());
  // The number 0 gives ".bak", 1 gives ".bak.1", and the last try is ".bak.999".
  for (int n = 0; n < 1000; ++n) {
    fs::path backup = file;
    backup += std::string(texts::kBackupSuffix) + (n == 0 ? "" : "." + std::to_string(n));
    // O_EXCL makes the creation fail with EEXIST when the name is taken, even by a symbolic link,
    // so checking and creating are one step and an earlier backup is not overwritten.
    const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(ConfigError::read(files::os_error_text(errno)));
    }
    std::size_t done = 0;
    int err = 0;
    // A write may take fewer bytes than asked, so continue from what has been written so far.
    while (done < text->size()) {
      const ssize_t w = ::write(fd, text->data() + done, text->size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    // The caller rewrites the original once this function succeeds, so the copy has to reach the
    // disk first.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closing can still report a write error; an earlier error takes precedence.
    if (::close(fd) != 0 && err == 0) err = errno;
    // Remove the incomplete copy, so that it cannot pass for a full backup and does not occupy the
    // name.
    if (err != 0) {
      ::unlink(backup.c_str());
      return std::unexpected(ConfigError::read(files::os_error_text(err)));
    }
    return backup;
  }
  // Reached when all 1000 names are taken.
  return std::unexpected(ConfigError::read(files::os_error_text(EEXIST)));
}

}  // namespace

std::expected<void, StartupError> save_all(const zazu_db::ConfigDb& db, const Config& config) {
  // All three sections are turned into text before the database is touched, so a section that
  // cannot be serialized leaves the stored row as it was.
  auto texts = config.to_json_texts();
  if (!texts) return std::unexpected(from(texts.error()));
  auto saved = db.save_all(texts->settings, texts->keybindings, texts->wallet);
  if (!saved) return std::unexpected(from(saved.error()));
  return {};
}

std::expected<LoadedConfig, StartupError> load_for_daemon(const zazu_db::ConfigDb& db) {
  auto row = load_row(db);
  if (!row) return std::unexpected(row.error());
  if (*row) return std::move(**row);
  return LoadedConfig{};
}

std::expected<LoadedConfig, StartupError> load_for_terminal(const zazu_db::ConfigDb& db,
                                                            const std::optional<fs::path>& explicit_dir,
                                                            const BootstrapConfig& bootstrap) {
  auto row = load_row(db);
  if (!row) return std::unexpected(row.error());
  LoadedConfig out;
  if (*row) {
    out = std::move(**row);
  } else {
    // Move an older whole-configuration file into the database, once.
    bool keep_old = false;
    auto old = Config::load(explicit_dir);
    if (old) {
      out.config = std::move(*old);
    } else {
      out.warnings.push_back(std::string(texts::kOldTomlFailed) + old.error().text());
      keep_old = true;
    }
    // Stored before the file is changed: if this fails, the old file is intact and the next start
    // tries the move again. Once the row exists, later starts take the branch above and do not
    // read the old file here.
    if (auto saved = save_all(db, out.config); !saved) return std::unexpected(saved.error());

    bool rewrite = true;
    if (keep_old) {
      auto file = dirs::config_file(explicit_dir);
      if (!file) return std::unexpected(from(file.error()));
      // Reading can also fail without a file being there, and then there is nothing to copy.
      if (files::exists(*file)) {
        auto backup = keep_beside(*file);
        if (backup) {
          out.warnings.push_back(std::string(texts::kOldTomlKeptPrefix) + backup->string() +
                                 std::string(texts::kOldTomlKeptSuffix));
        } else {
          // Without a copy, the file is left as it is rather than lose it.
          out.warnings.push_back(std::string(texts::kOldTomlNotRewritten) + backup.error().text());
          rewrite = false;
        }
      }
    }
    if (rewrite) {
      if (auto saved = bootstrap.save(explicit_dir); !saved) return std::unexpected(from(saved.error()));
    }
  }

  // Runs after either path. A freshly moved configuration was stored above before this repair, so
  // a change needs a second save.
  if (out.config.keybindings.migrate()) {
    out.infos.emplace_back(texts::kMigratedKeybindings);
    if (auto saved = save_all(db, out.config); !saved) return std::unexpected(saved.error());
  }
  return out;
}

}  // namespace zazu_config
