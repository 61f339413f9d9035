#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "base/runtime.hpp"
#include "main/modes.hpp"

namespace {

// Runs before the shared libraries' initialisers and before main: the
// daemon's stop signals are held from the program's first instruction on
// (modes.hpp).
void hold_stop_signals_at_start(int, char**, char**) { zazu_main::hold_stop_signals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*hold_at_start)(int, char**, char**) = hold_stop_signals_at_start;

}  // namespace

int main(int argc, char** argv) {
  zazu_main::Cli cli = zazu_main::Cli::parse(argc, argv);
  // Before any thread is made: the daemon's threads hold them, the other
  // modes' do not.
  if (!zazu_main::runs_daemon(cli)) zazu_main::release_stop_signals();
  std::unique_ptr<zazu_base::Runtime> rt;
  try {
    rt = std::make_unique<zazu_base::Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }
  int status = zazu_main::run_main(*rt, std::move(cli));
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
