#pragma once
// The human's actions in the browser, written to the user log (the file the
// log page and `zazu logs export` read) the way the terminal UI writes its
// own: one JSON record per line, only while file logging is on. Only the
// members of a request that name what it acted on are kept; passwords, seed
// phrases, private keys and what the daemon answers (bar a signature) never
// reach the log.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "client/failure.hpp"
#include "logs/log_record.hpp"
#include "web/web.hpp"

namespace zazu_web::user_log {

using Ended = zazu_client::connection::Ended;

// The record of one POST of the API: its route, the body's members that
// name what it acted on, and what it ended in (`answer` is the answer's data
// when done, else the error's text; an outcome not known is logged as not
// confirmed, never as failed). Nothing for routes not worth a record.
std::optional<zazu_logs::LogEntry> entry_for(std::string_view path, std::string_view body, Ended ended,
                                             std::string_view answer);

// Appends the record when the daemon's settings have file logging on.
boost::asio::awaitable<void> write(std::shared_ptr<const WebState> state, zazu_logs::LogEntry entry);

}  // namespace zazu_web::user_log
