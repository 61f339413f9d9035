/*
 * Turns the two error types into text and answers questions about their cause. A DbError of kind
 * Database takes its wording from the AccessError inside it, while the other kinds use a fixed
 * prefix, the detail, or both.
 */
#include "db/error.hpp"

#include <sqlite3.h>

namespace zazu_db {
namespace {
constexpr std::string_view kDatabase = "database error: ";
constexpr std::string_view kCreateDir = "failed to create data directory: ";
constexpr std::string_view kParse = "parse error: ";
constexpr std::string_view kNoDataDir = "failed to determine data directory";
constexpr std::string_view kNoThread = "no thread to store request ids: ";
constexpr std::string_view kDecoding = "error occurred while decoding: ";
constexpr std::string_view kPoolTimedOut = "timed out waiting for the database connection";

// Escapes only quotes and backslashes, so a"b becomes "a\"b" while line breaks pass through
// unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}
}  // namespace

std::string AccessError::text() const {
  switch (kind) {
    case Kind::Sqlite: return message + " (sqlite code " + std::to_string(code) + ")";
    case Kind::PoolTimedOut: return std::string(kPoolTimedOut);
    case Kind::Decode: return std::string(kDecoding) + message;
    case Kind::ColumnDecode: return "error occurred while decoding column \"" + column + "\": " + message;
    case Kind::ColumnNotFound: return "no column named \"" + column + "\" in the result";
  }
  // Reached only for a kind value outside the enumerators, since each case above returns.
  return message;
}

std::string DbError::text() const {
  switch (kind) {
    case Kind::Database: return std::string(kDatabase) + access.text();
    case Kind::CreateDir: return std::string(kCreateDir) + detail;
    case Kind::Parse: return std::string(kParse) + detail;
    case Kind::NoDataDir: return std::string(kNoDataDir);
    case Kind::NoThread: return std::string(kNoThread) + detail;
  }
  return {};
}

// An extended SQLite code carries its primary code in the low byte, so the mask also matches
// extended forms of SQLITE_FULL.
bool DbError::disk_full() const {
  return kind == Kind::Database && access.kind == AccessError::Kind::Sqlite && (access.code & 0xff) == SQLITE_FULL;
}

// Compares the whole extended code: a UNIQUE violation is 2067, while a primary key violation is
// 1555 and gives false although both share the primary code 19.
bool DbError::unique_violation() const {
  return kind == Kind::Database && access.kind == AccessError::Kind::Sqlite && access.code == SQLITE_CONSTRAINT_UNIQUE;
}

std::string DbError::debug_string() const {
  switch (kind) {
    case Kind::Database: return "Database(" + quoted(access.text()) + ")";
    case Kind::CreateDir: return "CreateDir(" + quoted(detail) + ")";
    case Kind::Parse: return "Parse(" + quoted(detail) + ")";
    case Kind::NoDataDir: return "NoDataDir";
    case Kind::NoThread: return "NoThread(" + quoted(detail) + ")";
  }
  return {};
}

}  // namespace zazu_db
