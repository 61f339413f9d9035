#pragma once
// The completion of a task that nobody awaits: an exception it ends with is
// written to the developer log instead of vanishing.
//
//   boost::asio::co_spawn(ex, task(), zazu_telemetry::log_exception("vevad::client_listener"));
#include <exception>
#include <string>
#include <string_view>

#include "telemetry/telemetry.hpp"

namespace zazu_telemetry {

struct LogException {
  std::string_view target;  // a string literal
  void operator()(std::exception_ptr e) const {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      error(target, std::string("Task ended with an exception: ") + x.what());
    } catch (...) {
      error(target, "Task ended with an unknown exception");
    }
  }
};

inline LogException log_exception(std::string_view target) { return LogException{target}; }

}  // namespace zazu_telemetry
