#pragma once
// The storage error, returned by every operation of the storage library.
#include <string>

namespace zazu_db {

// An error of the SQLite access layer: a statement SQLite refused, a
// connection that failed to open, no connection within the pool's wait, or a
// stored value that failed to decode.
struct AccessError {
  enum class Kind {
    Sqlite,        // SQLite refused something; `code` is its extended result code
    PoolTimedOut,  // no connection within the pool's wait
    Decode,        // a row conversion rejected a stored value
    ColumnDecode,  // a column was NULL while not optional, or of another type
    ColumnNotFound,
  };
  Kind kind = Kind::Sqlite;
  int code = 0;
  std::string column;   // ColumnDecode, ColumnNotFound
  std::string message;  // the cause

  static AccessError sqlite(int code, std::string message) { return {Kind::Sqlite, code, {}, std::move(message)}; }
  static AccessError pool_timed_out() { return {Kind::PoolTimedOut, 0, {}, {}}; }
  static AccessError decode(std::string message) { return {Kind::Decode, 0, {}, std::move(message)}; }
  static AccessError column_decode(std::string column, std::string message) {
    return {Kind::ColumnDecode, 0, std::move(column), std::move(message)};
  }
  static AccessError column_not_found(std::string column) { return {Kind::ColumnNotFound, 0, std::move(column), {}}; }

  std::string text() const;
  friend bool operator==(const AccessError&, const AccessError&) = default;
};

struct DbError {
  enum class Kind { Database, CreateDir, Parse, NoDataDir, NoThread };
  Kind kind = Kind::Database;
  AccessError access;  // Database
  std::string detail;  // CreateDir, NoThread: the operating-system error text; Parse: the message

  static DbError database(AccessError e) { return {Kind::Database, std::move(e), {}}; }
  static DbError create_dir(std::string os_error) { return {Kind::CreateDir, {}, std::move(os_error)}; }
  static DbError parse(std::string message) { return {Kind::Parse, {}, std::move(message)}; }
  static DbError no_data_dir() { return {Kind::NoDataDir, {}, {}}; }
  // The system gave no thread for the storing of request ids.
  static DbError no_thread(std::string os_error) { return {Kind::NoThread, {}, std::move(os_error)}; }
  // A row conversion's refusal: a decoding error of the access layer.
  static DbError decode(std::string message) { return database(AccessError::decode(std::move(message))); }

  // The user-visible text, e.g. "database error: ...".
  std::string text() const;
  // The variant name with its payload, e.g. Parse("...").
  std::string debug_string() const;
  // The underlying cause: the access-layer error of Database, none otherwise.
  const AccessError* cause() const { return kind == Kind::Database ? &access : nullptr; }
  // SQLite found no room to write: the disk (or the file's size limit) is full.
  bool disk_full() const;
  // A UNIQUE constraint (or index) refused the row: another row holds its
  // value.
  bool unique_violation() const;
  friend bool operator==(const DbError&, const DbError&) = default;
};

}  // namespace zazu_db
