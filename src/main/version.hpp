#pragma once
// Build information, fixed when the executable is built (kept in base, where
// every front end can reach it).
#include "base/version.hpp"

namespace zazu_main {

using zazu_base::full_version_info;

}  // namespace zazu_main
