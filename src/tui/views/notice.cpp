// The view of the notice a popup, form or review that closed on its own
// leaves: over any screen, above whatever view lies beneath it.
#include "tui/handlers/notice.hpp"
#include "tui/ui/ui.hpp"
#include "tui/views/view_text.hpp"

namespace zazu_tui::views {

namespace {

std::string notice_hints(const App&) { return std::string(handlers::kNoticeHints); }

HelpSection notice_help(const App&) {
  HelpSection s{std::string(handlers::kNoticeHelpHeading), {}};
  fixed(s, handlers::kNoticeHelpKey, handlers::kNoticeHelpText);
  return s;
}

}  // namespace

}  // namespace zazu_tui::views

namespace zazu_tui::app {

// Its screen is the one it was left on (`ClosedNotice::screen`), and what
// lies beneath it is that screen's view as it is now: the record names
// neither.
const ViewRecord View<ViewId::ClosedNotice>::record = {
    .name = "ClosedNotice",
    .mode = InputMode::ListSelect,
    .draw = ui::draw_closed_notice,
    .placement = Placement::OverView,
    .on_key = handlers::handle_closed_notice_key,
    .hints = views::notice_hints,
    .help = views::notice_help};

}  // namespace zazu_tui::app
