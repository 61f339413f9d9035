#pragma once
// The settings, the network endpoint overrides and the user log.
#include <filesystem>

#include "daemon/handlers/handler.hpp"

namespace zazu_config::settings {
struct Settings;
}

namespace vevad::handlers {

ZAZU_READ_HANDLER(GetSettings)
ZAZU_WRITE_HANDLER(UpdateSettings)
ZAZU_WRITE_HANDLER(UpdateRpcOverrides)
ZAZU_OWN_HANDLER(GetLogs)

// The user log GetLogs reads: the settings' log file when one is set, else
// "zazu.log" in the data directory, else "/tmp/zazu.log".
std::filesystem::path user_log_path(const zazu_config::settings::Settings& settings);

}  // namespace vevad::handlers
