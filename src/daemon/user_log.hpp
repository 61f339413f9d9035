#pragma once
// What the daemon sees happen, in the user log (the file the front ends'
// log views and `zazu logs export` read): a request that waits for the
// human, a balance read again after money moved. Written here once, however
// many front ends are open; a front end shows such a line in its own view
// and writes only what its own human did.
#include <memory>
#include <string>

#include "logs/log_record.hpp"

namespace vevad {
struct DaemonContext;
}

namespace vevad::user_log {

// Appends the record, off the caller's thread, when the settings have file
// logging on (at the settings' log file path, else the default one).
void write(std::shared_ptr<DaemonContext> ctx, zazu_logs::LogEntry entry);

// "New request pending: <description>", for request `request_id`.
zazu_logs::LogEntry request_pending(std::string request_id, const std::string& description);

}  // namespace vevad::user_log
