// Short-lived keys: the key list the sidebar and the dashboard show. The
// Keys screen and its creation wizard plug in at handle_slk_key.
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/readers.hpp"
#include "tui/handlers/report.hpp"

namespace zazu_tui::handlers {

void refresh_slks(App& app) {
  app::send_command(app, zazu_proto::cmd::SlkList{}, std::string(), [](App& app, app::CommandResult r) {
    if (!r) {
      log_error(app, "Failed to load SLKs: " + r.error().text());
      return;
    }
    auto list = read_slks(*r);
    report_read_problems(app, "SLK", list.problems);
    app.slk_state.slks = std::move(list.items);
    rebuild_sidebar_state(app);
  });
}

void reset_slk_create_state(App& app) { app.slk_state.step = app::SlkCreateStep::Name; }

void handle_slk_key(App&, const KeyEvent&) {}

}  // namespace zazu_tui::handlers
