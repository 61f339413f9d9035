#pragma once
// The schema of the database file and the ordered steps that create it on a
// new file and bring an older file up to date. There is no schema version:
// every step is idempotent and all of them run at every start. A step that
// changes an older file does so inside one write transaction, starting from
// whatever an interrupted run of it left (a half-built copy of a table is
// dropped, a whole one put in place), so a start cut off at any point is
// followed by one that completes it and loses nothing.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace zazu_db {

// What a step that has work to do on an older file tells while it runs
// (the steps that find nothing to do on a file say nothing), or that the
// steps wait: another process (the daemon runs them, and so did the
// terminal UI of older builds) holds the file for a step of its own.
struct StepProgress {
  std::string_view what;   // "copying the history rows to the table kept per network"
  std::uint64_t done = 0;  // rows so far
  std::uint64_t total = 0; // rows in all; 0 when not counted
  bool waiting = false;    // waiting for another process's step (`what` empty)
};
// Called on the thread that runs the steps.
using StepObserver = std::function<void(const StepProgress&)>;
// The progress in plain words: "copying the history rows to the table kept
// per network (120000 of 400019 rows)", or "waiting for another process to
// finish its own upgrade steps".
std::string step_text(const StepProgress& progress);

// Every group below, in order, each to its end before the next begins;
// `observe` hears of the work done, when given. The daemon runs them on its
// file (the terminal UI reads that file as the daemon keeps it), and the
// terminal UI on a file of its own that the daemon never opens. A pool told
// to stop (PoolOptions::interrupt) ends the step under way, rolled back: the
// next run completes it.
std::expected<void, DbError> run_all_migrations(const Pool& pool, const StepObserver& observe = {});

// Adds `column` to `table` with `definition` when the table lacks a column of
// exactly that name. Both names must pass is_safe_identifier; the definition
// is trusted (callers pass fixed texts).
std::expected<void, DbError> add_column_if_not_exists(const Pool& pool, std::string_view table,
                                                      std::string_view column, std::string_view definition);

// Whether the file holds a table named `table`.
std::expected<bool, DbError> has_table(const Pool& pool, std::string_view table);

// Non-empty, and only ASCII letters, digits and underscores.
bool is_safe_identifier(std::string_view text);

// The step groups, in the order run_all_migrations runs them.
namespace requests {
std::expected<void, DbError> migrate(const Pool& pool, const StepObserver& observe = {});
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
// The network each transaction was sent on (its genesis hash and endpoint),
// on the key uses and the requests that sent it.
namespace sent_network {
std::expected<void, DbError> migrate(const Pool& pool);
}
// After the requests and the key uses: the one owner of each transaction
// they sent (db/owners.hpp).
namespace owners {
std::expected<void, DbError> migrate(const Pool& pool, const StepObserver& observe = {});
}
namespace device {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace config {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace transaction {
std::expected<void, DbError> migrate(const Pool& pool, const StepObserver& observe = {});
}
namespace address_book {
std::expected<void, DbError> migrate(const Pool& pool);
}
namespace wc_sessions {
std::expected<void, DbError> migrate(const Pool& pool);
}

}  // namespace zazu_db
