#include <cstdio>
#include <exception>
#include <memory>

#include "base/runtime.hpp"
#include "main/modes.hpp"

int main(int argc, char** argv) {
  std::unique_ptr<zazu_base::Runtime> rt;
  try {
    rt = std::make_unique<zazu_base::Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }
  int status = zazu_main::run_main(*rt, argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
