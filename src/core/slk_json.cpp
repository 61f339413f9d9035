/*
 * Carries UTC instants through JSON as quoted date-time text, leaving the parsing and formatting
 * to zazu_base.
 */
#include "core/slk.hpp"

namespace zazu_json {

using zazu_base::UtcTime;

std::string Codec<UtcTime>::expected() { return "an RFC 3339 date-time string"; }

bool Codec<UtcTime>::read(const Reader& r, std::uint32_t& i, UtcTime& out) {
  const Token& t = r.tok(i);
  if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, expected());
  auto parsed = zazu_base::parse_rfc3339_lenient(r.str(t));
  if (!parsed) return r.fail(t, std::move(parsed.error()));
  out = *parsed;
  ++i;
  return true;
}

void Codec<UtcTime>::write(std::string& out, const UtcTime& v) {
  // RFC 3339 text contains no quote or backslash, so it is wrapped without escaping.
  out.push_back('"');
  out += zazu_base::format_rfc3339_z(v);
  out.push_back('"');
}

}  // namespace zazu_json
