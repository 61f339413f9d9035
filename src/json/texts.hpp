/*
 * Holds wording only: constants that code elsewhere joins into messages, with no logic or state of
 * their own. The first group reads as finished phrases. The second holds fragments whose spaces,
 * commas and open backticks are part of the joining, so trimming one changes the finished message.
 * The third names expected things and fits after a fragment such as kExpectedSep. As inline
 * constexpr views of literals they can be used from many sources without a second definition, and
 * they stay valid for the whole run.
 */
#pragma once
// Every fixed text of the JSON layer's messages.
#include <string_view>

namespace zazu_json::texts {

// Syntax and end-of-input faults of the reader.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kTooLarge = "input too large";

// Shapes of refusals (the layer fills in the blanks).
inline constexpr std::string_view kInvalidType = "invalid type: ";
inline constexpr std::string_view kInvalidValue = "invalid value: ";
// Unlike its two neighbours this has no colon, because a number reads on directly: "invalid length
// " + "3" + ", expected " + "a map".
inline constexpr std::string_view kInvalidLength = "invalid length ";
inline constexpr std::string_view kExpectedSep = ", expected ";
// The backtick stays open: whoever appends the name must also append the closing one.
inline constexpr std::string_view kMissingField = "missing field `";
inline constexpr std::string_view kDuplicateField = "duplicate field `";
inline constexpr std::string_view kUnknownVariant = "unknown variant `";
inline constexpr std::string_view kOneOf = "one of ";
// Starts with a space so it can follow a finished message: " at line " + "3" + " column " + "7".
inline constexpr std::string_view kAtLine = " at line ";
inline constexpr std::string_view kColumn = " column ";

// Names of kinds, as expected things.
inline constexpr std::string_view kAString = "a string";
inline constexpr std::string_view kABoolean = "a boolean";
inline constexpr std::string_view kASequence = "a sequence";
inline constexpr std::string_view kAMap = "a map";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kMapSingleKey = "map with a single key";
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kAnyValue = "any valid JSON value";

}  // namespace zazu_json::texts
