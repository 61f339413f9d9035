#pragma once
// The schema of the database file and the ordered steps that create it on a
// new file and bring an older file up to date. There is no schema version:
// every step is idempotent and all of them run at every start.
#include <expected>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace zazu_db {

// Every group below, in order, each to its end before the next begins.
std::expected<void, DbError> run_all_migrations(const Pool& pool);

// Adds `column` to `table` with `definition` when the table lacks a column of
// exactly that name. Both names must pass is_safe_identifier; the definition
// is trusted (callers pass fixed texts).
std::expected<void, DbError> add_column_if_not_exists(const Pool& pool, std::string_view table,
                                                      std::string_view column, std::string_view definition);

// Non-empty, and only ASCII letters, digits and underscores.
bool is_safe_identifier(std::string_view text);

// The step groups, in the order run_all_migrations runs them.
namespace requests {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace wallet {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace slk {
std::expected<void, DbError> migrate(const Pool& pool);
}
// After the key tables and the requests table: what is looked at again
// until the chain can tell.
namespace settle_again {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace device {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace config {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace transaction {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace address_book {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace wc_sessions {
std::expected<void, DbError> migrate(const Pool& pool);
}

}  // namespace zazu_db
