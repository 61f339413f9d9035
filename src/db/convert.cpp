/*
 * Hands UUID reading to the base library and turns its structured fault into a sentence that
 * callers can embed in their own error text.
 */
#include "db/convert.hpp"

#include "base/uuid.hpp"

namespace zazu_db::detail {
std::expected<std::string, std::string> parse_uuid(std::string_view text) {
  auto id = zazu_base::parse_uuid(text);
  if (id) return std::move(*id);
  const auto& f = id.error();
  switch (f.kind) {
    case zazu_base::UuidFault::Kind::Length:
      return std::unexpected("invalid length: expected 36 characters (or 32 without hyphens), found " +
                             std::to_string(f.at));
    case zazu_base::UuidFault::Kind::Hyphen:
      return std::unexpected("invalid character: expected `-` at position " + std::to_string(f.at) + ", found `" +
                             std::string(1, f.found) + "`");
    // Leaves the switch for the return below, which also covers a kind outside the cases, so the
    // function returns on each path.
    case zazu_base::UuidFault::Kind::Digit:
      break;
  }
  return std::unexpected("invalid character: expected a hexadecimal digit at position " + std::to_string(f.at) +
                         ", found `" + std::string(1, f.found) + "`");
}

}  // namespace zazu_db::detail
