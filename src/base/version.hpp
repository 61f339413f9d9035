#pragma once
// Build information, fixed when the executable is built (library
// zazu_build_info).
#include <string>
#include <utility>
#include <vector>

namespace zazu_base {

// Four (label, value) pairs in this order: "Version" ("v0.1.5"), "Commit"
// (eight hex digits, "-dirty" when the tree had uncommitted changes),
// "Full Commit" (40 hex digits), "Built" ("%Y-%m-%d %H:%M:%S UTC").
std::vector<std::pair<std::string, std::string>> full_version_info();

}  // namespace zazu_base
