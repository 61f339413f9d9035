#pragma once
// `zazu logs export`: the entry the dispatcher calls.
#include <filesystem>
#include <optional>

#include "main/modes.hpp"

namespace zazu_main {

// Runs the export with the six `Export` fields and the root options
// --log-file and --data-dir. An error is written by main as "Error: "
// followed by ModeError::debug, with status 1.
ModeResult run_log_export(zazu_base::Runtime& rt, const Export& args,
                          const std::optional<std::filesystem::path>& log_file,
                          const std::optional<std::filesystem::path>& data_dir);

}  // namespace zazu_main
