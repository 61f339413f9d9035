#pragma once
// Reading a row by column position, for the few readers that check the
// statement's columns once and then read many rows (internal to storage).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "db/pool.hpp"

namespace zazu_db {

// The current row of a statement, cell by cell. A read that finds another
// type, or NULL where none is allowed, gives nullopt and records nothing:
// such a row is read again through RowReader, which names the fault.
class RowCells {
 public:
  explicit RowCells(const Statement& s) : stmt_(s.raw()) {}
  // A TEXT value, as a view into the row (valid until the next step).
  std::optional<std::string_view> text(int idx) const;
  // A TEXT value or NULL (then an engaged optional holding nullopt).
  std::optional<std::optional<std::string_view>> opt_text(int idx) const;
  std::optional<std::int64_t> int64(int idx) const;

 private:
  sqlite3_stmt* stmt_;
};

// Whether the statement's result columns are `names`, in that order.
bool columns_are(const Statement& s, std::span<const std::string_view> names);

}  // namespace zazu_db
