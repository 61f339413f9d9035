#pragma once
// Reporting the records of a list answer that could not be read.
#include <string>
#include <vector>

#include "tui/app/app.hpp"

namespace zazu_tui::handlers {

// Logs a warning per unreadable record of the list named `what` ("request",
// "wallet", ...), unless the same problems were reported at the last reload.
void report_read_problems(app::App& app, const std::string& what, const std::vector<std::string>& problems);

}  // namespace zazu_tui::handlers
