#pragma once
// The common shapes of a query: run a statement for its effect, step through
// every row, read every row into a list.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "model/model.hpp"

namespace zazu_db {

// A count kept in an INTEGER column (signed 64 bits; larger counts saturate).
inline std::int64_t integer_column(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

// Where a sent transaction can land, from its two columns (the first slot,
// the last valid block height): none when either is NULL or negative (a row
// from before the window was kept).
inline std::optional<zazu_wallet::LandingWindow> landing_window_columns(std::optional<std::int64_t> from_slot,
                                                                        std::optional<std::int64_t> last_valid_height) {
  if (!from_slot || !last_valid_height || *from_slot < 0 || *last_valid_height < 0) return std::nullopt;
  return zazu_wallet::LandingWindow{static_cast<std::uint64_t>(*from_slot), static_cast<std::uint64_t>(*last_valid_height)};
}

// A text column that is NULL when the text is empty.
inline std::optional<std::string> text_or_null(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The two columns of a window (landing_window_columns read back): both NULL
// for none (a durable-nonce transaction, never judged by block height).
struct WindowColumns {
  std::optional<std::int64_t> from_slot, last_valid_height;
};
inline WindowColumns window_columns(const std::optional<zazu_wallet::LandingWindow>& window) {
  if (!window) return {};
  return {integer_column(window->from_slot), integer_column(window->last_valid_height)};
}

// Runs `sql` on `c` with `args` bound in order, discarding any rows.
template <class... Args>
std::expected<void, DbError> run_sql(Connection& c, std::string_view sql, const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  (st->bind(args), ...);
  return st->run();
}

template <class... Args>
std::expected<void, DbError> run_sql(const Pool& pool, std::string_view sql, const Args&... args) {
  return pool.with([&](Connection& c) { return run_sql(c, sql, args...); });
}

// Runs `sql` on `c` after `bind(Statement&)` and calls `on_row(const
// Statement&)` for each row; `on_row` returns std::expected<void, DbError>
// and the first error it returns ends the walk.
template <class Bind, class OnRow>
std::expected<void, DbError> for_each_row(Connection& c, std::string_view sql, Bind&& bind, OnRow&& on_row) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  bind(*st);
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto r = on_row(std::as_const(*st)); !r) return r;
  }
}

namespace detail {
// One row through `read`, which takes a RowReader& (and returns the row) or
// the statement (and returns std::expected<Row, DbError>).
template <class Row, class Read>
std::expected<Row, DbError> read_row(const Statement& st, Read& read) {
  if constexpr (std::is_invocable_v<Read&, RowReader&>) {
    RowReader r(st);
    Row row = read(r);
    if (auto e = r.take_error()) return std::unexpected(std::move(*e));
    return row;
  } else {
    return read(st);
  }
}
}  // namespace detail

// Every row of `sql` (after `bind`) through `read`, on a reader connection;
// the whole list or the first error.
template <class Row, class Bind, class Read>
std::expected<std::vector<Row>, DbError> read_all(const Pool& pool, std::string_view sql, Bind&& bind, Read&& read) {
  return pool.read([&](Connection& c) -> std::expected<std::vector<Row>, DbError> {
    std::vector<Row> out;
    auto walked = for_each_row(c, sql, bind, [&](const Statement& st) -> std::expected<void, DbError> {
      auto row = detail::read_row<Row>(st, read);
      if (!row) return std::unexpected(std::move(row.error()));
      out.push_back(std::move(*row));
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
  });
}

// A row left out of a list: its key when it could be read, and why.
struct UnreadableRow {
  std::string id;  // empty when the row could not be read at all
  DbError error;
};

// A list as read: the readable items in the query's order, and the rows that
// could not be read or converted (left out, for the caller to report). One
// bad row never hides the others.
template <class T>
struct Listed {
  std::vector<T> items;
  std::vector<UnreadableRow> unreadable;
};

// Every row of `sql` (after `bind`) through `read`, on a reader connection;
// a row that cannot be read is kept apart with its error.
template <class Row, class Bind, class Read>
std::expected<Listed<Row>, DbError> read_each(const Pool& pool, std::string_view sql, Bind&& bind, Read&& read) {
  return pool.read([&](Connection& c) -> std::expected<Listed<Row>, DbError> {
    Listed<Row> out;
    auto walked = for_each_row(c, sql, bind, [&](const Statement& st) -> std::expected<void, DbError> {
      auto row = detail::read_row<Row>(st, read);
      if (row)
        out.items.push_back(std::move(*row));
      else
        out.unreadable.push_back({{}, std::move(row.error())});
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
  });
}

// Each read row through `convert` (Row -> std::expected<T, DbError>); a row it
// refuses joins the unreadable ones under `key_of(row)`.
template <class T, class Row, class Convert, class KeyOf>
Listed<T> convert_each(Listed<Row> rows, Convert&& convert, KeyOf&& key_of) {
  Listed<T> out;
  out.items.reserve(rows.items.size());
  out.unreadable = std::move(rows.unreadable);
  for (auto& row : rows.items) {
    std::string key = key_of(row);
    auto item = convert(std::move(row));
    if (item)
      out.items.push_back(std::move(*item));
    else
      out.unreadable.push_back({std::move(key), std::move(item.error())});
  }
  return out;
}

// No parameters to bind.
inline void no_params(Statement&) {}

}  // namespace zazu_db
