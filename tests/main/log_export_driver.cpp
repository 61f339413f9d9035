// Runs the `logs export` command with the real terminal prompt, for tests
// that drive it through a pseudo-terminal.
//   log_export_driver --log-file F [-o OUT] [--encrypt] [--category C]
//                     [--level L] [--since S] [--until U] [--data-dir D]
#include <cstdio>
#include <optional>
#include <string>

#include "main/export_logs.hpp"

int main(int argc, char** argv) {
  zazu_logs::ExportArgs args;
  std::optional<std::filesystem::path> log_file, data_dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--log-file") log_file = next();
    else if (a == "--data-dir") data_dir = next();
    else if (a == "-o") args.output = next();
    else if (a == "--encrypt") args.encrypt = true;
    else if (a == "--category") args.category = next();
    else if (a == "--level") args.level = next();
    else if (a == "--since") args.since = next();
    else if (a == "--until") args.until = next();
  }
  auto r = zazu_logs::run_log_export(args, log_file, data_dir);
  if (!r) {
    std::fprintf(stderr, "Error: %s\n", r.error().debug().c_str());
    return 1;
  }
  return 0;
}
