#pragma once
// The token tape: one pass over a JSON text that records every value in text
// order, members of objects in order with their repeats, and each number in
// the kind it was written in.
//
// Parsing never fails as such. The first syntax fault (bad token, end of
// input, nesting of 128 levels, text after the value) is recorded as a `Fault`
// token at the place where it was met, and every container still open at that
// point is closed over it. Readers walk the tape in text order and report the
// fault only when they reach it, so a reader that refuses something earlier in
// the text reports its own refusal first, exactly as a reader working straight
// on the text would.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zazu_json {

enum class Kind : std::uint8_t {
  Null,
  True,
  False,
  UInt,      // a whole number written without sign, fraction or exponent, within 64 bits
  Int,       // a negative whole number within signed 64 bits
  Float,     // any other number: fraction, exponent, or too large for 64 bits
  Str,
  ObjBegin,  // followed by key, value, key, value, ... and ObjEnd
  ObjEnd,
  ArrBegin,
  ArrEnd,
  Fault,     // the syntax fault; always the last token
};

struct Token {
  Kind kind;
  bool escaped = false;  // Str: the content holds backslash escapes
  // Str: offsets of the first content byte and of the closing quote.
  // Containers: offset of the bracket (begin) and one past it (end).
  // Scalars: the first byte and one past the last.
  // Fault: `end` is the position (bytes consumed) to report.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  union {
    std::uint64_t u;
    std::int64_t i;
    double d;
    std::uint32_t next;  // ObjBegin/ArrBegin: index just past the matching end token
  };
};

inline constexpr std::uint32_t kNoFault = 0xffffffffu;
// Nesting depth at which reading stops, the outermost container counted.
inline constexpr int kMaxDepth = 128;

struct Doc {
  std::string_view text;  // the text the offsets point into
  std::string owned;      // backing store of `text` for documents built from values
  std::vector<Token> toks;
  // Index of the first faulty token: the Fault token, or an object key that is
  // not a string (recorded as its scalar token so that an enumeration's
  // variant identifier can still name what it found).
  std::uint32_t fault = kNoFault;
  std::string fault_msg;  // message of the Fault token
  bool has_positions = true;

  std::string_view raw(const Token& t) const { return text.substr(t.begin, t.end - t.begin); }
};

// Builds the tape of one whole JSON text (white space allowed around the value;
// anything else after it is the fault "trailing characters"). Reuses `doc`'s
// storage.
void parse_into(Doc& doc, std::string_view text);
Doc parse(std::string_view text);

// Builds the tape of an already parsed dynamic value (its objects sorted, no
// repeats). Documents built this way report no positions.
void from_value_into(Doc& doc, const nlohmann::json& value);

// Line and column of a position (bytes consumed): the line is 1 plus the
// line feeds before it, the column the bytes since the last line feed.
struct LineCol {
  std::uint32_t line, column;
};
LineCol line_col(std::string_view text, std::uint32_t pos);

// Decodes the content of a string token (escapes resolved) into `out`.
// The tape has already checked the escapes.
void decode_string(const Doc& doc, const Token& t, std::string& out);

}  // namespace zazu_json
