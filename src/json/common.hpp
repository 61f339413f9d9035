#pragma once
// Codecs of shared value types: UTC date-times as RFC 3339 text and UUID texts.
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "base/time.hpp"
#include "json/json.hpp"

namespace zazu_json {

// A UTC date-time member: written as RFC 3339 UTC text ending in "Z" (fraction
// of 3, 6 or 9 digits only when needed); read from RFC 3339 text with "Z" or a
// numeric offset (and the lenient forms), converted to UTC. A text that is not
// a date-time fails with the date-time reader's text.
template <>
struct Codec<zazu_base::UtcTime> {
  static std::string expected() { return "an RFC 3339 date-time string"; }
  static bool read(const Reader& r, std::uint32_t& i, zazu_base::UtcTime& out);
  static void write(std::string& out, const zazu_base::UtcTime& v);
};

// The same instant written with "+00:00" in place of "Z".
struct OffsetTime {
  zazu_base::UtcTime time;
  friend bool operator==(const OffsetTime&, const OffsetTime&) = default;
};
template <>
struct Codec<OffsetTime> {
  static std::string expected() { return "an RFC 3339 date-time string"; }
  static bool read(const Reader& r, std::uint32_t& i, OffsetTime& out) { return Codec<zazu_base::UtcTime>::read(r, i, out.time); }
  static void write(std::string& out, const OffsetTime& v);
};

// A text member that must hold a UUID: read from the hyphenated form (either
// case), the 32-digit simple form, braces or a "urn:uuid:" prefix; kept and
// written as lower-case hyphenated text.
struct UuidText : std::string {
  using std::string::string;
  UuidText() = default;
  UuidText(std::string s) : std::string(std::move(s)) {}
};

template <>
struct Codec<UuidText> {
  static std::string expected() { return "a UUID string"; }
  static bool read(const Reader& r, std::uint32_t& i, UuidText& out);
  static void write(std::string& out, const UuidText& v) { write_string(out, v); }
};

// A secret text member (a seed phrase, a private key): read and written as a
// JSON text, held in a buffer that is wiped when released.
template <>
struct Codec<zazu_base::SecretString> {
  static std::string expected() { return std::string(texts::kAString); }
  static bool read(const Reader& r, std::uint32_t& i, zazu_base::SecretString& out);
  static void write(std::string& out, const zazu_base::SecretString& v) { write_string(out, v.view()); }
};

}  // namespace zazu_json
