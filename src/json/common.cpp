/*
 * Reads and writes times, UUID texts and secrets as JSON strings. A reader takes one string token,
 * fills `out` and only then steps `i` past it. A Fault token is reported as the document's own
 * fault and any other kind as a type mismatch, so broken JSON is not blamed on the member's type.
 */
#include "json/common.hpp"

#include "base/uuid.hpp"

namespace zazu_json {

bool Codec<zazu_base::UtcTime>::read(const Reader& r, std::uint32_t& i, zazu_base::UtcTime& out) {
  const Token& t = r.tok(i);
  if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, texts::kAString);
  auto v = zazu_base::parse_rfc3339_lenient(r.str(t));
  if (!v) return r.fail(t, v.error());
  out = *v;
  ++i;
  return true;
}

bool Codec<zazu_base::SecretString>::read(const Reader& r, std::uint32_t& i, zazu_base::SecretString& out) {
  const Token& t = r.tok(i);
  if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.for_member(true).invalid_type(t, texts::kAString);
  std::string plain;
  decode_string(r.doc(), t, plain);
  out = zazu_base::SecretString(plain);
  // The wipe follows the construction of the secret because it erases the text read there; it
  // spans the capacity, not just the current length.
  zazu_base::secure_zero(plain.data(), plain.capacity());
  ++i;
  return true;
}

void Codec<zazu_base::UtcTime>::write(std::string& out, const zazu_base::UtcTime& v) {
  write_string(out, zazu_base::format_rfc3339_z(v));
}

void Codec<OffsetTime>::write(std::string& out, const OffsetTime& v) {
  write_string(out, zazu_base::format_rfc3339_offset(v.time));
}

bool Codec<UuidText>::read(const Reader& r, std::uint32_t& i, UuidText& out) {
  const Token& t = r.tok(i);
  if (t.kind != Kind::Str) return t.kind == Kind::Fault ? r.fault(i) : r.invalid_type(t, texts::kAString);
  std::string n = zazu_base::normalize_uuid(r.str(t));
  if (n.empty()) {
    std::string m(texts::kInvalidValue);
    m += found(r, t);
    m += texts::kExpectedSep;
    m += "a UUID";
    return r.fail(t, std::move(m));
  }
  out = UuidText(std::move(n));
  ++i;
  return true;
}

}  // namespace zazu_json
