#pragma once
// The indented layout of the agent protocol's JSON: one member or element per
// line, two spaces per nesting level, a blank after each colon, and [] and {}
// for empty containers.
#include <string>
#include <string_view>

namespace zazu_proto {

enum class Layout { Compact, Indented };

// Lays out compact JSON text (as the writers produce it: no white space
// outside strings) in the indented layout.
std::string indent_json(std::string_view compact);

}  // namespace zazu_proto
