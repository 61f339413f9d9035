/*
 * Copies the parsed export options into the log library's own argument type, runs the export there
 * and turns a failure into a ModeError holding that error's debug text.
 */
#include "main/log_export.hpp"

#include "logs/export_logs.hpp"

namespace zazu_main {

ModeResult run_log_export(zazu_base::Runtime&, const Export& args, const std::optional<std::filesystem::path>& log_file,
                          const std::optional<std::filesystem::path>& data_dir) {
  zazu_logs::ExportArgs a;
  a.output = args.output;
  a.category = args.category;
  a.level = args.level;
  a.since = args.since;
  a.until = args.until;
  a.encrypt = args.encrypt;
  auto r = zazu_logs::run_log_export(a, log_file, data_dir);
  if (!r) return std::unexpected(ModeError{r.error().debug()});
  return {};
}

}  // namespace zazu_main
