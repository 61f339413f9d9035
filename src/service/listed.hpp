#pragma once
// Lists read from storage: a row that cannot be read is logged and left out,
// and the readable ones are still shown.
#include <string_view>
#include <utility>
#include <vector>

#include "db/rows.hpp"

namespace zazu_service {

// One warn line per row left out of a list of `what` ("wallet", "key", …).
void log_unreadable(std::string_view what, const std::vector<zazu_db::UnreadableRow>& rows);

template <class T>
std::vector<T> readable(zazu_db::Listed<T> rows, std::string_view what) {
  log_unreadable(what, rows.unreadable);
  return std::move(rows.items);
}

}  // namespace zazu_service
