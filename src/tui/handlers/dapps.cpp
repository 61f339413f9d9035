// The DApps screen's keys plug in here, one handler per open popup.
#include "tui/handlers/handlers.hpp"

namespace zazu_tui::handlers {

void handle_dapps_key(App&, const KeyEvent&) {}

}  // namespace zazu_tui::handlers
